// The mapping properties of a document: made on registration from its template, filled from the
// host's mapping answer, associated and removed.
#include "Lanternplug/Core/Late.h"
#include "Lanternplug/testsupport/CoreTest.h"
#include "Lanternplug/testsupport/HostDouble.h"
#include "Platform/OleAuto/SafeArray.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Outside/Standin.h"
#include "Platform/Outside/Store.h"
#include "testing/pdmserver/PdmServer.h"

namespace {
namespace mapping_test {

using coretest::CoreTest;
using coretest::HostDouble;
namespace late = officecore::late;

// Builds a two-dimensional VARIANT array with both lower bounds 0, the column count in the first
// bound and the row count in the second; each cell goes in at index {column, row}. Cells a short
// row leaves out stay empty, and no rows gives an array with zero rows. The returned variant owns
// the array and frees it when cleared.
_variant_t Table(const std::vector<std::vector<std::wstring>>& rows, long columns) {
  SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(columns), 0}, {static_cast<ULONG>(rows.size()), 0}};
  SAFEARRAY* a = SafeArrayCreate(VT_VARIANT, 2, bounds);
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      LONG at[2] = {static_cast<LONG>(c), static_cast<LONG>(r)};
      _variant_t v(rows[r][c].c_str());
      SafeArrayPutElement(a, at, &v);
    }
  _variant_t out;
  out.vt = VT_ARRAY | VT_VARIANT;
  out.parray = a;
  return out;
}

// A rules row: the attribute in column 1, the group in column 9, the property in column 10.
std::vector<std::wstring> Rule(const std::wstring& attribute, const std::wstring& group, const std::wstring& property) {
  std::vector<std::wstring> row(11);
  row[1] = attribute;
  row[9] = group;
  row[10] = property;
  return row;
}

class Mapping : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    host_ = CreateInstance<HostDouble>();
    ASSERT_EQ(host_->Register(), S_OK);
    // The client's file store fetches from the test server into the download folder.
    standins_ = std::make_unique<outside::ScopedOutsideStandins>();
    ASSERT_EQ(standins_->Result(), S_OK);
    server_ = std::make_unique<pdmserver::PdmServer>();
    server_->Start();
    outside::ConnectSettings settings;
    settings.configDetails = {{L"ServerName", L"127.0.0.1"},
                              {L"PortNumber", std::to_wstring(server_->Port())},
                              {L"DownloadDir", WorkW("download")}};
    outside::SetConnectState(settings);
    // Only the attributes under the CUSTOM object (Customer, Project) should become document
    // properties; NotMine sits under ITEM and serves to show that other objects are ignored.
    coretest::WriteText(server_->DataDir() / "Mapping/MS/MS_Report.xml",
                        "<MAP><OBJS><OBJ ID=\"CUSTOM\"><ATTR UI_LABEL=\"Customer\"/><ATTR UI_LABEL=\"Project\"/></OBJ>"
                        "<OBJ ID=\"ITEM\"><ATTR UI_LABEL=\"NotMine\"/></OBJ></OBJS></MAP>");
    path_ = MakeDocument("letter.doc");
    ASSERT_EQ(office::GetObject(path_.c_str(), nullptr, doc_.put()), S_OK);
  }
  void TearDown() override {
    // Closing with false discards the changes the test made, so the next test opens letter.doc
    // unchanged.
    DispatchInvoke(doc_.get(), L"Close", DISPATCH_METHOD, {_variant_t(false)}, nullptr);
    doc_ = nullptr;
    Forget(first_);
    host_->Revoke();
    host_ = nullptr;
    outside::ForgetConnectState();
    server_.reset();
    standins_.reset();
    CoreTest::TearDown();
  }
  std::wstring Custom(const std::wstring& name) {
    ComPtr<IDispatch> p = mConnections::FindCustomProperty(doc_.get(), name);
    return p ? late::Text(late::Get(p.get(), L"Value")) : L"<none>";
  }
  std::wstring BuiltIn(const std::wstring& name) {
    ComPtr<IDispatch> p = mConnections::FindBuiltInProperty(doc_.get(), name);
    return p ? late::Text(late::Get(p.get(), L"Value")) : L"<none>";
  }

  ComPtr<HostDouble> host_;
  // The files the store fetched from the server, as remote paths.
  std::vector<std::string> Fetched() const {
    std::vector<std::string> out;
    for (const pdmserver::ReceivedRequest& r : server_->Requests())
      if (r.httpMethod == "GET") out.push_back(r.remotePath);
    return out;
  }

  std::unique_ptr<outside::ScopedOutsideStandins> standins_;
  std::unique_ptr<pdmserver::PdmServer> server_;
  std::wstring path_;
  ComPtr<IDispatch> doc_;
};

TEST_F(Mapping, ADocumentFromReportDotGetsItsTemplatesProperties) {
  // The mapping template name is taken from the built-in Template property without its extension:
  // "Report.dot" gives "Report" and the fetch of Mapping\MS\MS_Report.xml.
  mConnections::SetDocumentProperty(doc_.get(), L"BuiltIn", L"Template", L"Report.dot");
  ASSERT_EQ(BuiltIn(L"Template"), L"Report.dot");
  mConnections::AddMappingProperties(doc_.get());
  EXPECT_EQ(Custom(L"MappingTemplate"), L"Report");
  EXPECT_EQ(Custom(L"FileName"), L"letter.doc");
  EXPECT_EQ(Custom(L"Customer"), L"");
  EXPECT_EQ(Custom(L"Project"), L"");
  EXPECT_EQ(Custom(L"NotMine"), L"<none>");
  EXPECT_EQ(Fetched(), std::vector<std::string>{"Mapping\\MS\\MS_Report.xml"});
  // Again after a rename: the template stays, the file name follows; letter case counts in names.
  ASSERT_EQ(DispatchInvoke(doc_.get(), L"SaveAs", DISPATCH_METHOD, {_variant_t(WorkW("renamed.doc").c_str())}, nullptr),
            S_OK);
  // A MappingTemplate that already exists is kept, so changing the template to Other.dot no longer
  // changes it, while FileName is rewritten from the new name.
  mConnections::SetDocumentProperty(doc_.get(), L"BuiltIn", L"Template", L"Other.dot");
  mConnections::AddMappingProperties(doc_.get());
  EXPECT_EQ(Custom(L"MappingTemplate"), L"Report");
  EXPECT_EQ(Custom(L"FileName"), L"renamed.doc");
  // Property lookup by name is case-sensitive: "mappingtemplate" does not find "MappingTemplate".
  EXPECT_FALSE(mConnections::FindCustomProperty(doc_.get(), L"mappingtemplate"));
}

TEST_F(Mapping, TheFetchedPathIsTakenFromTheStoresAnswerWithAnyLowerBounds) {
  outside::StandinClass& store = outside::Standin(outside::kStoreProgId);
  const std::wstring path = WorkW("download/MS_Report.xml");
  for (LONG lower : testarrays::LowerBoundsFor(7)) {
    SCOPED_TRACE(lower);
    // One row (the first index) of seven columns (the second), the path in column 2.
    store.SetResult(L"IGetFiles", testarrays::MakeTable(lower, lower, {{L""}, {L""}, {path}, {L""}, {L""}, {L""}, {L""}},
                                                        VT_VARIANT));
    // Column 2 is counted from the array's own lower bound, so the same cell is found whatever the
    // bounds start at.
    EXPECT_EQ(mConnections::GetMappingTemplateFile(L"Mapping\\MS", L"MS_Report.xml"), path);
  }
  // An answer too short to hold column 2 is an error, wherever it starts.
  for (LONG lower : testarrays::LowerBoundsFor(2)) {
    SCOPED_TRACE(lower);
    store.SetResult(L"IGetFiles", testarrays::MakeTable(lower, lower, {{L""}, {path}}, VT_VARIANT));
    // A row of two columns has no column 2, so the lookup raises a _com_error instead of reading
    // past the end.
    EXPECT_THROW(mConnections::GetMappingTemplateFile(L"Mapping\\MS", L"MS_Report.xml"), _com_error);
  }
}

TEST_F(Mapping, ATemplateNameThatLeavesTheMappingFolderIsNotFetched) {
  mConnections::AddCustomProperty(doc_.get(), L"MappingTemplate");
  // Each name either climbs out with "..", holds a slash or starts with two dots;
  // AddMappingProperties still runs for each, but no request reaches the server.
  for (const wchar_t* name : {L"..\\..\\Secret", L"a/b", L"..x"}) {
    mConnections::SetDocumentProperty(doc_.get(), L"CUSTOM", L"MappingTemplate", name);
    mConnections::AddMappingProperties(doc_.get());
  }
  EXPECT_TRUE(Fetched().empty());
}

TEST_F(Mapping, SyncWritesEachValueIntoItsPropertyUpToARowWithoutARule) {
  mConnections::AddCustomProperty(doc_.get(), L"MappingTemplate");
  mConnections::SetDocumentProperty(doc_.get(), L"CUSTOM", L"MappingTemplate", L"Report");
  // The host double checks that sync asks in direction 2 with toCad set and passes the template
  // and the file name, then answers an 11-column rules table and a 2-column values table.
  host_->onGetMapping = [](VARIANT templ, VARIANT file, VARIANT, LONG direction, ILinkweaveCreator**, VARIANT* rules,
                           VARIANT* values, VARIANT*, VARIANT_BOOL toCad) {
    EXPECT_EQ(late::Text(templ), L"Report");
    EXPECT_EQ(late::Text(file), L"letter.doc");
    EXPECT_EQ(direction, 2);
    EXPECT_EQ(toCad, VARIANT_TRUE);
    _variant_t r =
        Table({Rule(L"ITEM.DESCRIPTION", L"BuiltIn", L"Title"), Rule(L"ITEM.CUSTOMER", L"custom", L"Customer")}, 11);
    _variant_t v = Table({{L"ITEM.DESCRIPTION", L"Pump housing"},
                          {L"ITEM.CUSTOMER", L"ACME"},
                          {L"ITEM.UNKNOWN", L"x"},
                          {L"ITEM.DESCRIPTION", L"never"}},
                         2);
    VariantCopy(rules, &r);
    VariantCopy(values, &v);
    return S_OK;
  };
  // The third values row, ITEM.UNKNOWN, has no rule, so writing stops there with a _com_error; the
  // fourth row's "never" is never written, as the unchanged Title shows.
  EXPECT_THROW(mConnections::SyncMappingProperties(doc_.get(), Header(L"letter.doc")), _com_error);
  EXPECT_EQ(BuiltIn(L"Title"), L"Pump housing");
  // The group in column 9 matches regardless of letter case: "custom" still writes the Customer
  // custom property.
  EXPECT_EQ(Custom(L"Customer"), L"ACME");
  // Without rules nothing is written.
  host_->onGetMapping = [](VARIANT, VARIANT, VARIANT, LONG, ILinkweaveCreator**, VARIANT*, VARIANT*, VARIANT*,
                           VARIANT_BOOL) { return S_OK; };
  // A host that fills neither table leaves nothing to write, so sync succeeds and the Title
  // written before stays.
  EXPECT_NO_THROW(mConnections::SyncMappingProperties(doc_.get(), Header(L"letter.doc")));
  EXPECT_EQ(BuiltIn(L"Title"), L"Pump housing");
}

// Many rows at once: each value goes where the first rule of its attribute says, a later row for the
// same property overwrites an earlier one, a property that does not exist (or differs in letter
// case) is not made, and a row without a rule stops the writing there.
TEST_F(Mapping, MappedValuesFollowTheFirstRuleOfTheirAttributeUntilARowWithoutOne) {
  mConnections::AddCustomProperties(doc_.get(), {L"Customer", L"Project", L"Phase"});
  _variant_t rules = Table({Rule(L"A.CUSTOMER", L"Custom", L"Customer"), Rule(L"A.TITLE", L"BuiltIn", L"Title"),
                            Rule(L"A.CUSTOMER", L"CUSTOM", L"Project"), Rule(L"A.PHASE", L"custom", L"Phase"),
                            Rule(L"A.GHOST", L"CUSTOM", L"Ghost"), Rule(L"A.CASE", L"CUSTOM", L"project"),
                            Rule(L"A.SUBJECT", L"Summary", L"Subject")},
                           11);
  _variant_t values = Table({{L"A.PHASE", L"1"},
                             {L"A.CUSTOMER", L"ACME"},
                             {L"A.TITLE", L"Pump"},
                             {L"A.GHOST", L"boo"},
                             {L"A.CASE", L"lower"},
                             {L"A.PHASE", L"2"},
                             {L"A.SUBJECT", L"Housing"},
                             {L"A.MISSING", L"x"},
                             {L"A.TITLE", L"never"}},
                            2);
  // Traced: Phase gets "1" then "2"; A.CUSTOMER's first rule wins, so Customer gets "ACME" and
  // Project stays empty; Ghost and "project" are not made; the Summary group writes the built-in
  // Subject; A.MISSING has no rule, so writing throws and "never" never reaches Title.
  EXPECT_THROW(mConnections::WriteMappedValues(doc_.get(), rules, values), _com_error);
  EXPECT_EQ(Custom(L"Customer"), L"ACME");
  EXPECT_EQ(Custom(L"Project"), L"");
  EXPECT_EQ(Custom(L"Phase"), L"2");
  EXPECT_EQ(Custom(L"Ghost"), L"<none>");
  EXPECT_EQ(Custom(L"project"), L"<none>");
  EXPECT_EQ(BuiltIn(L"Title"), L"Pump");
  EXPECT_EQ(BuiltIn(L"Subject"), L"Housing");
  // No values row: nothing is read or written, whatever the rules hold.
  EXPECT_NO_THROW(mConnections::WriteMappedValues(doc_.get(), rules, Table({}, 2)));
  EXPECT_EQ(BuiltIn(L"Title"), L"Pump");
}

// Right after a first registration the server's empty values leave filled properties alone; an
// empty property still takes the value, a filled one a value that is not empty; otherwise an empty
// value empties the property as before.
TEST_F(Mapping, AfterAFirstRegistrationAnEmptyServerValueKeepsAFilledProperty) {
  mConnections::AddCustomProperties(doc_.get(), {L"Customer", L"Project", L"Phase"});
  mConnections::SetDocumentProperty(doc_.get(), L"CUSTOM", L"Customer", L"ACME");
  mConnections::SetDocumentProperty(doc_.get(), L"CUSTOM", L"Phase", L"1");
  _variant_t rules = Table({Rule(L"A.CUSTOMER", L"CUSTOM", L"Customer"), Rule(L"A.PROJECT", L"CUSTOM", L"Project"),
                            Rule(L"A.PHASE", L"CUSTOM", L"Phase")},
                           11);
  _variant_t values = Table({{L"A.CUSTOMER", L""}, {L"A.PROJECT", L"P-7"}, {L"A.PHASE", L"2"}}, 2);
  // The fourth argument marks the write right after a first registration: Customer keeps "ACME"
  // against the empty value, the empty Project takes "P-7" and Phase takes "2" over "1".
  mConnections::WriteMappedValues(doc_.get(), rules, values, true);
  EXPECT_EQ(Custom(L"Customer"), L"ACME");
  EXPECT_EQ(Custom(L"Project"), L"P-7");
  EXPECT_EQ(Custom(L"Phase"), L"2");
  // Without the flag the same empty value now empties Customer.
  mConnections::WriteMappedValues(doc_.get(), rules, values);
  EXPECT_EQ(Custom(L"Customer"), L"");
}

// A template's properties added together: each name once, in the order listed, a name that differs
// only in letter case from one there left out, and the two the add-in fills itself with their values.
TEST_F(Mapping, TemplatePropertiesAreAddedOnceEachInTheirOrder) {
  mConnections::SetDocumentProperty(doc_.get(), L"BuiltIn", L"Template", L"Report.dot");
  mConnections::AddCustomProperty(doc_.get(), L"Existing");
  // Of the ten names only Customer, FileName, Project, MappingTemplate and Phase are added; the
  // repeated "Customer", "customer", the empty name, "Existing" and the second "Project" are
  // skipped.
  mConnections::AddCustomProperties(doc_.get(), {L"Customer", L"FileName", L"Customer", L"customer", L"", L"Existing",
                                                 L"Project", L"MappingTemplate", L"Project", L"Phase"});
  std::vector<std::wstring> names;
  ComPtr<IDispatch> custom = late::GetObject(doc_.get(), L"CustomDocumentProperties");
  for (long i = 1; i <= late::Long(late::Get(custom.get(), L"Count")); ++i)
    names.push_back(late::Text(late::Get(late::GetObject(custom.get(), L"Item", {_variant_t(i)}).get(), L"Name")));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Existing", L"Customer", L"FileName", L"Project", L"MappingTemplate",
                                              L"Phase"}));
  // FileName gets the document's file name and MappingTemplate the template name without ".dot",
  // while the other added properties start empty.
  EXPECT_EQ(Custom(L"FileName"), L"letter.doc");
  EXPECT_EQ(Custom(L"MappingTemplate"), L"Report");
  EXPECT_EQ(Custom(L"Customer"), L"");
}

TEST_F(Mapping, AssociateRefusesADocumentWithATemplateUntilItIsRemoved) {
  coretest::WriteText(appDir_ / "OfficeResources.xml",
                      "<RESOURCES><LABELS><LBL_OFFICE_INTEG_NAME>Oxa</LBL_OFFICE_INTEG_NAME></LABELS><MESSAGES>"
                      "<MSG_CANNOT_ASSOCIATE>%1 uses %2</MSG_CANNOT_ASSOCIATE>"
                      "<MSG_CANNOT_ASSOCIATE_TITLE>Associate</MSG_CANNOT_ASSOCIATE_TITLE></MESSAGES></RESOURCES>");
  // InitResources must run after the resource file is written, so the box below reads the test's
  // label and message texts.
  mResources::InitResources();
  mConnections::AddCustomProperty(doc_.get(), L"MappingTemplate");
  mConnections::SetDocumentProperty(doc_.get(), L"CUSTOM", L"MappingTemplate", L"Report");
  host_->onShowMapping = [](BSTR application, BSTR templ, VARIANT, VARIANT, VARIANT, BSTR* selected, VARIANT*, VARIANT*,
                            VARIANT_BOOL* ok) {
    EXPECT_EQ(BstrToWstring(application), L"MS");
    EXPECT_EQ(BstrToWstring(templ), L"");
    // The selected argument arrives as an allocated string that the callee replaces, so the old
    // value is freed first.
    SysFreeString(*selected);
    *selected = SysAllocString(L"Quality");
    *ok = VARIANT_TRUE;
    return S_OK;
  };
  // The caption joins the integration label and the title with " - ", and %1 and %2 take the file
  // name and the current template.
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Oxa - Associate", L"letter.doc uses Report"), IDOK));
  mConnections::AssociateMapping(doc_.get());
  EXPECT_TRUE(Script().Failures().empty());
  // A document that already has a template gets the refusal box and never reaches the host's
  // mapping dialog.
  EXPECT_EQ(std::count(host_->calls.begin(), host_->calls.end(), L"ShowMapping"), 0);
  mConnections::RemoveMapping(doc_.get());
  EXPECT_EQ(Custom(L"MappingTemplate"), L"");
  mConnections::AssociateMapping(doc_.get());
  // Once the template is empty, the host is asked with application "MS" and an empty template, and
  // the user's selection becomes the new MappingTemplate; the single box shown is the earlier
  // refusal.
  EXPECT_EQ(Custom(L"MappingTemplate"), L"Quality");
  EXPECT_EQ(Script().Shown().size(), 1u);
}

TEST_F(Mapping, FindMappingRowAnswersTheFirstRowOfAnAttributeAndPastTheEndIsAnError) {
  _variant_t rules = Table({Rule(L"A", L"CUSTOM", L"P"), Rule(L"B", L"CUSTOM", L"Q"), Rule(L"A", L"CUSTOM", L"R")}, 11);
  // A matches row 0 although row 2 holds A as well: the search stops at the first match.
  EXPECT_EQ(mConnections::FindMappingRow(rules, L"A"), 0);
  EXPECT_EQ(mConnections::FindMappingRow(rules, L"B"), 1);
  // Attribute matching is case-sensitive, so "a" matches no row and the search running past the
  // last row raises a _com_error.
  EXPECT_THROW(mConnections::FindMappingRow(rules, L"a"), _com_error);
}

TEST_F(Mapping, DisplayShowsTheTemplatesRulesThroughTheHostAndPassesAFailureOn) {
  std::vector<std::wstring> seen;
  host_->onShowMapping = [&](BSTR application, BSTR templ, VARIANT in1, VARIANT in2, VARIANT in3, BSTR* selected,
                             VARIANT*, VARIANT*, VARIANT_BOOL* ok) {
    seen.push_back(BstrToWstring(application) + L"/" + BstrToWstring(templ));
    // DisplayMapping fills none of the three extra inputs; each arrives empty or as an error
    // variant.
    for (const VARIANT& in : {in1, in2, in3}) EXPECT_TRUE(in.vt == VT_EMPTY || in.vt == VT_ERROR) << in.vt;
    SysFreeString(*selected);
    *selected = SysAllocString(L"Other");
    *ok = VARIANT_TRUE;
    return S_OK;
  };
  mConnections::AddCustomProperty(doc_.get(), L"MappingTemplate");
  mConnections::SetDocumentProperty(doc_.get(), L"CUSTOM", L"MappingTemplate", L"Report");
  EXPECT_NO_THROW(mConnections::DisplayMapping(mConnections::GetMappingTemplateName(doc_.get())));
  EXPECT_EQ(seen, std::vector<std::wstring>{L"MS/Report"});
  // What the user picks there changes nothing in the document.
  EXPECT_EQ(Custom(L"MappingTemplate"), L"Report");
  EXPECT_TRUE(Script().Shown().empty());

  host_->onShowMapping = [](BSTR, BSTR, VARIANT, VARIANT, VARIANT, BSTR*, VARIANT*, VARIANT*, VARIANT_BOOL*) {
    return E_ACCESSDENIED;
  };
  try {
    // A failing HRESULT from the host surfaces as a _com_error with that same code rather than
    // being swallowed.
    mConnections::DisplayMapping(L"Report");
    ADD_FAILURE() << "a failing host call passed as success";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_ACCESSDENIED);
  }
}

}  // namespace mapping_test
}  // namespace
