/*
 * Tests of the resource texts, run against the installed resource file and against small
 * hand-written files placed in the test's bin folder, where FilePath points under this fixture.
 * They check that the installed file fills every key Keys() lists and that every bitmap it names
 * sits beside it. They also check how child and descendant paths differ, and that a later load
 * keeps any text a new file lacks or that a malformed or missing file cannot supply.
 */
#include "Lanternplug/testsupport/CommonTest.h"

#include <regex>

namespace {
namespace resources_test {

TEST_F(CommonTest, TheInstalledResourcesHoldEveryKey) {
  std::string shipped = Slurp(OFFICE_RESOURCES_PATH);
  ASSERT_FALSE(shipped.empty());
  ASSERT_TRUE(WriteFileBytes(Path(L"bin/OfficeResources.xml"), shipped));
  mResources::InitResources();
  for (const mResources::Key& key : mResources::Keys())
    EXPECT_FALSE(mResources::Text(key.name).empty()) << WideToUtf8(key.name);
  EXPECT_EQ(mResources::Text(L"LBL_OFFICE_INTEG_NAME"), L"Oxa PLM Integration");
  EXPECT_EQ(mResources::Text(L"MSG_CANNOT_ASSOCIATE"), L"The document %1 is associated with the mapping template %2 already.");
  EXPECT_EQ(mResources::FilePath(), LibraryFolder() + L"\\OfficeResources.xml");
}

// The pictures are installed beside the texts: every picture the installed file names is there.
TEST_F(CommonTest, EveryPictureTheInstalledResourcesNameIsInstalled) {
  const std::string shipped = Slurp(OFFICE_RESOURCES_PATH);
  const std::filesystem::path folder = std::filesystem::path(OFFICE_RESOURCES_PATH).parent_path();
  // This matches element text of the form ">\Bitmaps\name<": group 1 is the folder and group 2 is
  // a file name without "<" or a backslash. For example, ">\Bitmaps\about.bmp<" is checked as
  // Bitmaps/about.bmp under the resource file's folder.
  const std::regex picture(R"(>\\(Bitmaps)\\([^<\\]+)<)");
  int named = 0;
  for (auto it = std::sregex_iterator(shipped.begin(), shipped.end(), picture); it != std::sregex_iterator(); ++it) {
    ++named;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / (*it)[1].str() / (*it)[2].str())) << (*it)[2].str();
  }
  // This keeps the loop from passing when the pattern matches nothing at all.
  EXPECT_GT(named, 0);
}

TEST_F(CommonTest, ChildAndDescendantPathsAndKeptValues) {
  // A child-path key nested one level deeper is not found; a descendant-path key still is.
  ASSERT_TRUE(WriteFileBytes(Path(L"bin/OfficeResources.xml"),
                             "<RESOURCES>"
                             "<MESSAGES><GROUP><MSG_NOT_OFFICE_FILE>not office</MSG_NOT_OFFICE_FILE>"
                             "<MSG_LINK_FAILED>deep link</MSG_LINK_FAILED></GROUP>"
                             "<MSG_NOT_UNDEFINED>  not undefined  </MSG_NOT_UNDEFINED></MESSAGES>"
                             "<LINK_TO_ITEM><OK>OK</OK><INNER><CANCEL>Cancel</CANCEL></INNER></LINK_TO_ITEM>"
                             "<STATUS_BAR><SBAR_IDLE>Ready</SBAR_IDLE></STATUS_BAR>"
                             "<UNKNOWN_SECTION><X>ignored</X></UNKNOWN_SECTION>"
                             "</RESOURCES>"));
  mResources::InitResources();
  EXPECT_EQ(mResources::Text(L"MSG_NOT_OFFICE_FILE"), L"not office");
  // MSG_LINK_FAILED is searched by child path, so it is not found inside GROUP;
  // MSG_NOT_OFFICE_FILE is searched by descendant path, so the same nesting is found.
  EXPECT_EQ(mResources::Text(L"MSG_LINK_FAILED"), L"");
  // The expected value shows that the node text arrives without the spaces around it in the file.
  EXPECT_EQ(mResources::Text(L"MSG_NOT_UNDEFINED"), L"not undefined");
  EXPECT_EQ(mResources::Text(L"OK"), L"OK");
  EXPECT_EQ(mResources::Text(L"CANCEL"), L"");
  // X belongs to no listed section, so UNKNOWN_SECTION is never read.
  EXPECT_EQ(mResources::Text(L"X"), L"");

  // A second file that lacks a key keeps the earlier text; a missing or malformed file changes nothing.
  ASSERT_TRUE(WriteFileBytes(Path(L"bin/OfficeResources.xml"),
                             "<RESOURCES><STATUS_BAR><SBAR_DISCONNECT>Bye</SBAR_DISCONNECT></STATUS_BAR></RESOURCES>"));
  mResources::InitResources();
  EXPECT_EQ(mResources::Text(L"SBAR_IDLE"), L"Ready");
  EXPECT_EQ(mResources::Text(L"SBAR_DISCONNECT"), L"Bye");
  // The truncated document fails to load, so InitResources returns before it takes the lock and
  // every text stays.
  ASSERT_TRUE(WriteFileBytes(Path(L"bin/OfficeResources.xml"), "<RESOURCES><STATUS_BAR>"));
  mResources::InitResources();
  EXPECT_EQ(mResources::Text(L"SBAR_DISCONNECT"), L"Bye");
  ASSERT_TRUE(DeleteFile(Path(L"bin/OfficeResources.xml")));
  // With the file deleted, the load fails the same way and SBAR_IDLE keeps the text from the first
  // file.
  mResources::InitResources();
  EXPECT_EQ(mResources::Text(L"SBAR_IDLE"), L"Ready");
}

}  // namespace resources_test
}  // namespace
