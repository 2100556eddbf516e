// Command bars as the add-ins build and use them: a popup on the menu bar, a toolbar, buttons with
// faces from the clipboard, clicks that reach every button of a tag, and the built-in Save.
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Office/Events.h"
#include "Platform/Office/User.h"
#include "Platform/Ui/Clipboard.h"
#include "Platform/Win/File.h"
#include "testsupport/OfficeTest.h"

namespace {
namespace office_command_bars_test {

using namespace officetest;

class Bars : public OfficeTest {
 protected:
  // The add-in's way to add a button: caption, tag, action and a face pasted from the clipboard.
  ComPtr<IDispatch> AddButton(IDispatch* parent, const wchar_t* caption, long style) {
    ComPtr<IDispatch> button = Obj(Call(GetObj(parent, L"Controls"), L"Add", {1L, 1L, L"", Missing(), true}));
    Put(button, L"Caption", caption);
    Put(button, L"Tag", (std::wstring(caption) + L"_Word").c_str());
    Put(button, L"OnAction", (L"!<" + std::wstring(caption) + L">").c_str());
    Put(button, L"Style", style);
    ui::clipboard::SetPicture(ui::Picture{"BM-face-of-" + Narrow(caption), 16, 16, L"face.bmp"});
    Call(button, L"PasteFace");
    return button;
  }
};

TEST_F(Bars, APopupOnTheMenuBarAndAToolbarWithButtons) {
  ComPtr<IDispatch> word = Create(L"Word.Application");
  ComPtr<IDispatch> bars = GetObj(word, L"CommandBars");
  ComPtr<IDispatch> menuBar = GetObj(bars, L"ActiveMenuBar");
  ComPtr<IDispatch> menus = GetObj(menuBar, L"Controls");
  long builtIn = Long(Get(menus, L"Count"));
  EXPECT_EQ(Text(Get(GetObj(menus, L"Item", {builtIn}), L"Caption")), L"&Help");
  // Before the last menu, as the add-in places it.
  ComPtr<IDispatch> popup = Obj(Call(menus, L"Add", {10L, Missing(), Missing(), builtIn, true}));
  Put(popup, L"Caption", L"PDM");
  EXPECT_EQ(Long(Get(menus, L"Count")), builtIn + 1);
  EXPECT_EQ(Text(Get(GetObj(menus, L"Item", {builtIn}), L"Caption")), L"PDM");
  EXPECT_EQ(Text(Get(GetObj(menus, L"Item", {L"Help"}), L"Caption")), L"&Help");  // captions match without their "&"
  ComPtr<IDispatch> connect = AddButton(popup, L"Connect", 11);
  ComPtr<IDispatch> toolbar = Obj(Call(bars, L"Add", {L"PDM", 1L, false, true}));
  Put(toolbar, L"Visible", true);
  AddButton(toolbar, L"Connect", 1);
  EXPECT_NE(Try(bars, L"Add", DISPATCH_METHOD, {L"pdm"}), S_OK);  // names are unique
  EXPECT_EQ(Long(Get(GetObj(bars, L"Item", {L"PDM"}), L"Position")), 1);
  EXPECT_EQ(Text(Get(connect, L"Tag")), L"Connect_Word");
  EXPECT_EQ(Long(Get(connect, L"Style")), 11);

  // A face needs a picture on the clipboard.
  ui::clipboard::Clear();
  ComPtr<IDispatch> bare = Obj(Call(GetObj(popup, L"Controls"), L"Add", {1L}));
  std::wstring description;
  EXPECT_NE(Try(bare, L"PasteFace", DISPATCH_METHOD, {}, nullptr, &description), S_OK);
  EXPECT_NE(description.find(L"clipboard"), std::wstring::npos);

  // Visible and Enabled by position, as the masks set them; deleting a popup takes its entries.
  ComPtr<IDispatch> entries = GetObj(popup, L"Controls");
  Put(GetObj(entries, L"Item", {1L}), L"Enabled", false);
  EXPECT_FALSE(Bool(Get(connect, L"Enabled")));
  Call(popup, L"Delete");
  EXPECT_NE(Try(connect, L"Caption", DISPATCH_PROPERTYGET, {}), S_OK);
  EXPECT_EQ(Long(Get(menus, L"Count")), builtIn);
  EXPECT_NE(Try(menuBar, L"Delete", DISPATCH_METHOD, {}), S_OK);  // built-in bars stay
}

TEST_F(Bars, AClickReachesEveryButtonOfItsTagOnce) {
  ComPtr<IDispatch> word = Create(L"Word.Application");
  ComPtr<IDispatch> bars = GetObj(word, L"CommandBars");
  ComPtr<IDispatch> popup = Obj(Call(GetObj(GetObj(bars, L"ActiveMenuBar"), L"Controls"), L"Add", {10L}));
  ComPtr<IDispatch> toolbar = Obj(Call(bars, L"Add", {L"PDM", 1L, false, true}));
  ComPtr<IDispatch> menuCheckin = AddButton(popup, L"Check in", 11);
  ComPtr<IDispatch> toolCheckin = AddButton(toolbar, L"Check in", 1);
  ComPtr<IDispatch> toolVix = AddButton(toolbar, L"PDM client", 1);

  std::vector<std::wstring> clicks;
  auto sinkOn = [&](IDispatch* button, const wchar_t* who) {
    ComPtr<EventSink> sink = CreateInstance<EventSink>(office::kCommandBarButtonEventsIid, &office::kCommandBarButtonEventsTable);
    sink->On(L"Click", [&clicks, who](std::span<VARIANT> a) {
      clicks.push_back(std::wstring(who) + L" <- " + Text(Get(a[0].pdispVal, L"Caption")));
      EXPECT_EQ(a[1].vt, VT_BOOL | VT_BYREF);
    });
    EXPECT_EQ(sink->Connect(button), S_OK);
    return sink;
  };
  // The handler sits on the menu entry only; the toolbar button of the same caption reaches it.
  ComPtr<EventSink> onMenu = sinkOn(menuCheckin, L"menu handler");
  ComPtr<EventSink> onVix = sinkOn(toolVix, L"client handler");
  ASSERT_EQ(office::user::Click(toolCheckin), S_OK);
  ASSERT_EQ(office::user::Click(menuCheckin), S_OK);
  ASSERT_EQ(office::user::Click(toolVix), S_OK);
  Call(toolCheckin, L"Execute");
  EXPECT_EQ(clicks, (std::vector<std::wstring>{L"menu handler <- Check in", L"menu handler <- Check in",
                                               L"client handler <- PDM client", L"menu handler <- Check in"}));
  // A disabled or hidden button cannot be clicked.
  Put(toolCheckin, L"Enabled", false);
  EXPECT_NE(office::user::Click(toolCheckin), S_OK);
  Put(toolCheckin, L"Enabled", true);
  Put(toolCheckin, L"Visible", false);
  EXPECT_NE(office::user::Click(toolCheckin), S_OK);
  onMenu->Disconnect();
  onVix->Disconnect();
}

TEST_F(Bars, TheBuiltInSaveRunsWordsSaveWithItsPicker) {
  ComPtr<IDispatch> word = Create(L"Word.Application");
  ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
  ComPtr<IDispatch> save = Obj(Call(GetObj(word, L"CommandBars"), L"FindControl", {Missing(), 3L}));
  EXPECT_EQ(Long(Get(save, L"Id")), 3);
  // Cancelled: the command ends quietly, the document keeps no path.
  Script().Then(ui::Step::Cancel(ui::Expect::Caption(L"Save As")));
  Call(save, L"Execute");
  EXPECT_EQ(Text(Get(doc, L"Path")), L"");
  Script().Then(ui::Step::PickFile(ui::Expect::Caption(L"Save As"), {Path(L"Saved.doc")}));
  Call(save, L"Execute");
  EXPECT_TRUE(FileExists(Path(L"Saved.doc")));
  EXPECT_TRUE(Bool(Get(doc, L"Saved")));
  EXPECT_TRUE(Script().Failures().empty());
}

TEST_F(Bars, ButtonsOfTheSameTagInEveryOutlookInspectorShareTheClick) {
  ComPtr<IDispatch> outlook = Create(L"Outlook.Application");
  std::vector<ComPtr<IDispatch>> buttons;
  for (const wchar_t* subject : {L"first", L"second"}) {
    ComPtr<IDispatch> item = Obj(Call(outlook, L"CreateItem", {0L}));
    Put(item, L"Subject", subject);
    ComPtr<IDispatch> inspector = GetObj(item, L"GetInspector");
    ComPtr<IDispatch> toolbar = Obj(Call(GetObj(inspector, L"CommandBars"), L"Add", {L"PDM", 1L, false, true}));
    buttons.push_back(AddButton(toolbar, L"Register", 1));
  }
  std::vector<std::wstring> clicks;
  ComPtr<EventSink> sink = CreateInstance<EventSink>(office::kCommandBarButtonEventsIid, &office::kCommandBarButtonEventsTable);
  sink->On(L"Click", [&](std::span<VARIANT> a) { clicks.push_back(Text(Get(a[0].pdispVal, L"Caption"))); });
  ASSERT_EQ(sink->Connect(buttons[1]), S_OK);  // the handler holds the button of the window made last
  ASSERT_EQ(office::user::Click(buttons[0]), S_OK);
  EXPECT_EQ(clicks, std::vector<std::wstring>{L"Register"});
  sink->Disconnect();
}

}  // namespace office_command_bars_test
}  // namespace
