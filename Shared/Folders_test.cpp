/*
 * Tests the folder helpers with fixed inputs. Special folders are set through the test
 * environment, and the program's own path is compared with the program folder. A table of parent
 * cases covers mixed separators, a missing trailing separator and an empty text, and a separate
 * case checks a folder longer than 260 characters.
 */
#include "Shared/Folders.h"

#include <gtest/gtest.h>

#include "Platform/Win/Env.h"
#include "Platform/Win/testsupport/TestFolder.h"

namespace {
namespace folders_test {

TEST(FoldersTest, ASpecialFolderEndsWithOneSeparator) {
  TestFolder appData;
  SetSpecialFolder(CSIDL_APPDATA, appData.Wide());
  EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA).str(), appData.Wide() + L"\\");
  SetSpecialFolder(CSIDL_APPDATA, appData.Wide() + L"\\");
  EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA).str(), appData.Wide() + L"\\") << "no second separator";
  // Unsets the application-data folder set above. The next check asks for an id that was never
  // set, which must give an empty text.
  SetSpecialFolder(CSIDL_APPDATA, std::nullopt);
  EXPECT_EQ(GetSpecialFolderPath(0x7777).str(), L"") << "a folder the system does not have";
}

TEST(FoldersTest, TheProgramFolderIsThatOfTheRunningProgramAndIsKept) {
  const std::wstring program = GetProgramFilePath();
  const std::wstring folder = GetModuleFolder().str();
  EXPECT_EQ(folder, program.substr(0, program.find_last_of(L"\\/") + 1));
  // A second call must give the same text as the first.
  EXPECT_EQ(GetModuleFolder().str(), folder);
}

TEST(FoldersTest, TheParentOfAFolderKeepsItsSeparator) {
  struct Case {
    const wchar_t* folder;
    const wchar_t* parent;
  };
  const Case cases[] = {
      {L"C:\\Suite\\bin\\", L"C:\\Suite\\"},
      {L"C:\\", L""},
      {L"/opt/suite/bin/", L"/opt/suite/"},
      {L"C:\\Suite/bin/", L"C:\\Suite/"},
      {L"C:\\Suite\\bin", L"C:\\"},  // without a trailing separator two names go
      {L"bin\\", L""},
      {L"", L""},
  };
  // Each case's folder is printed on failure, so a failing row can be told apart from the others.
  for (const Case& c : cases) EXPECT_EQ(GetParentFolder(_bstr_t(c.folder)).str(), c.parent) << WideToUtf8(c.folder);
  const std::wstring deep = L"C:\\" + std::wstring(300, L'd') + L"\\";
  // A 300-character folder name must come back whole as the parent.
  EXPECT_EQ(GetParentFolder(_bstr_t((deep + L"bin\\").c_str())).str(), deep) << "no limit of 260 characters";
  EXPECT_EQ(GetParentFolder(_bstr_t()).str(), L"");
}

}  // namespace folders_test
}  // namespace
