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

// An enumerator that hands out the items of a shared `Source` by position. `Source` has
//   std::size_t Count() const;  HRESULT CopyAt(std::size_t pos, Item* dest) const;
//   static void Destroy(Item* item);
// Clones share the source and start at the same position.
template <class Itf, class Item, class Source>
class PositionEnum : public ComObject<Itf> {
 public:
  using Items = Source;

  PositionEnum(std::shared_ptr<const Source> items, ComPtr<IUnknown> owner = nullptr, std::size_t pos = 0)
      : items_(std::move(items)), owner_(std::move(owner)), pos_(pos) {}

  HRESULT Next(ULONG celt, Item* out, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (celt == 0) return S_OK;
    if (!out) return E_POINTER;
    if (celt > 1 && !fetched) return E_INVALIDARG;  // the caller could not tell how many came
    ULONG n = 0;
    while (n < celt && pos_ < items_->Count()) {
      HRESULT hr = items_->CopyAt(pos_, &out[n]);
      if (FAILED(hr)) {
        for (ULONG k = 0; k < n; ++k) Source::Destroy(&out[k]);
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
    std::size_t left = items_->Count() - pos_;
    if (celt > left) {
      pos_ = items_->Count();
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
    *ppEnum = CreateInstance<PositionEnum>(items_, owner_, pos_).Detach();
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::shared_ptr<const Source> items_;
  ComPtr<IUnknown> owner_;  // keeps the object whose items these are alive
  std::size_t pos_;
};

// An immutable snapshot of items, copied out by `Copy`, a policy with
//   static HRESULT Copy(Item* dest, const Stored* src);  static void Destroy(Item* item);
template <class Item, class Stored, class Copy>
struct SnapshotItems : std::vector<Stored> {
  SnapshotItems() = default;
  explicit SnapshotItems(std::vector<Stored> items) : std::vector<Stored>(std::move(items)) {}
  std::size_t Count() const { return this->size(); }
  HRESULT CopyAt(std::size_t pos, Item* dest) const { return Copy::Copy(dest, &(*this)[pos]); }
  static void Destroy(Item* item) { Copy::Destroy(item); }
};

// An enumerator over a shared, immutable snapshot of items.
template <class Itf, class Item, class Stored, class Copy>
using SnapshotEnum = PositionEnum<Itf, Item, SnapshotItems<Item, Stored, Copy>>;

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
