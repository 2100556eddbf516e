/*
 * Runs one round of the Creditpane about box. It registers the library from the program folder,
 * may script the person's clicks on a headless backend, registers the scripting runtime and adds
 * the demo's details to the connection state. It then creates the pane by ProgID, sets its name,
 * version and vendor late-bound, and calls Show, which returns once the box is closed. Afterwards
 * it prints what the headless backend recorded of each dialog, puts the connection state back and
 * unregisters the library.
 */
#include "testing/demo/AboutBox.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Office/Office.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Ui/Headless.h"
#include "Tools/Creditpane/Forms.h"

namespace demo {

void AboutBoxRound(const std::wstring& programFolder, bool inAWindow, const StepReport& step, const LineReport& line) {
  line(inAWindow ? "\nThe about box of an integration (in a window: look at it, System Info too, and close it):"
                 : "\nThe about box of an integration (shown headless):");
  const std::string library = WideToUtf8(programFolder) + "libCreditpane.so";
  step("register the about box (Creditpane)", RegisterServerLibrary(library, true), {});
  // Headless, the person's clicks are scripted; in a window the person makes them.
  auto answers = std::make_shared<ui::HeadlessBackend>();
  // The scope is made only when headless, and it lives until the round returns so the script stays
  // in place through Show. In a window `answers` is never installed, so the loop below has nothing
  // of the window to print.
  std::optional<ui::ScopedBackend> scope;
  if (!inAWindow) {
    scope.emplace(answers);
    answers->Then(ui::Step::Press(ui::Expect::Dialog(creditpane::IDD_ABOUT), creditpane::IDC_CMD_SYSINFO))
        .Then(ui::Step::Press(ui::Expect::Dialog(creditpane::IDD_SYSINFO), creditpane::IDC_CMD_CLOSE))
        .Then(ui::Step::Press(ui::Expect::Dialog(creditpane::IDD_ABOUT), creditpane::IDC_CMD_CLOSE));
  }
  step("register the scripting runtime", office::RegisterOfficeClasses(), {});
  // What the client knows of its connection besides the user.
  const outside::ConnectSettings before = outside::GetConnectState();
  // This is a copy, so the added details last only for this round; `before` is put back at the
  // end.
  outside::ConnectSettings settings = before;
  settings.connectionDetails.push_back({L"PROJECT_ID", L"DEMO"});
  settings.connectionDetails.push_back({L"DATABASE_NAME", L"pdmdemo"});
  settings.connectionDetails.push_back({L"SERVER_VERSION", L"PDM test server"});
  settings.connectionDetails.push_back({L"MANTEL_VERSION", L"1.0"});
  settings.connectionDetails.push_back({L"DATABASE_INFO", L"the PDM test server's store, in memory"});
  settings.configDetails.push_back({L"ClientVersion", L"1.0"});
  outside::SetConnectState(settings);

  ComPtr<IDispatch> pane;
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(L"Creditpane.ICreditpane", &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IidOf<IDispatch>(), reinterpret_cast<void**>(pane.put()));
  step("CreateObject(\"Creditpane.ICreditpane\")", hr, {});
  if (pane) {
    DispatchInvoke(pane.get(), L"AppName", DISPATCH_PROPERTYPUT, {_variant_t(L"DemoCAD")}, nullptr);
    DispatchInvoke(pane.get(), L"AppVersion", DISPATCH_PROPERTYPUT, {_variant_t(L"1.0")}, nullptr);
    DispatchInvoke(pane.get(), L"VendorId", DISPATCH_PROPERTYPUT, {_variant_t(L"QK")}, nullptr);
    hr = DispatchInvoke(pane.get(), L"Show", DISPATCH_METHOD, {}, nullptr);
    // Headless, any failure the script recorded turns the Show step into E_FAIL even when Show
    // itself succeeded.
    if (inAWindow) step("ICreditpane::Show (closed by the person)", hr, {});
    else step("ICreditpane::Show (About, System Info, Close, Close)", answers->Failures().empty() ? hr : E_FAIL, {});
  }
  // The pane is let go before the pages are read and the library is unregistered.
  pane = nullptr;
  for (const ui::ShownRecord& r : answers->Shown()) {
    if (r.kind != ui::ShownKind::Dialog) continue;
    line("  " + WideToUtf8(r.caption));
    if (r.dialogId == creditpane::IDD_ABOUT) {
      if (const ui::ControlRecord* version = r.Control(creditpane::IDC_LABEL_VERSION))
        line("    " + WideToUtf8(version->text));
      continue;
    }
    // The page's rows: a caption label, then its value label.
    for (std::size_t i = 0; i + 1 < r.controls.size(); ++i) {
      // A row is a static caption ending in ':' followed by its value control. For "User Name:"
      // and "demo" the line is four blanks, the caption padded to 26 columns, a blank and "demo".
      const ui::ControlRecord& caption = r.controls[i];
      const ui::ControlRecord& value = r.controls[i + 1];
      if (caption.kind != ui::ControlKind::StaticText || caption.text.empty() || caption.text.back() != L':') continue;
      // Rows longer than the buffer are cut short by snprintf.
      char row[512];
      std::snprintf(row, sizeof row, "    %-26s %s", WideToUtf8(caption.text).c_str(), WideToUtf8(value.text).c_str());
      line(row);
    }
  }
  outside::SetConnectState(before);
  RegisterServerLibrary(library, false);
}

}  // namespace demo
