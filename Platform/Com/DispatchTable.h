// Dispatch tables: the late-bound face of an interface, declared once as data.
//
// Each member of a dispatch interface is one constexpr entry that names it, gives its DISPID and
// kind, and binds it to the C++ member function that implements it. Parameter types and
// directions are deduced from the member-function pointer; the few things C++ types cannot say
// (a `short` that is really a VARIANT_BOOL, a `double` that is a DATE, optional parameters,
// defaults, a pointer that is a plain out parameter rather than the result) are added with small
// modifiers:
//
//   inline constexpr DispMember kGreeterMembers[] = {
//       DispMethod<&IGreeter::Login>(L"Login", 1).Bool(1),        // HRESULT Login(BSTR, VARIANT_BOOL*)
//       DispPropGet<&IGreeter::get_Name>(L"Name", 2),              // HRESULT get_Name(BSTR*)
//       DispPropPut<&IGreeter::put_Name>(L"Name", 2),              // HRESULT put_Name(BSTR)
//       DispMethod<&IGreeter::Find>(L"Find", 3).Default(1, 10L),   // HRESULT Find(BSTR, LONG, VARIANT*)
//   };
//   inline constexpr DispatchTable kGreeterTable(IGreeter::kIid, kGreeterMembers);
//   inline const DispatchTable& DispatchTableFor(IGreeter*) { return kGreeterTable; }
//
// (`inline` in a header keeps one copy of the table in the program instead of one per file.)
//
// Deduction rules: a non-pointer parameter is [in]; a pointer parameter is [out]; for methods and
// property gets the last parameter, when it is a pointer, is [out, retval] (the dispatch result).
// For property puts the last parameter is the value (the named argument DISPID_PROPERTYPUT).
//
// The same table answers GetIDsOfNames and Invoke for an object (DispatchImpl in Dispatch.h), and
// can be listed and searched, so that calls can be carried elsewhere as DISPID, flags and VARIANTs.
// Tables of outgoing (event) interfaces are declared with DispEvent<void(Args...)> and carry no
// binding; sources fire by DISPID and sinks look names up in them.
//
// Each bound entry also carries the other direction: a function with the member's own signature
// that packs its arguments into VARIANTs and hands them to a proxy (Proxy.h), which sends the call
// to an object in another process. A proxy lays these functions out as the interface's vtable, so a
// C++ caller calls it through the interface like any object. Tables become known by interface id
// with RegisterDispatchInterface.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "Platform/OleAuto/Unknown.h"
#include "Platform/OleAuto/Variant.h"

constexpr int kMaxDispParams = 16;

// The kinds have the values of the DISPATCH_ flags that select them.
enum class DispKind : std::uint8_t {
  Method = DISPATCH_METHOD,
  PropertyGet = DISPATCH_PROPERTYGET,
  PropertyPut = DISPATCH_PROPERTYPUT,
  PropertyPutRef = DISPATCH_PROPERTYPUTREF,
};

namespace DispFlag {
constexpr std::uint8_t In = 0x1;
constexpr std::uint8_t Out = 0x2;
constexpr std::uint8_t Retval = 0x4;
constexpr std::uint8_t Optional = 0x8;  // a missing argument arrives as VT_ERROR DISP_E_PARAMNOTFOUND (or the default)
}  // namespace DispFlag

// The value an optional parameter takes when the caller leaves it out.
struct DispDefault {
  enum Kind : std::uint8_t { None, Integer, Real, Boolean, Text };
  Kind kind = None;
  LONGLONG integer = 0;
  double real = 0;
  const wchar_t* text = nullptr;

  // The default as a VARIANT (owning: the caller clears it).
  VARIANT ToVariant() const;
};

struct DispParam {
  VARTYPE vt = VT_EMPTY;       // the declared type (VT_VARIANT for VARIANT parameters)
  std::uint8_t flags = 0;      // DispFlag bits
  const wchar_t* name = nullptr;
  DispDefault def{};

  constexpr bool IsIn() const { return flags & DispFlag::In; }
  constexpr bool IsOut() const { return flags & DispFlag::Out; }
  constexpr bool IsRetval() const { return flags & DispFlag::Retval; }
  constexpr bool IsOptional() const { return (flags & DispFlag::Optional) || def.kind != DispDefault::None; }
};

// Calls the bound member: `self` is the object's IDispatch, `slots` one VARIANT per C++ parameter
// already holding its value in the declared type (for pointers: the storage that is pointed at).
using DispThunk = HRESULT (*)(IDispatch* self, VARIANT* slots);

// The proxy side of a bound member: `entry` is a function with the member's signature (the object
// first), `slot` the member's index in its interface's vtable, `type` the interface's type.
struct DispProxyEntry {
  void* entry = nullptr;
  int slot = -1;
  const std::type_info* type = nullptr;
};
using DispProxyInfo = DispProxyEntry (*)();

// What a proxy's entry knows of each C++ parameter of its member: whether it is a pointer, and for
// an interface out-parameter `I**` the interface it is asked for.
struct DispProxyParam {
  bool pointer;
  const IID* outInterface;
};

// Carries the call of a proxy's vtable slot to the object it stands for (Proxy.cpp). `args` holds
// one VARIANT per C++ parameter: a value in its declared storage, or the caller's pointer in
// `byref`.
HRESULT CallThroughProxy(IDispatch* self, int slot, VARIANT* args, const DispProxyParam* params);

namespace disp_detail {

// How a C++ parameter type sits in a VARIANT: its default VARTYPE and the field that stores it.
template <class T>
struct Slot;
#define PLATFORM_DISP_SLOT(Type, Vt, Field)                           \
  template <>                                                         \
  struct Slot<Type> {                                                 \
    static constexpr VARTYPE vt = Vt;                                 \
    static Type* Ptr(VARIANT& v) { return &v.Field; }                 \
  };
PLATFORM_DISP_SLOT(BSTR, VT_BSTR, bstrVal)
PLATFORM_DISP_SLOT(LONG, VT_I4, lVal)
PLATFORM_DISP_SLOT(SHORT, VT_I2, iVal)
PLATFORM_DISP_SLOT(BYTE, VT_UI1, bVal)
PLATFORM_DISP_SLOT(CHAR, VT_I1, cVal)
PLATFORM_DISP_SLOT(USHORT, VT_UI2, uiVal)
PLATFORM_DISP_SLOT(ULONG, VT_UI4, ulVal)
PLATFORM_DISP_SLOT(LONGLONG, VT_I8, llVal)
PLATFORM_DISP_SLOT(ULONGLONG, VT_UI8, ullVal)
PLATFORM_DISP_SLOT(FLOAT, VT_R4, fltVal)
PLATFORM_DISP_SLOT(DOUBLE, VT_R8, dblVal)
PLATFORM_DISP_SLOT(CY, VT_CY, cyVal)
PLATFORM_DISP_SLOT(DECIMAL, VT_DECIMAL, decVal)
PLATFORM_DISP_SLOT(IDispatch*, VT_DISPATCH, pdispVal)
PLATFORM_DISP_SLOT(IUnknown*, VT_UNKNOWN, punkVal)
PLATFORM_DISP_SLOT(SAFEARRAY*, VT_ARRAY | VT_VARIANT, parray)
#undef PLATFORM_DISP_SLOT
template <>
struct Slot<VARIANT> {
  static constexpr VARTYPE vt = VT_VARIANT;
  static VARIANT* Ptr(VARIANT& v) { return &v; }
};

template <class T>
struct Param {  // passed by value: [in]
  static constexpr VARTYPE vt = Slot<T>::vt;
  static constexpr bool pointer = false;
  static T Get(VARIANT& v) { return *Slot<T>::Ptr(v); }
};
template <class T>
struct Param<T*> {  // passed by pointer: [out] (or [in, out])
  static constexpr VARTYPE vt = Slot<T>::vt;
  static constexpr bool pointer = true;
  static T* Get(VARIANT& v) { return Slot<T>::Ptr(v); }
};
// A BSTR is itself a pointer: a BSTR parameter is [in], a BSTR* one is the pointer case above.
template <>
struct Param<BSTR> {
  static constexpr VARTYPE vt = VT_BSTR;
  static constexpr bool pointer = false;
  static BSTR Get(VARIANT& v) { return v.bstrVal; }
};
template <>
struct Param<IDispatch*> {
  static constexpr VARTYPE vt = VT_DISPATCH;
  static constexpr bool pointer = false;
  static IDispatch* Get(VARIANT& v) { return v.pdispVal; }
};
template <>
struct Param<IUnknown*> {
  static constexpr VARTYPE vt = VT_UNKNOWN;
  static constexpr bool pointer = false;
  static IUnknown* Get(VARIANT& v) { return v.punkVal; }
};
template <>
struct Param<SAFEARRAY*> {
  static constexpr VARTYPE vt = VT_ARRAY | VT_VARIANT;
  static constexpr bool pointer = false;
  static SAFEARRAY* Get(VARIANT& v) { return v.parray; }
};

// Types that share one storage field: an override may only change a type within its class.
constexpr int StorageClass(VARTYPE vt) {
  if (vt & VT_ARRAY) return 100;
  switch (vt) {
    case VT_I2: case VT_BOOL: return 2;
    case VT_I4: case VT_INT: case VT_ERROR: case VT_HRESULT: return 4;
    case VT_UI4: case VT_UINT: return 5;
    case VT_R8: case VT_DATE: return 8;
    default: return 1000 + vt;
  }
}

template <class C, class... A>
HRESULT CallMember(HRESULT (C::*pmf)(A...), IDispatch* self, VARIANT* slots) {
  C* obj = static_cast<C*>(self);
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (obj->*pmf)(Param<A>::Get(slots[I])...);
  }(std::index_sequence_for<A...>{});
}

template <auto Pmf>
HRESULT Thunk(IDispatch* self, VARIANT* slots) {
  return CallMember(Pmf, self, slots);
}

// The vtable slot of a virtual member function, read from the member pointer as the Itanium C++
// ABI (GCC and Clang on Linux) represents it; -1 for a member that is not virtual or needs an
// adjustment of the object pointer.
template <auto Pmf>
int VtableSlotOf() {
  struct Representation {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  };
  static_assert(sizeof(Pmf) == sizeof(Representation), "member pointers as the Itanium C++ ABI lays them out");
  auto pmf = Pmf;
  Representation r;
  std::memcpy(&r, &pmf, sizeof r);
#if defined(__arm__) || defined(__aarch64__)
  if ((r.adj & 1) == 0 || (r.adj >> 1) != 0) return -1;
  return static_cast<int>(r.ptr / sizeof(void*));
#else
  if ((r.ptr & 1) == 0 || r.adj != 0) return -1;
  return static_cast<int>((r.ptr - 1) / sizeof(void*));
#endif
}

// An argument of a proxy's entry into its slot: a value in its declared storage, a pointer as the
// reference.
template <class T>
void PutArgument(VARIANT& v, T value) {
  std::memset(static_cast<void*>(&v), 0, sizeof v);
  if constexpr (Param<T>::pointer)
    v.byref = static_cast<void*>(value);
  else
    *Slot<T>::Ptr(v) = value;
}

// The interface an out-parameter `I**` receives, for interfaces other than IDispatch and IUnknown.
template <class T>
constexpr const IID* OutInterfaceOf() {
  if constexpr (std::is_pointer_v<T> && std::is_pointer_v<std::remove_pointer_t<T>>) {
    using I = std::remove_pointer_t<std::remove_pointer_t<T>>;
    if constexpr (std::is_base_of_v<IDispatch, I> && !std::is_same_v<I, IDispatch>) return &I::kIid;
  }
  return nullptr;
}

template <class Pmf>
struct ProxyEntry;
template <class C, class... A>
struct ProxyEntry<HRESULT (C::*)(A...)> {
  template <auto Pmf>
  static HRESULT Call(C* self, A... args) {
    VARIANT slots[sizeof...(A) + 1];
    VARIANT* next = slots;
    (PutArgument<A>(*next++, args), ...);
    static constexpr DispProxyParam params[] = {{Param<A>::pointer, OutInterfaceOf<A>()}..., {false, nullptr}};
    static const int slot = VtableSlotOf<Pmf>();
    // Only ever called through a proxy's vtable, where `self` is the proxy's face itself.
    return CallThroughProxy(reinterpret_cast<IDispatch*>(self), slot, slots, params);
  }
  template <auto Pmf>
  static DispProxyEntry Info() {
    return {reinterpret_cast<void*>(&Call<Pmf>), VtableSlotOf<Pmf>(), &typeid(C)};
  }
};

template <auto Pmf>
DispProxyEntry ProxyInfo() {
  return ProxyEntry<decltype(Pmf)>::template Info<Pmf>();
}

}  // namespace disp_detail

struct DispMember {
  const wchar_t* name = nullptr;
  DISPID id = DISPID_UNKNOWN;
  DispKind kind = DispKind::Method;
  std::uint8_t paramCount = 0;   // every C++ parameter, the result included
  DispParam params[kMaxDispParams]{};
  DispThunk thunk = nullptr;     // null for members of an outgoing interface
  DispProxyInfo proxy = nullptr; // null for members of an outgoing interface

  // ---- reading ----
  std::span<const DispParam> Params() const { return {params, paramCount}; }
  // Index of the [out, retval] parameter, or -1.
  constexpr int RetvalIndex() const {
    return paramCount > 0 && params[paramCount - 1].IsRetval() ? paramCount - 1 : -1;
  }
  // Type of the dispatch result (VT_EMPTY when the member has none).
  constexpr VARTYPE ResultType() const { return RetvalIndex() >= 0 ? params[paramCount - 1].vt : static_cast<VARTYPE>(VT_EMPTY); }
  // Index of the value of a property put, or -1.
  constexpr int PutValueIndex() const {
    return (kind == DispKind::PropertyPut || kind == DispKind::PropertyPutRef) && paramCount > 0 ? paramCount - 1 : -1;
  }
  // Arguments a caller passes (everything but the result).
  constexpr int ArgumentCount() const { return RetvalIndex() >= 0 ? paramCount - 1 : paramCount; }
  constexpr int RequiredArgumentCount() const {
    int n = 0;
    for (int i = 0; i < paramCount; ++i)
      if (!params[i].IsRetval() && !params[i].IsOptional()) ++n;
    return n;
  }

  // ---- modifiers, applied in the table's declaration ----
  // Declares the type of parameter i where C++ cannot tell it (VT_DATE for a double, VT_ERROR for
  // a LONG, an array element type for a SAFEARRAY*). The storage must stay the same.
  constexpr DispMember Type(int i, VARTYPE vt) const {
    DispMember m = Checked(i);
    if (disp_detail::StorageClass(vt) != disp_detail::StorageClass(m.params[i].vt))
      throw "parameter type override changes the storage";
    m.params[i].vt = vt;
    return m;
  }
  // Parameter i is a VARIANT_BOOL (declared as `VARIANT_BOOL` or `VARIANT_BOOL*`, which C++ sees as short).
  constexpr DispMember Bool(int i) const { return Type(i, VT_BOOL); }
  constexpr DispMember Date(int i) const { return Type(i, VT_DATE); }
  // Pointer parameter i is [in, out]: the caller's value comes in and the new one goes back.
  constexpr DispMember InOut(int i) const {
    DispMember m = Checked(i);
    m.params[i].flags = (m.params[i].flags & ~DispFlag::Retval) | DispFlag::In | DispFlag::Out;
    return m;
  }
  // Pointer parameter i is [in] only (a VARIANT* the callee reads).
  constexpr DispMember In(int i) const {
    DispMember m = Checked(i);
    m.params[i].flags = DispFlag::In;
    return m;
  }
  // The last parameter is a plain [out] parameter, not the dispatch result.
  constexpr DispMember NoRetval() const {
    DispMember m = *this;
    if (m.paramCount > 0) m.params[m.paramCount - 1].flags &= ~DispFlag::Retval;
    return m;
  }
  // A VARIANT parameter the caller may leave out: it then receives VT_ERROR DISP_E_PARAMNOTFOUND.
  constexpr DispMember Optional(int i) const {
    DispMember m = Checked(i);
    if (m.params[i].vt != VT_VARIANT) throw "an optional parameter without default must be a VARIANT";
    m.params[i].flags |= DispFlag::Optional;
    return m;
  }
  // A parameter the caller may leave out, taking this value (coerced to its type).
  constexpr DispMember Default(int i, long value) const { return WithDefault(i, {DispDefault::Integer, value, 0, nullptr}); }
  constexpr DispMember Default(int i, int value) const { return WithDefault(i, {DispDefault::Integer, value, 0, nullptr}); }
  constexpr DispMember Default(int i, double value) const { return WithDefault(i, {DispDefault::Real, 0, value, nullptr}); }
  constexpr DispMember Default(int i, bool value) const { return WithDefault(i, {DispDefault::Boolean, value ? 1 : 0, 0, nullptr}); }
  constexpr DispMember Default(int i, const wchar_t* value) const { return WithDefault(i, {DispDefault::Text, 0, 0, value}); }
  // Names of the parameters, in order (for named arguments).
  template <class... Texts>
  constexpr DispMember Names(Texts... names) const {
    static_assert(sizeof...(Texts) <= kMaxDispParams);
    DispMember m = *this;
    const wchar_t* list[] = {names...};
    if (static_cast<int>(sizeof...(Texts)) > m.paramCount) throw "more names than parameters";
    for (std::size_t k = 0; k < sizeof...(Texts); ++k) m.params[k].name = list[k];
    return m;
  }

 private:
  constexpr DispMember Checked(int i) const {
    if (i < 0 || i >= paramCount) throw "parameter index out of range";
    return *this;
  }
  constexpr DispMember WithDefault(int i, DispDefault d) const {
    DispMember m = Checked(i);
    if (!m.params[i].IsIn()) throw "only an [in] parameter can have a default";
    m.params[i].def = d;
    return m;
  }
};

namespace disp_detail {

template <class... A>
constexpr DispMember Describe(const wchar_t* name, DISPID id, DispKind kind) {
  static_assert(sizeof...(A) <= kMaxDispParams, "too many parameters for a dispatch member");
  DispMember m;
  m.name = name;
  m.id = id;
  m.kind = kind;
  m.paramCount = static_cast<std::uint8_t>(sizeof...(A));
  VARTYPE vts[] = {Param<A>::vt..., VT_EMPTY};
  bool pointers[] = {Param<A>::pointer..., false};
  for (int i = 0; i < m.paramCount; ++i) {
    m.params[i].vt = vts[i];
    m.params[i].flags = pointers[i] ? DispFlag::Out : DispFlag::In;
  }
  bool put = kind == DispKind::PropertyPut || kind == DispKind::PropertyPutRef;
  if (put) {
    if (m.paramCount == 0 || pointers[m.paramCount - 1]) throw "a property put takes its value last, by value";
  } else if (m.paramCount > 0 && pointers[m.paramCount - 1]) {
    m.params[m.paramCount - 1].flags = DispFlag::Out | DispFlag::Retval;
  }
  return m;
}

template <class C, class... A>
constexpr DispMember DescribeMember(HRESULT (C::*)(A...), const wchar_t* name, DISPID id, DispKind kind) {
  static_assert(std::is_base_of_v<IDispatch, C>, "dispatch members belong to an interface derived from IDispatch");
  return Describe<A...>(name, id, kind);
}

template <class Sig>
struct EventSignature;
template <class R, class... A>
struct EventSignature<R(A...)> {
  static constexpr DispMember Make(const wchar_t* name, DISPID id) {
    DispMember m = Describe<A...>(name, id, DispKind::Method);
    // An event's pointer parameters are by-reference arguments the sink reads and may change,
    // never a result.
    for (int i = 0; i < m.paramCount; ++i)
      if (m.params[i].IsOut()) m.params[i].flags = DispFlag::In | DispFlag::Out;
    return m;
  }
};

}  // namespace disp_detail

template <auto Pmf>
constexpr DispMember DispMethod(const wchar_t* name, DISPID id) {
  DispMember m = disp_detail::DescribeMember(Pmf, name, id, DispKind::Method);
  m.thunk = &disp_detail::Thunk<Pmf>;
  m.proxy = &disp_detail::ProxyInfo<Pmf>;
  return m;
}
template <auto Pmf>
constexpr DispMember DispPropGet(const wchar_t* name, DISPID id) {
  DispMember m = disp_detail::DescribeMember(Pmf, name, id, DispKind::PropertyGet);
  m.thunk = &disp_detail::Thunk<Pmf>;
  m.proxy = &disp_detail::ProxyInfo<Pmf>;
  return m;
}
template <auto Pmf>
constexpr DispMember DispPropPut(const wchar_t* name, DISPID id) {
  DispMember m = disp_detail::DescribeMember(Pmf, name, id, DispKind::PropertyPut);
  m.thunk = &disp_detail::Thunk<Pmf>;
  m.proxy = &disp_detail::ProxyInfo<Pmf>;
  return m;
}
template <auto Pmf>
constexpr DispMember DispPropPutRef(const wchar_t* name, DISPID id) {
  DispMember m = disp_detail::DescribeMember(Pmf, name, id, DispKind::PropertyPutRef);
  m.thunk = &disp_detail::Thunk<Pmf>;
  m.proxy = &disp_detail::ProxyInfo<Pmf>;
  return m;
}
// The collection enumerator: "_NewEnum", DISPID_NEWENUM, a property get returning IUnknown*
// (an IEnumVARIANT), as `For Each` asks for it.
template <auto Pmf>
constexpr DispMember DispNewEnum() {
  return DispPropGet<Pmf>(L"_NewEnum", DISPID_NEWENUM);
}
// A member of an outgoing interface: DispEvent<void(LONG, VARIANT, VARIANT)>(L"Open", 1).
template <class Sig>
constexpr DispMember DispEvent(const wchar_t* name, DISPID id) {
  return disp_detail::EventSignature<Sig>::Make(name, id);
}

// The members of one dispatch interface.
class DispatchTable {
 public:
  template <std::size_t N>
  constexpr DispatchTable(const IID& iid, const DispMember (&members)[N]) : iid_(iid), members_(members), count_(N) {}
  constexpr DispatchTable(const IID& iid, std::span<const DispMember> members)
      : iid_(iid), members_(members.data()), count_(members.size()) {}

  const IID& Iid() const { return iid_; }
  std::span<const DispMember> Members() const { return {members_, count_}; }

  // The member of that id and kind, or null.
  const DispMember* Find(DISPID id, DispKind kind) const;
  // The member an Invoke with these flags reaches: a put flag selects the put of that kind; a
  // method flag a method, else a get flag a property get (callers often send both). Null if none.
  const DispMember* FindForInvoke(DISPID id, WORD flags) const;
  // Any member with that id (the method or the property get first), or null.
  const DispMember* FindAny(DISPID id) const;
  // DISPID of a member name, compared without regard to case; DISPID_UNKNOWN when unknown.
  DISPID IdOfName(std::wstring_view name) const;
  // The first member of a name (case-insensitive), or null.
  const DispMember* FindByName(std::wstring_view name) const;

  // Checks the declaration: names present, one id per name and one name per id, no kind twice
  // for an id, one result at most and at the end. Empty when sound, else what is wrong.
  std::wstring Validate() const;

  // IDispatch::GetIDsOfNames: the member name first, then names of its parameters.
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, DISPID* ids) const;
  // IDispatch::Invoke on `self` (the IDispatch whose interface the table's members are bound to).
  // pVarResult is written, never read. When the member fails and has set the thread's error
  // object, the result is DISP_E_EXCEPTION with *pExcepInfo filled (without an EXCEPINFO the
  // member's own code is returned and the error object stays on the thread).
  HRESULT Invoke(IDispatch* self, DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                 VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) const;
  // The same for a caller that hands its arguments over (a call from another process): a by-value
  // argument already of its parameter's type moves into the call instead of being copied (and is
  // left VT_EMPTY), and an in-out VARIANT is changed in place, so that a member that changes it and
  // then fails leaves the change, as for a C++ caller.
  HRESULT InvokeTaking(IDispatch* self, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* pVarResult,
                       EXCEPINFO* pExcepInfo, UINT* puArgErr) const;

 private:
  HRESULT Call(IDispatch* self, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* pVarResult,
               EXCEPINFO* pExcepInfo, UINT* puArgErr, bool take) const;

  IID iid_;
  const DispMember* members_;
  std::size_t count_;
};

// Makes a table known by its interface id (idempotent; returns true, so that a header can register
// its tables from an initializer). A proxy of an object in another process answers QueryInterface
// for an interface only when its table is known in the proxy's process; tables of outgoing
// interfaces make event sinks of other processes reachable under their interface ids.
bool RegisterDispatchInterface(const DispatchTable& table);
// The table registered for an interface id, or null.
const DispatchTable* FindDispatchInterface(const IID& iid);

// The table of an interface, found through `const DispatchTable& DispatchTableFor(Itf*)`, which the
// interface's header declares beside it.
template <class Itf>
const DispatchTable& DispatchTableOf() {
  return DispatchTableFor(static_cast<Itf*>(nullptr));
}

// Checks `args` (natural order) against a member of an outgoing interface and converts each [in]
// argument to its declared type, leaving by-reference arguments as they are. DISP_E_BADPARAMCOUNT
// for a wrong count, DISP_E_TYPEMISMATCH (and *argIndex) for one that does not convert.
HRESULT CoerceEventArguments(const DispMember& member, std::span<const VARIANT> args, std::span<VARIANT> out,
                             UINT* argIndex = nullptr);
