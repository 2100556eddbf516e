// A registry folder of its own for one test, with the folder of endpoints in it (Remote.h), removed
// afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Platform/Com/Registry.h"
#include "Platform/Com/Remote.h"

class TempRegistry {
 public:
  TempRegistry() {
    std::string pattern = (std::filesystem::temp_directory_path() / "com-registry-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    SetRegistryFolder(dir_);
    SetComRuntimeFolder(dir_ + "/com");
  }
  ~TempRegistry() {
    SetComRuntimeFolder("");
    SetRegistryFolder("");
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;

  const std::string& dir() const { return dir_; }
  std::string file(const char* root) const { return dir_ + "/" + root + ".reg"; }

 private:
  std::string dir_;
};
