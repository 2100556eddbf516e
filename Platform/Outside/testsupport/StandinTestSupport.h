// What the stand-in tests share: a registry folder of their own with the stand-ins registered, the
// creation of a component as the suite does it, and a runner for tables of late-bound calls.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Outside/Standin.h"
#include "Platform/Win/testsupport/TestFolder.h"

namespace outside::testing {

using ::TempFolder;

// Each test: its own registry folder, the stand-ins registered, every log and script fresh.
class StandinTest : public ::testing::Test {
 protected:
  StandinTest() : registry_("outside-registry") { SetRegistryFolder(registry_.path()); }
  ~StandinTest() override {
    standins_.reset();
    SetRegistryFolder("");
  }
  void SetUp() override {
    standins_.emplace();
    ASSERT_EQ(standins_->Result(), S_OK);
  }

  // CLSIDFromProgID, then CoCreateInstance for IDispatch with every context, as the suite does.
  static ComPtr<IDispatch> Create(const wchar_t* progId, HRESULT* hrOut = nullptr) {
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    ComPtr<IDispatch> disp;
    if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(disp.put()));
    if (hrOut) *hrOut = hr;
    return disp;
  }

  TempFolder registry_;
  std::optional<ScopedOutsideStandins> standins_;
};

// One late-bound call and what it must answer.
struct CallCase {
  std::wstring member;
  WORD flags;
  std::vector<_variant_t> args;
  VARTYPE resultType;                // the type of the answer (VT_EMPTY: none)
  std::optional<_variant_t> result;  // the exact answer, when it matters
};


// Calls each case by name on `disp` and checks the answer and the class's log entry for it.
inline void RunCalls(IDispatch* disp, const std::wstring& className, const std::vector<CallCase>& cases) {
  StandinClass& cls = Standin(className);
  for (const CallCase& c : cases) {
    SCOPED_TRACE(WideToUtf8(className + L"." + c.member));
    std::vector<VARIANT> args(c.args.begin(), c.args.end());
    _variant_t result;
    HRESULT hr = DispatchInvoke(disp, c.member, c.flags, std::span<const VARIANT>(args), &result);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(result.vt, c.resultType);
    if (c.result) {
      EXPECT_TRUE(result == *c.result) << WideToUtf8(VariantDebugText(result));
    }
    std::vector<StandinCallRecord> calls = cls.Calls();
    ASSERT_FALSE(calls.empty());
    const StandinCallRecord& last = calls.back();
    EXPECT_EQ(last.member, c.member);
    EXPECT_EQ(last.flags, c.flags);
    ASSERT_EQ(last.args.size(), c.args.size());
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      EXPECT_EQ(last.types[i], c.args[i].vt) << "argument " << i;
      if ((c.args[i].vt == VT_DISPATCH || c.args[i].vt == VT_UNKNOWN) && c.args[i].punkVal) {
        // The log keeps an object as its address only.
        EXPECT_EQ(RecordedObject(last.args[i]), static_cast<const void*>(c.args[i].punkVal)) << "argument " << i;
      } else if (!(c.args[i].vt & VT_BYREF)) {
        EXPECT_TRUE(last.args[i] == c.args[i]) << "argument " << i;
      }
    }
    EXPECT_EQ(last.hr, S_OK);
  }
}

inline _variant_t I2(short v) { return _variant_t(v); }
inline _variant_t I4(long v) { return _variant_t(v); }
inline _variant_t Str(const wchar_t* s) { return _variant_t(s); }
inline _variant_t NullDispatch() { return _variant_t(static_cast<IDispatch*>(nullptr)); }

}  // namespace outside::testing
