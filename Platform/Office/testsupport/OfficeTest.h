// What the Office room's tests share: a machine of their own (registry, application data,
// documents folder, temporary folder), the stand-in registered, a headless backend for the
// questions and pickers, late-bound calls as the suite makes them, and readers of saved files that
// use unzip and pugixml only.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Registry.h"
#include "Platform/Office/Office.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Ui/Headless.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Path.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/testsupport/TestFolder.h"

namespace officetest {

// A setting (an environment variable) given a value for the scope, or removed (null); removed again
// after it.
class ScopedSetting {
 public:
  ScopedSetting(const char* name, const char* value) : name_(name) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedSetting() { unsetenv(name_); }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  const char* name_;
};

// The bytes of a workbook that Excel cannot read: no package (no zip signature) and no text either
// (a NUL byte), since Excel reads a text file as a sheet.
inline std::string BrokenWorkbookBytes() { return std::string("not a\0workbook", 14); }

inline std::string Narrow(const std::wstring& s) { return WideToUtf8(s); }

// ---- late-bound calls ------------------------------------------------------------------------------

// The call's result; a failure fails the test with the call's description.
inline _variant_t Invoke(IDispatch* d, const wchar_t* name, WORD flags, std::initializer_list<_variant_t> args) {
  _variant_t result;
  DispatchFailure failure;
  if (!d) {
    ADD_FAILURE() << "no object for " << Narrow(name);
    return result;
  }
  HRESULT hr = DispatchInvoke(d, name, flags, args, &result, &failure);
  EXPECT_EQ(hr, S_OK) << Narrow(name) << ": " << Narrow(failure.description);
  return result;
}
inline _variant_t Get(IDispatch* d, const wchar_t* name, std::initializer_list<_variant_t> args = {}) {
  return Invoke(d, name, DISPATCH_PROPERTYGET, args);
}
inline _variant_t Call(IDispatch* d, const wchar_t* name, std::initializer_list<_variant_t> args = {}) {
  return Invoke(d, name, DISPATCH_METHOD, args);
}
inline void Put(IDispatch* d, const wchar_t* name, const _variant_t& value) {
  Invoke(d, name, DISPATCH_PROPERTYPUT, {value});
}
// A call that may fail: its code, and its description in *description.
inline HRESULT Try(IDispatch* d, const wchar_t* name, WORD flags, std::initializer_list<_variant_t> args,
                   _variant_t* result = nullptr, std::wstring* description = nullptr) {
  DispatchFailure failure;
  _variant_t scratch;
  HRESULT hr = DispatchInvoke(d, name, flags, args, result ? result : &scratch, &failure);
  if (description) *description = failure.description;
  return hr;
}
// An argument left out, as Automation callers pass it.
inline _variant_t Missing() { return _variant_t(static_cast<long>(DISP_E_PARAMNOTFOUND), VT_ERROR); }
inline ComPtr<IDispatch> Obj(const _variant_t& v) {
  if (v.vt == VT_DISPATCH) return ComPtr<IDispatch>(v.pdispVal);
  ADD_FAILURE() << "not an object: " << Narrow(VariantDebugText(v));
  return nullptr;
}
inline ComPtr<IDispatch> GetObj(IDispatch* d, const wchar_t* name, std::initializer_list<_variant_t> args = {}) {
  return Obj(Get(d, name, args));
}
inline std::wstring Text(const _variant_t& v) {
  if (v.vt == VT_BSTR) return BstrToWstring(v.bstrVal);
  return VariantDebugText(v);
}
inline long Long(const _variant_t& v) {
  _variant_t out;
  if (FAILED(VariantChangeType(&out, &v, 0, VT_I4))) return -999999;
  return out.lVal;
}
inline bool Bool(const _variant_t& v) { return Long(v) != 0; }

// ---- saved files, read with unzip and pugixml --------------------------------------------------------

inline std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}
inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
// The bytes of one part of a package (unzip's wildcard characters in its name escaped).
inline std::string Unzip(const std::string& zip, const std::string& part) {
  std::string escaped;
  for (char c : part) {
    if (c == '[' || c == ']' || c == '*' || c == '?') escaped += '\\';
    escaped += c;
  }
  return Shell("unzip -p " + Quote(zip) + " " + Quote(escaped) + " 2>/dev/null");
}
inline std::vector<std::string> ZipEntries(const std::string& zip) {
  std::vector<std::string> out;
  std::string list = Shell("unzip -Z1 " + Quote(zip) + " 2>/dev/null");
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}
inline std::unique_ptr<pugi::xml_document> Parse(const std::string& bytes) {
  auto doc = std::make_unique<pugi::xml_document>();
  pugi::xml_parse_result r = doc->load_buffer(bytes.data(), bytes.size());
  EXPECT_TRUE(r) << "saved XML does not parse: " << r.description() << "\n" << bytes.substr(0, 400);
  return doc;
}
inline std::unique_ptr<pugi::xml_document> UnzipXml(const std::string& zip, const std::string& part) {
  return Parse(Unzip(zip, part));
}

// ---- the machine --------------------------------------------------------------------------------------

class OfficeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    std::filesystem::create_directories(dir_.Native("registry"));
    SetRegistryFolder(dir_.Native("registry"));
    SetSpecialFolder(CSIDL_APPDATA, dir_.Wide(L"AppData"));
    SetSpecialFolder(CSIDL_PERSONAL, dir_.Wide(L"Documents"));
    backend_ = std::make_shared<ui::HeadlessBackend>();
    scope_ = std::make_unique<ui::ScopedBackend>(backend_);
    office_ = std::make_unique<office::ScopedOffice>();
    ASSERT_EQ(office_->Result(), S_OK);
  }
  void TearDown() override {
    office_.reset();
    scope_.reset();
    SetSpecialFolder(CSIDL_APPDATA, std::nullopt);
    SetSpecialFolder(CSIDL_PERSONAL, std::nullopt);
    SetRegistryFolder("");
    if (initialised_) CoUninitialize();
  }

  ui::HeadlessBackend& Script() { return *backend_; }
  std::wstring Path(const std::wstring& name) const { return dir_.Wide(name); }
  std::string NativePath(const std::string& name) const { return dir_.Native(name); }

  // A new hidden instance, as automation makes it.
  ComPtr<IDispatch> Create(const wchar_t* progId) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << Narrow(progId);
    ComPtr<IDispatch> app;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(app.put())), S_OK);
    return app;
  }

  TestFolder dir_;
  std::shared_ptr<ui::HeadlessBackend> backend_;
  std::unique_ptr<ui::ScopedBackend> scope_;
  std::unique_ptr<office::ScopedOffice> office_;
  bool initialised_ = false;
};

}  // namespace officetest

#include <zip.h>

namespace officetest {

// A zip archive written by libzip directly (not through the stand-in), for packages made by hand.
inline bool WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!z) return false;
  for (const auto& [name, bytes] : entries) {
    zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    if (!s || zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) {
      zip_discard(z);
      return false;
    }
  }
  return zip_close(z) == 0;
}

inline std::string ReadBytes(const std::string& native) { return Slurp(native); }

// Rewrites a saved package so that every external target of a relationships part names its file
// alone ("book.xls"), as a link kept relative to its document does. False when the part names no
// external target or the package cannot be written again.
inline bool MakeLinksRelative(const std::string& zip, const std::string& relsPart) {
  std::vector<std::pair<std::string, std::string>> entries;
  bool changed = false;
  for (const std::string& name : ZipEntries(zip)) {
    std::string bytes = Unzip(zip, name);
    if (name == relsPart) {
      pugi::xml_document rels;
      if (!rels.load_buffer(bytes.data(), bytes.size())) return false;
      for (pugi::xml_node r : rels.document_element().children("Relationship")) {
        if (std::string(r.attribute("TargetMode").value()) != "External") continue;
        const std::string target = r.attribute("Target").value();
        r.attribute("Target").set_value(target.substr(target.find_last_of("/\\") + 1).c_str());
        changed = true;
      }
      std::ostringstream out;
      rels.save(out, "", pugi::format_raw);
      bytes = out.str();
    }
    entries.emplace_back(name, std::move(bytes));
  }
  return changed && WriteZip(zip, entries);
}

}  // namespace officetest
