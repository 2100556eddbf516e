// What the dialog libraries' tests share: a registry folder of their own in which the hub's server
// path points at the test data folder (so the message table is read from its
// "Wrenlox_Resource.xml"), a thread with a message queue and a scripted headless backend, and tables
// made from string lists.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Ui/testsupport/UiTestFixture.h"
#include "Shared/ResourceMsg.h"

#ifdef SUITE_WINDOWED_UI
#include "Platform/Ui/testsupport/QtDriver.h"
#endif

namespace dialogs_test {

// The registry folder lives for the whole test program: the message table is read once.
class RegistryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "dialogs-registry-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) FAIL() << "no temporary registry folder";
    dir_ = pattern;
    SetRegistryFolder(dir_);
    const char* data = std::getenv("SUITE_TEST_DATA");
    std::wstring hub = L"\"" + Utf8ToWide(data ? data : ".") + L"/Hubrelay\"";
    RegSetString(HKEY_CLASSES_ROOT, CResourceMsg::kServerKey, L"", hub);
  }
  void TearDown() override {
    SetRegistryFolder("");
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::string dir_;
};

inline ::testing::Environment* const kRegistryEnvironment =
    ::testing::AddGlobalTestEnvironment(new RegistryEnvironment);

// A column header: a one-dimensional array of VT_BSTR names (empty names list: an empty VARIANT).
inline _variant_t Header(const std::vector<std::wstring>& names) {
  _variant_t v;
  if (names.empty()) return v;
  CDpOleVariant(&v, names.data(), static_cast<int>(names.size()));
  return v;
}

// A values table of VT_VARIANT cells, given row by row (no rows: an empty VARIANT).
inline _variant_t Table(const std::vector<std::vector<std::wstring>>& rows) {
  _variant_t v;
  if (rows.empty()) return v;
  long columns = static_cast<long>(rows.front().size());
  std::vector<std::wstring> cells;
  for (const auto& row : rows) {
    for (long c = 0; c < columns; ++c) cells.push_back(c < static_cast<long>(row.size()) ? row[c] : L"");
  }
  CDpOleVariant2Dim(&v, cells.data(), static_cast<long>(rows.size()), columns, VT_VARIANT);
  return v;
}

// A new list dialog of class T given its column names and rows, as its callers set them before Show.
template <class T>
ComPtr<T> MakeFilled(const std::vector<std::wstring>& names, const std::vector<std::vector<std::wstring>>& rows) {
  ComPtr<T> dialog = CreateInstance<T>();
  EXPECT_EQ(dialog->put_ColumnHeader(Header(names)), S_OK);
  EXPECT_EQ(dialog->put_ColumnValues(Table(rows)), S_OK);
  return dialog;
}

// The elements of a one-dimensional result of type VT_ARRAY | `vt`, each read as an `Element` (none
// for a result of another type, VT_EMPTY for instance).
template <class Element>
std::vector<Element> Elements(const VARIANT& v, VARTYPE vt) {
  std::vector<Element> out;
  if (v.vt != (VT_ARRAY | vt)) return out;
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(v.parray, 1, &lower);
  SafeArrayGetUBound(v.parray, 1, &upper);
  for (LONG i = lower; i <= upper; ++i) {
    Element value{};
    SafeArrayGetElement(v.parray, &i, &value);
    out.push_back(value);
  }
  return out;
}

// The LONG elements of a VT_ARRAY | VT_I4 result (none for VT_EMPTY).
inline std::vector<LONG> Longs(const VARIANT& v) { return Elements<LONG>(v, VT_I4); }

// The flags of a VT_ARRAY | VT_BOOL result.
inline std::vector<bool> Bools(const VARIANT& v) {
  std::vector<bool> out;
  for (VARIANT_BOOL value : Elements<VARIANT_BOOL>(v, VT_BOOL)) out.push_back(value == VARIANT_TRUE);
  return out;
}

// Column headers of a recorded list.
inline std::vector<std::wstring> Captions(const ui::ListRecord& list) {
  std::vector<std::wstring> out;
  for (const ui::ListColumn& c : list.columns) out.push_back(c.header);
  return out;
}

// The texts of the rows of a recorded list.
inline std::vector<std::vector<std::wstring>> RowTexts(const ui::ListRecord& list) {
  std::vector<std::vector<std::wstring>> out;
  for (const ui::ListRowRecord& r : list.rows) out.push_back(r.texts);
  return out;
}

// Where a case's steps go: the fixture's headless script, or (windowed) the windowed backend on Qt's
// offscreen platform, which takes each step through the real widgets and checks after each one that
// the window shows its model; a screenshot of each window goes under the build folder. A windowed
// runner in a program built without the windowed backend is not Ready (the test skips).
class StepRunner {
 public:
  StepRunner(ui::HeadlessBackend& script, bool windowed) : script_(script) {
    if (!windowed) return;
#ifdef SUITE_WINDOWED_UI
    driven_ = ui::qt::DrivenBackend::Create(&error_);
    if (!driven_) return;
    driven_->SetScreenshotFolder(SUITE_SCREENSHOT_DIR);
    scope_ = std::make_unique<ui::ScopedBackend>(driven_);
#else
    error_ = "built without the windowed backend";
#endif
  }
  bool Ready() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  StepRunner& Then(ui::Step step) {
#ifdef SUITE_WINDOWED_UI
    if (driven_) {
      driven_->Then(std::move(step));
      return *this;
    }
#endif
    script_.Then(std::move(step));
    return *this;
  }
  // Every step taken, none failed; else the first failure.
  std::string Trouble() const {
    const std::vector<std::wstring>* failures = &script_.Failures();
    std::size_t pending = script_.PendingSteps();
#ifdef SUITE_WINDOWED_UI
    if (driven_) {
      failures = &driven_->Failures();
      pending = driven_->PendingSteps();
    }
#endif
    if (!failures->empty()) return ui::Utf8(failures->front());
    if (pending != 0) return std::to_string(pending) + " steps left";
    return {};
  }

 private:
  ui::HeadlessBackend& script_;
  std::string error_;
#ifdef SUITE_WINDOWED_UI
  std::shared_ptr<ui::qt::DrivenBackend> driven_;
  std::unique_ptr<ui::ScopedBackend> scope_;
#endif
};

}  // namespace dialogs_test
