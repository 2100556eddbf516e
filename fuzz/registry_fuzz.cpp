// The registry files: the input is read as the file of HKEY_CURRENT_USER. Every key and value it
// holds is walked; a change then makes the registry write the file anew, and the file written must
// read back to the same keys and values. A file that does not read is refused, and a change leaves
// it as it was.
#include <string>
#include <tuple>
#include <vector>

#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/File.h"
#include "fuzz/FuzzSupport.h"

namespace {

struct Entry {
  std::wstring key;  // the path below the root, as the registry names it
  std::wstring value;
  DWORD type = 0;
  std::vector<BYTE> data;
  bool operator==(const Entry&) const = default;
};

// Every key (as an entry without a type) and every value under the key, depth first.
bool Walk(HKEY key, const std::wstring& path, std::vector<Entry>* out, int depth) {
  if (depth > 512) return true;
  out->push_back(Entry{path, L"\x1F key", 0, {}});
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD cchName = 16384;
    DWORD type = 0, cbData = 0;
    LONG rc = RegEnumValue(key, i, name, &cchName, nullptr, &type, nullptr, &cbData);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return false;
    Entry e{path, std::wstring(name, cchName), type, std::vector<BYTE>(cbData)};
    DWORD size = cbData;
    rc = RegQueryValueEx(key, e.value.c_str(), nullptr, &type, e.data.data(), &size);
    if (rc != ERROR_SUCCESS || size != cbData) return false;
    out->push_back(std::move(e));
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD cchName = 16384;
    LONG rc = RegEnumKeyEx(key, i, name, &cchName, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return false;
    HKEY child = nullptr;
    const std::wstring childName(name, cchName);
    if (RegOpenKeyEx(key, childName.c_str(), 0, KEY_READ, &child) != ERROR_SUCCESS) return false;
    const bool ok = Walk(child, path + L"\\" + childName, out, depth + 1);
    RegCloseKey(child);
    if (!ok) return false;
  }
  return true;
}

// The key the change makes, and what is below it.
bool Ours(const Entry& e) {
  const std::wstring_view ours = L"\\FuzzWritten";
  return e.key.size() >= ours.size() && EqualsNoCase(std::wstring_view(e.key).substr(0, ours.size()), ours) &&
         (e.key.size() == ours.size() || e.key[ours.size()] == L'\\');
}

std::string ReadFile(const std::string& path) {
  std::string text;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return text;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = [] {
    SetRegistryFolder(fuzz::Folder() + "/registry");
    return true;
  }();
  (void)once;
  const std::string file = fuzz::Folder() + "/registry/HKEY_CURRENT_USER.reg";
  fuzz::WriteFile("registry/HKEY_CURRENT_USER.reg", fuzz::Bytes(data, size));
  RegistryDropCache();

  std::vector<Entry> before;
  const bool read = Walk(HKEY_CURRENT_USER, L"", &before, 0);

  const LONG rc = RegSetString(HKEY_CURRENT_USER, L"FuzzWritten", L"", L"1");
  if (rc != ERROR_SUCCESS) {
    fuzz::Check(rc == ERROR_REGISTRY_CORRUPT, "a registry file that does not read is refused as corrupt");
    fuzz::Check(ReadFile(file) == fuzz::Bytes(data, size), "a refused registry file is left as it was");
    return 0;
  }
  fuzz::Check(read, "a registry file that takes a change reads");
  RegistryDropCache();
  std::vector<Entry> after;
  fuzz::Check(Walk(HKEY_CURRENT_USER, L"", &after, 0), "a written registry file reads");
  std::erase_if(before, Ours);
  std::erase_if(after, Ours);
  fuzz::Check(after == before, "a written registry file reads back to the same keys and values",
              Utf8ToWide(ReadFile(file)));
  return 0;
}
