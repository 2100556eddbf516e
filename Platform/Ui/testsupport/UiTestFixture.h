// What the room's tests share: a thread with a message queue, a fresh headless backend made current,
// and printing of wide texts in assertion messages.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/Com/Apartment.h"
#include "Platform/Ui/Headless.h"

namespace ui {

class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initialised_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) >= 0;
    backend_ = std::make_shared<HeadlessBackend>();
    scope_ = std::make_unique<ScopedBackend>(backend_);
  }
  void TearDown() override {
    scope_.reset();
    if (initialised_) CoUninitialize();
  }
  HeadlessBackend& Script() { return *backend_; }

  std::shared_ptr<HeadlessBackend> backend_;
  std::unique_ptr<ScopedBackend> scope_;
  bool initialised_ = false;
};

// The failure message of a modal run that must fail.
template <class F>
std::wstring FailureOf(F&& run) {
  try {
    run();
  } catch (const ScriptFailure& f) {
    return f.Message();
  }
  ADD_FAILURE() << "the modal run did not fail";
  return L"";
}

inline bool Contains(const std::wstring& text, const std::wstring& part) {
  return text.find(part) != std::wstring::npos;
}

}  // namespace ui
