// The hyperlink label: hosted by its ProgID, captioned, and clicked.
#include "Platform/Outside/HyperLink.h"

#include "Platform/Outside/testsupport/StandinTestSupport.h"
#include "Platform/Ui/ControlHost.h"

namespace outside::testing {
namespace {
namespace hyper_link_test {

// Copies the BSTR and frees it in one step, so the caller owns nothing afterwards; a null BSTR
// gives an empty string.
std::wstring Take(BSTR b) {
  std::wstring s = b ? std::wstring(b) : std::wstring();
  SysFreeString(b);
  return s;
}

class HyperLinkTest : public StandinTest {};

TEST_F(HyperLinkTest, IsHostedWithItsCaptionAndOpensItsTarget) {
  // The host window created next gets the ProgID as its text, and from that it creates the
  // control, placed at 10,20 with size 200 by 16 inside the owner.
  AtlAxWinInit();
  HWND owner = CreateWindowHandle(L"owner", 0, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  HWND host = CreateWindowEx(0, kAxWinClassName, kHyperLinkProgId, WS_CHILD | WS_VISIBLE, 10, 20, 200, 16, owner, 7,
                             nullptr, nullptr);
  ASSERT_NE(host, 0);
  ComPtr<IUnknown> control;
  ASSERT_EQ(AtlAxGetControl(host, control.put()), S_OK);
  // Constructing from the IUnknown queries for IcgHyperLink; a null result means the control does
  // not expose it.
  ComPtr<IcgHyperLink> link(control);
  ASSERT_TRUE(link);
  // Caption is set by name through IDispatch and Target early-bound, so both access paths are
  // exercised.
  ASSERT_EQ(DispatchInvoke(link.get(), L"Caption", DISPATCH_PROPERTYPUT, {_variant_t(L"www.oxa.example")}, nullptr), S_OK);
  ASSERT_EQ(link->put_Target(_bstr_t(L"http://www.oxa.example/support")), S_OK);
  // The control's own child window, distinct from the host window.
  HWND window = ui::HostedControlWindow(host);
  ASSERT_NE(window, 0);
  wchar_t text[64] = {};
  GetWindowText(window, text, 64);
  EXPECT_EQ(std::wstring(text), L"www.oxa.example");
  {
    // Records shell launches only while this scope lasts.
    StartRecorder starts;
    SendMessage(window, WM_LBUTTONUP, 0, 0);
    ASSERT_EQ(starts.Starts().size(), 1u);
    EXPECT_EQ(starts.Starts()[0].verb, L"open");
    EXPECT_EQ(starts.Starts()[0].program, L"http://www.oxa.example/support");
    // Without a target a click opens nothing.
    link->put_Target(nullptr);
    SendMessage(window, WM_LBUTTONUP, 0, 0);
    EXPECT_EQ(starts.Starts().size(), 1u);
  }
  BSTR caption = nullptr;
  ASSERT_EQ(link->get_Caption(&caption), S_OK);
  EXPECT_EQ(Take(caption), L"www.oxa.example");
  // References are dropped before the owner goes; destroying the owner must take down the host and
  // the control's child window with it.
  link = nullptr;
  control = nullptr;
  DestroyWindow(owner);
  EXPECT_FALSE(IsWindow(window));
}

}  // namespace
}  // namespace hyper_link_test
}  // namespace outside::testing
