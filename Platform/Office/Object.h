// The late-bound face of the Office stand-in's objects: every object is an IDispatch whose members
// (names, dispatch ids, parameter names) are declared once per class as a table of handlers.
//
//   const ClassInfo& Variable::Info() const {
//     static const ClassInfo& info = Members<Variable>(L"Variable")
//         .Get(L"Name", [](Variable& v, Call& c) { c.result = v.Name(); })
//         .Prop(L"Value", [](Variable& v, Call& c) { c.result = v.Value(); },
//                         [](Variable& v, Call& c) { v.SetValue(c.Text(0)); })
//         .Method(L"Delete", [](Variable& v, Call&) { v.Delete(); })
//         .Done();
//     return info;
//   }
//
// Calls arrive in natural argument order (named arguments put in their places by the parameter
// names a member declares); a handler reads them through Call, writes the result into
// Call::result, and raises a failure with Fail(), which the caller receives as DISP_E_EXCEPTION
// with the description (or, without an EXCEPINFO, as the code with the thread's error object set).
// A property read that declares no parameters but is given arguments applies them to the default
// member (DISPID_VALUE) of the object it returns, as Automation clients expect of
// `Documents(1)`-style reads on a property that returns a collection.
//
// The objects stand for another program's objects, so they hold no module lock of this process.
// An object whose document was closed or whose application quit is detached: every member fails.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Com/ConnectionPoint.h"
#include "Platform/OleAuto/Wrappers.h"

namespace office {

// Failure codes the stand-in raises beside the system's (file-system failures carry the Win32
// code of the layer's last error).
constexpr HRESULT OFFICE_E_DELETED = static_cast<HRESULT>(0x800A16C1);         // the object has been deleted
constexpr HRESULT OFFICE_E_COMMAND_FAILED = static_cast<HRESULT>(0x800A1066);  // cancelled by the user, or refused
constexpr HRESULT OFFICE_E_READ_ONLY = static_cast<HRESULT>(0x800A11FD);       // the document is read-only
constexpr HRESULT OFFICE_E_CORRUPT = static_cast<HRESULT>(0x800A1436);         // a file is not a document of its kind

// A failure raised by a member.
struct Error {
  HRESULT hr;
  std::wstring text;
};
[[noreturn]] void Fail(HRESULT hr, std::wstring text);
[[noreturn]] void Fail(std::wstring text);  // E_FAIL

class Object;

// One call as a member sees it: its arguments in natural order and the result to fill.
class Call {
 public:
  Call(WORD flags, std::vector<VARIANT*> args) : flags_(flags), args_(std::move(args)) {}

  WORD Flags() const { return flags_; }
  std::size_t Count() const { return args_.size(); }
  // The argument was given (a left-out optional argument is not).
  bool Has(std::size_t i) const;
  // The argument's value, read through a reference; a missing one fails with DISP_E_PARAMNOTFOUND.
  const VARIANT& Arg(std::size_t i) const;
  _variant_t Value(std::size_t i) const;
  // Coerced values; a value that does not convert fails with DISP_E_TYPEMISMATCH. The forms with
  // a fallback answer it for a missing argument.
  std::wstring Text(std::size_t i) const;
  std::wstring Text(std::size_t i, std::wstring_view fallback) const;
  LONG Long(std::size_t i) const;
  LONG Long(std::size_t i, LONG fallback) const;
  double Double(std::size_t i) const;
  double Double(std::size_t i, double fallback) const;
  bool Bool(std::size_t i) const;
  bool Bool(std::size_t i, bool fallback) const;
  // An object argument (null for Nothing, an empty or a missing argument).
  ComPtr<IDispatch> Object(std::size_t i) const;
  // Writes through a by-reference argument; a by-value one is left alone.
  void SetOut(std::size_t i, const _variant_t& value);

  _variant_t result;

 private:
  WORD flags_;
  std::vector<VARIANT*> args_;  // null for a missing argument
};

using MemberFn = std::function<void(Object&, Call&)>;

struct Member {
  std::wstring name;
  DISPID id = DISPID_UNKNOWN;
  std::vector<std::wstring> params;  // for named arguments; a read with none passes extra arguments on
  MemberFn get, put, method;
};

class ClassInfo {
 public:
  explicit ClassInfo(std::wstring name) : name_(std::move(name)) {}
  const std::wstring& Name() const { return name_; }
  const Member* ByName(std::wstring_view name) const;
  const Member* ById(DISPID id) const;
  // The member of that name, made when missing (with `id`, or the next free id when DISPID_UNKNOWN).
  Member& Slot(const wchar_t* name, DISPID id);

 private:
  std::wstring name_;
  std::deque<Member> members_;
  std::map<std::wstring, std::size_t, std::less<>> byName_;  // upper-case name
  std::map<DISPID, std::size_t> byId_;
  DISPID nextId_ = 0x60020000;
};

template <class T>
class Members {
 public:
  using Fn = void (*)(T&, Call&);
  explicit Members(const wchar_t* className) : info_(new ClassInfo(className)) {}

  Members& Get(const wchar_t* name, Fn fn, std::initializer_list<const wchar_t*> params = {},
               DISPID id = DISPID_UNKNOWN) {
    Member& m = Named(name, id, params);
    m.get = Wrap(fn);
    return *this;
  }
  Members& Put(const wchar_t* name, Fn fn, DISPID id = DISPID_UNKNOWN) {
    Named(name, id, {}).put = Wrap(fn);
    return *this;
  }
  Members& Prop(const wchar_t* name, Fn get, Fn put, DISPID id = DISPID_UNKNOWN) {
    Member& m = Named(name, id, {});
    m.get = Wrap(get);
    m.put = Wrap(put);
    return *this;
  }
  Members& Method(const wchar_t* name, Fn fn, std::initializer_list<const wchar_t*> params = {},
                  DISPID id = DISPID_UNKNOWN) {
    Named(name, id, params).method = Wrap(fn);
    return *this;
  }
  // The table lives for the process (a function-local static holds it).
  const ClassInfo& Done() { return *info_; }

 private:
  static MemberFn Wrap(Fn fn) {
    return [fn](Object& o, Call& c) { fn(static_cast<T&>(o), c); };
  }
  Member& Named(const wchar_t* name, DISPID id, std::initializer_list<const wchar_t*> params) {
    Member& m = info_->Slot(name, id);
    if (params.size()) m.params.assign(params.begin(), params.end());
    return m;
  }
  ClassInfo* info_;
};

// The private interface id under which an object of this room hands out itself, so that code of
// the same process reaches the C++ object behind an IDispatch (office::Native below).
inline constexpr IID kNativeObjectIid = MakeGuid("{6B0F2D55-1C8E-4F7A-9E3B-2D4A8C61F0B7}");

class Object : public IDispatch {
 public:
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override;
  HRESULT GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                 VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  virtual const ClassInfo& Info() const = 0;

  bool Detached() const { return detached_; }
  // Cuts the object off: from now on every member fails with OFFICE_E_DELETED.
  virtual void Detach() { detached_ = true; }
  // Fails when detached.
  void CheckAlive() const;

 protected:
  Object() = default;
  virtual ~Object() = default;
  // Interfaces beyond IUnknown and IDispatch; on success an AddRef'd pointer in *ppv.
  virtual HRESULT QueryMore(REFIID, void**) { return E_NOINTERFACE; }
  // The source named in error information ("Microsoft Word", ...).
  virtual std::wstring ErrorSource() const { return L"Microsoft Office"; }

 private:
  std::atomic<ULONG> refs_{0};
  bool detached_ = false;
};

// An object that fires events: a connection-point container besides.
class EventSource : public Object, public ConnectionPointContainerImpl {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return Object::QueryInterface(riid, ppv); }
  ULONG AddRef() override { return Object::AddRef(); }
  ULONG Release() override { return Object::Release(); }

 protected:
  HRESULT QueryMore(REFIID riid, void** ppv) override;
};

// A new object with its first reference held by the pointer.
template <class T, class... Args>
ComPtr<T> Make(Args&&... args) {
  return ComPtr<T>(new T(std::forward<Args>(args)...));
}

// The C++ object behind an IDispatch of this room (in this process), or null.
template <class T>
ComPtr<T> Native(IUnknown* p) {
  if (!p) return nullptr;
  Object* raw = nullptr;
  if (FAILED(p->QueryInterface(kNativeObjectIid, reinterpret_cast<void**>(&raw))) || !raw) return nullptr;
  ComPtr<T> out(dynamic_cast<T*>(raw));
  raw->Release();
  return out;
}

// ---- Helpers for members -------------------------------------------------------------------------

inline _variant_t Dispatch(IDispatch* p) { return _variant_t(p, true); }
// Picks one of `count` items by a collection index: a number counted from 1, or a text compared
// with `nameOf(i)` without regard to case. Fails with DISP_E_BADINDEX when nothing matches.
std::size_t PickIndex(const VARIANT& index, std::size_t count, const std::function<std::wstring(std::size_t)>& nameOf,
                      const wchar_t* what);
// The position of the item a text names, or nothing when no item has that name.
using NameLookup = std::function<std::optional<std::size_t>(const std::wstring&)>;
// The same for a collection that keeps its items by name: a text index (also by reference) is
// answered by `findName` alone, without a walk, and fails as above when it finds nothing.
std::size_t PickIndex(const VARIANT& index, std::size_t count, const NameLookup& findName, const wchar_t* what);
// "_NewEnum" for a list of values.
void ReturnEnum(Call& call, std::vector<_variant_t> items, IUnknown* owner);
// "_NewEnum" for `count` items, each made by `itemAt(i)` only when the walk reaches it (a
// collection of many objects makes none up front). Clones share `itemAt`.
void ReturnEnum(Call& call, std::size_t count, std::function<_variant_t(std::size_t)> itemAt, IUnknown* owner);

}  // namespace office
