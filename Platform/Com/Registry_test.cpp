#include "Platform/Com/Registry.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "Platform/Com/testsupport/JournalRecords.h"
#include "Platform/Com/testsupport/TempRegistry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/FileFaults.h"
#include "Platform/Win/testsupport/ScopedVariable.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string JournalOf(const TempRegistry& reg, const char* root = "HKEY_CURRENT_USER") {
  return reg.dir() + "/" + root + ".journal";
}

std::wstring QueryString(HKEY key, const wchar_t* name) {
  std::wstring out;
  EXPECT_EQ(RegGetString(key, L"", name, &out), ERROR_SUCCESS) << "value " << WideToUtf8(name);
  return out;
}

}  // namespace

TEST(RegistryKeys, CreateOpenSetQueryEnumerateAndDelete) {
  TempRegistry reg;
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, L"Software\\Suite\\Settings", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);

  const wchar_t text[] = L"C:\\Program Files\\Suite";
  ASSERT_EQ(RegSetValueEx(key, L"Folder", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
  const DWORD number = 0x2A;
  ASSERT_EQ(RegSetValueEx(key, L"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
  const BYTE blob[] = {0, 1, 0xFF};
  ASSERT_EQ(RegSetValueEx(key, L"Blob", 0, REG_BINARY, blob, 3), ERROR_SUCCESS);
  // Text without its NUL gets one.
  const wchar_t bare[] = {L'a', L'b'};
  ASSERT_EQ(RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(bare), sizeof bare), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueEx(key, L"Odd", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 3), ERROR_INVALID_PARAMETER);

  // Names are found whatever their letter case.
  HKEY again = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, L"SOFTWARE\\suite\\SETTINGS", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           &again, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueEx(again, L"FOLDER", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, sizeof text);
  wchar_t small[4];
  DWORD smallSize = sizeof small;
  EXPECT_EQ(RegQueryValueEx(again, L"Folder", nullptr, &type, reinterpret_cast<BYTE*>(small), &smallSize),
            ERROR_MORE_DATA);
  EXPECT_EQ(smallSize, sizeof text);
  EXPECT_EQ(QueryString(again, L"folder"), text);
  EXPECT_EQ(QueryString(again, L""), L"ab");
  DWORD read = 0;
  EXPECT_EQ(RegGetDword(again, L"", L"count", &read), ERROR_SUCCESS);
  EXPECT_EQ(read, 0x2Au);
  EXPECT_EQ(RegGetDword(again, L"", L"Folder", &read), ERROR_INVALID_DATA);
  BYTE blobOut[8];
  DWORD blobSize = sizeof blobOut;
  ASSERT_EQ(RegQueryValueEx(again, L"Blob", nullptr, &type, blobOut, &blobSize), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  ASSERT_EQ(blobSize, 3u);
  EXPECT_EQ(std::memcmp(blobOut, blob, 3), 0);
  EXPECT_EQ(RegQueryValueEx(again, L"Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);

  // Values enumerate in creation order, with the names as created.
  std::vector<std::wstring> names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[64];
    DWORD cch = 64;
    LONG e = RegEnumValue(again, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (e == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) break;
    ASSERT_EQ(e, ERROR_SUCCESS);
    names.emplace_back(name, cch);
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Folder", L"Count", L"Blob", L""}));
  ASSERT_EQ(RegDeleteValue(again, L"count"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(again, L"count"), ERROR_FILE_NOT_FOUND);

  // Subkeys enumerate in name order.
  for (const wchar_t* sub : {L"Zeta", L"alpha", L"Mid"}) ASSERT_EQ(RegSetString(key, sub, L"", L"x"), ERROR_SUCCESS);
  std::vector<std::wstring> subkeys;
  for (DWORD i = 0;; ++i) {
    wchar_t name[64];
    DWORD cch = 64;
    if (RegEnumKeyEx(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.emplace_back(name);
  }
  EXPECT_EQ(subkeys, (std::vector<std::wstring>{L"alpha", L"Mid", L"Zeta"}));
  wchar_t tiny[2];
  DWORD cchTiny = 2;
  EXPECT_EQ(RegEnumKeyEx(key, 0, tiny, &cchTiny, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  // A key with subkeys is deleted only as a tree; a handle to a deleted key says so.
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, L"Software\\Suite\\Settings"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKey(key, L"Mid"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(key, L"Mid"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, L"Software\\Suite"), ERROR_SUCCESS);
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, L"Software\\Suite"));
  EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, L"Software"));
  EXPECT_EQ(RegQueryValueEx(key, L"Folder", nullptr, &type, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueEx(key, L"Folder", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
            ERROR_KEY_DELETED);

  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  HKEY missing = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, L"No\\Such\\Key", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);
}

// Subkeys read by index, in any order (on, back, jumps), answer the key's subkeys of the moment:
// after a subkey is added or deleted between two reads, by this process or by another, and while
// the subkeys are deleted walking down from the last.
TEST(RegistryKeys, SubkeysReadByIndexFollowEveryChange) {
  TempRegistry reg;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, L"Software\\Walk", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  std::set<std::wstring> expected;  // upper-case names: their order is the key's
  auto add = [&](const std::wstring& name) {
    ASSERT_EQ(RegSetString(key, name.c_str(), L"", L"x"), ERROR_SUCCESS);
    expected.insert(name);
  };
  auto remove = [&](const std::wstring& name) {
    ASSERT_EQ(RegDeleteKey(key, name.c_str()), ERROR_SUCCESS);
    expected.erase(name);
  };
  auto read = [&](DWORD index) {
    wchar_t name[32];
    DWORD cch = 32;
    const LONG e = RegEnumKeyEx(key, index, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (index >= expected.size()) {
      EXPECT_EQ(e, static_cast<LONG>(ERROR_NO_MORE_ITEMS)) << "index " << index;
      return;
    }
    ASSERT_EQ(e, ERROR_SUCCESS) << "index " << index;
    EXPECT_EQ(std::wstring(name, cch), *std::next(expected.begin(), index)) << "index " << index;
  };
  for (int i = 0; i < 40; i += 2) add(L"K" + std::to_wstring(100 + i));

  struct Step {
    std::vector<DWORD> reads;
    std::function<void()> change;  // after the reads
  };
  const std::vector<Step> steps = {
      {{0, 1, 2, 3, 4, 5}, [&] { add(L"K103"); }},             // one before the last read
      {{6, 5, 4, 3, 2}, [&] { remove(L"K100"); }},             // the first
      {{2, 3, 19, 18, 0, 10, 11, 9}, [&] { add(L"K999"); }},   // after every one
      {{19, 20, 21, 18}, [&] { remove(L"K120"); }},
      {{10, 9, 10, 11, 12}, [&] {  // another process adds one before the cursor
         const pid_t child = ::fork();
         if (child == 0) ::_exit(RegSetString(HKEY_CURRENT_USER, L"Software\\Walk\\K101", L"", L"x") == ERROR_SUCCESS ? 0 : 1);
         int status = 0;
         ASSERT_EQ(::waitpid(child, &status, 0), child);
         ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         expected.insert(L"K101");
       }},
      {{12, 11, 10, 0, 1}, nullptr},
  };
  for (std::size_t s = 0; s < steps.size(); ++s) {
    SCOPED_TRACE("step " + std::to_string(s));
    for (DWORD index : steps[s].reads) read(index);
    if (steps[s].change) steps[s].change();
  }

  // Walking down from the last, deleting each subkey read, deletes them all.
  for (DWORD index = static_cast<DWORD>(expected.size()); index-- > 0;) {
    read(index);
    remove(*std::next(expected.begin(), index));
  }
  read(0);
  RegCloseKey(key);
}

TEST(RegistryKeys, RootsAreSeparateAndNamesRejectControlCharacters) {
  TempRegistry reg;
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"Shared", L"", L"classes"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, L"Shared", L"", L"machine"), ERROR_SUCCESS);
  std::wstring v;
  EXPECT_EQ(RegGetString(HKEY_CURRENT_USER, L"Shared", L"", &v), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegGetString(HKEY_CLASSES_ROOT, L"Shared", L"", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, L"classes");
  ASSERT_EQ(RegGetString(HKEY_LOCAL_MACHINE, L"shared", L"", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, L"machine");
  EXPECT_EQ(RegSetString(HKEY_CURRENT_USER, L"Bad\nName", L"", L"x"), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(std::filesystem::exists(reg.file("HKEY_CURRENT_USER")));
}

// A key lies at most 512 levels deep, however it is named (a subkey of a root or of an open key); a
// key that deep is written, read back after a restart and deleted like any other, and costs the file
// one section, not one per level.
TEST(RegistryKeys, AKeyDeeperThanTheBoundIsRefused) {
  TempRegistry reg;
  auto chain = [](int levels) {
    std::wstring path;
    for (int i = 0; i < levels; ++i) path += (i ? L"\\k" : L"k") + std::to_wstring(i % 10);
    return path;
  };
  ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, chain(512), L"v", L"deepest"), ERROR_SUCCESS);
  EXPECT_EQ(RegSetString(HKEY_CURRENT_USER, chain(513), L"v", L"x"), ERROR_INVALID_PARAMETER);
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, chain(20000).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(key, nullptr);
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, chain(500).c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegSetString(key, L"a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l\\m", L"v", L"x"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetString(key, L"a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l", L"v", L"512"), ERROR_SUCCESS);
  RegCloseKey(key);
  RegistryDropCache();
  std::wstring v;
  ASSERT_EQ(RegGetString(HKEY_CURRENT_USER, chain(512), L"v", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, L"deepest");
  // Folded into the file: a section for each key with values, none for the levels on their way.
  ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"", L"fold", std::wstring(70000, L'f')), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"", L"again", L"x"), ERROR_SUCCESS);
  const std::string file = ReadFile(reg.file("HKEY_CURRENT_USER"));
  EXPECT_LT(file.size(), 200000u);
  EXPECT_EQ(std::count(file.begin(), file.end(), '['), 3) << file.substr(0, 400);
  RegistryDropCache();
  ASSERT_EQ(RegGetString(HKEY_CURRENT_USER, chain(512), L"v", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, L"deepest");
  EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, chain(300)));
  EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, L"k0"), ERROR_SUCCESS);
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, L"k0"));
}

// The results the registry gives read as the system's texts, as callers show them.
TEST(RegistryKeys, ItsResultCodesHaveTheSystemTexts) {
  struct Case {
    DWORD code;
    const wchar_t* text;
  };
  const Case cases[] = {
      {ERROR_MORE_DATA, L"More data is available.\r\n"},
      {ERROR_NO_MORE_ITEMS, L"No more data is available.\r\n"},
      {ERROR_CANTREAD, L"The configuration registry key could not be read.\r\n"},
      {ERROR_CANTWRITE, L"The configuration registry key could not be written.\r\n"},
      {ERROR_KEY_DELETED, L"Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SystemMessageTextWin32(c.code), c.text) << c.code;
    EXPECT_EQ(SystemMessageText(HRESULT_FROM_WIN32(c.code)), c.text) << c.code;
  }
  EXPECT_EQ(SystemMessageTextWin32(ERROR_REGISTRY_CORRUPT).rfind(L"The registry is corrupted.", 0), 0u);
}

TEST(RegistryFiles, EverythingSurvivesARestart) {
  TempRegistry reg;
  const std::wstring tricky = L"quote \" backslash \\ newline\n tab\t bell\a umlaut \u00e4 emoji \U0001F600 end";
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"CLSID\\{8BF1B2AF-0E77-405A-B9C7-7B00A255C191}", L"",
                         L"Widget Class"),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"Text", L"Tricky \"name\"", tricky), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"Text", L"Path", L"%HOME%\\x", REG_EXPAND_SZ), ERROR_SUCCESS);
  ASSERT_EQ(RegSetDword(HKEY_CLASSES_ROOT, L"Numbers", L"Max", 0xFFFFFFFFu), ERROR_SUCCESS);
  HKEY empty = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, L"Empty\\Leaf", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &empty, nullptr),
            ERROR_SUCCESS);
  const BYTE blob[] = {0xDE, 0xAD, 0x00, 0xBE, 0xEF};
  ASSERT_EQ(RegSetValueEx(empty, L"Blob", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(empty, L"Nothing", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  RegCloseKey(empty);
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"Gone", L"", L"x"), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, L"Gone"), ERROR_SUCCESS);

  RegistryDropCache();

  std::wstring v;
  ASSERT_EQ(RegGetString(HKEY_CLASSES_ROOT, L"clsid\\{8bf1b2af-0e77-405a-b9c7-7b00a255c191}", L"", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, L"Widget Class");
  ASSERT_EQ(RegGetString(HKEY_CLASSES_ROOT, L"Text", L"tricky \"NAME\"", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, tricky);
  HKEY text = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, L"Text", 0, KEY_READ, &text), ERROR_SUCCESS);
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueEx(text, L"Path", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_EXPAND_SZ);
  RegCloseKey(text);
  DWORD d = 0;
  ASSERT_EQ(RegGetDword(HKEY_CLASSES_ROOT, L"Numbers", L"Max", &d), ERROR_SUCCESS);
  EXPECT_EQ(d, 0xFFFFFFFFu);
  EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, L"Empty\\Leaf"));
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"Gone"));
  ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, L"Empty\\Leaf", 0, KEY_READ, &empty), ERROR_SUCCESS);
  BYTE out[8];
  DWORD size = sizeof out;
  ASSERT_EQ(RegQueryValueEx(empty, L"Blob", nullptr, &type, out, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  ASSERT_EQ(size, sizeof blob);
  EXPECT_EQ(std::memcmp(out, blob, size), 0);
  size = sizeof out;
  ASSERT_EQ(RegQueryValueEx(empty, L"Nothing", nullptr, &type, out, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 0u);
  RegCloseKey(empty);

  // The file is readable UTF-8 text, and no temporary file is left beside it. A value too large for
  // the journal is written by a fold, which puts every change made before it into the file.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"Large", L"", std::wstring(2 << 20, L'x')), ERROR_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(reg.dir() + "/HKEY_CLASSES_ROOT.journal"));
  const std::string file = ReadFile(reg.file("HKEY_CLASSES_ROOT"));
  EXPECT_NE(file.find("@=sz:\"Widget Class\""), std::string::npos);
  EXPECT_NE(file.find("umlaut \xC3\xA4"), std::string::npos);
  for (auto& entry : std::filesystem::directory_iterator(reg.dir()))
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

// A string value whose data is not text UTF-8 carries (a character beyond Unicode, a surrogate
// alone) survives a restart byte for byte; it is kept in the file as its bytes.
TEST(RegistryFiles, AStringValueThatIsNotTextSurvivesARestartAsItsBytes) {
  const std::vector<std::wstring> odd = {std::wstring(L"a") + static_cast<wchar_t>(0x25415468) + L"b",
                                         std::wstring(L"c") + static_cast<wchar_t>(0xD800) + L"d",
                                         std::wstring(1, static_cast<wchar_t>(0x110000))};
  for (const std::wstring& text : odd) {
    TempRegistry reg;
    const DWORD size = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    // The root's first change, which writes the file.
    ASSERT_EQ(RegSetValueEx(HKEY_CURRENT_USER, L"odd", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), size),
              ERROR_SUCCESS);
    RegistryDropCache();
    std::vector<wchar_t> back(text.size() + 1);
    DWORD type = 0, got = size;
    ASSERT_EQ(RegQueryValueEx(HKEY_CURRENT_USER, L"odd", nullptr, &type, reinterpret_cast<BYTE*>(back.data()), &got),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(got, size);
    EXPECT_EQ(std::wstring(back.data(), text.size()), text);
  }
}

TEST(RegistryFiles, MultiStringListsSurviveARestart) {
  TempRegistry reg;
  const std::vector<std::wstring> list = {L"first", L"with blank", L"\u00e4\U0001F600"};
  ASSERT_EQ(RegSetMultiString(HKEY_CURRENT_USER, L"Lists", L"Three", list), ERROR_SUCCESS);
  ASSERT_EQ(RegSetMultiString(HKEY_CURRENT_USER, L"Lists", L"None", {}), ERROR_SUCCESS);
  EXPECT_EQ(RegSetMultiString(HKEY_CURRENT_USER, L"Lists", L"Bad", {L"a", L""}), ERROR_INVALID_PARAMETER);
  RegistryDropCache();

  std::vector<std::wstring> back;
  ASSERT_EQ(RegGetMultiString(HKEY_CURRENT_USER, L"Lists", L"Three", &back), ERROR_SUCCESS);
  EXPECT_EQ(back, list);
  ASSERT_EQ(RegGetMultiString(HKEY_CURRENT_USER, L"Lists", L"None", &back), ERROR_SUCCESS);
  EXPECT_TRUE(back.empty());
  // The raw value is the texts each ended by a NUL, and a NUL after the last.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, L"Lists", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueEx(key, L"Three", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_MULTI_SZ);
  std::wstring raw(size / sizeof(wchar_t), L'\0');
  ASSERT_EQ(RegQueryValueEx(key, L"Three", nullptr, &type, reinterpret_cast<BYTE*>(raw.data()), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(raw, std::wstring(L"first\0with blank\0\u00e4\U0001F600\0\0", 21));
  RegCloseKey(key);
  std::wstring text;
  EXPECT_EQ(RegGetString(HKEY_CURRENT_USER, L"Lists", L"Three", &text), ERROR_INVALID_DATA);
}

TEST(RegistryFiles, AMalformedFileIsReportedAndLeftAlone) {
  TempRegistry reg;
  const std::vector<std::string> bad = {
      "not a registry file\n",
      "PDMSuite Registry 1\n\"orphan\"=sz:\"value before any key\"\n",
      "PDMSuite Registry 1\n[Key]\n\"v\"=sz:\"unterminated\n",
      "PDMSuite Registry 1\n[Key]\n\"v\"=dword:xyz\n",
      "PDMSuite Registry 1\n[Key]\n\"v\"=hex:0g\n",
      "PDMSuite Registry 1\n[Key]\n\"v\"=what:1\n",
      "PDMSuite Registry 1\n[Key\n",
      // A value name with a control character, which no value may have.
      std::string("PDMSuite Registry 1\n[Key]\n\"v") + '\0' + "w\"=sz:\"x\"\n",
      "PDMSuite Registry 1\n[Key]\n\"v\\u{1}\"=sz:\"x\"\n",
      "PDMSuite Registry 1\n[Key]\n\"v\\n\"=sz:\"x\"\n",
  };
  for (const auto& text : bad) {
    {
      std::ofstream out(reg.file("HKEY_CURRENT_USER"), std::ios::binary | std::ios::trunc);
      out << text;
    }
    std::wstring v;
    EXPECT_EQ(RegGetString(HKEY_CURRENT_USER, L"Key", L"v", &v), ERROR_REGISTRY_CORRUPT) << text;
    EXPECT_EQ(RegSetString(HKEY_CURRENT_USER, L"Key", L"w", L"new"), ERROR_REGISTRY_CORRUPT) << text;
    EXPECT_EQ(GetLastRegistryFileError(), "the registry file '" + reg.file("HKEY_CURRENT_USER") + "' is damaged");
    EXPECT_EQ(ReadFile(reg.file("HKEY_CURRENT_USER")), text);
  }
  // Other roots are unaffected.
  EXPECT_EQ(RegSetString(HKEY_LOCAL_MACHINE, L"Key", L"w", L"new"), ERROR_SUCCESS);
}

// A file whose keys nest deeper than a key may is damaged, however deep: reported, not a crash of
// the reader, and left as it is. An empty key that leads nowhere keeps its section.
TEST(RegistryFiles, AFileNestingDeeperThanAKeyMayIsDamaged) {
  TempRegistry reg;
  auto file = [](int levels) {
    std::string text = "PDMSuite Registry 1\n[";
    for (int i = 0; i < levels; ++i) text += i ? "\\a" : "a";
    return text + "]\n";
  };
  for (const int levels : {513, 300000}) {
    SCOPED_TRACE(levels);
    const std::string text = file(levels);
    WriteBytes(reg.file("HKEY_CURRENT_USER"), text);
    RegistryDropCache();
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, L"a"));
    std::wstring v;
    EXPECT_EQ(RegGetString(HKEY_CURRENT_USER, L"a", L"v", &v), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(GetLastRegistryFileError(), "the registry file '" + reg.file("HKEY_CURRENT_USER") + "' is damaged");
    EXPECT_EQ(RegSetString(HKEY_CURRENT_USER, L"a", L"v", L"x"), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(ReadFile(reg.file("HKEY_CURRENT_USER")), text);
  }
  WriteBytes(reg.file("HKEY_CURRENT_USER"), file(512));
  RegistryDropCache();
  EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, L"a\\a\\a"));
  ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"b", L"v", L"x"), ERROR_SUCCESS);  // the first change folds
  RegistryDropCache();
  std::string deepest = "a";
  for (int i = 1; i < 512; ++i) deepest += "\\a";
  EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, Utf8ToWide(deepest)));
}

// The registry is the user's own: a folder that other users can write, or one, a file or a journal
// that belongs to another user, is refused (ERROR_ACCESS_DENIED), saying which and why, and is used
// again once it is the user's alone.
TEST(RegistryFiles, AFolderOrFileOthersControlIsRefused) {
  TempRegistry reg;
  ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"K", L"a", L"1"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"K", L"b", L"2"), ERROR_SUCCESS);  // in the journal
  const std::string file = ReadFile(reg.file("HKEY_CURRENT_USER"));
  std::wstring v;
  for (const mode_t mode : {0777, 0720, 0702}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(reg.dir().c_str(), mode), 0);
    RegistryDropCache();
    EXPECT_EQ(RegGetString(HKEY_CURRENT_USER, L"K", L"a", &v), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetLastRegistryFileError(), "the registry folder '" + reg.dir() + "' can be written by other users");
    EXPECT_EQ(RegSetString(HKEY_CURRENT_USER, L"K", L"c", L"3"), ERROR_ACCESS_DENIED);
  }
  ASSERT_EQ(::chmod(reg.dir().c_str(), 0755), 0);
  RegistryDropCache();
  ASSERT_EQ(RegGetString(HKEY_CURRENT_USER, L"K", L"b", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, L"2");
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const uid_t other = 65534;
  struct Case {
    std::string path, text;
  };
  const Case cases[] = {
      {reg.file("HKEY_CURRENT_USER"), "the registry file '" + reg.file("HKEY_CURRENT_USER") + "' belongs to another user"},
      {JournalOf(reg), "the registry journal '" + JournalOf(reg) + "' belongs to another user"},
      {reg.dir(), "the registry folder '" + reg.dir() + "' belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(::chown(c.path.c_str(), other, static_cast<gid_t>(-1)), 0);
    RegistryDropCache();
    EXPECT_EQ(RegGetString(HKEY_CURRENT_USER, L"K", L"a", &v), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetLastRegistryFileError(), c.text);
    EXPECT_EQ(RegSetString(HKEY_CURRENT_USER, L"K", L"c", L"3"), ERROR_ACCESS_DENIED);
    ASSERT_EQ(::chown(c.path.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
  }
  EXPECT_EQ(ReadFile(reg.file("HKEY_CURRENT_USER")), file);
  RegistryDropCache();
  ASSERT_EQ(RegGetString(HKEY_CURRENT_USER, L"K", L"b", &v), ERROR_SUCCESS);
  EXPECT_EQ(RegSetString(HKEY_CURRENT_USER, L"K", L"c", L"3"), ERROR_SUCCESS);
}

TEST(RegistryFiles, AWriteThatCannotBeMadeFailsCleanly) {
  TempRegistry reg;
  ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"Kept", L"", L"before"), ERROR_SUCCESS);
  // The root's file cannot be replaced: a folder stands in its place.
  std::filesystem::create_directory(reg.file("HKEY_LOCAL_MACHINE"));
  EXPECT_EQ(RegSetString(HKEY_LOCAL_MACHINE, L"Key", L"", L"x"), ERROR_CANTREAD);
  // Each failure says which file or folder, and the system's reason.
  EXPECT_EQ(GetLastRegistryFileError(),
            "cannot read the registry file '" + reg.file("HKEY_LOCAL_MACHINE") + "': " + std::strerror(EISDIR));
  // The registry folder cannot be made: a file stands in its way.
  const std::string blocker = reg.dir() + "/blocker";
  std::ofstream(blocker) << "x";
  SetRegistryFolder(blocker + "/registry");
  EXPECT_EQ(RegSetString(HKEY_CURRENT_USER, L"Key", L"", L"x"), ERROR_CANTWRITE);
  EXPECT_EQ(GetLastRegistryFileError(),
            "cannot make the registry folder '" + blocker + "/registry': " + std::strerror(ENOTDIR));
  std::wstring v;
  EXPECT_NE(RegGetString(HKEY_CURRENT_USER, L"Key", L"", &v), ERROR_SUCCESS);
  SetRegistryFolder(reg.dir());
  ASSERT_EQ(RegGetString(HKEY_CURRENT_USER, L"Kept", L"", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, L"before");
  for (auto& entry : std::filesystem::directory_iterator(reg.dir()))
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

// The disk failing at each step of writing a root's change, whichever way the change is written:
// the change is refused and says which file, the files keep their old bytes, and no temporary file
// is left.
TEST(RegistryFiles, AFailingDiskLeavesTheFilesAsTheyWere) {
  using Op = FileOperation;
  const std::vector<Op> everyStep = {Op::Write, Op::Flush, Op::Rename, Op::FolderFlush};
  struct Case {
    const char* how;
    std::function<void()> before;  // what the root holds before
    std::wstring value;            // the value the change sets
    bool journal;                  // the change goes to the journal (else the file is written whole)
    std::vector<Op> steps;
  };
  const Case cases[] = {
      {"the root's first change, which writes the file", [] {}, L"after", false, everyStep},
      {"a change that starts the journal",
       [] { ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"", L"v", L"before"), ERROR_SUCCESS); }, L"after", true,
       everyStep},
      {"a change appended to the journal",
       [] {
         ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"", L"v", L"before"), ERROR_SUCCESS);
         ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"", L"w", L"other"), ERROR_SUCCESS);
       },
       L"after", true, {Op::Write, Op::Flush}},
      {"a change too large for the journal, which writes the file",
       [] {
         ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"", L"v", L"before"), ERROR_SUCCESS);
         ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"", L"w", L"other"), ERROR_SUCCESS);
       },
       std::wstring(2 << 20, L'a'), false, everyStep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    TempRegistry reg;
    ScopedVariable fsync(L"PLATFORM_FSYNC", std::nullopt);
    c.before();
    const HKEY key = HKEY_CURRENT_USER;
    std::wstring old;
    const bool hadValue = RegGetString(key, L"", L"v", &old) == ERROR_SUCCESS;
    // The files and their bytes; the root's lock file (empty) is made by the first change tried.
    auto filesNow = [&] {
      std::map<std::string, std::string> files;
      for (auto& entry : std::filesystem::directory_iterator(reg.dir()))
        if (entry.path().extension() != ".lock") files[entry.path().filename().string()] = ReadFile(entry.path().string());
      return files;
    };
    const std::map<std::string, std::string> files = filesNow();
    const std::string written = c.journal ? reg.dir() + "/HKEY_CURRENT_USER.journal" : reg.file("HKEY_CURRENT_USER");
    const std::string what = c.journal ? "journal" : "file";
    const DWORD size = static_cast<DWORD>((c.value.size() + 1) * sizeof(wchar_t));
    for (Op op : c.steps) {
      SCOPED_TRACE(static_cast<int>(op));
      FailNextFileOperation(op, EIO);
      EXPECT_EQ(RegSetValueEx(key, L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.value.c_str()), size),
                ERROR_CANTWRITE);
      EXPECT_EQ(GetLastRegistryFileError(),
                "cannot write the registry " + what + " '" + written + "': " + std::strerror(EIO));
      ClearFileFaults();
      EXPECT_EQ(filesNow(), files);
      for (bool fresh : {false, true}) {
        if (fresh) RegistryDropCache();
        std::wstring v;
        EXPECT_EQ(RegGetString(key, L"", L"v", &v), hadValue ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(v, hadValue ? old : L"");
      }
    }
    ASSERT_EQ(RegSetValueEx(key, L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.value.c_str()), size), ERROR_SUCCESS);
    RegistryDropCache();
    std::wstring v;
    ASSERT_EQ(RegGetString(key, L"", L"v", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, c.value);
    struct stat st {};
    for (const std::string& file : {reg.file("HKEY_CURRENT_USER"), reg.dir() + "/HKEY_CURRENT_USER.journal"}) {
      if (::stat(file.c_str(), &st) == 0) {
        EXPECT_EQ(st.st_mode & 0077, 0u) << file << " is private to the user";
      }
    }
  }
}

TEST(RegistryFiles, TheFolderComesFromTheEnvironmentUnlessSet) {
  SetRegistryFolder("");
  {
    ScopedVariable dir(L"PLATFORM_REGISTRY_DIR", L"/tmp/from-env");
    EXPECT_EQ(GetRegistryFolder(), "/tmp/from-env");
  }
  ScopedVariable dir(L"PLATFORM_REGISTRY_DIR", std::nullopt);
  {
    ScopedVariable config(L"XDG_CONFIG_HOME", L"/tmp/xdg");
    EXPECT_EQ(GetRegistryFolder(), "/tmp/xdg/pdmsuite/registry");
  }
  ScopedVariable config(L"XDG_CONFIG_HOME", std::nullopt);
  {
    ScopedVariable home(L"HOME", L"/tmp/home");
    EXPECT_EQ(GetRegistryFolder(), "/tmp/home/.config/pdmsuite/registry");
    SetRegistryFolder("/tmp/explicit");
    EXPECT_EQ(GetRegistryFolder(), "/tmp/explicit");
    SetRegistryFolder("");
  }
  // Without HOME the registry is the user's own all the same, never one in the current folder.
  const struct passwd* user = ::getpwuid(::geteuid());
  ASSERT_NE(user, nullptr);
  using Value = std::optional<std::wstring_view>;
  for (Value home : {Value(), Value(L"")}) {
    ScopedVariable unset(L"HOME", home);
    EXPECT_EQ(GetRegistryFolder(), std::string(user->pw_dir) + "/.config/pdmsuite/registry");
  }
}

namespace {
constexpr int kWrites = 60;

void WriteMany(const std::wstring& prefix) {
  for (int i = 0; i < kWrites; ++i)
    ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, L"Shared\\Counters", prefix + std::to_wstring(i), static_cast<DWORD>(i)),
              ERROR_SUCCESS);
}

std::set<std::wstring> ValueNames(HKEY root, const wchar_t* sub) {
  std::set<std::wstring> names;
  HKEY key = nullptr;
  if (RegOpenKeyEx(root, sub, 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[64];
    DWORD cch = 64;
    if (RegEnumValue(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.insert(name);
  }
  RegCloseKey(key);
  return names;
}
}  // namespace

TEST(RegistryConcurrency, TwoThreadsWritingLoseNothing) {
  TempRegistry reg;
  std::thread a([] { WriteMany(L"a"); });
  std::thread b([] { WriteMany(L"b"); });
  a.join();
  b.join();
  RegistryDropCache();
  EXPECT_EQ(ValueNames(HKEY_CURRENT_USER, L"Shared\\Counters").size(), 2u * kWrites);
}

TEST(RegistryConcurrency, TwoProcessesWritingLoseNothingAndReadersSeeTheirChanges) {
  TempRegistry reg;
  // This process has read the (empty) root before the others write.
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, L"Shared"));
  std::vector<pid_t> children;
  for (const wchar_t* prefix : {L"p", L"q"}) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kWrites; ++i)
        if (RegSetDword(HKEY_CURRENT_USER, L"Shared\\Counters", prefix + std::to_wstring(i), static_cast<DWORD>(i)) !=
            ERROR_SUCCESS)
          ::_exit(1);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // No cache dropped: the reader notices the file changed under it.
  const auto names = ValueNames(HKEY_CURRENT_USER, L"Shared\\Counters");
  EXPECT_EQ(names.size(), 2u * kWrites);
  EXPECT_TRUE(names.count(L"p0") && names.count(L"q59"));
}

// ---- The journal ------------------------------------------------------------------------------------

namespace {

std::wstring Read(const wchar_t* key, const wchar_t* name, LONG* rc = nullptr) {
  std::wstring v;
  const LONG got = RegGetString(HKEY_CURRENT_USER, key, name, &v);
  if (rc) *rc = got;
  return got == ERROR_SUCCESS ? v : L"<" + std::to_wstring(got) + L">";
}

}  // namespace

// Changes are records appended to the journal, the file left as it is, until the journal has grown
// to the file's size (64 KiB at least): the next change then folds it into the file, which gets a
// new generation, and the journal goes.
TEST(RegistryJournal, ChangesGoToTheJournalUntilAFoldPutsThemInTheFile) {
  TempRegistry reg;
  const std::string file = reg.file("HKEY_CURRENT_USER"), journal = JournalOf(reg);
  ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"Settings", L"first", L"1"), ERROR_SUCCESS);
  const std::string written = ReadFile(file);
  ASSERT_NE(journal_bytes::GenerationOf(written), 0u) << written;
  for (DWORD i = 0; i < 100; ++i)
    ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, L"Settings", L"n" + std::to_wstring(i), i), ERROR_SUCCESS);
  EXPECT_EQ(ReadFile(file), written);
  EXPECT_TRUE(std::filesystem::exists(journal));
  RegistryDropCache();
  for (DWORD i = 0; i < 100; ++i) {
    DWORD d = 0;
    ASSERT_EQ(RegGetDword(HKEY_CURRENT_USER, L"Settings", L"n" + std::to_wstring(i), &d), ERROR_SUCCESS);
    EXPECT_EQ(d, i);
  }

  const std::wstring large(4096, L'b');  // a record of 16 KiB
  int changes = 0;
  while (std::filesystem::exists(journal) && changes < 100)
    ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"Settings", L"large" + std::to_wstring(changes++), large), ERROR_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(journal));
  EXPECT_LE(changes, 5);
  const std::string folded = ReadFile(file);
  EXPECT_NE(journal_bytes::GenerationOf(folded), journal_bytes::GenerationOf(written));
  EXPECT_NE(folded.find("\"n99\"=dword:00000063"), std::string::npos);
  RegistryDropCache();
  EXPECT_EQ(Read(L"Settings", L"first"), L"1");
  EXPECT_EQ(Read(L"Settings", (L"large" + std::to_wstring(changes - 1)).c_str()), large);
  // The next change starts a journal again.
  ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"Settings", L"after", L"fold"), ERROR_SUCCESS);
  EXPECT_EQ(ReadFile(file), folded);
  EXPECT_TRUE(std::filesystem::exists(journal));
}

// A file written before the journal (without a generation) loads as ever; its first change writes
// the file whole, with a generation.
TEST(RegistryJournal, FilesWrittenBeforeStillLoad) {
  const std::vector<std::string> earlier = {
      "PDMSuite Registry 1\n; HKEY_CURRENT_USER\n[Software\\Example]\n@=sz:\"default\"\n\"Count\"=dword:0000002a\n",
      "PDMSuite Registry 1\r\n; HKEY_CURRENT_USER\r\n[Software\\Example]\r\n@=sz:\"default\"\r\n\"Count\"=dword:0000002a\r\n",
      "PDMSuite Registry 1\n; a comment\n; generation of nothing\n[Software\\Example]\n@=sz:\"default\"\n\"Count\"=dword:0000002a\n",
  };
  for (const std::string& text : earlier) {
    SCOPED_TRACE(text);
    TempRegistry reg;
    WriteBytes(reg.file("HKEY_CURRENT_USER"), text);
    EXPECT_EQ(Read(L"Software\\Example", L""), L"default");
    DWORD d = 0;
    ASSERT_EQ(RegGetDword(HKEY_CURRENT_USER, L"Software\\Example", L"Count", &d), ERROR_SUCCESS);
    EXPECT_EQ(d, 42u);
    ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"Software\\Example", L"New", L"value"), ERROR_SUCCESS);
    const std::string now = ReadFile(reg.file("HKEY_CURRENT_USER"));
    EXPECT_NE(journal_bytes::GenerationOf(now), 0u) << now;
    EXPECT_NE(now.find("\"New\"=sz:\"value\""), std::string::npos) << now;
    EXPECT_FALSE(std::filesystem::exists(JournalOf(reg)));
    RegistryDropCache();
    EXPECT_EQ(Read(L"Software\\Example", L""), L"default");
    EXPECT_EQ(Read(L"Software\\Example", L"New"), L"value");
  }
}

// What a crash leaves at the end of the journal (a record it interrupted) is not read, whether the
// reader reads everything or only what was added since it last looked; the next change cuts it off
// and appends after the last whole record.
TEST(RegistryJournal, ARecordACrashCutShortIsIgnoredAndCutOffByTheNextChange) {
  using namespace journal_bytes;
  const std::string whole = Record(SetText({"K"}, "c", "3"));
  std::string flipped = whole;
  flipped.back() ^= 1;
  std::string huge;  // a length field torn to 4 GiB: nothing is taken for it
  U32(huge, 0xFFFFFFF0u);
  U32(huge, 0);
  huge += "abc";
  std::string beyond;
  U32(beyond, 1000);
  U32(beyond, 0);
  beyond += "short";
  std::string empty;
  U32(empty, 0);
  U32(empty, Crc32(""));
  const std::vector<std::pair<const char*, std::string>> tails = {
      {"half a record's head", whole.substr(0, 5)},
      {"a record cut short", whole.substr(0, whole.size() - 3)},
      {"a checksum that fails", flipped},
      {"a length beyond the end", beyond},
      {"a length over the bound", huge},
      {"an empty record", empty},
  };
  for (const bool cached : {false, true}) {
    for (const auto& [what, tail] : tails) {
      SCOPED_TRACE(std::string(what) + (cached ? ", read since" : ", read anew"));
      TempRegistry reg;
      ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"K", L"a", L"1"), ERROR_SUCCESS);
      ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"K", L"b", L"2"), ERROR_SUCCESS);
      const std::string journal = ReadFile(JournalOf(reg));
      ASSERT_FALSE(journal.empty());
      EXPECT_EQ(Read(L"K", L"b"), L"2");
      std::ofstream(JournalOf(reg), std::ios::binary | std::ios::app) << tail;
      if (!cached) RegistryDropCache();
      EXPECT_EQ(Read(L"K", L"a"), L"1");
      EXPECT_EQ(Read(L"K", L"b"), L"2");
      EXPECT_EQ(Read(L"K", L"c"), L"<2>");
      ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"K", L"d", L"4"), ERROR_SUCCESS);
      EXPECT_EQ(ReadFile(JournalOf(reg)), journal + Record(SetText({"K"}, "d", "4")));
      RegistryDropCache();
      EXPECT_EQ(Read(L"K", L"d"), L"4");
      EXPECT_EQ(Read(L"K", L"b"), L"2");
    }
  }
}

// A journal that is damaged otherwise (its head, or a whole record that decodes to no change the
// registry could make) makes its root unusable, as a damaged file does: reported, and left as it is.
TEST(RegistryJournal, ADamagedJournalIsReportedAndLeftAlone) {
  using namespace journal_bytes;
  auto payload = [](std::uint8_t kind, std::uint32_t parts, const std::string& rest) {
    std::string p(1, static_cast<char>(kind));
    U32(p, parts);
    return p + rest;
  };
  std::string name;
  Text(name, "K");
  std::string hugeName;  // a name said to be 4 GiB long
  U32(hugeName, 0xFFFFFF00u);
  hugeName += "K";
  std::string controlName;
  Text(controlName, "a\nb");
  std::string header;  // filled in with the file's generation
  struct Case {
    const char* what;
    std::function<std::string(std::uint64_t)> bytes;
  };
  const Case cases[] = {
      {"not a journal", [](std::uint64_t) { return std::string(64, 'x'); }},
      {"a head cut short", [](std::uint64_t g) { return Header(g).substr(0, 20); }},
      {"a head whose checksum fails",
       [](std::uint64_t g) {
         std::string h = Header(g);
         h[17] ^= 1;
         return h;
       }},
      {"an unknown kind of change", [&](std::uint64_t g) { return Header(g) + Record(payload(9, 1, name)); }},
      {"a key name with a control character",
       [&](std::uint64_t g) { return Header(g) + Record(payload(1, 1, controlName)); }},
      {"an empty key name", [&](std::uint64_t g) { return Header(g) + Record(payload(1, 1, std::string(4, '\0'))); }},
      {"more levels than a key may have", [&](std::uint64_t g) { return Header(g) + Record(payload(1, 0xFFFFFFFFu, name)); }},
      {"a name longer than its record", [&](std::uint64_t g) { return Header(g) + Record(payload(1, 1, hugeName)); }},
      {"a value name with a control character",
       [&](std::uint64_t g) { return Header(g) + Record(SetText({"K"}, "v\tw", "x")); }},
      {"bytes after the change", [&](std::uint64_t g) { return Header(g) + Record(SetText({"K"}, "v", "x") + "!"); }},
      {"a whole record after a bad one",
       [&](std::uint64_t g) { return Header(g) + Record(SetText({"K"}, "v", "x")) + Record(payload(7, 0, "")); }},
      // A record spoiled in the middle of the journal, with acknowledged changes after it: taking it
      // for the torn tail would drop them, and the next change would cut them off.
      {"a checksum that fails before a sound record",
       [&](std::uint64_t g) {
         std::string spoiled = Record(SetText({"K"}, "v", "x"));
         spoiled.back() ^= 1;
         return Header(g) + spoiled + Record(SetText({"K"}, "w", "y"));
       }},
      {"a length that points past the next record",
       [&](std::uint64_t g) {
         std::string spoiled = Record(SetText({"K"}, "v", "x"));
         spoiled[1] ^= 1;  // 256 bytes longer
         return Header(g) + spoiled + Record(SetText({"K"}, "w", "y")) + Record(SetText({"K"}, "z", "z"));
       }},
      {"a length over the bound before a sound record",
       [&](std::uint64_t g) {
         std::string spoiled = Record(SetText({"K"}, "v", "x"));
         spoiled[3] ^= 0x40;
         return Header(g) + spoiled + Record(SetText({"K"}, "w", "y"));
       }},
      {"more after a bad record than one record can hold",
       [&](std::uint64_t g) {
         std::string spoiled = Record(SetText({"K"}, "v", "x"));
         spoiled.back() ^= 1;
         return Header(g) + spoiled + std::string((1u << 20) + 64, '\0');
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRegistry reg;
    ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"K", L"a", L"1"), ERROR_SUCCESS);
    const std::string file = ReadFile(reg.file("HKEY_CURRENT_USER"));
    const std::string bytes = c.bytes(GenerationOf(file));
    WriteBytes(JournalOf(reg), bytes);
    for (const bool cached : {true, false}) {
      if (!cached) RegistryDropCache();
      LONG rc = 0;
      Read(L"K", L"a", &rc);
      EXPECT_EQ(rc, ERROR_REGISTRY_CORRUPT);
      EXPECT_EQ(GetLastRegistryFileError(), "the registry journal '" + JournalOf(reg) + "' is damaged");
      EXPECT_EQ(RegSetString(HKEY_CURRENT_USER, L"K", L"b", L"2"), ERROR_REGISTRY_CORRUPT);
      EXPECT_EQ(ReadFile(JournalOf(reg)), bytes);
      EXPECT_EQ(ReadFile(reg.file("HKEY_CURRENT_USER")), file);
    }
    // Other roots are unaffected.
    EXPECT_EQ(RegSetString(HKEY_LOCAL_MACHINE, L"K", L"b", L"2"), ERROR_SUCCESS);
  }
}

// A journal whose records a fold has put into the file already (a crash came between writing the
// file and removing the journal), or that belongs to another file, is passed over; the next change
// puts a journal of its own in its place.
TEST(RegistryJournal, AJournalOfAnotherGenerationIsPassedOver) {
  using namespace journal_bytes;
  for (const bool cached : {true, false}) {
    TempRegistry reg;
    ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"", L"a", L"1"), ERROR_SUCCESS);  // the first change: in the file
    const std::uint64_t generation = GenerationOf(ReadFile(reg.file("HKEY_CURRENT_USER")));
    ASSERT_NE(generation, 0u);
    ASSERT_FALSE(std::filesystem::exists(JournalOf(reg)));
    WriteBytes(JournalOf(reg), Header(generation + 1) + Record(SetText({}, "a", "ghost")));
    if (!cached) RegistryDropCache();
    EXPECT_EQ(Read(L"", L"a"), L"1");
    ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"", L"b", L"2"), ERROR_SUCCESS);
    const std::string journal = ReadFile(JournalOf(reg));
    EXPECT_EQ(journal.substr(0, 16), Header(generation).substr(0, 16));
    RegistryDropCache();
    EXPECT_EQ(Read(L"", L"a"), L"1");
    EXPECT_EQ(Read(L"", L"b"), L"2");
  }
}

// Another process's change is seen by the next call, whether it was appended to the journal or
// folded the journal into the file (the journal then made anew, perhaps under the same inode).
TEST(RegistryConcurrency, AnotherProcesssChangeIsSeenAtOnceThroughTheJournalAndItsFolds) {
  TempRegistry reg;
  ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"K", L"v", L"start"), ERROR_SUCCESS);
  constexpr int kChanges = 60;
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < kChanges; ++i) {
      // Large every third change, so that the journal is folded every few changes.
      const std::wstring text = std::to_wstring(i) + (i % 3 == 0 ? std::wstring(8192, L'x') : L"");
      if (RegSetString(HKEY_CURRENT_USER, L"K", L"v", text) != ERROR_SUCCESS) ::_exit(1);
      char c = 0;
      if (::write(toParent[1], "w", 1) != 1 || ::read(toChild[0], &c, 1) != 1) ::_exit(2);
    }
    ::_exit(0);
  }
  int folds = 0;
  bool hadJournal = true;
  for (int i = 0; i < kChanges; ++i) {
    char c = 0;
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    const std::wstring expected = std::to_wstring(i) + (i % 3 == 0 ? std::wstring(8192, L'x') : L"");
    EXPECT_EQ(Read(L"K", L"v"), expected) << "after change " << i;
    const bool journal = std::filesystem::exists(JournalOf(reg));
    folds += hadJournal && !journal;
    hadJournal = journal;
    ASSERT_EQ(::write(toChild[1], "r", 1), 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(folds, 2);
}

// Writers killed at any moment, again and again, in the middle of appending to the journal or of
// folding it: what remains reads, every value is one a writer set whole, and every change a writer
// was told had been made is there.
TEST(RegistryConcurrency, WritersKilledAtAnyMomentLeaveEachValueOldOrNew) {
  TempRegistry reg;
  constexpr int kSlots = 8;
  constexpr int kKills = 40;
  // Change n sets slot n % kSlots to a text that tells n and is whole only as written.
  auto text = [](int n) {
    return std::to_wstring(n) + L":" + std::wstring(1500 + static_cast<std::size_t>(n % 7) * 100, static_cast<wchar_t>(L'a' + n % 26));
  };
  auto number = [&](const std::wstring& v) -> int {
    const std::size_t colon = v.find(L':');
    if (colon == std::wstring::npos) return -1;
    const int n = std::stoi(v.substr(0, colon));
    return v == text(n) ? n : -2;
  };
  int next = 1;
  std::vector<int> latest(kSlots, 0);  // the last change of each slot acknowledged
  for (int kill = 0; kill < kKills; ++kill) {
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      ::close(acks[0]);
      for (int n = next;; ++n) {
        if (RegSetString(HKEY_CURRENT_USER, L"Slots", std::to_wstring(n % kSlots), text(n)) != ERROR_SUCCESS) ::_exit(1);
        if (::write(acks[1], &n, sizeof n) != sizeof n) ::_exit(2);
      }
    }
    ::close(acks[1]);
    int acked = 0;
    ASSERT_EQ(::read(acks[0], &acked, sizeof acked), static_cast<ssize_t>(sizeof acked));  // it runs
    ::usleep(static_cast<useconds_t>(kill * 211 % 3000));
    ::kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed a change";
    for (int n = 0; ::read(acks[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n);) acked = n;
    ::close(acks[0]);
    for (int n = next; n <= acked; ++n) latest[n % kSlots] = n;

    RegistryDropCache();
    for (int slot = 0; slot < kSlots; ++slot) {
      LONG rc = 0;
      const std::wstring v = Read(L"Slots", std::to_wstring(slot).c_str(), &rc);
      if (latest[slot] == 0 && rc == ERROR_FILE_NOT_FOUND) continue;
      ASSERT_EQ(rc, ERROR_SUCCESS) << "kill " << kill << ", slot " << slot << ": " << GetLastRegistryFileError();
      const int n = number(v);
      // The last change acknowledged, or the one the writer was making when it was killed.
      EXPECT_TRUE(n == latest[slot] || n == acked + 1) << "kill " << kill << ", slot " << slot << ": " << n;
      if (n == acked + 1) latest[slot] = n;
    }
    next = acked + 2;
    // The files take the next change (a record cut short is cut off first).
    ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"Slots", L"after", std::to_wstring(kill)), ERROR_SUCCESS);
  }
}
