// The query window and the query synchronisation: the window's set-up as the outside component
// sees it, the modal wait during which the window's picks open files from the test server, the
// non-modal window that stays until the user closes it, nested and interrupted waits, the open
// block, and the replay of a pending open when the add-in advises its callback.
#include <gtest/gtest.h>

#include "Hubrelay/Callback/PDM2Hubrelay.h"
#include "Hubrelay/HubrelayApp/HubrelayApp.h"
#include "Hubrelay/Utils/MessageBoxDlg.h"
#include "Hubrelay/testsupport/OpenTestSupport.h"
#include "Platform/Com/Apartment.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"

namespace {
namespace query_members_test {

using namespace opentest;
using outside::QueryPick;
using outside::Standin;
using ui::Expect;
using ui::Step;

class QueryTest : public OpenTest {
 protected:
  void SetUp() override {
    OpenTest::SetUp();
    Advise();
  }
  // The values each call of a member carried (first argument), as texts.
  static std::vector<std::wstring> FirstArgs(const wchar_t* cls, const wchar_t* member) {
    std::vector<std::wstring> out;
    for (const outside::StandinCallRecord& r : Standin(cls).CallsOf(member)) {
      const _variant_t& a = r.args.at(0);
      out.push_back(a.vt == VT_BSTR ? BstrToWstring(a.bstrVal) : std::to_wstring(a.vt == VT_I2 ? a.iVal : a.lVal));
    }
    return out;
  }
  static QueryPick Pick(const wchar_t* action, const wchar_t* key = L"", const wchar_t* name = L"") {
    QueryPick pick{action, L"FILE", key, L"1", L"UNDEFINED"};
    pick.selected = {{L"FILE.ORIGINATING_APP", L"SOLID"}, {L"FILE.FILE_NAME", name}};
    return pick;
  }
};

TEST_F(QueryTest, TheWindowIsSetUpAndAModalQueryOpensThePicksUntilTheWindowCloses) {
  StoreAssembly();
  Standin(outside::kQueryManagerProgId).SetList(L"SearchObjects", {L"DOC", L"ITEM", L"FILE", L"FOLDER", L"EO"});
  outside::SetQueryPicksOnShow(
      {Pick(L"VIEW", L"K-PIN", L"pin.prt"), Pick(L"open", L"K-BRK", L"bracket.prt"), Pick(L"UNLOAD")});
  ASSERT_EQ(addin_->Query(VARIANT_TRUE), S_OK);

  // The window as the outside component saw it.
  const wchar_t* manager = outside::kQueryManagerProgId;
  std::vector<outside::StandinCallRecord> inits = Standin(manager).CallsOf(L"Init");
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].args.size(), 7u);
  EXPECT_EQ(FirstArgs(manager, L"Title"), std::vector<std::wstring>{L"CAD Integration Query"});
  EXPECT_EQ(FirstArgs(manager, L"SingleAction"), std::vector<std::wstring>{L"0"});
  EXPECT_EQ(FirstArgs(manager, L"AllowMultiSelection"), std::vector<std::wstring>{L"0"});
  EXPECT_EQ(FirstArgs(manager, L"Show"), std::vector<std::wstring>{L"SW"});
  std::vector<outside::StandinCallRecord> apps = Standin(manager).CallsOf(L"AddinApplication");
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(outside::RecordedObject(apps[0].args[0]),
            static_cast<IDispatch*>(static_cast<IPDM2Hubrelay*>(addin_->GetQueryResultObject())));
  // Only documents, items and files are searched for, documents first.
  EXPECT_EQ(FirstArgs(L"vixquery.ListElement", L"Visible"),
            (std::vector<std::wstring>{L"-1", L"-1", L"-1", L"0", L"0", L"-1", L"-1"}));
  EXPECT_EQ(FirstArgs(L"vixquery.EditedStatment", L"SelectSearchObject"), std::vector<std::wstring>{L"DOC"});
  EXPECT_TRUE(Standin(L"vixquery.CriteriaConstructor").CallsOf(L"ActiveVersion").empty());
  std::vector<outside::StandinCallRecord> commands = Standin(L"vixquery.ExternalCommands").CallsOf(L"Add");
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(BstrToWstring(commands[0].args[0].bstrVal), L"ID_WRENLOX_VIEW");
  EXPECT_EQ(BstrToWstring(commands[0].args[1].bstrVal), L"View In Application");
  EXPECT_EQ(BstrToWstring(commands[0].args[2].bstrVal), L"VIEW");
  EXPECT_EQ(BstrToWstring(commands[1].args[0].bstrVal), L"ID_WRENLOX_OPEN");
  EXPECT_EQ(BstrToWstring(commands[1].args[1].bstrVal), L"Edit In Application");
  EXPECT_EQ(BstrToWstring(commands[1].args[2].bstrVal), L"OPEN");

  // The picks came during the wait: each hid the window, opened, and showed it again.
  ASSERT_EQ(recorder_.events.size(), 2u);
  EXPECT_EQ(recorder_.events[0].action, QUERY_VIEW);
  EXPECT_EQ(recorder_.events[0].Files(), std::vector<std::wstring>{ViewPath("pin.prt")});
  EXPECT_EQ(recorder_.events[1].action, QUERY_OPEN);
  EXPECT_EQ(recorder_.events[1].Files(), std::vector<std::wstring>{EditPath("bracket.prt")});
  EXPECT_EQ(FirstArgs(manager, L"Visible"), (std::vector<std::wstring>{L"-1", L"0", L"-1", L"0", L"-1"}));
  // The modal window served its query: the next one makes a new window.
  EXPECT_EQ(addin_->GetQueryWindow(), nullptr);
  outside::SetQueryPicksOnShow({Pick(L"UNLOAD")});
  ASSERT_EQ(addin_->Query(VARIANT_TRUE), S_OK);
  EXPECT_EQ(Standin(manager).CreatedCount(), 2);
}

TEST_F(QueryTest, ANonModalWindowStaysUntilTheUserClosesIt) {
  UsePreferences("<HubrelayConfig><QUERY_SEARCH_DEFAULT vendor=\"SW\">item</QUERY_SEARCH_DEFAULT></HubrelayConfig>");
  SetFolders(*addin_, VARIANT_TRUE);
  ASSERT_EQ(addin_->Query(VARIANT_FALSE), S_OK);
  ASSERT_NE(addin_->GetQueryWindow(), nullptr);
  EXPECT_FALSE(addin_->IsModalQuery());
  EXPECT_EQ(FirstArgs(L"vixquery.CriteriaConstructor", L"ActiveVersion"), std::vector<std::wstring>{L"-1"});
  EXPECT_EQ(FirstArgs(L"vixquery.EditedStatment", L"SelectSearchObject"), std::vector<std::wstring>{L"ITEM"});
  HWND window = outside::LastQueryWindowHandle();
  ASSERT_NE(window, 0);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(GetWindowCaption(window), L"CAD Integration Query");

  // A later query, modal or not, brings the minimised window back and returns at once.
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_EQ(addin_->Query(VARIANT_TRUE), S_OK);
  EXPECT_FALSE(IsIconic(window));
  EXPECT_EQ(GetForegroundWindow(), window);
  EXPECT_FALSE(addin_->IsModalQuery()) << "the window keeps the kind of the query that made it";
  EXPECT_EQ(Standin(outside::kQueryManagerProgId).CreatedCount(), 1);

  // Closing the window lets go of it; the next query makes a new one.
  ASSERT_EQ(outside::QueryWindowPick(Pick(L"UNLOAD")), S_OK);
  EXPECT_EQ(addin_->GetQueryWindow(), nullptr);
  EXPECT_FALSE(IsWindow(window));
  ASSERT_EQ(addin_->Query(VARIANT_FALSE), S_OK);
  EXPECT_EQ(Standin(outside::kQueryManagerProgId).CreatedCount(), 2);

  // The object's end unloads its window.
  HWND second = outside::LastQueryWindowHandle();
  addin_ = nullptr;
  EXPECT_FALSE(IsWindow(second));
  std::vector<std::wstring> calls = Standin(outside::kQueryManagerProgId).CallNames();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], L"SetFocus");
  EXPECT_EQ(calls.back(), L"Unload");
}

TEST_F(QueryTest, AQueryDuringTheModalWaitIsRefusedAndLeavesTheWindowToTheWait) {
  HRESULT nested = S_OK;
  IDispatch* windowDuringNested = nullptr;
  ASSERT_TRUE(PostThreadCall(GetCurrentThreadId(), [&] {
    nested = addin_->Query(VARIANT_FALSE);
    windowDuringNested = addin_->GetQueryWindow();
    outside::QueryWindowPick(Pick(L"UNLOAD"));
  }));
  ASSERT_EQ(addin_->Query(VARIANT_TRUE), S_OK);
  EXPECT_EQ(nested, HRESULT_FROM_WIN32(ERROR_BUSY));
  EXPECT_NE(windowDuringNested, nullptr) << "the nested call kept the window of the wait";
  EXPECT_EQ(addin_->GetQueryWindow(), nullptr);
  EXPECT_EQ(Standin(outside::kQueryManagerProgId).CreatedCount(), 1);
}

TEST_F(QueryTest, AQuitMessageEndsTheWaitAndReachesTheMainLoop) {
  ASSERT_TRUE(PostThreadCall(GetCurrentThreadId(), [] { PostQuitMessage(7); }));
  ASSERT_EQ(addin_->Query(VARIANT_TRUE), S_OK);
  EXPECT_EQ(addin_->GetQueryWindow(), nullptr);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
}

TEST_F(QueryTest, AWindowThatCannotBeMadeOrSetUpFailsTheQuery) {
  // Set up halfway: the window is let go, also a non-modal one, and the next query starts afresh.
  Standin(outside::kQueryManagerProgId).Fail(L"Show", E_ACCESSDENIED);
  EXPECT_EQ(addin_->Query(VARIANT_FALSE), E_ACCESSDENIED);
  EXPECT_EQ(addin_->GetQueryWindow(), nullptr);
  Standin(outside::kQueryManagerProgId).Reset();
  EXPECT_EQ(addin_->Query(VARIANT_FALSE), S_OK);
  EXPECT_NE(addin_->GetQueryWindow(), nullptr);
  EXPECT_EQ(outside::QueryWindowPick(Pick(L"UNLOAD")), S_OK);

  // Not made at all: the assertion, and the failure.
  SetRegistryFolder("");  // a machine without the client's components
  fs::path empty = hubtest::MakeTempDir("query-registry");
  SetRegistryFolder(empty.string());
  Script().Then(Step::Answer(Expect::Box(L"Assertion Failed!"), IDOK));
  EXPECT_EQ(addin_->Query(VARIANT_TRUE), E_FAIL);
  EXPECT_EQ(addin_->GetQueryWindow(), nullptr);
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_NE(Shown()[0].text.find(L"SUCCEEDED(hr)"), std::wstring::npos);
  SetRegistryFolder(registry_.string());
  std::error_code ec;
  fs::remove_all(empty, ec);
}

TEST_F(QueryTest, APickWhileOpeningIsBlockedIsRefusedWithTheReason) {
  StoreAssembly();
  ASSERT_EQ(addin_->Query(VARIANT_FALSE), S_OK);
  addin_->BlockOpen();
  addin_->BlockOpen();
  Standin(outside::kQueryManagerProgId).ClearCalls();
  Script().Then(Step::Press(Expect::Dialog(hubrelay::IDD_MESSAGE_BOX, L"Oxa PDM Integration - Cannot Perform Operation"),
                            hubrelay::IDC_MSGBOX_BUTTON1));
  ASSERT_EQ(outside::QueryWindowPick(Pick(L"OPEN", L"K-PIN", L"pin.prt")), S_OK);
  ASSERT_EQ(Shown().size(), 1u);
  ASSERT_NE(Shown()[0].Control(hubrelay::IDC_MSGBOX_TEXT), nullptr);
  EXPECT_NE(Shown()[0].Control(hubrelay::IDC_MSGBOX_TEXT)->text.find(L"blocked until Save/Check In is complete"),
            std::wstring::npos);
  EXPECT_TRUE(recorder_.events.empty());
  EXPECT_TRUE(Standin(outside::kQueryManagerProgId).CallsOf(L"Visible").empty()) << "the window was left alone";

  // A flag, not a count: one unblock opens again.
  addin_->UnblockOpen();
  ASSERT_EQ(outside::QueryWindowPick(Pick(L"OPEN", L"K-PIN", L"pin.prt")), S_OK);
  ASSERT_EQ(recorder_.events.size(), 1u);
  EXPECT_EQ(recorder_.events[0].Files(), std::vector<std::wstring>{EditPath("pin.prt")});
}

// ---- The pending open ---------------------------------------------------------------------------------

class PendingOpenTest : public OpenTest {};

TEST_F(PendingOpenTest, TheAddinOfTheFilesApplicationOpensItWhenItAdvisesItsCallback) {
  StoreAssembly();
  struct Case {
    const char* what;
    std::string text;
    LONG action;
    std::vector<std::wstring> files;
  } cases[] = {
      {"labelled lines", "OBJECT=FILE\nKEY=K-PIN\nREV=1\nORIGINATING_APP=SOLID\nACTION=1\n", QUERY_VIEW,
       {ViewPath("pin.prt")}},
      {"words on one line", "FILE K-BRK\t1  SOLID 0", QUERY_OPEN, {EditPath("bracket.prt")}},
      {"labelled, CR LF", "OBJECT=FILE\r\nKEY=K-ASM\r\nREV=1\r\nORIGINATING_APP=SOLID\r\nACTION=x\r\n", QUERY_OPEN,
       {EditPath("housing.asm"), EditPath("bracket.prt"), EditPath("pin.prt")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearFolder(edit_);
    ClearFolder(view_);
    recorder_.events.clear();
    hubtest::WriteFile(ProgramPath("IntegOpen.txt"), c.text);
    Advise();
    ASSERT_EQ(recorder_.events.size(), 1u);
    EXPECT_EQ(recorder_.events[0].action, c.action);
    EXPECT_EQ(recorder_.events[0].Files(), c.files);
    EXPECT_FALSE(fs::exists(ProgramPath("IntegOpen.txt")));
  }
}

TEST_F(PendingOpenTest, ACallbackAdvisedWhileThePendingOpenRunsDoesNotOpenItAgain) {
  StoreAssembly();
  hubtest::WriteFile(ProgramPath("IntegOpen.txt"), "OBJECT=FILE\nKEY=K-PIN\nREV=1\nORIGINATING_APP=SOLID\nACTION=0\n");
  // The add-in advises its callback again while it opens the files (a nested call).
  int nested = 0;
  recorder_.onEvent = [&] {
    if (++nested < 3) Advise();  // bounded, should the file be opened again
  };
  Advise();
  recorder_.onEvent = nullptr;
  EXPECT_EQ(nested, 1);
  ASSERT_EQ(recorder_.events.size(), 1u);
  EXPECT_EQ(recorder_.events[0].Files(), std::vector<std::wstring>{EditPath("pin.prt")});
  EXPECT_EQ(Posts("FILE_Open").size(), 1u);
  EXPECT_FALSE(fs::exists(ProgramPath("IntegOpen.txt")));
}

TEST_F(PendingOpenTest, AnOpenForAnotherAddinWaitsForIt) {
  StoreAssembly();
  DeclareAddin("PaintCAD", "7", "PAINT");
  const std::string text = "OBJECT=FILE\nKEY=K-PIN\nREV=1\nORIGINATING_APP=PAINT\nACTION=0\n";
  hubtest::WriteFile(ProgramPath("IntegOpen.txt"), text);
  Advise();
  EXPECT_TRUE(recorder_.events.empty());
  EXPECT_EQ(hubtest::ReadFile(ProgramPath("IntegOpen.txt")), text);
  EXPECT_TRUE(Posts("FILE_Open").empty());
}

TEST_F(PendingOpenTest, AnOpenNoAddinCanTakeIsReportedAndTheFileGoes) {
  StoreAssembly();
  addin_->SetDisplayError(VARIANT_TRUE);
  struct Case {
    const char* what;
    std::string text;
    long error;
  } cases[] = {
      {"fewer than five words", "FILE K-PIN 1", 70002},
      {"no originating application", "OBJECT=FILE\nKEY=K-PIN\nREV=1\nORIGINATING_APP=\nACTION=0\n", 70002},
      {"an application no add-in serves", "OBJECT=FILE\nKEY=K-PIN\nREV=1\nORIGINATING_APP=NOSUCH\nACTION=0\n",
       70001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    addin_->GetLastError(nullptr, nullptr, nullptr);
    hubtest::WriteFile(ProgramPath("IntegOpen.txt"), c.text);
    Advise();
    EXPECT_TRUE(recorder_.events.empty());
    EXPECT_FALSE(fs::exists(ProgramPath("IntegOpen.txt")));
    EXPECT_EQ(addin_->GetErrorCodes(), std::vector<long>{c.error});
    EXPECT_TRUE(Posts("FILE_Open").empty());
  }
}

TEST_F(PendingOpenTest, AFailedOpenStillRemovesTheFileAndNothingIsLookedForWithoutCallbackOrFolders) {
  StoreAssembly();
  addin_->SetDisplayError(VARIANT_TRUE);
  hubtest::WriteFile(ProgramPath("IntegOpen.txt"), "OBJECT=FILE\nKEY=K-GONE\nREV=1\nORIGINATING_APP=SOLID\nACTION=0\n");
  Advise();
  EXPECT_FALSE(fs::exists(ProgramPath("IntegOpen.txt")));
  EXPECT_EQ(addin_->GetErrorCodes(), (std::vector<long>{70004, 40048, 70006}));

  // An object without folders and a null callback does not look.
  ComPtr<hubrelay::CAddin2Xml> bare = MakeAddin(L"SolidCAD", L"2024");
  ASSERT_TRUE(bare);
  hubtest::WriteFile(ProgramPath("IntegOpen.txt"), "FILE K-PIN 1 SOLID 0");
  EXPECT_EQ(bare->AdviseAddinCallback(nullptr), S_OK);
  EXPECT_TRUE(fs::exists(ProgramPath("IntegOpen.txt")));
  // Folders alone are enough to look (and, without a callback, to fail the open).
  bare->SetDisplayError(VARIANT_TRUE);
  bare->SetAddinPreferences(_bstr_t(L"/e"), _bstr_t(L"/v"), VARIANT_FALSE);
  EXPECT_EQ(bare->AdviseAddinCallback(nullptr), S_OK);
  EXPECT_FALSE(fs::exists(ProgramPath("IntegOpen.txt")));
  EXPECT_EQ(bare->GetErrorCodes(), std::vector<long>{70003});
}

// The road of an open asked from outside the CAD application: while its add-in is not logged in,
// the login object leaves the request in the pending-open file and starts the application; the
// add-in, once logged in, opens the file when it advises its callback. While it is logged in, the
// login object opens the file through it at once and leaves no file behind.
TEST_F(PendingOpenTest, AnOpenAskedFromOutsideWaitsForTheAddinOrGoesStraightToIt) {
  StoreAssembly();
  ComPtr<hubrelay::CHubrelayApp> app = CreateInstance<hubrelay::CHubrelayApp>();
  ASSERT_TRUE(app);
  app->SetProgramFolder(ProgramFolder());
  hubapptest::RecordingCaller caller;
  hubrelay::CUserProfile& profile = hubrelay::CUserProfile::Instance();

  // The add-in is not logged in.
  ASSERT_TRUE(profile.RemoveAddin(L"SolidCAD", L"2024", addin_.get()));
  {
    outside::StartRecorder starts;
    EXPECT_EQ(app->VIXInvokeAction(_bstr_t(L"FILE"), _bstr_t(L"K-PIN"), _bstr_t(L"1"), _bstr_t(L"SOLID"), QUERY_VIEW,
                                   caller.get()),
              S_OK);
    EXPECT_EQ(starts.StartsOf(L"RunCAD.exe").size(), 1u);
  }
  EXPECT_TRUE(fs::exists(ProgramPath("IntegOpen.txt")));
  EXPECT_TRUE(recorder_.events.empty());
  EXPECT_TRUE(Posts("FILE_Open").empty());

  // It logs in and advises its callback: the file opens for viewing and the request is gone.
  profile.SetAddin(L"SolidCAD", L"2024", addin_.get());
  recorder_.events.clear();
  Advise();
  ASSERT_EQ(recorder_.events.size(), 1u);
  EXPECT_EQ(recorder_.events[0].action, QUERY_VIEW);
  EXPECT_EQ(recorder_.events[0].Files(), std::vector<std::wstring>{ViewPath("pin.prt")});
  EXPECT_FALSE(fs::exists(ProgramPath("IntegOpen.txt")));

  // Logged in: the open goes to it directly; no file, no start.
  recorder_.events.clear();
  ClearFolder(edit_);
  outside::StartRecorder starts;
  const std::size_t told = caller.Errors().size();
  EXPECT_EQ(app->VIXInvokeAction(_bstr_t(L"FILE"), _bstr_t(L"K-BRK"), _bstr_t(L"1"), _bstr_t(L"SOLID"), QUERY_OPEN,
                                 caller.get()),
            S_OK);
  ASSERT_EQ(recorder_.events.size(), 1u);
  EXPECT_EQ(recorder_.events[0].Files(), std::vector<std::wstring>{EditPath("bracket.prt")});
  EXPECT_FALSE(fs::exists(ProgramPath("IntegOpen.txt")));
  EXPECT_TRUE(starts.Starts().empty());
  EXPECT_EQ(caller.Errors().size(), told);
}

// A document asked from outside while its CAD add-in is logged in: the user picks one of its files
// in the file browser and the add-in opens it; nothing waits in a file.
TEST_F(PendingOpenTest, ADocumentAskedFromOutsideOpensTheFileTheUserPicksThroughItsAddin) {
  StoreAssembly();
  Advise();
  ComPtr<hubrelay::CHubrelayApp> app = CreateInstance<hubrelay::CHubrelayApp>();
  ASSERT_TRUE(app);
  app->SetProgramFolder(ProgramFolder());
  hubapptest::RecordingCaller caller;
  outside::StandinClass& browser = Standin(L"vixfile2.iclsfile");
  browser.SetResult(L"ShowWithoutLogic", outside::Flag(true));
  browser.SetResult(L"GetSelectedFileValues", testarrays::MakeList(1, {L"K-PIN", L"1"}, VT_VARIANT));
  browser.SetResult(L"GetAttributeValue", _variant_t(L"SOLID"));
  browser.SetResult(L"GetSelectedFileName", _variant_t(L"pin.prt"));
  outside::StartRecorder starts;
  EXPECT_EQ(app->VIXInvokeAction(_bstr_t(L"DOC"), _bstr_t(L"D-K-PIN"), _bstr_t(L"A"), _bstr_t(L""), QUERY_VIEW,
                                 caller.get()),
            S_OK);
  ASSERT_EQ(recorder_.events.size(), 1u);
  EXPECT_EQ(recorder_.events[0].action, QUERY_VIEW);
  EXPECT_EQ(recorder_.events[0].Files(), std::vector<std::wstring>{ViewPath("pin.prt")});
  EXPECT_FALSE(fs::exists(ProgramPath("IntegOpen.txt")));
  EXPECT_TRUE(starts.Starts().empty());
  EXPECT_TRUE(caller.Errors().empty());
  std::vector<outside::StandinCallRecord> shows = browser.CallsOf(L"ShowWithoutLogic");
  ASSERT_EQ(shows.size(), 1u);
  EXPECT_EQ(outside::ReadList(shows[0].args[1]), (std::vector<std::wstring>{L"D-K-PIN", L"A"}));
}

}  // namespace query_members_test
}  // namespace
