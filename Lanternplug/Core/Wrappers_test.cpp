// The query and store wrappers over the outside stand-ins: Init's box, the query window's events
// raised as the wrapper's own, and the store's by-reference arguments written back.
#include "Lanternplug/Core/Wrappers.h"
#include "Lanternplug/testsupport/CoreTest.h"
#include "Platform/Outside/QueryWindow.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Outside/Standin.h"
#include "Platform/Outside/Store.h"

namespace {
namespace core_wrappers_test {

using coretest::CoreTest;

// Adds nothing to CoreTest; the fixture gives each test the scripted boxes through Script().
class Wrappers : public CoreTest {};

TEST_F(Wrappers, InitWithoutTheQueryProgramShowsItsBox) {
  officecore::clsQueryWrapper wrapper;
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"clsQueryWrapper:Init"), IDOK));
  wrapper.Init();
  EXPECT_TRUE(Script().Failures().empty());
  ASSERT_EQ(Script().Shown().size(), 1u);
  EXPECT_EQ(Script().Shown()[0].icon, ui::Icon::Kind::Error);
  EXPECT_THROW(wrapper.StartQuery(), _com_error);
}

TEST_F(Wrappers, QueryWrapperHandsThePathsToInitAndRaisesTheWindowsEvents) {
  outside::ScopedOutsideStandins standins;
  ASSERT_EQ(standins.Result(), S_OK);
  // Only two of the seven paths are set. The checks read positions 0 and 6 of the recorded Init
  // arguments, matching the order in which Init passes them.
  officecore::clsQueryWrapper wrapper;
  wrapper.QueryResFilePath = L"res";
  wrapper.VixHelpFilePath = L"help";
  std::vector<std::wstring> completed;
  std::vector<long> actions;
  wrapper.DialogCompleted = [&](std::wstring& text) { completed.push_back(text); };
  wrapper.QueryAction = [&](long code) { actions.push_back(code); };
  wrapper.Init();
  auto init = outside::Standin(outside::kQueryManagerProgId).CallsOf(L"Init");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(BstrToWstring(init[0].args[0].bstrVal), L"res");
  EXPECT_EQ(BstrToWstring(init[0].args[6].bstrVal), L"help");
  // Event 2 is delivered as DialogCompleted with its text and event 1 as QueryAction with its
  // code.
  EXPECT_EQ(outside::FireQueryWindowEvent(2, _variant_t(L"<VIX_PDM_OBJECT/>")), 1);
  EXPECT_EQ(outside::FireQueryWindowEvent(1, _variant_t(3L)), 1);
  EXPECT_EQ(completed, std::vector<std::wstring>{L"<VIX_PDM_OBJECT/>"});
  EXPECT_EQ(actions, std::vector<long>{3});
  wrapper.SetVisible(true);
  EXPECT_TRUE(wrapper.Visible());
  wrapper.SetVisible(false);
  EXPECT_FALSE(wrapper.Visible());
  EXPECT_TRUE(wrapper.Unload());
}

TEST_F(Wrappers, AHandlerMayEndTheWrapperWhileItsEventRuns) {
  outside::ScopedOutsideStandins standins;
  ASSERT_EQ(standins.Result(), S_OK);
  auto wrapper = std::make_unique<officecore::clsQueryWrapper>();
  int calls = 0;
  // Resetting the unique_ptr inside the handler destroys the wrapper while its own event is
  // running.
  wrapper->DialogCompleted = [&](std::wstring&) {
    ++calls;
    wrapper.reset();
  };
  wrapper->Init();
  EXPECT_EQ(outside::FireQueryWindowEvent(2, _variant_t(L"x")), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(wrapper);
  // The destroyed wrapper disconnected its sink, so the second event reaches no handler and calls
  // stays 1.
  EXPECT_LE(outside::FireQueryWindowEvent(2, _variant_t(L"x")), 0) << "the ended wrapper no longer listens";
}

TEST_F(Wrappers, StoreWrapperNeedsTheStoreAndWritesReferencesBack) {
  EXPECT_THROW(officecore::clsStoreWrapper(), _com_error);
  outside::ScopedOutsideStandins standins;
  ASSERT_EQ(standins.Result(), S_OK);
  officecore::clsStoreWrapper store;
  outside::StandinClass& cls = outside::Standin(outside::kStoreProgId);
  // Out arguments are set by zero-based position in the call: 1 is b, 2 is flag, and a at position
  // 0 keeps "query.xml".
  cls.SetOutArgument(L"IPutQueryFile", 1, _variant_t(L"written"));
  cls.SetOutArgument(L"IPutQueryFile", 2, _variant_t(true));
  cls.SetResult(L"IPutQueryFile", _variant_t(true));
  std::wstring a = L"query.xml", b = L"before";
  bool flag = false;
  EXPECT_TRUE(store.IPutQueryFile(a, b, flag));
  EXPECT_EQ(a, L"query.xml");
  EXPECT_EQ(b, L"written");
  EXPECT_TRUE(flag);
  // The second forwarders make the same call.
  cls.SetResult(L"GetUI_Def", _variant_t(L"ui_def.xml"));
  std::wstring name = L"QK";
  EXPECT_EQ(store.GetUI_Def(name), L"ui_def.xml");
  EXPECT_EQ(store.GetUI_Def2(name), L"ui_def.xml");
  EXPECT_EQ(cls.CallsOf(L"GetUI_Def").size(), 2u);
  // A store failure reaches the caller.
  cls.Fail(L"IDeleteQueryFile", E_ACCESSDENIED);
  EXPECT_THROW(store.IDeleteQueryFile(name), _com_error);
}

}  // namespace core_wrappers_test
}  // namespace
