/*
 * Tests CHubrelayPreferences by constructing it directly from a path, never through Instance(), so
 * each test reads its own file and the process-wide object is untouched. Fixture files come from a
 * testdata folder beside this source; WriteTemp writes one fixed file name into a temporary
 * folder, so each call replaces the previous content. Rows turns the records variant back into
 * rows of strings, and ExpectDefaults checks every answer against the defaults the header
 * promises.
 */
#include "Hubrelay/Preferences/HubrelayPreferences.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/File.h"
#include "Platform/Win/testsupport/TestFolder.h"

namespace {
namespace hubrelay_preferences_test {

using hubrelay::CHubrelayPreferences;

// The fixtures beside this source file.
std::wstring Fixture(const char* name) {
  // The fixtures are located from this source file's path, so the tests do not depend on the
  // working folder.
  return Utf8ToWide((SourcePathOf(__FILE__).parent_path() / "testdata" / name).string());
}

std::wstring WriteTemp(const TestFolder& folder, const std::string& utf8) {
  // Always the same name, as the login writes it; a loop that calls this again overwrites the
  // earlier case's file.
  std::wstring path = folder.Wide(L"Hubrelay_Preferences.xml");
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void.
  EXPECT_TRUE(WriteFileBytes(path, utf8));
  return path;
}

// The records table as rows of texts.
std::vector<std::vector<std::wstring>> Rows(const CHubrelayPreferences& prefs) {
  _variant_t records = prefs.GetPreferenceRecords();
  CDpOleVariant2Dim table(&records);
  std::vector<std::vector<std::wstring>> rows;
  // GetNumElements(true) is used as the row count and GetNumElements(false) as the column count.
  for (long r = 0; r < table.GetNumElements(true); ++r) {
    std::vector<std::wstring> row;
    for (long c = 0; c < table.GetNumElements(false); ++c)
      row.push_back(_bstr_t(table.GetString(r, c, FIELD_TYPE_STRING, LOCALE_TYPE_ENGLISH_USA), false).str());
    rows.push_back(row);
  }
  return rows;
}

void ExpectDefaults(const CHubrelayPreferences& prefs) {
  EXPECT_TRUE(prefs.m_bResizeMessageBox);
  EXPECT_FALSE(prefs.m_bOpenWorkspaceVixConnected);
  EXPECT_FALSE(prefs.m_bLocalReleaseSync);
  EXPECT_FALSE(prefs.m_bIgnoreLocalRelease);
  EXPECT_FALSE(prefs.m_bAutoSelect);
  EXPECT_TRUE(!prefs.GetReadItemTitleBlockCondition());
  // The empty vendor id shows that an empty key gets the defaults like any other unlisted vendor.
  for (const wchar_t* vendor : {L"SW", L"PE", L""}) {
    SCOPED_TRACE(WideToUtf8(vendor));
    EXPECT_FALSE(prefs.IsSelectiveCheckOut(vendor));
    EXPECT_FALSE(prefs.IgnoreItems(vendor));
    EXPECT_FALSE(prefs.IsSetMainItemDialogDisabled(vendor));
    EXPECT_TRUE(prefs.UseUniqueFileNames(vendor));
    EXPECT_FALSE(prefs.OpenWithStructureInfo(vendor));
    EXPECT_FALSE(prefs.OpenWithAppFormatInfo(vendor));
    EXPECT_EQ(prefs.GetQuerySearchDefault(vendor), L"DOC");
  }
  EXPECT_EQ(prefs.GetOriginatingAppForExtension(L"prt"), L"PDM");
  EXPECT_EQ(prefs.GetPreferenceRecords().vt, VT_EMPTY);
}

TEST(ServerPreferences, ProcessWideSwitchesComeFromTheFirstElement) {
  CHubrelayPreferences prefs(Fixture("Preferences.xml"));
  EXPECT_FALSE(prefs.m_bResizeMessageBox) << "\"no\" switches the resize off";
  EXPECT_TRUE(prefs.m_bOpenWorkspaceVixConnected) << "the first element wins for a single switch";
  EXPECT_TRUE(prefs.m_bLocalReleaseSync);
  EXPECT_TRUE(prefs.m_bIgnoreLocalRelease) << "\" Ignore \" is trimmed and compared in upper case";
  EXPECT_FALSE(prefs.m_bAutoSelect);
  ASSERT_FALSE(!prefs.GetReadItemTitleBlockCondition());
  EXPECT_EQ(prefs.GetReadItemTitleBlockCondition().str(),
            L"<SimpleCondition><Field>ITEM_CLASS</Field><Value>7</Value></SimpleCondition>")
      << "the condition is kept as written, not upper-cased";
}

TEST(ServerPreferences, PerVendorAnswersMatchTheVendorExactly) {
  CHubrelayPreferences prefs(Fixture("Preferences.xml"));
  // Each row gives one vendor's expected answers in the order of the fields; "XX" is unlisted and
  // shows the defaults, including uniqueNames true.
  struct Case {
    const wchar_t* vendor;
    bool ignoreItems, mainItemDialogDisabled, uniqueNames, selective, structure, appFormat;
    const wchar_t* query;
  } cases[] = {
      {L"SW", true, true, false, true, false, false, L"ITEM"},     // "Yes" after "no": the last wins
      {L"sw", false, false, true, false, false, false, L"DOC"},    // case matters in vendor ids
      {L"PE", false, false, true, false, true, false, L"DOC"},     // "true" is not "YES"; empty query text
      {L"MO", false, false, true, false, false, true, L"DATASET"},
      {L"it's \"odd\" ]", false, false, true, true, false, false, L"DOC"},
      {L"\u00dcn\u00efcode", true, false, true, false, false, false, L"DOC"},
      {L"", false, false, true, false, false, false, L"DOC"},
      {L"XX", false, false, true, false, false, false, L"DOC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.vendor));
    EXPECT_EQ(prefs.IgnoreItems(c.vendor), c.ignoreItems);
    EXPECT_EQ(prefs.IsSetMainItemDialogDisabled(c.vendor), c.mainItemDialogDisabled);
    EXPECT_EQ(prefs.UseUniqueFileNames(c.vendor), c.uniqueNames);
    EXPECT_EQ(prefs.IsSelectiveCheckOut(c.vendor), c.selective);
    EXPECT_EQ(prefs.OpenWithStructureInfo(c.vendor), c.structure);
    EXPECT_EQ(prefs.OpenWithAppFormatInfo(c.vendor), c.appFormat);
    EXPECT_EQ(prefs.GetQuerySearchDefault(c.vendor), c.query);
  }
}

TEST(ServerPreferences, ExtensionsMapToTheirApplicationExactly) {
  CHubrelayPreferences prefs(Fixture("Preferences.xml"));
  EXPECT_EQ(prefs.GetOriginatingAppForExtension(L"DOCX"), L"WORD");
  EXPECT_EQ(prefs.GetOriginatingAppForExtension(L"docx"), L"PDM") << "an extension in capitals does not answer";
  EXPECT_EQ(prefs.GetOriginatingAppForExtension(L"prt"), L"ProEngineer") << "the last element wins";
  // An empty extension is an ordinary key, so an element with ext="" answers for it.
  EXPECT_EQ(prefs.GetOriginatingAppForExtension(L""), L"NONE");
  EXPECT_EQ(prefs.GetOriginatingAppForExtension(L"xlsx"), L"PDM");
}

TEST(ServerPreferences, RecordsAreATableInDocumentOrderAndEachCopyIsIndependent) {
  CHubrelayPreferences prefs(Fixture("Preferences.xml"));
  std::vector<std::vector<std::wstring>> expected = {
      {L"ConcatenateItemIDAllFiles", L"1", L"GLOBAL"},
      {L"DefaultView", L"", L"USER"},  // attributes read by name, whatever their order
      {L"Units", L"mm", L"G"},
  };
  EXPECT_EQ(Rows(prefs), expected);

  // GetPreferenceRecords returns a _variant_t by value, and copying a variant copies its array, so
  // writing into the copy leaves the member unchanged.
  _variant_t copy = prefs.GetPreferenceRecords();
  CDpOleVariant2Dim(&copy).SetString(0, 1, _bstr_t(L"changed"));
  EXPECT_EQ(Rows(prefs), expected) << "a caller's change of its copy does not reach the preferences";
}

TEST(ServerPreferences, MissingEmptyOrMalformedFilesGiveTheDefaults) {
  TestFolder folder;
  struct Case {
    const char* name;
    std::wstring path;
  } cases[] = {
      {"no file", folder.Wide(L"Hubrelay_Preferences.xml")},
      {"none of the elements", Fixture("NoPreferences.xml")},
      {"not well-formed", Fixture("Malformed.xml")},
      {"empty file", WriteTemp(folder, "")},
      {"a folder where the file should be", folder.Wide()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CHubrelayPreferences prefs(c.path);
    ExpectDefaults(prefs);
  }
  // The default constructor must give exactly the same answers as a file that cannot be read.
  ExpectDefaults(CHubrelayPreferences());
}

TEST(ServerPreferences, LocalReleaseSyncModes) {
  TestFolder folder;
  struct Case {
    const char* text;
    bool sync, ignore, autoSelect;
  } cases[] = {
      {"YES", true, false, false},      {"yes", true, false, false},  {"Ignore", true, true, false},
      {"auto_select", false, false, true}, {"AUTO SELECT", false, false, false}, {"", false, false, false},
      {"NO", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CHubrelayPreferences prefs(
        WriteTemp(folder, std::string("<X><LOCAL_RELEASE_SYNC>") + c.text + "</LOCAL_RELEASE_SYNC></X>"));
    EXPECT_EQ(prefs.m_bLocalReleaseSync, c.sync);
    EXPECT_EQ(prefs.m_bIgnoreLocalRelease, c.ignore);
    EXPECT_EQ(prefs.m_bAutoSelect, c.autoSelect);
  }
}

TEST(ServerPreferences, TheFileAsTheLoginWritesItIsRead) {
  // The login stores the server's <HubrelayConfig> element alone: UTF-8, no declaration.
  TestFolder folder;
  // Non-ASCII text appears in an attribute key, an element text and record values; the query text
  // comes back upper-cased as É, so the upper-casing covers more than ASCII.
  std::wstring xml =
      L"<HubrelayConfig><Prefs><IGNORE_ITEMS vendor=\"\u00c9V\">Yes</IGNORE_ITEMS>"
      L"<QUERY_SEARCH_DEFAULT vendor=\"\u00c9V\">\u00e9tude</QUERY_SEARCH_DEFAULT>"
      L"<Record PREF_NAME=\"Nom\" PREF_VALUE=\"\u00e9\u00e8\" CLASS_ID=\"USER\"/></Prefs></HubrelayConfig>";
  CHubrelayPreferences prefs(WriteTemp(folder, WideToUtf8(xml)));
  EXPECT_TRUE(prefs.IgnoreItems(L"\u00c9V"));
  EXPECT_EQ(prefs.GetQuerySearchDefault(L"\u00c9V"), L"\u00c9TUDE");
  std::vector<std::vector<std::wstring>> expected = {{L"Nom", L"\u00e9\u00e8", L"USER"}};
  EXPECT_EQ(Rows(prefs), expected);
}

TEST(ServerPreferences, AnElementWithoutItsKeyAttributeFailsTheLoad) {
  TestFolder folder;
  // Each case names the element and attribute the description must mention; the record-value case
  // fails on the second record even though the first is complete.
  struct Case {
    const char* name;
    std::string xml;
    const wchar_t* element;
    const wchar_t* attribute;
  } cases[] = {
      {"per-vendor switch", "<X><IGNORE_ITEMS>YES</IGNORE_ITEMS></X>", L"IGNORE_ITEMS", L"vendor"},
      {"query default", "<X><QUERY_SEARCH_DEFAULT Vendor='SW'>ITEM</QUERY_SEARCH_DEFAULT></X>",
       L"QUERY_SEARCH_DEFAULT", L"vendor"},
      {"extension", "<X><EXT_TO_ORIGINATING_APP originatingapp='WORD'/></X>", L"EXT_TO_ORIGINATING_APP", L"ext"},
      {"application", "<X><EXT_TO_ORIGINATING_APP ext='doc'/></X>", L"EXT_TO_ORIGINATING_APP", L"originatingapp"},
      {"record value", "<X><Record PREF_NAME='a' PREF_VALUE='b' CLASS_ID='USER'/><Record PREF_NAME='c' CLASS_ID='USER'/></X>",
       L"Record", L"PREF_VALUE"},
      {"record class", "<X><Record PREF_NAME='a' PREF_VALUE='b'/></X>", L"Record", L"CLASS_ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring path = WriteTemp(folder, c.xml);
    try {
      CHubrelayPreferences prefs(path);
      ADD_FAILURE() << "the load did not fail";
    } catch (const _com_error& e) {
      // The description must name the element in angle brackets and the attribute in double
      // quotes, as MissingAttribute formats them.
      EXPECT_EQ(e.Error(), E_POINTER);
      std::wstring description = e.Description().str();
      EXPECT_NE(description.find(std::wstring(L"<") + c.element + L">"), std::wstring::npos) << WideToUtf8(description);
      EXPECT_NE(description.find(std::wstring(L"\"") + c.attribute + L"\""), std::wstring::npos)
          << WideToUtf8(description);
    }
  }
  EXPECT_THROW(CHubrelayPreferences(Fixture("ElementWithoutVendor.xml")), _com_error);
  // This holds because MissingAttribute takes the error object off the thread with GetErrorInfo
  // before raising.
  EXPECT_TRUE(TakeErrorDescription().empty()) << "the error object travels with the exception, not on the thread";
}

}  // namespace hubrelay_preferences_test
}  // namespace
