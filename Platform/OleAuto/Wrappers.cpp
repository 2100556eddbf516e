// _com_error, _bstr_t and _variant_t.
#include "Wrappers.h"

#include <cstdio>
#include <cstring>

#include "Locale.h"
#include "Strings.h"

namespace {

// Turns any failing HRESULT into a thrown _com_error. Success codes, including S_FALSE, pass
// through silently.
void Check(HRESULT hr) {
  if (FAILED(hr)) _com_issue_error(hr);
}

// A null BSTR copies as null. The copy uses SysStringLen, so all of the string's characters are
// taken, embedded null characters included. A failed allocation throws E_OUTOFMEMORY instead of
// returning null.
BSTR CopyBstr(BSTR s) {
  if (!s) return nullptr;
  BSTR c = SysAllocStringLen(s, SysStringLen(s));
  if (!c) _com_issue_error(E_OUTOFMEMORY);
  return c;
}

// A failed allocation throws E_OUTOFMEMORY, so callers never hold a null for non-null input.
BSTR AllocText(std::wstring_view s) {
  BSTR c = SysAllocString(s);
  if (!c) _com_issue_error(E_OUTOFMEMORY);
  return c;
}

// The length comes from the BSTR, not a terminator search. A null BSTR gives an empty view, so
// null and empty text compare equal through ViewOf.
std::wstring_view ViewOf(BSTR s) { return s ? std::wstring_view(s, SysStringLen(s)) : std::wstring_view(); }

// Declared ahead because ValuesEqual and ElementsEqual call each other for arrays of VARIANT.
bool ElementsEqual(const SAFEARRAY* a, const SAFEARRAY* b);

// The type tags must match exactly: VT_I4 4 never equals VT_I2 4. References are compared by
// address, never by what they point to. Signed and unsigned pairs share storage of one width, so
// one member serves both. Any type not listed compares unequal.
bool ValuesEqual(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  if (a.vt & VT_BYREF) return a.byref == b.byref;
  if (a.vt & VT_ARRAY) return ElementsEqual(a.parray, b.parray);
  switch (a.vt) {
    case VT_EMPTY: case VT_NULL: return true;
    case VT_I1: case VT_UI1: return a.bVal == b.bVal;
    case VT_I2: case VT_UI2: return a.iVal == b.iVal;
    // Any nonzero boolVal counts as true, so 1 and VARIANT_TRUE compare equal.
    case VT_BOOL: return (a.boolVal != 0) == (b.boolVal != 0);
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: return a.lVal == b.lVal;
    case VT_I8: case VT_UI8: return a.llVal == b.llVal;
    // Plain floating comparison: a NaN never equals itself, and 0.0 equals -0.0.
    case VT_R4: return a.fltVal == b.fltVal;
    case VT_R8: return a.dblVal == b.dblVal;
    case VT_DATE: return a.date == b.date;
    case VT_CY: return a.cyVal.int64 == b.cyVal.int64;
    case VT_DECIMAL: {
      // Equal values may have different scales: compare through the text of each.
      _variant_t ta, tb;
      // A failed conversion counts as unequal. ta and tb free their text when the block ends.
      if (FAILED(VariantChangeTypeEx(&ta, &a, LOCALE_INVARIANT, 0, VT_BSTR)) ||
          FAILED(VariantChangeTypeEx(&tb, &b, LOCALE_INVARIANT, 0, VT_BSTR)))
        return false;
      return ViewOf(ta.bstrVal) == ViewOf(tb.bstrVal);
    }
    case VT_BSTR:
      // Here a null text equals only another null, so null differs from an empty BSTR, unlike
      // _bstr_t comparison.
      if (!a.bstrVal || !b.bstrVal) return a.bstrVal == b.bstrVal;
      return ViewOf(a.bstrVal) == ViewOf(b.bstrVal);
    // Identity by pointer with no QueryInterface. One object seen through two different interface
    // pointers compares unequal.
    case VT_UNKNOWN: case VT_DISPATCH: return a.punkVal == b.punkVal;
    default: return false;
  }
}

// Two arrays are equal only with the same element type, the same number of dimensions, and the
// same bounds in each. The element count is the product of the dimensions, for example 2 by 3
// gives 6. The elements are walked flat through pvData, cbElements bytes apart. Two null arrays
// are equal; a null and a non-null one are not.
bool ElementsEqual(const SAFEARRAY* a, const SAFEARRAY* b) {
  if (!a || !b) return a == b;
  if (a->vt != b->vt || a->cDims != b->cDims) return false;
  std::size_t count = 1;
  for (USHORT i = 0; i < a->cDims; ++i) {
    if (a->rgsabound[i].cElements != b->rgsabound[i].cElements || a->rgsabound[i].lLbound != b->rgsabound[i].lLbound)
      return false;
    count *= a->rgsabound[i].cElements;
  }
  const char* pa = static_cast<const char*>(a->pvData);
  const char* pb = static_cast<const char*>(b->pvData);
  for (std::size_t k = 0; k < count; ++k) {
    VARIANT va, vb;
    VariantInit(&va);
    VariantInit(&vb);
    const void* ea = pa + k * a->cbElements;
    const void* eb = pb + k * b->cbElements;
    // VARIANT elements are compared in place, recursing into nested arrays through ValuesEqual.
    if (a->vt == VT_VARIANT) {
      if (!ValuesEqual(*static_cast<const VARIANT*>(ea), *static_cast<const VARIANT*>(eb))) return false;
      continue;
    }
    // Other elements are copied bit for bit into a view variant tagged with the element type. The
    // view borrows any BSTR or interface pointer and is never cleared.
    va.vt = vb.vt = a->vt;
    std::memcpy(&va.llVal, ea, a->cbElements);
    std::memcpy(&vb.llVal, eb, b->cbElements);
    if (!ValuesEqual(va, vb)) return false;  // the views own nothing
  }
  return true;
}

// A copy of v coerced to vt (v itself when it already has that type).
_variant_t Coerced(const _variant_t& v, VARTYPE vt) {
  _variant_t r;
  // Flags 0 means a failed coercion throws through Check, and r, still empty, is destroyed.
  Check(VariantChangeType(&r, &v, 0, vt));
  return r;
}

}  // namespace

// ---- _com_error ----

_com_error::_com_error(HRESULT hr, IErrorInfo* perrinfo, bool fAddRef) : hr_(hr), info_(perrinfo) {
  // With fAddRef false the error takes over the caller's reference; with true it adds one of its
  // own.
  if (info_ && fAddRef) info_->AddRef();
}

// A copy shares the same error object and holds its own reference to it.
_com_error::_com_error(const _com_error& o) : hr_(o.hr_), info_(o.info_) {
  if (info_) info_->AddRef();
}

_com_error& _com_error::operator=(const _com_error& o) {
  if (this != &o) {
    // AddRef before Release: if both errors hold the same object, releasing first could drop its
    // last reference before it is taken.
    if (o.info_) o.info_->AddRef();
    if (info_) info_->Release();
    hr_ = o.hr_;
    info_ = o.info_;
  }
  return *this;
}

_com_error::~_com_error() {
  if (info_) info_->Release();
}

// Codes from 0x80040200 through 0x8004FFFF map to their offset from 0x80040200, for example
// 0x80040408 gives 0x208, that is 520. 0x80040200 itself gives 0, which reads the same as "not
// such a code".
WORD _com_error::WCode() const {
  const auto code = static_cast<std::uint32_t>(hr_);
  return code >= 0x80040200u && code <= 0x8004FFFFu ? static_cast<WORD>(code - 0x80040200u) : 0;
}

// The caller receives its own reference and must Release it.
IErrorInfo* _com_error::ErrorInfo() const {
  if (info_) info_->AddRef();
  return info_;
}

_bstr_t _com_error::Description() const {
  BSTR b = nullptr;
  // The _bstr_t built below takes ownership of the returned BSTR, so nothing leaks. Without an
  // error object the result is a null _bstr_t.
  if (info_) info_->GetDescription(&b);
  return _bstr_t(b, false);
}

_bstr_t _com_error::Source() const {
  BSTR b = nullptr;
  if (info_) info_->GetSource(&b);
  return _bstr_t(b, false);
}

GUID _com_error::GUID_() const {
  GUID g = GUID_NULL;
  if (info_) info_->GetGUID(&g);
  return g;
}

std::wstring _com_error::ErrorMessage() const {
  // Trailing CR and LF characters of the system text are trimmed. Without system text, a nonzero
  // WCode gives "IDispatch error #520" for 0x80040408. Any other code gives eight upper-case hex
  // digits, as in "Unknown error 0x8123ABCD".
  std::wstring text = SystemMessageText(hr_);
  if (!text.empty()) {
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    return text;
  }
  wchar_t buf[64];
  if (WORD w = WCode())
    std::swprintf(buf, 64, L"IDispatch error #%d", static_cast<int>(w));
  else
    std::swprintf(buf, 64, L"Unknown error 0x%08X", static_cast<unsigned>(hr_));
  return buf;
}

void _com_issue_error(HRESULT hr) { throw _com_error(hr); }

// The thread's error object is taken only when punk answers ISupportErrorInfo and reports S_OK for
// riid. Otherwise it stays with the thread. The reference GetErrorInfo hands out passes to the
// exception with fAddRef false. support is released before the throw.
void _com_issue_errorex(HRESULT hr, IUnknown* punk, REFIID riid) {
  IErrorInfo* info = nullptr;
  if (punk) {
    ISupportErrorInfo* support = nullptr;
    if (SUCCEEDED(punk->QueryInterface(ISupportErrorInfo::kIid, reinterpret_cast<void**>(&support))) && support) {
      if (support->InterfaceSupportsErrorInfo(riid) == S_OK) {
        // Any result other than S_OK, such as S_FALSE when no object is set, leaves info null.
        if (GetErrorInfo(0, &info) != S_OK) info = nullptr;
      }
      support->Release();
    }
  }
  throw _com_error(hr, info, false);
}

// perrinfo's reference is taken over, not added to.
void _com_raise_error(HRESULT hr, IErrorInfo* perrinfo) { throw _com_error(hr, perrinfo, false); }

// ---- _bstr_t ----

_bstr_t::_bstr_t(const _bstr_t& o) : s_(CopyBstr(o.s_)) {}
// The source is left null, so only one of the two frees the string.
_bstr_t::_bstr_t(_bstr_t&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
_bstr_t::_bstr_t(const wchar_t* s) : s_(s ? AllocText(s) : nullptr) {}
_bstr_t::_bstr_t(const char* s) : s_(s ? AllocText(Utf8ToWide(s)) : nullptr) {}
_bstr_t::_bstr_t(std::wstring_view s) : s_(AllocText(s)) {}
// With fCopy false the wrapper adopts s, and its destructor will free it.
_bstr_t::_bstr_t(BSTR s, bool fCopy) : s_(fCopy ? CopyBstr(s) : s) {}

// A VT_BSTR is copied directly, so a null one stays null. Other types are coerced, and the text is
// taken out of the temporary, which is reset to VT_EMPTY so its destructor does not free it. A
// type that cannot become text, such as VT_NULL, throws.
_bstr_t::_bstr_t(const _variant_t& v) {
  if (v.vt == VT_BSTR) {
    s_ = CopyBstr(v.bstrVal);
    return;
  }
  _variant_t text = Coerced(v, VT_BSTR);
  s_ = text.bstrVal;
  text.bstrVal = nullptr;
  text.vt = VT_EMPTY;
}

_bstr_t::~_bstr_t() { SysFreeString(s_); }

_bstr_t& _bstr_t::operator=(const _bstr_t& o) {
  if (this != &o) {
    // Copy before freeing: if CopyBstr throws, the old text is kept unchanged.
    BSTR c = CopyBstr(o.s_);
    SysFreeString(s_);
    s_ = c;
  }
  return *this;
}

_bstr_t& _bstr_t::operator=(_bstr_t&& o) noexcept {
  if (this != &o) {
    SysFreeString(s_);
    s_ = o.s_;
    o.s_ = nullptr;
  }
  return *this;
}

_bstr_t& _bstr_t::operator=(const wchar_t* s) {
  // Allocating before freeing keeps s valid even when it points into this wrapper's own text.
  BSTR c = s ? AllocText(s) : nullptr;
  SysFreeString(s_);
  s_ = c;
  return *this;
}

_bstr_t& _bstr_t::operator=(const char* s) {
  BSTR c = s ? AllocText(Utf8ToWide(s)) : nullptr;
  SysFreeString(s_);
  s_ = c;
  return *this;
}

_bstr_t& _bstr_t::operator+=(const _bstr_t& o) {
  // Two nulls stay null. A single null counts as empty, so null += "ab" gives "ab", and the result
  // is non-null from then on. The old text is freed only after the new one is allocated.
  if (!s_ && !o.s_) return *this;
  std::wstring joined(ViewOf(s_));
  joined += ViewOf(o.s_);
  BSTR c = AllocText(joined);
  SysFreeString(s_);
  s_ = c;
  return *this;
}

_bstr_t operator+(const _bstr_t& a, const _bstr_t& b) {
  _bstr_t r(a);
  r += b;
  return r;
}

// Null equals empty here because ViewOf maps null to an empty view. Ordering is by wchar_t code
// units.
bool operator==(const _bstr_t& a, const _bstr_t& b) { return ViewOf(a.s_) == ViewOf(b.s_); }
bool operator==(const _bstr_t& a, const wchar_t* b) { return ViewOf(a.s_) == std::wstring_view(b ? b : L""); }
bool operator<(const _bstr_t& a, const _bstr_t& b) { return ViewOf(a.s_) < ViewOf(b.s_); }

// With fCopy false the returned pointer stays owned by this wrapper and must not be freed.
BSTR _bstr_t::copy(bool fCopy) const { return fCopy ? CopyBstr(s_) : s_; }

void _bstr_t::Attach(BSTR s) {
  // Attaching the held pointer again must not free it, or the wrapper would keep a freed string.
  if (s == s_) return;
  SysFreeString(s_);
  s_ = s;
}

// The caller becomes the owner and must free the returned BSTR.
BSTR _bstr_t::Detach() {
  BSTR s = s_;
  s_ = nullptr;
  return s;
}

// Freeing first means a callee writing a new BSTR into the slot does not leak the old one.
BSTR* _bstr_t::GetAddress() {
  SysFreeString(s_);
  s_ = nullptr;
  return &s_;
}

std::string _bstr_t::utf8() const { return WideToUtf8(ViewOf(s_)); }

// ---- _variant_t ----

_variant_t::_variant_t() { VariantInit(this); }

_variant_t::_variant_t(const VARIANT& v) {
  // VariantInit comes first so VariantCopy sees an empty destination instead of freeing
  // uninitialized bits.
  VariantInit(this);
  Check(VariantCopy(this, &v));
}

_variant_t::_variant_t(const VARIANT* v) {
  VariantInit(this);
  if (!v) _com_issue_error(E_POINTER);
  Check(VariantCopy(this, v));
}

_variant_t::_variant_t(const _variant_t& v) : VARIANT() {
  VariantInit(this);
  Check(VariantCopy(this, &v));
}

// The raw bits move across, and the source is reset to VT_EMPTY so that only one destructor frees
// the value.
_variant_t::_variant_t(_variant_t&& v) noexcept : VARIANT(static_cast<const VARIANT&>(v)) { VariantInit(&v); }

_variant_t::_variant_t(VARIANT& v, bool fCopy) {
  VariantInit(this);
  if (fCopy) {
    Check(VariantCopy(this, &v));
  } else {
    // A raw bit copy: v is emptied so the caller's VARIANT no longer counts as an owner.
    static_cast<VARIANT&>(*this) = v;
    VariantInit(&v);
  }
}

_variant_t::_variant_t(short s, VARTYPE vt) {
  VariantInit(this);
  // Any nonzero short becomes VARIANT_TRUE, for example 1. A type not offered throws after
  // VariantInit, so nothing is held.
  if (vt == VT_BOOL) {
    this->vt = VT_BOOL;
    boolVal = s ? VARIANT_TRUE : VARIANT_FALSE;
  } else if (vt == VT_I2) {
    this->vt = VT_I2;
    iVal = s;
  } else {
    _com_issue_error(E_INVALIDARG);
  }
}

_variant_t::_variant_t(long l, VARTYPE vt) {
  VariantInit(this);
  if (vt == VT_ERROR) {
    this->vt = VT_ERROR;
    scode = static_cast<SCODE>(l);
  } else if (vt == VT_I4 || vt == VT_I8) {
    // long has 64 bits here: a value beyond VT_I4 is kept whole as VT_I8.
    if (vt == VT_I4 && l >= INT32_MIN && l <= INT32_MAX) {
      this->vt = VT_I4;
      lVal = static_cast<LONG>(l);
    } else {
      this->vt = VT_I8;
      llVal = l;
    }
  } else {
    _com_issue_error(E_INVALIDARG);
  }
}

_variant_t::_variant_t(int i, VARTYPE vt) {
  VariantInit(this);
  if (vt != VT_I4 && vt != VT_INT) _com_issue_error(E_INVALIDARG);
  // The requested tag is stored as given. VT_I4 and VT_INT write the same 32-bit storage.
  this->vt = vt;
  intVal = i;
}

_variant_t::_variant_t(unsigned int u, VARTYPE vt) {
  VariantInit(this);
  if (vt != VT_UINT && vt != VT_UI4) _com_issue_error(E_INVALIDARG);
  this->vt = vt;
  uintVal = u;
}

_variant_t::_variant_t(unsigned long ul) {
  VariantInit(this);
  // A size_t of 5 becomes VT_UI4, and 1 << 33 becomes VT_UI8.
  if (ul <= UINT32_MAX) {
    vt = VT_UI4;
    ulVal = static_cast<ULONG>(ul);
  } else {
    vt = VT_UI8;
    ullVal = ul;
  }
}

_variant_t::_variant_t(float f) {
  VariantInit(this);
  vt = VT_R4;
  fltVal = f;
}

_variant_t::_variant_t(double d, VARTYPE vt) {
  VariantInit(this);
  if (vt != VT_R8 && vt != VT_DATE) _com_issue_error(E_INVALIDARG);
  this->vt = vt;
  dblVal = d;
}

_variant_t::_variant_t(const CY& cy) {
  VariantInit(this);
  vt = VT_CY;
  cyVal = cy;
}

_variant_t::_variant_t(const DECIMAL& dec) {
  VariantInit(this);
  vt = VT_DECIMAL;
  decVal = dec;
}

_variant_t::_variant_t(const _bstr_t& s) {
  VariantInit(this);
  // A null _bstr_t gives VT_BSTR holding null, not an empty string.
  bstrVal = s.copy();
  vt = VT_BSTR;
}

_variant_t::_variant_t(const wchar_t* s) {
  VariantInit(this);
  bstrVal = s ? AllocText(s) : nullptr;
  vt = VT_BSTR;
}

_variant_t::_variant_t(const char* s) {
  VariantInit(this);
  bstrVal = s ? AllocText(Utf8ToWide(s)) : nullptr;
  vt = VT_BSTR;
}

_variant_t::_variant_t(const std::wstring& s) {
  VariantInit(this);
  bstrVal = AllocText(s);
  vt = VT_BSTR;
}

_variant_t::_variant_t(IDispatch* p, bool fAddRef) {
  VariantInit(this);
  vt = VT_DISPATCH;
  pdispVal = p;
  // A null pointer is accepted and gets no AddRef. With fAddRef false the caller's reference is
  // adopted.
  if (p && fAddRef) p->AddRef();
}

_variant_t::_variant_t(IUnknown* p, bool fAddRef) {
  VariantInit(this);
  vt = VT_UNKNOWN;
  punkVal = p;
  if (p && fAddRef) p->AddRef();
}

_variant_t::_variant_t(bool b) {
  VariantInit(this);
  vt = VT_BOOL;
  boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
}

_variant_t::_variant_t(BYTE b) {
  VariantInit(this);
  vt = VT_UI1;
  bVal = b;
}

_variant_t::_variant_t(long long ll) {
  VariantInit(this);
  vt = VT_I8;
  llVal = ll;
}

_variant_t::_variant_t(SAFEARRAY* psa, VARTYPE elementVt, bool fCopy) {
  VariantInit(this);
  // The element type must equal psa's own, and elementVt may not carry VT_ARRAY or VT_BYREF. A
  // null psa passes this check. With fCopy false psa is adopted, and VariantClear in the
  // destructor destroys it.
  if ((psa && psa->vt != elementVt) || (elementVt & (VT_ARRAY | VT_BYREF))) _com_issue_error(E_INVALIDARG);
  SAFEARRAY* held = psa;
  if (fCopy) Check(SafeArrayCopy(psa, &held));
  vt = static_cast<VARTYPE>(VT_ARRAY | elementVt);
  parray = held;
}

_variant_t::~_variant_t() { VariantClear(this); }

_variant_t& _variant_t::operator=(const _variant_t& v) {
  // VariantCopy frees this variant's old value before copying. The self-check stops it from
  // clearing the very source it is about to read.
  if (this != &v) Check(VariantCopy(this, &v));
  return *this;
}

_variant_t& _variant_t::operator=(_variant_t&& v) noexcept {
  if (this != &v) {
    VariantClear(this);
    static_cast<VARIANT&>(*this) = static_cast<const VARIANT&>(v);
    VariantInit(&v);
  }
  return *this;
}

_variant_t& _variant_t::operator=(const VARIANT& v) {
  // The addresses are compared as VARIANTs because this object is itself one.
  if (static_cast<const VARIANT*>(this) != &v) Check(VariantCopy(this, &v));
  return *this;
}

// Each of these builds a temporary and move-assigns it, so the old value is freed only after the
// new one exists. long may turn into VT_I8, and the object pointers gain a reference.
_variant_t& _variant_t::operator=(const _bstr_t& s) { return *this = _variant_t(s); }
_variant_t& _variant_t::operator=(const wchar_t* s) { return *this = _variant_t(s); }
_variant_t& _variant_t::operator=(long l) { return *this = _variant_t(l); }
_variant_t& _variant_t::operator=(int i) { return *this = _variant_t(i); }
_variant_t& _variant_t::operator=(short s) { return *this = _variant_t(s); }
_variant_t& _variant_t::operator=(double d) {
  // A date stays a date when given a new value.
  return *this = _variant_t(d, vt == VT_DATE ? VT_DATE : VT_R8);
}
_variant_t& _variant_t::operator=(bool b) { return *this = _variant_t(b); }
_variant_t& _variant_t::operator=(IDispatch* p) { return *this = _variant_t(p, true); }
_variant_t& _variant_t::operator=(IUnknown* p) { return *this = _variant_t(p, true); }

bool _variant_t::operator==(const VARIANT& v) const { return ValuesEqual(*this, v); }

// When the type already matches, the member is returned directly. Otherwise a coerced copy is read
// and *this is left unchanged. A failed coercion throws, for example DISP_E_TYPEMISMATCH for "abc"
// or DISP_E_OVERFLOW for 300 into BYTE.
_variant_t::operator short() const { return vt == VT_I2 ? iVal : Coerced(*this, VT_I2).iVal; }
// Everything but VT_I4 is read through VT_I8, so the text "5000000000" yields 5000000000.
_variant_t::operator long() const { return vt == VT_I4 ? lVal : Coerced(*this, VT_I8).llVal; }
_variant_t::operator int() const { return vt == VT_I4 ? lVal : Coerced(*this, VT_I4).lVal; }
_variant_t::operator unsigned int() const { return vt == VT_UINT ? uintVal : Coerced(*this, VT_UINT).uintVal; }
_variant_t::operator float() const { return vt == VT_R4 ? fltVal : Coerced(*this, VT_R4).fltVal; }
_variant_t::operator double() const { return vt == VT_R8 ? dblVal : Coerced(*this, VT_R8).dblVal; }
_variant_t::operator bool() const { return (vt == VT_BOOL ? boolVal : Coerced(*this, VT_BOOL).boolVal) != VARIANT_FALSE; }
_variant_t::operator BYTE() const { return vt == VT_UI1 ? bVal : Coerced(*this, VT_UI1).bVal; }
_variant_t::operator CY() const { return vt == VT_CY ? cyVal : Coerced(*this, VT_CY).cyVal; }
_variant_t::operator DECIMAL() const { return vt == VT_DECIMAL ? decVal : Coerced(*this, VT_DECIMAL).decVal; }
_variant_t::operator _bstr_t() const { return _bstr_t(*this); }

_variant_t::operator IDispatch*() const {
  // r releases its reference when destroyed, so the AddRef hands the caller one of its own, which
  // the caller must Release.
  _variant_t r = Coerced(*this, VT_DISPATCH);
  if (r.pdispVal) r.pdispVal->AddRef();
  return r.pdispVal;
}

_variant_t::operator IUnknown*() const {
  _variant_t r = Coerced(*this, VT_UNKNOWN);
  if (r.punkVal) r.punkVal->AddRef();
  return r.punkVal;
}

void _variant_t::Clear() { Check(VariantClear(this)); }

void _variant_t::ChangeType(VARTYPE type, const _variant_t* src) {
  // A null src converts in place. A failure throws and, as the tests show, leaves the type
  // unchanged.
  Check(VariantChangeType(this, src ? src : this, 0, type));
}

void _variant_t::Attach(VARIANT& v) {
  // Clear runs first and throws on failure before v is touched. v is then emptied so it no longer
  // owns the value.
  Clear();
  static_cast<VARIANT&>(*this) = v;
  VariantInit(&v);
}

VARIANT _variant_t::Detach() {
  // The caller now owns the returned value and must VariantClear it.
  VARIANT r = *this;
  VariantInit(this);
  return r;
}

VARIANT* _variant_t::GetAddress() {
  Clear();
  return this;
}

std::wstring VariantDebugText(const VARIANT& v) {
  VARIANT text;
  VariantInit(&text);
  // VARIANT_NOVALUEPROP keeps objects from being asked for a default value, so they fail over to
  // "<vt N>"; VT_NULL, for example, gives "<vt 1>".
  if (FAILED(VariantChangeType(&text, &v, VARIANT_NOVALUEPROP, VT_BSTR))) return L"<vt " + std::to_wstring(v.vt) + L">";
  std::wstring out = BstrToWstring(text.bstrVal);
  VariantClear(&text);
  return out;
}
