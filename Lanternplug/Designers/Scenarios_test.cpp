// The add-ins as a user drives them, through the Office stand-in, the real host and hub and the PDM
// test server: commands clicked on documents in the states the user meets (registered, checked in,
// saved under another name, read-only, in another application), with what the user is shown, what
// is written into the document, how the bars look afterwards and what the server is asked.
#include "Hubrelay/Utils/MessageBoxDlg.h"
#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/ApplRegistration.h"
#include "Lanternplug/Core/Connections.h"
#include "Lanternplug/Core/LinkToObject.h"
#include "Lanternplug/Core/ManualId.h"
#include "Lanternplug/Core/OfficeProcess.h"
#include "Lanternplug/Designers/HeaderStorage.h"
#include "Lanternplug/testsupport/EndToEndTest.h"
#include "Platform/Office/Office.h"
#include "Platform/Office/testsupport/OfficeTest.h"
#include "Platform/Outside/ClientComponents.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/QueryWindow.h"
#include "Platform/Outside/Standin.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"

namespace {

namespace fs = std::filesystem;
using namespace officetest;

using endtoendtest::Click;
using endtoendtest::Entry;
using endtoendtest::Field;

class Scenarios : public endtoendtest::OverHub {
 protected:
  Scenarios() { wordTemplate_ = true; }
  void ReleaseDesigners(officecore::OfficeProcess& p) override {
    p.wordDesigner = p.excelDesigner = p.powerPointDesigner = nullptr;
  }

  // The header an application's designer reads from a document.
  static std::wstring HeaderOf(office::AppKind kind, IDispatch* doc) {
    if (kind == office::AppKind::Word) {
      _variant_t v = designers::GetWordHeader(doc);
      return v.vt == VT_BSTR ? BstrToWstring(v.bstrVal) : L"";
    }
    return designers::GetPiecesHeader(doc);
  }

  // The user registers a new Word document under `path` and checks it in (Word is left with no
  // document): its header, as the check-in left it.
  std::wstring CheckedInWordDocument(IDispatch* word, const std::wstring& path) {
    ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
    Script().Then(ui::Step::PickFile(ui::Expect::Any(), {path}));
    Click(word, false, 4);  // Register
    const std::wstring header = HeaderOf(office::AppKind::Word, doc.get());
    Click(word, true, 6);  // Check in
    EXPECT_EQ(Long(Get(GetObj(word, L"Documents"), L"Count")), 0);
    return header;
  }

  // The query window's pick of the released document of `header` to view, as the file `fileName`.
  static outside::QueryPick ViewPick(const std::wstring& header, const std::wstring& fileName) {
    outside::QueryPick pick{L"VIEW", L"DOC", Field(header, L"//DOC/DOC_KEY"), Field(header, L"//DOC/REVISION"),
                            L"RELEASED"};
    pick.selected = {{L"FILE.ORIGINATING_APP", L"OFFICE"}, {L"FILE.FILE_NAME", fileName}};
    return pick;
  }

  // The user holds the document he registered (the server's data set is locked by him): its header
  // says so, as a check-out leaves it.
  static void ExpectHeld(office::AppKind kind, IDispatch* doc) {
    const std::wstring header = HeaderOf(kind, doc);
    ASSERT_NE(header.find(L"<EDITABLE>1</EDITABLE>"), std::wstring::npos) << WideToUtf8(header);
  }

  // The methods the server was asked since `from` requests.
  std::vector<std::string> MethodsSince(std::size_t from) const {
    std::vector<std::string> out;
    const std::vector<pdmserver::ReceivedRequest> all = server_.Requests();
    for (std::size_t i = from; i < all.size(); ++i)
      for (const std::string& m : all[i].methodNames) out.push_back(m);
    return out;
  }

  // The "0"/"1" pattern of the Enabled (or Visible) property of an application's PDM popup entries or
  // toolbar buttons.
  static std::wstring States(IDispatch* app, bool toolbar, const wchar_t* property) {
    std::wstring out;
    for (long i = 1; i <= (toolbar ? 13 : 22); ++i)
      out += Bool(Get(Entry(app, toolbar, i), property)) ? L'1' : L'0';
    return out;
  }
  // The texts of what was shown since `from` (a dialog's is empty).
  std::vector<std::wstring> BoxesSince(std::size_t from) {
    std::vector<std::wstring> out;
    const auto& shown = Script().Shown();
    for (std::size_t i = from; i < shown.size(); ++i) out.push_back(shown[i].text);
    return out;
  }
};

struct App {
  const char* name;
  office::AppKind kind;
  const wchar_t* documents;  // the application's collection of documents
  const char* extension;
  const char* upperExtension;
};

const App kApps[] = {
    {"Word", office::AppKind::Word, L"Documents", ".doc", ".DOC"},
    {"Excel", office::AppKind::Excel, L"Workbooks", ".xls", ".XLS"},
    {"PowerPoint", office::AppKind::PowerPoint, L"Presentations", ".ppt", ".PPT"},
};

// The user asks to change the owner of his writable copy of a document he checked in (released, the
// server holds it for nobody): he is told the document may not be changed, and the command ends as
// a failure: the status bar shows no success, the document keeps its header and stays unchanged, and
// the server's data set stays nobody's.
TEST_F(Scenarios, AChangeOfOwnerThatIsRefusedChangesNothing) {
  int n = 0;
  for (const App& a : kApps) {
    SCOPED_TRACE(a.name);
    ComPtr<IDispatch> app;
    ASSERT_NO_FATAL_FAILURE(StartConnected(a.kind, app));
    ComPtr<IDispatch> docs = GetObj(app, a.documents);
    const std::wstring path = L"C:\\docs\\given" + std::to_wstring(++n) + Utf8ToWide(a.extension);
    Obj(Call(docs, L"Add"));
    Script().Then(ui::Step::PickFile(ui::Expect::Any(), {path}));
    Click(app.get(), true, 6);  // Check in, from the toolbar
    ASSERT_EQ(Script().PendingSteps(), 0u);
    ASSERT_EQ(Long(Get(docs, L"Count")), 0);
    ASSERT_TRUE(SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL));  // the user's writable copy
    ComPtr<IDispatch> doc = Obj(Call(docs, L"Open", {path.c_str()}));
    ASSERT_TRUE(doc);
    const std::wstring header = HeaderOf(a.kind, doc.get());
    ASSERT_EQ(Field(header, L"//EDITABLE"), L"0") << WideToUtf8(header);
    ASSERT_TRUE(Bool(Get(Entry(app.get(), false, 13), L"Enabled")));
    const bool statusBar = a.kind != office::AppKind::PowerPoint;
    if (statusBar) Put(app, L"StatusBar", L"");

    const std::size_t shown = Script().Shown().size();
    const std::size_t posts = server_.Requests().size();
    Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    Click(app.get(), false, 13);  // Change owner
    EXPECT_EQ(Script().PendingSteps(), 0u);
    EXPECT_EQ(BoxesSince(shown), std::vector<std::wstring>{mResources::Text(L"MSG_NOT_EDITABLE")});
    if (statusBar) {
      EXPECT_EQ(Text(Get(app, L"StatusBar")), mResources::Text(L"SBAR_IDLE"));
    }
    EXPECT_EQ(MethodsSince(posts), std::vector<std::string>{"SyncCadHeader"});
    EXPECT_EQ(HeaderOf(a.kind, doc.get()), header);
    EXPECT_TRUE(Bool(Get(doc, L"Saved")));
    const std::optional<pdmserver::Object> dataset =
        StoredDataset(Field(header, L"//DATASET/DSET_KEY"), Field(header, L"//DATASET/REVISION"));
    ASSERT_TRUE(dataset);
    EXPECT_EQ(dataset->lockedBy, "");
    Script().Reset();
    Call(doc, L"Close", {false});
    Call(app, L"Quit");
  }
}

// A registered document that the user saves under another name: the next Register creates a new
// document on the server, the open document carries the new one's header, and the first document
// stays on the server as it was.
TEST_F(Scenarios, ARegisteredDocumentSavedUnderAnotherNameIsRegisteredAsANewDocument) {
  int n = 0;
  for (const App& a : kApps) {
    SCOPED_TRACE(a.name);
    ComPtr<IDispatch> app;
    ASSERT_NO_FATAL_FAILURE(StartConnected(a.kind, app));
    ComPtr<IDispatch> doc = Obj(Call(GetObj(app, a.documents), L"Add"));
    ++n;
    const std::wstring first = L"C:\\docs\\first" + std::to_wstring(n) + Utf8ToWide(a.extension);
    const std::wstring second = L"C:\\docs\\second" + std::to_wstring(n) + Utf8ToWide(a.extension);
    Script().Then(ui::Step::PickFile(ui::Expect::Any(), {first}));
    Click(app.get(), false, 4);  // Register
    ASSERT_EQ(Script().PendingSteps(), 0u);
    const std::wstring registered = HeaderOf(a.kind, doc.get());
    const std::wstring oldKey = Field(registered, L"//DOC/DOC_KEY");
    ASSERT_NE(oldKey, L"<none>") << WideToUtf8(registered);

    Call(doc, L"SaveAs", {second.c_str()});
    const std::size_t registrations = Posts("RegisterHalvo").size();
    Click(app.get(), false, 4);  // Register
    EXPECT_EQ(Script().PendingSteps(), 0u);
    ASSERT_EQ(Posts("RegisterHalvo").size(), registrations + 1);
    pugi::xml_document request;
    ASSERT_TRUE(request.load_string(Posts("RegisterHalvo").back().c_str()));
    EXPECT_STREQ(request.select_node("//WX_FILE[DOC]/DATASET/PARAMS/ATTR[@id='_ACTION']/@value").attribute().value(),
                 "Create");
    const std::wstring header = HeaderOf(a.kind, doc.get());
    EXPECT_NE(Field(header, L"//DOC/DOC_KEY"), oldKey) << WideToUtf8(header);
    EXPECT_NE(Field(header, L"//DOC/DOC_KEY"), L"<none>") << WideToUtf8(header);
    EXPECT_EQ(Field(header, L"//DATASET/DSET_NAME"), L"SECOND" + std::to_wstring(n) + Utf8ToWide(a.upperExtension));
    EXPECT_TRUE(Bool(Get(doc, L"Saved")));
    const std::optional<pdmserver::Object> old =
        StoredDataset(Field(registered, L"//DATASET/DSET_KEY"), Field(registered, L"//DATASET/REVISION"));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->name, WideToUtf8(Field(registered, L"//DATASET/DSET_NAME")));
    Script().Reset();
    Call(doc, L"Close", {false});
    Call(app, L"Quit");
  }
}


// Check in closes the document: the bars then follow what is left open, as when the user closes a
// document: with none left the no-document masks (About as it was), with a read-only document
// left active the read-only masks.
TEST_F(Scenarios, AfterACheckInTheBarsFollowTheDocumentsLeftOpen) {
  int n = 0;
  for (const App& a : kApps) {
    for (const bool keepReadOnly : {false, true}) {
      SCOPED_TRACE(std::string(a.name) + (keepReadOnly ? ", a read-only document left open" : ", the last document"));
      ++n;
      ComPtr<IDispatch> app;
      ASSERT_NO_FATAL_FAILURE(StartConnected(a.kind, app));
      ComPtr<IDispatch> docs = GetObj(app, a.documents);
      ComPtr<IDispatch> kept;
      if (keepReadOnly) {
        const std::wstring path = L"C:\\docs\\kept" + std::to_wstring(n) + Utf8ToWide(a.extension);
        ComPtr<IDispatch> made = Obj(Call(docs, L"Add"));
        Call(made, L"SaveAs", {path.c_str()});
        Call(made, L"Close");
        ASSERT_TRUE(SetFileAttributes(path, FILE_ATTRIBUTE_READONLY));
        kept = Obj(Call(docs, L"Open", {path.c_str()}));
        ASSERT_TRUE(Bool(Get(kept, L"ReadOnly")));
      }
      Obj(Call(docs, L"Add"));
      Script().Then(ui::Step::PickFile(ui::Expect::Any(), {L"C:\\docs\\checked" + std::to_wstring(n) + Utf8ToWide(a.extension)}));
      Click(app.get(), true, 6);  // Check in
      ASSERT_EQ(Script().PendingSteps(), 0u);
      ASSERT_EQ(Long(Get(docs, L"Count")), keepReadOnly ? 1 : 0);
      EXPECT_EQ(States(app.get(), false, L"Enabled"), keepReadOnly ? L"0100010110000000000111" : L"0100010000000000000111");
      EXPECT_EQ(States(app.get(), true, L"Enabled"), keepReadOnly ? L"0100101000111" : L"0100100000011");
      if (kept) Call(kept, L"Close");
      Call(app, L"Quit");
    }
  }
}


// One connection for every Office application of the user: a connect or a disconnect in one of
// them sets the bars of the others (no document open: the read-only masks when connected).
TEST_F(Scenarios, AConnectOrDisconnectInOneApplicationReachesTheOthers) {
  std::vector<ComPtr<IDispatch>> apps;
  for (const App& a : kApps) apps.push_back(office::StartApplication(a.kind));
  const std::wstring disconnectedMenu = L"1000000000000000000011", disconnectedToolbar = L"1000000000011";
  for (const ComPtr<IDispatch>& app : apps) {
    EXPECT_EQ(States(app.get(), false, L"Enabled"), disconnectedMenu);
  }
  for (std::size_t from = 0; from < apps.size(); ++from) {
    SCOPED_TRACE(kApps[from].name);
    Click(apps[from].get(), false, 1);  // Connect
    ASSERT_TRUE(mConnections::IsConnected());
    for (std::size_t i = 0; i < apps.size(); ++i) {
      SCOPED_TRACE(std::string("seen in ") + kApps[i].name);
      // The application the user connected in shows the masks of no document; the others are
      // told of the connection and show the read-only ones.
      EXPECT_EQ(States(apps[i].get(), false, L"Enabled"),
                i == from ? L"0100010000000000000111" : L"0100010110000000000111");
      EXPECT_EQ(States(apps[i].get(), true, L"Enabled"), i == from ? L"0100100000011" : L"0100101000111");
    }
    Click(apps[(from + 1) % apps.size()].get(), false, 2);  // Disconnect, in another one
    EXPECT_FALSE(mConnections::IsConnected());
    for (std::size_t i = 0; i < apps.size(); ++i) {
      SCOPED_TRACE(std::string("seen in ") + kApps[i].name);
      EXPECT_EQ(States(apps[i].get(), false, L"Enabled"), disconnectedMenu);
      EXPECT_EQ(States(apps[i].get(), true, L"Enabled"), disconnectedToolbar);
    }
  }
  for (const ComPtr<IDispatch>& app : apps) Call(app, L"Quit");
}


// The user property of a mail item ("<none>" when the item has none).
std::wstring MailProperty(IDispatch* item, const wchar_t* name) {
  _variant_t found = Call(GetObj(item, L"UserProperties"), L"Find", {name});
  if (found.vt != VT_DISPATCH || !found.pdispVal) return L"<none>";
  return Text(Get(found.pdispVal, L"Value"));
}

// A registered mail whose subject the user has since cleared (nothing but characters a file name
// cannot hold): Register and Check in refuse it as at its first export; nothing is written to the
// temporary folder and the server is asked nothing.
TEST_F(Scenarios, AMailWhoseSubjectWasClearedIsNotRegisteredAgain) {
  ComPtr<IDispatch> outlook = office::StartApplication(office::AppKind::Outlook);
  ComPtr<IDispatch> item = Obj(Call(outlook, L"CreateItem", {0L}));
  Put(item, L"Subject", L"Plain note");
  Call(item, L"Display");
  ComPtr<IDispatch> window = GetObj(item, L"GetInspector");
  Click(window.get(), false, 1);  // Connect
  ASSERT_TRUE(mConnections::IsConnected());
  Click(window.get(), false, 4);  // Register
  const std::wstring header = MailProperty(item.get(), L"PdmDocHeader");
  ASSERT_NE(Field(header, L"//DOC/DOC_KEY"), L"<none>") << WideToUtf8(header);
  const fs::path temp = fs::path(WideToUtf8(ResolvePath(mGlobals::strTempDir())));

  Put(item, L"Subject", L"?*: ");
  for (const long entry : {4L, 5L, 7L}) {  // Register, Register and unlock, Check in
    SCOPED_TRACE(entry);
    const std::size_t shown = Script().Shown().size(), posts = server_.Requests().size();
    Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    Click(window.get(), false, entry);
    EXPECT_EQ(Script().PendingSteps(), 0u);
    EXPECT_EQ(BoxesSince(shown), std::vector<std::wstring>{mResources::Text(L"MSG_MESSAGE_NOSUBJECT")});
    EXPECT_EQ(MethodsSince(posts), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(temp / " .msg"));
    EXPECT_EQ(MailProperty(item.get(), L"PdmDocHeader"), header);
  }
  Call(outlook, L"Quit");
}


// The user views, from Excel's Get version, a document of Word while Word is not running: Word
// starts, loads its add-in, and the document opens there read-only, with the read-only masks;
// Excel's bars stay as they were.
TEST_F(Scenarios, ADocumentOfAnotherApplicationPickedInGetVersionOpensThere) {
  ComPtr<IDispatch> word;
  ASSERT_NO_FATAL_FAILURE(StartConnected(office::AppKind::Word, word));
  const std::wstring header = CheckedInWordDocument(word.get(), L"C:\\docs\\cross.doc");
  Call(word, L"Quit");
  ASSERT_FALSE(mApplRegistration::GetWordDesigner());
  ComPtr<IDispatch> excel;
  ASSERT_NO_FATAL_FAILURE(StartConnected(office::AppKind::Excel, excel));

  const std::wstring excelMenu = States(excel.get(), false, L"Enabled");
  PickFile(Field(header, L"//DATASET/DSET_KEY"), L"cross.doc");
  Click(excel.get(), false, 6);  // Get version
  ASSERT_EQ(outside::QueryWindowPick(ViewPick(header, L"cross.doc")), S_OK);
  ASSERT_EQ(outside::QueryWindowPick({L"UNLOAD", L"", L"", L"", L""}), S_OK);
  ASSERT_TRUE(mApplRegistration::GetWordDesigner());
  std::vector<ComPtr<IDispatch>> words = office::RunningApplications(office::AppKind::Word);
  ASSERT_EQ(words.size(), 1u);
  ComPtr<IDispatch> started = words.front();
  EXPECT_TRUE(Bool(Get(started, L"Visible")));
  ASSERT_EQ(Long(Get(GetObj(started, L"Documents"), L"Count")), 1);
  ComPtr<IDispatch> viewed = GetObj(started, L"ActiveDocument");
  EXPECT_TRUE(Bool(Get(viewed, L"ReadOnly")));
  EXPECT_EQ(Field(HeaderOf(office::AppKind::Word, viewed.get()), L"//DOC/DOC_KEY"), Field(header, L"//DOC/DOC_KEY"));
  EXPECT_EQ(States(started.get(), false, L"Enabled"), L"0100010110000000000111");
  EXPECT_EQ(States(started.get(), true, L"Enabled"), L"0100101000111");
  // Excel's own bars are as they were.
  EXPECT_EQ(States(excel.get(), false, L"Enabled"), excelMenu);
  Call(viewed, L"Close");
  Call(started, L"Quit");
  Call(excel, L"Quit");
}


// The user views a document from Get version, closes it and views it again. The first view left its
// copy read-only; asked whether to overwrite it, he answers Yes, and the document opens again,
// read-only, without a failure shown.
TEST_F(Scenarios, ADocumentViewedTwiceOpensAgainOverTheCopyOfTheFirstView) {
  ComPtr<IDispatch> word;
  ASSERT_NO_FATAL_FAILURE(StartConnected(office::AppKind::Word, word));
  const std::wstring header = CheckedInWordDocument(word.get(), L"C:\\docs\\twice.doc");

  PickFile(Field(header, L"//DATASET/DSET_KEY"), L"twice.doc");
  const outside::QueryPick pick = ViewPick(header, L"twice.doc");
  for (int view = 1; view <= 2; ++view) {
    SCOPED_TRACE(view == 1 ? "first view" : "second view");
    const std::size_t shown = Script().Shown().size();
    if (view == 2)
      Script().Then(ui::Step::Press(
          ui::Expect::Dialog(hubrelay::IDD_MESSAGE_BOX, L"Oxa PDM Integration - Download Warning"),
          hubrelay::IDC_MSGBOX_BUTTON1));  // Yes
    Click(word.get(), false, 6);  // Get version
    ASSERT_EQ(outside::QueryWindowPick(pick), S_OK);
    ASSERT_EQ(outside::QueryWindowPick({L"UNLOAD", L"", L"", L"", L""}), S_OK);
    EXPECT_EQ(Script().PendingSteps(), 0u);
    EXPECT_EQ(Script().Shown().size(), shown + (view == 2 ? 1u : 0u)) << "nothing but the question is shown";
    ASSERT_EQ(Long(Get(GetObj(word, L"Documents"), L"Count")), 1);
    ComPtr<IDispatch> viewed = GetObj(word, L"ActiveDocument");
    EXPECT_TRUE(Bool(Get(viewed, L"ReadOnly")));
    EXPECT_EQ(Field(HeaderOf(office::AppKind::Word, viewed.get()), L"//DOC/DOC_KEY"),
              Field(header, L"//DOC/DOC_KEY"));
    const std::wstring copy = Text(Get(viewed, L"FullName"));
    EXPECT_EQ(GetFileAttributes(std::wstring_view(copy)), FILE_ATTRIBUTE_READONLY) << WideToUtf8(copy);
    Call(viewed, L"Close");
  }
  Call(word, L"Quit");
}

// With the preference for manual identifiers on, checking in a new document asks for its
// identifier: cancelled, nothing is registered, the document stays open and no failure is shown;
// given, the document is registered under it and closed.
TEST_F(Scenarios, CheckingInANewDocumentAsksForItsManualIdentifier) {
  hubtest::WriteFile(appDir_ / "VIXOfficeConfig.xml",
                     "<VIXOfficeConfig><PREFRENCES><CHK_MANUAL_ID>1</CHK_MANUAL_ID><PI_RENAME_FILE>0"
                     "</PI_RENAME_FILE></PREFRENCES></VIXOfficeConfig>");
  int n = 0;
  for (const App& a : kApps) {
    for (const bool given : {false, true}) {
      SCOPED_TRACE(std::string(a.name) + (given ? ", identifier given" : ", cancelled"));
      ++n;
      ComPtr<IDispatch> app;
      ASSERT_NO_FATAL_FAILURE(StartConnected(a.kind, app));
      ComPtr<IDispatch> docs = GetObj(app, a.documents);
      ComPtr<IDispatch> doc = Obj(Call(docs, L"Add"));
      const std::wstring id = L"MAN-" + std::to_wstring(n);
      Script().Then(ui::Step::PickFile(ui::Expect::Any(), {L"C:\\docs\\manual" + std::to_wstring(n) + Utf8ToWide(a.extension)}));
      const ui::Expect dialog = ui::Expect::Any();
      if (given) {
        Script().Then(ui::Step::Type(dialog, officecore::kTxtId, id));
        Script().Then(ui::Step::Type(dialog, officecore::kTxtRev, L"A"));
        Script().Then(ui::Step::Press(dialog, officecore::kManualIdOK));
      } else {
        Script().Then(ui::Step::Press(dialog, officecore::kManualIdCancel));
      }
      const std::size_t shown = Script().Shown().size();
      const std::size_t registrations = Posts("RegisterHalvo").size();
      if (a.kind != office::AppKind::PowerPoint) Put(app, L"StatusBar", L"");
      Click(app.get(), true, 6);  // Check in
      EXPECT_EQ(Script().PendingSteps(), 0u);
      std::vector<std::wstring> boxes;
      for (std::size_t i = shown; i < Script().Shown().size(); ++i)
        if (Script().Shown()[i].kind == ui::ShownKind::MessageBox) boxes.push_back(Script().Shown()[i].text);
      EXPECT_EQ(boxes, std::vector<std::wstring>{});
      EXPECT_EQ(Posts("RegisterHalvo").size(), registrations + (given ? 1 : 0));
      if (a.kind != office::AppKind::PowerPoint) {
        EXPECT_EQ(Text(Get(app, L"StatusBar")), mResources::Text(given ? L"SBAR_CHECKIN_DONE" : L"SBAR_IDLE"));
      }
      EXPECT_EQ(Long(Get(docs, L"Count")), given ? 0 : 1);
      if (given) {
        pugi::xml_document request;
        ASSERT_TRUE(request.load_string(Posts("RegisterHalvo").back().c_str()));
        EXPECT_NE(Posts("RegisterHalvo").back().find(WideToUtf8(id)), std::string::npos) << Posts("RegisterHalvo").back();
      } else {
        EXPECT_EQ(HeaderOf(a.kind, doc.get()), L"");
        Call(doc, L"Close", {false});
      }
      Script().Reset();
      Call(app, L"Quit");
    }
  }
}


// Link to item with an item chosen in the query window, in each application: the document is
// registered linked to the item, its header names the item and it is left saved; the server stores
// the item as the document's.
TEST_F(Scenarios, AnItemChosenInLinkToItemIsLinkedInEachApplication) {
  // The installed configuration: the object types the link dialog looks for.
  fs::copy_file(fs::path(OFFICE_RESOURCES_PATH).parent_path() / "VIXOfficeConfig.xml", appDir_ / "VIXOfficeConfig.xml",
                fs::copy_options::overwrite_existing);
  int n = 0;
  for (const App& a : kApps) {
    SCOPED_TRACE(a.name);
    ++n;
    const std::string itemKey = "I-" + std::to_string(n);
    {
      std::lock_guard lock(server_.StoreMutex());
      pdmserver::Object item;
      item.type = "Item";
      item.key = itemKey;
      item.revision = "A";
      item.status = "UNDEFINED";
      server_.GetStore().Put(item);
    }
    const outside::QueryPick picked{L"", L"ITEM", Utf8ToWide(itemKey), L"A", L"UNDEFINED"};
    outside::SetQueryObjects({picked});
    outside::SetQueryEventsOnShowDialog({{2, _variant_t(outside::QueryResultXml(picked).c_str())}});
    ComPtr<IDispatch> app;
    ASSERT_NO_FATAL_FAILURE(StartConnected(a.kind, app));
    ComPtr<IDispatch> doc = Obj(Call(GetObj(app, a.documents), L"Add"));
    const std::wstring path = L"C:\\docs\\linked" + std::to_wstring(n) + Utf8ToWide(a.extension);
    Script().Then(ui::Step::PickFile(ui::Expect::Any(), {path}));
    Click(app.get(), false, 4);  // Register
    ASSERT_EQ(Script().PendingSteps(), 0u);
    ASSERT_NO_FATAL_FAILURE(ExpectHeld(a.kind, doc.get()));
    const std::wstring header = HeaderOf(a.kind, doc.get());

    const ui::Expect form = ui::Expect::Dialog(officecore::kLinkToObjectDialogId, L"Link to Item");
    Script().Then(ui::Step::Press(form, officecore::kCmdQuery)).Then(ui::Step::Press(form, IDOK));
    Click(app.get(), false, 12);  // Link to item
    EXPECT_EQ(Script().PendingSteps(), 0u);
    EXPECT_TRUE(Script().Failures().empty());
    if (a.kind != office::AppKind::PowerPoint) {
      EXPECT_EQ(Text(Get(app, L"StatusBar")), mResources::Text(L"SBAR_LINK_DONE"));
    }
    const std::wstring linked = HeaderOf(a.kind, doc.get());
    EXPECT_EQ(Field(linked, L"//ITEM/ITEM_KEY"), Utf8ToWide(itemKey)) << WideToUtf8(linked);
    EXPECT_TRUE(Bool(Get(doc, L"Saved")));
    {
      std::lock_guard lock(server_.StoreMutex());
      pdmserver::Object* stored = server_.GetStore().Find("Item", itemKey, "A");
      ASSERT_TRUE(stored);
      EXPECT_EQ(Utf8ToWide(stored->attributes["doc"]), Field(header, L"//DOC/DOC_KEY"));
    }
    Script().Reset();
    Call(doc, L"Close", {false});
    Call(app, L"Quit");
  }
}


// Link to item on a registered mail, with an item chosen in the query window: the mail's export is
// registered linked to the item; the mail's header names the item; the export is gone afterwards.
TEST_F(Scenarios, AnItemChosenInLinkToItemIsLinkedToTheMail) {
  fs::copy_file(fs::path(OFFICE_RESOURCES_PATH).parent_path() / "VIXOfficeConfig.xml", appDir_ / "VIXOfficeConfig.xml",
                fs::copy_options::overwrite_existing);
  {
    std::lock_guard lock(server_.StoreMutex());
    pdmserver::Object item;
    item.type = "Item";
    item.key = "I-9";
    item.revision = "A";
    item.status = "UNDEFINED";
    server_.GetStore().Put(item);
  }
  const outside::QueryPick picked{L"", L"ITEM", L"I-9", L"A", L"UNDEFINED"};
  outside::SetQueryObjects({picked});
  outside::SetQueryEventsOnShowDialog({{2, _variant_t(outside::QueryResultXml(picked).c_str())}});
  ComPtr<IDispatch> outlook = office::StartApplication(office::AppKind::Outlook);
  ComPtr<IDispatch> item = Obj(Call(outlook, L"CreateItem", {0L}));
  Put(item, L"Subject", L"Bracket note");
  Call(item, L"Display");
  ComPtr<IDispatch> window = GetObj(item, L"GetInspector");
  Click(window.get(), false, 1);  // Connect
  ASSERT_TRUE(mConnections::IsConnected());
  Click(window.get(), false, 4);  // Register
  const std::wstring header = MailProperty(item.get(), L"PdmDocHeader");
  ASSERT_NE(Field(header, L"//DOC/DOC_KEY"), L"<none>") << WideToUtf8(header);

  const ui::Expect form = ui::Expect::Dialog(officecore::kLinkToObjectDialogId, L"Link to Item");
  Script().Then(ui::Step::Press(form, officecore::kCmdQuery)).Then(ui::Step::Press(form, IDOK));
  Click(window.get(), false, 12);  // Link to item
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_TRUE(Script().Failures().empty());
  const std::wstring linked = MailProperty(item.get(), L"PdmDocHeader");
  EXPECT_EQ(Field(linked, L"//ITEM/ITEM_KEY"), L"I-9") << WideToUtf8(linked);
  EXPECT_EQ(Field(linked, L"//DOC/DOC_KEY"), Field(header, L"//DOC/DOC_KEY")) << WideToUtf8(linked);
  {
    std::lock_guard lock(server_.StoreMutex());
    pdmserver::Object* stored = server_.GetStore().Find("Item", "I-9", "A");
    ASSERT_TRUE(stored);
    EXPECT_EQ(Utf8ToWide(stored->attributes["doc"]), Field(header, L"//DOC/DOC_KEY"));
  }
  const fs::path temp = fs::path(WideToUtf8(ResolvePath(mGlobals::strTempDir())));
  EXPECT_FALSE(fs::exists(temp / "Bracket note.msg"));
  Call(outlook, L"Quit");
}


// The updates on a registered presentation: the attribute dialog sends the object's update to the
// server; the presentation changes in memory only, its file stays as it was.
TEST_F(Scenarios, TheUpdatesOfAPresentationSendTheObject) {
  ComPtr<IDispatch> ppt;
  ASSERT_NO_FATAL_FAILURE(StartConnected(office::AppKind::PowerPoint, ppt));
  ComPtr<IDispatch> pres = Obj(Call(GetObj(ppt, L"Presentations"), L"Add"));
  Script().Then(ui::Step::PickFile(ui::Expect::Any(), {L"C:\\docs\\update.ppt"}));
  Click(ppt.get(), false, 4);  // Register
  ASSERT_EQ(Script().PendingSteps(), 0u);
  ASSERT_NO_FATAL_FAILURE(ExpectHeld(office::AppKind::PowerPoint, pres.get()));
  const fs::path saved = fs::path(WideToUtf8(ResolvePath(Text(Get(pres, L"FullName")))));
  const std::string bytes = ReadBytes(saved.string());
  outside::StandinClass& dialog = outside::Standin(outside::kAttributesProgId);
  for (const auto& [entry, object] : {std::pair{17L, L"DOC"}, std::pair{18L, L"FILE"}, std::pair{19L, L"ITEM"}}) {
    SCOPED_TRACE(WideToUtf8(object));
    const std::size_t shown = dialog.CallsOf(L"ShowByObject").size();
    const std::size_t updates = Posts("UpdateObj").size();
    Click(ppt.get(), false, entry);
    EXPECT_EQ(Script().PendingSteps(), 0u);
    const auto shownNow = dialog.CallsOf(L"ShowByObject");
    ASSERT_EQ(shownNow.size(), shown + 1);
    EXPECT_EQ(BstrToWstring(shownNow.back().args[0].bstrVal), object);
    EXPECT_EQ(Posts("UpdateObj").size(), updates + 1);
    EXPECT_EQ(ReadBytes(saved.string()), bytes);
  }
  Call(pres, L"Close");
  Call(ppt, L"Quit");
}


// Link to item with a folder chosen (the installed configuration offering folders): the link is
// made, and the status bar says so; refused by the server, the user is told the link failed and the
// status bar ends idle rather than telling of a link.
TEST_F(Scenarios, LinkToAFolderTellsOfALinkOnlyWhenOneWasMade) {
  hubtest::WriteFile(appDir_ / "VIXOfficeConfig.xml",
                     "<VIXOfficeConfig><PREFRENCES><CHK_MANUAL_ID>0</CHK_MANUAL_ID><PI_RENAME_FILE>0</PI_RENAME_FILE>"
                     "</PREFRENCES><LINK_TO_OBJECTS><OBJECT ID=\"FOLDER\" LABEL=\"LBL_ITEM\"><MAPPING>"
                     "<KEY>FOLDER_KEY</KEY><REVISION>REVISION</REVISION><STATUS>STATUS</STATUS></MAPPING></OBJECT>"
                     "</LINK_TO_OBJECTS></VIXOfficeConfig>");
  {
    std::lock_guard lock(server_.StoreMutex());
    pdmserver::Object folder;
    folder.type = "Folder";
    folder.key = "FLD-3";
    folder.revision = "A";
    folder.status = "UNDEFINED";
    server_.GetStore().Put(folder);
  }
  const outside::QueryPick picked{L"", L"FOLDER", L"FLD-3", L"A", L"UNDEFINED"};
  outside::SetQueryObjects({picked});
  outside::SetQueryEventsOnShowDialog({{2, _variant_t(outside::QueryResultXml(picked).c_str())}});
  int n = 0;
  for (const App& a : kApps) {
    if (a.kind == office::AppKind::PowerPoint) continue;  // no status bar texts
    for (const bool refused : {false, true}) {
      SCOPED_TRACE(std::string(a.name) + (refused ? ", refused" : ", made"));
      ++n;
      if (refused)
        server_.Fail("CreateLink", "40050", "The link cannot be made.");
      else
        server_.ClearScripts();
      ComPtr<IDispatch> app;
      ASSERT_NO_FATAL_FAILURE(StartConnected(a.kind, app));
      ComPtr<IDispatch> doc = Obj(Call(GetObj(app, a.documents), L"Add"));
      Script().Then(ui::Step::PickFile(ui::Expect::Any(), {L"C:\\docs\\filed" + std::to_wstring(n) + Utf8ToWide(a.extension)}));
      Click(app.get(), false, 4);  // Register
      ASSERT_EQ(Script().PendingSteps(), 0u);
      ASSERT_NO_FATAL_FAILURE(ExpectHeld(a.kind, doc.get()));
      std::size_t links = 0;
      {
        std::lock_guard lock(server_.StoreMutex());
        links = server_.GetStore().Links().size();
      }
      const ui::Expect form = ui::Expect::Dialog(officecore::kLinkToObjectDialogId, L"Link to Item");
      Script().Then(ui::Step::Press(form, officecore::kCmdQuery)).Then(ui::Step::Press(form, IDOK));
      if (refused) {
        Script().Then(ui::Step::Press(ui::Expect::Any(), IDOK));  // the hub's report of the server's refusal
        Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
      }
      const std::size_t shown = Script().Shown().size();
      Click(app.get(), false, 12);  // Link to item
      EXPECT_EQ(Script().PendingSteps(), 0u);
      EXPECT_TRUE(Script().Failures().empty());
      EXPECT_EQ(BoxesSince(shown).empty() ? L"" : BoxesSince(shown).back(),
                refused ? mResources::Text(L"MSG_LINK_FAILED") : L"");
      EXPECT_EQ(Text(Get(app, L"StatusBar")), mResources::Text(refused ? L"SBAR_IDLE" : L"SBAR_LINK_DONE"));
      {
        std::lock_guard lock(server_.StoreMutex());
        EXPECT_EQ(server_.GetStore().Links().size(), links + (refused ? 0 : 1));
      }
      Script().Reset();
      Call(doc, L"Close", {false});
      Call(app, L"Quit");
    }
  }
  server_.ClearScripts();
}

}  // namespace
