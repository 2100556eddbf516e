/*
 * Tests the hosting window against two class factories registered for each test. One makes a
 * control that takes a window from its host; the other makes a plain IDispatch with no window. The
 * hosted control appends each host call, and its own release, to g_calls. The first test can
 * therefore check the order of window creation, resize, leaving and release in one comparison. The
 * second test checks the windowless control, refused names, and a window that is no host.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Object.h"
#include "Platform/Ui/ControlHost.h"
#include "Platform/Ui/testsupport/UiTestFixture.h"

namespace {
namespace control_host_test {

constexpr CLSID kHostedClsid = MakeGuid("{6A0D1E11-2B3C-4D5E-8F90-A1B2C3D4E5F6}");
constexpr CLSID kWindowlessClsid = MakeGuid("{6A0D1E12-2B3C-4D5E-8F90-A1B2C3D4E5F6}");

// Shared across tests, so SetUp clears it before each one.
std::vector<std::string> g_calls;

// A control that takes a window from its host and follows its rectangle.
class HostedThing : public ComObject<IHostedControl> {
 public:
  ~HostedThing() override { g_calls.push_back("released"); }
  HRESULT CreateInHost(HWND parent, const RECT* rect, HWND* window) override {
    hwnd_ = CreateWindowWithProc(0, L"HostedThing", L"", WS_CHILD | WS_VISIBLE, rect->left, rect->top,
                                 rect->right - rect->left, rect->bottom - rect->top, parent, 0, nullptr);
    *window = hwnd_;
    // The host passes a rectangle at 0,0, so right and bottom are the width and height.
    g_calls.push_back("window " + std::to_string(rect->right) + "x" + std::to_string(rect->bottom));
    return S_OK;
  }
  HRESULT SetHostRect(const RECT* rect) override {
    MoveWindow(hwnd_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    g_calls.push_back("rect " + std::to_string(rect->right) + "x" + std::to_string(rect->bottom));
    return S_OK;
  }
  HRESULT LeaveHost() override {
    g_calls.push_back("leave");
    // Destroying its own window here is what HostedControlWindow's IsWindow check later sees.
    DestroyWindow(hwnd_);
    return S_OK;
  }

 private:
  HWND hwnd_ = 0;
};

// A control with no window: it is called through its interfaces only.
class Windowless : public ComObject<IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
};

class ControlHostTest : public ui::HeadlessTest {
 protected:
  void SetUp() override {
    ui::HeadlessTest::SetUp();
    g_calls.clear();
    // Each activation makes a fresh instance, so every hosting window gets its own control.
    CoRegisterClassObject(kHostedClsid, MakeClassFactory([](REFIID riid, void** ppv) {
                            return CreateInstance<HostedThing>()->QueryInterface(riid, ppv);
                          }).get(),
                          CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookies_[0]);
    CoRegisterClassObject(kWindowlessClsid, MakeClassFactory([](REFIID riid, void** ppv) {
                            return CreateInstance<Windowless>()->QueryInterface(riid, ppv);
                          }).get(),
                          CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookies_[1]);
  }
  void TearDown() override {
    // Revoking in TearDown stops a factory from one test serving the next.
    for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
    ui::HeadlessTest::TearDown();
  }
  DWORD cookies_[2] = {0, 0};
};

TEST_F(ControlHostTest, AHostingWindowGivesItsControlAWindowAndItsRectangle) {
  HWND top = CreateWindowHandle(L"top", 0, nullptr);
  HWND page = CreateWindowEx(0, kAxWinClassName, L"Tab Page CAxWindow", WS_CHILD | WS_VISIBLE, 0, 0, 120, 80, top, 0,
                             nullptr, nullptr);
  // The caption is not a class name, so creation fails silently and the window still exists.
  ASSERT_NE(page, 0) << "a title that names no class leaves the window empty";
  ComPtr<IUnknown> none;
  EXPECT_EQ(AtlAxGetControl(page, none.put()), S_FALSE);

  ComPtr<IUnknown> hostUnknown;
  ASSERT_EQ(AtlAxGetHost(page, hostUnknown.put()), S_OK);
  ComPtr<IAxWinHostWindow> host;
  ASSERT_EQ(hostUnknown->QueryInterface(IidOf<IAxWinHostWindow>(), reinterpret_cast<void**>(host.put())), S_OK);
  const std::wstring name = GuidToString(kHostedClsid);
  ComPtr<IUnknown> control;
  // A caller-supplied reference comes back in `control`; IID_NULL means no sink is advised.
  ASSERT_EQ(host->CreateControlEx(name.c_str(), page, nullptr, control.put(), IID_NULL, nullptr), S_OK);
  HWND window = ui::HostedControlWindow(page);
  ASSERT_NE(window, 0);
  EXPECT_EQ(GetParent(window), page);
  // The resize reaches the control through WM_SIZE, producing "rect 200x150".
  MoveWindow(page, 0, 0, 200, 150, FALSE);
  // The test's reference is dropped first, so the host's release on destroy is the last one and
  // "released" follows "leave".
  control = nullptr;
  DestroyWindow(top);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"window 120x80", "rect 200x150", "leave", "released"}));
}

TEST_F(ControlHostTest, AControlWithoutAWindowIsKeptAndANameThatIsNoClassRefused) {
  HWND top = CreateWindowHandle(L"top", 0, nullptr);
  const std::wstring name = GuidToString(kWindowlessClsid);
  // The window text names the control to create.
  HWND page = CreateWindowEx(0, kAxWinClassName, name.c_str(), WS_CHILD, 0, 0, 10, 10, top, 0, nullptr, nullptr);
  ComPtr<IUnknown> control;
  // The caption created the control during WM_CREATE.
  EXPECT_EQ(AtlAxGetControl(page, control.put()), S_OK);
  EXPECT_TRUE(control);
  // No IHostedControl, so no window, though the control is held.
  EXPECT_EQ(ui::HostedControlWindow(page), 0);

  ComPtr<IUnknown> hostUnknown;
  AtlAxGetHost(page, hostUnknown.put());
  ComPtr<IAxWinHostWindow> host;
  hostUnknown->QueryInterface(IidOf<IAxWinHostWindow>(), reinterpret_cast<void**>(host.put()));
  EXPECT_EQ(host->CreateControl(L"http://example.invalid/page", page, nullptr), CO_E_CLASSSTRING);
  EXPECT_EQ(host->CreateControl(L"No.Such.ProgId", page, nullptr), CO_E_CLASSSTRING);
  ComPtr<IDispatch> disp;
  // Both failed names returned before touching the held control, so the IDispatch is still there.
  EXPECT_EQ(host->QueryControl(IidOf<IDispatch>(), reinterpret_cast<void**>(disp.put())), S_OK)
      << "a refused name leaves the control it held";
  HWND notHost = CreateWindowEx(0, L"STATIC", L"", WS_CHILD, 0, 0, 1, 1, top, 0, nullptr, nullptr);
  // STATIC windows hold no host object, hence E_FAIL instead of S_FALSE.
  EXPECT_EQ(AtlAxGetHost(notHost, hostUnknown.put()), E_FAIL);
  DestroyWindow(top);
}

}  // namespace control_host_test
}  // namespace
