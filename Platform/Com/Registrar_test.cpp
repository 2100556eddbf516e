#include "Platform/Com/Registrar.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Com/Registry.h"
#include "Platform/Com/testsupport/RegistryDump.h"
#include "Platform/Com/testsupport/TempRegistry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/FileFaults.h"

namespace {

const wchar_t kAppScript[] = LR"(
HKCR
{
    NoRemove AppID
    {
        '{F8CFCF98-B1A3-4CA1-BCF4-DD1F686DB727}' = s 'Example'
        'Example.EXE'
        {
            val AppID = s '{F8CFCF98-B1A3-4CA1-BCF4-DD1F686DB727}'
        }
    }
    Example.Widget.1 = s 'Widget Class'
    {
        CLSID = s '{8BF1B2AF-0E77-405A-B9C7-7B00A255C191}'
    }
    Example.Widget = s 'Widget Class'
    {
        CLSID = s '{8BF1B2AF-0E77-405A-B9C7-7B00A255C191}'
        CurVer = s 'Example.Widget.1'
    }
    NoRemove CLSID
    {
        ForceRemove {8BF1B2AF-0E77-405A-B9C7-7B00A255C191} = s 'Widget Class'
        {
            ProgID = s 'Example.Widget.1'
            VersionIndependentProgID = s 'Example.Widget'
            ForceRemove 'Programmable'
            LocalServer32 = s '%MODULE%'
            val AppID = s '%APPID%'
        }
    }
}
)";

const wchar_t kClassKey[] = L"CLSID\\{8BF1B2AF-0E77-405A-B9C7-7B00A255C191}";

std::wstring Get(const std::wstring& key, const std::wstring& value = L"") {
  std::wstring out;
  return RegGetString(HKEY_CLASSES_ROOT, key, value, &out) == ERROR_SUCCESS ? out : L"<missing>";
}

Registrar ExampleRegistrar() {
  Registrar r;
  r.AddReplacement(L"Module", L"/opt/suite/bin/O'Brien's Example");  // a quote in a replacement is data
  r.AddReplacement(L"APPID", L"{F8CFCF98-B1A3-4CA1-BCF4-DD1F686DB727}");
  return r;
}

}  // namespace

TEST(RegistrarScripts, RegisterWritesEveryKeyAndForceRemoveClearsStaleContent) {
  TempRegistry reg;
  // Left over from an earlier version: a stale subkey under the class key, and others' entries.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, std::wstring(kClassKey) + L"\\InprocServer32", L"", L"/old/lib.so"),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"CLSID\\{00000000-1111-2222-3333-444444444444}", L"", L"Other"),
            ERROR_SUCCESS);

  Registrar r = ExampleRegistrar();
  ASSERT_EQ(r.Register(kAppScript), S_OK) << WideToUtf8(r.ErrorText());

  EXPECT_EQ(Get(L"AppID\\{F8CFCF98-B1A3-4CA1-BCF4-DD1F686DB727}"), L"Example");
  EXPECT_EQ(Get(L"AppID\\Example.EXE", L"AppID"), L"{F8CFCF98-B1A3-4CA1-BCF4-DD1F686DB727}");
  EXPECT_EQ(Get(L"Example.Widget.1"), L"Widget Class");
  EXPECT_EQ(Get(L"Example.Widget.1\\CLSID"), L"{8BF1B2AF-0E77-405A-B9C7-7B00A255C191}");
  EXPECT_EQ(Get(L"Example.Widget\\CurVer"), L"Example.Widget.1");
  EXPECT_EQ(Get(kClassKey), L"Widget Class");
  EXPECT_EQ(Get(kClassKey, L"AppID"), L"{F8CFCF98-B1A3-4CA1-BCF4-DD1F686DB727}");
  EXPECT_EQ(Get(std::wstring(kClassKey) + L"\\LocalServer32"), L"/opt/suite/bin/O'Brien's Example");
  EXPECT_EQ(Get(std::wstring(kClassKey) + L"\\VersionIndependentProgID"), L"Example.Widget");
  EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, std::wstring(kClassKey) + L"\\Programmable"));
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, std::wstring(kClassKey) + L"\\InprocServer32"));
  EXPECT_EQ(Get(L"CLSID\\{00000000-1111-2222-3333-444444444444}"), L"Other");

  // Registering again changes nothing.
  ASSERT_EQ(r.Register(kAppScript), S_OK);
  EXPECT_EQ(Get(std::wstring(kClassKey) + L"\\ProgID"), L"Example.Widget.1");
}

TEST(RegistrarScripts, UnregisterRemovesOwnKeysAndKeepsNoRemoveKeysAndOthersContent) {
  TempRegistry reg;
  Registrar r = ExampleRegistrar();
  ASSERT_EQ(r.Register(kAppScript), S_OK);
  // Someone else's entries beside and inside ours.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"CLSID\\{00000000-1111-2222-3333-444444444444}", L"", L"Other"),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"AppID\\Example.EXE", L"Owner", L"someone else"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"Example.Widget\\Shell", L"", L"foreign"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, std::wstring(kClassKey) + L"\\Extra", L"", L"inside a ForceRemove key"),
            ERROR_SUCCESS);

  ASSERT_EQ(r.Unregister(kAppScript), S_OK) << WideToUtf8(r.ErrorText());

  // ForceRemove: gone whole, with whatever was inside.
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, kClassKey));
  // Ordinary keys: gone when nothing of others is left in them.
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"Example.Widget.1"));
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"AppID\\{F8CFCF98-B1A3-4CA1-BCF4-DD1F686DB727}"));
  EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, L"Example.Widget\\Shell"));
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"Example.Widget\\CurVer"));
  EXPECT_EQ(Get(L"AppID\\Example.EXE", L"Owner"), L"someone else");
  EXPECT_EQ(Get(L"AppID\\Example.EXE", L"AppID"), L"<missing>");
  // NoRemove: kept, even when empty of ours.
  EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
  EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, L"AppID"));
  EXPECT_EQ(Get(L"CLSID\\{00000000-1111-2222-3333-444444444444}"), L"Other");

  // Unregistering what is not there is fine.
  EXPECT_EQ(r.Unregister(kAppScript), S_OK);
}

TEST(RegistrarScripts, ValueTypesAndReplacements) {
  TempRegistry reg;
  const wchar_t script[] = LR"(
HKCU
{
    Software
    {
        'Suite Test'
        {
            val Decimal = d '4294967295'
            val Hex = d '0x2A'
            val Bare = d 7
            val Bytes = b '00FF10'
            val Expand = e '%%HOME%%\%LEAF%'
            val 'Quoted Name' = s 'it''s'
        }
    }
}
)";
  std::wstring error;
  ASSERT_EQ(RunRegistrationScript(script, true, {{L"leaf", L"data"}}, &error), S_OK) << WideToUtf8(error);
  DWORD d = 0;
  ASSERT_EQ(RegGetDword(HKEY_CURRENT_USER, L"Software\\Suite Test", L"Decimal", &d), ERROR_SUCCESS);
  EXPECT_EQ(d, 0xFFFFFFFFu);
  ASSERT_EQ(RegGetDword(HKEY_CURRENT_USER, L"Software\\Suite Test", L"Hex", &d), ERROR_SUCCESS);
  EXPECT_EQ(d, 42u);
  ASSERT_EQ(RegGetDword(HKEY_CURRENT_USER, L"Software\\Suite Test", L"Bare", &d), ERROR_SUCCESS);
  EXPECT_EQ(d, 7u);
  std::wstring s;
  ASSERT_EQ(RegGetString(HKEY_CURRENT_USER, L"Software\\Suite Test", L"Expand", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, L"%HOME%\\data");
  ASSERT_EQ(RegGetString(HKEY_CURRENT_USER, L"Software\\Suite Test", L"quoted name", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, L"it's");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, L"Software\\Suite Test", 0, KEY_READ, &key), ERROR_SUCCESS);
  BYTE bytes[8];
  DWORD size = sizeof bytes, type = 0;
  ASSERT_EQ(RegQueryValueEx(key, L"Bytes", nullptr, &type, bytes, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  ASSERT_EQ(size, 3u);
  EXPECT_EQ(bytes[1], 0xFF);
  ASSERT_EQ(RegQueryValueEx(key, L"Expand", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_EXPAND_SZ);
  RegCloseKey(key);

  // Unregistering removes the values, then the keys left empty; Software is an ordinary key too.
  ASSERT_EQ(RunRegistrationScript(script, false, {{L"LEAF", L"data"}}), S_OK);
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, L"Software"));
}

TEST(RegistrarScripts, AMalformedScriptChangesNothing) {
  struct Case {
    const wchar_t* script;
    const wchar_t* reason;  // part of the error text
  };
  const Case cases[] = {
      {L"HKCR { Key = s 'v' { Sub = s 'x' }", L"'}' expected"},
      {L"HKCR { Key = q 'v' }", L"value type"},
      {L"HKCR { Key = d '12x' }", L"not a number"},
      {L"HKCR { Key = d '4294967296' }", L"DWORD"},
      {L"HKCR { Key = b 'ABC' }", L"hex bytes"},
      {L"HKCR { Key = s '%NOSUCH%' }", L"no replacement for %NOSUCH%"},
      {L"HKCR { Key = s 'unterminated }", L"unterminated"},
      {L"HKXX { Key }", L"root"},
      {L"HKCR Key", L"'{'"},
      {L"HKCR { 'A\\B' }", L"not a key name"},
      {L"HKCR {\n Good = s 'x'\n Key { val = s 'x' } }", L"line 3"},
  };
  for (const auto& c : cases) {
    TempRegistry reg;
    std::wstring error;
    EXPECT_EQ(RunRegistrationScript(c.script, true, {}, &error), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT))
        << WideToUtf8(c.script);
    EXPECT_NE(error.find(c.reason), std::wstring::npos) << WideToUtf8(c.script) << " -> " << WideToUtf8(error);
    EXPECT_FALSE(std::filesystem::exists(reg.file("HKEY_CLASSES_ROOT"))) << WideToUtf8(c.script);
  }
}

TEST(RegistrarScripts, AModulesClassesAreRegisteredWholeOrNotAtAll) {
  const std::vector<std::wstring> good = {L"HKCR { First.Class = s 'one' { CLSID = s '%ID%' } }",
                                          L"HKCR { Second.Class = s 'two' }"};
  {
    TempRegistry reg;
    ASSERT_EQ(RegisterScripts(good, {{L"ID", L"{1}"}}), S_OK);
    EXPECT_EQ(Get(L"First.Class\\CLSID"), L"{1}");
    EXPECT_EQ(Get(L"Second.Class"), L"two");
    EXPECT_EQ(UnregisterScripts(good, {{L"ID", L"{1}"}}), S_OK);
    EXPECT_EQ(Get(L"First.Class"), L"<missing>");
    EXPECT_EQ(Get(L"Second.Class"), L"<missing>");
  }
  {
    // The third script fails: the two before it are taken back and its failure is the answer.
    TempRegistry reg;
    std::vector<std::wstring> scripts = good;
    scripts.push_back(L"HKCR { Third.Class = s '%NOSUCH%' }");
    std::wstring error;
    EXPECT_EQ(RegisterScripts(scripts, {{L"ID", L"{1}"}}, &error), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT));
    EXPECT_NE(error.find(L"NOSUCH"), std::wstring::npos) << WideToUtf8(error);
    EXPECT_EQ(Get(L"First.Class"), L"<missing>");
    EXPECT_EQ(Get(L"Second.Class"), L"<missing>");
    // Every script is read before any is run: nothing was written at all.
    EXPECT_FALSE(std::filesystem::exists(reg.file("HKEY_CLASSES_ROOT")));
    // Unregistering tries every script and reports the first failure.
    EXPECT_EQ(RegisterScripts(good, {{L"ID", L"{1}"}}, &error), S_OK);
    EXPECT_EQ(error, L"");
    std::vector<std::wstring> withBad = {scripts[2], good[0], good[1]};
    EXPECT_EQ(UnregisterScripts(withBad, {{L"ID", L"{1}"}}, &error), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT));
    EXPECT_NE(error.find(L"NOSUCH"), std::wstring::npos) << WideToUtf8(error);
    EXPECT_EQ(Get(L"First.Class"), L"<missing>");
    EXPECT_EQ(Get(L"Second.Class"), L"<missing>");
  }
}

namespace {

const GUID kFirstClass = {0x0A1B2C3D, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
const GUID kSecondClass = {0x0A1B2C3D, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}};
const GUID kTestLib = {0x0A1B2C3D, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x03}};

// A module of two classes, a settings key of the user's and a type library.
std::vector<std::wstring> ModuleScripts() {
  return {
      InprocClassScript(kFirstClass, L"First Class", L"Test.First", L"Test.First.1", &kTestLib),
      InprocClassScript(kSecondClass, L"Second Class", L"Test.Second"),
      L"HKCU { NoRemove Software { 'Test Suite' = s '%MODULE%' { val Count = d 3\n val Bytes = b '0A0B' } } }",
      TypeLibScript(kTestLib, L"TESTLib"),
  };
}

// A library's classes and type library go in and out with the library's path; without a path
// (its file could not be told) nothing is written or removed.
TEST(RegistrarScripts, ALibraryIsRegisteredWithItsPathAndNotAtAllWithoutOne) {
  TempRegistry reg;
  const std::vector<std::wstring> classes = {InprocClassScript(kFirstClass, L"First Class", L"Test.First")};
  EXPECT_EQ(RunLibraryScripts(classes, kTestLib, L"TESTLib", L"", true), E_FAIL);
  EXPECT_FALSE(std::filesystem::exists(reg.file("HKEY_CLASSES_ROOT")));
  ASSERT_EQ(RunLibraryScripts(classes, kTestLib, L"TESTLib", L"/opt/libTest.so", true), S_OK);
  const std::wstring lib = L"TypeLib\\" + GuidToString(kTestLib) + L"\\1.0";
  EXPECT_EQ(Get(lib), L"TESTLib");
  EXPECT_EQ(Get(lib + L"\\0\\win32"), L"/opt/libTest.so");
  const std::string registered = DumpRegistry();
  EXPECT_EQ(RunLibraryScripts(classes, kTestLib, L"TESTLib", L"", false), E_FAIL);
  EXPECT_EQ(DumpRegistry(), registered);
  EXPECT_EQ(RunLibraryScripts(classes, kTestLib, L"TESTLib", L"/opt/libTest.so", false), S_OK);
  EXPECT_EQ(Get(lib), L"<missing>");
  EXPECT_EQ(Get(L"Test.First"), L"<missing>");
}

// A script that changes keys of the module's (a ProgID's default value and a named value beside it,
// a subkey inside the first class's ForceRemove key), makes a key of its own, and then sets a value
// whose name the registry refuses (it holds a tab).
std::wstring RefusedScript() {
  return L"HKCR\n{\n"
         L"    Test.First = s 'changed by the failing script' { val Added = s 'new' }\n"
         L"    NoRemove CLSID { '" + GuidToString(kFirstClass) + L"' { Added = s 'inside' } }\n"
         L"    'Test.Made' = s 'made' { Sub = s 'below'\n val 'bad\tname' = s 'x' }\n"
         L"}\n";
}

std::map<std::wstring, std::wstring> ModuleAt(const wchar_t* path) { return {{L"MODULE", path}}; }

// How a script fails: the runner stops it before it writes anything or right after it wrote all
// its keys, the registry itself refuses a value part-way through (RefusedScript put in at that
// place), or the disk fails to write the registry's change at the `script`-th change (counted from 0
// over the whole run).
enum class FailureKind { kBeforeWriting, kAfterWriting, kRefusedPartWay, kDiskFailsPartWay };

struct FailurePoint {
  const char* what;
  std::size_t script;
  FailureKind kind;
};

const FailurePoint kFailurePoints[] = {
    {"the first script, before writing", 0, FailureKind::kBeforeWriting},
    {"the first script, after writing", 0, FailureKind::kAfterWriting},
    {"a later script, before writing", 2, FailureKind::kBeforeWriting},
    {"a later script, after writing", 2, FailureKind::kAfterWriting},
    {"the last script, after writing", 3, FailureKind::kAfterWriting},
    {"a later script the registry refuses part-way", 2, FailureKind::kRefusedPartWay},
    {"the disk, at the first change", 0, FailureKind::kDiskFailsPartWay},
    {"the disk, at the eighth change", 7, FailureKind::kDiskFailsPartWay},
};

// Registers the module at /new with the failure of `point`; the result of RegisterScripts.
HRESULT RegisterFailingAt(const FailurePoint& point, std::wstring* error) {
  std::vector<std::wstring> scripts = ModuleScripts();
  if (point.kind == FailureKind::kRefusedPartWay) {
    scripts.insert(scripts.begin() + static_cast<std::ptrdiff_t>(point.script), RefusedScript());
    return RegisterScripts(scripts, ModuleAt(L"/new/libtest.so"), error);
  }
  if (point.kind == FailureKind::kDiskFailsPartWay) {
    FailFileOperationAfter(FileOperation::Write, static_cast<int>(point.script), EIO);
    const HRESULT hr = RegisterScripts(ModuleScripts(), ModuleAt(L"/new/libtest.so"), error);
    ClearFileFaults();
    return hr;
  }
  auto seen = std::make_shared<std::size_t>(0);
  const bool afterWriting = point.kind == FailureKind::kAfterWriting;
  const std::size_t failAt = point.script;
  return RegisterScripts(scripts, ModuleAt(L"/new/libtest.so"), error,
                         [=](std::wstring_view script, bool doRegister,
                             const std::map<std::wstring, std::wstring>& replacements, std::wstring* text) {
                           if ((*seen)++ != failAt) return RunRegistrationScript(script, doRegister, replacements, text);
                           if (afterWriting) RunRegistrationScript(script, doRegister, replacements, text);
                           *text = L"the registry gave up";
                           return HRESULT_FROM_WIN32(ERROR_CANTWRITE);
                         });
}

HRESULT ExpectedFailure(const FailurePoint& point) {
  return point.kind == FailureKind::kRefusedPartWay ? HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)
                                                    : HRESULT_FROM_WIN32(ERROR_CANTWRITE);  // the disk's too
}

struct StartingState {
  const char* what;
  void (*make)();
};

void MakeNeighbours() {
  // Written in other letter cases than the scripts use: keys are the same whatever the case.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"Clsid\\{00000000-1111-2222-3333-444444444444}", L"", L"neighbour"),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"TYPELIB\\{00000000-1111-2222-3333-555555555555}\\1.0", L"", L"OtherLib"),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, L"software\\Other Vendor", L"Setting", 9), ERROR_SUCCESS);
}

void MakeEarlierRegistration() {
  MakeNeighbours();
  ASSERT_EQ(RegisterScripts(ModuleScripts(), ModuleAt(L"/old/libtest.so")), S_OK);
  const std::wstring firstKey = L"CLSID\\" + GuidToString(kFirstClass);
  // Keys and values of its own beside and inside what the scripts write: a stale subkey inside a
  // ForceRemove key, a value beside a ProgID's, a subkey under a ProgID, a value of the user's.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, firstKey + L"\\LocalServer32", L"", L"/old/stale"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetDword(HKEY_CLASSES_ROOT, L"Test.Second", L"Owner", 7), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"Test.First\\Shell", L"", L"open"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, L"Software\\Test Suite", L"Mine", L"the user's"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, L"Software\\Test Suite", L"Count", 12), ERROR_SUCCESS);
}

const StartingState kStartingStates[] = {
    {"an empty registry", [] {}},
    {"neighbours", &MakeNeighbours},
    {"an earlier registration with keys of its own", &MakeEarlierRegistration},
};

// The inode and modification time of every file of the registry folder.
std::map<std::string, std::pair<ino_t, long long>> RegistryFiles(const TempRegistry& reg) {
  std::map<std::string, std::pair<ino_t, long long>> files;
  for (const auto& entry : std::filesystem::directory_iterator(reg.dir())) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0)
      files[entry.path().filename().string()] = {st.st_ino, static_cast<long long>(st.st_mtim.tv_nsec) +
                                                                 1000000000LL * st.st_mtim.tv_sec};
  }
  return files;
}

}  // namespace

TEST(RegistrarScripts, AFailedRegistrationLeavesTheRegistryAsItWas) {
  for (const StartingState& state : kStartingStates) {
    for (const FailurePoint& point : kFailurePoints) {
      SCOPED_TRACE(std::string(state.what) + ", " + point.what);
      TempRegistry reg;
      state.make();
      const std::string before = DumpRegistry();
      std::wstring error;
      EXPECT_EQ(RegisterFailingAt(point, &error), ExpectedFailure(point));
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(DumpRegistry(), before);

      // Once nothing fails, the registration goes through over the same state.
      ASSERT_EQ(RegisterScripts(ModuleScripts(), ModuleAt(L"/new/libtest.so")), S_OK);
      EXPECT_EQ(Get(L"CLSID\\" + GuidToString(kSecondClass) + L"\\InprocServer32"), L"/new/libtest.so");
    }
  }
}

// Putting back writes only what differs: a failure before anything was written replaces no file of
// the registry, and a root the failed run did not write to keeps its file.
TEST(RegistrarScripts, AFailedRegistrationRewritesNothingItDidNotChange) {
  TempRegistry reg;
  MakeEarlierRegistration();
  const std::string dump = DumpRegistry();
  const auto files = RegistryFiles(reg);
  ASSERT_EQ(files.count("HKEY_CURRENT_USER.reg"), 1u);
  std::wstring error;
  EXPECT_EQ(RegisterFailingAt({"first, before writing", 0, FailureKind::kBeforeWriting}, &error),
            HRESULT_FROM_WIN32(ERROR_CANTWRITE));
  EXPECT_EQ(RegistryFiles(reg), files);

  // The second script (a class under HKCR) fails after writing: HKCR is put back, HKCU never written.
  EXPECT_EQ(RegisterFailingAt({"second, after writing", 1, FailureKind::kAfterWriting}, &error),
            HRESULT_FROM_WIN32(ERROR_CANTWRITE));
  EXPECT_EQ(RegistryFiles(reg).at("HKEY_CURRENT_USER.reg"), files.at("HKEY_CURRENT_USER.reg"));
  EXPECT_EQ(DumpRegistry(), dump);
}

// When what the scripts would change cannot be read, nothing is written.
TEST(RegistrarScripts, ARegistryThatCannotBeReadIsNotWritten) {
  TempRegistry reg;
  MakeNeighbours();
  const std::string text = "not a registry file\n";
  {
    std::ofstream out(reg.file("HKEY_CURRENT_USER"), std::ios::binary | std::ios::trunc);
    out << text;
  }
  const std::string hkcr = DumpKey(HKEY_CLASSES_ROOT, "");
  const auto files = RegistryFiles(reg);
  std::wstring error;
  EXPECT_EQ(RegisterScripts(ModuleScripts(), ModuleAt(L"/new/libtest.so"), &error),
            HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT));
  EXPECT_EQ(error.rfind(L"the keys the registration writes cannot be read: ", 0), 0u) << WideToUtf8(error);
  EXPECT_NE(error.find(L"HKEY_CURRENT_USER.reg"), std::wstring::npos) << WideToUtf8(error);
  EXPECT_EQ(RegistryFiles(reg), files);
  EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, ""), hkcr);
}
