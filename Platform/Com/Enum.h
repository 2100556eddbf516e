// Enumerators: IEnumVARIANT over a list of values (what a collection's "_NewEnum" hands out), and
// the generic snapshot enumerator the connection-point enumerators are built from.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "Platform/Com/Object.h"
#include "Platform/OleAuto/Variant.h"
#include "Platform/OleAuto/Wrappers.h"

struct IEnumVARIANT : IUnknown {
  static constexpr IID kIid = MakeGuid("{00020404-0000-0000-C000-000000000046}");
  // Copies up to celt items into rgVar (which the caller clears); S_FALSE when fewer were left.
  virtual HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;  // S_FALSE when fewer were left
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** ppEnum) = 0;

 protected:
  ~IEnumVARIANT() = default;
};

// An enumerator over a shared, immutable snapshot of items. `Copy` is a policy with
//   static HRESULT Copy(Item* dest, const Stored* src);  static void Destroy(Item* item);
// Clones share the snapshot and start at the same position.
template <class Itf, class Item, class Stored, class Copy>
class SnapshotEnum : public ComObject<Itf> {
 public:
  using Items = std::vector<Stored>;

  SnapshotEnum(std::shared_ptr<const Items> items, ComPtr<IUnknown> owner = nullptr, std::size_t pos = 0)
      : items_(std::move(items)), owner_(std::move(owner)), pos_(pos) {}

  HRESULT Next(ULONG celt, Item* out, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (celt == 0) return S_OK;
    if (!out) return E_POINTER;
    if (celt > 1 && !fetched) return E_INVALIDARG;  // the caller could not tell how many came
    ULONG n = 0;
    while (n < celt && pos_ < items_->size()) {
      HRESULT hr = Copy::Copy(&out[n], &(*items_)[pos_]);
      if (FAILED(hr)) {
        for (ULONG k = 0; k < n; ++k) Copy::Destroy(&out[k]);
        pos_ -= n;
        return hr;
      }
      ++n;
      ++pos_;
    }
    if (fetched) *fetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    std::size_t left = items_->size() - pos_;
    if (celt > left) {
      pos_ = items_->size();
      return S_FALSE;
    }
    pos_ += celt;
    return S_OK;
  }
  HRESULT Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT Clone(Itf** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = CreateInstance<SnapshotEnum>(items_, owner_, pos_).Detach();
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::shared_ptr<const Items> items_;
  ComPtr<IUnknown> owner_;  // keeps the object whose items these are alive
  std::size_t pos_;
};

struct VariantCopyPolicy {
  static HRESULT Copy(VARIANT* dest, const _variant_t* src) {
    VariantInit(dest);
    return VariantCopy(dest, src);
  }
  static void Destroy(VARIANT* v) { VariantClear(v); }
};
using EnumVariant = SnapshotEnum<IEnumVARIANT, VARIANT, _variant_t, VariantCopyPolicy>;

// An IEnumVARIANT over copies of `items`. `owner`, when given, is kept alive while the enumerator
// (or a clone) lives.
ComPtr<IEnumVARIANT> CreateEnumVariant(std::vector<_variant_t> items, IUnknown* owner = nullptr);
// The same, handed out the way a "_NewEnum" property get returns it (AddRef'd IUnknown in *ppunk).
HRESULT NewEnumVariant(std::vector<_variant_t> items, IUnknown** ppunk, IUnknown* owner = nullptr);
