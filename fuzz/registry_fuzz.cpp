// The registry files: the input is read as the file of HKEY_CURRENT_USER, or as that file and its
// journal. Every key and value they hold is walked; a change is then journaled (or writes the file),
// and a large change after it folds the journal into the file; after each, the registry read anew
// must hold the same keys and values as before, and the changes. Files that do not read are refused,
// and a change leaves them as they were.
//
// Input: without a first byte of 1 or 2, the whole input is the file. With 1 or 2, the rest up to
// the first NUL is the file after its first lines (the header and a generation, 1, written here),
// and what follows the NUL is the journal: as it stands after a 1; after a 2, chunks of a length
// (two bytes, little-endian) and a record's payload, written here as records of a journal of
// generation 1 (their lengths and checksums computed), so that the records' contents are reached.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "Platform/Com/Registry.h"
#include "Platform/Com/testsupport/JournalRecords.h"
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

// The file and the journal (empty: none) the input stands for.
void Files(std::string_view input, std::string* file, std::string* journal) {
  journal->clear();
  if (input.empty() || (input[0] != 1 && input[0] != 2)) {
    *file = std::string(input);
    return;
  }
  const bool framed = input[0] == 2;
  input.remove_prefix(1);
  const std::size_t nul = input.find('\0');
  *file = "PDMSuite Registry 1\n; generation 0000000000000001\n" + std::string(input.substr(0, nul));
  if (nul == std::string_view::npos) return;
  std::string_view rest = input.substr(nul + 1);
  if (!framed) {
    *journal = std::string(rest);
    return;
  }
  *journal = journal_bytes::Header(1);
  while (rest.size() >= 2) {
    const std::size_t n = std::min<std::size_t>(static_cast<unsigned char>(rest[0]) | static_cast<unsigned char>(rest[1]) << 8,
                                                rest.size() - 2);
    *journal += journal_bytes::Record(rest.substr(2, n));
    rest.remove_prefix(2 + n);
  }
}

bool Exists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = [] {
    SetRegistryFolder(fuzz::Folder() + "/registry");
    return true;
  }();
  (void)once;
  const std::string file = fuzz::Folder() + "/registry/HKEY_CURRENT_USER.reg";
  const std::string journalFile = fuzz::Folder() + "/registry/HKEY_CURRENT_USER.journal";
  std::string fileBytes, journalBytes;
  Files(fuzz::Bytes(data, size), &fileBytes, &journalBytes);
  fuzz::WriteFile("registry/HKEY_CURRENT_USER.reg", fileBytes);
  std::remove(journalFile.c_str());
  if (!journalBytes.empty()) fuzz::WriteFile("registry/HKEY_CURRENT_USER.journal", journalBytes);
  RegistryDropCache();

  std::vector<Entry> before;
  const bool read = Walk(HKEY_CURRENT_USER, L"", &before, 0);
  std::erase_if(before, Ours);

  const LONG rc = RegSetString(HKEY_CURRENT_USER, L"FuzzWritten", L"", L"1");
  if (rc != ERROR_SUCCESS) {
    fuzz::Check(rc == ERROR_REGISTRY_CORRUPT, "registry files that do not read are refused as corrupt");
    fuzz::Check(ReadFile(file) == fileBytes, "a refused registry file is left as it was");
    fuzz::Check(journalBytes.empty() ? !Exists(journalFile) : ReadFile(journalFile) == journalBytes,
                "a refused registry journal is left as it was");
    return 0;
  }
  fuzz::Check(read, "registry files that take a change read");
  // The change, then a change too large to stay in the journal (which folds it into the file).
  for (const bool large : {false, true}) {
    if (large) {
      // A record of 128 KiB, which passes the journal's least size and that of the file.
      fuzz::Check(RegSetString(HKEY_CURRENT_USER, L"FuzzWritten", L"large", std::wstring(32 * 1024, L'Z')) ==
                      ERROR_SUCCESS,
                  "registry files that took a change take another");
      fuzz::Check(!Exists(journalFile), "a journal grown past its file is folded into it");
    }
    RegistryDropCache();
    std::vector<Entry> after;
    fuzz::Check(Walk(HKEY_CURRENT_USER, L"", &after, 0), "written registry files read");
    const std::size_t ours = static_cast<std::size_t>(std::count_if(after.begin(), after.end(), Ours));
    std::erase_if(after, Ours);
    fuzz::Check(ours == (large ? 3u : 2u), "the changes read back");
    fuzz::Check(after == before, "written registry files read back to the same keys and values",
                Utf8ToWide(ReadFile(file)));
  }
  return 0;
}
