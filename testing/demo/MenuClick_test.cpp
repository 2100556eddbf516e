// A click on an entry of an Office application's PDM menu or toolbar, as the main job makes it and
// prints it: a click that fails is a step named after the command (the application, the entry's
// caption, menu or toolbar), in the output and in the verdict's list; and the result of the step
// that made the click, coming after that line, names its step again. What the add-ins hear alone
// comes between the step's name and its unnamed result, as before. The Office stand-in runs in the
// test's process, with a PDM toolbar and menu of its own whose entries are disabled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Office/Office.h"
#include "testing/demo/Job.h"
#include "testing/demo/OfficeCalls.h"

namespace {
namespace demo_menu_click_test {

namespace fs = std::filesystem;

// What the calls print on the standard output while `run` runs.
template <typename Run>
std::string Printed(Run run) {
  std::fflush(stdout);
  char name[] = "/tmp/demo-menu-click-XXXXXX";
  const int file = ::mkstemp(name);
  const int saved = ::dup(1);
  ::dup2(file, 1);
  run();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(file);
  std::ifstream in(name);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::unlink(name);
  return text;
}

_variant_t Call(IDispatch* object, const wchar_t* name, WORD flags, std::initializer_list<_variant_t> args = {}) {
  _variant_t result;
  EXPECT_EQ(DispatchInvoke(object, name, flags, args, &result), S_OK) << WideToUtf8(name);
  return result;
}
ComPtr<IDispatch> Object(IDispatch* object, const wchar_t* name, std::initializer_list<_variant_t> args = {}) {
  _variant_t v = Call(object, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args);
  return v.vt == VT_DISPATCH ? ComPtr<IDispatch>(v.pdispVal) : ComPtr<IDispatch>();
}
// A disabled entry of the caption on `parent` (a toolbar or a popup).
void AddDisabledEntry(IDispatch* parent, const wchar_t* caption) {
  ComPtr<IDispatch> entry = Object(Object(parent, L"Controls").get(), L"Add", {_variant_t(1L)});
  ASSERT_TRUE(entry);
  Call(entry.get(), L"Caption", DISPATCH_PROPERTYPUT, {_variant_t(caption)});
  Call(entry.get(), L"Enabled", DISPATCH_PROPERTYPUT, {_variant_t(false)});
}

class MenuClick : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    office_.emplace();
    ASSERT_EQ(office_->Result(), S_OK);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(L"Word.Application", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IidOf<IDispatch>(), reinterpret_cast<void**>(word.put())),
              S_OK);
    ComPtr<IDispatch> bars = Object(word.get(), L"CommandBars");
    ComPtr<IDispatch> toolbar = Object(bars.get(), L"Add", {_variant_t(L"Oxa PDM"), _variant_t(1L)});
    AddDisabledEntry(toolbar.get(), L"Check &In");
    ComPtr<IDispatch> popup =
        Object(Object(Object(bars.get(), L"ActiveMenuBar").get(), L"Controls").get(), L"Add", {_variant_t(10L)});
    Call(popup.get(), L"Caption", DISPATCH_PROPERTYPUT, {_variant_t(L"Oxa PDM")});
    AddDisabledEntry(popup.get(), L"Connect");
    AddDisabledEntry(popup.get(), L"Check &Out");
  }
  void TearDown() override {
    word = nullptr;
    office_.reset();
    CoUninitialize();
  }
  std::optional<office::ScopedOffice> office_;
  ComPtr<IDispatch> word;
};

TEST_F(MenuClick, AFailedClickIsNamedAfterItsCommandAndTheStepsResultNamesItsStep) {
  const std::string name = WideToUtf8(BstrToWstring(Call(word.get(), L"Name", DISPATCH_PROPERTYGET).bstrVal));
  struct Case {
    const char* step;
    bool toolbar;
    long position;
    std::string failed;  // the click's step
  } cases[] = {
      {"Word: click Check In on the PDM toolbar", true, 1, name + ": Check In on the PDM toolbar (Execute)"},
      {"Word: click Check Out in the PDM menu", false, 2, name + ": Check Out in the PDM menu (Execute)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    demo::Job job;
    const std::string printed = Printed([&] {
      job.BeginStep(c.step);
      demo::ClickPdmEntry(job, word.get(), c.toolbar, c.position);
      job.Step(c.step, E_FAIL, L"Ready");
    });
    // A step's line: its name padded to 52 characters, then its result.
    auto padded = [](const std::string& what) { return what + std::string(what.size() < 52 ? 52 - what.size() : 0, ' '); };
    EXPECT_EQ(printed.find("Execute "), std::string::npos) << printed;
    EXPECT_EQ(printed.rfind(std::string(c.step) + "\n" + c.failed, 0), 0u) << printed;
    EXPECT_NE(printed.find(padded(c.failed) + " FAILED (0x80004005)  "), std::string::npos) << printed;
    EXPECT_NE(printed.find("\n" + padded(c.step) + " FAILED (0x80004005)  Ready\n"), std::string::npos) << printed;
    EXPECT_EQ(job.FailedSteps(), (std::vector<std::string>{c.failed, c.step})) << printed;
  }
}

TEST_F(MenuClick, WhatTheAddinsHearComesBetweenTheStepsNameAndItsUnnamedResult) {
  demo::Job job;
  const std::string step = "Word: click Connect in the PDM menu";
  const std::string printed = Printed([&] {
    job.BeginStep(step);
    job.ActionLine("    add-in 1 hears stateChanged(StateConnected)");
    job.Step(step.c_str(), S_OK);
  });
  EXPECT_EQ(printed, step + "\n    add-in 1 hears stateChanged(StateConnected)\n" + std::string(52, ' ') + " ok\n");
  EXPECT_TRUE(job.FailedSteps().empty());
}

}  // namespace demo_menu_click_test
}  // namespace
