/*
 * Tests the registry of add-in description files read from the "Addin Modules" folder under a
 * program folder. Each test builds a registry from a fixture folder and checks the answers of
 * `IsSupported` and `FindByOriginatingApp`. The last test drives the process-wide instance through
 * `Reload` and `Instance`.
 */
#include "Hubrelay/UserProfile/AddinModules.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "Platform/OleAuto/Strings.h"
#include "Platform/OleAuto/Wrappers.h"
#include "Platform/Ui/testsupport/UiTestFixture.h"

namespace {
namespace addin_modules_test {

using hubrelay::CAddinModules;

// A fixture program folder beside this test (ending in a separator).
std::wstring Fixture(const char* name) {
  // With SUITE_TEST_DATA set, the fixtures are the "UserProfile/testdata" folder beside it;
  // otherwise they are the "testdata" folder next to this source file.
  const char* data = getenv("SUITE_TEST_DATA");
  std::filesystem::path root = data ? std::filesystem::path(data) / ".." / "UserProfile" / "testdata"
                                    : std::filesystem::path(__FILE__).parent_path() / "testdata";
  // `lexically_normal` folds the ".." away. The trailing "/" lets callers append "Addin
  // Modules/..." directly, as the copy in the current-folder test does.
  return Utf8ToWide((root / name).lexically_normal().string()) + L"/";
}

// The headless fixture records every box shown through `Script()`, so the test can check that
// nothing was shown.
class AddinModulesLoad : public ui::HeadlessTest {};

TEST_F(AddinModulesLoad, EveryDescriptionFileOfThePatternIsHonouredAndBrokenOnesAreSkipped) {
  CAddinModules registry(Fixture("two-files"));
  EXPECT_TRUE(Script().Shown().empty()) << "a broken file is skipped without a message";
  EXPECT_TRUE(Script().Failures().empty());
  struct Case {
    const wchar_t* app;
    const wchar_t* version;
    bool supported;
  } cases[] = {
      {L"SolidCAD", L"2024", true}, {L"SolidCAD", L"2025", true}, {L"WireDraw", L"7.1", true},
      {L"solidcad", L"2024", false},  // letter case counts
      {L"Broken", L"1", false},       // not well-formed: skipped
      {L"Other", L"1", false},        // a name outside the pattern
      {L"SolidCAD", L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(std::wstring(c.app) + L" " + c.version));
    // Matching is exact on both strings, so a different letter case or an empty version gives
    // false.
    EXPECT_EQ(registry.IsSupported(c.app, c.version), c.supported);
  }
}

TEST(AddinModules, TheLaterMapOfAnOriginatingApplicationAnswers) {
  CAddinModules registry(Fixture("two-files"));
  // The answer for "SOLID" carries version 2025, not 2024, so when two maps name the same
  // originating application, the later one is returned.
  const hubrelay::CAddinModule* solid = registry.FindByOriginatingApp(L"SOLID");
  ASSERT_NE(solid, nullptr);
  EXPECT_EQ(solid->GetCallingApp(), L"SolidCAD");
  EXPECT_EQ(solid->GetCallingAppVersion(), L"2025");
  const hubrelay::CAddinModule* wire = registry.FindByOriginatingApp(L"WIRE");
  ASSERT_NE(wire, nullptr);
  EXPECT_EQ(wire->GetCallingApp(), L"WireDraw");
  // The originating-application lookup is case-sensitive, and a broken file adds no entry.
  EXPECT_EQ(registry.FindByOriginatingApp(L"solid"), nullptr);
  EXPECT_EQ(registry.FindByOriginatingApp(L"BROKEN"), nullptr);
}

// Without a known program folder, description files planted in the current folder are never read.
TEST(AddinModules, TheCurrentFolderIsNeverLookedIn) {
  std::string pattern = (std::filesystem::temp_directory_path() / "addin-modules-XXXXXX").string();
  // `mkdtemp` fills in the X's in place, which is why the buffer must be writable; it returns null
  // on failure.
  ASSERT_TRUE(mkdtemp(pattern.data()));
  const std::filesystem::path current = pattern;
  std::filesystem::create_directories(current / "Addin Modules");
  std::filesystem::copy_file(WideToUtf8(Fixture("two-files")) + "Addin Modules/Hubrelay_AddinSolid.xml",
                             current / "Addin Modules" / "Hubrelay_AddinSolid.xml");
  const std::filesystem::path saved = std::filesystem::current_path();
  // The current folder is process-wide. Only EXPECTs follow up to the restore, so the restore
  // always runs.
  std::filesystem::current_path(current);
  // Each of these three spellings resolves to the current folder, where the planted file sits.
  for (const wchar_t* folder : {L"", L"./", L"Addin Modules\\..\\"}) {
    CAddinModules registry(folder);
    EXPECT_FALSE(registry.IsSupported(L"SolidCAD", L"2024")) << WideToUtf8(folder);
  }
  std::filesystem::current_path(saved);
  std::filesystem::remove_all(current);
}

TEST(AddinModules, NoFolderGivesAnEmptyRegistry) {
  CAddinModules registry(Fixture("empty"));
  EXPECT_FALSE(registry.IsSupported(L"SolidCAD", L"2024"));
  EXPECT_EQ(registry.FindByOriginatingApp(L"SOLID"), nullptr);
}

// Construction throws `_com_error` `E_POINTER` when a map lacks its attributes.
TEST(AddinModules, AMapWithoutItsAttributesFailsTheLoadAndTheNextCallLoadsAgain) {
  try {
    CAddinModules registry(Fixture("missing-attribute"));
    ADD_FAILURE() << "the load did not fail";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_POINTER);
  }
  CAddinModules::Reload(Fixture("missing-attribute"));
  // The failed load is not kept: every `Instance()` tries again, and it throws again for the same
  // folder.
  EXPECT_THROW(CAddinModules::Instance(), _com_error);
  CAddinModules::Reload(Fixture("two-files"));
  EXPECT_TRUE(CAddinModules::Instance().IsSupported(L"WireDraw", L"7.1"));
  // Resetting to an empty folder keeps the fixture out of later tests that use the process-wide
  // instance.
  CAddinModules::Reload(L"");
}

}  // namespace addin_modules_test
}  // namespace
