/*
 * Implements the caller-facing object: each property put stores its value as text, and Show builds
 * a fresh about form on every call, so the disclaimer file is read again each time.
 */
#include "Tools/Creditpane/Creditpane.h"

#include <exception>

#include "Platform/Com/ErrorSupport.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/OleAuto/Variant.h"
#include "Platform/OleAuto/Wrappers.h"
#include "Tools/Creditpane/Forms.h"

namespace creditpane {

HRESULT ICreditpane::Store(const VARIANT& value, std::wstring& field) {
  // VT_NULL is refused; any other value goes through VariantChangeType, so a long 2003 is stored
  // as "2003".
  if (value.vt == VT_NULL) return FailWithError(static_cast<HRESULT>(0x800A005E), L"Invalid use of Null", kProgIdCreditpane);
  _variant_t text;
  if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)))
    return FailWithError(DISP_E_TYPEMISMATCH, L"Type mismatch", kProgIdCreditpane);
  field = text.bstrVal ? std::wstring(text.bstrVal) : std::wstring();
  return S_OK;
}

HRESULT ICreditpane::Show() {
  try {
    frmAbout about;
    about.Load();
    about.SetVersionInfo(m_appName, m_appVersion, m_vendorId);
    about.Show(0);
  } catch (const std::exception& e) {
    return FailWithError(E_FAIL, Utf8ToWide(e.what()), kProgIdCreditpane);
  }
  return S_OK;
}

}  // namespace creditpane
