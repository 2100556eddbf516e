/*
 * Builds variant enumerators by moving the items into one shared, immutable snapshot. The
 * enumerator and each of its clones read that snapshot by position and keep the owner alive.
 */
#include "Platform/Com/Enum.h"

ComPtr<IEnumVARIANT> CreateEnumVariant(std::vector<_variant_t> items, IUnknown* owner) {
  auto shared = std::make_shared<const EnumVariant::Items>(std::move(items));
  ComPtr<EnumVariant> e = CreateInstance<EnumVariant>(std::move(shared), ComPtr<IUnknown>(owner));
  return ComPtr<IEnumVARIANT>(e.get());
}

HRESULT NewEnumVariant(std::vector<_variant_t> items, IUnknown** ppunk, IUnknown* owner) {
  if (!ppunk) return E_POINTER;
  *ppunk = nullptr;
  ComPtr<IEnumVARIANT> e = CreateEnumVariant(std::move(items), owner);
  if (!e) return E_OUTOFMEMORY;
  // The local ComPtr drops its reference on return, so the AddRef'd IUnknown from QueryInterface
  // is what keeps the enumerator alive for the caller.
  return e->QueryInterface(IUnknown::kIid, reinterpret_cast<void**>(ppunk));
}
