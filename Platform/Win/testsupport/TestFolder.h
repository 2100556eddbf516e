// Test helper: a fresh temporary folder, removed with everything in it afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Platform/OleAuto/Strings.h"

// The folder of the source tree: SUITE_SOURCE_DIR, which CTest sets for every test; empty when it
// is not set.
inline std::filesystem::path SourceTree() {
  const char* top = getenv("SUITE_SOURCE_DIR");
  return top && *top ? std::filesystem::path(top) : std::filesystem::path();
}

// The path of a source file of the tree from a test's __FILE__. A compiler cache that builds with
// paths relative to the build folder gives __FILE__ as "../Room/x_test.cpp"; the tests then take the
// tree's folder from SourceTree().
inline std::filesystem::path SourcePathOf(const char* file) {
  std::filesystem::path path(file);
  if (path.is_absolute()) return path;
  const std::filesystem::path top = SourceTree();
  if (top.empty()) return std::filesystem::absolute(path);
  std::filesystem::path rest;
  for (const auto& part : path) {
    if (rest.empty() && (part == ".." || part == ".")) continue;
    rest /= part;
  }
  return top / rest;
}

class TestFolder {
 public:
  TestFolder() {
    char name[] = "/tmp/platform-win-XXXXXX";
    if (mkdtemp(name)) path_ = name;
  }
  ~TestFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::string& Native() const { return path_; }
  std::wstring Wide() const { return Utf8ToWide(path_); }
  // The native path of a name below the folder ("a/b.txt").
  std::string Native(const std::string& rel) const { return path_ + "/" + rel; }
  std::wstring Wide(const std::wstring& rel) const { return Wide() + L"/" + rel; }

 private:
  std::string path_;
};

// A fresh folder "<stem>-XXXXXX" under the temporary folder (TMPDIR, else /tmp), removed with
// everything in it afterwards; its path is empty when it could not be made.
class TempFolder {
 public:
  explicit TempFolder(const char* stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::wstring wpath() const { return Utf8ToWide(path_); }

 private:
  std::string path_;
};

// The bytes of a file by its native path; empty when it cannot be read.
inline std::string Slurp(const std::string& native) {
  std::ifstream in(native, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
