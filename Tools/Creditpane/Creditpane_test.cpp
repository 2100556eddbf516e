// The about box: the version line and the disclaimer, the system-information page with and
// without a connection, the support page's hyperlink, the error box, and the class by ProgID.
#include "Tools/Creditpane/Creditpane.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Registry.h"
#include "Platform/Office/Office.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/HyperLink.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Ui/ControlHost.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/testsupport/UiTestFixture.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/testsupport/TestFolder.h"
#include "Tools/Creditpane/Forms.h"
#include "Tools/Creditpane/ModGeneral.h"

namespace creditpane {
namespace {
namespace creditpane_test {

// Creates the parent folders first, so a case can place a file under a client folder that an
// earlier case removed; the binary stream keeps CR LF in the text unchanged.
void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Caption of the add-in's error box; the plain box from the system-information page is captioned
// with the library title instead.
const std::wstring kBoxCaption = L"Oxa PDM Integration";

class CreditpaneTest : public ui::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    // The registry folder must exist before it becomes current; the previous folder is kept so
    // TearDown can restore it.
    std::filesystem::create_directories(dir_.Native("registry"));
    previous_ = GetRegistryFolder();
    SetRegistryFolder(dir_.Native("registry"));
    // The trailing separator matters: the about form appends the rest of the disclaimer path to
    // this value without adding a separator of its own.
    SetEnvironmentVariable(L"VIX_CLIENT_HOME", dir_.Wide() + L"/client/");
    office_ = std::make_unique<office::ScopedOffice>();
    ASSERT_EQ(office_->Result(), S_OK);
  }
  void TearDown() override {
    standins_.reset();
    office_.reset();
    outside::ForgetConnectState();
    SetEnvironmentVariable(L"VIX_CLIENT_HOME", std::nullopt);
    SetRegistryFolder(previous_);
    HeadlessTest::TearDown();
  }
  void Outside() {
    standins_ = std::make_unique<outside::ScopedOutsideStandins>();
    ASSERT_EQ(standins_->Result(), S_OK);
  }
  // Shows the about box through its interface: the steps given, then Close.
  void ShowAbout(ComPtr<ICreditpane> pane, std::vector<ui::Step> steps = {}) {
    // Steps run in order against the dialogs as they open; the given steps go first, so the Close
    // press on the about box is the last step the script expects.
    for (ui::Step& s : steps) Script().Then(std::move(s));
    Script().Then(ui::Step::Press(ui::Expect::Dialog(IDD_ABOUT, L"About Oxa PDM"), IDC_CMD_CLOSE));
    // Show returns only after the about box has closed, so every scripted step has had its chance
    // before the checks below.
    EXPECT_EQ(pane->Show(), S_OK);
    // Prints only the first script failure, to keep a mismatch readable.
    EXPECT_TRUE(Script().Failures().empty()) << (Script().Failures().empty() ? "" : ui::Utf8(Script().Failures()[0]));
    // No pending steps means every expected dialog or box actually appeared.
    EXPECT_EQ(Script().PendingSteps(), 0u);
  }
  // Counts from zero in the order shown; nth is decremented only for matching dialogs, so
  // Shown(IDD_ABOUT, 1) skips the first about box and returns the second, or null when fewer were
  // shown.
  const ui::ShownRecord* Shown(int dialogId, std::size_t nth = 0) {
    for (const ui::ShownRecord& r : Script().Shown())
      if (r.kind == ui::ShownKind::Dialog && r.dialogId == dialogId && nth-- == 0) return &r;
    return nullptr;
  }
  static std::wstring TextOf(const ui::ShownRecord* r, int id) {
    // A missing record or control gives a marker text, so an expectation fails with a readable
    // value instead of dereferencing null.
    const ui::ControlRecord* c = r ? r->Control(id) : nullptr;
    return c ? c->text : L"<missing>";
  }

  TestFolder dir_;
  std::string previous_;
  std::unique_ptr<office::ScopedOffice> office_;
  std::unique_ptr<outside::ScopedOutsideStandins> standins_;
};

TEST_F(CreditpaneTest, TheVersionLineStandsBeforeTheDisclaimerOrTheNotice) {
  struct Case {
    const char* what;
    bool properties;
    const char* disclaimer;  // null: no file
    std::wstring line;
    std::wstring text;       // after the version line and CR LF
  };
  const std::wstring notice = kDesignTimeNotice;
  // With nothing set, the empty name leaves two spaces before "integration" and the line ends
  // after "Version "; an empty file replaces the notice with empty text, so only the line and CR
  // LF remain.
  const Case cases[] = {
      {"nothing set, no file", false, nullptr, L"Oxa PDM  integration, Version ", notice},
      {"properties, no file", true, nullptr, L"Oxa PDM Word integration, Version 2003", notice},
      {"properties and a disclaimer", true, "Use at your own risk.\r\nLine two", L"Oxa PDM Word integration, Version 2003",
       L"Use at your own risk.\r\nLine two"},
      {"an empty disclaimer", false, "", L"Oxa PDM  integration, Version ", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with a clean script and no client folder, so a disclaimer written by an
    // earlier case cannot be read.
    Script().Reset();
    std::filesystem::remove_all(dir_.Native("client"));
    if (c.disclaimer) Write(dir_.Native("client/help/txtDisclaimer.txt"), c.disclaimer);
    ComPtr<ICreditpane> pane = CreateInstance<ICreditpane>();
    if (c.properties) {
      // Properties are set by name through IDispatch, as a caller would set them; the long 2003
      // appears as the text "2003" in the line.
      ASSERT_EQ(DispatchInvoke(pane.get(), L"AppName", DISPATCH_PROPERTYPUT, {_variant_t(L"Word")}, nullptr), S_OK);
      ASSERT_EQ(DispatchInvoke(pane.get(), L"AppVersion", DISPATCH_PROPERTYPUT, {_variant_t(2003L)}, nullptr), S_OK);
    }
    ShowAbout(pane);
    const ui::ShownRecord* about = Shown(IDD_ABOUT);
    ASSERT_TRUE(about);
    EXPECT_EQ(TextOf(about, IDC_LABEL_VERSION), c.line);
    // The box holds the version line, CR LF, then the disclaimer or the notice, because the line
    // is prepended after the file has been read.
    EXPECT_EQ(TextOf(about, IDC_COPYRIGHT_INFO), c.line + L"\r\n" + c.text);
    // Exactly one record, the about box, means no error box was shown.
    EXPECT_EQ(Script().Shown().size(), 1u) << "no box";
  }
}

TEST_F(CreditpaneTest, EveryShowReadsTheDisclaimerAgainFromTheClientFolder) {
  ComPtr<ICreditpane> pane = CreateInstance<ICreditpane>();
  Write(dir_.Native("client/help/txtDisclaimer.txt"), "first");
  ShowAbout(pane);
  // The same pane shows twice; each Show builds a new about form, so the second one reads the
  // rewritten file.
  Write(dir_.Native("client/help/txtDisclaimer.txt"), "second");
  ShowAbout(pane);
  EXPECT_EQ(TextOf(Shown(IDD_ABOUT, 0), IDC_COPYRIGHT_INFO), L"Oxa PDM  integration, Version \r\nfirst");
  EXPECT_EQ(TextOf(Shown(IDD_ABOUT, 1), IDC_COPYRIGHT_INFO), L"Oxa PDM  integration, Version \r\nsecond");

  // No separator is added after the folder: without its own, the file is not found.
  SetEnvironmentVariable(L"VIX_CLIENT_HOME", dir_.Wide() + L"/client");
  ShowAbout(pane);
  // Without the file, the box keeps the design-time notice after the version line.
  EXPECT_EQ(TextOf(Shown(IDD_ABOUT, 2), IDC_COPYRIGHT_INFO), std::wstring(L"Oxa PDM  integration, Version \r\n") + kDesignTimeNotice);

  // Unset, the path is relative to the current folder.
  SetEnvironmentVariable(L"VIX_CLIENT_HOME", std::nullopt);
  Write(dir_.Native("cwd/help/txtDisclaimer.txt"), "here");
  // The current folder is saved and restored because chdir changes it for the whole process, and
  // later tests depend on it.
  char previous[4096];
  ASSERT_TRUE(getcwd(previous, sizeof previous));
  ASSERT_EQ(chdir(dir_.Native("cwd").c_str()), 0);
  ShowAbout(pane);
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(TextOf(Shown(IDD_ABOUT, 3), IDC_COPYRIGHT_INFO), L"Oxa PDM  integration, Version \r\nhere");
}

TEST_F(CreditpaneTest, AFileSystemObjectThatCannotBeMadeIsReportedAndTheBoxStillShows) {
  Write(dir_.Native("client/help/txtDisclaimer.txt"), "unread");
  // Makes creating the file-system object fail; it is switched back on right after the show so
  // that later tests are unaffected.
  office::SetScriptingRuntimeAvailable(false);
  ComPtr<ICreditpane> pane = CreateInstance<ICreditpane>();
  pane->put_AppName(_variant_t(L"Excel"));
  // The error box appears during the load, before the about box opens, and is answered with OK.
  ShowAbout(pane, {ui::Step::Answer(ui::Expect::Box(kBoxCaption), IDOK)});
  office::SetScriptingRuntimeAvailable(true);
  ASSERT_EQ(Script().Shown().size(), 2u);
  const ui::ShownRecord& box = Script().Shown()[0];
  EXPECT_EQ(box.kind, ui::ShownKind::MessageBox);
  // Error 429 is shown in hex as 1AD, followed by the procedure that raised it.
  EXPECT_EQ(box.text,
            L"An error occurred in the COM add-in named 'Creditpane'.\r\nError #:1AD\r\n"
            L"ActiveX component can't create object\r\nOccurred in: frmAbout:Form_Load");
  EXPECT_EQ(box.type & MB_ICONMASK, MB_ICONEXCLAMATION);
  // The load stops at the failure, so the file is never read and the notice stays.
  EXPECT_EQ(TextOf(Shown(IDD_ABOUT), IDC_COPYRIGHT_INFO),
            std::wstring(L"Oxa PDM Excel integration, Version \r\n") + kDesignTimeNotice);
}

TEST_F(CreditpaneTest, TheAboutBoxIsLaidOutAsDesigned) {
  ComPtr<ICreditpane> pane = CreateInstance<ICreditpane>();
  ShowAbout(pane);
  const ui::ShownRecord* about = Shown(IDD_ABOUT);
  ASSERT_TRUE(about);
  // Compared in twips; the form's 8400 by 5580 matches the background picture's rectangle.
  EXPECT_EQ(about->geometry, (ui::Rect{0, 0, 8400, 5580}));
  EXPECT_TRUE(about->twips) << "laid out in twips, as the form is";
  struct Case {
    int id;
    std::wstring text;
    ui::Rect rect;
  };
  const Case cases[] = {
      {IDC_LABEL_VERSION, L"Oxa PDM  integration, Version ", Twips(1800, 1440, 6615, 255)},
      {IDC_CMD_TECHSUPPORT, L"&Tech Support ...", Twips(2880, 3600, 1575, 375)},
      {IDC_CMD_SYSINFO, L"&System Info ...", Twips(4560, 3600, 1455, 375)},
      {IDC_CMD_CLOSE, L"&Close", Twips(6120, 3600, 1455, 375)},
      {IDC_IMAGE1, L"", Twips(0, 0, 8400, 5580)},
  };
  for (const Case& c : cases) {
    const ui::ControlRecord* control = about->Control(c.id);
    ASSERT_TRUE(control) << c.id;
    EXPECT_EQ(control->text, c.text);
    EXPECT_EQ(control->geometry, c.rect);
  }
  EXPECT_EQ(about->Control(IDC_IMAGE1)->icon, ui::Icon::FromResource(IDB_ABOUT_BACKGROUND));
  EXPECT_TRUE(about->Control(IDC_IMAGE1)->picture);  // the background, filling the form
  EXPECT_EQ(about->Control(IDC_COPYRIGHT_INFO)->geometry, Twips(1800, 1800, 6615, 1695));
}

// The value labels of the page in row order, and what each shows.
std::vector<std::pair<int, std::wstring>> Labels(const ui::ShownRecord* page) {
  // Visits every id from user name to database information, so the result is in id order; a
  // missing page or control gives the marker text.
  std::vector<std::pair<int, std::wstring>> out;
  for (int id = IDC_TXT_USERNAME; id <= IDC_TXT_DBINFO; ++id) {
    const ui::ControlRecord* c = page ? page->Control(id) : nullptr;
    out.emplace_back(id, c ? c->text : L"<missing>");
  }
  return out;
}

outside::ConnectSettings FullConnection() {
  outside::ConnectSettings s;
  // A vendor logged in, plus a full set of connection and configuration details: the state the
  // page reads when it is connected.
  s.loggedIn = {L"QK"};
  s.connectionDetails = {{L"USER_NAME", L"jdoe"},         {L"USER_TYPE", L"DESIGNER"},    {L"PROJECT_ID", L"DEMO"},
                         {L"DATABASE_NAME", L"pdmdb"},    {L"SERVER_VERSION", L"9.1"},    {L"MANTEL_VERSION", L"4.2"},
                         {L"DATABASE_INFO", L"Oracle 19"}};
  s.configDetails = {{L"ServerName", L"pdm.local"}, {L"ClientVersion", L"5.0.3"}};
  return s;
}

TEST_F(CreditpaneTest, TheSystemInformationPageShowsTheConnectionOrWhatItNeeds) {
  Outside();
  const std::wstring req = L"Connection Required";
  struct Case {
    const char* what;
    std::wstring vendor;
    bool sessionOpen;
    std::vector<std::wstring> labels;  // user name .. database information, in id order
  };
  // When connected for the vendor, with the client's own session open, or with no vendor id set,
  // every value label is filled; otherwise all keep "Connection Required" except the client
  // version, which starts empty.
  const Case cases[] = {
      {"connected for the vendor", L"QK", false,
       {L"jdoe", L"DESIGNER", L"pdm.local", L"pdmdb", L"DEMO", L"4.2", L"5.0.3", L"9.1", L"Oracle 19"}},
      {"the client's own session", L"ACAD", true,
       {L"jdoe", L"DESIGNER", L"pdm.local", L"pdmdb", L"DEMO", L"4.2", L"5.0.3", L"9.1", L"Oracle 19"}},
      {"not connected for the vendor", L"ACAD", false, {req, req, req, req, req, req, L"", req, req}},
      {"no vendor id set, no session", L"", false, {L"jdoe", L"DESIGNER", L"pdm.local", L"pdmdb", L"DEMO", L"4.2", L"5.0.3", L"9.1", L"Oracle 19"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script().Reset();
    outside::ConnectSettings s = FullConnection();
    s.sessionOpen = c.sessionOpen;
    // The state is set before the pane is created; the page asks the connection object only when
    // it opens.
    SetConnectState(s);
    ComPtr<ICreditpane> pane = CreateInstance<ICreditpane>();
    if (!c.vendor.empty()) pane->put_VendorId(_variant_t(c.vendor.c_str()));
    ShowAbout(pane, {ui::Step::Press(ui::Expect::Dialog(IDD_ABOUT), IDC_CMD_SYSINFO),
                     ui::Step::Press(ui::Expect::Dialog(IDD_SYSINFO, L"System Information"), IDC_CMD_CLOSE)});
    const ui::ShownRecord* page = Shown(IDD_SYSINFO);
    ASSERT_TRUE(page);
    // Depth 1: the page is modal on top of the about box.
    EXPECT_EQ(page->depth, 1);
    // Two etched separator lines, after the second and the fifth row.
    std::vector<int> lines;
    for (const ui::ControlRecord& r : page->controls)
      if (r.etched) lines.push_back(r.geometry.y);
    // Separators are found by their etched style and compared by vertical position only.
    EXPECT_EQ(lines, (std::vector<int>{Twips(120, 840, 5655, 30).y, Twips(120, 2400, 5655, 30).y}));
    auto labels = Labels(page);
    for (std::size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(labels[i].second, c.labels[i]) << labels[i].first;
  }
}

TEST_F(CreditpaneTest, EveryOpeningOfThePageAsksAgain) {
  Outside();
  outside::ConnectSettings s = FullConnection();
  // With no vendor logged in, the first opening shows the default text.
  s.loggedIn.clear();
  SetConnectState(s);
  ComPtr<ICreditpane> pane = CreateInstance<ICreditpane>();
  pane->put_VendorId(_variant_t(L"QK"));
  // Between the two openings, while the about box is up, the state changes to connected; the
  // second opening reflects this because each opening builds and loads the page afresh.
  ShowAbout(pane, {ui::Step::Press(ui::Expect::Dialog(IDD_ABOUT), IDC_CMD_SYSINFO),
                   ui::Step::Press(ui::Expect::Dialog(IDD_SYSINFO), IDC_CMD_CLOSE),
                   ui::Step::Run(ui::Expect::Dialog(IDD_ABOUT), [](ui::Modal&) { SetConnectState(FullConnection()); }),
                   ui::Step::Press(ui::Expect::Dialog(IDD_ABOUT), IDC_CMD_SYSINFO),
                   ui::Step::Press(ui::Expect::Dialog(IDD_SYSINFO), IDC_CMD_CLOSE)});
  EXPECT_EQ(TextOf(Shown(IDD_SYSINFO, 0), IDC_TXT_USERNAME), L"Connection Required");
  EXPECT_EQ(TextOf(Shown(IDD_SYSINFO, 1), IDC_TXT_USERNAME), L"jdoe");
}

TEST_F(CreditpaneTest, APageWithoutTheConnectionObjectShowsWhyInAPlainBox) {
  // The outside components are not installed.
  ComPtr<ICreditpane> pane = CreateInstance<ICreditpane>();
  // The failed creation is reported in a box captioned with the library title, and the page still
  // opens afterwards with its default texts.
  ShowAbout(pane, {ui::Step::Press(ui::Expect::Dialog(IDD_ABOUT), IDC_CMD_SYSINFO),
                   ui::Step::Answer(ui::Expect::Box(L"Creditpane", L"ActiveX component can't create object"), IDOK),
                   ui::Step::Press(ui::Expect::Dialog(IDD_SYSINFO), IDC_CMD_CLOSE)});
  const ui::ShownRecord* box = Script().Last(ui::ShownKind::MessageBox);
  ASSERT_TRUE(box);
  // A plain OK box with no icon, unlike the add-in's error box.
  EXPECT_EQ(box->type, MB_OK);
  EXPECT_EQ(TextOf(Shown(IDD_SYSINFO), IDC_TXT_USERNAME), L"Connection Required");
  EXPECT_EQ(TextOf(Shown(IDD_SYSINFO), IDC_TXT_HPDMCLIENTVER), L"");
}

TEST_F(CreditpaneTest, TheSupportPageHostsTheHyperlinkToTheWebPage) {
  Outside();
  std::wstring caption, target;
  std::vector<StartRequest> starts;
  ComPtr<ICreditpane> pane = CreateInstance<ICreditpane>();
  ShowAbout(pane, {ui::Step::Press(ui::Expect::Dialog(IDD_ABOUT), IDC_CMD_TECHSUPPORT),
                   ui::Step::Run(ui::Expect::Dialog(IDD_TECHSUPPORT, L"Technical Support"),
                                 [&](ui::Modal& m) {
                                   HWND host = GetDlgItem(m.dialog->Hwnd(), IDC_HYPERLINK);
                                   ComPtr<IUnknown> control;
                                   // The hyperlink is reached through the control hosted in the
                                   // page's child window.
                                   ASSERT_EQ(AtlAxGetControl(host, control.put()), S_OK);
                                   ComPtr<outside::IcgHyperLink> link(control);
                                   ASSERT_TRUE(link);
                                   BSTR b = nullptr;
                                   link->get_Caption(&b);
                                   caption = b ? b : L"";
                                   SysFreeString(b);
                                   link->get_Target(&b);
                                   target = b ? b : L"";
                                   SysFreeString(b);
                                   outside::StartRecorder recorder;
                                   // A left-button release on the hosted control's window starts
                                   // the target; the recorder collects any starts made while it
                                   // exists.
                                   SendMessage(ui::HostedControlWindow(host), WM_LBUTTONUP, 0, 0);
                                   starts = recorder.Starts();
                                 }),
                   ui::Step::Press(ui::Expect::Dialog(IDD_TECHSUPPORT), IDC_CMD_CLOSE)});
  EXPECT_EQ(caption, kWebHost);
  EXPECT_EQ(target, kWebPage);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].program, kWebPage);
  const ui::ShownRecord* page = Shown(IDD_TECHSUPPORT);
  ASSERT_TRUE(page);
  std::vector<std::wstring> texts;
  for (const ui::ControlRecord& c : page->controls) texts.push_back(c.text);
  // Static texts in order of creation: the eight lines come first, so indexes 5 and 6 are the two
  // toll-free lines, which are checked by prefix only.
  ASSERT_GE(texts.size(), 8u);
  EXPECT_EQ(texts[0], L"Help is available for:");
  EXPECT_EQ(texts[1], L"European customers");
  EXPECT_EQ(texts[3], L"US and Canadian customers");
  EXPECT_EQ(texts[5].rfind(L"US Toll-free number: ", 0), 0u);
  EXPECT_EQ(texts[6].rfind(L"Canada Toll-free number: ", 0), 0u);
}

TEST_F(CreditpaneTest, TheErrorBoxNamesTheLibraryNumberAndProcedureUnlessItIsTheObjectError) {
  struct Case {
    long number;
    std::wstring text;
  };
  // The first number gets only its description, with no frame; the others get the full text with
  // the number in hex: 53 as 35, and -2147024894 as its 32-bit pattern 80070002.
  const Case cases[] = {
      {-2147220504, L"Custom failure"},
      {53, L"An error occurred in the COM add-in named 'Creditpane'.\r\nError #:35\r\nCustom failure\r\nOccurred in: frmX:Proc"},
      {-2147024894, L"An error occurred in the COM add-in named 'Creditpane'.\r\nError #:80070002\r\nCustom failure\r\n"
                    L"Occurred in: frmX:Proc"},
  };
  for (const Case& c : cases) {
    // Each box is answered as it appears, so the report returns and the next case can queue its
    // own expectation.
    Script().Then(ui::Step::Answer(ui::Expect::Box(kBoxCaption, c.text), IDOK));
    ModGeneral::ReportError(VbError{c.number, L"Custom failure"}, L"frmX:Proc");
    const ui::ShownRecord* box = Script().Last(ui::ShownKind::MessageBox);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->type, MB_OK | MB_ICONEXCLAMATION);
  }
  EXPECT_TRUE(Script().Failures().empty());
  // Zero is written as a single digit, with no padding.
  EXPECT_EQ(HexNumber(0), L"0");
  // ErrorOfResult turns this result into the plain number 53, the file-not-found number that the
  // about form's load steps skip.
  EXPECT_EQ(ErrorOfResult(static_cast<HRESULT>(0x800A0035), L"File not found").number, 53);
}

TEST_F(CreditpaneTest, IsCreatableByItsProgIdAndTakesItsPropertiesByName) {
  // Registers the built module, so CLSIDFromProgID and CoCreateInstance go through the registry as
  // they would for a real caller.
  ASSERT_EQ(RegisterServerLibrary(CREDITPANE_MODULE_PATH, true), S_OK);
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(kProgIdCreditpane, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_ICreditpane);
  // The class names its type library, which the module registers with it.
  std::wstring typeLib;
  // The default value of the class's TypeLib key holds the library's GUID.
  EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToString(CLSID_ICreditpane) + L"\\TypeLib", L"", &typeLib),
            ERROR_SUCCESS);
  EXPECT_EQ(typeLib, GuidToString(LIBID_Creditpane));
  const std::wstring libKey = L"TypeLib\\" + GuidToString(LIBID_Creditpane) + L"\\1.0";
  std::wstring libName, libModule;
  EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, libKey, L"", &libName), ERROR_SUCCESS);
  EXPECT_EQ(libName, L"Creditpane");
  EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, libKey + L"\\0\\win32", L"", &libModule), ERROR_SUCCESS);
  ComPtr<IDispatch> pane;
  // Created by CLSID as a bare IDispatch, so each property below goes through name lookup.
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(pane.put())), S_OK);
  ASSERT_EQ(DispatchInvoke(pane, L"AppName", DISPATCH_PROPERTYPUT, {_variant_t(L"Project")}, nullptr), S_OK);
  // A text version is stored exactly as given.
  ASSERT_EQ(DispatchInvoke(pane, L"AppVersion", DISPATCH_PROPERTYPUT, {_variant_t(L"2.5")}, nullptr), S_OK);
  _variant_t null;
  null.vt = VT_NULL;
  // Null is refused by the property put, because Store rejects VT_NULL.
  EXPECT_TRUE(FAILED(DispatchInvoke(pane, L"VendorId", DISPATCH_PROPERTYPUT, {null}, nullptr)));
  // Write-only: no reading back.
  _variant_t value;
  EXPECT_TRUE(FAILED(DispatchInvoke(pane, L"AppName", DISPATCH_PROPERTYGET, {}, &value)));
  Script().Then(ui::Step::Press(ui::Expect::Dialog(IDD_ABOUT), IDC_CMD_CLOSE));
  // Called by name; the single scripted Close press ends it.
  EXPECT_EQ(DispatchInvoke(pane, L"Show", DISPATCH_METHOD, {}, nullptr), S_OK);
  EXPECT_EQ(TextOf(Shown(IDD_ABOUT), IDC_LABEL_VERSION), L"Oxa PDM Project integration, Version 2.5");
  // The object is released before the module is unregistered.
  pane = nullptr;
  EXPECT_EQ(RegisterServerLibrary(CREDITPANE_MODULE_PATH, false), S_OK);
  // After unregistering, the type library's key is gone as well.
  EXPECT_NE(RegGetString(HKEY_CLASSES_ROOT, libKey, L"", &libName), ERROR_SUCCESS) << "unregistered with the class";
}

}  // namespace
}  // namespace creditpane_test
}  // namespace creditpane
