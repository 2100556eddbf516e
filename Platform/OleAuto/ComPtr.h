// An owning interface pointer: AddRef on copy, Release on destruction, QueryInterface on
// conversion from another interface.
#pragma once

#include <utility>

#include "Unknown.h"

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Shares the reference rather than adopting it: the caller keeps its own, so an object fresh
  // from a creation call whose count is already one ends up at two. Attach adopts without an
  // AddRef.
  ComPtr(T* p) : p_(p) { if (p_) p_->AddRef(); }
  ComPtr(const ComPtr& o) : p_(o.p_) { if (p_) p_->AddRef(); }
  // The source is left null, so only one of the two destructors releases.
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // Queries another interface; null when the object does not have it.
  template <class U>
  explicit ComPtr(const ComPtr<U>& o) { if (o) o->QueryInterface(IidOf<T>(), reinterpret_cast<void**>(&p_)); }
  ~ComPtr() { if (p_) p_->Release(); }

  // The temporary takes its AddRef before the old pointer is released in its destructor, so
  // assigning a ComPtr to itself never drops the last reference.
  ComPtr& operator=(const ComPtr& o) { ComPtr(o).swap(*this); return *this; }
  ComPtr& operator=(ComPtr&& o) noexcept { ComPtr(std::move(o)).swap(*this); return *this; }
  ComPtr& operator=(T* p) { ComPtr(p).swap(*this); return *this; }
  ComPtr& operator=(std::nullptr_t) { Release(); return *this; }

  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  operator T*() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Address for an out-parameter: releases what is held first.
  T** operator&() { Release(); return &p_; }
  T** put() { Release(); return &p_; }

  // The member is nulled before Release runs, so p_ never points at an object that may already be
  // destroyed.
  void Release() { if (p_) { T* p = std::exchange(p_, nullptr); p->Release(); } }
  void Attach(T* p) { Release(); p_ = p; }
  // The returned pointer keeps the held reference, and the caller must Release it.
  T* Detach() { return std::exchange(p_, nullptr); }
  // The copy gets its own AddRef, so the caller owns it; an empty ComPtr copies out null with
  // S_OK.
  HRESULT CopyTo(T** pp) const { if (!pp) return E_POINTER; *pp = p_; if (p_) p_->AddRef(); return S_OK; }
  template <class Q>
  HRESULT QueryInterface(Q** pp) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(IidOf<Q>(), reinterpret_cast<void**>(pp));
  }
  template <class Q>
  ComPtr<Q> As() const {
    ComPtr<Q> q;
    if (p_) p_->QueryInterface(IidOf<Q>(), reinterpret_cast<void**>(q.put()));
    return q;
  }
  void swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }

 private:
  T* p_ = nullptr;
};
