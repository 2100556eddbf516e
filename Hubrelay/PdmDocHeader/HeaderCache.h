// The process-wide place where a member looks for an existing header record of a file before it
// makes one, and to which it hands the record back when it is done. Nothing is ever stored: Find
// answers null and Release ends the record's life. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "Hubrelay/PdmDocHeader/HeaderInfo.h"

namespace hubrelay {

// A file name upper-cased when the key is made (system upper-casing).
class CUpperBstrKey {
 public:
  explicit CUpperBstrKey(const std::wstring& name) : key_(UpperCase(name)) {}
  explicit CUpperBstrKey(const wchar_t* name) : key_(UpperCase(name ? name : L"")) {}
  virtual ~CUpperBstrKey() = default;
  const std::wstring& Value() const { return key_; }
  friend bool operator<(const CUpperBstrKey& a, const CUpperBstrKey& b) { return a.key_ < b.key_; }
  friend bool operator==(const CUpperBstrKey& a, const CUpperBstrKey& b) { return a.key_ == b.key_; }

 private:
  std::wstring key_;
};

class CHeaderCache {
 public:
  static CHeaderCache& Instance();
  virtual ~CHeaderCache();

  // The record held under the upper-cased name, or null.
  CHeaderInfo* Find(const std::wstring& name) const;
  bool Contains(const std::wstring& name) const;
  // Destroys the record (null is allowed). Nothing is stored.
  void Release(const std::wstring& name, CHeaderInfo* record);

 private:
  CHeaderCache() = default;
  std::map<CUpperBstrKey, std::unique_ptr<CHeaderInfo>> records_;
};

}  // namespace hubrelay
