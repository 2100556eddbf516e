// The designers as their applications load and unload them: registration, connection, the bars
// and their masks, the template, clicks, and the registered add-in keys.
#include "Lanternplug/testsupport/DesignerTest.h"
#include "Platform/OleAuto/Guid.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Process.h"

namespace {

using namespace designertest;
using office::AppKind;

constexpr wchar_t kDisconnectedMenu[] = L"1000000000000000000011";
constexpr wchar_t kDisconnectedToolbar[] = L"1000000000011";

class Frame : public DesignerTest {};

TEST_F(Frame, TheAddInKeysAreTheOnesOfficeReads) {
  struct Key {
    const wchar_t* path;
    const wchar_t* friendly;
    const wchar_t* purpose;
  } keys[] = {
      {L"Software\\Microsoft\\Office\\Word\\Addins\\VixOfficeAddin.dsrWord", L"VIX Word Addin",
       L"Purpose: COM Add-in for Microsoft Word"},
      {L"Software\\Microsoft\\Office\\Excel\\Addins\\VixOfficeAddin.dsrExcel", L"VIX Excel Addin",
       L"Purpose: COM Add-in for Microsoft Excel"},
  };
  for (const Key& k : keys) {
    std::wstring friendly, description;
    DWORD load = 0, safe = 7;
    EXPECT_EQ(RegGetString(HKEY_CURRENT_USER, k.path, L"FriendlyName", &friendly), ERROR_SUCCESS);
    EXPECT_EQ(friendly, k.friendly);
    EXPECT_EQ(RegGetString(HKEY_CURRENT_USER, k.path, L"Description", &description), ERROR_SUCCESS);
    EXPECT_EQ(description, std::wstring(k.purpose) + L"\r\nOwner: VIX - PDM integration suite");
    EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, k.path, L"LoadBehavior", &load), ERROR_SUCCESS);
    EXPECT_EQ(load, 3u);
    EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, k.path, L"CommandLineSafe", &safe), ERROR_SUCCESS);
    EXPECT_EQ(safe, 0u);
  }
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(L"VixOfficeAddin.dsrWord", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_dsrWord);
  EXPECT_EQ(CLSIDFromProgID(L"VixOfficeAddin.dsrExcel", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_dsrExcel);
  // Every designer names the library's type library, "VixOfficeAddin" 1.0, registered with them.
  auto value = [](const std::wstring& key) {
    std::wstring out;
    return RegGetString(HKEY_CLASSES_ROOT, key, L"", &out) == ERROR_SUCCESS ? out : L"<missing>";
  };
  const std::wstring libKey = L"TypeLib\\" + GuidToString(LIBID_VixOfficeAddin);
  for (const CLSID& designer : {CLSID_dsrWord, CLSID_dsrExcel, CLSID_dsrPowerPoint, CLSID_dsrProject, CLSID_dsrOutlook})
    EXPECT_EQ(value(L"CLSID\\" + GuidToString(designer) + L"\\TypeLib"), GuidToString(LIBID_VixOfficeAddin));
  EXPECT_EQ(value(libKey + L"\\1.0"), L"VixOfficeAddin");
  // Unregistering takes the add-in keys and the classes away again.
  ASSERT_EQ(designers::RegisterLibrary(Utf8ToWide(LANTERNPLUG_LIBRARY_PATH), false), S_OK);
  std::wstring gone;
  EXPECT_NE(RegGetString(HKEY_CURRENT_USER, keys[0].path, L"FriendlyName", &gone), ERROR_SUCCESS);
  EXPECT_NE(CLSIDFromProgID(L"VixOfficeAddin.dsrExcel", &clsid), S_OK);
  EXPECT_EQ(value(libKey + L"\\1.0"), L"<missing>");
}

// The core's public classes are registered under their class ids and made by their ProgIDs.
TEST_F(Frame, TheCoresPublicClassesAreCreatable) {
  const std::pair<const wchar_t*, CLSID> classes[] = {
      {L"VixOfficeAddin.CPdmDocHeader", CLSID_CPdmDocHeader},
      {L"VixOfficeAddin.clsPrefrences", CLSID_clsPrefrences},
      {L"VixOfficeAddin.clsLinkToObject", CLSID_clsLinkToObject},
      {L"VixOfficeAddin.clsDefultsWrapper", CLSID_clsDefultsWrapper},
      {L"VixOfficeAddin.clsManualId", CLSID_clsManualId},
      {L"VixOfficeAddin.CVixOfficeLog", CLSID_CVixOfficeLog},
  };
  for (const auto& [progId, expected] : classes) {
    SCOPED_TRACE(WideToUtf8(progId));
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    EXPECT_EQ(clsid, expected);
    ComPtr<IDispatch> made;
    EXPECT_EQ(CoCreateInstance(expected, nullptr, CLSCTX_INPROC_SERVER, made.put()), S_OK);
    EXPECT_TRUE(made);
  }
}

// A designer made by its class id answers its default interface (_dsrWord, ...) as its dispatch
// face, one object with the add-in interface Office asks for.
TEST_F(Frame, EachDesignerAnswersItsDefaultInterface) {
  const struct {
    const char* name;
    CLSID clsid;
    IID defaultIid;
  } designers[] = {
      {"dsrWord", CLSID_dsrWord, IID__dsrWord},
      {"dsrExcel", CLSID_dsrExcel, IID__dsrExcel},
      {"dsrPowerPoint", CLSID_dsrPowerPoint, IID__dsrPowerPoint},
      {"dsrProject", CLSID_dsrProject, IID__dsrProject},
      {"dsrOutlook", CLSID_dsrOutlook, IID__dsrOutlook},
  };
  for (const auto& d : designers) {
    SCOPED_TRACE(d.name);
    ComPtr<IUnknown> made;
    ASSERT_EQ(CoCreateInstance(d.clsid, nullptr, CLSCTX_INPROC_SERVER, made.put()), S_OK);
    ComPtr<IDispatch> face;
    ASSERT_EQ(made->QueryInterface(d.defaultIid, reinterpret_cast<void**>(face.put())), S_OK);
    ASSERT_TRUE(face);
    ComPtr<IUnknown> identity;
    ASSERT_EQ(face->QueryInterface(IUnknown::kIid, reinterpret_cast<void**>(identity.put())), S_OK);
    EXPECT_EQ(identity.get(), made.get());
    // The face is the designer's dispatch interface: its members are found by name.
    LPOLESTR name = const_cast<LPOLESTR>(L"ConnectSequent");
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(face->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    ComPtr<IUnknown> addIn;
    EXPECT_EQ(face->QueryInterface(office::IDTExtensibility2::kIid, reinterpret_cast<void**>(addIn.put())), S_OK);
    // Another designer's interface is not this one's.
    const IID& other = d.defaultIid == IID__dsrWord ? IID__dsrExcel : IID__dsrWord;
    ComPtr<IUnknown> none;
    EXPECT_EQ(made->QueryInterface(other, reinterpret_cast<void**>(none.put())), E_NOINTERFACE);
  }
}

// Loading and unloading, as a table: which applications start (and whether visible), whether an
// open request waits; what the designers and the host see.
TEST_F(Frame, LoadAndUnload) {
  struct Case {
    const char* name;
    std::vector<AppKind> apps;
    bool hiddenExcel;  // an Excel made by automation instead of a started one
    bool pending;
    bool loadsWord, loadsExcel;
    bool connected;
  } cases[] = {
      {"word", {AppKind::Word}, false, false, true, false, false},
      {"excel", {AppKind::Excel}, false, false, false, true, false},
      {"hidden excel", {}, true, false, false, false, false},
      {"word with a pending open", {AppKind::Word}, false, true, true, false, true},
      {"word and excel", {AppKind::Word, AppKind::Excel}, false, false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connected_ = false;
    connects_.clear();
    disconnects_ = 0;
    fs::remove_all(Machine().Native(run_ + "/hub"));
    RegDeleteTree(HKEY_CLASSES_ROOT, kAddin2XmlServerKey);
    if (c.pending) PendingOpen();
    std::vector<ComPtr<IDispatch>> apps;
    for (AppKind k : c.apps) apps.push_back(Start(k));
    ComPtr<IDispatch> hidden;
    if (c.hiddenExcel) {
      ASSERT_EQ(office::GetObject(L"", L"Excel.Application", hidden.put()), S_OK);
    }
    EXPECT_EQ(bool(WordOf()), c.loadsWord);
    EXPECT_EQ(bool(ExcelOf()), c.loadsExcel);
    if (hidden) {
      EXPECT_FALSE(Popup(hidden.get()));
    }
    EXPECT_EQ(connects_, c.pending ? std::vector<bool>{true} : std::vector<bool>{});
    for (const ComPtr<IDispatch>& app : apps) {
      ASSERT_TRUE(Popup(app.get()));
      ASSERT_TRUE(Toolbar(app.get()));
      EXPECT_EQ(States(Popup(app.get()).get(), L"Visible"), designers::kMenuVisible);
      EXPECT_EQ(States(Toolbar(app.get()).get(), L"Visible"), designers::kToolbarVisible);
      if (c.connected) {
        // Connected without a document: the read-only masks.
        EXPECT_EQ(MenuEnabled(app.get()), designers::kMenuReadOnly);
        EXPECT_EQ(ToolbarEnabled(app.get()), designers::kToolbarReadOnly);
      } else {
        EXPECT_EQ(MenuEnabled(app.get()), kDisconnectedMenu);
        EXPECT_EQ(ToolbarEnabled(app.get()), kDisconnectedToolbar);
      }
    }
    if (c.loadsWord) {
      EXPECT_EQ(WordOf()->m_objApplName, L"Microsoft Word");
      EXPECT_EQ(WordOf()->ProgId(), L"VixOfficeAddin.dsrWord");
      // The folders of the integration exist.
      EXPECT_TRUE(FolderExists(mGlobals::strTempDir()));
      EXPECT_TRUE(FolderExists(mGlobals::strWorkDir()));
      // The add-in template is loaded and not left changed; the user's context is back.
      ComPtr<IDispatch> addIns = GetObj(apps.front().get(), L"AddIns");
      EXPECT_EQ(Long(Get(addIns.get(), L"Count")), 1);
      ComPtr<IDispatch> vix = GetObj(GetObj(apps.front().get(), L"Templates").get(), L"Item", {L"VixWordTemplate.dot"});
      EXPECT_TRUE(Bool(Get(vix.get(), L"Saved")));
      EXPECT_EQ(Text(Get(GetObj(apps.front().get(), L"CustomizationContext").get(), L"Name")), L"Normal.dot");
      // The installed template is one Word opens.
      const std::wstring dot = Utf8ToWide((appDir_ / "VixWordTemplate.dot").string());
      ComPtr<IDispatch> fromTemplate = Obj(Call(GetObj(apps.front().get(), L"Documents").get(), L"Add", {dot.c_str()}));
      Call(fromTemplate.get(), L"Close", {false});
    }
    // The last application to close disconnects and empties the temporary folder; another still
    // open keeps the connection and the folder's files.
    const std::wstring leftover = mGlobals::strTempDir() + L"viewed.doc";
    ASSERT_TRUE(WriteFileBytes(leftover, "x"));
    const std::size_t boxes = Script().Shown().size();
    for (std::size_t i = 0; i < apps.size(); ++i) {
      Call(apps[i].get(), L"Quit");
      const bool last = i + 1 == apps.size();
      EXPECT_EQ(disconnects_, last ? 1 : 0) << "after quitting application " << i;
      EXPECT_EQ(FileExists(leftover), !last) << "after quitting application " << i;
    }
    EXPECT_EQ(Script().Shown().size(), boxes) << "a question at the end";
    EXPECT_FALSE(WordOf());
    EXPECT_FALSE(ExcelOf());
    if (hidden) {
      // The hidden Excel's add-in never loaded, so its unload does nothing, though the host would
      // take it for the last Office application.
      auto counted = host_->onOfficeApplsCount;
      host_->onOfficeApplsCount = [](SHORT* count) {
        *count = 1;
        return S_OK;
      };
      Call(hidden.get(), L"Quit");
      EXPECT_EQ(disconnects_, 0);
      EXPECT_TRUE(FileExists(leftover));
      host_->onOfficeApplsCount = counted;
    }
    DeleteFile(leftover);
  }
}

// Word hidden by the time the add-in unloads (automation took it over): only the handlers are let
// go; the add-in template stays among Word's add-ins, the connection is not ended and the
// temporary folder keeps its files, though the host would take Word for the last application.
TEST_F(Frame, AWordNoLongerVisibleAtUnloadOnlyLetsGoOfItsHandlers) {
  PendingOpen();
  ComPtr<IDispatch> word = Start(AppKind::Word);
  ComPtr<designers::WordDesigner> d = WordOf();
  ASSERT_TRUE(d);
  ASSERT_TRUE(connected_);
  host_->onOfficeApplsCount = [](SHORT* count) {
    *count = 1;
    return S_OK;
  };
  const std::wstring leftover = mGlobals::strTempDir() + L"viewed.doc";
  ASSERT_TRUE(WriteFileBytes(leftover, "x"));
  Put(word.get(), L"Visible", false);
  EXPECT_EQ(d->OnDisconnection(0, nullptr), S_OK);
  EXPECT_EQ(disconnects_, 0);
  EXPECT_TRUE(connected_);
  EXPECT_TRUE(FileExists(leftover));
  EXPECT_EQ(Long(Get(GetObj(word.get(), L"AddIns").get(), L"Count")), 1);
  EXPECT_FALSE(WordOf());  // no longer registered with the core
  // Word's events no longer reach it.
  Call(GetObj(word.get(), L"Documents").get(), L"Add");
  EXPECT_EQ(d->DocCount(), 0);
  Call(word.get(), L"Quit", {false});
  DeleteFile(leftover);
}

TEST_F(Frame, StartingTwiceLeavesOnePopupAndOneToolbar) {
  for (int i = 0; i < 2; ++i) {
    ComPtr<IDispatch> word = Start(AppKind::Word);
    EXPECT_TRUE(Popup(word.get()));  // Popup fails the test on a second popup
    EXPECT_TRUE(Toolbar(word.get()));
    EXPECT_EQ(Long(Get(GetObj(Popup(word.get()).get(), L"Controls").get(), L"Count")), 22);
    EXPECT_EQ(Long(Get(GetObj(Toolbar(word.get()).get(), L"Controls").get(), L"Count")), 13);
    // A second load in the same Word (the add-in connected again) rebuilds rather than adds.
    ComPtr<designers::WordDesigner> again = office::Make<designers::WordDesigner>();
    again->OnConnection(word.get(), 0, nullptr, nullptr);
    EXPECT_TRUE(Popup(word.get()));
    EXPECT_TRUE(Toolbar(word.get()));
    again->OnDisconnection(0, nullptr);
    Call(word.get(), L"Quit");
  }
}

TEST_F(Frame, TheButtonsCarryTheirCaptionsTagsAndGroups) {
  ComPtr<IDispatch> excel = Start(AppKind::Excel);
  ComPtr<IDispatch> menu = GetObj(Popup(excel.get()).get(), L"Controls");
  ComPtr<IDispatch> checkin = GetObj(menu.get(), L"Item", {7L});
  EXPECT_EQ(Text(Get(checkin.get(), L"Caption")), L"Check In");
  EXPECT_EQ(Text(Get(checkin.get(), L"Tag")), L"Check In_Word");
  EXPECT_EQ(Text(Get(checkin.get(), L"TooltipText")), L"TooltipCheck In");
  EXPECT_EQ(Text(Get(checkin.get(), L"OnAction")), L"!<Check In>");
  EXPECT_EQ(Long(Get(checkin.get(), L"Style")), 11);
  std::wstring groups;
  for (long i = 1; i <= 22; ++i) groups += Bool(Get(GetObj(menu.get(), L"Item", {i}).get(), L"BeginGroup")) ? L'1' : L'0';
  EXPECT_EQ(groups, L"0011000010011010100010");
  ComPtr<IDispatch> tools = GetObj(Toolbar(excel.get()).get(), L"Controls");
  ComPtr<IDispatch> vix = GetObj(tools.get(), L"Item", {12L});
  EXPECT_EQ(Text(Get(vix.get(), L"Caption")), L"PDM Client");
  EXPECT_EQ(Text(Get(vix.get(), L"TooltipText")), L"PDM Client");
  EXPECT_EQ(Long(Get(vix.get(), L"Style")), 1);
  groups.clear();
  for (long i = 1; i <= 13; ++i) groups += Bool(Get(GetObj(tools.get(), L"Item", {i}).get(), L"BeginGroup")) ? L'1' : L'0';
  EXPECT_EQ(groups, L"0011001111011");
  EXPECT_EQ(Long(Get(Toolbar(excel.get()).get(), L"Position")), 1);
}

TEST_F(Frame, AToolbarClickRunsItsHandlerOnce) {
  ComPtr<IDispatch> word = Start(AppKind::Word);
  // About switched off beforehand.
  Put(GetObj(GetObj(Popup(word.get()).get(), L"Controls").get(), L"Item", {22L}).get(), L"Enabled", false);
  // Connect on the toolbar shares its tag with the menu entry: one connection.
  Click(Toolbar(word.get()).get(), 1);
  EXPECT_EQ(connects_, std::vector<bool>{false});
  // Connected with no document: the no-document masks, About as it was.
  EXPECT_EQ(MenuEnabled(word.get()), L"0100010000000000000110");
  EXPECT_EQ(ToolbarEnabled(word.get()), L"0100100000011");
  // The client program, from the parent folder of the library's folder: the toolbar's own button
  // and the menu's entry start it once each.
  std::vector<std::wstring> started;
  {
    ScopedStartInterceptor intercept([&](const StartRequest& r) {
      started.push_back(r.program);
      return StartResult{};
    });
    Click(Toolbar(word.get()).get(), 12);
    Call(GetObj(word.get(), L"Documents").get(), L"Add");
    WordOf()->ConnectSequent();
    Click(Popup(word.get()).get(), 15);
  }
  const std::wstring vix = Utf8ToWide(Machine().Native(run_ + "/vix.exe"));
  EXPECT_EQ(started, (std::vector<std::wstring>{vix, vix}));
  // Check in on the toolbar shares its tag with the menu entry: in print preview it says so once.
  Put(GetObj(GetObj(word.get(), L"ActiveWindow").get(), L"View").get(), L"Type", 4L);
  const std::size_t shown = Script().Shown().size();
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
  Click(Toolbar(word.get()).get(), 6);
  EXPECT_EQ(Script().PendingSteps(), 0u);
  ASSERT_EQ(Script().Shown().size(), shown + 1);
  EXPECT_EQ(Script().Shown().back().text, mResources::Text(L"MSG_INVALID_IN_PRINTPRIVIEW"));
  // Disconnect from the menu: the disconnected masks and the idle text.
  Click(Popup(word.get()).get(), 2);
  EXPECT_EQ(disconnects_, 1);
  EXPECT_EQ(MenuEnabled(word.get()), kDisconnectedMenu);
  EXPECT_EQ(Text(Get(word.get(), L"StatusBar")), L"Ready");
}

TEST_F(Frame, ARefusedConnectLeavesTheDisconnectedStateAndAFailingClickShowsIdle) {
  ComPtr<IDispatch> excel = Start(AppKind::Excel);
  refuseConnect_ = true;
  Click(Popup(excel.get()).get(), 1);
  EXPECT_EQ(MenuEnabled(excel.get()), kDisconnectedMenu);
  EXPECT_EQ(Text(Get(excel.get(), L"StatusBar")), L"Ready");
  // Connected with a workbook open: the role's masks; a role the rights do not know changes no
  // enabled state.
  refuseConnect_ = false;
  Call(GetObj(excel.get(), L"Workbooks").get(), L"Add");
  role_ = 6;
  Click(Popup(excel.get()).get(), 1);
  EXPECT_EQ(MenuEnabled(excel.get()), L"0111111110011111111111");
  EXPECT_EQ(ToolbarEnabled(excel.get()), L"0111111111111");
  role_ = 42;
  ExcelOf()->ConnectSequent();
  EXPECT_EQ(MenuEnabled(excel.get()), L"0111111110011111111111");
  // The client program missing: the click logs and ends idle; Excel goes on.
  Click(Toolbar(excel.get()).get(), 12);
  EXPECT_EQ(Text(Get(excel.get(), L"StatusBar")), L"Ready");
}

TEST_F(Frame, ChangeProjectAndFlagAsNewFile) {
  ComPtr<IDispatch> word = Start(AppKind::Word);
  role_ = 8;
  Click(Popup(word.get()).get(), 1);
  ComPtr<IDispatch> doc = Obj(Call(GetObj(word.get(), L"Documents").get(), L"Add"));
  WordOf()->ConnectSequent();
  std::wstring ret;
  WordOf()->SetPdmDocHeader(doc.get(), L"<PdmDocHeader/>", ret);
  ASSERT_EQ(ret, L"OK");
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
  WordOf()->Run(designers::Command::ChangeProject);
  ASSERT_FALSE(Script().Shown().empty());
  EXPECT_EQ(Script().Shown().back().text, L"ChangeProject is not enabled in this version");
  EXPECT_EQ(Script().Shown().back().icon, ui::Icon::Kind::None);  // a plain box
  // Answered No, nothing changes; Yes removes the header, unsaved.
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDNO));
  Click(Popup(word.get()).get(), 20);
  EXPECT_EQ(Script().Shown().back().text, mResources::Text(L"MSG_FLAG_AS_NEW_FILE"));
  EXPECT_EQ(Script().Shown().back().icon, ui::Icon::Kind::None);
  EXPECT_EQ(Script().Shown().back().buttons, (std::vector<int>{IDYES, IDNO}));
  EXPECT_EQ(Text(WordOf()->GetPdmDocHeader(doc.get())), L"<PdmDocHeader/>");
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDYES));
  Click(Popup(word.get()).get(), 20);
  EXPECT_EQ(WordOf()->GetPdmDocHeader(doc.get()).vt, VT_EMPTY);
  EXPECT_FALSE(Bool(Get(doc.get(), L"Saved")));
  // With no document open the command does nothing.
  Call(doc.get(), L"Close", {false});
  const std::size_t shown = Script().Shown().size();
  WordOf()->Run(designers::Command::FlagNewFile);
  EXPECT_EQ(Script().Shown().size(), shown);
}

}  // namespace

namespace {

using namespace designertest;

TEST_F(Frame, GetVersionAsksTheHostsQueryAndPutsEverythingBack) {
  ComPtr<IDispatch> excel = Start(office::AppKind::Excel);
  Click(Popup(excel.get()).get(), 1);
  Put(excel.get(), L"AskToUpdateLinks", false);
  Put(excel.get(), L"WindowState", -4140L);
  const std::size_t before = host_->calls.size();
  Click(Popup(excel.get()).get(), 6);
  std::vector<std::wstring> calls(host_->calls.begin() + static_cast<long>(before), host_->calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), L"IOpen"), calls.end());
  EXPECT_FALSE(officecore::Process().bApplAskedForGetVersion);
  EXPECT_FALSE(Bool(Get(excel.get(), L"AskToUpdateLinks")));
  EXPECT_EQ(Long(Get(excel.get(), L"WindowState")), -4140);
  EXPECT_EQ(Long(Get(GetObj(excel.get(), L"Workbooks").get(), L"Count")), 0);  // the scratch workbook is gone
  EXPECT_EQ(Text(Get(excel.get(), L"StatusBar")), L"Ready");
  // Word: in print preview the command only says so.
  ComPtr<IDispatch> word = Start(office::AppKind::Word);  // connected already: the connection is shared
  Call(GetObj(word.get(), L"Documents").get(), L"Add");
  Put(GetObj(GetObj(word.get(), L"ActiveWindow").get(), L"View").get(), L"Type", 4L);
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
  const std::size_t asked = host_->calls.size();
  Click(Popup(word.get()).get(), 6);
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_EQ(Script().Shown().back().text, mResources::Text(L"MSG_INVALID_IN_PRINTPRIVIEW"));
  for (std::size_t i = asked; i < host_->calls.size(); ++i) EXPECT_NE(host_->calls[i], L"IOpen");
}

}  // namespace
