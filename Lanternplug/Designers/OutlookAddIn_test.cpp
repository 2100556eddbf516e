// The Outlook designer as Outlook loads it: bars per mail window, their masks, clicks in one of
// several windows, and mail items made from the files the host delivers.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "Interfaces/Hubrelay.h"
#include "Lanternplug/Designers/Outlook.h"
#include "Lanternplug/Designers/OutlookFiles.h"
#include "Lanternplug/testsupport/DesignerTest.h"
#include "Platform/Office/User.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Ui/Clipboard.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"

namespace {
namespace outlook_add_in_test {

using namespace designertest;
using office::AppKind;
namespace mail = designers::mail;

constexpr wchar_t kMenuVisibleStates[] = L"1101111100011111111111";  // About keeps its own
constexpr wchar_t kToolbarVisibleStates[] = L"1101111011111";
constexpr wchar_t kDisconnectedMenu[] = L"1000000000000000000011";
constexpr wchar_t kDisconnectedToolbar[] = L"1000000000011";
constexpr wchar_t kAdminMenu[] = L"0111111111111111111111";
constexpr wchar_t kAdminToolbar[] = L"0111111111111";
constexpr wchar_t kReadOnlyMenu[] = L"0100010110000000000111";
constexpr wchar_t kReadOnlyToolbar[] = L"0100101000111";

class OutlookAddIn : public DesignerTest {
 protected:
  void SetUp() override {
    DesignerTest::SetUp();
    BeforeOutlookStarts();
    outlook_ = Start(AppKind::Outlook);
    ASSERT_TRUE(outlook_);
    ASSERT_TRUE(Designer());
  }
  void TearDown() override {
    outlook_ = nullptr;
    DesignerTest::TearDown();
  }
  static ComPtr<designers::OutlookDesigner> Designer() {
    return office::Native<designers::OutlookDesigner>(mApplRegistration::GetOutlookDesigner().get());
  }
  ComPtr<IDispatch> NewMail(const std::wstring& subject, long type = 0) {
    ComPtr<IDispatch> item = Obj(Call(outlook_.get(), L"CreateItem", {type}));
    Put(item.get(), L"Subject", subject.c_str());
    return item;
  }
  // The item's window, shown (Outlook announces it).
  static ComPtr<IDispatch> Open(IDispatch* item) {
    Call(item, L"Display");
    return GetObj(item, L"GetInspector");
  }
  ComPtr<IDispatch> Folder(const wchar_t* name) { return mail::GetFolderByName(outlook_.get(), name); }
  static long Count(IDispatch* folder) { return folder ? Long(Get(GetObj(folder, L"Items").get(), L"Count")) : 0; }
  static ComPtr<IDispatch> First(IDispatch* folder) { return GetObj(GetObj(folder, L"Items").get(), L"Item", {1L}); }
  // "Oxa PDM Work" emptied (its items go to Deleted Items).
  void ResetWork() {
    ComPtr<IDispatch> work = Folder(mail::kWorkFolder);
    while (Count(work.get()) > 0) Call(First(work.get()).get(), L"Delete");
  }
  // A message file written by Outlook from an item with these properties.
  std::wstring MessageFile(const std::string& name, const std::wstring& subject, const wchar_t* dataSet,
                           const wchar_t* html = nullptr, const wchar_t* plain = nullptr) {
    ComPtr<IDispatch> item = NewMail(subject);
    if (dataSet) mail::SetUserText(item.get(), mail::kPdmDataSetName, dataSet);
    if (html) Put(item.get(), L"HTMLBody", html);
    if (plain) {
      Put(item.get(), L"BodyFormat", 1L);
      Put(item.get(), L"Body", plain);
    }
    fs::create_directories(Work("in"));
    const std::wstring path = Utf8ToWide(Work("in/" + name).string());
    Call(item.get(), L"SaveAs", {path.c_str(), 3L});
    Call(item.get(), L"Close", {1L});
    return path;
  }
  bool ShownText(const std::wstring& text, std::size_t from) const {
    for (std::size_t i = from; i < backend_->Shown().size(); ++i)
      if (backend_->Shown()[i].text.find(text) != std::wstring::npos) return true;
    return false;
  }

  // What a fixture sets up before Outlook loads the add-in.
  virtual void BeforeOutlookStarts() {}

  ComPtr<IDispatch> outlook_;
};

TEST_F(OutlookAddIn, TheAddInKeyIsTheOneOutlookReads) {
  const wchar_t* key = L"Software\\Microsoft\\Office\\Outlook\\Addins\\VixOfficeAddin.dsrOutlook";
  std::wstring friendly, description;
  DWORD load = 0;
  EXPECT_EQ(RegGetString(HKEY_CURRENT_USER, key, L"FriendlyName", &friendly), ERROR_SUCCESS);
  EXPECT_EQ(friendly, L"VIX Outlook Addin");
  EXPECT_EQ(RegGetString(HKEY_CURRENT_USER, key, L"Description", &description), ERROR_SUCCESS);
  EXPECT_EQ(description, L"Purpose: COM Add-in for Microsoft Outlook\r\nOwner: VIX - PDM integration suite");
  EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, key, L"LoadBehavior", &load), ERROR_SUCCESS);
  EXPECT_EQ(load, 3u);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(L"VixOfficeAddin.dsrOutlook", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_dsrOutlook);
}

TEST_F(OutlookAddIn, LoadingLeavesNoWindowAndNoBars) {
  EXPECT_EQ(Designer()->m_objApplName, L"Outlook");
  EXPECT_FALSE(Designer()->IgnoringNewInspector());
  EXPECT_EQ(Long(Get(GetObj(outlook_.get(), L"Inspectors").get(), L"Count")), 0);
  EXPECT_FALSE(Designer()->BoundButton(L"mcbMenuConnect"));  // the probe's window got none
  EXPECT_FALSE(Popup(outlook_.get()));                         // nor the main window
  EXPECT_FALSE(Toolbar(outlook_.get()));
  EXPECT_EQ(Count(mail::GetFolderByName(outlook_.get(), L"Drafts").get()), 0);
  EXPECT_TRUE(connects_.empty());  // no open request waits: the silent try asks nothing
}

// A mail window that was open before the add-in loaded gets no bars; one opened afterwards does.
TEST_F(OutlookAddIn, WindowsOpenBeforeTheLoadGetNoBars) {
  ComPtr<designers::OutlookDesigner> first = Designer();
  first->OnDisconnection(0, nullptr);
  ASSERT_FALSE(Designer());
  ComPtr<IDispatch> before = Open(NewMail(L"before").get());
  ComPtr<designers::OutlookDesigner> loaded = office::Make<designers::OutlookDesigner>();
  EXPECT_EQ(loaded->OnConnection(outlook_.get(), 0, nullptr, nullptr), S_OK);
  ASSERT_TRUE(Designer());
  EXPECT_FALSE(Popup(before.get()));
  EXPECT_FALSE(Toolbar(before.get()));
  ComPtr<IDispatch> after = Open(NewMail(L"after").get());
  EXPECT_TRUE(Popup(after.get()));
  EXPECT_TRUE(Toolbar(after.get()));
  EXPECT_FALSE(Popup(before.get()));
  loaded->OnDisconnection(0, nullptr);
}

// Which windows get bars, as a table: the editor, the item's class, customised form pages.
TEST_F(OutlookAddIn, OnlyMailWindowsInOutlooksOwnEditorGetBars) {
  struct Case {
    const char* name;
    long type;        // CreateItem's item type
    bool wordEditor;  // mail written in Word
    long formPages;   // -1: cannot be read
    bool bars;
  } cases[] = {
      {"html mail", 0, false, 0, true},   {"mail in Word", 0, true, 0, false},
      {"appointment", 1, false, 0, false}, {"contact", 2, false, 0, false},
      {"task", 3, false, 0, false},       {"customised form", 0, false, 2, false},
      {"unreadable form", 0, false, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    office::user::SetWordAsMailEditor(c.wordEditor);
    ComPtr<IDispatch> item = NewMail(L"case", c.type);
    if (c.formPages) {
      ASSERT_EQ(office::user::SetModifiedFormPages(item.get(), c.formPages), S_OK);
    }
    ComPtr<IDispatch> window = Open(item.get());
    EXPECT_EQ(static_cast<bool>(Popup(window.get())), c.bars);
    EXPECT_EQ(static_cast<bool>(Toolbar(window.get())), c.bars);
    if (c.bars) {
      EXPECT_EQ(Designer()->CurrentItem(), item.get());
      EXPECT_EQ(States(Popup(window.get()).get(), L"Visible"), kMenuVisibleStates);
      EXPECT_EQ(MenuEnabled(window.get()), kDisconnectedMenu);
      EXPECT_EQ(States(Toolbar(window.get()).get(), L"Visible"), kToolbarVisibleStates);
      EXPECT_EQ(ToolbarEnabled(window.get()), kDisconnectedToolbar);
    }
    Call(window.get(), L"Close", {1L});
  }
  office::user::SetWordAsMailEditor(false);
}

TEST_F(OutlookAddIn, TheUsersClipboardIsPutBackTextFirst) {
  const ui::Picture picture{"BM-user", 3, 4, L"user.bmp"};
  ui::clipboard::Clear();
  ui::clipboard::SetPicture(picture);
  Open(NewMail(L"one").get());
  EXPECT_EQ(ui::clipboard::GetPicture(), picture);
  ui::clipboard::SetText(L"copied text");
  Open(NewMail(L"two").get());
  EXPECT_EQ(ui::clipboard::GetText(), L"copied text");
  EXPECT_FALSE(ui::clipboard::GetPicture());  // the text is what is put back
}

TEST_F(OutlookAddIn, MasksFollowTheConnectionAndTheItem) {
  ComPtr<IDispatch> contact = NewMail(L"Someone", 2);
  ComPtr<IDispatch> contactWindow = Open(contact.get());
  ComPtr<IDispatch> writable = NewMail(L"writable");
  ComPtr<IDispatch> readOnly = NewMail(L"read only");
  mail::SetUserText(readOnly.get(), mail::kRWProperty, L"RO");
  ComPtr<IDispatch> w1 = Open(writable.get());
  ComPtr<IDispatch> w2 = Open(readOnly.get());
  // About keeps whatever it was made with.
  Put(GetObj(GetObj(Popup(w1.get()).get(), L"Controls").get(), L"Item", {22L}).get(), L"Enabled", false);

  // Connected: the contact's window comes first and is passed over; the others get their masks.
  connected_ = true;
  mApplRegistration::SetConnectModeForOpenAppls();
  EXPECT_EQ(MenuEnabled(w1.get()), std::wstring(kAdminMenu).substr(0, 21) + L"0");
  EXPECT_EQ(ToolbarEnabled(w1.get()), kAdminToolbar);
  EXPECT_EQ(MenuEnabled(w2.get()), kReadOnlyMenu);
  EXPECT_EQ(ToolbarEnabled(w2.get()), kReadOnlyToolbar);
  EXPECT_FALSE(Popup(contactWindow.get()));

  // A window opened while connected.
  ComPtr<IDispatch> w3 = Open(NewMail(L"third").get());
  EXPECT_EQ(MenuEnabled(w3.get()), kAdminMenu);

  // Disconnected: every window.
  Click(Popup(w2.get()).get(), 2);
  EXPECT_EQ(disconnects_, 1);
  for (IDispatch* w : {w1.get(), w2.get(), w3.get()}) EXPECT_EQ(ToolbarEnabled(w), kDisconnectedToolbar);
  EXPECT_EQ(MenuEnabled(w1.get()), std::wstring(kDisconnectedMenu).substr(0, 21) + L"0");

  // Connect from a window: the login, then the connected state; a cancelled login leaves it.
  refuseConnect_ = true;
  Click(Popup(w3.get()).get(), 1);
  EXPECT_EQ(MenuEnabled(w3.get()), kDisconnectedMenu);
  for (IDispatch* w : {w1.get(), w2.get(), w3.get()}) EXPECT_EQ(ToolbarEnabled(w), kDisconnectedToolbar);
  refuseConnect_ = false;
  Click(Toolbar(w3.get()).get(), 1);
  EXPECT_EQ(connects_.back(), false);
  EXPECT_EQ(MenuEnabled(w3.get()), kAdminMenu);
  EXPECT_EQ(MenuEnabled(w2.get()), kReadOnlyMenu);

  // Connect while connected (the entry is off then; the handler run as a click runs it) asks for no
  // login; it only sets the states again.
  const std::size_t logins = connects_.size();
  Put(GetObj(GetObj(Toolbar(w1.get()).get(), L"Controls").get(), L"Item", {4L}).get(), L"Enabled", false);
  Designer()->Run(designers::Command::Connect);
  EXPECT_EQ(connects_.size(), logins);
  EXPECT_EQ(disconnects_, 1);
  EXPECT_EQ(ToolbarEnabled(w1.get()), kAdminToolbar);
  EXPECT_EQ(MenuEnabled(w2.get()), kReadOnlyMenu);
}

TEST_F(OutlookAddIn, ACommandWorksOnTheItemOfTheClickedWindowOnce) {
  connected_ = true;
  ComPtr<IDispatch> first = NewMail(L"first");
  ComPtr<IDispatch> second = NewMail(L"second");
  mail::SetUserText(first.get(), mail::kPdmDocHeader, L"<PdmDocHeader>first</PdmDocHeader>");
  mail::SetUserText(second.get(), mail::kPdmDocHeader, L"<PdmDocHeader>second</PdmDocHeader>");
  Call(first.get(), L"Save");
  ComPtr<IDispatch> w1 = Open(first.get());
  ComPtr<IDispatch> w2 = Open(second.get());
  ASSERT_EQ(Designer()->CurrentItem(), second.get());
  // An entry switched off in the other window: Flag as new file sets every window's state again.
  Put(GetObj(GetObj(Toolbar(w2.get()).get(), L"Controls").get(), L"Item", {4L}).get(), L"Enabled", false);

  // Flag as new file in the first window, opened before the second: its item loses the header.
  const std::size_t shown = backend_->Shown().size();
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDYES));
  Click(Popup(w1.get()).get(), 20);
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_EQ(backend_->Shown().size(), shown + 1);  // asked once
  EXPECT_EQ(mail::GetUserText(first.get(), mail::kPdmDocHeader), L"");
  EXPECT_EQ(mail::GetUserText(second.get(), mail::kPdmDocHeader), L"<PdmDocHeader>second</PdmDocHeader>");
  EXPECT_EQ(Designer()->CurrentItem(), first.get());
  EXPECT_FALSE(Bool(Get(first.get(), L"Saved")));  // the removal is not saved
  for (IDispatch* w : {w1.get(), w2.get()}) EXPECT_EQ(ToolbarEnabled(w), kAdminToolbar);

  // The window opened last closes; the first one's buttons still work.
  Call(w2.get(), L"Close", {1L});
  Click(Toolbar(w1.get()).get(), 2);  // Disconnect, from the toolbar
  EXPECT_EQ(disconnects_, 1);
  EXPECT_EQ(ToolbarEnabled(w1.get()), kDisconnectedToolbar);
}

// The host answering every command of a mail window as far as the command goes on: each member
// keeps the file names and headers it is given, so that a test sees which item a command worked on.
class NamingHost : public coretest::HostDouble {
 public:
  std::vector<std::wstring> named;  // every file name and header the host was given

  static void Answer(BSTR* out, const wchar_t* text) {
    SysFreeString(*out);
    *out = SysAllocString(text);
  }
  HRESULT GetStatus(BSTR header, VARIANT* result) override {
    calls.push_back(L"GetStatus");
    named.push_back(BstrToWstring(header));
    *result = _variant_t(L"CHECKED_IN").Detach();
    return S_OK;
  }
  HRESULT SyncHeaderInfo(BSTR* header, BSTR name, SHORT, BSTR* ret, VARIANT* editable) override {
    calls.push_back(L"SyncHeaderInfo");
    named.push_back(BstrToWstring(*header));
    named.push_back(BstrToWstring(name));
    Answer(ret, L"OK");
    if (editable) *editable = _variant_t(false).Detach();  // Link to item stops at "not editable"
    return S_OK;
  }
  HRESULT ICheckOut(BSTR* header, BSTR* ret) override {
    calls.push_back(L"ICheckOut");
    named.push_back(BstrToWstring(*header));
    Answer(ret, L"OK");
    return S_OK;
  }
  HRESULT IOpenCheckedOut(BSTR header) override {
    calls.push_back(L"IOpenCheckedOut");
    named.push_back(BstrToWstring(header));
    return S_OK;
  }
  HRESULT GetDocKeyAndRevision(BSTR header, BSTR*, BSTR*, BSTR*) override {
    calls.push_back(L"GetDocKeyAndRevision");
    named.push_back(BstrToWstring(header));
    return S_OK;
  }
  HRESULT IChangeOwner(BSTR name, BSTR* header, BSTR, BSTR* ret) override {
    calls.push_back(L"IChangeOwner");
    named.push_back(BstrToWstring(name));
    named.push_back(BstrToWstring(*header));
    Answer(ret, L"OK");
    return S_OK;
  }
  HRESULT IOpenInWS(BSTR name, BSTR* header, BSTR* ret) override {
    calls.push_back(L"IOpenInWS");
    named.push_back(BstrToWstring(name));
    named.push_back(BstrToWstring(*header));
    Answer(ret, L"OK");
    return S_OK;
  }
  HRESULT UpdateVixObject(VARIANT, VARIANT header, VARIANT_BOOL* result) override {
    calls.push_back(L"UpdateVixObject");
    named.push_back(header.vt == VT_BSTR ? BstrToWstring(header.bstrVal) : L"");
    *result = VARIANT_TRUE;
    return S_OK;
  }
  long Count(const wchar_t* member) const { return std::count(calls.begin(), calls.end(), member); }
};

// Mail windows whose clicks are followed through the add-in's log and the host above.
class OutlookClicks : public OutlookAddIn {
 protected:
  void BeforeOutlookStarts() override {
    ASSERT_EQ(RegisterServerLibrary(VIXOFFICELOG_MODULE_PATH, true), S_OK);
    SetEnvironmentVariable(L"VIX_OFFICE_LOG", std::optional<std::wstring_view>(L"ON"));
    ResetLogForTesting();
    ASSERT_EQ(RegisterServerLibrary(GUIDEPOST_MODULE_PATH, true), S_OK);
    WriteText(Machine().Native(run_ + "/bin/Help/webhelp.xml"), "<WebHelp><MAINPAGE>start.htm</MAINPAGE></WebHelp>");
    named_ = CreateInstance<NamingHost>();
    ASSERT_EQ(TakeHostsPlace(named_.get()), S_OK);
    // The registration goes as far as the host's registering of the exported file, which fails.
    named_->onIRegisterLinkedFilesAndLinks = [host = named_.get()](BSTR path, auto&&...) {
      host->named.push_back(BstrToWstring(path));
      return E_FAIL;
    };
    connected_ = true;
  }
  void TearDown() override {
    OutlookAddIn::TearDown();
    SetEnvironmentVariable(L"VIX_OFFICE_LOG", std::nullopt);
  }

  static std::string LogText() {
    std::ifstream in(WideToUtf8(ResolvePath(CVixOfficeLog::LogFilePath())), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // How often a click handler was entered in a piece of the log.
  static long Runs(const std::string& log, const std::string& handler) {
    const std::string line = "+VixOfficeAddin:dsrOutlook: " + handler + "\t";
    long n = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  }
  // A mail item with a header, shown in a window of its own.
  ComPtr<IDispatch> HeadedMail(const std::wstring& name) {
    ComPtr<IDispatch> item = NewMail(name);
    mail::SetUserText(item.get(), mail::kPdmDocHeader,
                      L"<PdmDocHeader><DOC><DOC_KEY>" + name + L"</DOC_KEY><REVISION>A</REVISION></DOC></PdmDocHeader>");
    Call(item.get(), L"Save");
    return item;
  }
  static ComPtr<IDispatch> Control(IDispatch* bar, long n) { return GetObj(GetObj(bar, L"Controls").get(), L"Item", {n}); }
  static bool IsOpen(IDispatch* window) {
    return SUCCEEDED(officetest::Try(window, L"CurrentItem", DISPATCH_PROPERTYGET, {}));
  }

  ComPtr<NamingHost> named_;
};

// Mail A in one window, mail B in a second one opened after it and edited without saving: a click in
// A's window runs its command once, on A's item, and leaves B and its edit alone, for every command
// of the window's menu and toolbar, also the ones that close A's window (Check out).
TEST_F(OutlookClicks, AClickInOneOfTwoWindowsRunsItsCommandOnceOnThatWindowsItem) {
  outside::ScopedOutsideStandins standins;
  ASSERT_EQ(standins.Result(), S_OK);
  enum Bar { kMenu, kToolbar };
  enum Reply { kNothing, kOk, kYes, kEscape };  // the box or dialog the command shows, and its answer
  struct Case {
    const char* handler;      // the click handler the log names
    long menu, toolbar;       // the positions on the menu and the toolbar (0: not there)
    Reply reply;
    const wchar_t* hostCall;  // the host member the command calls once, or null
    std::size_t starts;       // programs started
  } cases[] = {
      {"mcbMenuConnect_Click", 1, 1, kNothing, nullptr, 0},
      {"mcbMenuChangeProject_Click", 3, 3, kOk, nullptr, 0},
      {"mcbMenuRegister_Click", 4, 4, kNothing, L"IRegisterLinkedFilesAndLinks", 0},
      {"mcbMenuRegisterUnlock_Click", 5, 0, kNothing, L"IRegisterLinkedFilesAndLinks", 0},
      {"mcbMenuGetVersion_Click", 6, 5, kNothing, L"IOpen", 0},
      {"mcbMenuCheckin_Click", 7, 6, kNothing, L"IRegisterLinkedFilesAndLinks", 0},
      {"mcbMenuCheckout_Click", 8, 7, kNothing, L"ICheckOut", 0},
      {"mcbMenuLink_Click", 12, 9, kOk, L"SyncHeaderInfo", 0},
      {"mcbMenuChangeOwner_Click", 13, 10, kNothing, L"IChangeOwner", 0},
      {"mcbMenuOpenInWS_Click", 14, 11, kNothing, L"IOpenInWS", 0},
      {"mcbMenuVix_Click", 15, 0, kNothing, nullptr, 1},
      {"mcbToolBarVix_Click", 0, 12, kNothing, nullptr, 1},
      {"mcbMenuPreferences_Click", 16, 0, kEscape, nullptr, 0},
      {"mcbMenuUpdateDoc_Click", 17, 0, kNothing, L"UpdateVixObject", 0},
      {"mcbMenuUpdateFile_Click", 18, 0, kNothing, L"UpdateVixObject", 0},
      {"mcbMenuUpdateItem_Click", 19, 0, kNothing, L"UpdateVixObject", 0},
      {"mcbMenuFlagNewFile_Click", 20, 0, kYes, nullptr, 0},
      {"mcbMenuHelp_Click", 21, 13, kNothing, nullptr, 1},
      {"mcbMenuAbout_Click", 22, 0, kEscape, nullptr, 0},
      {"mcbMenuDisconnect_Click", 2, 2, kNothing, L"IDisconnect", 0},
  };
  for (const Case& c : cases) {
    for (Bar bar : {kMenu, kToolbar}) {
      const long position = bar == kMenu ? c.menu : c.toolbar;
      if (position == 0) continue;
      SCOPED_TRACE(std::string(c.handler) + (bar == kMenu ? " from the menu" : " from the toolbar"));
      connected_ = true;
      ComPtr<IDispatch> a = HeadedMail(L"ALPHA");
      ComPtr<IDispatch> b = HeadedMail(L"BRAVO");
      ComPtr<IDispatch> windowA = Open(a.get());
      ComPtr<IDispatch> windowB = Open(b.get());
      Put(b.get(), L"Body", L"an edit not saved");
      ASSERT_FALSE(Bool(Get(b.get(), L"Saved")));
      ComPtr<IDispatch> control = Control((bar == kMenu ? Popup(windowA.get()) : Toolbar(windowA.get())).get(), position);
      Put(control.get(), L"Enabled", true);  // Connect is off while connected

      outside::StartRecorder starts;
      const std::size_t shown = Script().Shown().size(), calls = named_->calls.size(), names = named_->named.size();
      const std::size_t logged = LogText().size();
      if (c.reply == kOk) Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
      if (c.reply == kYes) Script().Then(ui::Step::Answer(ui::Expect::Any(), IDYES));
      if (c.reply == kEscape) Script().Then(ui::Step::Escape(ui::Expect::Any()));
      Call(control.get(), L"Execute");

      EXPECT_EQ(Runs(LogText().substr(logged), c.handler), 1) << LogText().substr(logged);
      EXPECT_EQ(Script().PendingSteps(), 0u);
      EXPECT_EQ(Script().Shown().size(), shown + (c.reply == kNothing ? 0u : 1u));
      EXPECT_EQ(starts.Starts().size(), c.starts);
      const std::vector<std::wstring> added(named_->calls.begin() + static_cast<long>(calls), named_->calls.end());
      if (c.hostCall) {
        EXPECT_EQ(std::count(added.begin(), added.end(), c.hostCall), 1) << ::testing::PrintToString(added);
      }
      // Whatever the host was given names A's item, never B's.
      for (std::size_t i = names; i < named_->named.size(); ++i) {
        const std::wstring& text = named_->named[i];
        EXPECT_NE(text.find(L"ALPHA"), std::wstring::npos) << WideToUtf8(text);
        EXPECT_EQ(text.find(L"BRAVO"), std::wstring::npos) << WideToUtf8(text);
      }
      // B's window is still open, its edit unsaved and kept, its header as it was.
      EXPECT_TRUE(IsOpen(windowB.get()));
      EXPECT_EQ(Text(Get(b.get(), L"Body")), L"an edit not saved");
      EXPECT_FALSE(Bool(Get(b.get(), L"Saved")));
      EXPECT_NE(mail::GetUserText(b.get(), mail::kPdmDocHeader).find(L"BRAVO"), std::wstring::npos);
      EXPECT_EQ(Designer()->CurrentItem(), a.get());
      // Check out closes the window it was made in, and only that one, and opens the copy once.
      if (std::string(c.handler) == "mcbMenuCheckout_Click") {
        EXPECT_FALSE(IsOpen(windowA.get()));
        EXPECT_EQ(std::count(added.begin(), added.end(), L"IOpenCheckedOut"), 1);
      }
      if (std::string(c.handler) == "mcbMenuFlagNewFile_Click") {
        EXPECT_EQ(mail::GetUserText(a.get(), mail::kPdmDocHeader), L"");
      }
      for (IDispatch* w : {windowA.get(), windowB.get()})
        if (IsOpen(w)) Call(w, L"Close", {1L});
    }
  }
  EXPECT_TRUE(Script().Failures().empty());
}

// A control of no mail window (a button of Outlook's main window with a command's tag) runs its
// command once, on the current item, however many windows have bars: also when the window opened
// last is closed.
TEST_F(OutlookClicks, AClickOnTheMainWindowsBarRunsItsCommandOnce) {
  ComPtr<IDispatch> a = HeadedMail(L"ALPHA");
  ComPtr<IDispatch> b = HeadedMail(L"BRAVO");
  ComPtr<IDispatch> windowA = Open(a.get());
  ComPtr<IDispatch> windowB = Open(b.get());
  ComPtr<IDispatch> bar = Obj(Call(GetObj(outlook_.get(), L"CommandBars").get(), L"Add", {L"Main"}));
  ComPtr<IDispatch> button = Obj(Call(GetObj(bar.get(), L"Controls").get(), L"Add", {1L}));
  Put(button.get(), L"Tag", Text(Get(Control(Popup(windowA.get()).get(), 17).get(), L"Tag")).c_str());  // Update document

  struct Step {
    const char* what;
    IDispatch* close;        // the window closed before the click, or null
    const wchar_t* current;  // the item the command works on
  } steps[] = {
      {"both windows open", nullptr, L"BRAVO"},
      {"the window opened last closed", windowB.get(), L"BRAVO"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.close) Call(step.close, L"Close", {1L});
    const std::size_t logged = LogText().size(), names = named_->named.size();
    const long updates = named_->Count(L"UpdateVixObject");
    Call(button.get(), L"Execute");
    EXPECT_EQ(Runs(LogText().substr(logged), "mcbMenuUpdateDoc_Click"), 1) << LogText().substr(logged);
    EXPECT_EQ(named_->Count(L"UpdateVixObject"), updates + 1);
    ASSERT_EQ(named_->named.size(), names + 1);
    EXPECT_NE(named_->named.back().find(step.current), std::wstring::npos) << WideToUtf8(named_->named.back());
  }
  EXPECT_TRUE(IsOpen(windowA.get()));
}

TEST_F(OutlookAddIn, TheHeaderIsKeptUntilItIsWrittenIntoTheItem) {
  ComPtr<IDispatch> item = NewMail(L"headed");
  mail::SetUserText(item.get(), mail::kPdmDocHeader, L"<old/>");
  Call(item.get(), L"Save");
  Open(item.get());
  ComPtr<IDispatch> designer = mApplRegistration::GetOutlookDesigner();
  EXPECT_EQ(Text(Call(designer.get(), L"GetPdmDocHeader")), L"<old/>");
  // As the core calls it for a message file: the header and a result, which stays as it was.
  BSTR ret = SysAllocString(L"untouched");
  VARIANT args[2];
  args[0] = _variant_t(L"<new/>").Detach();
  VariantInit(&args[1]);
  args[1].vt = VT_BSTR | VT_BYREF;
  args[1].pbstrVal = &ret;
  EXPECT_EQ(DispatchInvoke(designer.get(), L"SetPdmDocHeader", DISPATCH_METHOD, std::span<const VARIANT>(args, 2), nullptr),
            S_OK);
  VariantClear(&args[0]);
  EXPECT_EQ(BstrToWstring(ret), L"untouched");
  SysFreeString(ret);
  EXPECT_EQ(Text(Call(designer.get(), L"GetPdmDocHeader")), L"<old/>");
  Call(item.get(), L"Close", {1L});  // nothing of it was in the item
  Open(item.get());
  EXPECT_EQ(mail::GetUserText(item.get(), mail::kPdmDocHeader), L"<old/>");
  Call(designer.get(), L"SetOutlookPdmDocHeader", {false});
  EXPECT_EQ(Text(Call(designer.get(), L"GetPdmDocHeader")), L"<new/>");
  EXPECT_TRUE(Bool(Get(item.get(), L"Saved")));
  Call(designer.get(), L"RemoveOutlookPdmDocHeader");
  EXPECT_EQ(Text(Call(designer.get(), L"GetPdmDocHeader")), L"");
}

// The host answering a change of owner: the header synchronised and editable, then the header of
// the new owner.
class OwnerHost : public coretest::HostDouble {
 public:
  HRESULT SyncHeaderInfo(BSTR*, BSTR, SHORT, BSTR* ret, VARIANT* editable) override {
    calls.push_back(L"SyncHeaderInfo");
    SysFreeString(*ret);
    *ret = SysAllocString(L"OK");
    if (editable) *editable = _variant_t(true).Detach();
    return S_OK;
  }
  HRESULT IChangeOwner(BSTR, BSTR* header, BSTR, BSTR* ret) override {
    calls.push_back(L"IChangeOwner");
    SysFreeString(*header);
    *header = SysAllocString(L"<PdmDocHeader>new owner</PdmDocHeader>");
    SysFreeString(*ret);
    *ret = SysAllocString(L"OK");
    return S_OK;
  }
};

// Change owner keeps the new owner's header in the designer; the item's property changes only when
// the header is written into it.
TEST_F(OutlookAddIn, ChangeOwnerKeepsTheNewHeaderUntilItIsWrittenIntoTheItem) {
  ComPtr<OwnerHost> owner = CreateInstance<OwnerHost>();
  ASSERT_EQ(TakeHostsPlace(owner.get()), S_OK);
  officecore::Process().mobjVixOffice = nullptr;  // the core attaches to this host

  connected_ = true;
  ComPtr<IDispatch> item = NewMail(L"owned");
  mail::SetUserText(item.get(), mail::kPdmDocHeader, L"<PdmDocHeader>old owner</PdmDocHeader>");
  Call(item.get(), L"Save");
  ComPtr<IDispatch> window = Open(item.get());
  Click(Popup(window.get()).get(), 13);
  EXPECT_EQ(std::count(host_->calls.begin(), host_->calls.end(), L"IChangeOwner"), 1);
  EXPECT_EQ(mail::GetUserText(item.get(), mail::kPdmDocHeader), L"<PdmDocHeader>old owner</PdmDocHeader>");
  EXPECT_TRUE(Bool(Get(item.get(), L"Saved")));
  ComPtr<IDispatch> designer = mApplRegistration::GetOutlookDesigner();
  Call(designer.get(), L"SetOutlookPdmDocHeader", {false});
  EXPECT_EQ(mail::GetUserText(item.get(), mail::kPdmDocHeader), L"<PdmDocHeader>new owner</PdmDocHeader>");
}

// Outlook closed while Word still uses the host keeps the connection; the last application to
// close ends it.
TEST_F(OutlookAddIn, ClosingOutlookBeforeTheLastOfficeApplicationKeepsTheConnection) {
  // The host counts the visible Word and Outlook's main window.
  host_->onOfficeApplsCount = [](SHORT* count) {
    *count = 0;
    for (AppKind k : {AppKind::Word, AppKind::Outlook}) *count += static_cast<SHORT>(office::RunningApplications(k).size());
    return S_OK;
  };
  ComPtr<IDispatch> word = Start(AppKind::Word);
  Click(Popup(word.get()).get(), 1);
  ASSERT_TRUE(connected_);
  Call(outlook_.get(), L"Quit");
  EXPECT_EQ(disconnects_, 0);
  EXPECT_TRUE(connected_);
  Call(word.get(), L"Quit");
  EXPECT_EQ(disconnects_, 1);
}

// The host's open request for a message file, as a table: the action and the read-only flag; the
// folder the item lands in and how it may be worked on.
TEST_F(OutlookAddIn, AFileBecomesOneItemInItsFolder) {
  struct Case {
    long action;
    bool readOnly;
    const wchar_t* folder;
    const wchar_t* rw;
  } cases[] = {
      {0, false, mail::kWorkFolder, L"RW"}, {0, true, mail::kWorkFolder, L"RO"},
      {1, false, mail::kTempFolder, L"RO"}, {2, false, mail::kWorkFolder, L"RW"},
      {7, false, mail::kWorkFolder, L""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    ++n;
    const std::wstring dataSet = L"Bracket " + std::to_wstring(n);
    const std::wstring file = MessageFile("case.msg", L"Bracket", dataSet.c_str());
    SetFileAttributes(file, FILE_ATTRIBUTE_READONLY);  // as the host delivers a viewed file
    const long before = Count(Folder(c.folder).get());
    Designer()->SetPdmDocHeader(L"<PdmDocHeader>" + dataSet + L"</PdmDocHeader>");
    Designer()->OpenFile(c.action, file, c.readOnly);
    ComPtr<IDispatch> folder = Folder(c.folder);
    ASSERT_TRUE(folder);
    EXPECT_EQ(Count(folder.get()), before + 1);
    ComPtr<IDispatch> item = mail::FindMailItemInFolder(folder.get(), dataSet);
    ASSERT_TRUE(item);
    EXPECT_EQ(item.get(), Designer()->CurrentItem());
    EXPECT_EQ(mail::GetUserText(item.get(), mail::kRWProperty), c.rw);
    EXPECT_EQ(mail::GetUserText(item.get(), mail::kPdmDocHeader), L"<PdmDocHeader>" + dataSet + L"</PdmDocHeader>");
    EXPECT_TRUE(Bool(Get(item.get(), L"Saved")));
    EXPECT_FALSE(fs::exists(Work("in/case.msg")));
    // Shown in a window with the bars.
    ComPtr<IDispatch> window = GetObj(outlook_.get(), L"ActiveInspector");
    EXPECT_EQ(GetObj(window.get(), L"CurrentItem").get(), item.get());
    EXPECT_TRUE(Popup(window.get()));
  }
  EXPECT_EQ(Count(mail::GetFolderByName(outlook_.get(), L"Drafts").get()), 0);
}

TEST_F(OutlookAddIn, AnItemOfTheSameDataSetIsReplacedOnlyWhenTheUserSaysSo) {
  struct Case {
    const char* name;
    const wchar_t* dataSet;
    int answer;  // 0: no question
    long items;  // in the folder afterwards
    const wchar_t* kept;
  } cases[] = {
      {"yes", L"Plan 1-1-07_10-00-00", IDYES, 1, L"new"},
      {"no", L"Plan 1-1-07_10-00-00", IDNO, 1, L"old"},
      {"no data-set name", nullptr, 0, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetWork();
    Designer()->OpenFile(0, MessageFile("plan.msg", L"old", c.dataSet), false);
    const long windows = Long(Get(GetObj(outlook_.get(), L"Inspectors").get(), L"Count"));
    if (c.answer) Script().Then(ui::Step::Answer(ui::Expect::Box(mResources::Text(L"LBL_OFFICE_INTEG_NAME")), c.answer));
    const std::wstring file = MessageFile("plan.msg", L"new", c.dataSet);
    const std::size_t shown = backend_->Shown().size();
    Designer()->OpenFile(0, file, false);
    EXPECT_EQ(Script().PendingSteps(), 0u);
    EXPECT_EQ(backend_->Shown().size(), shown + (c.answer ? 1 : 0));
    if (c.answer) {
      EXPECT_TRUE(ShownText(mResources::Text(L"MSG_MESSAGE_EXISTS"), shown));
    }
    ComPtr<IDispatch> work = Folder(mail::kWorkFolder);
    EXPECT_EQ(Count(work.get()), c.items);
    if (c.kept) {
      EXPECT_EQ(Text(Get(First(work.get()).get(), L"Subject")), c.kept);
    }
    if (c.answer == IDNO) {
      EXPECT_EQ(Long(Get(GetObj(outlook_.get(), L"Inspectors").get(), L"Count")), windows);  // nothing opened
    }
    EXPECT_FALSE(fs::exists(Work("in/plan.msg")));
  }
}

TEST_F(OutlookAddIn, LocalFoldersCarryTheBodyOverTheMove) {
  WriteText(appDir_ / "OutlookConfig.xml",
            "<SETTINGS><MAIL_BOX><LOCAL_FOLDERS>1</LOCAL_FOLDERS></MAIL_BOX></SETTINGS>");
  const wchar_t* html = L"<html><body><p>Bracket <b>B</b></p></body></html>";
  Designer()->OpenFile(0, MessageFile("html.msg", L"html", L"H 1", html), false);
  Designer()->OpenFile(0, MessageFile("plain.msg", L"plain", L"P 1", nullptr, L"line one\r\nline two"), false);
  ComPtr<IDispatch> work = Folder(mail::kWorkFolder);
  ComPtr<IDispatch> h = mail::FindMailItemInFolder(work.get(), L"H 1");
  ComPtr<IDispatch> p = mail::FindMailItemInFolder(work.get(), L"P 1");
  ASSERT_TRUE(h && p);
  EXPECT_EQ(Text(Get(h.get(), L"HTMLBody")), html);
  EXPECT_EQ(Long(Get(p.get(), L"BodyFormat")), 1);
  EXPECT_EQ(Text(Get(p.get(), L"Body")), L"line one\r\nline two");
  EXPECT_EQ(Count(work.get()), 2);
}

TEST_F(OutlookAddIn, AFileThatIsNoMessageIsKeptAndReported) {
  fs::create_directories(Work("in"));
  WriteText(Work("in/broken.msg"), "not a message");
  const std::wstring file = Utf8ToWide(Work("in/broken.msg").string());
  const std::size_t shown = backend_->Shown().size();
  Script().Then(ui::Step::Answer(ui::Expect::Box(mResources::Text(L"LBL_OFFICE_INTEG_NAME")), IDOK));
  Designer()->OpenFile(1, file, true);
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_TRUE(ShownText(file, shown));
  EXPECT_TRUE(fs::exists(Work("in/broken.msg")));
  EXPECT_EQ(Count(Folder(mail::kTempFolder).get()), 0);
}

// The host itself hands a message file over to the loaded designer.
class OutlookContract : public OutlookAddIn {
 protected:
  bool RealHost() const override { return true; }
};

TEST_F(OutlookContract, TheHostsOpenRequestForAMessageReachesTheOutlookDesigner) {
  const std::wstring file = MessageFile("viewed.msg", L"Viewed mail", L"Viewed 3-5-07_14-07-09");
  mConnections::VixOffice();
  ComPtr<_CMain> host = SharedHost();
  ASSERT_TRUE(host);
  const std::wstring header = L"<PdmDocHeader><EDITABLE>0</EDITABLE></PdmDocHeader>";
  ASSERT_EQ(host->CallApp2OpenFile(QUERY_VIEW, testarrays::MakeList(0, {file}, VT_VARIANT),
                                   testarrays::MakeList(0, {header}, VT_VARIANT)),
            S_OK);
  EXPECT_FALSE(officecore::Process().bInPdmProcess);
  ComPtr<IDispatch> temp = Folder(mail::kTempFolder);
  ASSERT_EQ(Count(temp.get()), 1);
  ComPtr<IDispatch> item = First(temp.get());
  EXPECT_EQ(mail::GetUserText(item.get(), mail::kPdmDocHeader), header);
  EXPECT_EQ(mail::GetUserText(item.get(), mail::kRWProperty), L"RO");
  EXPECT_FALSE(fs::exists(Work("in/viewed.msg")));
}

}  // namespace outlook_add_in_test
}  // namespace
