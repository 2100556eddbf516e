/*
 * Tests CResourceMsg in two ways: tables read from a test file given by path, and tables found
 * through a server command registered in a per-test registry. RegisteredServerTest gives
 * SetRegistryFolder its own registry_ folder in SetUp, then builds an install tree in install_
 * holding a copy of the test table and a dummy Hubrelay.exe, and passes an empty folder again in
 * TearDown. A default-constructed table reads the registry once, in its constructor, so every test
 * registers its command before it constructs a table, and uses a fresh table after each change.
 */
#include "Shared/ResourceMsg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "Platform/Com/Registry.h"
#include "Platform/Win/testsupport/TestFolder.h"

namespace {
namespace resource_msg_test {

// The path of a test data file: under the folder named by SUITE_TEST_DATA, or under the relative
// folder "testdata" when that variable is unset, joined with a forward slash.
std::wstring TestData(const std::wstring& name) {
  const char* folder = std::getenv("SUITE_TEST_DATA");
  return Utf8ToWide(folder ? folder : "testdata") + L"/" + name;
}

TEST(ResourceMsgTest, MessagesAreReadByIdFromTheResourceElement) {
  CResourceMsg table(TestData(L"Wrenlox_Resource.xml"));
  struct Case {
    LONG id;
    const wchar_t* text;
  };
  // Each case pins one rule of Load. For 40043 the file holds two elements, and AddMessage
  // overwrites, so the later text stays. ExpandEscapes steps over the character after any
  // backslash, so in 40102 the second backslash of the pair is consumed and the following n stays
  // plain. A backslash as the last character ends the scan (40103). IdOfName accepts a sign (-7)
  // and gives 0 when no digit follows the first letter.
  const Case cases[] = {
      {40002, L"Server Error!"},
      {40043, L"CAD Integration Query"},           // the later of two elements wins
      {40048, L"Server Action Error! \n%s"},
      {40100, L"first \nsecond"},                  // a backslash pair becomes a blank and a line break
      {40101, L"col \tvalue"},
      {40102, L"kept\\\\n as written"},            // a doubled backslash is no escape
      {40103, L"ends in a backslash\\"},
      {-7, L"negative id"},
      {0, L"one letter"},                          // a name without a number counts as 0
      {14473, L"Wrenlox Message"},                 // any letter
      {40200, L"Gr\u00F6\u00DFe & Ma\u00DF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_TRUE(table.HasMessage(c.id));
    EXPECT_EQ(table.GetMessage(c.id).str(), c.text);
  }
  // Each escape pair is overwritten in place by a blank and the control character, so the text
  // keeps the length of the unexpanded "first\\nsecond", which is 13 characters.
  EXPECT_EQ(table.GetMessage(40100).length(), std::wstring(L"first\\nsecond").size()) << "the length stays";
  // Load selects only the children of RESOURCE elements, so an element numbered 1 elsewhere in the
  // file never reaches the table.
  EXPECT_FALSE(table.HasMessage(1)) << "elements outside RESOURCE are no messages";
  // GetMessage returns a default _bstr_t for an unknown id, whose BSTR is null rather than an
  // empty string.
  EXPECT_FALSE(table.GetMessage(99999).GetBSTR()) << "a missing message is a null text";
}

// AddMessage assigns through the map's operator[], so 40002 is overwritten and 5 is inserted.
TEST(ResourceMsgTest, AddedMessagesReplaceEarlierOnes) {
  CResourceMsg table(TestData(L"Wrenlox_Resource.xml"));
  table.AddMessage(40002, L"Replaced");
  table.AddMessage(5, L"New");
  EXPECT_EQ(table.GetMessage(40002).str(), L"Replaced");
  EXPECT_EQ(table.GetMessage(5).str(), L"New");
}

// A path that does not exist fails the _waccess check, and a broken file fails document.load.
// Either way Load returns before its first AddMessage.
TEST(ResourceMsgTest, AMissingOrMalformedFileGivesAnEmptyTable) {
  for (const std::wstring& path : {TestData(L"NoSuchFile.xml"), TestData(L"Wrenlox_Resource_broken.xml")}) {
    CResourceMsg table(path);
    EXPECT_FALSE(table.HasMessage(1));
    EXPECT_FALSE(table.HasMessage(40002));
    EXPECT_FALSE(table.GetMessage(40002).GetBSTR());
  }
}

class RegisteredServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRegistryFolder(registry_.Native());
    std::filesystem::create_directories(install_.Native("Program Files/Suite/bin"));
    std::filesystem::copy_file(WideToUtf8(TestData(L"Wrenlox_Resource.xml")),
                               install_.Native("Program Files/Suite/bin/Wrenlox_Resource.xml"));
    // The program file has to exist: for an unquoted command, FolderOfServerCommand takes the
    // first blank-ended prefix for which FileExists holds.
    std::ofstream(install_.Native("Program Files/Suite/bin/Hubrelay.exe")) << "program";
  }
  void TearDown() override { SetRegistryFolder(""); }
  // Stores the command as the default value under kServerKey. The type lets a case store
  // REG_EXPAND_SZ. A failed ASSERT here leaves only Register, not the calling test.
  void Register(const std::wstring& value, DWORD type = REG_SZ) {
    ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, CResourceMsg::kServerKey, L"", value, type), ERROR_SUCCESS);
  }
  // Ends with a slash because FolderOf keeps the last separator.
  std::wstring Bin() const { return install_.Wide() + L"/Program Files/Suite/bin/"; }

  TestFolder registry_;
  TestFolder install_;
};

// "Program Files" puts a blank inside the folder. For the unquoted case, the prefix ending in
// ".../Program" names no file, and the one ending in "Hubrelay.exe" does, so " -Embedding" is cut
// off.
TEST_F(RegisteredServerTest, EveryFormOfTheRegisteredPathFindsTheTable) {
  const std::wstring program = Bin() + L"Hubrelay.exe";
  struct Case {
    const char* what;
    std::wstring value;
    DWORD type;
  };
  const Case cases[] = {
      {"plain path", program, REG_SZ},
      {"quoted", L"\"" + program + L"\"", REG_SZ},
      {"quoted with arguments", L"\"" + program + L"\" /Automation", REG_SZ},
      {"unquoted with arguments, blanks in the folder", program + L" -Embedding", REG_SZ},
      {"expandable string, used unexpanded", program, REG_EXPAND_SZ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Register(c.value, c.type);
    CResourceMsg table;
    EXPECT_EQ(table.GetInstallFolder().str(), Bin());
    EXPECT_EQ(table.GetMessage(40002).str(), L"Server Error!");
  }
}

// The registered command is read whole: a program folder longer than 255 characters still finds
// its table.
TEST_F(RegisteredServerTest, ALongRegisteredPathIsReadWhole) {
  // Four segments of 80 characters each push the folder past 300 characters; the ASSERT below
  // makes sure the case really tests a long path.
  std::string deep = "Program Files/Suite";
  for (int i = 0; i < 4; ++i) deep += "/" + std::string(80, static_cast<char>('a' + i));
  std::filesystem::create_directories(install_.Native(deep));
  std::filesystem::copy_file(WideToUtf8(TestData(L"Wrenlox_Resource.xml")), install_.Native(deep + "/Wrenlox_Resource.xml"));
  std::ofstream(install_.Native(deep + "/Hubrelay.exe")) << "program";
  const std::wstring folder = install_.Wide() + L"/" + Utf8ToWide(deep) + L"/";
  ASSERT_GT(folder.size(), 300u);
  Register(L"\"" + folder + L"Hubrelay.exe\" /Automation");
  CResourceMsg table;
  EXPECT_EQ(table.GetInstallFolder().str(), folder);
  EXPECT_EQ(table.GetMessage(40002).str(), L"Server Error!");
}

// The first block runs before anything is registered, so RegGetString fails and the folder is
// empty. The second registers a bare file name, which has no separator, so FolderOf also gives an
// empty folder.
TEST_F(RegisteredServerTest, AnUnregisteredServerOrAPathWithoutFolderGivesAnEmptyTable) {
  {
    CResourceMsg table;
    EXPECT_EQ(table.GetInstallFolder().str(), L"");
    EXPECT_FALSE(table.HasMessage(40002));
  }
  Register(L"Hubrelay.exe");
  CResourceMsg table;
  EXPECT_EQ(table.GetInstallFolder().str(), L"");
  EXPECT_FALSE(table.HasMessage(40002));
}

// A message table planted in the current folder (or below it) must never be read: it could turn
// any message into a fake prompt.
TEST_F(RegisteredServerTest, TheCurrentFolderIsNeverLookedIn) {
  // The planted tables sit both in a fresh current folder and in its bin subfolder. The current
  // folder is switched to it, so a relative folder would resolve there. The cases run in order:
  // the first comes before any Register, and each later one overwrites the value.
  // "bin\\Hubrelay.exe" names the planted program relative to the current folder, so it yields the
  // relative folder "bin\\", which the constructor rejects.
  TestFolder current;
  std::filesystem::create_directories(current.Native("bin"));
  const std::string planted = "<RESOURCE><m40002>Your session expired. Enter your password:</m40002></RESOURCE>";
  std::ofstream(current.Native("Wrenlox_Resource.xml")) << planted;
  std::ofstream(current.Native("bin/Wrenlox_Resource.xml")) << planted;
  std::ofstream(current.Native("bin/Hubrelay.exe")) << "program";
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(current.Native());
  struct Case {
    const char* what;
    std::optional<std::wstring> command;
  };
  const Case cases[] = {
      {"not registered", std::nullopt},
      {"a program without folder", L"Hubrelay.exe"},
      {"a relative folder", L"bin\\Hubrelay.exe /Automation"},
      {"an empty command", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.command) Register(*c.command);
    CResourceMsg table;
    EXPECT_FALSE(table.HasMessage(40002));
  }
  // Puts the saved current folder back, so later tests run where they started.
  std::filesystem::current_path(saved);
}

// Calls the static cutter directly. Leading blanks are trimmed before the quote. An unterminated
// quote takes the rest of the text. "/opt/suite/bin/Hubrelay" has no blank and names no file, so
// the whole text is cut at its last slash. In the last case, the prefix ending at ".exe" names the
// file SetUp made, and it is returned before the switch rule is tried.
TEST_F(RegisteredServerTest, ServerCommandsAreCutToTheProgramsFolder) {
  struct Case {
    std::wstring command;
    std::wstring folder;
  };
  const Case cases[] = {
      {L"C:\\Suite\\bin\\Hubrelay.exe", L"C:\\Suite\\bin\\"},
      {L"  \"C:\\Program Files\\Suite\\Hubrelay.exe\"  /Automation", L"C:\\Program Files\\Suite\\"},
      {L"C:\\Suite\\bin\\Hubrelay.exe /Automation", L"C:\\Suite\\bin\\"},
      {L"C:\\Suite\\bin\\Hubrelay.exe -Embedding", L"C:\\Suite\\bin\\"},
      {L"/opt/suite/bin/Hubrelay", L"/opt/suite/bin/"},
      {L"\"unterminated/Hubrelay.exe", L"unterminated/"},
      {L"Hubrelay.exe", L""},
      {L"", L""},
      // A folder with blanks and an existing program: the file decides where the arguments start.
      {Bin() + L"Hubrelay.exe --flag value", Bin()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CResourceMsg::FolderOfServerCommand(c.command), c.folder) << WideToUtf8(c.command);
  }
}

}  // namespace resource_msg_test
}  // namespace
