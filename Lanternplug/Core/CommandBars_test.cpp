// The PDM menu and toolbar of an application and the masks of the roles.
#include "Lanternplug/Core/CommandBars.h"

#include "Lanternplug/Core/Late.h"
#include "Lanternplug/testsupport/CoreTest.h"
#include "Platform/Office/CommandBars.h"

namespace {
namespace core_command_bars_test {

using coretest::CoreTest;
namespace late = officecore::late;
namespace fs = std::filesystem;

// Each role is tried under both its number and its name; the disconnected menu mask is the same
// for every role, while the disconnected toolbar mask is not. Roles and states match only exactly:
// a lower-case name, a number past 8, an empty role, a lower-case state or an unknown state all
// give an empty mask.
TEST(Authorize, MasksByRoleNumberAndName) {
  // One row per role: its two spellings and the connected menu, connected toolbar and disconnected
  // toolbar masks expected for it.
  struct Case {
    const wchar_t* number;
    const wchar_t* name;
    const wchar_t* menu;
    const wchar_t* toolbar;
    const wchar_t* toolbarOff;
  } cases[] = {
      {L"8", L"GENERAL_ADMINISTRATOR", L"0111111111111111111111", L"0111111111111", L"1000000000011"},
      {L"7", L"PROJECT_ADMINISTRATOR", L"0111111111111111111111", L"0111111111111", L"1000000000011"},
      {L"6", L"APPROVER", L"0111111110011111111111", L"0111111111111111", L"1000000000000011"},
      {L"5", L"SPECIALIST", L"0111110110011110000111", L"0111101111111", L"1000000000011"},
      {L"4", L"DESIGNER", L"0111110110011110000111", L"0111101111111", L"1000000000011"},
      {L"3", L"INITIATOR", L"011011001000110000111", L"0110100101111", L"1000000000011"},
      {L"2", L"LIMTED_USER", L"0110010010000000000111", L"0110100100011", L"1000000000011"},
      {L"1", L"OBSERVER", L"0110010010000000000011", L"0110100100011", L"1000000000000011"},
      {L"0", L"UNRECOGNIZED", L"0110010000000000000011", L"0110100000011", L"1000000000011"},
  };
  for (const Case& c : cases) {
    for (const wchar_t* role : {c.number, c.name}) {
      // Names the spelling in a failure message, since both spellings of a row share the same
      // expectations.
      SCOPED_TRACE(WideToUtf8(role));
      EXPECT_EQ(mAuthorize::getCbarState(role, L"CONNECTED"), c.menu);
      EXPECT_EQ(mAuthorize::getTbarState(role, L"CONNECTED"), c.toolbar);
      EXPECT_EQ(mAuthorize::getCbarState(role, L"DISCONNECTED"), L"1000000000000000000011");
      EXPECT_EQ(mAuthorize::getTbarState(role, L"DISCONNECTED"), c.toolbarOff);
    }
  }
  for (const wchar_t* role : {L"general_administrator", L"9", L""}) {
    EXPECT_EQ(mAuthorize::getCbarState(role, L"CONNECTED"), L"");
    EXPECT_EQ(mAuthorize::getTbarState(role, L"DISCONNECTED"), L"");
  }
  EXPECT_EQ(mAuthorize::getCbarState(L"8", L"connected"), L"");
  EXPECT_EQ(mAuthorize::getTbarState(L"8", L"IDLE"), L"");
}

// Loads the captions and pictures and attaches to a running or new Word application, so Word is
// the host in every test that does not pass an inspector.
class Bars : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // The button pictures beside the library.
    const fs::path bitmaps = fs::path(OFFICE_RESOURCES_PATH).parent_path() / "Bitmaps";
    // The pictures are looked up by file name beside the library folder, so they must be copied
    // before InitResourcesForMenuToolbar. A picture that fails to load is skipped, and Picture
    // would then return null.
    fs::create_directories(coretest::Machine().Native("bin/Bitmaps"));
    for (const auto& e : fs::directory_iterator(bitmaps))
      fs::copy_file(e.path(), fs::path(coretest::Machine().Native("bin/Bitmaps")) / e.path().filename(),
                    fs::copy_options::overwrite_existing);
    mCommandBars::InitResourcesForMenuToolbar();
    ASSERT_EQ(office::GetObject(L"", L"Word.Application", app_.put()), S_OK);
  }
  void TearDown() override {
    // Resources are unloaded again even when the test has already unloaded them, as
    // TheResourcesAreLoaded does.
    mCommandBars::UnInitResourcesForMenuToolbar();
    DispatchInvoke(app_.get(), L"Quit", DISPATCH_METHOD, {}, nullptr);
    // Drops the fixture's reference to Word before the base teardown runs.
    app_ = nullptr;
    CoreTest::TearDown();
  }
  // The PDM menu and toolbar with `menuEntries` and `buttons` entries, as a designer builds them
  // (in a mail window when an inspector is given).
  void Build(int menuEntries, int buttons, IDispatch* inspector = nullptr) {
    const std::wstring& name = mCommandBars::Caption(L"MENU_VIX_NAME");
    std::wstring status;
    ComPtr<IDispatch> menu, toolbar;
    // When an inspector is given, both the popup and the toolbar go to the mail window instead of
    // to the application.
    mCommandBars::CbarAddMenu(inspector ? inspector : app_.get(), name, menu, status);
    ASSERT_EQ(status, L"OK");
    ASSERT_TRUE(menu);
    for (int i = 1; i <= menuEntries; ++i) {
      // Only the second entry starts a group, which BuildingTwice checks with entries[1] and
      // entries[0].
      mCommandBars::CbarAddMenuButton(menu.get(), L"", L"Entry " + std::to_wstring(i),
                                      mCommandBars::Picture(L"CONNECT_BMP"), i == 2, status);
      ASSERT_EQ(status, L"OK");
    }
    if (inspector)
      mCommandBars::CbarAddInspectorToolBar(inspector, name, toolbar, status);
    else
      mCommandBars::CbarAddToolBar(app_.get(), name, toolbar, status);
    ASSERT_EQ(status, L"OK");
    ASSERT_TRUE(toolbar);
    // The status of each toolbar button is not checked here; the toolbar itself was asserted
    // above.
    for (int i = 1; i <= buttons; ++i)
      mCommandBars::CbarAddToolBarButton(toolbar.get(), L"", L"Button " + std::to_wstring(i),
                                         mCommandBars::Picture(L"REGISTER_BMP"), false, status);
  }
  office::CommandBars* Set(IDispatch* owner = nullptr) {
    // Reads the CommandBars property late-bound and unwraps it to the test's native command bar
    // type.
    _variant_t bars = late::Get(owner ? owner : app_.get(), L"CommandBars");
    return office::Native<office::CommandBars>(bars.pdispVal).get();
  }
  // Gathers the children of every popup on the active menu bar whose caption is the PDM name; with
  // no such popup the result is empty.
  std::vector<office::CommandBarControl*> MenuEntries(IDispatch* owner = nullptr) {
    std::vector<office::CommandBarControl*> out;
    for (auto& c : Set(owner)->ActiveMenuBar()->Controls())
      if (c->Caption() == mCommandBars::Caption(L"MENU_VIX_NAME"))
        for (auto& e : c->Children()) out.push_back(e.get());
    return out;
  }

  ComPtr<IDispatch> app_;
};

TEST_F(Bars, TheResourcesAreLoaded) {
  EXPECT_EQ(mCommandBars::Caption(L"MENU_VIX_NAME"), L"Oxa PDM");
  EXPECT_EQ(mCommandBars::Caption(L"MENU_TOOLBAR_UPDETE_DOC"), L"Update Document");
  ASSERT_NE(mCommandBars::Picture(L"FLAG_NEW_FILE_BMP"), nullptr);
  EXPECT_GT(mCommandBars::Picture(L"FLAG_NEW_FILE_BMP")->width, 0);
  // After unloading, Picture returns null for any key.
  mCommandBars::UnInitResourcesForMenuToolbar();
  EXPECT_EQ(mCommandBars::Picture(L"CONNECT_BMP"), nullptr);
}

TEST_F(Bars, CaptionsAndPicturesNestedDeeperAreFound) {
  // The captions and the picture names are looked up at any depth under their section.
  mCommandBars::UnInitResourcesForMenuToolbar();
  // Overwrites the resources file with the caption and picture one level deeper than their
  // sections, and loads it again.
  coretest::WriteText(appDir_ / "OfficeResources.xml",
                      "<RESOURCES>"
                      "<MENU_TOOLBAR><MENUS><MENU_VIX_NAME>Nested PDM</MENU_VIX_NAME></MENUS>"
                      "</MENU_TOOLBAR>"
                      "<BMPS><BUTTONS><CONNECT_BMP>\\Bitmaps\\connect.bmp</CONNECT_BMP></BUTTONS></BMPS>"
                      "</RESOURCES>");
  mCommandBars::InitResourcesForMenuToolbar();
  EXPECT_EQ(mCommandBars::Caption(L"MENU_VIX_NAME"), L"Nested PDM");
  ASSERT_NE(mCommandBars::Picture(L"CONNECT_BMP"), nullptr);
  EXPECT_GT(mCommandBars::Picture(L"CONNECT_BMP")->width, 0);
}

TEST_F(Bars, BuildingTwiceLeavesOnePopupAndOneToolbarAndKeepsTheClipboard) {
  ui::clipboard::Clear();
  ui::clipboard::SetText(L"the user's text");
  Build(3, 2);
  Build(3, 2);
  const std::wstring& name = mCommandBars::Caption(L"MENU_VIX_NAME");
  office::CommandBar* menuBar = Set()->ActiveMenuBar();
  int popups = 0;
  // Adds the comparison result as 0 or 1, counting the popups that carry the PDM caption.
  for (auto& c : menuBar->Controls()) popups += c->Caption() == name;
  EXPECT_EQ(popups, 1);
  // The popup stands before the bar's last menu.
  ASSERT_GE(menuBar->Controls().size(), 2u);
  // With N controls on the menu bar, the popup sits at index N-2, just before the bar's last menu.
  EXPECT_EQ(menuBar->Controls()[menuBar->Controls().size() - 2]->Caption(), name);
  int bars = 0;
  for (auto& b : Set()->Bars()) bars += b->Name() == name;
  EXPECT_EQ(bars, 1);
  office::CommandBar* toolbar = Set()->FindBar(name);
  ASSERT_NE(toolbar, nullptr);
  EXPECT_TRUE(toolbar->Visible());
  EXPECT_EQ(toolbar->Position(), office::kBarTop);
  ASSERT_EQ(toolbar->Controls().size(), 2u);
  office::CommandBarControl* button = toolbar->Controls()[0].get();
  EXPECT_EQ(button->TooltipText(), L"Button 1");
  EXPECT_EQ(button->Style(), 1);
  // The tag is the caption followed by "_Word", the host here.
  EXPECT_EQ(button->Tag(), L"Button 1_Word");
  ASSERT_TRUE(button->Face());
  EXPECT_EQ(*button->Face(), *mCommandBars::Picture(L"REGISTER_BMP"));
  std::vector<office::CommandBarControl*> entries = MenuEntries();
  ASSERT_EQ(entries.size(), 3u);
  // A menu entry gets "Tooltip" plus its caption as its tooltip and "!<" caption ">" as its
  // action. Its style differs from a toolbar button's.
  EXPECT_EQ(entries[1]->TooltipText(), L"TooltipEntry 2");
  EXPECT_EQ(entries[1]->OnAction(), L"!<Entry 2>");
  EXPECT_EQ(entries[1]->Style(), 11);
  EXPECT_TRUE(entries[1]->BeginGroup());
  EXPECT_FALSE(entries[0]->BeginGroup());
  EXPECT_EQ(ui::clipboard::GetText(), std::optional<std::wstring>(L"the user's text"));
  EXPECT_FALSE(ui::clipboard::GetPicture());
}

// Builds 22 menu entries and 13 toolbar buttons, so masks of other lengths can be checked against
// them.
TEST_F(Bars, TheMasksSwitchTheEntriesTheyReach) {
  Build(22, 13);
  // Empty menu masks change nothing, the toolbar included.
  mCommandBars::ResetMenuToolbars(app_.get(), L"", L"", L"0000000000000", L"0000000000000");
  for (auto& b : Set()->FindBar(mCommandBars::Caption(L"MENU_VIX_NAME"))->Controls()) EXPECT_TRUE(b->Visible());
  // A sixteen-character toolbar mask on thirteen buttons; a short enable mask leaves the rest.
  const std::wstring toolbarEnabled = mAuthorize::getTbarState(L"APPROVER", L"DISCONNECTED");
  const std::wstring menuEnabled = mAuthorize::getCbarState(L"INITIATOR", L"CONNECTED");
  mCommandBars::ResetMenuToolbars(app_.get(), std::wstring(22, L'1'), menuEnabled, L"1111111111110111", toolbarEnabled);
  auto& buttons = Set()->FindBar(mCommandBars::Caption(L"MENU_VIX_NAME"))->Controls();
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    // The visible mask "1111111111110111" has its only '0' at index 12, so only the last button is
    // hidden.
    EXPECT_EQ(buttons[i]->Visible(), i != 12) << i;
    EXPECT_EQ(buttons[i]->Enabled(), toolbarEnabled[i] == L'1') << i;
  }
  std::vector<office::CommandBarControl*> entries = MenuEntries();
  ASSERT_EQ(entries.size(), 22u);
  for (std::size_t i = 0; i < 21; ++i) EXPECT_EQ(entries[i]->Enabled(), menuEnabled[i] == L'1') << i;
  EXPECT_TRUE(entries[21]->Enabled());  // About stays enabled under the short mask
}

TEST_F(Bars, AMailWindowHasItsOwnMenuToolbarAndMasks) {
  ComPtr<IDispatch> outlook;
  ASSERT_EQ(office::GetObject(L"", L"Outlook.Application", outlook.put()), S_OK);
  ComPtr<IDispatch> item = late::Object(late::Call(outlook.get(), L"CreateItem", {_variant_t(0L)}));
  ComPtr<IDispatch> inspector = late::GetObject(item.get(), L"GetInspector");
  ASSERT_TRUE(inspector);
  const std::wstring& name = mCommandBars::Caption(L"MENU_VIX_NAME");
  const std::size_t barsBefore = Set(inspector.get())->Bars().size();
  Build(3, 4, inspector.get());
  Build(3, 4, inspector.get());
  // One bar and one popup of that name in the mail window; the application's bars are not touched.
  int bars = 0, popups = 0;
  for (auto& b : Set(inspector.get())->Bars()) bars += b->Name() == name;
  for (auto& c : Set(inspector.get())->ActiveMenuBar()->Controls()) popups += c->Caption() == name;
  EXPECT_EQ(bars, 1);
  EXPECT_EQ(popups, 1);
  EXPECT_EQ(Set(inspector.get())->Bars().size(), barsBefore + 1);
  // The mail window's bar is not added to Word's own command bars.
  EXPECT_EQ(Set()->FindBar(name), nullptr);
  office::CommandBar* toolbar = Set(inspector.get())->FindBar(name);
  ASSERT_NE(toolbar, nullptr);
  EXPECT_TRUE(toolbar->Visible());
  EXPECT_EQ(toolbar->Position(), office::kBarTop);
  ASSERT_EQ(toolbar->Controls().size(), 4u);

  // Empty menu masks change nothing, the toolbar included.
  mCommandBars::ResetToolbarsOL(inspector.get(), L"", L"", L"0000", L"0000");
  for (auto& b : toolbar->Controls()) EXPECT_TRUE(b->Visible() && b->Enabled());
  // Each character reaches its entry; a short mask leaves the rest as they were.
  mCommandBars::ResetToolbarsOL(inspector.get(), L"101", L"01", L"0110", L"1");
  std::vector<office::CommandBarControl*> entries = MenuEntries(inspector.get());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ((std::vector<bool>{entries[0]->Visible(), entries[1]->Visible(), entries[2]->Visible()}),
            (std::vector<bool>{true, false, true}));
  EXPECT_EQ((std::vector<bool>{entries[0]->Enabled(), entries[1]->Enabled(), entries[2]->Enabled()}),
            (std::vector<bool>{false, true, true}));
  auto& buttons = toolbar->Controls();
  EXPECT_EQ((std::vector<bool>{buttons[0]->Visible(), buttons[1]->Visible(), buttons[2]->Visible(), buttons[3]->Visible()}),
            (std::vector<bool>{false, true, true, false}));
  EXPECT_EQ((std::vector<bool>{buttons[0]->Enabled(), buttons[1]->Enabled(), buttons[2]->Enabled(), buttons[3]->Enabled()}),
            (std::vector<bool>{true, true, true, true}));
  // The application's own menu is left alone.
  EXPECT_TRUE(MenuEntries().empty());
  late::Call(inspector.get(), L"Close", {_variant_t(1L)});
}

}  // namespace core_command_bars_test
}  // namespace
