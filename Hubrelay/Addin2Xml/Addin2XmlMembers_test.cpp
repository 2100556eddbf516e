// The working-preference members and the table queries of the request object, against the PDM
// test server on loopback.
#include <gtest/gtest.h>

#include <sstream>

#include <pugixml.hpp>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "testing/pdmserver/QueryHandlers.h"
#include "Hubrelay/testsupport/HubAppTestSupport.h"
#include "Keelbase/DpOleVariant.h"

namespace {
namespace addin2_xml_members_test {

using hubrelay::CAddin2Xml;
namespace fs = std::filesystem;

// Exercises the working-preference members and table queries of CAddin2Xml against the loopback
// server. Each add-in takes the local folder as its program folder, so a vendor's preferences land
// in Hubrelay_Preferences_<vendor>.ini there, and all add-ins share server preferences holding a
// GLOBAL Lock record and a USER Units record. Table lays cells out row by row, with cells/columns
// rows, so six cells at three columns make two rows of name, value and class; List, Cells and
// Items build and read the other shapes. Query cases read the XML request the server received, or
// let it answer from a store filled by Put.
_variant_t Table(std::vector<std::wstring> cells, long columns) {
  _variant_t v;
  CDpOleVariant2Dim(&v.GetVARIANT(), cells.data(), static_cast<long>(cells.size()) / columns, columns, VT_BSTR);
  return v;
}
// A one-dimensional list of BSTR items, the shape that field lists and link lists take.
_variant_t List(std::vector<std::wstring> items) {
  _variant_t v;
  CDpOleVariant(&v.GetVARIANT(), items.data(), static_cast<int>(items.size()));
  return v;
}
// A table's cells row by row, "<null>" for a null cell.
std::vector<std::vector<std::wstring>> Cells(VARIANT& v) {
  std::vector<std::vector<std::wstring>> rows;
  CDpOleVariant2Dim table(&v);
  // Rows come from GetNumElements(true) and columns from GetNumElements(false), matching the order
  // in which Table builds them.
  for (long r = 0; r < table.GetNumElements(true); ++r) {
    auto& row = rows.emplace_back();
    for (long c = 0; c < table.GetNumElements(false); ++c) {
      // A null BSTR marks a null cell. The text is copied before the string is freed, and freeing
      // a null BSTR does nothing.
      BSTR cell = table.GetString(r, c, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT);
      row.push_back(cell ? BstrToWstring(cell) : L"<null>");
      SysFreeString(cell);
    }
  }
  return rows;
}
std::vector<std::wstring> Items(VARIANT& v) {
  std::vector<std::wstring> items;
  CDpOleVariant list(&v);
  // _bstr_t with false takes ownership of the returned BSTR, so each item is freed once its text
  // is copied.
  for (int i = 0; i < list.GetNumElements(); ++i) items.push_back(_bstr_t(list.GetString(i), false).str());
  return items;
}

// Gives each case a loopback PDM server from the base fixture, the shared server preferences and
// one add-in of vendor SW.
class Addin2XmlMembersTest : public hubapptest::HubAppTest {
 protected:
  void SetUp() override {
    HubAppTest::SetUp();
    // Lock is a GLOBAL record and Units a USER one. Both are seeded over every vendor's file, and
    // the GLOBAL value wins over a value the add-in sets.
    hubtest::WriteFile(local_ / "server.xml",
                       "<Preferences><Record PREF_NAME=\"Lock\" PREF_VALUE=\"server\" CLASS_ID=\"GLOBAL\"/>"
                       "<Record PREF_NAME=\"Units\" PREF_VALUE=\"mm\" CLASS_ID=\"USER\"/></Preferences>");
    serverPrefs_ = std::make_shared<hubrelay::CHubrelayPreferences>(Local("server.xml"));
    addin_ = Make(L"SW");
  }
  void TearDown() override {
    addin_ = nullptr;
    HubAppTest::TearDown();
  }
  // Every add-in gets the same session text and server, the local folder with a trailing slash as
  // its program folder, and the shared server preferences. SetDisplayError(VARIANT_TRUE) switches
  // error display off, so a failure is kept in the error lists instead of opening a dialog that no
  // script answers.
  ComPtr<CAddin2Xml> Make(const std::wstring& vendor) {
    ComPtr<CAddin2Xml> addin = CreateInstance<CAddin2Xml>();
    EXPECT_TRUE(addin);
    addin->InitSession(L"SolidCAD", L"2024", L"<Session>T-1</Session>", vendor, Host(), PortText());
    addin->SetProgramFolder(Utf8ToWide(local_.string()) + L"/");
    addin->SetServerPreferences(serverPrefs_);
    addin->SetDisplayError(VARIANT_TRUE);
    return addin;
  }
  std::wstring ByName(CAddin2Xml* addin, const wchar_t* name, VARIANT_BOOL* ok = nullptr) {
    _bstr_t value;
    VARIANT_BOOL local = VARIANT_FALSE;
    // The member answers S_FALSE to a null flag pointer, so a local flag stands in when the caller
    // does not ask for it.
    EXPECT_EQ(addin->GetWorkingPreferencesByName(_bstr_t(name), value.GetAddress(), ok ? ok : &local), S_OK);
    return value.str();
  }

  // One query's outcome: the result table as strings, the column names and the success flag.
  struct Query {
    std::vector<std::vector<std::wstring>> rows;
    std::vector<std::wstring> columns;
    VARIANT_BOOL ok = VARIANT_FALSE;
  };
  // Links and query control are passed empty. A reply without rows leaves the result VT_EMPTY, and
  // then rows stays empty instead of being read.
  Query RunQuery(const wchar_t* object, const _variant_t& criteria, const _variant_t& fields) {
    Query q;
    _variant_t result, names, none;
    _bstr_t reply;
    EXPECT_EQ(addin_->QueryTable(_bstr_t(object), none, criteria, fields, none, result.GetAddress(),
                                 names.GetAddress(), reply.GetAddress(), &q.ok),
              S_OK);
    if (result.vt != VT_EMPTY) q.rows = Cells(result.GetVARIANT());
    if (names.vt != VT_EMPTY) q.columns = Items(names.GetVARIANT());
    return q;
  }
  void Put(std::string type, std::string key, std::map<std::string, std::string> attributes) {
    // The store is changed under the server's own mutex, since the query handlers read the same
    // store. Every object gets revision A, which the later Remove calls pass again.
    std::lock_guard lock(server_.StoreMutex());
    pdmserver::Object object;
    object.type = std::move(type);
    object.key = std::move(key);
    object.revision = "A";
    object.attributes = std::move(attributes);
    server_.GetStore().Put(object);
  }

  std::shared_ptr<hubrelay::CHubrelayPreferences> serverPrefs_;
  ComPtr<CAddin2Xml> addin_;
};

// ---- working preferences ----------------------------------------------------------------------------

TEST_F(Addin2XmlMembersTest, PreferencesAreSeededKeptPerVendorAndSurviveARestart) {
  _variant_t prefs;
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(addin_->GetWorkingPreferences(prefs.GetAddress(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(prefs.vt, VT_EMPTY);  // nothing made yet

  // Two rows of name, value and class. The Lock row clashes with the server's GLOBAL Lock, and
  // only the server's value survives.
  ASSERT_EQ(addin_->SetWorkingPreferences(Table({L"Lock", L"mine", L"USER", L"Recent", L"part.prt", L"USER"}, 3), &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(ByName(addin_.get(), L"Lock"), L"server");  // the server's global value stands
  EXPECT_EQ(ByName(addin_.get(), L"Recent"), L"part.prt");
  ASSERT_EQ(addin_->GetWorkingPreferences(prefs.GetAddress(), &ok), S_OK);
  // The whole table is sorted by name and holds the seeded Units row beside the two rows set here.
  EXPECT_EQ(Cells(prefs.GetVARIANT()),
            (std::vector<std::vector<std::wstring>>{
                {L"Lock", L"server", L"GLOBAL"}, {L"Recent", L"part.prt", L"USER"}, {L"Units", L"mm", L"USER"}}));
  EXPECT_TRUE(fs::exists(local_ / "Hubrelay_Preferences_SW.ini"));

  // A new object of the same vendor reads the file; another vendor has a file of its own.
  addin_ = nullptr;
  // The first add-in is released before this one is made, so Recent can only come from the saved
  // file.
  ComPtr<CAddin2Xml> again = Make(L"SW");
  EXPECT_EQ(ByName(again.get(), L"Recent", &ok), L"part.prt");
  EXPECT_EQ(ok, VARIANT_TRUE);
  ComPtr<CAddin2Xml> other = Make(L"UG");
  // UG reads its own file, which lacks Recent, yet Units still arrives through the seeding.
  EXPECT_EQ(ByName(other.get(), L"Recent"), L"");
  EXPECT_EQ(ByName(other.get(), L"Units"), L"mm");
  EXPECT_TRUE(fs::exists(local_ / "Hubrelay_Preferences_UG.ini"));  // made, seeded and saved by the read
}

// An empty table only makes the preferences: the file is read, the server's records seeded over it,
// and the whole saved.
TEST_F(Addin2XmlMembersTest, AnEmptyTableOnlyCreatesSeedsAndSaves) {
  const fs::path file = local_ / "Hubrelay_Preferences_SW.ini";
  // Lines take the form name=class=value. Units here clashes with the server's USER Units.
  hubtest::WriteFile(file, "Units=USER=cm\nOwn=USER=mine\n");
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(addin_->SetWorkingPreferences(_variant_t(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // Traced through: Own is kept, Units becomes mm and Lock is added, and the lines come out in
  // name order.
  EXPECT_EQ(hubtest::ReadFile(file), "Lock=GLOBAL=server\nOwn=USER=mine\nUnits=USER=mm\n")
      << "the server's values replace the file's";

  // A vendor without a file gets one holding the server's records alone.
  ComPtr<CAddin2Xml> fresh = Make(L"UG");
  // The flag is reset so that a true value shows this call set it.
  ok = VARIANT_FALSE;
  ASSERT_EQ(fresh->SetWorkingPreferences(_variant_t(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(hubtest::ReadFile(local_ / "Hubrelay_Preferences_UG.ini"), "Lock=GLOBAL=server\nUnits=USER=mm\n");
}

// A missing out-pointer answers S_FALSE at once: nothing is made, read or saved.
TEST_F(Addin2XmlMembersTest, AMissingOutPointerMakesNoPreferences) {
  ComPtr<CAddin2Xml> addin = Make(L"NP");
  _variant_t prefs;
  BSTR value = nullptr;
  VARIANT_BOOL ok = VARIANT_FALSE;
  // Each call has exactly one out-pointer null. All of them answer S_FALSE without writing through
  // the other pointer.
  EXPECT_EQ(addin->GetWorkingPreferencesByName(_bstr_t(L"Units"), nullptr, &ok), S_FALSE);
  EXPECT_EQ(addin->GetWorkingPreferencesByName(_bstr_t(L"Units"), &value, nullptr), S_FALSE);
  EXPECT_EQ(addin->GetWorkingPreferences(nullptr, &ok), S_FALSE);
  EXPECT_EQ(addin->GetWorkingPreferences(prefs.GetAddress(), nullptr), S_FALSE);
  EXPECT_EQ(addin->SetWorkingPreferences(Table({L"A", L"1", L"USER"}, 3), nullptr), S_FALSE);
  EXPECT_EQ(value, nullptr);
  // No file was written, so none of the refused calls made the preferences.
  EXPECT_FALSE(fs::exists(local_ / "Hubrelay_Preferences_NP.ini"));
  ASSERT_EQ(addin->GetWorkingPreferences(prefs.GetAddress(), &ok), S_OK);
  EXPECT_EQ(prefs.vt, VT_EMPTY) << "still nothing made";
}

TEST_F(Addin2XmlMembersTest, ThePreferenceMembersWorkByName) {
  // The cast goes through IAddin2Xml, so the IDispatch used is that interface's one.
  IDispatch* disp = static_cast<IAddin2Xml*>(addin_.get());
  VARIANT_BOOL ok = VARIANT_FALSE;
  VARIANT okRef;
  VariantInit(&okRef);
  // The flag goes by reference (VT_BYREF | VT_BOOL) so the member can write back into ok, the way
  // a script host passes an out argument.
  okRef.vt = VT_BYREF | VT_BOOL;
  okRef.pboolVal = &ok;
  ASSERT_EQ(DispatchInvoke(disp, L"SetWorkingPreferences", DISPATCH_METHOD,
                           {Table({L"Recent", L"a.prt", L"USER"}, 3), _variant_t(okRef)}, nullptr),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  BSTR value = nullptr;
  VARIANT valueRef;
  VariantInit(&valueRef);
  valueRef.vt = VT_BYREF | VT_BSTR;
  // The same holds for the value: the member writes a new BSTR through pbstrVal, and the caller
  // frees it afterwards.
  valueRef.pbstrVal = &value;
  ok = VARIANT_FALSE;
  ASSERT_EQ(DispatchInvoke(disp, L"GetWorkingPreferencesByName", DISPATCH_METHOD,
                           {_variant_t(L"Recent"), _variant_t(valueRef), _variant_t(okRef)}, nullptr),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(BstrToWstring(value), L"a.prt");
  SysFreeString(value);
}

TEST_F(Addin2XmlMembersTest, InjectedLinesAreRefusedAndNothingOfThemReachesTheFile) {
  // Each case puts a line break or an extra '=' into a name or a value, either of which would add
  // or split a name=class=value line in the file.
  struct Case {
    const wchar_t* name;
    const wchar_t* value;
  } cases[] = {
      {L"Note", L"x\nEvil=GLOBAL=1"},
      {L"Note", L"x\rEvil=GLOBAL=1"},
      {L"Evil=GLOBAL", L"1"},
      {L"Evil\nName", L"1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name) + " / " + WideToUtf8(c.value));
    // The flag starts true, so a false value shows the call wrote it.
    VARIANT_BOOL ok = VARIANT_TRUE;
    // A bad row sits beside a sound one. The call reports failure, yet the sound row is still
    // stored and saved.
    ASSERT_EQ(addin_->SetWorkingPreferences(Table({c.name, c.value, L"USER", L"Fine", L"yes", L"USER"}, 3), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(ByName(addin_.get(), L"Fine"), L"yes");  // the sound row is taken
    std::string file = hubtest::ReadFile(local_ / "Hubrelay_Preferences_SW.ini");
    // No trace of the injected text may appear, whether as a line of its own or inside another
    // line.
    EXPECT_EQ(file.find("Evil"), std::string::npos);
    EXPECT_NE(file.find("Fine=USER=yes"), std::string::npos);
  }
  // A value that is no table is refused as a whole.
  VARIANT_BOOL ok = VARIANT_TRUE;
  // A scalar long is no table, so it gives S_OK with a false flag. An empty value with a null flag
  // pointer still gives S_FALSE.
  EXPECT_EQ(addin_->SetWorkingPreferences(_variant_t(42L), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(addin_->SetWorkingPreferences(_variant_t(), nullptr), S_FALSE);
}

TEST_F(Addin2XmlMembersTest, TwoObjectsOfOneVendorKeepEachOthersSavedValues) {
  // Two add-ins of one vendor share the file; the first one's values were read before the second
  // saved its own.
  ComPtr<CAddin2Xml> word = Make(L"SW");
  // Both objects are made before either saves, so each one read the file before the other wrote to
  // it.
  ComPtr<CAddin2Xml> excel = Make(L"SW");
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(word->SetWorkingPreferences(Table({L"FromWord", L"1", L"USER"}, 3), &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);
  ASSERT_EQ(excel->SetWorkingPreferences(Table({L"FromExcel", L"2", L"USER"}, 3), &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);
  // The first object saves again after the second one has saved. The file must keep the second
  // object's value as well as the first object's new one.
  ASSERT_EQ(word->SetWorkingPreferences(Table({L"FromWord", L"3", L"USER"}, 3), &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);

  const std::string file = hubtest::ReadFile(local_ / "Hubrelay_Preferences_SW.ini");
  EXPECT_NE(file.find("FromExcel=USER=2\n"), std::string::npos) << file;
  EXPECT_NE(file.find("FromWord=USER=3\n"), std::string::npos) << file;
  // A new object of the vendor reads both.
  ComPtr<CAddin2Xml> later = Make(L"SW");
  EXPECT_EQ(ByName(later.get(), L"FromExcel"), L"2");
  EXPECT_EQ(ByName(later.get(), L"FromWord"), L"3");
  // The whole table an object hands out holds what the other saved since (a value of another length,
  // so that the file differs in size however coarse its clock).
  ASSERT_EQ(excel->SetWorkingPreferences(Table({L"FromExcel", L"four", L"USER"}, 3), &ok), S_OK);
  _variant_t prefs;
  // The first object sets nothing in between, yet the table it hands out must hold the second
  // object's newer value from the file.
  ASSERT_EQ(word->GetWorkingPreferences(prefs.GetAddress(), &ok), S_OK);
  const auto rows = Cells(prefs.GetVARIANT());
  EXPECT_NE(std::find(rows.begin(), rows.end(), std::vector<std::wstring>{L"FromExcel", L"four", L"USER"}), rows.end());
}

TEST_F(Addin2XmlMembersTest, AFailedSaveReachesTheCaller) {
  ComPtr<CAddin2Xml> addin = Make(L"SW");
  // The program folder is moved to a folder that does not exist, so the save cannot write its
  // file.
  addin->SetProgramFolder(Utf8ToWide((local_ / "no-such-folder").string()) + L"/");
  VARIANT_BOOL ok = VARIANT_TRUE;
  ASSERT_EQ(addin->SetWorkingPreferences(Table({L"A", L"1", L"USER"}, 3), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(ByName(addin.get(), L"A"), L"1");  // kept in memory
  // The save does not create the missing folder.
  EXPECT_FALSE(fs::exists(local_ / "no-such-folder"));
}

TEST_F(Addin2XmlMembersTest, AVendorIdThatIsNoFileNameWritesNoFile) {
  // Each id holds a parent step, a backslash or a colon, none of which may end up in a file name.
  for (const wchar_t* vendor : {L"../SW", L"a\\b", L"x:y"}) {
    SCOPED_TRACE(WideToUtf8(vendor));
    ComPtr<CAddin2Xml> addin = Make(vendor);
    addin->SetProgramFolder(Utf8ToWide((local_ / "program").string()) + L"/");
    // The folder is made after SetProgramFolder, so it stays empty unless the save wrote into it.
    fs::create_directories(local_ / "program");
    VARIANT_BOOL ok = VARIANT_TRUE;
    ASSERT_EQ(addin->SetWorkingPreferences(Table({L"A", L"1", L"USER"}, 3), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(ByName(addin.get(), L"A"), L"1");  // kept in memory
    EXPECT_TRUE(fs::is_empty(local_ / "program"));
    // The local folder itself is scanned as well, since the id's separators could push a file out
    // of program and into it.
    for (const auto& entry : fs::directory_iterator(local_))
      EXPECT_EQ(entry.path().filename().string().find("Hubrelay_Preferences_"), std::string::npos);
  }
}

// ---- table queries ----------------------------------------------------------------------------------

TEST_F(Addin2XmlMembersTest, TheQueryRequestCarriesFieldsObjectsConditionsAndControls) {
  // The server answers every HalvoQuery with an empty rowset, so only the request it received is
  // checked.
  server_.AnswerResult("HalvoQuery", "<xml><rs:data/></xml>");
  // Each row has five columns: relation, object or link, field, condition and value. The second
  // column picks the form. The search object's title FILE gives Object and Field. An empty text or
  // any other text, lowercase file included, gives Link and LinkedObjField. A text starting with a
  // line feed makes a condition of the relation alone.
  _variant_t criteria = Table({L"(", L"", L"", L"", L"",                             // empty column 1: link form
                               L"", L"FILE", L"FILE.NAME", L"EQU", L"a&b.prt",      // the search object
                               L"AND", L"file", L"FILE.OWNER", L"NEQ", L"jdoe",     // another text: link form
                               L")", L"\nignored", L"x", L"y", L"z"},               // line feed: relation only
                              5);
  // Two columns, with names in the first row and values in the second, so MAX_ROWS gets 10 and
  // SORT gets FILE.NAME.
  _variant_t control = Table({L"MAX_ROWS", L"SORT", L"10", L"FILE.NAME"}, 2);
  _variant_t links = List({L"DOC", L"ITEM"});
  _variant_t result, names;
  _bstr_t reply;
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(addin_->QueryTable(_bstr_t(L"FILE"), links, criteria, List({L"FILE.FILE_KEY", L"FILE.NAME"}), control,
                               result.GetAddress(), names.GetAddress(), reply.GetAddress(), &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(result.vt, VT_EMPTY);  // no rows
  std::vector<pdmserver::ReceivedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(requests[0].body.c_str()));
  // The body is kept as the server received it, with the method under Request.
  pugi::xml_node method = doc.child("Request").child("Method");
  EXPECT_STREQ(method.child_value("Name"), "HalvoQuery");
  std::string select;
  for (pugi::xml_node f : method.child("SelectFields").children()) select += std::string(f.name()) + ";";
  EXPECT_EQ(select, "FILE.FILE_KEY;FILE.NAME;");
  pugi::xml_node queried = method.child("QUERIED_OBJECTS_LINKS");
  EXPECT_STREQ(queried.child("Object").attribute("title").value(), "FILE");
  std::string linkTitles;
  for (pugi::xml_node l : queried.children("Link")) linkTitles += std::string(l.attribute("title").value()) + ";";
  EXPECT_EQ(linkTitles, "DOC;ITEM;");
  std::vector<std::string> conditions;
  for (pugi::xml_node c : method.children("SimpleCondition")) {
    std::string text;
    // Each condition flattens to name=text pairs in element order, so the form of each row can be
    // compared.
    for (pugi::xml_node part : c.children()) text += std::string(part.name()) + "=" + part.child_value() + ";";
    conditions.push_back(text);
  }
  // The fourth row keeps only its relation. The value a&b.prt reads back unchanged from the parsed
  // XML.
  EXPECT_EQ(conditions, (std::vector<std::string>{
                            "Relation=(;Link=;LinkedObjField=;Condition=;Value=;",
                            "Relation=;Object=FILE;Field=FILE.NAME;Condition=EQU;Value=a&b.prt;",
                            "Relation=AND;Link=file;LinkedObjField=FILE.OWNER;Condition=NEQ;Value=jdoe;",
                            "Relation=);",
                        }));
  EXPECT_STREQ(method.child("QueryControl").child_value("MAX_ROWS"), "10");
  EXPECT_STREQ(method.child("QueryControl").child_value("SORT"), "FILE.NAME");
  // The session text is placed ahead of the method.
  EXPECT_NE(requests[0].body.find("<Request><Session>T-1</Session><Method>"), std::string::npos);
}

TEST_F(Addin2XmlMembersTest, RowsThatMissAttributesGetNullCellsUnderTheRightColumns) {
  // From here on, the server answers queries from its store.
  pdmserver::RegisterQueryHandlers(server_);
  Put("File", "F1", {{"FILE_KEY", "F1"}, {"NAME", "one.prt"}, {"SIZE", "10"}});
  Put("File", "F2", {{"FILE_KEY", "F2"}, {"SIZE", "20"}, {"EXTRA", "x"}});  // no NAME, one of its own
  // A Doc object is not of the searched type and must not show up.
  Put("Doc", "D1", {{"DOC_KEY", "D1"}});
  Query q = RunQuery(L"FILE", _variant_t(), List({L"FILE.FILE_KEY", L"FILE.NAME", L"FILE.SIZE", L"FILE.EXTRA"}));
  EXPECT_EQ(q.ok, VARIANT_TRUE);
  // Columns follow the requested fields, EXTRA included, although only F2 has it.
  EXPECT_EQ(q.columns, (std::vector<std::wstring>{L"FILE.FILE_KEY", L"FILE.NAME", L"FILE.SIZE", L"FILE.EXTRA"}));
  EXPECT_EQ(q.rows, (std::vector<std::vector<std::wstring>>{{L"F1", L"one.prt", L"10", L"<null>"},
                                                            {L"F2", L"<null>", L"20", L"x"}}));

  // A condition on the search object filters.
  q = RunQuery(L"FILE", Table({L"", L"FILE", L"FILE.SIZE", L"EQU", L"20"}, 5), List({L"FILE.FILE_KEY"}));
  EXPECT_EQ(q.rows, (std::vector<std::vector<std::wstring>>{{L"F2"}}));
}

TEST_F(Addin2XmlMembersTest, BadArgumentsAndFailedRepliesFailCleanly) {
  _variant_t result, none;
  _bstr_t reply;
  VARIANT_BOOL ok = VARIANT_TRUE;
  // A missing out-pointer is refused before anything is sent (the column names' too).
  _variant_t names;
  // Each pass nulls one of the four out-pointers, and every pass is refused with S_FALSE.
  for (int missing = 0; missing < 4; ++missing) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(addin_->QueryTable(_bstr_t(L"FILE"), none, none, none, none, missing == 0 ? nullptr : result.GetAddress(),
                                 missing == 1 ? nullptr : names.GetAddress(),
                                 missing == 2 ? nullptr : reply.GetAddress(), missing == 3 ? nullptr : &ok),
              S_FALSE);
  }
  // QueryForAllReleasedFiles has three out-pointers, which are refused the same way.
  for (int missing = 0; missing < 3; ++missing) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(addin_->QueryForAllReleasedFiles(_bstr_t(L""), none, none, missing == 0 ? nullptr : result.GetAddress(),
                                               missing == 1 ? nullptr : names.GetAddress(),
                                               missing == 2 ? nullptr : &ok),
              S_FALSE);
  }
  EXPECT_TRUE(server_.Requests().empty());

  struct Case {
    const char* what;
    const wchar_t* object;
    _variant_t criteria;
    _variant_t fields;
  } cases[] = {
      {"no search object", L"", _variant_t(), _variant_t()},
      {"criteria of four columns", L"FILE", Table({L"", L"FILE", L"FILE.NAME", L"EQU"}, 4), _variant_t()},
      {"criteria that are no table", L"FILE", _variant_t(7L), _variant_t()},
      {"a field that is no XML name", L"FILE", _variant_t(), List({L"FILE NAME"})},
      {"a field list that is a table", L"FILE", _variant_t(), Table({L"A", L"B"}, 2)},
  };
  // Every bad argument fails with a false flag, and no request is sent.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Query q = RunQuery(c.object, c.criteria, c.fields);
    EXPECT_EQ(q.ok, VARIANT_FALSE);
  }
  EXPECT_TRUE(server_.Requests().empty());

  // Now a well-formed query goes out, and the server refuses it with code E-9.
  server_.Fail("HalvoQuery", "E-9", "query refused");
  Query q = RunQuery(L"FILE", _variant_t(), _variant_t());
  EXPECT_EQ(q.ok, VARIANT_FALSE);
  // With display off, the refusal is kept as text: a fixed heading, a line feed and the server's
  // message.
  EXPECT_EQ(addin_->GetErrorTexts(), std::vector<std::wstring>{L"Server Action Error!\nquery refused"});
}

TEST_F(Addin2XmlMembersTest, AllReleasedFilesGatherEveryReleasedAreaAndFailWhenOneAreaFails) {
  pdmserver::RegisterQueryHandlers(server_);
  // A1 and A2 are released areas and A3 is not, so F4 in A3 never appears.
  Put("AREA", "A1", {{"AREA_KEY", "A1"}, {"IS_REL_AREA", "1"}});
  Put("AREA", "A2", {{"AREA_KEY", "A2"}, {"IS_REL_AREA", "1"}});
  Put("AREA", "A3", {{"AREA_KEY", "A3"}, {"IS_REL_AREA", "0"}});
  Put("File", "F1", {{"FILE_KEY", "F1"}, {"AREA_KEY", "A1"}, {"ORIGINATING_APP", "SW"}, {"NAME", "a.prt"}});
  Put("File", "F2", {{"FILE_KEY", "F2"}, {"AREA_KEY", "A2"}, {"ORIGINATING_APP", "UG"}});  // no NAME
  Put("File", "F3", {{"FILE_KEY", "F3"}, {"AREA_KEY", "A2"}, {"ORIGINATING_APP", "SW"}, {"NAME", "c.prt"}});
  Put("File", "F4", {{"FILE_KEY", "F4"}, {"AREA_KEY", "A3"}, {"ORIGINATING_APP", "SW"}, {"NAME", "d.prt"}});

  // Asks for the key and name of all released files, optionally of one originating application. An
  // empty result or header leaves its part of Query empty.
  auto run = [this](const wchar_t* app) {
    Query q;
    _variant_t result, header;
    EXPECT_EQ(addin_->QueryForAllReleasedFiles(_bstr_t(app), List({L"FILE.FILE_KEY", L"FILE.NAME"}), _variant_t(),
                                               result.GetAddress(), header.GetAddress(), &q.ok),
              S_OK);
    if (result.vt != VT_EMPTY) q.rows = Cells(result.GetVARIANT());
    if (header.vt != VT_EMPTY) q.columns = Items(header.GetVARIANT());
    return q;
  };
  // Each query as sent: the object searched and the number of its criteria rows.
  auto sent = [this] {
    std::vector<std::pair<std::string, int>> out;
    for (const pdmserver::ReceivedRequest& r : server_.Requests()) {
      pugi::xml_document doc;
      EXPECT_TRUE(doc.load_string(r.body.c_str()));
      pugi::xml_node method = doc.child("Request").child("Method");
      int conditions = 0;
      for (pugi::xml_node c = method.child("SimpleCondition"); c; c = c.next_sibling("SimpleCondition")) ++conditions;
      out.emplace_back(method.child("QUERIED_OBJECTS_LINKS").child("Object").attribute("title").value(), conditions);
    }
    server_.ClearRequests();
    return out;
  };
  using Sent = std::vector<std::pair<std::string, int>>;
  server_.ClearRequests();
  Query all = run(L"");
  // One AREA query finds the released areas, then one FILE query follows for each released area,
  // A1 and A2.
  EXPECT_EQ(sent(), (Sent{{"AREA", 3}, {"FILE", 3}, {"FILE", 3}})) << "without an application: three rows per area";
  EXPECT_EQ(all.ok, VARIANT_TRUE);
  EXPECT_EQ(all.columns, (std::vector<std::wstring>{L"FILE.FILE_KEY", L"FILE.NAME"}));
  // F2 has no NAME, so its cell is null. The rows come area by area.
  EXPECT_EQ(all.rows, (std::vector<std::vector<std::wstring>>{{L"F1", L"a.prt"}, {L"F2", L"<null>"}, {L"F3", L"c.prt"}}));

  Query sw = run(L"SW");
  // Naming SW adds four condition rows to each file query and drops F2, whose application is UG.
  EXPECT_EQ(sent(), (Sent{{"AREA", 3}, {"FILE", 7}, {"FILE", 7}})) << "with one: seven";
  EXPECT_EQ(sw.rows, (std::vector<std::vector<std::wstring>>{{L"F1", L"a.prt"}, {L"F3", L"c.prt"}}));

  // A2 may not be read: the rows of A1 stay, the whole is a failure, the server's text is kept.
  Put("AREA", "A2", {{"AREA_KEY", "A2"}, {"IS_REL_AREA", "1"}, {"READABLE", "0"}});
  Query partial = run(L"");
  EXPECT_EQ(partial.ok, VARIANT_FALSE);
  // A1's rows were already gathered and stay in the result, even though the flag is false.
  EXPECT_EQ(partial.rows, (std::vector<std::vector<std::wstring>>{{L"F1", L"a.prt"}}));
  EXPECT_EQ(addin_->GetErrorTexts(), std::vector<std::wstring>{L"Server Action Error!\nThe area A2 may not be read."});

  // No released area: empty results, success.
  {
    // Only the non-released A3 is left.
    std::lock_guard lock(server_.StoreMutex());
    server_.GetStore().Remove("AREA", "A1", "A");
    server_.GetStore().Remove("AREA", "A2", "A");
  }
  Query none = run(L"");
  EXPECT_EQ(none.ok, VARIANT_TRUE);
  EXPECT_TRUE(none.rows.empty());
  // Since no area is queried for files, even the column names stay empty.
  EXPECT_TRUE(none.columns.empty());
}

// The server decides the order of a row's attributes: the area key is found by its name, also when
// it is not the first attribute of the area rows.
TEST_F(Addin2XmlMembersTest, TheAreaKeyIsFoundByItsNameWhereverTheServerPutsIt) {
  // A handler of its own. The area query, whose text holds the quoted title AREA, gets a row with
  // the area key as its second attribute. A file query that mentions A-7 gets F-7, and anything
  // else gets no rows.
  server_.Handle("HalvoQuery", [](const pugi::xml_node& method, pdmserver::Context&) {
    std::ostringstream text;
    method.print(text);
    const std::string body = text.str();
    const std::string rows = body.find("\"AREA\"") != std::string::npos
                                 ? "<z:row AREA.IS_REL_AREA=\"1\" AREA.AREA_KEY=\"A-7\"/>"
                             : body.find("A-7") != std::string::npos ? "<z:row FILE.FILE_KEY=\"F-7\"/>"
                                                                     : "";
    return pdmserver::OkReply("<xml xmlns:rs=\"urn:schemas-microsoft-com:rowset\" xmlns:z=\"#RowsetSchema\"><rs:data>" +
                              rows + "</rs:data></xml>");
  });
  _variant_t result, header;
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(addin_->QueryForAllReleasedFiles(_bstr_t(L""), List({L"FILE.FILE_KEY"}), _variant_t(), result.GetAddress(),
                                             header.GetAddress(), &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ASSERT_NE(result.vt, VT_EMPTY);
  // F-7 can only come back if A-7 was read from the area row by its name and sent in the file
  // query.
  EXPECT_EQ(Cells(result.GetVARIANT()), (std::vector<std::vector<std::wstring>>{{L"F-7"}}));
}

TEST_F(Addin2XmlMembersTest, AColumnFirstSeenInALaterAreaLeavesTheEarlierRowsNullThere) {
  pdmserver::RegisterQueryHandlers(server_);
  Put("AREA", "A1", {{"AREA_KEY", "A1"}, {"IS_REL_AREA", "1"}});
  Put("AREA", "A2", {{"AREA_KEY", "A2"}, {"IS_REL_AREA", "1"}});
  Put("File", "F1", {{"FILE_KEY", "F1"}, {"AREA_KEY", "A1"}});  // no NAME in the first area
  Put("File", "F2", {{"FILE_KEY", "F2"}, {"AREA_KEY", "A2"}, {"NAME", "b.prt"}});
  Put("File", "F3", {{"FILE_KEY", "F3"}, {"AREA_KEY", "A2"}});
  _variant_t result, header;
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(addin_->QueryForAllReleasedFiles(_bstr_t(L""), List({L"FILE.FILE_KEY", L"FILE.NAME"}), _variant_t(),
                                             result.GetAddress(), header.GetAddress(), &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // The header lists NAME, although the first area's answer had no such column.
  EXPECT_EQ(Items(header.GetVARIANT()), (std::vector<std::wstring>{L"FILE.FILE_KEY", L"FILE.NAME"}));
  // F1 from A1 was gathered before NAME was seen and gets a null cell under it. F3 in A2 lacks
  // NAME as well.
  EXPECT_EQ(Cells(result.GetVARIANT()),
            (std::vector<std::vector<std::wstring>>{{L"F1", L"<null>"}, {L"F2", L"b.prt"}, {L"F3", L"<null>"}}));
}

}  // namespace addin2_xml_members_test
}  // namespace
