#include "Hubrelay/Preferences/WorkingPreferences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Hubrelay/Preferences/HubrelayPreferences.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Win/File.h"
#include "Platform/Win/testsupport/TestFolder.h"

namespace {
namespace working_preferences_test {

using hubrelay::CHubrelayPreferences;
using hubrelay::CWorkingPreferences;
using hubrelay::WorkingPreferencesPath;
namespace fs = std::filesystem;

using Rows = std::vector<std::vector<std::wstring>>;

std::wstring Fixture(const char* name) {
  return Utf8ToWide((SourcePathOf(__FILE__).parent_path() / "testdata" / name).string());
}

std::string ReadBytes(const std::wstring& path) {
  std::string bytes;
  EXPECT_TRUE(ReadFileBytes(path, &bytes));
  return bytes;
}

// A table of strings made the way clients send one (VT_BSTR or VT_VARIANT cells).
_variant_t Table(const Rows& rows, long columns = 3, VARTYPE elementType = VT_BSTR) {
  std::vector<std::wstring> cells;
  for (const auto& row : rows) cells.insert(cells.end(), row.begin(), row.end());
  _variant_t table;
  CDpOleVariant2Dim(&table, cells.data(), static_cast<long>(rows.size()), columns, elementType);
  return table;
}

Rows RowsOf(const _variant_t& value) {
  _variant_t copy = value;
  CDpOleVariant2Dim table(&copy);
  Rows rows;
  for (long r = 0; r < table.GetNumElements(true); ++r) {
    std::vector<std::wstring> row;
    for (long c = 0; c < table.GetNumElements(false); ++c)
      row.push_back(_bstr_t(table.GetString(r, c, FIELD_TYPE_STRING, LOCALE_TYPE_ENGLISH_USA), false).str());
    rows.push_back(row);
  }
  return rows;
}

// Another program rewrites the file. Its last-write time is moved on explicitly, so that the change
// is seen however coarse the file system's clock is.
void RewriteAsAnotherProgram(const std::wstring& path, const std::string& content) {
  fs::path native = WideToUtf8(path);
  fs::file_time_type before = fs::exists(native) ? fs::last_write_time(native) : fs::file_time_type::clock::now();
  ASSERT_TRUE(WriteFileBytes(path, content));
  fs::last_write_time(native, before + std::chrono::seconds(2));
}

// Every name in the folder.
std::vector<std::string> Listing(const TestFolder& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.Native())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WorkingPreferences, ValuesSurviveARestartInNameOrder) {
  TestFolder folder;
  std::wstring path = WorkingPreferencesPath(folder.Wide() + L"/", L"MO");
  {
    CWorkingPreferences prefs(path);
    EXPECT_EQ(prefs.ToArray().vt, VT_EMPTY) << "no file: nothing known";
    EXPECT_TRUE(prefs.SetValue(L"b", L"two words", L"USER"));
    EXPECT_TRUE(prefs.SetValue(L"a", L"x", L"GLOBAL"));
    EXPECT_TRUE(prefs.SetValue(L"B", L"upper", L"Guest"));   // "G...": global
    EXPECT_TRUE(prefs.SetValue(L"\u00e9", L"\u20ac 100%s", L"user"));
    EXPECT_TRUE(prefs.SetValue(L"c", L"first", L""));
    EXPECT_TRUE(prefs.SetValue(L"c", L"second", L"USER"));  // replaces
    ASSERT_TRUE(prefs.Save());
  }
  EXPECT_EQ(ReadBytes(path), WideToUtf8(L"B=GLOBAL=upper\na=GLOBAL=x\nb=USER=two words\nc=USER=second\n"
                                        L"\u00e9=USER=\u20ac 100%s\n"));
  CWorkingPreferences restarted(path);
  Rows expected = {{L"B", L"upper", L"GLOBAL"},
                   {L"a", L"x", L"GLOBAL"},
                   {L"b", L"two words", L"USER"},
                   {L"c", L"second", L"USER"},
                   {L"\u00e9", L"\u20ac 100%s", L"USER"}};
  EXPECT_EQ(RowsOf(restarted.ToArray()), expected);
  EXPECT_EQ(restarted.GetValue(L"\u00e9"), L"\u20ac 100%s");
  EXPECT_EQ(restarted.GetValue(L"unknown"), L"");
  EXPECT_EQ(Listing(folder), std::vector<std::string>{"Hubrelay_Preferences_MO.ini"});
}

TEST(WorkingPreferences, FileLinesAreReadAsWrittenAndBadLinesIgnored) {
  CWorkingPreferences prefs(Fixture("Legacy.ini"));  // CR LF line ends and a byte-order mark
  Rows expected = {{L"ConcatenateItemIDAllFiles", L"1", L"USER"},
                   {L"Globalish", L"g", L"GLOBAL"},
                   {L"Last", L"no line break", L"USER"},
                   {L"LowerScope", L"u", L"USER"},  // only a capital "G" makes a preference global
                   {L"Units", L"mm", L"GLOBAL"},
                   {L"WithEquals", L"a=b", L"USER"}};
  EXPECT_EQ(RowsOf(prefs.ToArray()), expected);
  EXPECT_EQ(prefs.GetValue(L"ConcatenateItemIDAllFiles"), L"1") << "no line break in the value";
}

// A lone CR ends its line: a value read never holds one, so the file saved reads back the same
// (a CR kept inside a value came back without it, the last CR taken for a CR LF line end).
TEST(WorkingPreferences, ALoneCarriageReturnEndsALine) {
  TestFolder folder;
  std::wstring path = folder.Wide(L"cr.ini");
  ASSERT_TRUE(WriteFileBytes(path, "A=USER=1\rB=GLOBAL=two\r\r\nC=USER=3\r"));
  Rows expected = {{L"A", L"1", L"USER"}, {L"B", L"two", L"GLOBAL"}, {L"C", L"3", L"USER"}};
  CWorkingPreferences prefs(path);
  EXPECT_EQ(RowsOf(prefs.ToArray()), expected);
  ASSERT_TRUE(prefs.Save());
  EXPECT_EQ(RowsOf(CWorkingPreferences(path).ToArray()), expected);
}

// A name that begins with U+FEFF, the character of the byte-order mark, comes first when saved: the
// file then starts with a mark of its own, so that the name's first character is not taken for it
// (the name came back without it, renamed).
TEST(WorkingPreferences, ANameStartingWithTheByteOrderCharacterIsSavedWhole) {
  TestFolder folder;
  std::wstring path = folder.Wide(L"mark.ini");
  // The first line has no value and is skipped; the name of the second sorts first.
  ASSERT_TRUE(WriteFileBytes(path, "Skipped=USER=\n\xEF\xBB\xBF" "Concatenate=USER=2\n\xEF\xBF\xBF=GLOBAL=9\n"));
  Rows expected = {{L"\uFEFFConcatenate", L"2", L"USER"}, {L"\uFFFF", L"9", L"GLOBAL"}};
  CWorkingPreferences prefs(path);
  ASSERT_EQ(RowsOf(prefs.ToArray()), expected);
  ASSERT_TRUE(prefs.Save());
  EXPECT_EQ(RowsOf(CWorkingPreferences(path).ToArray()), expected);
  ASSERT_TRUE(prefs.SetValue(L"\uFEFF", L"3", L"GLOBAL"));
  ASSERT_TRUE(prefs.Save());
  CWorkingPreferences again(path);
  EXPECT_EQ(again.GetValue(L"\uFEFF"), L"3");
  EXPECT_EQ(again.GetValue(L"\uFEFFConcatenate"), L"2");
  EXPECT_EQ(again.GetValue(L"Concatenate"), L"");
  // Without such a name the file has no mark, as before.
  TestFolder plain;
  CWorkingPreferences unmarked(plain.Wide(L"plain.ini"));
  ASSERT_TRUE(unmarked.SetValue(L"A", L"1", L"USER"));
  ASSERT_TRUE(unmarked.Save());
  EXPECT_EQ(ReadBytes(plain.Wide(L"plain.ini")), "A=USER=1\n");
}

TEST(WorkingPreferences, LongLinesAreKeptWhole) {
  TestFolder folder;
  std::wstring path = folder.Wide(L"long.ini");
  std::wstring name(700, L'n');
  std::wstring value(5000, L'v');
  value += L"end";
  {
    CWorkingPreferences prefs(path);
    ASSERT_TRUE(prefs.SetValue(name, value, L"USER"));
    ASSERT_TRUE(prefs.Save());
  }
  CWorkingPreferences restarted(path);
  EXPECT_EQ(restarted.GetValue(name), value);
  EXPECT_EQ(RowsOf(restarted.ToArray()).size(), 1u) << "a long line is not read as several lines";
}

TEST(WorkingPreferences, TextsThatWouldBreakOrAddLinesAreRefused) {
  TestFolder folder;
  std::wstring path = folder.Wide(L"prefs.ini");
  CWorkingPreferences prefs(path);
  ASSERT_TRUE(prefs.SetValue(L"kept", L"old", L"USER"));
  struct Case {
    const char* name;
    std::wstring name_, value;
  } cases[] = {
      {"empty name", L"", L"v"},
      {"empty value", L"kept", L""},
      {"'=' in the name", L"a=GLOBAL", L"v"},
      {"'=' in the value", L"kept", L"v=w"},
      {"line feed in the value", L"kept", L"v\nInjected=GLOBAL=1"},
      {"carriage return in the value", L"kept", L"v\rInjected=GLOBAL=1"},
      {"line feed in the name", L"Injected=GLOBAL=1\nkept", L"v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(prefs.SetValue(c.name_, c.value, L"USER"));
    EXPECT_EQ(RowsOf(prefs.ToArray()), (Rows{{L"kept", L"old", L"USER"}})) << "nothing changed";
  }

  // From a table: the clean rows are taken, the injected ones refused, and the answer says so.
  _variant_t rows = Table({{L"ok", L"1", L"USER"},
                           {L"evil", L"1\nInjected=GLOBAL=1", L"USER"},
                           {L"x=y", L"1", L"USER"},
                           {L"also", L"2", L"GLOBAL"}});
  EXPECT_FALSE(prefs.SetFromArray(rows, false));
  ASSERT_TRUE(prefs.Save());
  EXPECT_EQ(ReadBytes(path), "also=GLOBAL=2\nkept=USER=old\nok=USER=1\n");
  CWorkingPreferences restarted(path);
  EXPECT_EQ(restarted.GetValue(L"Injected"), L"");
}

TEST(WorkingPreferences, TableRowsRespectGlobalsUnlessForced) {
  TestFolder folder;
  CWorkingPreferences prefs(folder.Wide(L"p.ini"));
  ASSERT_TRUE(prefs.SetValue(L"a", L"x", L"GLOBAL"));
  ASSERT_TRUE(prefs.SetValue(L"u", L"1", L"USER"));

  EXPECT_TRUE(prefs.SetFromArray(Table({{L"a", L"y", L"USER"}, {L"u", L"2", L"GLOBAL"}}), false));
  EXPECT_EQ(RowsOf(prefs.ToArray()), (Rows{{L"a", L"x", L"GLOBAL"}, {L"u", L"2", L"GLOBAL"}}))
      << "a global keeps its value and flag; a user value is replaced";

  EXPECT_TRUE(prefs.SetFromArray(Table({{L"a", L"y", L"USER"}}), true));
  EXPECT_EQ(prefs.GetValue(L"a"), L"y");
  EXPECT_EQ(RowsOf(prefs.ToArray())[0], (std::vector<std::wstring>{L"a", L"y", L"USER"})) << "forced";

  // Cells held in VARIANTs, a table without a scope column, and rows left empty.
  EXPECT_TRUE(prefs.SetFromArray(Table({{L"v", L"from variants", L"GLOBAL"}, {L"", L"no name", L"USER"},
                                        {L"w", L"", L"USER"}},
                                       3, VT_VARIANT),
                                 false));
  EXPECT_TRUE(prefs.SetFromArray(Table({{L"two", L"columns"}}, 2), false));
  EXPECT_EQ(RowsOf(prefs.ToArray()), (Rows{{L"a", L"y", L"USER"},
                                           {L"two", L"columns", L"USER"},
                                           {L"u", L"2", L"GLOBAL"},
                                           {L"v", L"from variants", L"GLOBAL"}}));
}

// A caller's table may start at any index, up to the largest: exactly its rows are taken, whatever
// the lower bounds.
TEST(WorkingPreferences, TablesWithAnyBoundsAreReadByTheirRows) {
  const std::vector<std::vector<std::wstring>> rows = {{L"a", L"1", L"USER"}, {L"b", L"2", L"GLOBAL"}};
  const std::vector<LONG> rowBounds = testarrays::LowerBoundsFor(rows.size());
  const std::vector<LONG> columnBounds = testarrays::LowerBoundsFor(3);
  for (std::size_t i = 0; i < rowBounds.size(); ++i) {
    SCOPED_TRACE(i);
    TestFolder folder;
    CWorkingPreferences prefs(folder.Wide(L"p.ini"));
    EXPECT_TRUE(prefs.SetFromArray(testarrays::MakeTable(rowBounds[i], columnBounds[i], rows), false));
    EXPECT_EQ(RowsOf(prefs.ToArray()), (Rows{{L"a", L"1", L"USER"}, {L"b", L"2", L"GLOBAL"}}));
  }
}

TEST(WorkingPreferences, SomethingOtherThanATableChangesNothing) {
  TestFolder folder;
  CWorkingPreferences prefs(folder.Wide(L"p.ini"));
  ASSERT_TRUE(prefs.SetValue(L"a", L"x", L"USER"));
  _variant_t empty;
  _variant_t null;
  null.vt = VT_NULL;
  _variant_t noRows = Table({}, 3);
  EXPECT_TRUE(prefs.SetFromArray(empty, true));
  EXPECT_TRUE(prefs.SetFromArray(null, true));
  EXPECT_TRUE(prefs.SetFromArray(noRows, true));

  std::wstring names[] = {L"a", L"b"};
  _variant_t list;
  CDpOleVariant(&list, names, 2);
  _variant_t text(L"a=USER=y");
  _variant_t oneColumn = Table({{L"a"}}, 1);
  for (const _variant_t* value : {&list, &text, &oneColumn}) {
    EXPECT_FALSE(prefs.SetFromArray(*value, true));
  }
  EXPECT_EQ(RowsOf(prefs.ToArray()), (Rows{{L"a", L"x", L"USER"}}));
}

TEST(WorkingPreferences, ChangesByAnotherWriterAreSeenOnTheNextRead) {
  TestFolder folder;
  std::wstring path = folder.Wide(L"Hubrelay_Preferences_SW.ini");
  CWorkingPreferences first(path);
  CWorkingPreferences second(path);
  ASSERT_TRUE(first.SetValue(L"shared", L"1", L"USER"));
  ASSERT_TRUE(first.SetValue(L"gone", L"old", L"USER"));
  ASSERT_TRUE(first.Save());
  RewriteAsAnotherProgram(path, ReadBytes(path));  // the same text, a newer file
  EXPECT_EQ(second.GetValue(L"shared"), L"1") << "the other object's save is seen";

  RewriteAsAnotherProgram(path, "shared=GLOBAL=2\nnew=USER=n\n");
  EXPECT_EQ(second.GetValue(L"new"), L"n");
  EXPECT_EQ(second.GetValue(L"shared"), L"2");
  EXPECT_EQ(second.GetValue(L"gone"), L"old") << "names removed from the file keep their values in memory";

  // What was loaded is not loaded again over a value set since.
  ASSERT_TRUE(second.SetValue(L"shared", L"3", L"USER"));
  EXPECT_EQ(second.GetValue(L"shared"), L"3");

  FILETIME time{};
  EXPECT_TRUE(second.GetFileTime(&time));
  EXPECT_NE(FileTimeToUInt64(time), 0u);
  EXPECT_FALSE(CWorkingPreferences(folder.Wide(L"missing.ini")).GetFileTime(&time));
}

TEST(WorkingPreferences, AFailedSaveIsReportedAndLeavesTheOldFile) {
  TestFolder folder;
  std::wstring readOnly = folder.Wide(L"readonly.ini");
  ASSERT_TRUE(WriteFileBytes(readOnly, "old=USER=1\n"));
  ASSERT_TRUE(SetFileAttributes(std::wstring_view(readOnly), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CreateDirectory(std::wstring_view(folder.Wide(L"adir.ini"))));
  struct Case {
    const char* name;
    std::wstring path;
  } cases[] = {
      {"read-only file", readOnly},
      {"a folder in the way", folder.Wide(L"adir.ini")},
      {"missing folder", folder.Wide(L"missing/p.ini")},
      {"no path", L""},
      {"vendor id that leaves the folder", WorkingPreferencesPath(folder.Wide() + L"/", L"../evil")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWorkingPreferences prefs(c.path);
    ASSERT_TRUE(prefs.SetValue(L"new", L"2", L"USER"));
    EXPECT_FALSE(prefs.Save());
    EXPECT_EQ(prefs.GetValue(L"new"), L"2") << "the values stay in memory";
  }
  EXPECT_EQ(ReadBytes(readOnly), "old=USER=1\n");
  EXPECT_EQ(Listing(folder), (std::vector<std::string>{"adir.ini", "readonly.ini"})) << "no temporary file is left";
  EXPECT_TRUE(fs::is_empty(folder.Native("adir.ini")));
  SetFileAttributes(std::wstring_view(readOnly), FILE_ATTRIBUTE_NORMAL);
}

// The path has no length limit: a file deep below a folder of more than 259 characters is saved and
// read back.
TEST(WorkingPreferences, AFileInADeepFolderIsSavedAndReadBack) {
  TestFolder folder;
  fs::path deep = folder.Native();
  for (int i = 0; i < 4; ++i) deep /= std::string(80, static_cast<char>('a' + i));
  fs::create_directories(deep);
  const std::wstring path = WorkingPreferencesPath(Utf8ToWide(deep.string()) + L"/", L"SW");
  ASSERT_GT(path.size(), 300u);
  {
    CWorkingPreferences prefs(path);
    ASSERT_TRUE(prefs.SetValue(L"name", L"value", L"USER"));
    ASSERT_TRUE(prefs.Save());
  }
  CWorkingPreferences restarted(path);
  EXPECT_EQ(restarted.GetValue(L"name"), L"value");
}

TEST(WorkingPreferences, FileNamesPerVendor) {
  EXPECT_EQ(WorkingPreferencesPath(L"/opt/hub/", L"SW"), L"/opt/hub/Hubrelay_Preferences_SW.ini");
  EXPECT_EQ(WorkingPreferencesPath(L"C:\\Hub\\", L"Pro E.2"), L"C:\\Hub\\Hubrelay_Preferences_Pro E.2.ini");
  for (const wchar_t* vendor : {L"../x", L"a\\b", L"C:", L"a*", L"a?", L"a\"", L"a<", L"a>", L"a|", L"a\n"}) {
    SCOPED_TRACE(WideToUtf8(vendor));
    EXPECT_EQ(WorkingPreferencesPath(L"/opt/hub/", vendor), L"");
  }
  // A folder that is not known never becomes the current folder.
  for (const wchar_t* folder : {L"", L"hub\\", L"./"}) EXPECT_EQ(WorkingPreferencesPath(folder, L"SW"), L"") << WideToUtf8(folder);
}

TEST(WorkingPreferences, ServerRecordsSeedTheValuesAndKeepTheirGlobals) {
  // As an add-in's first request does: the server's records forced in, then the add-in's own rows.
  TestFolder folder;
  std::wstring path = folder.Wide(L"Hubrelay_Preferences_MO.ini");
  ASSERT_TRUE(WriteFileBytes(path, "ConcatenateItemIDAllFiles=USER=0\nOwn=USER=mine\n"));
  CHubrelayPreferences server(Fixture("Preferences.xml"));
  CWorkingPreferences prefs(path);
  EXPECT_TRUE(prefs.SetFromArray(server.GetPreferenceRecords(), true));
  EXPECT_TRUE(prefs.SetFromArray(Table({{L"ConcatenateItemIDAllFiles", L"0", L"USER"}, {L"Units", L"in", L"USER"},
                                        {L"Own", L"changed", L"USER"}}),
                                 false));
  ASSERT_TRUE(prefs.Save());
  Rows expected = {{L"ConcatenateItemIDAllFiles", L"1", L"GLOBAL"},
                   {L"Own", L"changed", L"USER"},
                   {L"Units", L"mm", L"GLOBAL"}};  // the record's class "G" counts as global
  EXPECT_EQ(RowsOf(CWorkingPreferences(path).ToArray()), expected);
}

}  // namespace working_preferences_test
}  // namespace
