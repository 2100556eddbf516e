/*
 * Tests the environment layer: case-insensitive variable lookup and replacement, the size rules of
 * the buffer forms, where the user name comes from, corner cases of %NAME% expansion, the order of
 * TMP, TEMP and /tmp, special folder defaults, overrides and creation, and module file paths.
 * Variables set here change the whole process. The SpecialFolders fixture restores its variables
 * through ScopedVariable, while the other tests clear what they set by hand.
 */
#include "Platform/Win/Env.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"
#include "Platform/Win/testsupport/ScopedVariable.h"
#include "Platform/Win/testsupport/TestFolder.h"

namespace fs = std::filesystem;

namespace {
namespace env_test {

TEST(Environment, GetSetAndRemove) {
  // A non-ASCII character checks that values survive the UTF-8 round trip through the process
  // environment.
  ASSERT_TRUE(SetEnvironmentVariable(L"WIN_TEST_VAR", L"value \u00E9"));
  EXPECT_EQ(GetEnvironmentVariable(L"WIN_TEST_VAR"), L"value \u00E9");
  // Names match without regard to case.
  EXPECT_EQ(GetEnvironmentVariable(L"win_test_var"), L"value \u00E9");
  // Setting another spelling replaces the variable instead of adding a second one.
  ASSERT_TRUE(SetEnvironmentVariable(L"Win_Test_Var", L"second"));
  EXPECT_EQ(GetEnvironmentVariable(L"WIN_TEST_VAR"), L"second");
  // The old exact spelling is gone from the process environment, so only one spelling of the
  // variable remains.
  EXPECT_EQ(getenv("WIN_TEST_VAR"), nullptr);

  wchar_t small[3];
  // "second" is 6 characters, so the size needed with its terminator is 7.
  EXPECT_EQ(GetEnvironmentVariable(L"WIN_TEST_VAR", small, 3), 7u);  // size needed
  wchar_t buf[16];
  // On success the length without the terminator is returned.
  EXPECT_EQ(GetEnvironmentVariable(L"WIN_TEST_VAR", buf, 16), 6u);
  EXPECT_EQ(std::wstring(buf), L"second");

  ASSERT_TRUE(SetEnvironmentVariable(L"WIN_TEST_VAR", nullptr));
  EXPECT_FALSE(GetEnvironmentVariable(L"WIN_TEST_VAR"));
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  EXPECT_EQ(GetEnvironmentVariable(L"WIN_TEST_VAR", buf, 16), 0u);

  EXPECT_FALSE(SetEnvironmentVariable(L"A=B", L"x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetEnvironmentVariable(L"", L"x"));
}

TEST(Environment, TheUserNameComesFromTheSettingElseTheAccount) {
  // The setting is cleared, so the account lookup is what gets tested.
  ASSERT_TRUE(SetEnvironmentVariable(L"PLATFORM_USER_NAME", nullptr));
  const std::wstring account = GetUserName();
  EXPECT_FALSE(account.empty());
  ASSERT_TRUE(SetEnvironmentVariable(L"PLATFORM_USER_NAME", L"jdoe.CORP"));
  EXPECT_EQ(GetUserName(), L"jdoe.CORP");
  wchar_t small[4];
  DWORD size = 4;
  EXPECT_FALSE(GetUserName(small, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The 9-character name needs 10 with its NUL. *size reports 10 both on failure and on success.
  EXPECT_EQ(size, 10u);
  wchar_t buffer[100];
  size = 100;
  ASSERT_TRUE(GetUserName(buffer, &size));
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(std::wstring(buffer), L"jdoe.CORP");
  ASSERT_TRUE(SetEnvironmentVariable(L"PLATFORM_USER_NAME", nullptr));
  EXPECT_EQ(GetUserName(), account);
}

TEST(Environment, ExpansionTable) {
  SetEnvironmentVariable(L"WIN_A", L"alpha");
  SetEnvironmentVariable(L"WIN_B", L"C:\\beta\\");
  SetEnvironmentVariable(L"WIN_UNSET", std::nullopt);
  // The case "%WIN_UNSET%WIN_A%" shows that the closing '%' of an unset name can open the next
  // reference.
  struct Case {
    const wchar_t *source, *expected;
  } cases[] = {
      {L"%WIN_A%", L"alpha"},
      {L"%win_b%Vix.exe", L"C:\\beta\\Vix.exe"},
      {L"[%WIN_A%%WIN_B%]", L"[alphaC:\\beta\\]"},
      {L"%WIN_UNSET%\\x", L"%WIN_UNSET%\\x"},
      {L"%WIN_UNSET%WIN_A%", L"%WIN_UNSETalpha"},
      {L"100% sure", L"100% sure"},
      {L"%%", L"%%"},
      {L"%", L"%"},
      {L"no variables", L"no variables"},
      {L"", L""},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(ExpandEnvironmentStrings(std::wstring_view(tc.source)), tc.expected) << tc.source;
  }
  wchar_t buf[32];
  EXPECT_EQ(ExpandEnvironmentStrings(L"x%WIN_A%", buf, 32), 7u);  // terminator included
  EXPECT_EQ(std::wstring(buf), L"xalpha");
  // A buffer too small for "xalpha" plus its NUL still gets the size needed, 7.
  EXPECT_EQ(ExpandEnvironmentStrings(L"x%WIN_A%", buf, 3), 7u);
}

TEST(Environment, TempPathComesFromTmpThenTempThenSlashTmp) {
  TestFolder tmp;
  SetEnvironmentVariable(L"TMP", tmp.Wide(L"one"));
  SetEnvironmentVariable(L"TEMP", tmp.Wide(L"two"));
  EXPECT_EQ(GetTempPath(), tmp.Wide(L"one/"));
  SetEnvironmentVariable(L"TMP", std::nullopt);
  EXPECT_EQ(GetTempPath(), tmp.Wide(L"two/"));
  SetEnvironmentVariable(L"TEMP", std::nullopt);
  EXPECT_EQ(GetTempPath(), L"/tmp/");
  // Maps drive letter T to the test folder, so the Windows-style TMP below resolves inside it.
  SetDriveFolder(L'T', tmp.Wide());
  SetEnvironmentVariable(L"TMP", L"T:\\Temp\\");
  EXPECT_EQ(GetTempPath(), tmp.Wide(L"Temp/"));
  wchar_t buf[MAX_PATH];
  // The buffer form returns the length without the terminator.
  EXPECT_EQ(GetTempPath(MAX_PATH, buf), tmp.Wide(L"Temp/").size());
  SetDriveFolder(L'T', std::nullopt);
}

// Members are built in declaration order, so `tmp` exists before the XDG variables that point
// inside it.
class SpecialFolders : public ::testing::Test {
 protected:
  TestFolder tmp;
  // The user's folders as each case finds them; every variable is put back after the case.
  ScopedVariable appData{L"PLATFORM_APPDATA", std::nullopt};
  ScopedVariable localAppData{L"PLATFORM_LOCAL_APPDATA", std::nullopt};
  ScopedVariable documents{L"PLATFORM_DOCUMENTS", std::nullopt};
  ScopedVariable programFiles{L"PLATFORM_PROGRAM_FILES", std::nullopt};
  ScopedVariable commonAppData{L"PLATFORM_COMMON_APPDATA", std::nullopt};
  ScopedVariable configHome{L"XDG_CONFIG_HOME", tmp.Wide(L"config")};
  ScopedVariable dataHome{L"XDG_DATA_HOME", tmp.Wide(L"data")};
};

TEST_F(SpecialFolders, DefaultsLieUnderTheUsersFoldersAndAreCreated) {
  struct Case {
    int csidl;
    std::wstring expected;
  } cases[] = {
      {CSIDL_APPDATA, tmp.Wide(L"config/pdmsuite/AppData")},
      {CSIDL_LOCAL_APPDATA, tmp.Wide(L"data/pdmsuite/LocalAppData")},
      {CSIDL_PERSONAL, tmp.Wide(L"data/pdmsuite/Documents")},
      {CSIDL_PROGRAM_FILES, tmp.Wide(L"data/pdmsuite/Program Files")},
      {CSIDL_COMMON_APPDATA, tmp.Wide(L"data/pdmsuite/ProgramData")},
      {CSIDL_APPDATA | CSIDL_FLAG_CREATE, tmp.Wide(L"config/pdmsuite/AppData")},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(GetSpecialFolder(tc.csidl), tc.expected) << tc.csidl;
    EXPECT_TRUE(fs::is_directory(fs::path(WideToUtf8(tc.expected)))) << tc.csidl;
  }
  // An unknown CSIDL gives an empty path, and through SHGetFolderPath it gives E_INVALIDARG.
  EXPECT_EQ(GetSpecialFolder(0x7777), L"");
  wchar_t buf[MAX_PATH];
  EXPECT_EQ(SHGetFolderPath(0, 0x7777, nullptr, 0, buf), E_INVALIDARG);
}

TEST_F(SpecialFolders, SettingsOverrideTheDefaults) {
  SetEnvironmentVariable(L"PLATFORM_APPDATA", tmp.Wide(L"roaming"));
  EXPECT_EQ(GetSpecialFolder(CSIDL_APPDATA), tmp.Wide(L"roaming"));
  // An override set by the test wins over the environment variable, and its backslashes come back
  // as '/'.
  SetSpecialFolder(CSIDL_APPDATA, tmp.Wide(L"set\\by\\test"));
  EXPECT_EQ(GetSpecialFolder(CSIDL_APPDATA), tmp.Wide(L"set/by/test"));
  wchar_t buf[MAX_PATH];
  ASSERT_EQ(SHGetFolderPath(0, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, buf), S_OK);
  EXPECT_EQ(std::wstring(buf), tmp.Wide(L"set/by/test"));
  ASSERT_TRUE(SHGetSpecialFolderPath(0, buf, CSIDL_APPDATA, FALSE));
  // Names appended with backslashes: the result is usable again.
  std::wstring file = std::wstring(buf) + L"\\OXAPLM\\Config\\download\\MappingRules.xml";
  ASSERT_TRUE(EnsureDirectory(PathCombine(buf, L"OXAPLM\\Config\\download")));
  ASSERT_TRUE(WriteTextFile(file, L"<rules/>"));
  EXPECT_TRUE(fs::exists(tmp.Native("set/by/test/OXAPLM/Config/download/MappingRules.xml")));
  // Removing the override brings the environment variable back into force.
  SetSpecialFolder(CSIDL_APPDATA, std::nullopt);
  EXPECT_EQ(GetSpecialFolder(CSIDL_APPDATA), tmp.Wide(L"roaming"));

  // A folder that cannot be made gives an empty result.
  ASSERT_TRUE(WriteTextFile(tmp.Wide(L"blocker"), L""));
  // A plain file in the way means the folder cannot be created, so GetSpecialFolder returns empty.
  SetEnvironmentVariable(L"PLATFORM_DOCUMENTS", tmp.Wide(L"blocker/docs"));
  EXPECT_EQ(GetSpecialFolder(CSIDL_PERSONAL), L"");
}

TEST(Modules, ProgramAndLibraryFiles) {
  std::wstring program = GetModuleFileName(nullptr);
  // The test binary's own file name.
  EXPECT_EQ(PathFindFileName(program), L"PlatformWin_test");
  EXPECT_EQ(program, GetProgramFilePath());
  wchar_t buf[4096];
  EXPECT_EQ(GetModuleFileName(nullptr, buf, 4096), program.size());
  EXPECT_EQ(std::wstring(buf), program);
  wchar_t small[4];
  // The truncated result holds 3 characters and a NUL, and the return value equals the buffer
  // size.
  EXPECT_EQ(GetModuleFileName(nullptr, small, 4), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::wstring(small), program.substr(0, 3));

  // A function of the library leads to the library's file.
  std::wstring library = GetModuleFilePathOf(reinterpret_cast<const void*>(&GetLastError));
  EXPECT_EQ(PathFindFileName(library), L"libPlatformWin.so");
  HMODULE module = GetModuleHandleFromAddress(reinterpret_cast<const void*>(&GetLastError));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetModuleFileName(module), library);
  // A function of the program leads to the program.
  static int local = 0;
  // A static object of the test program resolves to the program, whether dladdr names it or gives
  // a bare name.
  EXPECT_EQ(GetModuleFilePathOf(&local), program);
  // A null address fails with an empty path.
  EXPECT_EQ(GetModuleFilePathOf(nullptr), L"");
}

}  // namespace env_test
}  // namespace
