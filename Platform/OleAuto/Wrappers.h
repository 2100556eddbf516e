// Owning wrappers in the manner of the platform's compiler support classes: _bstr_t, _variant_t
// and _com_error. Failures inside them throw _com_error.
#pragma once

#include <string>
#include <string_view>

#include "Bstr.h"
#include "ComPtr.h"
#include "Variant.h"

class _bstr_t;
class _variant_t;

// An error raised by a failing call: the HRESULT and, when the callee set one, its error object.
class _com_error {
 public:
  explicit _com_error(HRESULT hr, IErrorInfo* perrinfo = nullptr, bool fAddRef = false);
  _com_error(const _com_error& o);
  _com_error& operator=(const _com_error& o);
  ~_com_error();

  HRESULT Error() const { return hr_; }
  WORD WCode() const;                    // the code of a DISP_E-less ITF error (0x200 and up), else 0
  IErrorInfo* ErrorInfo() const;         // AddRef'd, or null
  _bstr_t Description() const;           // from the error object, or a null _bstr_t
  _bstr_t Source() const;
  GUID GUID_() const;
  // The system's text for the code, or "Unknown error 0x%08X" (upper-case hex) when it has none;
  // "IDispatch error #%d" for a WCode.
  std::wstring ErrorMessage() const;

 private:
  HRESULT hr_;
  IErrorInfo* info_;
};

// Throws _com_error(hr).
[[noreturn]] void _com_issue_error(HRESULT hr);
// Throws _com_error(hr) carrying the thread's error object when punk supports error info for riid.
[[noreturn]] void _com_issue_errorex(HRESULT hr, IUnknown* punk, REFIID riid);
// Throws _com_error(hr, perrinfo).
[[noreturn]] void _com_raise_error(HRESULT hr, IErrorInfo* perrinfo = nullptr);

// A wide string that owns one BSTR. Copies are deep. A default _bstr_t is null (not empty).
class _bstr_t {
 public:
  _bstr_t() = default;
  _bstr_t(const _bstr_t& o);
  _bstr_t(_bstr_t&& o) noexcept;
  _bstr_t(const wchar_t* s);             // null stays null
  _bstr_t(const char* s);                // UTF-8; null stays null
  _bstr_t(std::wstring_view s);
  _bstr_t(const std::wstring& s) : _bstr_t(std::wstring_view(s)) {}
  _bstr_t(BSTR s, bool fCopy);           // fCopy false takes ownership
  _bstr_t(const _variant_t& v);          // coerces to text (a null VT_BSTR stays null); throws _com_error
  ~_bstr_t();

  _bstr_t& operator=(const _bstr_t& o);
  _bstr_t& operator=(_bstr_t&& o) noexcept;
  _bstr_t& operator=(const wchar_t* s);
  _bstr_t& operator=(const char* s);
  _bstr_t& operator+=(const _bstr_t& o);
  friend _bstr_t operator+(const _bstr_t& a, const _bstr_t& b);

  operator const wchar_t*() const { return s_; }
  operator wchar_t*() const { return s_; }
  bool operator!() const { return s_ == nullptr; }
  friend bool operator==(const _bstr_t& a, const _bstr_t& b);  // null equals empty, as the platform compares
  friend bool operator==(const _bstr_t& a, const wchar_t* b);  // the same against a plain text (null as empty)
  friend bool operator<(const _bstr_t& a, const _bstr_t& b);

  unsigned int length() const { return SysStringLen(s_); }
  BSTR copy(bool fCopy = true) const;    // a new BSTR the caller frees (or the held one when !fCopy)
  void Attach(BSTR s);
  BSTR Detach();
  BSTR GetBSTR() const { return s_; }
  BSTR* GetAddress();                    // frees what is held first
  std::wstring str() const { return BstrToWstring(s_); }
  std::string utf8() const;

 private:
  BSTR s_ = nullptr;
};

// A VARIANT that owns its value. Conversions coerce with VariantChangeType and throw _com_error.
// A constructor given a VARTYPE it does not offer, or an array whose element type differs from
// elementVt, throws _com_error(E_INVALIDARG).
class _variant_t : public VARIANT {
 public:
  _variant_t();
  _variant_t(const VARIANT& v);          // deep copy
  _variant_t(const VARIANT* v);          // null throws _com_error(E_POINTER)
  _variant_t(const _variant_t& v);
  _variant_t(_variant_t&& v) noexcept;
  _variant_t(VARIANT& v, bool fCopy);    // fCopy false takes the value and leaves v empty
  _variant_t(short s, VARTYPE vt = VT_I2);       // VT_I2 or VT_BOOL
  // VT_I4, VT_ERROR or VT_I8. long has 64 bits here (and LONGLONG is long): with VT_I4, a value
  // beyond the 32-bit range is kept whole as VT_I8 rather than cut.
  _variant_t(long l, VARTYPE vt = VT_I4);
  _variant_t(int i, VARTYPE vt = VT_I4);         // VT_I4 or VT_INT
  _variant_t(unsigned int u, VARTYPE vt = VT_UINT);
  _variant_t(unsigned long ul);                  // VT_UI4, or VT_UI8 beyond 32 bits (size_t lands here)
  _variant_t(float f);
  _variant_t(double d, VARTYPE vt = VT_R8);      // VT_R8 or VT_DATE
  _variant_t(const CY& cy);
  _variant_t(const DECIMAL& dec);
  _variant_t(const _bstr_t& s);
  _variant_t(const wchar_t* s);                  // null gives a VT_BSTR holding null
  _variant_t(const char* s);
  _variant_t(const std::wstring& s);
  _variant_t(IDispatch* p, bool fAddRef = true);
  _variant_t(IUnknown* p, bool fAddRef = true);
  _variant_t(bool b);
  _variant_t(BYTE b);
  _variant_t(long long ll);               // VT_I8 (LONGLONG is long here: that goes to the long constructor)
  _variant_t(SAFEARRAY* psa, VARTYPE elementVt, bool fCopy);  // VT_ARRAY | elementVt
  ~_variant_t();

  _variant_t& operator=(const _variant_t& v);
  _variant_t& operator=(_variant_t&& v) noexcept;
  _variant_t& operator=(const VARIANT& v);
  _variant_t& operator=(const _bstr_t& s);
  _variant_t& operator=(const wchar_t* s);
  _variant_t& operator=(long l);
  _variant_t& operator=(int i);
  _variant_t& operator=(short s);
  _variant_t& operator=(double d);
  _variant_t& operator=(bool b);
  _variant_t& operator=(IDispatch* p);
  _variant_t& operator=(IUnknown* p);

  // Same type and value: texts compared exactly (a null BSTR differs from an empty one), objects
  // and references by pointer, arrays element by element.
  bool operator==(const VARIANT& v) const;
  bool operator!=(const VARIANT& v) const { return !(*this == v); }

  operator short() const;
  operator long() const;                 // long has 64 bits here: read as VT_I8
  operator int() const;
  operator unsigned int() const;
  operator float() const;
  operator double() const;
  operator bool() const;                 // VT_BOOL: any nonzero value is true
  operator BYTE() const;
  operator CY() const;
  operator DECIMAL() const;
  operator _bstr_t() const;
  operator IDispatch*() const;           // AddRef'd
  operator IUnknown*() const;            // AddRef'd

  void Clear();
  void ChangeType(VARTYPE vt, const _variant_t* src = nullptr);  // throws _com_error
  void Attach(VARIANT& v);               // takes the value, leaves v empty
  VARIANT Detach();
  VARIANT& GetVARIANT() { return *this; }
  VARIANT* GetAddress();                 // clears first
};

// Text of any VARIANT for logs and diagnostics: the coercion to text under the user's locale, or
// "<vt N>" (N in decimal) when it has none. Objects are not asked for their value here.
std::wstring VariantDebugText(const VARIANT& v);
