// The Word and Excel designers' members and clicks beside the document commands: the active object
// by name, the user's clipboard across the load, bars that cannot be made, the clicks that end in
// the core's dialogs or fail in the host, opening for a hidden Word, and Excel's recalculation of
// opened workbooks.
#include <algorithm>
#include <functional>
#include <iterator>

#include "Lanternplug/testsupport/DesignerTest.h"
#include "Platform/Office/CommandBars.h"
#include "Platform/Office/Excel.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Ui/Clipboard.h"
#include "Platform/Ui/MousePointer.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"

namespace {
namespace commands_test {

using namespace designertest;
using office::AppKind;
using officetest::Try;

constexpr wchar_t kDisconnectedToolbar[] = L"1000000000011";

class Commands : public DesignerTest {
 protected:
  void SetUp() override {
    DesignerTest::SetUp();
    // The log goes to the writer, so that the error lines can be read.
    ASSERT_EQ(RegisterServerLibrary(VIXOFFICELOG_MODULE_PATH, true), S_OK);
    SetEnvironmentVariable(L"VIX_OFFICE_LOG", std::optional<std::wstring_view>(L"ON"));
    ResetLogForTesting();
    // The button pictures beside the library, as installed.
    fs::copy(fs::path(OFFICE_RESOURCES_PATH).parent_path() / "Bitmaps", Machine().Native(run_ + "/bin/Bitmaps"),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  void TearDown() override {
    DesignerTest::TearDown();
    SetEnvironmentVariable(L"VIX_OFFICE_LOG", std::nullopt);
    RegisterServerLibrary(VIXOFFICELOG_MODULE_PATH, false);
  }

  // The log's text so far.
  static std::string LogText() {
    std::ifstream in(WideToUtf8(ResolvePath(CVixOfficeLog::LogFilePath())), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The error lines the log holds so far.
  static std::size_t ErrorLines() {
    const std::string log = LogText();
    std::size_t n = 0;
    for (std::size_t at = log.find("***"); at != std::string::npos; at = log.find("***", at + 3)) ++n;
    return n;
  }
  static ComPtr<IDispatch> DocumentsOf(IDispatch* app, AppKind kind) {
    return GetObj(app, kind == AppKind::Word ? L"Documents" : L"Workbooks");
  }
  static ComPtr<IDispatch> Designer(AppKind kind) {
    return kind == AppKind::Word ? mApplRegistration::GetWordDesigner() : mApplRegistration::GetExcelDesigner();
  }
  // A new document or workbook saved under the work folder.
  std::wstring SavedFile(IDispatch* app, AppKind kind, const std::string& name) {
    fs::create_directories(Work(""));
    ComPtr<IDispatch> doc = Obj(Call(DocumentsOf(app, kind).get(), L"Add"));
    Call(doc.get(), L"SaveAs", {WorkW(name).c_str()});
    Call(doc.get(), L"Close");
    return WorkW(name);
  }
};

// objActiveObject answers the active document (Word) or workbook (Excel) of the application it is
// given, by name as the core and automation clients call it: not the designer's own application's.
TEST_F(Commands, TheActiveObjectIsThatOfTheGivenApplication) {
  for (AppKind kind : {AppKind::Word, AppKind::Excel}) {
    SCOPED_TRACE(kind == AppKind::Word ? "Word" : "Excel");
    ComPtr<IDispatch> app = Start(kind);
    ComPtr<IDispatch> designer = Designer(kind);
    ASSERT_TRUE(designer);
    ComPtr<IDispatch> first = Obj(Call(DocumentsOf(app.get(), kind).get(), L"Add"));
    ComPtr<IDispatch> second = Obj(Call(DocumentsOf(app.get(), kind).get(), L"Add"));
    ComPtr<IDispatch> active = GetObj(designer.get(), L"objActiveObject", {_variant_t(app.get())});
    EXPECT_EQ(Text(Get(active.get(), L"Name")), Text(Get(second.get(), L"Name")));
    Call(first.get(), L"Activate");
    active = GetObj(designer.get(), L"objActiveObject", {_variant_t(app.get())});
    EXPECT_EQ(Text(Get(active.get(), L"Name")), Text(Get(first.get(), L"Name")));
    // Another instance of the application, started for automation: its own active document.
    ComPtr<IDispatch> other;
    ASSERT_EQ(office::GetObject(L"", office::InfoOf(kind).progId, other.put()), S_OK);
    fs::create_directories(Work(""));
    ComPtr<IDispatch> otherDoc = Obj(Call(DocumentsOf(other.get(), kind).get(), L"Add"));
    Call(otherDoc.get(), L"SaveAs", {WorkW(kind == AppKind::Word ? "other.doc" : "other.xls").c_str()});
    active = GetObj(designer.get(), L"objActiveObject", {_variant_t(other.get())});
    EXPECT_EQ(Text(Get(active.get(), L"FullName")), Text(Get(otherDoc.get(), L"FullName")));
    Call(other.get(), L"Quit");
    // No document open: Excel answers no workbook, Word's own refusal reaches the caller.
    Call(first.get(), L"Close", {false});
    Call(second.get(), L"Close", {false});
    _variant_t none;
    const HRESULT hr = Try(designer.get(), L"objActiveObject", DISPATCH_PROPERTYGET, {_variant_t(app.get())}, &none);
    if (kind == AppKind::Excel) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_TRUE(none.vt == VT_EMPTY || (none.vt == VT_DISPATCH && !none.pdispVal)) << VariantDebugText(none);
    } else {
      EXPECT_TRUE(FAILED(hr));
    }
    SetErrorInfo(0, nullptr);
  }
}

// The button faces travel through the clipboard while the bars are made; what the user had there
// (a picture, a text, both or nothing) is there again afterwards, in Word and in Excel.
TEST_F(Commands, TheUsersClipboardSurvivesTheLoad) {
  const ui::Picture picture{"BM-user", 3, 4, L"user.bmp"};
  struct Case {
    const char* name;
    bool picture;
    bool text;
  } cases[] = {{"nothing", false, false}, {"a picture", true, false}, {"a text", false, true}, {"both", true, true}};
  for (AppKind kind : {AppKind::Word, AppKind::Excel}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind == AppKind::Word ? "Word, " : "Excel, ") + c.name);
      ui::clipboard::Clear();
      if (c.picture) ui::clipboard::SetPicture(picture);
      if (c.text) ui::clipboard::SetText(L"copied text");
      ComPtr<IDispatch> app = Start(kind);
      // The faces were pasted from the clipboard.
      ComPtr<IDispatch> connect = GetObj(GetObj(Toolbar(app.get()).get(), L"Controls").get(), L"Item", {1L});
      ComPtr<office::CommandBarControl> button = office::Native<office::CommandBarControl>(connect.get());
      ASSERT_TRUE(button);
      ASSERT_TRUE(button->Face());
      EXPECT_NE(button->Face()->bytes, picture.bytes);
      if (c.picture) {
        EXPECT_EQ(ui::clipboard::GetPicture(), picture);
      } else {
        EXPECT_FALSE(ui::clipboard::GetPicture());
      }
      EXPECT_EQ(ui::clipboard::GetText(), c.text ? std::optional<std::wstring>(L"copied text") : std::nullopt);
      Call(app.get(), L"Quit");
    }
  }
}

// A menu bar with no room for the PDM popup: the user is told once, the toolbar is still made, the
// designer is registered and shows its state on the toolbar.
TEST_F(Commands, AMenuThatCannotBeMadeIsReportedAndTheLoadGoesOn) {
  for (AppKind kind : {AppKind::Word, AppKind::Excel}) {
    SCOPED_TRACE(kind == AppKind::Word ? "Word" : "Excel");
    // An application started without add-ins, whose menu bar the user emptied, then shown.
    ComPtr<IDispatch> app;
    ASSERT_EQ(office::GetObject(L"", office::InfoOf(kind).progId, app.put()), S_OK);
    ComPtr<IDispatch> menuBar = GetObj(GetObj(app.get(), L"CommandBars").get(), L"ActiveMenuBar");
    while (Long(Get(GetObj(menuBar.get(), L"Controls").get(), L"Count")) > 0)
      Call(GetObj(GetObj(menuBar.get(), L"Controls").get(), L"Item", {1L}).get(), L"Delete");
    Put(app.get(), L"Visible", true);
    ComPtr<IDispatch> designer;
    ASSERT_EQ(CoCreateInstance(kind == AppKind::Word ? CLSID_dsrWord : CLSID_dsrExcel, nullptr, CLSCTX_INPROC_SERVER,
                               IDispatch::kIid, reinterpret_cast<void**>(designer.put())),
              S_OK);
    const std::size_t shown = Script().Shown().size();
    Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    Call(designer.get(), L"OnConnection",
         {_variant_t(app.get()), 0L, _variant_t(static_cast<IDispatch*>(nullptr)), _variant_t()});
    EXPECT_EQ(Script().PendingSteps(), 0u);
    ASSERT_EQ(Script().Shown().size(), shown + 1);
    EXPECT_EQ(Script().Shown().back().text, mResources::Text(L"MSG_CREATE_MENU_FAILED"));
    EXPECT_EQ(Script().Shown().back().caption, mResources::Text(L"LBL_OFFICE_INTEG_NAME"));
    EXPECT_EQ(Script().Shown().back().icon, ui::Icon::Kind::Information);
    EXPECT_FALSE(Popup(app.get()));
    ComPtr<IDispatch> toolbar = Toolbar(app.get());
    ASSERT_TRUE(toolbar);
    EXPECT_EQ(ToolbarEnabled(app.get()), kDisconnectedToolbar);
    EXPECT_EQ(Designer(kind).get(), designer.get());
    Call(designer.get(), L"OnDisconnection", {0L, _variant_t()});
    EXPECT_FALSE(Designer(kind));
    Call(app.get(), L"Quit");
  }
}

// The toolbar builder on a holder that has no command bars: the user is told, nothing is bound.
struct BarBuilder : designers::Designer {
  using designers::Designer::CreateMenuBarOn;
  using designers::Designer::CreateToolBarOn;
};

TEST_F(Commands, AToolbarThatCannotBeMadeIsReported) {
  ComPtr<IDispatch> word = Start(AppKind::Word);
  ComPtr<designers::WordDesigner> designer = WordOf();
  ASSERT_TRUE(designer);
  // A document has no command bars of its own.
  ComPtr<IDispatch> doc = Obj(Call(GetObj(word.get(), L"Documents").get(), L"Add"));
  const designers::BarEntry entries[] = {
      {L"MENU_TOOLBAR_CONNECT_NAME", L"CONNECT_BMP", false, L"mcbToolBarConnect", designers::Command::Connect}};
  struct Case {
    const char* name;
    bool toolbar;
    const wchar_t* message;
  } cases[] = {{"toolbar", true, L"MSG_CREATE_TOOLBAR_FAILED"}, {"menu", false, L"MSG_CREATE_MENU_FAILED"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t shown = Script().Shown().size();
    Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    ComPtr<IDispatch> made;
    std::wstring status = L"untouched";
    designers::Designer& d = *designer;
    if (c.toolbar) {
      auto build = &BarBuilder::CreateToolBarOn;
      (d.*build)(doc.get(), std::span<const designers::BarEntry>(entries), false, made, status);
    } else {
      auto build = &BarBuilder::CreateMenuBarOn;
      (d.*build)(doc.get(), std::span<const designers::BarEntry>(entries), made, status);
    }
    EXPECT_EQ(status, L"Error");
    EXPECT_FALSE(made);
    EXPECT_EQ(Script().PendingSteps(), 0u);
    ASSERT_EQ(Script().Shown().size(), shown + 1);
    EXPECT_EQ(Script().Shown().back().text, mResources::Text(c.message));
    EXPECT_EQ(Script().Shown().back().caption, mResources::Text(L"LBL_OFFICE_INTEG_NAME"));
  }
  // The application's own bars are as the load made them.
  EXPECT_TRUE(Popup(word.get()));
  EXPECT_TRUE(Toolbar(word.get()));
}

// The clicks that end in the core's dialogs or in the host: what each shows or asks; a failure of
// the host is trapped (an error line in the log, the idle text, the normal pointer), in Word and
// Excel alike, also in a command that has no error handling of its own (Update document).
TEST_F(Commands, ChangeOwnerOpenInWorkspaceUpdatePreferencesHelpAndAbout) {
  // The help launcher is installed, with its help index beside the library.
  ASSERT_EQ(RegisterServerLibrary(GUIDEPOST_MODULE_PATH, true), S_OK);
  outside::ScopedOutsideStandins standins;
  ASSERT_EQ(standins.Result(), S_OK);
  WriteText(Machine().Native(run_ + "/bin/Help/webhelp.xml"), "<WebHelp><MAINPAGE>start.htm</MAINPAGE></WebHelp>");
  const ui::Expect anyDialog = ui::Expect::Any();
  struct Case {
    const char* name;
    long entry;                   // menu position
    const wchar_t* dialog;        // the caption of the dialog shown (closed with Escape), or null
    bool helpStarted;             // the help page was opened
    bool errorLine;               // the click failed: an error line and the idle text
    const wchar_t* hostCall;      // the host member asked, or null
    const char* handler;          // the click handler the log lines name
    const char* callee;           // the core's operation its call line names
  } cases[] = {
      {"change owner, the host failing", 13, nullptr, false, true, L"SyncHeaderInfo", "mcbMenuChangeOwner_Click",
       "mConnections.ChangeOner"},
      {"open in workspace, the host failing", 14, nullptr, false, true, L"IOpenInWS", "mcbMenuOpenInWS_Click",
       "mConnections.OpenInWS"},
      {"update document, the host failing", 17, nullptr, false, true, L"UpdateVixObject", "mcbMenuUpdateDoc_Click",
       "mConnections.UpdateVixObject"},
      {"preferences", 16, L"Preferences", false, false, nullptr, "mcbMenuPreferences_Click",
       "mConnections.ShowPreferences"},
      {"help", 21, nullptr, true, false, nullptr, "mcbMenuHelp_Click", "modWinHelp32.ShowHelp"},
      {"about", 22, L"About Oxa PLM Integration", false, false, nullptr, "mcbMenuAbout_Click", "mConnections.About"},
  };
  for (AppKind kind : {AppKind::Word, AppKind::Excel}) {
    ComPtr<IDispatch> app = Start(kind);
    Click(Popup(app.get()).get(), 1);  // Connect
    ComPtr<IDispatch> doc = Obj(Call(DocumentsOf(app.get(), kind).get(), L"Add"));
    Call(Designer(kind).get(), L"SetPdmDocHeader",
         {_variant_t(doc.get()), L"<PdmDocHeader><EDITABLE>1</EDITABLE><DOC><DOC_KEY>D-1</DOC_KEY><REVISION>A"
                                 L"</REVISION><STATUS>UNDEFINED</STATUS></DOC></PdmDocHeader>",
          L""});
    Call(Designer(kind).get(), L"ConnectSequent");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind == AppKind::Word ? "Word, " : "Excel, ") + c.name);
      outside::StartRecorder starts;
      Put(app.get(), L"StatusBar", L"");
      const std::wstring untouched = Text(Get(app.get(), L"StatusBar"));  // Excel reads back its default
      const std::size_t shown = Script().Shown().size(), errors = ErrorLines(), calls = host_->calls.size();
      const std::size_t logged = LogText().size();
      if (c.dialog) Script().Then(ui::Step::Escape(anyDialog));
      Click(Popup(app.get()).get(), c.entry);
      EXPECT_EQ(Script().PendingSteps(), 0u);
      EXPECT_TRUE(Script().Failures().empty());
      if (c.dialog) {
        ASSERT_EQ(Script().Shown().size(), shown + 1);
        EXPECT_EQ(Script().Shown().back().caption, c.dialog);
      } else {
        EXPECT_EQ(Script().Shown().size(), shown);
      }
      EXPECT_EQ(starts.Starts().size(), c.helpStarted ? 1u : 0u);
      if (c.hostCall) {
        EXPECT_NE(std::find(host_->calls.begin() + static_cast<long>(calls), host_->calls.end(), c.hostCall),
                  host_->calls.end());
      }
      EXPECT_EQ(ErrorLines(), errors + (c.errorLine ? 1 : 0));
      // The handler's entry and exit lines, and its error line, name it.
      const std::string line = std::string("VixOfficeAddin:") + (kind == AppKind::Word ? "dsrWord: " : "dsrExcel: ") +
                               c.handler;
      const std::string added = LogText().substr(logged);
      EXPECT_NE(added.find("+" + line + "\t"), std::string::npos) << added;
      EXPECT_NE(added.find("-" + line + "\t"), std::string::npos) << added;
      EXPECT_EQ(added.find("***" + line + " errHandler: ") != std::string::npos, c.errorLine) << added;
      // The call line before the core's operation names it.
      const std::string call = std::string("VixOfficeAddin:") + (kind == AppKind::Word ? "dsrWord: " : "dsrExcel: ") +
                               "Call: " + c.callee + "\t";
      EXPECT_NE(added.find(call), std::string::npos) << added;
      EXPECT_EQ(Text(Get(app.get(), L"StatusBar")), c.errorLine ? mResources::Text(L"SBAR_IDLE") : untouched);
      EXPECT_EQ(ui::MousePointer(), ui::vbDefault);
    }
    Call(doc.get(), L"Close", {false});
    Call(app.get(), L"Quit");
  }
  EXPECT_EQ(RegisterServerLibrary(GUIDEPOST_MODULE_PATH, false), S_OK);
}

// A registration that stops on a failure without a description names its code in hexadecimal, eight
// digits, in the box and in the log; the failure of a host that is gone is told as the lost
// connection, once, and not again as a failed registration.
TEST_F(Commands, ARegistrationFailureWithoutADescriptionNamesItsCodeInHexadecimal) {
  ComPtr<IDispatch> app = Start(AppKind::Word);
  Click(Popup(app.get()).get(), 1);  // Connect
  const std::wstring file = SavedFile(app.get(), AppKind::Word, "plain.doc");
  ComPtr<IDispatch> doc = Obj(Call(GetObj(app, L"Documents"), L"Open", {file.c_str()}));
  struct Case {
    HRESULT hr;
    std::wstring box;  // what the one box shown says (in part)
  };
  const Case cases[] = {
      {static_cast<HRESULT>(0x8000FFFFu), L"error 0x8000FFFF"},
      {static_cast<HRESULT>(0x800A005Bu), L"error 0x800A005B"},
      {RPC_E_DISCONNECTED, mResources::Text(L"MSG_CONNECTION_LOST")},  // the last: the host is let go
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.box));
    host_->onGetDocKeyAndRevision = [&c](BSTR, BSTR*, BSTR*, BSTR*) { return c.hr; };  // no error object
    const std::size_t shown = Script().Shown().size(), logged = LogText().size();
    Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    Click(Popup(app.get()).get(), 4);  // Register
    EXPECT_EQ(Script().PendingSteps(), 0u);
    ASSERT_EQ(Script().Shown().size(), shown + 1);
    const std::wstring text = Script().Shown().back().text;
    EXPECT_NE(text.find(c.box), std::wstring::npos) << WideToUtf8(text);
    EXPECT_EQ(text.find(L"18446744"), std::wstring::npos) << WideToUtf8(text);
    if (c.hr != RPC_E_DISCONNECTED) {
      const std::string added = LogText().substr(logged);
      EXPECT_NE(added.find("errHandler: " + WideToUtf8(c.box)), std::string::npos) << added;
    }
  }
  host_->onGetDocKeyAndRevision = nullptr;
  Call(doc.get(), L"Close", {false});
  Call(app.get(), L"Quit");
}

// A Word that the user cannot see is shown before the host's file opens in it: the documents it had
// are saved (the user is asked about a changed one), and the file opens as the active, unchanged
// document.
TEST_F(Commands, WordIsShownBeforeItOpensAFile) {
  ComPtr<IDispatch> word = Start(AppKind::Word);
  ComPtr<IDispatch> designer = mApplRegistration::GetWordDesigner();
  ASSERT_TRUE(designer);
  const std::wstring wanted = SavedFile(word.get(), AppKind::Word, "wanted.doc");
  ComPtr<IDispatch> mine = Obj(Call(GetObj(word.get(), L"Documents").get(), L"Add"));
  Call(mine.get(), L"SaveAs", {WorkW("mine.doc").c_str()});
  Call(GetObj(mine.get(), L"Variables").get(), L"Add", {L"Note", L"changed"});
  Put(word.get(), L"Visible", false);
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDYES));  // save the changes to mine.doc
  Call(designer.get(), L"OpenFile", {0L, wanted.c_str(), false});
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_TRUE(Bool(Get(word.get(), L"Visible")));
  ComPtr<IDispatch> active = GetObj(word.get(), L"ActiveDocument");
  EXPECT_EQ(Text(Get(active.get(), L"Name")), L"wanted.doc");
  EXPECT_TRUE(Bool(Get(active.get(), L"Saved")));
  EXPECT_FALSE(mGlobals::IsReadOnly(WorkW("wanted.doc")));
  // The change was saved into mine.doc's file.
  ComPtr<IDispatch> reread;
  ASSERT_EQ(office::GetObject(L"", L"Word.Application", reread.put()), S_OK);
  ComPtr<IDispatch> copy = Obj(Call(GetObj(reread.get(), L"Documents").get(), L"Open", {WorkW("mine.doc").c_str()}));
  EXPECT_EQ(Text(Get(GetObj(GetObj(copy.get(), L"Variables").get(), L"Item", {L"Note"}).get(), L"Value")), L"changed");
  Call(reread.get(), L"Quit");
}

// Excel recalculates every workbook fully whenever one opens, the core's own openings included; an
// Excel that did not load the add-in does not.
TEST_F(Commands, ExcelRecalculatesWhenAWorkbookOpens) {
  ComPtr<IDispatch> excel = Start(AppKind::Excel);
  const std::wstring book = SavedFile(excel.get(), AppKind::Excel, "book.xls");
  ComPtr<office::ExcelApplication> native = office::Native<office::ExcelApplication>(excel.get());
  ASSERT_TRUE(native);
  for (const bool inPdmProcess : {false, true}) {
    SCOPED_TRACE(inPdmProcess ? "while the core works" : "the user's opening");
    officecore::Process().bInPdmProcess = inPdmProcess;
    const int before = native->Calculations();
    ComPtr<IDispatch> opened = Obj(Call(GetObj(excel.get(), L"Workbooks").get(), L"Open", {book.c_str()}));
    EXPECT_EQ(native->Calculations(), before + 1);
    Call(opened.get(), L"Close", {false});
  }
  officecore::Process().bInPdmProcess = false;
  ComPtr<IDispatch> hidden;
  ASSERT_EQ(office::GetObject(L"", L"Excel.Application", hidden.put()), S_OK);
  Call(GetObj(hidden.get(), L"Workbooks").get(), L"Open", {book.c_str()});
  EXPECT_EQ(office::Native<office::ExcelApplication>(hidden.get())->Calculations(), 0);
  Call(hidden.get(), L"Quit");
}

// The header members write their entry and exit lines whoever reaches them: the core and
// automation clients by name, and the commands that read, write or remove the active document's
// header (Update document reads it, Flag as new file removes it).
TEST_F(Commands, TheHeaderMembersLogTheirEntryAndExit) {
  const std::wstring header = L"<PdmDocHeader><DOC><DOC_KEY>D-7</DOC_KEY></DOC></PdmDocHeader>";
  struct Case {
    const char* name;
    const char* member;  // the member whose lines are written
    std::function<void(IDispatch* designer, IDispatch* doc, IDispatch* app)> run;
  } cases[] = {
      {"GetPdmDocHeader by name", "GetPdmDocHeader",
       [](IDispatch* designer, IDispatch* doc, IDispatch*) { Call(designer, L"GetPdmDocHeader", {_variant_t(doc)}); }},
      {"SetPdmDocHeader by name", "SetPdmDocHeader",
       [&](IDispatch* designer, IDispatch* doc, IDispatch*) {
         Call(designer, L"SetPdmDocHeader", {_variant_t(doc), header.c_str(), L""});
       }},
      {"RemovePdmDocHeader by name", "RemovePdmDocHeader",
       [](IDispatch* designer, IDispatch* doc, IDispatch*) { Call(designer, L"RemovePdmDocHeader", {_variant_t(doc)}); }},
      {"Update document reads the header", "GetPdmDocHeader",
       [](IDispatch*, IDispatch*, IDispatch* app) { Click(Popup(app).get(), 17); }},
      {"Flag as new file removes the header", "RemovePdmDocHeader",
       [this](IDispatch*, IDispatch*, IDispatch* app) {
         Script().Then(ui::Step::Answer(ui::Expect::Any(), IDYES));
         Click(Popup(app).get(), 20);
       }},
  };
  for (AppKind kind : {AppKind::Word, AppKind::Excel}) {
    ComPtr<IDispatch> app = Start(kind);
    Click(Popup(app.get()).get(), 1);  // Connect
    ComPtr<IDispatch> doc = Obj(Call(DocumentsOf(app.get(), kind).get(), L"Add"));
    ComPtr<IDispatch> designer = Designer(kind);
    ASSERT_TRUE(designer);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind == AppKind::Word ? "Word, " : "Excel, ") + c.name);
      Call(designer.get(), L"SetPdmDocHeader", {_variant_t(doc.get()), header.c_str(), L""});
      const std::size_t logged = LogText().size();
      c.run(designer.get(), doc.get(), app.get());
      EXPECT_EQ(Script().PendingSteps(), 0u);
      const std::string line = std::string("VixOfficeAddin:") + (kind == AppKind::Word ? "dsrWord: " : "dsrExcel: ") +
                               c.member + "\t";
      const std::string added = LogText().substr(logged);
      EXPECT_NE(added.find("+" + line), std::string::npos) << added;
      EXPECT_NE(added.find("-" + line), std::string::npos) << added;
    }
    Call(doc.get(), L"Close", {false});
    Call(app.get(), L"Quit");
  }
}

// PowerPoint closing a presentation while the core opens files: the bars stay as they are and the
// handler writes no line; the same close outside the core's work is logged.
TEST_F(Commands, APresentationClosedWhileTheCoreWorksLeavesNoTrace) {
  ComPtr<IDispatch> ppt = Start(AppKind::PowerPoint);
  ASSERT_TRUE(mApplRegistration::GetPowerPointDesigner());
  Click(Popup(ppt.get()).get(), 1);  // Connect
  ComPtr<IDispatch> presentations = GetObj(ppt.get(), L"Presentations");
  ComPtr<IDispatch> pres = Obj(Call(presentations.get(), L"Add"));
  const std::wstring menu = MenuEnabled(ppt.get()), toolbar = ToolbarEnabled(ppt.get());
  ASSERT_NE(menu, L"0100010000000000000111");
  std::size_t logged = LogText().size();
  officecore::Process().bInPdmProcess = true;
  Call(pres.get(), L"Close");
  officecore::Process().bInPdmProcess = false;
  EXPECT_EQ(MenuEnabled(ppt.get()), menu);
  EXPECT_EQ(ToolbarEnabled(ppt.get()), toolbar);
  std::string added = LogText().substr(logged);
  EXPECT_EQ(added.find("PresentationClose"), std::string::npos) << added;

  pres = Obj(Call(presentations.get(), L"Add"));
  logged = LogText().size();
  Call(pres.get(), L"Close");
  added = LogText().substr(logged);
  EXPECT_NE(added.find("VixOfficeAddin:dsrPowerPoint: objPowerPointApplication_PresentationClose"), std::string::npos)
      << added;
  EXPECT_EQ(MenuEnabled(ppt.get()), L"0100010000000000000111");
  Call(ppt.get(), L"Quit");
}

}  // namespace commands_test
}  // namespace
