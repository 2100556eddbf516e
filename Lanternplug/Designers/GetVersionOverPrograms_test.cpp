// Get version in Word and in Excel, end to end over the host and hub programs, each a process of its
// own, and the stateful PDM test server: the designer passes itself to the host as the calling
// object, the hub's query window opens and stays for the user without the command waiting for it,
// and the add-in goes on connected, the host alive, with no box shown.
#include <chrono>
#include <thread>

#include "Interfaces/Hubrelay.h"
#include "Lanternplug/testsupport/OverProgramsTest.h"
#include "Platform/Office/testsupport/OfficeTest.h"

namespace {
namespace get_version_over_programs_test {

using namespace std::chrono_literals;

class GetVersionOverPrograms : public overprogramstest::OverPrograms {
 protected:
  // The visible top-level windows of a process, by caption.
  static std::vector<std::wstring> VisibleWindowsOf(DWORD process) {
    std::vector<std::wstring> captions;
    EnumWindows(
        [&](HWND h, LPARAM) {
          DWORD owner = 0;
          GetWindowThreadProcessId(h, &owner);
          if (owner == process && IsWindowVisible(h)) captions.push_back(GetWindowCaption(h));
          return TRUE;
        },
        0);
    return captions;
  }
  // Waits (running this thread's messages) until the process shows a top-level window; its
  // captions, none when it showed none within the time.
  static std::vector<std::wstring> WindowsShownBy(DWORD process, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::vector<std::wstring> shown = VisibleWindowsOf(process);
      if (!shown.empty() || std::chrono::steady_clock::now() > deadline) return shown;
      MSG msg{};
      while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
      std::this_thread::sleep_for(10ms);
    }
  }
  // The message boxes this process showed from the n-th thing shown on.
  std::vector<std::wstring> BoxesSince(std::size_t from) {
    std::vector<std::wstring> texts;
    for (std::size_t i = from; i < Script().Shown().size(); ++i)
      if (Script().Shown()[i].kind == ui::ShownKind::MessageBox) texts.push_back(Script().Shown()[i].text);
    return texts;
  }

  // Get version from the application's PDM menu, connected, with a new document (`documents`: the
  // application's collection of them) open.
  void GetVersion(office::AppKind kind, const wchar_t* documents) {
    using namespace officetest;
    ComPtr<IDispatch> app = office::StartApplication(kind);
    ASSERT_TRUE(app);
    ASSERT_NO_FATAL_FAILURE(Connect(app.get()));
    Call(GetObj(app, documents), L"Add");
    const pid_t hub =
        localservertest::ServingProcess(designertest::Machine().Native(run_ + "/com"), CLSID_HubrelayApp);
    ASSERT_GT(hub, 0);
    EXPECT_TRUE(VisibleWindowsOf(static_cast<DWORD>(hub)).empty());
    const std::wstring menu = MenuEnabled(app.get()), toolbar = ToolbarEnabled(app.get());
    const std::size_t shown = Script().Shown().size();

    Click(app.get(), false, 6);  // Get version

    EXPECT_EQ(Text(Get(app, L"StatusBar")), mResources::Text(L"SBAR_IDLE"));
    EXPECT_FALSE(officecore::Process().bApplAskedForGetVersion);
    EXPECT_EQ(BoxesSince(shown), std::vector<std::wstring>{});
    EXPECT_FALSE(HasProcessEnded(static_cast<pid_t>(hostPid_)));
    // The host answers over the same connection, and the bars stay as connected.
    EXPECT_TRUE(mConnections::IsConnected());
    EXPECT_EQ(MenuEnabled(app.get()), menu);
    EXPECT_EQ(ToolbarEnabled(app.get()), toolbar);
    // The hub's query window is open for the user.
    EXPECT_EQ(WindowsShownBy(static_cast<DWORD>(hub)).size(), 1u) << Asked();
    EXPECT_FALSE(HasProcessEnded(static_cast<pid_t>(hostPid_)));
  }
};

TEST_F(GetVersionOverPrograms, InWordOpensTheHubsQueryWindowAndTheConnectionStays) {
  GetVersion(office::AppKind::Word, L"Documents");
}

TEST_F(GetVersionOverPrograms, InExcelOpensTheHubsQueryWindowAndTheConnectionStays) {
  GetVersion(office::AppKind::Excel, L"Workbooks");
}

}  // namespace get_version_over_programs_test
}  // namespace
