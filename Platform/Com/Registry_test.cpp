#include "Platform/Com/Registry.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/FileFaults.h"
#include "Platform/Win/ScopedVariable.h"
#include "testdata/TempRegistry.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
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
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"CLSID\\{60B80CDB-0F5E-49D5-B006-D0CC341C2A09}", L"",
                         L"HubrelayApp Class"),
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
  ASSERT_EQ(RegGetString(HKEY_CLASSES_ROOT, L"clsid\\{60b80cdb-0f5e-49d5-b006-d0cc341c2a09}", L"", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, L"HubrelayApp Class");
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

  // The file is readable UTF-8 text, and no temporary file is left beside it.
  const std::string file = ReadFile(reg.file("HKEY_CLASSES_ROOT"));
  EXPECT_NE(file.find("@=sz:\"HubrelayApp Class\""), std::string::npos);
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

// The disk failing at each step of writing a root's file: the change is refused, the file keeps
// its old bytes and no temporary file is left.
TEST(RegistryFiles, AFailingDiskLeavesTheFileAsItWas) {
  TempRegistry reg;
  ScopedVariable fsync(L"PLATFORM_FSYNC", std::nullopt);
  ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"Key", L"v", L"before"), ERROR_SUCCESS);
  const std::string file = reg.file("HKEY_CURRENT_USER");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "the file is private to the user";
  const std::string before = ReadFile(file);
  for (FileOperation op : {FileOperation::Write, FileOperation::Flush, FileOperation::Rename, FileOperation::FolderFlush}) {
    FailNextFileOperation(op, EIO);
    EXPECT_EQ(RegSetString(HKEY_CURRENT_USER, L"Key", L"v", L"after"), ERROR_CANTWRITE) << static_cast<int>(op);
    EXPECT_EQ(GetLastRegistryFileError(), "cannot write the registry file '" + file + "': " + std::strerror(EIO))
        << static_cast<int>(op);
    ClearFileFaults();
    EXPECT_EQ(ReadFile(file), before) << static_cast<int>(op);
    std::wstring v;
    ASSERT_EQ(RegGetString(HKEY_CURRENT_USER, L"Key", L"v", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, L"before");
    std::set<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(reg.dir())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"HKEY_CURRENT_USER.lock", "HKEY_CURRENT_USER.reg"}));
  }
  EXPECT_EQ(RegSetString(HKEY_CURRENT_USER, L"Key", L"v", L"after"), ERROR_SUCCESS);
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
