// The client's file store "vixStore.IStore" as a double: while a ScopedStore lives, IGetFiles takes
// a request table (row 0: column 2 the store folder, column 4 the file name) and answers a table
// whose cell (0, 2) is the local path of that file under the double's folder (the store folder's
// backslashes as separators), or nothing when the file is not there. Requests are recorded.
#pragma once

#include <string>
#include <vector>

#include "Platform/OleAuto/HResult.h"

namespace addindouble {

struct StoreRequest {
  std::wstring folder;
  std::wstring file;
};

class ScopedStore {
 public:
  // `root`: the native folder that holds the store's folders.
  explicit ScopedStore(std::wstring root);
  ~ScopedStore();
  ScopedStore(const ScopedStore&) = delete;
  ScopedStore& operator=(const ScopedStore&) = delete;
  HRESULT Result() const { return hr_; }
  std::vector<StoreRequest> Requests() const;

 private:
  HRESULT hr_ = S_OK;
  unsigned long cookie_ = 0;
};

}  // namespace addindouble
