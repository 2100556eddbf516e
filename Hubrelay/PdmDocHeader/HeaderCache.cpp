/*
 * Holds header records under file names upper-cased by CUpperBstrKey, so lookups ignore case;
 * Instance makes the one cache on first use.
 */
#include "Hubrelay/PdmDocHeader/HeaderCache.h"

namespace hubrelay {

CHeaderCache& CHeaderCache::Instance() {
  static CHeaderCache cache;
  return cache;
}

CHeaderCache::~CHeaderCache() = default;

bool CHeaderCache::Contains(const std::wstring& name) const { return records_.count(CUpperBstrKey(name)) != 0; }

CHeaderInfo* CHeaderCache::Find(const std::wstring& name) const {
  auto it = records_.find(CUpperBstrKey(name));
  return it == records_.end() ? nullptr : it->second.get();
}

void CHeaderCache::Release(const std::wstring& name, CHeaderInfo* record) {
  CUpperBstrKey key(name);
  auto it = records_.find(key);
  // Erasing drops the map's own pointer; any other pointer, null included, is deleted here
  // directly.
  if (it != records_.end() && it->second.get() == record) {
    records_.erase(it);  // destroys the record
    return;
  }
  delete record;
}

}  // namespace hubrelay
