// The open pipeline against the PDM test server's store over real HTTP on loopback: files asked
// with "FILE_Open" (or "FILE_OpenMultiSite" from a second site), downloaded into the edit or view
// folder, marked read-only where they may not be edited, and handed to the add-in's callback; the
// overwrite question, the workspace's skip list, names the server should not have sent, failures of
// the server and of the caller's arguments, and the hand-over to the add-in of another application.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>

#include "Dialogs/Mainpick/SelectMainItem.h"
#include "Hubrelay/HubrelayApp/HubrelayApp.h"
#include "Hubrelay/Program/HubModule.h"
#include "Hubrelay/Utils/MessageBoxDlg.h"
#include "Hubrelay/testsupport/OpenTestSupport.h"
#include "Platform/Win/Process.h"
#include "testing/pdmserver/CheckOutHandlers.h"

namespace {
namespace open_pipeline_test {

using namespace opentest;
using ui::Expect;
using ui::Step;

class OpenPipelineTest : public OpenTest {
 protected:
  void SetUp() override {
    OpenTest::SetUp();
    Advise();
  }
  // Errors are kept rather than shown.
  void Quiet() { addin_->SetDisplayError(VARIANT_TRUE); }
};

TEST_F(OpenPipelineTest, AnAssemblyOpensIntoTheEditFolderWithItsParts) {
  StoreAssembly();
  ASSERT_EQ(Open(L"K-ASM", QUERY_OPEN), S_OK);

  // The request as the template fills it.
  std::vector<std::string> posts = Posts("FILE_Open");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].find("<Object Type=\"FILE\" Key=\"K-ASM\" Revision=\"1\"/>"), std::string::npos) << posts[0];
  EXPECT_NE(posts[0].find("<ActiveVersion>FALSE</ActiveVersion>"), std::string::npos);
  EXPECT_NE(posts[0].find("<ForEdit>True</ForEdit>"), std::string::npos);
  EXPECT_EQ(posts[0].find("REPORT_PARENT_CHILD_LINKS"), std::string::npos);

  // Every file arrived, with its bytes.
  EXPECT_EQ(hubtest::ReadFile(edit_ / "housing.asm"), "assembly");
  EXPECT_EQ(hubtest::ReadFile(edit_ / "bracket.prt"), "bracket");
  EXPECT_EQ(hubtest::ReadFile(edit_ / "pin.prt"), "pin");
  // Files the user holds stay writable; the part another user holds is read-only.
  EXPECT_FALSE(IsReadOnly(edit_ / "housing.asm"));
  EXPECT_TRUE(IsReadOnly(edit_ / "bracket.prt"));
  EXPECT_FALSE(IsReadOnly(edit_ / "pin.prt"));

  // The add-in is asked once to open the three, in the server's order, with their headers.
  ASSERT_EQ(recorder_.events.size(), 1u);
  const CallbackEvent& e = recorder_.events[0];
  EXPECT_EQ(e.id, 1);
  EXPECT_EQ(e.action, QUERY_OPEN);
  EXPECT_EQ(e.Files(), (std::vector<std::wstring>{EditPath("housing.asm"), EditPath("bracket.prt"), EditPath("pin.prt")}));
  std::vector<std::wstring> headers = e.Headers();
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_NE(headers[0].find(L"<DSET_KEY>K-ASM</DSET_KEY>"), std::wstring::npos) << headers[0];
  EXPECT_NE(headers[1].find(L"<DOC_KEY>D-K-BRK</DOC_KEY>"), std::wstring::npos) << headers[1];
  EXPECT_TRUE(Shown().empty());
}

// The open request has no length limit: a key far longer than any fixed buffer is sent whole.
TEST_F(OpenPipelineTest, AVeryLongKeyIsSentWhole) {
  Quiet();
  const std::wstring key = L"K-" + std::wstring(5000, L'k');
  Open(key.c_str(), QUERY_VIEW);
  std::vector<std::string> posts = Posts("FILE_Open");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].find("Key=\"" + WideToUtf8(key) + "\""), std::string::npos);
}

TEST_F(OpenPipelineTest, AViewGoesToTheViewFolderAndIsAlwaysReadOnly) {
  StoreAssembly();
  ASSERT_EQ(Open(L"K-PIN", QUERY_VIEW), S_OK);
  std::vector<std::string> posts = Posts("FILE_Open");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].find("<ForEdit>False</ForEdit>"), std::string::npos);
  EXPECT_EQ(hubtest::ReadFile(view_ / "pin.prt"), "pin");
  EXPECT_TRUE(IsReadOnly(view_ / "pin.prt"));
  EXPECT_FALSE(fs::exists(edit_ / "pin.prt"));
  ASSERT_EQ(recorder_.events.size(), 1u);
  EXPECT_EQ(recorder_.events[0].action, QUERY_VIEW);
  EXPECT_EQ(recorder_.events[0].Files(), std::vector<std::wstring>{ViewPath("pin.prt")});
}

// Only a view is treated apart: the check-out and top-down actions open for editing into the edit
// folder, with the same read-only marks as an open, and reach the add-in unchanged.
TEST_F(OpenPipelineTest, EveryActionButAViewOpensForEditingAndReachesTheAddinAsItCame) {
  StoreAssembly();
  for (LONG action : {QUERY_OPEN, QUERY_CHECKOUT, QUERY_CHECKOUT_MAJOR, QUERY_TOPDOWN}) {
    SCOPED_TRACE(action);
    ClearFolder(edit_);
    ClearFolder(view_);
    recorder_.events.clear();
    server_.ClearRequests();
    ASSERT_EQ(Open(L"K-BRK", action), S_OK);
    std::vector<std::string> posts = Posts("FILE_Open");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(posts[0].find("<ForEdit>True</ForEdit>"), std::string::npos);
    EXPECT_EQ(hubtest::ReadFile(edit_ / "bracket.prt"), "bracket");
    EXPECT_TRUE(IsReadOnly(edit_ / "bracket.prt")) << "another user holds it";
    EXPECT_FALSE(fs::exists(view_ / "bracket.prt"));
    ASSERT_EQ(recorder_.events.size(), 1u);
    EXPECT_EQ(recorder_.events[0].action, action);
    EXPECT_EQ(recorder_.events[0].Files(), std::vector<std::wstring>{EditPath("bracket.prt")});
  }
}

// A file whose document has two items, none of them marked as the main one, asks the user for the
// main item while the open reads it. Cancelling there ends the open: no callback, the failure code
// of a cancel (E_ABORT, as a cancelled synchronisation's member answers), and the cancel reaches an
// asking program as 70008 but is shown to nobody.
TEST_F(OpenPipelineTest, CancellingTheMainItemChoiceEndsTheOpen) {
  ASSERT_NO_FATAL_FAILURE(RegisterLibraries({"libMainpick.so"}));
  StoreAssembly();
  {
    std::lock_guard lock(server_.StoreMutex());
    pdmserver::Store& store = server_.GetStore();
    pdmserver::Object first = *store.Find("Item", "I-K-PIN", "A");
    first.attributes["ORIGINATING_ITEM"] = "No";
    store.Put(first);
    pdmserver::Object second = first;
    second.key = "I-K-PIN-2";
    store.Put(second);
  }
  const ui::Expect mainItem = ui::Expect::Dialog(mainpick::IDD_SELECT_ORIGINATING_ITEM);

  // While errors are displayed, the cancel shows nothing after the dialog.
  Script().Then(ui::Step::Press(mainItem, IDCANCEL));
  EXPECT_EQ(Open(L"K-PIN", QUERY_OPEN), E_ABORT);
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_TRUE(recorder_.events.empty());
  EXPECT_FALSE(fs::exists(edit_ / "pin.prt"));
  ASSERT_EQ(Shown().size(), 1u) << "only the dialog";
  EXPECT_EQ(Shown()[0].dialogId, mainpick::IDD_SELECT_ORIGINATING_ITEM);

  // While they are kept, it is no error to keep.
  addin_->SetDisplayError(VARIANT_TRUE);
  Script().Reset();
  Script().Then(ui::Step::Press(mainItem, IDCANCEL));
  EXPECT_EQ(Open(L"K-PIN", QUERY_OPEN), E_ABORT);
  EXPECT_TRUE(recorder_.events.empty());
  EXPECT_TRUE(addin_->GetErrorCodes().empty()) << "a cancel is no error to keep";
  ASSERT_EQ(Shown().size(), 1u) << "only the dialog";

  // Asked by another program, the cancel is told to it.
  hubapptest::RecordingCaller caller;
  ComPtr<hubrelay::CHubrelayApp> app = CreateInstance<hubrelay::CHubrelayApp>();
  ASSERT_TRUE(app);
  app->SetProgramFolder(ProgramFolder());
  Script().Then(ui::Step::Press(mainItem, IDCANCEL));
  EXPECT_EQ(app->VIXInvokeAction(_bstr_t(L"FILE"), _bstr_t(L"K-PIN"), _bstr_t(L"1"), _bstr_t(L"SOLID"), QUERY_OPEN,
                                 caller.get()),
            E_ABORT);
  EXPECT_TRUE(recorder_.events.empty());
  ASSERT_EQ(caller.Errors().size(), 1u);
  EXPECT_EQ(caller.Errors()[0].code, 70008);
  EXPECT_EQ(caller.Errors()[0].text, L"Action Canceled by User");
  EXPECT_EQ(caller.Errors()[0].source, L"Wrenlox");

  // Choosing the main item opens the file.
  Script().Then(ui::Step::SelectRows(mainItem, mainpick::IDC_ITEM_LIST, {1})).Then(ui::Step::Press(mainItem, IDOK));
  EXPECT_EQ(Open(L"K-PIN", QUERY_OPEN), S_OK);
  ASSERT_EQ(recorder_.events.size(), 1u);
  EXPECT_EQ(recorder_.events[0].Files(), std::vector<std::wstring>{EditPath("pin.prt")});
  EXPECT_NE(recorder_.events[0].Headers().at(0).find(L"I-K-PIN-2"), std::wstring::npos) << recorder_.events[0].Headers().at(0);
}

TEST_F(OpenPipelineTest, AMultiSiteOpenFetchesEachFileFromTheSiteTheReplyNames) {
  // A second site holds the bracket; the first server knows where.
  pdmserver::PdmServer site;
  site.Start();
  hubtest::WriteFile(site.DataDir() / "site" / "bracket.bin", "bracket from the second site");
  hubrelay::SetHttp63AdapterMode(true);
  addin_ = MakeAddin(L"SolidCAD", L"2024");  // its poster uses the multi-site layout
  ASSERT_TRUE(addin_);
  SetFolders(*addin_);
  Advise();
  Store({.name = "housing.asm", .key = "K-ASM", .bytes = "assembly"});
  Store({.name = "bracket.prt",
         .key = "K-BRK",
         .parentKey = "K-ASM",
         .withBytes = false,
         .fileAttributes = {{"FILE.Server", site.Host()},
                            {"FILE.Port", std::to_string(site.Port())},
                            {"FILE.FullPath", "site/bracket.bin"}}});

  ASSERT_EQ(Open(L"K-ASM", QUERY_OPEN), S_OK);
  EXPECT_EQ(Posts("FILE_OpenMultiSite").size(), 1u);
  EXPECT_TRUE(Posts("FILE_Open").empty());
  EXPECT_EQ(hubtest::ReadFile(edit_ / "housing.asm"), "assembly");
  EXPECT_EQ(hubtest::ReadFile(edit_ / "bracket.prt"), "bracket from the second site");
  EXPECT_EQ(Downloads(site), std::vector<std::string>{"site/bracket.bin"});
  ASSERT_EQ(Downloads(server_).size(), 1u);
  ASSERT_EQ(recorder_.events.size(), 1u);
  EXPECT_EQ(recorder_.events[0].Files().size(), 2u);

  // A view of the part fetches it from its site again, into the view folder, read-only.
  ASSERT_EQ(Open(L"K-BRK", QUERY_VIEW), S_OK);
  EXPECT_EQ(hubtest::ReadFile(view_ / "bracket.prt"), "bracket from the second site");
  EXPECT_TRUE(IsReadOnly(view_ / "bracket.prt"));
  EXPECT_EQ(Downloads(site).size(), 2u);
  ASSERT_EQ(recorder_.events.size(), 2u);
  EXPECT_EQ(recorder_.events[1].Files(), std::vector<std::wstring>{ViewPath("bracket.prt")});
}

TEST_F(OpenPipelineTest, AnExistingLocalFileIsReplacedOnlyWhenTheUserSaysSo) {
  StoreAssembly();
  const Expect question = Expect::Dialog(hubrelay::IDD_MESSAGE_BOX, L"Oxa PDM Integration - Download Warning");
  struct Case {
    const char* what;
    std::vector<int> answers;  // per existing file, in the order asked
    std::vector<std::string> contents;  // housing, bracket, pin afterwards
    std::vector<bool> passed;           // whether the add-in got each file
    std::size_t questions;
  } cases[] = {
      {"yes, no", {hubrelay::IDC_MSGBOX_BUTTON1, hubrelay::IDC_MSGBOX_BUTTON2},
       {"assembly", "old", "pin"}, {true, false, true}, 2},
      {"no to all", {hubrelay::IDC_MSGBOX_BUTTON5}, {"old", "old", "pin"}, {false, false, true}, 1},
      {"yes to all", {hubrelay::IDC_MSGBOX_BUTTON4}, {"assembly", "bracket", "pin"}, {true, true, true}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearFolder(edit_);
    hubtest::WriteFile(edit_ / "housing.asm", "old");
    hubtest::WriteFile(edit_ / "bracket.prt", "old");
    Script().Reset();
    for (int answer : c.answers) Script().Then(Step::Press(question, answer));
    recorder_.events.clear();
    ASSERT_EQ(Open(L"K-ASM", QUERY_OPEN), S_OK);
    EXPECT_EQ(Shown().size(), c.questions);
    EXPECT_EQ(hubtest::ReadFile(edit_ / "housing.asm"), c.contents[0]);
    EXPECT_EQ(hubtest::ReadFile(edit_ / "bracket.prt"), c.contents[1]);
    EXPECT_EQ(hubtest::ReadFile(edit_ / "pin.prt"), c.contents[2]);
    ASSERT_EQ(recorder_.events.size(), 1u) << "the batch goes on after a declined file";
    std::vector<std::wstring> files = recorder_.events[0].Files();
    ASSERT_EQ(files.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(!files[i].empty(), c.passed[i]) << i;
  }
}

// Viewing a file a second time: the first view left its copy read-only. Yes (or Yes to All)
// replaces it with the server's content, read-only again; No keeps it and passes nothing on; a
// download that fails after the Yes keeps the copy as it was, read-only, and reports 40038 with the
// download's failure code; Cancel reports 40038 too, keeps the copy and ends the open with S_FALSE,
// the add-in asked for nothing.
TEST_F(OpenPipelineTest, ViewingAFileAgainReplacesTheReadOnlyCopyOfTheFirstViewWhenTheUserSaysSo) {
  StoreAssembly();
  Quiet();
  ASSERT_EQ(Open(L"K-PIN", QUERY_VIEW), S_OK);
  ASSERT_TRUE(IsReadOnly(view_ / "pin.prt"));
  const fs::path onServer = server_.DataDir() / "vault" / "K-PIN" / "data";
  const Expect question = Expect::Dialog(hubrelay::IDD_MESSAGE_BOX, L"Oxa PDM Integration - Download Warning");
  struct Case {
    const char* what;
    int button;
    bool onServer;  // the server still has the file's bytes
    HRESULT result;
    std::string content;  // of the local copy afterwards
    std::vector<long> errors;
    std::size_t events;
    std::wstring passed;  // the file name the add-in gets
  } cases[] = {
      {"yes", hubrelay::IDC_MSGBOX_BUTTON1, true, S_OK, "pin, revised", {}, 1, ViewPath("pin.prt")},
      {"yes to all", hubrelay::IDC_MSGBOX_BUTTON4, true, S_OK, "pin, revised", {}, 1, ViewPath("pin.prt")},
      {"no", hubrelay::IDC_MSGBOX_BUTTON2, true, S_OK, "pin", {}, 1, L""},
      {"yes, then the download fails", hubrelay::IDC_MSGBOX_BUTTON1, false, E_FAIL, "pin", {40038}, 0, L""},
      {"cancel", hubrelay::IDC_MSGBOX_BUTTON3, true, S_FALSE, "pin", {40038}, 0, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The copy of the first view, read-only; the server holds a newer content.
    ClearFolder(view_);
    hubtest::WriteFile(view_ / "pin.prt", "pin");
    ASSERT_TRUE(SetFileAttributes(ViewPath("pin.prt"), FILE_ATTRIBUTE_READONLY));
    if (c.onServer)
      hubtest::WriteFile(onServer, "pin, revised");
    else
      fs::remove(onServer);
    addin_->GetLastError(nullptr, nullptr, nullptr);  // empties the kept errors
    recorder_.events.clear();
    Script().Reset();
    Script().Then(Step::Press(question, c.button));

    HRESULT hr = Open(L"K-PIN", QUERY_VIEW);
    EXPECT_EQ(hr, c.result);
    EXPECT_EQ(Script().PendingSteps(), 0u);
    EXPECT_EQ(addin_->GetErrorCodes(), c.errors);
    EXPECT_EQ(hubtest::ReadFile(view_ / "pin.prt"), c.content);
    EXPECT_TRUE(IsReadOnly(view_ / "pin.prt"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(view_)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"pin.prt"}) << "no partial or temporary file is left";
    ASSERT_EQ(recorder_.events.size(), c.events);
    if (c.events) {
      EXPECT_EQ(recorder_.events[0].Files(), std::vector<std::wstring>{c.passed});
    }
  }
}

// Opening for edit over read-only copies (left by an open while another user held the files): Yes
// replaces them; the file the user may now edit becomes writable, the one another user holds is
// read-only again.
TEST_F(OpenPipelineTest, AnEditOverReadOnlyCopiesLeavesWritableOnlyWhatTheUserMayEdit) {
  StoreAssembly();
  for (const char* name : {"housing.asm", "bracket.prt", "pin.prt"}) {
    hubtest::WriteFile(edit_ / name, "old");
    ASSERT_TRUE(SetFileAttributes(EditPath(name), FILE_ATTRIBUTE_READONLY));
  }
  Script().Then(Step::Press(Expect::Dialog(hubrelay::IDD_MESSAGE_BOX, L"Oxa PDM Integration - Download Warning"),
                            hubrelay::IDC_MSGBOX_BUTTON4));
  ASSERT_EQ(Open(L"K-ASM", QUERY_CHECKOUT), S_OK);
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_EQ(hubtest::ReadFile(edit_ / "housing.asm"), "assembly");
  EXPECT_EQ(hubtest::ReadFile(edit_ / "bracket.prt"), "bracket");
  EXPECT_EQ(hubtest::ReadFile(edit_ / "pin.prt"), "pin");
  EXPECT_FALSE(IsReadOnly(edit_ / "housing.asm"));
  EXPECT_TRUE(IsReadOnly(edit_ / "bracket.prt"));
  EXPECT_FALSE(IsReadOnly(edit_ / "pin.prt"));
  ASSERT_EQ(recorder_.events.size(), 1u);
  EXPECT_EQ(recorder_.events[0].action, QUERY_CHECKOUT);
  EXPECT_EQ(recorder_.events[0].Files(),
            (std::vector<std::wstring>{EditPath("housing.asm"), EditPath("bracket.prt"), EditPath("pin.prt")}));
}

TEST_F(OpenPipelineTest, AnOpenKeepsTheCallbackAndFolderItStartedWithWhileTheAddinSetsOthers) {
  StoreAssembly();
  const Expect question = Expect::Dialog(hubrelay::IDD_MESSAGE_BOX, L"Oxa PDM Integration - Download Warning");
  IDispatch* callback = static_cast<ICallbackCP*>(callback_.get());
  const _bstr_t view(ViewFolder().c_str());
  struct Case {
    const char* what;
    std::function<void()> meanwhile;  // a call of the add-in that comes in while the question is up
  } cases[] = {
      {"no callback", [&] { addin_->AdviseAddinCallback(nullptr); }},
      {"a design-variant callback", [&] { addin_->AdviseAddinCallbackDV(callback); }},
      {"other folders", [&] { addin_->SetAddinPreferences(view, view, VARIANT_FALSE); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearFolder(edit_);
    ClearFolder(view_);
    ASSERT_EQ(SetFolders(*addin_), S_OK);
    Advise();
    hubtest::WriteFile(edit_ / "housing.asm", "old");
    recorder_.events.clear();
    Script().Reset();
    Script()
        .Then(Step::Run(question, [&](ui::Modal&) { c.meanwhile(); }))
        .Then(Step::Press(question, hubrelay::IDC_MSGBOX_BUTTON1));
    ASSERT_EQ(Open(L"K-ASM", QUERY_OPEN), S_OK);
    ASSERT_EQ(recorder_.events.size(), 1u);
    EXPECT_EQ(recorder_.events[0].id, 1) << "the plain open the add-in asked for";
    EXPECT_EQ(recorder_.events[0].Files(),
              (std::vector<std::wstring>{EditPath("housing.asm"), EditPath("bracket.prt"), EditPath("pin.prt")}));
    EXPECT_TRUE(fs::is_empty(view_));
  }
}

TEST_F(OpenPipelineTest, FilesTheWorkspaceHoldsInTheSameRevisionAreNotDownloaded) {
  StoreAssembly();
  // Written by the workspace: the bracket in revision 1 (current), the pin in revision 0 (old).
  hubtest::WriteFile(ProgramPath("Wrenlox_SkipFileList.txt"), "K-BRK\t1\r\nK-PIN\t0\r\n\r\nK-PIN\t0\n");
  // The workspace's own copy of the bracket, writable (another user holds it on the server, which
  // makes a downloaded copy read-only).
  hubtest::WriteFile(edit_ / "bracket.prt", "workspace copy");
  ASSERT_EQ(Open(L"K-ASM", QUERY_OPEN), S_OK);
  std::vector<std::string> downloads = Downloads(server_);
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads[0].substr(downloads[0].size() - 11), "housing.asm");
  EXPECT_EQ(downloads[1].substr(downloads[1].size() - 7), "pin.prt");
  EXPECT_EQ(hubtest::ReadFile(edit_ / "bracket.prt"), "workspace copy");
  EXPECT_FALSE(IsReadOnly(edit_ / "bracket.prt")) << "a skipped file is not marked read-only";
  EXPECT_FALSE(fs::exists(ProgramPath("Wrenlox_SkipFileList.txt"))) << "the list is used once";
  ASSERT_EQ(recorder_.events.size(), 1u);
  EXPECT_EQ(recorder_.events[0].Files(),
            (std::vector<std::wstring>{EditPath("housing.asm"), EditPath("bracket.prt"), EditPath("pin.prt")}));
}

// A part another user has checked out is opened at its released revision, not at the other user's
// work in progress: once he checks in new bytes, a check-out from the copy asks whether to go on with
// the older revision (40060) instead of building on bytes the release has left behind.
TEST_F(OpenPipelineTest, APartAnotherUserHasCheckedOutOpensAtItsReleasedRevision) {
  Quiet();
  CResourceMsg::Instance().AddMessage(
      40060, L"You are about to Check Out filename(%s)\nwhich matches Document ID(%s) revision(%s).\n"
             L"The latest released revision is revision(%s).\nDo you want to continue?");
  Store({.name = "housing.asm", .key = "K-ASM", .bytes = "assembly", .appFormat = "Assembly"});
  Store({.name = "bracket.prt", .key = "K-BRK", .bytes = "released bracket", .lockedBy = "", .parentKey = "K-ASM"});
  {
    std::lock_guard lock(server_.StoreMutex());
    pdmserver::Store& store = server_.GetStore();
    store.Find("Document", "D-K-BRK", "A")->status = "RELEASED";
    std::string next;
    ASSERT_FALSE(pdmserver::checkout_handlers::CheckOut(store, server_.DataDir(), "Document", "D-K-BRK", "A", "mbrown",
                                                        false, true, &next));
    ASSERT_EQ(next, "A.1");
  }
  ASSERT_EQ(Open(L"K-ASM", QUERY_OPEN), S_OK);
  ASSERT_EQ(recorder_.events.size(), 1u);
  const std::wstring copy = recorder_.events[0].Headers().at(1);
  EXPECT_NE(copy.find(L"<DOC_KEY>D-K-BRK</DOC_KEY><REVISION>A</REVISION>"), std::wstring::npos) << WideToUtf8(copy);
  EXPECT_EQ(hubtest::ReadFile(edit_ / "bracket.prt"), "released bracket");

  // mbrown checks his new bytes in under the revision he worked on.
  hubtest::WriteFile(server_.DataDir() / "vault" / "K-BRK" / "2" / "bracket.prt", "mbrown's bracket");
  httplib::Client client(server_.Host(), server_.Port());
  auto checkIn = client.Post("/VIXServer/vix",
                             "<Request><Session><User>mbrown</User></Session><Method><Name>HalvoCheckIn</Name>"
                             "<IN_OBJECT id=\"DOC\"><ATTRS><ATTR id=\"DOC.DOC_KEY\" value=\"D-K-BRK\"/>"
                             "<ATTR id=\"DOC.REVISION\" value=\"A.1\"/></ATTRS></IN_OBJECT><PARAMS>"
                             "<PARAM id=\"UnlockFiles\" value=\"True\"/></PARAMS></Method></Request>",
                             "text/xml");
  ASSERT_TRUE(checkIn);
  ASSERT_NE(checkIn->body.find("<ResultCode>Ok</ResultCode>"), std::string::npos) << checkIn->body;

  // jsmith's check-out from his copy is asked about: the latest released revision is another.
  server_.ClearRequests();
  BSTR header = SysAllocString(std::wstring_view(copy));
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(addin_->MarkCheckedOut(VARIANT_FALSE, &header, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(BstrToWstring(header), copy);
  SysFreeString(header);
  ASSERT_FALSE(addin_->GetErrorCodes().empty());
  EXPECT_EQ(addin_->GetErrorCodes().back(), 40060);
  EXPECT_TRUE(Posts("HalvoCheckOut").empty());
}

TEST_F(OpenPipelineTest, ANameThatIsNoPlainFileNameIsRefusedAndTheOthersStillOpen) {
  Store({.name = "housing.asm", .key = "K-ASM", .bytes = "assembly"});
  Store({.name = "..\\x", .key = "K-1", .parentKey = "K-ASM"});
  Store({.name = "a/b", .key = "K-2", .parentKey = "K-ASM"});
  Store({.name = "C:x", .key = "K-3", .parentKey = "K-ASM"});
  Store({.name = "..", .key = "K-4", .parentKey = "K-ASM"});
  Quiet();
  ASSERT_EQ(Open(L"K-ASM", QUERY_OPEN), S_OK);
  EXPECT_EQ(addin_->GetErrorCodes(), (std::vector<long>{40052, 40052, 40052, 40052}));
  EXPECT_NE(addin_->GetErrorTexts()[0].find(L"'..\\x'"), std::wstring::npos) << addin_->GetErrorTexts()[0];
  // Nothing was fetched for them, and nothing lies beside the edit folder.
  EXPECT_EQ(Downloads(server_).size(), 1u);
  std::vector<std::string> around;
  for (const auto& entry : fs::recursive_directory_iterator(local_))
    if (entry.is_regular_file()) around.push_back(fs::relative(entry.path(), local_).string());
  EXPECT_EQ(around, std::vector<std::string>{"edit/housing.asm"});
  ASSERT_EQ(recorder_.events.size(), 1u);
  EXPECT_EQ(recorder_.events[0].Files(), (std::vector<std::wstring>{EditPath("housing.asm"), L"", L"", L"", L""}));
}

TEST_F(OpenPipelineTest, AnOfficeAddinCanNameItsFilesAfterTheirDatasets) {
  StoreAssembly();
  addin_ = MakeAddin(L"SolidCAD", L"2024", L"MO");
  ASSERT_TRUE(addin_);
  SetFolders(*addin_);
  Advise();
  _variant_t preferences = outside::MakeTable({{L"ConcatenateItemIDAllFiles", L"1"}}, VT_BSTR);
  VARIANT_BOOL saved = VARIANT_FALSE;
  ASSERT_EQ(addin_->SetWorkingPreferences(preferences, &saved), S_OK);
  ASSERT_EQ(saved, VARIANT_TRUE);
  ASSERT_EQ(Open(L"K-PIN", QUERY_OPEN), S_OK);
  EXPECT_EQ(hubtest::ReadFile(edit_ / "K-PIN_1_pin.prt"), "pin");
  ASSERT_EQ(recorder_.events.size(), 1u);
  EXPECT_EQ(recorder_.events[0].Files(), std::vector<std::wstring>{EditPath("K-PIN_1_pin.prt")});

  // A key that would make the name leave the folder is refused like a name.
  addin_->SetDisplayError(VARIANT_TRUE);
  recorder_.events.clear();
  ClearFolder(edit_);
  Store({.name = "bolt.prt", .key = "../K-BOLT", .bytes = "bolt"});
  ASSERT_EQ(Open(L"../K-BOLT", QUERY_OPEN), S_OK);
  EXPECT_EQ(addin_->GetErrorCodes(), std::vector<long>{40052});
  ASSERT_EQ(recorder_.events.size(), 1u);
  EXPECT_EQ(recorder_.events[0].Files(), std::vector<std::wstring>{L""});
  EXPECT_TRUE(fs::is_empty(edit_));
}

TEST_F(OpenPipelineTest, AServerThatRefusesTheOpenFailsItAndOpensNothing) {
  StoreAssembly();
  Quiet();
  struct Case {
    const char* what;
    std::function<void()> script;
    std::vector<long> errors;
  } cases[] = {
      {"failed reply", [&] { server_.Fail("FILE_Open", "E-NO_RIGHTS", "You may not open this file"); },
       {70004, 40048, 70006}},
      {"empty reply", [&] { server_.Answer("FILE_Open", ""); }, {70004}},
      {"unknown file", [&] { server_.ClearScripts(); }, {70004, 40048, 70006}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.script();
    EXPECT_EQ(Open(std::string(c.what) == "unknown file" ? L"K-NONE" : L"K-ASM", QUERY_OPEN), E_FAIL);
    EXPECT_EQ(addin_->GetErrorCodes(), c.errors);
    addin_->GetLastError(nullptr, nullptr, nullptr);
  }
  EXPECT_TRUE(recorder_.events.empty());
  EXPECT_FALSE(fs::exists(edit_ / "housing.asm"));
}

TEST_F(OpenPipelineTest, AReplyWithoutFilesStillCallsTheAddinAndUsesUpTheSkipList) {
  server_.AnswerResult("FILE_Open", "<Directory>open/empty</Directory>");
  hubtest::WriteFile(ProgramPath("Wrenlox_SkipFileList.txt"), "K-ASM\t1\n");
  ASSERT_EQ(Open(L"K-ASM", QUERY_OPEN), S_OK);
  ASSERT_EQ(recorder_.events.size(), 1u);
  EXPECT_TRUE(recorder_.events[0].Files().empty());
  EXPECT_TRUE(recorder_.events[0].Headers().empty());
  EXPECT_FALSE(fs::exists(ProgramPath("Wrenlox_SkipFileList.txt")));
  EXPECT_TRUE(Downloads(server_).empty());
}

// A callback of the add-in's own that refuses to open.
class RefusingCallback : public hubrelay::CcallbackCP {
 public:
  HRESULT OpenFile(LONG, VARIANT, VARIANT) override { return E_ACCESSDENIED; }
};

TEST_F(OpenPipelineTest, ACallbackThatFailsFailsTheOpenWithItsResult) {
  StoreAssembly();
  Quiet();
  ComPtr<RefusingCallback> refusing = CreateInstance<RefusingCallback>();
  ASSERT_EQ(addin_->AdviseAddinCallback(static_cast<ICallbackCP*>(refusing.get())), S_OK);
  EXPECT_EQ(Open(L"K-PIN", QUERY_OPEN), E_ACCESSDENIED);
  EXPECT_EQ(addin_->GetErrorCodes(), std::vector<long>{40039});
  EXPECT_EQ(hubtest::ReadFile(edit_ / "pin.prt"), "pin") << "the downloaded file stays";
}

TEST_F(OpenPipelineTest, AFileMissingFromTheFileStoreEndsTheOpenWithoutTheCallback) {
  Store({.name = "housing.asm", .key = "K-ASM", .bytes = "assembly"});
  Store({.name = "bracket.prt", .key = "K-BRK", .parentKey = "K-ASM", .withBytes = false});
  Store({.name = "pin.prt", .key = "K-PIN", .parentKey = "K-ASM"});
  Quiet();
  Script().Then(Step::Answer(Expect::Box(L"Server Error!"), IDOK));
  HRESULT hr = Open(L"K-ASM", QUERY_OPEN);
  EXPECT_TRUE(FAILED(hr));
  ASSERT_EQ(addin_->GetErrorCodes(), std::vector<long>{40038});
  EXPECT_NE(addin_->GetErrorTexts()[0].find(L"FileName(bracket.prt)"), std::wstring::npos);
  EXPECT_TRUE(recorder_.events.empty());
  EXPECT_EQ(hubtest::ReadFile(edit_ / "housing.asm"), "assembly") << "what arrived before stays";
  EXPECT_FALSE(fs::exists(edit_ / "pin.prt"));
}

// A file registered but never uploaded: the server's word that the revision has no file yet reaches
// the user, not a complaint about the server's folder.
TEST_F(OpenPipelineTest, AFileRegisteredButNeverUploadedIsToldAsHavingNoFileYet) {
  Store({.name = "nut.prt", .key = "K-NUT", .withBytes = false});
  {
    std::lock_guard lock(server_.StoreMutex());
    server_.GetStore().Find("Dataset", "K-NUT", "1")->remotePath.clear();  // as the registration leaves it
  }
  Quiet();
  Script().Then(Step::Answer(Expect::Box(L"Server Error!"), IDOK));
  EXPECT_TRUE(FAILED(Open(L"K-NUT", QUERY_OPEN)));
  EXPECT_EQ(addin_->GetErrorCodes(), std::vector<long>{40038});
  ASSERT_EQ(Shown().size(), 1u);
  const std::wstring& text = Shown()[0].text;
  EXPECT_NE(text.find(L"Dataset 'nut.prt' (K-NUT) revision '1' has no file yet"), std::wstring::npos) << text;
  EXPECT_EQ(text.find(L"in the file store"), std::wstring::npos) << text;
  EXPECT_TRUE(recorder_.events.empty());
  EXPECT_FALSE(fs::exists(edit_ / "nut.prt"));
}

TEST_F(OpenPipelineTest, WrongArgumentsAreReportedToTheCallerOrKept) {
  StoreAssembly();
  struct Case {
    const char* what;
    std::function<void()> prepare;
    const wchar_t* app;
    long code;
    std::wstring text;
  };
  const _bstr_t edit(EditFolder().c_str()), view(ViewFolder().c_str());
  const Case cases[] = {
      {"no application", [] {}, L"", 70002, L"Missing value for Origination Application paramter"},
      {"unknown application", [] {}, L"PAINT", 70001, L"Unsupported ORIGINATING_APP PAINT"},
      {"no edit folder", [&] { addin_->SetAddinPreferences(_bstr_t(L""), view, VARIANT_FALSE); }, L"SOLID", 70003,
       L"Wrenlox view,edit or callback not set"},
      {"no view folder", [&] { addin_->SetAddinPreferences(edit, _bstr_t(L""), VARIANT_FALSE); }, L"SOLID", 70003,
       L"Wrenlox view,edit or callback not set"},
      {"no callback", [&] { addin_->AdviseAddinCallback(nullptr); }, L"SOLID", 70003,
       L"Wrenlox view,edit or callback not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    addin_->SetAddinPreferences(edit, view, VARIANT_FALSE);
    Advise();
    c.prepare();
    // With an error callback (the login object's hand-over sets one) the caller hears of it.
    hubapptest::RecordingCaller caller;
    addin_->SetErrorCallback(caller.get());
    EXPECT_EQ(addin_->OpenInternal(L"FILE", L"K-ASM", L"1", c.app, L"", QUERY_OPEN), E_FAIL);
    addin_->SetErrorCallback(nullptr);
    ASSERT_EQ(caller.Errors().size(), 1u);
    EXPECT_EQ(caller.Errors()[0].code, c.code);
    EXPECT_EQ(caller.Errors()[0].text, c.text);
    EXPECT_EQ(caller.Errors()[0].source, L"Wrenlox");
    // Without one, the message is kept while display is off.
    Quiet();
    EXPECT_EQ(Open(L"K-ASM", QUERY_OPEN, L"FILE", c.app), E_FAIL);
    EXPECT_EQ(addin_->GetErrorCodes(), std::vector<long>{c.code});
    addin_->GetLastError(nullptr, nullptr, nullptr);
  }
  EXPECT_TRUE(Posts("FILE_Open").empty());
  EXPECT_TRUE(recorder_.events.empty());
  // Another table, or one in other letters, does nothing.
  EXPECT_EQ(Open(L"K-ASM", QUERY_OPEN, L"file"), S_OK);
  EXPECT_EQ(Open(L"K-ASM", QUERY_OPEN, L"FOLDER"), S_OK);
  EXPECT_TRUE(addin_->GetErrorCodes().empty());
}

TEST_F(OpenPipelineTest, APdmFileTakesTheApplicationOfItsExtension) {
  StoreAssembly();
  UsePreferences("<HubrelayConfig><EXT_TO_ORIGINATING_APP ext=\"prt\" originatingapp=\"SOLID\"/></HubrelayConfig>");
  EXPECT_EQ(addin_->OpenInternal(L"FILE", L"K-PIN", L"1", L"PDM", L"pin.prt", QUERY_OPEN), S_OK);
  ASSERT_EQ(recorder_.events.size(), 1u);
  // An unlisted extension keeps "PDM", which no add-in serves.
  Quiet();
  EXPECT_EQ(addin_->OpenInternal(L"FILE", L"K-PIN", L"1", L"PDM", L"pin.doc", QUERY_OPEN), E_FAIL);
  EXPECT_EQ(addin_->GetErrorTexts(), std::vector<std::wstring>{L"Unsupported ORIGINATING_APP "});
}

TEST_F(OpenPipelineTest, TheFileOfAnotherApplicationGoesToItsAddin) {
  StoreAssembly();
  DeclareAddin("PaintCAD", "7", "PAINT");
  // Its add-in is logged in: its own object opens the file.
  ComPtr<hubrelay::CAddin2Xml> paint = MakeAddin(L"PaintCAD", L"7");
  ASSERT_TRUE(paint);
  paint->SetAddinPreferences(_bstr_t(ViewFolder().c_str()), _bstr_t(ViewFolder().c_str()), VARIANT_FALSE);
  ComPtr<hubrelay::CcallbackCP> paintCallback = CreateInstance<hubrelay::CcallbackCP>();
  EventRecorder paintEvents;
  ASSERT_EQ(paintEvents.Connect(paintCallback->Identity()), S_OK);
  paint->AdviseAddinCallback(static_cast<ICallbackCP*>(paintCallback.get()));
  EXPECT_EQ(Open(L"K-PIN", QUERY_OPEN, L"FILE", L"PAINT"), S_OK);
  EXPECT_TRUE(recorder_.events.empty());
  ASSERT_EQ(paintEvents.events.size(), 1u);
  EXPECT_EQ(paintEvents.events[0].Files(), std::vector<std::wstring>{ViewPath("pin.prt")});
  paintEvents.Disconnect();
  paint = nullptr;

  // Its add-in is not running: the login object writes the pending open and starts the application.
  const std::wstring programPath = ProgramFolder() + L"Hubrelay";
  ASSERT_EQ(hubrelay::RegisterHub(programPath, hubrelay::HubLibraryPath()), S_OK);
  // The login object of this process (the test reads its state): the hub's classes activate here.
  ::setenv("PLATFORM_COM_INPROC_LOCAL_SERVERS", "1", 1);
  struct Unset {
    ~Unset() { ::unsetenv("PLATFORM_COM_INPROC_LOCAL_SERVERS"); }
  } unset;
  ComPtr<IHubrelayApp> app;
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(L"Hubrelay.HubrelayApp", &clsid), S_OK);
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IHubrelayApp, reinterpret_cast<void**>(app.put())), S_OK);
  auto* login = static_cast<hubrelay::CHubrelayApp*>(app.get());
  const std::wstring loginFolder = login->GetProgramFolder();
  login->SetProgramFolder(ProgramFolder());
  outside::StartRecorder starts;
  HRESULT hr = Open(L"K-PIN", QUERY_CHECKOUT, L"FILE", L"PAINT");
  login->SetProgramFolder(loginFolder);
  app = nullptr;
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(hubtest::ReadFile(ProgramPath("IntegOpen.txt")),
            "OBJECT=FILE\nKEY=K-PIN\nREV=1\nORIGINATING_APP=PAINT\nACTION=2\n");
  EXPECT_EQ(starts.StartsOf(L"RunCAD.exe").size(), 1u);
  EXPECT_TRUE(recorder_.events.empty());
  EXPECT_TRUE(Shown().empty()) << "the information for the caller is not shown";
}

TEST_F(OpenPipelineTest, ADocumentOpensTheFileTheUserPicks) {
  StoreAssembly();
  outside::StandinClass& browser = outside::Standin(outside::kFileBrowserProgId);
  browser.SetResult(L"GetSelectedFileValues", outside::MakeList({L"K-BRK", L"1"}, VT_VARIANT));
  browser.SetResultFor(L"GetAttributeValue", L"FILE.ORIGINATING_APP", _variant_t(L"SOLID"));
  browser.SetResult(L"GetSelectedFileName", _variant_t(L"bracket.prt"));
  ASSERT_EQ(Open(L"D-K-BRK", QUERY_VIEW, L"DOC", L"", L"A"), S_OK);
  std::vector<outside::StandinCallRecord> shows = browser.CallsOf(L"ShowWithoutLogic");
  ASSERT_EQ(shows.size(), 1u);
  EXPECT_EQ(outside::ReadList(shows[0].args[0]), (std::vector<std::wstring>{L"DOC.DOC_KEY", L"DOC.REVISION"}));
  EXPECT_EQ(outside::ReadList(shows[0].args[1]), (std::vector<std::wstring>{L"D-K-BRK", L"A"}));
  ASSERT_EQ(recorder_.events.size(), 1u);
  EXPECT_EQ(recorder_.events[0].Files(), std::vector<std::wstring>{ViewPath("bracket.prt")});

  // Nothing picked: nothing opened, and no failure.
  browser.SetResult(L"ShowWithoutLogic", outside::Flag(false));
  EXPECT_EQ(Open(L"I-K-BRK", QUERY_OPEN, L"ITEM", L"", L"A"), S_OK);
  EXPECT_EQ(recorder_.events.size(), 1u);
  EXPECT_EQ(outside::ReadList(browser.CallsOf(L"ShowWithoutLogic").back().args[0]),
            (std::vector<std::wstring>{L"ITEM.ITEM_KEY", L"ITEM.REVISION"}));
}

// The picked file is opened by the key and revision the browser's selected values start with, from
// their lower bound; values without a revision fail the open and ask the server nothing.
TEST_F(OpenPipelineTest, APickIsOpenedByTheSelectedValuesFromTheirLowerBound) {
  StoreAssembly();
  outside::StandinClass& browser = outside::Standin(outside::kFileBrowserProgId);
  browser.SetResultFor(L"GetAttributeValue", L"FILE.ORIGINATING_APP", _variant_t(L"SOLID"));
  browser.SetResult(L"GetSelectedFileName", _variant_t(L"bracket.prt"));
  for (const hubapptest::PickedValuesCase& c : hubapptest::PickedValuesCases()) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    ClearFolder(view_);
    const std::size_t before = recorder_.events.size();
    browser.SetResult(L"GetSelectedFileValues", c.values);
    EXPECT_EQ(Open(L"D-K-BRK", QUERY_VIEW, L"DOC", L"", L"A"), c.hr);
    std::vector<std::string> posts = Posts("FILE_Open");
    if (c.key.empty()) {
      EXPECT_TRUE(posts.empty());
      EXPECT_EQ(recorder_.events.size(), before);
      continue;
    }
    EXPECT_EQ(posts.size(), 1u);
    for (const std::string& post : posts)
      EXPECT_NE(post.find("<Object Type=\"FILE\" Key=\"K-BRK\" Revision=\"1\"/>"), std::string::npos) << post;
    EXPECT_EQ(recorder_.events.size(), before + 1);
    if (recorder_.events.size() > before) {
      EXPECT_EQ(recorder_.events.back().Files(), std::vector<std::wstring>{ViewPath("bracket.prt")});
    }
  }
  EXPECT_TRUE(Shown().empty());

  // A table other than DOC and ITEM: nothing is shown, picked or asked.
  server_.ClearRequests();
  const std::size_t shows = browser.CallsOf(L"ShowWithoutLogic").size();
  EXPECT_EQ(addin_->GetFileToOpen(L"FILE", L"K-BRK", L"1", QUERY_VIEW), S_FALSE);
  EXPECT_EQ(browser.CallsOf(L"ShowWithoutLogic").size(), shows);
  EXPECT_TRUE(Posts("FILE_Open").empty());
}

TEST_F(OpenPipelineTest, ADesignVariantAddinGetsItemsAndTheStructureItsVendorAsksFor) {
  StoreAssembly();
  Advise(/*dv=*/true);
  struct Case {
    const char* preferences;
    DISPID event;
  } cases[] = {
      {"", 2},
      {"<OPEN_WITH_STRUCTURE_INFO vendor=\"SW\">YES</OPEN_WITH_STRUCTURE_INFO>", 3},
      {"<OPEN_WITH_STRUCTURE_INFO vendor=\"SW\">YES</OPEN_WITH_STRUCTURE_INFO>"
       "<OPEN_WITH_APP_FORMAT_INFO vendor=\"SW\">YES</OPEN_WITH_APP_FORMAT_INFO>",
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    UsePreferences(std::string("<HubrelayConfig>") + c.preferences + "</HubrelayConfig>");
    recorder_.events.clear();
    server_.ClearRequests();
    ClearFolder(edit_);
    ASSERT_EQ(Open(L"K-ASM", QUERY_OPEN), S_OK);
    ASSERT_EQ(recorder_.events.size(), 1u);
    const CallbackEvent& e = recorder_.events[0];
    EXPECT_EQ(e.id, c.event);
    EXPECT_EQ(Posts("FILE_Open").at(0).find("<REPORT_PARENT_CHILD_LINKS>true</REPORT_PARENT_CHILD_LINKS>") !=
                  std::string::npos,
              c.event != 2);
    // One linked-items table per file, and their column names.
    ASSERT_EQ(e.args.at(2).vt, VT_ARRAY | VT_VARIANT);
    VARIANT first;
    VariantInit(&first);
    LONG index = 0;
    ASSERT_EQ(SafeArrayGetElement(e.args[2].parray, &index, &first), S_OK);
    std::vector<std::vector<std::wstring>> items = TableOf(first);
    VariantClear(&first);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0][2], L"I-K-ASM");
    EXPECT_EQ(ListOf(e.args.at(3)).size(), 7u);
    if (c.event == 3) {
      EXPECT_EQ(TableOf(e.args.at(4)), (std::vector<std::vector<std::wstring>>{{L"housing.asm", L"bracket.prt"},
                                                                               {L"housing.asm", L"pin.prt"}}));
    }
    if (c.event == 4) {
      EXPECT_EQ(ListOf(e.args.at(4)), (std::vector<std::wstring>{L"Assembly", L"Part", L"Part"}));
    }
  }
}

}  // namespace open_pipeline_test
}  // namespace
