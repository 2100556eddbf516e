// What the library's tests share: a registry folder of their own, a headless UI that records the
// boxes shown, table VARIANTs built from rows, the texts read back from list VARIANTs, and the
// stand-in of the outside value converter "vixConvert.IclsConvert".
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Keelbase/DpOleVariant.h"
#include "Linkweave/DocHdr/DocHdr.h"
#include "Platform/Com/Com.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/testsupport/ScopedVariable.h"
#include "Platform/Win/testsupport/TestFolder.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Ui/Headless.h"

namespace linkweave_test {

inline void PrintTo(const std::wstring& s, std::ostream* os) { *os << WideToUtf8(s); }

using ::TempFolder;

// Sets TMP for one test (unset for nullopt) and puts it back afterwards.
class TmpVariable : public ScopedVariable {
 public:
  explicit TmpVariable(const std::optional<std::wstring>& value)
      : ScopedVariable(L"TMP", value ? std::optional<std::wstring_view>(*value) : std::nullopt) {}
};

// The header of a file the user may only open: a released document and item ("DOC-1", "IT-1",
// revision "A") and the dataset "DS-1" revision "1" of the given name, not editable.
inline CDocHdr OpenedReleasedHeader(const std::wstring& datasetName) {
  CDocHdr header;
  header.SetFileEditable(L"0");
  header.SetDatasetName(datasetName);
  header.SetDatasetId(L"DS-1");
  header.SetDatasetRevision(L"1");
  header.SetDocId(L"DOC-1");
  header.SetDocRevision(L"A");
  header.SetDocStatus(L"RELEASED");
  header.SetItemId(L"IT-1");
  header.SetItemRevision(L"A");
  header.SetItemStatus(L"RELEASED");
  return header;
}

// Each test: an apartment, a registry folder of its own and a headless UI with an empty script.
class LinkweaveTest : public ::testing::Test {
 protected:
  LinkweaveTest() : registry_("linkweave-registry") {}
  void SetUp() override {
    initialised_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) >= 0;
    SetRegistryFolder(registry_.path());
    ui_ = std::make_shared<ui::HeadlessBackend>();
    scope_ = std::make_unique<ui::ScopedBackend>(ui_);
  }
  void TearDown() override {
    scope_.reset();
    SetRegistryFolder("");
    if (initialised_) CoUninitialize();
  }
  ui::HeadlessBackend& Ui() { return *ui_; }

  TempFolder registry_;
  std::shared_ptr<ui::HeadlessBackend> ui_;
  std::unique_ptr<ui::ScopedBackend> scope_;
  bool initialised_ = false;
};

// The texts of a list VARIANT in order (an element that is no text reads as ""), read from a copy
// so that the caller's VARIANT stays as it is.
inline std::vector<std::wstring> ListTexts(const VARIANT& v) {
  VARIANT copy;
  VariantInit(&copy);
  VariantCopy(&copy, &v);
  std::vector<std::wstring> out;
  CDpOleVariant list(&copy);
  for (int i = 0; i < list.GetNumElements(); ++i) {
    BSTR s = list.GetString(i);
    out.push_back(s ? s : L"");
    SysFreeString(s);
  }
  VariantClear(&copy);
  return out;
}

// A table VARIANT (rows of equal length) of VT_BSTR cells; the caller's _variant_t owns it.
inline _variant_t MakeTable(const std::vector<std::vector<std::wstring>>& rows, long columns = -1,
                            VARTYPE cellType = VT_BSTR) {
  long cols = columns >= 0 ? columns : (rows.empty() ? 0 : static_cast<long>(rows[0].size()));
  std::vector<std::wstring> cells;
  for (const auto& row : rows)
    for (long c = 0; c < cols; ++c) cells.push_back(c < static_cast<long>(row.size()) ? row[c] : L"");
  VARIANT v;
  VariantInit(&v);
  CDpOleVariant2Dim(&v, cells.empty() ? nullptr : cells.data(), static_cast<long>(rows.size()), cols, cellType);
  return _variant_t(v, false);
}

// ---- The stand-in of the outside value converter ------------------------------------------------

struct IClsConvertStandin : IDispatch {
  static constexpr IID kIid = MakeGuid("{3D0C6E51-7A2B-4C1E-9F0A-5B6C7D8E9F01}");
  virtual HRESULT ConvertCalculate(BSTR value, BSTR fromCode, BSTR toCode, BSTR* text, VARIANT_BOOL* ok) = 0;

 protected:
  ~IClsConvertStandin() = default;
};

inline constexpr DispMember kClsConvertStandinMembers[] = {
    DispMethod<&IClsConvertStandin::ConvertCalculate>(L"ConvertCalculate", 1).InOut(3).Bool(4),
};
inline constexpr DispatchTable kClsConvertStandinTable(IClsConvertStandin::kIid, kClsConvertStandinMembers);
inline const DispatchTable& DispatchTableFor(IClsConvertStandin*) { return kClsConvertStandinTable; }

inline constexpr CLSID CLSID_ClsConvertStandin = MakeGuid("{3D0C6E51-7A2B-4C1E-9F0A-5B6C7D8E9F02}");

// Converts by rule: "mm" to "in" divides the number by 25.4 (two decimals); the code "refuse"
// answers false; "fail" makes the call fail. Every call and creation is counted.
class ClsConvertStandin : public ComObject<DispatchImpl<IClsConvertStandin>> {
 public:
  static inline int created = 0;
  static inline std::vector<std::wstring> calls;

  ClsConvertStandin() { ++created; }
  HRESULT ConvertCalculate(BSTR value, BSTR fromCode, BSTR toCode, BSTR* text, VARIANT_BOOL* ok) override {
    std::wstring from = BstrToWstring(fromCode), to = BstrToWstring(toCode);
    calls.push_back(BstrToWstring(value) + L"|" + from + L"|" + to + L"|" + BstrToWstring(*text));
    if (from == L"fail" || to == L"fail") return E_UNEXPECTED;
    *ok = VARIANT_FALSE;
    if (from == L"refuse" || to == L"refuse") return S_OK;
    if (from == L"mm" && to == L"in") {
      wchar_t out[64];
      std::swprintf(out, 64, L"%.2f", std::wcstod(BstrToWstring(value).c_str(), nullptr) / 25.4);
      SysReAllocString(text, out);
      *ok = VARIANT_TRUE;
    }
    return S_OK;
  }
};

// Registers the stand-in under its ProgID for the life of the object (the registry folder is the
// test's own).
class ConverterRegistration {
 public:
  ConverterRegistration() {
    ClsConvertStandin::created = 0;
    ClsConvertStandin::calls.clear();
    RegSetString(HKEY_CLASSES_ROOT, L"vixConvert.IclsConvert\\CLSID", L"", GuidToString(CLSID_ClsConvertStandin));
    ComPtr<IClassFactory> factory = MakeClassFactory([](REFIID riid, void** ppv) {
      return CreateInstance<ClsConvertStandin>()->QueryInterface(riid, ppv);
    });
    CoRegisterClassObject(CLSID_ClsConvertStandin, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
  }
  ~ConverterRegistration() {
    if (cookie_) CoRevokeClassObject(cookie_);
    RegDeleteTree(HKEY_CLASSES_ROOT, L"vixConvert.IclsConvert");
  }
  ConverterRegistration(const ConverterRegistration&) = delete;
  ConverterRegistration& operator=(const ConverterRegistration&) = delete;

 private:
  DWORD cookie_ = 0;
};

}  // namespace linkweave_test
