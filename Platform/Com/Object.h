// A base for implementing COM classes without boilerplate.
//
//   class Greeter : public ComObject<DispatchImpl<IGreeter>, SupportErrorInfoImpl<IGreeter>> { ... };
//   ComPtr<Greeter> g = CreateInstance<Greeter>(L"hello");
//
// ComObject<Itfs...> derives from every listed interface (or implementation mix-in of one) and
// supplies IUnknown: a thread-safe reference count, the object deleted when it drops to zero, and
// QueryInterface over the listed interfaces. IUnknown is always answered (with the first listed
// interface, so identity is stable), IDispatch whenever one of the listed interfaces derives from it.
// An interface that extends another declares `using BaseInterface = IBase;` and is then answered
// for IBase too. Every live object holds one module lock (Module.h).
#pragma once

#include <atomic>
#include <concepts>
#include <type_traits>
#include <utility>

#include "Platform/Com/Module.h"
#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/Unknown.h"

namespace com_detail {

template <class I>
concept HasBaseInterface = requires { typename I::BaseInterface; };
// An implementation mix-in names the interface it implements as `using Interface = I;`.
template <class I>
concept IsImplementation = requires { typename I::Interface; };

// Walks I and its declared base interfaces; on a match writes the pointer (converted from `obj`).
template <class I>
bool MatchInterface(I* obj, REFIID riid, void** ppv) {
  if constexpr (IsImplementation<I>) {
    using Itf = typename I::Interface;
    return MatchInterface<Itf>(static_cast<Itf*>(obj), riid, ppv);
  } else if (IidOf<I>() == riid) {
    *ppv = obj;
    return true;
  }
  if constexpr (HasBaseInterface<I>) {
    using Base = typename I::BaseInterface;
    return MatchInterface<Base>(static_cast<Base*>(obj), riid, ppv);
  }
  return false;
}

template <class First, class... Rest>
struct FirstOf {
  using type = First;
};

}  // namespace com_detail

template <class... Itfs>
class ComObject : public Itfs... {
  static_assert(sizeof...(Itfs) > 0, "a COM object implements at least one interface");
  static_assert((std::is_base_of_v<IUnknown, Itfs> && ...), "every listed type must be an interface");

 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IUnknown::kIid) {
      *ppv = Identity();
    } else if (!(com_detail::MatchInterface<Itfs>(static_cast<Itfs*>(this), riid, ppv) || ...)) {
      if (riid == IDispatch::kIid) *ppv = FirstDispatch<Itfs...>();
      if (!*ppv) {
        HRESULT hr = QueryExtraInterface(riid, ppv);
        if (FAILED(hr) || !*ppv) {
          *ppv = nullptr;
          return E_NOINTERFACE;
        }
        return S_OK;  // QueryExtraInterface has added the reference
      }
    }
    AddRef();
    return S_OK;
  }
  template <class Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(IidOf<Q>(), reinterpret_cast<void**>(pp));
  }

  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  // The object's identity: the IUnknown that QueryInterface(IID_IUnknown) gives.
  IUnknown* Identity() {
    using First = typename com_detail::FirstOf<Itfs...>::type;
    return static_cast<IUnknown*>(static_cast<First*>(this));
  }
  // The current count, for tests and diagnostics only.
  ULONG RefCount() const { return refs_.load(); }

 protected:
  ComObject() { ModuleLock(); }
  virtual ~ComObject() { ModuleUnlock(); }

  // Answers interfaces known only at run time (an event sink's outgoing interface, say). On
  // success it stores an AddRef'd pointer in *ppv.
  virtual HRESULT QueryExtraInterface(REFIID, void**) { return E_NOINTERFACE; }

 private:
  template <class I, class... More>
  IDispatch* FirstDispatch() {
    if constexpr (std::is_base_of_v<IDispatch, I>) {
      return static_cast<IDispatch*>(static_cast<I*>(this));
    } else if constexpr (sizeof...(More) > 0) {
      return FirstDispatch<More...>();
    } else {
      return nullptr;
    }
  }

  std::atomic<ULONG> refs_{0};
};

namespace com_detail {
template <class T>
concept HasFinalConstruct = requires(T& t) {
  { t.FinalConstruct() } -> std::same_as<HRESULT>;
};
}  // namespace com_detail

// Creates an object with one reference held by the returned pointer. When the class has
// `HRESULT FinalConstruct()`, it runs with that reference held; on failure the object is destroyed
// and the result is null (the code goes to *hr when given).
template <class T, class... Args>
ComPtr<T> CreateInstance(Args&&... args) {
  ComPtr<T> obj(new T(std::forward<Args>(args)...));
  if constexpr (com_detail::HasFinalConstruct<T>) {
    if (FAILED(obj->FinalConstruct())) return nullptr;
  }
  return obj;
}

template <class T, class... Args>
ComPtr<T> CreateInstanceHr(HRESULT* hr, Args&&... args) {
  ComPtr<T> obj(new T(std::forward<Args>(args)...));
  HRESULT result = S_OK;
  if constexpr (com_detail::HasFinalConstruct<T>) result = obj->FinalConstruct();
  if (hr) *hr = result;
  if (FAILED(result)) return nullptr;
  return obj;
}
