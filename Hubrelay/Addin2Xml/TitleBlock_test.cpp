// Table fields, title blocks and the part list against the stateful PDM test server over real
// HTTP: the attribute names of a table by type, the title-block values of a file's document, item
// and dataset (also through the document when items are ignored), the title block written back,
// the system fields, and the part list of a three-level structure.
#include <gtest/gtest.h>

#include <functional>

#include "Hubrelay/testsupport/ObjectTestSupport.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Shared/LocaleUtility.h"

namespace {
namespace title_block_test {

using namespace object_test;

// ---- table fields --------------------------------------------------------------------------------------

TEST_F(ObjectTest, GetTableFieldsListsTheAttributesOfTheTypesAsked) {
  auto jsmith = Login(L"jsmith");
  struct Case {
    const wchar_t* table;
    LONG types;
    std::vector<std::wstring> names;
  } cases[] = {
      {L"DOC", HPDM_ATTR_1 | HPDM_ATTR_3,
       {L"DOC_KEY", L"REVISION", L"DOC_NAME", L"DESCRIPTION", L"STATUS", L"AUTHOR", L"CREATE_DATE", L"DATE1"}},
      {L"DOC", 0, {}},
      {L"DOC", 8 | 128 | 2048, {}},
      {L"DOC", HPDM_ATTR_10, {L"CLASSIFICATION"}},
      {L"ITEM", HPDM_ATTR_2 | HPDM_ATTR_11, {L"WEIGHT", L"COST"}},
      {L"DATASET", HPDM_ATTR_8 | HPDM_ATTR_9, {L"SCALE", L"PAGE_SIZE", L"TITLE_TYPE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.table) + " " + std::to_string(c.types));
    _variant_t names;
    EXPECT_EQ(jsmith->GetTableFields(_bstr_t(c.table), c.types, &names.GetVARIANT()), S_OK);
    EXPECT_EQ(names.vt, VT_ARRAY | VT_BSTR);
    EXPECT_EQ(header_test::Names(names), c.names);
  }
  EXPECT_TRUE(Codes(jsmith.get()).empty());

  // A table the server does not know: its text, once, and a failed call that leaves the output
  // alone; a refusal by the server is no assertion.
  Script().Reset();
  _variant_t names(L"untouched");
  EXPECT_EQ(jsmith->GetTableFields(_bstr_t(L"A<B"), HPDM_ATTR_1, &names.GetVARIANT()), E_FAIL);
  EXPECT_EQ(names.vt, VT_BSTR);
  EXPECT_EQ(Codes(jsmith.get()), std::vector<long>{40048});
  EXPECT_TRUE(Contains(LastText(jsmith.get()), L"knows no class 'A<B'"));
  EXPECT_TRUE(Contains(BodiesOf("GetTableFields").back(), "<Class>A&lt;B</Class>"));
  for (const ui::ShownRecord& r : Script().Shown()) ADD_FAILURE() << WideToUtf8(r.Describe());
  EXPECT_EQ(jsmith->GetTableFields(_bstr_t(L"DOC"), HPDM_ATTR_1, nullptr), E_POINTER);
}

// ---- reading title blocks ---------------------------------------------------------------------------------

class TitleBlockTest : public ObjectTest {
 protected:
  // A drawing whose document, item and dataset carry title-block values; the header of the file.
  std::wstring PutDrawing(CAddin2Xml* addin) {
    PutDocument("frame.drw", "D-T", "A", "UNDEFINED", "jsmith",
                {{"DESCRIPTION", "Frame drawing"}, {"CREATE_DATE", "05/31/2004"}});
    PutItem("I-T", "D-T", "A", "UNDEFINED");
    Change("Item", "I-T", "A", [](pdmserver::Object& o) { o.attributes["DESCRIPTION"] = "Frame"; });
    Change("Dataset", "S-D-T", "1", [](pdmserver::Object& o) { o.attributes["SCALE"] = "1:2"; });
    return CurrentHeader(addin, L"frame.drw");
  }
  // The values read for the names.
  std::vector<std::wstring> Read(CAddin2Xml* addin, const std::wstring& header, const std::vector<std::wstring>& names,
                                 HRESULT expected = S_OK) {
    _variant_t values;
    EXPECT_EQ(addin->ReadTitleBlockInfo(_bstr_t(L"frame.drw"), _bstr_t(header.c_str()), checkout_test::List(names),
                                        &values.GetVARIANT()),
              expected);
    return header_test::Names(values);
  }
  // A header of the drawing's document and dataset, without its item.
  static std::wstring HeaderWithoutItem() {
    return L"<PdmDocHeader><EDITABLE>1</EDITABLE><DOC><DOC_KEY>D-T</DOC_KEY><REVISION>A</REVISION><STATUS>UNDEFINED"
           L"</STATUS><AUTHOR>jsmith</AUTHOR></DOC><DATASET><DSET_KEY>S-D-T</DSET_KEY><REVISION>1</REVISION>"
           L"<DSET_NAME>frame.drw</DSET_NAME></DATASET></PdmDocHeader>";
  }
};

TEST_F(TitleBlockTest, EachKindIsReadOnceAndTheValuesFollowTheNames) {
  auto jsmith = Login(L"jsmith");
  const std::wstring header = PutDrawing(jsmith.get());
  ASSERT_TRUE(Contains(header, L"I-T")) << WideToUtf8(header);
  server_.ClearRequests();
  const std::wstring userDate = CLocaleUtility().FormatUserDate(L"05/31/2004");
  ASSERT_FALSE(userDate.empty());
  EXPECT_EQ(Read(jsmith.get(), header,
                 {L"DOC:DESCRIPTION", L"DOC:DESCRIPTION", L"ITEM:DESCRIPTION", L"DATASET:SCALE", L"DOC:CREATE_DATE",
                  L"DOC:DATE1", L"EO:EO_ID", L"DOC:NO_SUCH_FIELD", L"ITEM:ITEM_NAME"}),
            (std::vector<std::wstring>{L"Frame drawing", L"Frame drawing", L"Frame", L"1:2", userDate, L"", L"", L"",
                                       L"Item I-T"}));
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"ReadTitleBlock", "ReadTitleBlock", "ReadTitleBlock"}));
  const std::vector<std::string> bodies = BodiesOf("ReadTitleBlock");
  const std::string& doc = bodies.at(0);
  EXPECT_TRUE(Contains(doc, "<Object title=\"DOC\"")) << doc;
  EXPECT_EQ(doc.find("<TRG.DESCRIPTION"), doc.rfind("<TRG.DESCRIPTION")) << "a field is selected once: " << doc;
  EXPECT_TRUE(Contains(bodies.at(1), "<Object title=\"ITEM\"")) << bodies.at(1);
  EXPECT_TRUE(Contains(bodies.at(2), "<Value>S-D-T</Value>")) << bodies.at(2);

  // Names of a kind the header lacks, or of no kind at all, send nothing.
  server_.ClearRequests();
  EXPECT_EQ(Read(jsmith.get(), HeaderWithoutItem(), {L"ITEM:DESCRIPTION", L"FOLDER:FOLDER_KEY"}),
            (std::vector<std::wstring>{L"", L""}));
  EXPECT_TRUE(server_.Requests().empty()) << "without IGNORE_ITEMS an item is not looked for";
  EXPECT_EQ(Read(jsmith.get(), header, {}), std::vector<std::wstring>{});
  EXPECT_TRUE(Codes(jsmith.get()).empty());
}

TEST_F(TitleBlockTest, WithItemsIgnoredTheItemIsReadThroughTheDocument) {
  auto jsmith = Login(L"jsmith");
  PutDrawing(jsmith.get());
  PutItem("I-6", "D-T", "A", "UNDEFINED");
  Change("Item", "I-6", "A", [](pdmserver::Object& o) {
    o.attributes["DESCRIPTION"] = "six";
    o.attributes["ITEM_CLASS"] = "6";
  });
  UseServerPreferences("<HubrelayConfig><IGNORE_ITEMS vendor=\"SW\">YES</IGNORE_ITEMS></HubrelayConfig>");
  auto ignoring = Login(L"jsmith");
  server_.ClearRequests();
  EXPECT_EQ(Read(ignoring.get(), HeaderWithoutItem(), {L"ITEM:DESCRIPTION"}), std::vector<std::wstring>{L"six"});
  EXPECT_EQ(MethodsPosted(), std::vector<std::string>{"ReadTitleBlockIgnoreItem"});
  const std::string request = BodiesOf("ReadTitleBlockIgnoreItem").at(0);
  EXPECT_TRUE(Contains(request, "<Field>ITEM_CLASS</Field>") && Contains(request, "<Value>D-T</Value>")) << request;

  // The preference's condition; when nothing matches, once more without a condition.
  UseServerPreferences(
      "<HubrelayConfig><IGNORE_ITEMS vendor=\"SW\">YES</IGNORE_ITEMS><READ_ITEM_TITLE_BLOCK_CONDITION>"
      "&lt;SimpleCondition&gt;&lt;Relation&gt;AND&lt;/Relation&gt;&lt;TableAlias&gt;TRG&lt;/TableAlias&gt;"
      "&lt;Field&gt;ITEM_CLASS&lt;/Field&gt;&lt;Condition&gt;EQU&lt;/Condition&gt;&lt;Value&gt;9&lt;/Value&gt;"
      "&lt;/SimpleCondition&gt;</READ_ITEM_TITLE_BLOCK_CONDITION></HubrelayConfig>");
  auto conditioned = Login(L"jsmith");
  server_.ClearRequests();
  std::vector<std::wstring> values = Read(conditioned.get(), HeaderWithoutItem(), {L"ITEM:DESCRIPTION"});
  ASSERT_EQ(values.size(), 1u);
  EXPECT_TRUE(values[0] == L"Frame" || values[0] == L"six") << "the first item linked: " << WideToUtf8(values[0]);
  const std::vector<std::string> bodies = BodiesOf("ReadTitleBlockIgnoreItem");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_TRUE(Contains(bodies[0], "<Value>9</Value>")) << bodies[0];
  EXPECT_FALSE(Contains(bodies[1], "ITEM_CLASS")) << bodies[1];
}

TEST_F(TitleBlockTest, AFailedKindStaysEmptyAndBadNamesFailBeforeAnythingIsSent) {
  auto jsmith = Login(L"jsmith");
  const std::wstring header = PutDrawing(jsmith.get());
  // The document's read is refused: its values stay empty, the dataset is still read.
  server_.Answer("ReadTitleBlock", pdmserver::FailedReply("E-TEST-BUSY", "Come back later."));
  EXPECT_EQ(Read(jsmith.get(), header, {L"DOC:DESCRIPTION", L"DATASET:SCALE"}),
            (std::vector<std::wstring>{L"", L""}));
  EXPECT_EQ(Codes(jsmith.get()), (std::vector<long>{40048, 40048}));
  EXPECT_EQ(BodiesOf("ReadTitleBlock").size(), 2u);
  server_.ClearScripts();

  // A field that is no field name would change the request: refused.
  server_.ClearRequests();
  _variant_t values(L"untouched");
  EXPECT_EQ(jsmith->ReadTitleBlockInfo(_bstr_t(L"frame.drw"), _bstr_t(header.c_str()),
                                       checkout_test::List({L"DOC:X></TRG.X><TRG.Y"}), &values.GetVARIANT()),
            E_INVALIDARG);
  EXPECT_EQ(values.vt, VT_BSTR);
  EXPECT_TRUE(server_.Requests().empty());

  // A name without a colon fails the splitter's assertion.
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Assertion Failed!"), IDOK));
  Read(jsmith.get(), header, {L"DOC:DESCRIPTION", L"DESCRIPTION"}, E_FAIL);
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(Script().PendingSteps(), 0u);
}

// An attribute text the splitter refuses (no colon, or no equal sign where a value is written) fails
// its assertion: the member answers the assertion's E_FAIL, also when the assertion's box cannot be
// shown (a hub with nobody to answer it), sends nothing and leaves its output alone. Any other
// failure of the read (here the box of a refused reply that cannot be shown) answers S_FALSE.
TEST_F(TitleBlockTest, AnAttributeTextTheSplitterRefusesFailsWithTheAssertionsError) {
  auto jsmith = Login(L"jsmith", true);  // errors shown
  const std::wstring header = PutDrawing(jsmith.get());
  struct Case {
    const char* name;
    bool answered;  // the assertion's box is answered
    std::function<HRESULT(_variant_t& out)> call;
  };
  auto read = [&](const wchar_t* name) {
    return [&, name](_variant_t& out) {
      return jsmith->ReadTitleBlockInfo(_bstr_t(L"frame.drw"), _bstr_t(header.c_str()),
                                        checkout_test::List({L"DOC:DESCRIPTION", name}), &out.GetVARIANT());
    };
  };
  auto write = [&](const wchar_t* text) {
    return [&, text](_variant_t&) {
      return jsmith->WriteTitleBlockInfo(_bstr_t(L"frame.drw"), _bstr_t(header.c_str()),
                                         checkout_test::List({L"DOC:TITLE=ok", text}), _bstr_t(L""), _bstr_t(L""),
                                         _bstr_t(L"1:1"));
    };
  };
  const Case cases[] = {
      {"read, answered", true, read(L"DOCNAME")},
      {"read, nobody to answer", false, read(L"DOCNAME")},
      {"write without a colon, nobody to answer", false, write(L"DOCNAME=x")},
      {"write without an equal sign, nobody to answer", false, write(L"DOC:TITLE")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    Script().Reset();
    if (c.answered) Script().Then(ui::Step::Answer(ui::Expect::Box(L"Assertion Failed!"), IDOK));
    _variant_t out(L"untouched");
    EXPECT_EQ(c.call(out), E_FAIL);
    EXPECT_EQ(out.vt, VT_BSTR) << "the output is left alone";
    EXPECT_TRUE(server_.Requests().empty());
    ASSERT_EQ(Script().Shown().size(), 1u);
    EXPECT_EQ(Script().Shown()[0].caption, L"Assertion Failed!");
    EXPECT_EQ(Script().Failures().size(), c.answered ? 0u : 1u);
  }

  // A refused read whose box cannot be shown: not the assertion's error.
  server_.Answer("ReadTitleBlock", pdmserver::FailedReply("E-TEST-BUSY", "Come back later."));
  Script().Reset();
  _variant_t out(L"untouched");
  EXPECT_EQ(read(L"DOC:TITLE")(out), S_FALSE);
  EXPECT_EQ(out.vt, VT_BSTR);
  EXPECT_EQ(Script().Failures().size(), 1u);
}

// ---- writing title blocks -----------------------------------------------------------------------------------

TEST_F(TitleBlockTest, TheTitleBlockIsWrittenBackForTheUsersOwnDocument) {
  auto jsmith = Login(L"jsmith");
  const std::wstring header = PutDrawing(jsmith.get());
  server_.ClearRequests();
  EXPECT_EQ(jsmith->WriteTitleBlockInfo(
                _bstr_t(L"frame.drw"), _bstr_t(header.c_str()),
                checkout_test::List({L"DOC:TITLE=Frame: left=1", L"ITEM:DESCRIPTION=Left frame", L"DOC:TITLE=second",
                                     L"DATASET:SCALE=1:5", L"DOC:DOC_KEY=D-OTHER"}),
                _bstr_t(L"ISO"), _bstr_t(L"A3"), _bstr_t(L"1:4")),
            S_OK);
  ASSERT_EQ(MethodsPosted(), std::vector<std::string>{"Register"});
  EXPECT_EQ(Attribute("Document", "D-T", "A", "TITLE"), "Frame: left=1") << "the value keeps its colon and equal sign";
  EXPECT_EQ(Attribute("Item", "I-T", "A", "DESCRIPTION"), "Left frame");
  EXPECT_EQ(Attribute("Dataset", "S-D-T", "1", "SCALE"), "1:4") << "the drawing's scale came first";
  EXPECT_EQ(Attribute("Dataset", "S-D-T", "1", "PAGE_SIZE"), "A3");
  EXPECT_EQ(Attribute("Dataset", "S-D-T", "1", "TITLE_TYPE"), "ISO");
  EXPECT_TRUE(Stored("Document", "D-T", "A")) << "the key is not written over";
  Xml::Document request;
  ASSERT_TRUE(request.loadXML(Utf8ToWide(BodiesOf("Register").at(0))));
  EXPECT_EQ(request.selectNodes(L"//Method/*").length(), 4) << "Name, DATASET, DOC, ITEM";
  EXPECT_EQ(request.selectSingleNode(L"//Method/DATASET/_ACTION").text(), L"Update");
  EXPECT_EQ(request.selectSingleNode(L"//Method/DATASET/DSET_KEY").text(), L"S-D-T");
  EXPECT_EQ(request.selectNodes(L"//Method/DOC/TITLE").length(), 1) << "the first value of a field wins";
  EXPECT_EQ(request.selectSingleNode(L"//Method/DOC/DOC_KEY").text(), L"D-T");
  EXPECT_TRUE(Codes(jsmith.get()).empty());
}

// A caller's list of names or of values may start at any index: every element is read, from the
// lower bound on, as from a zero-based list.
TEST_F(TitleBlockTest, NameAndValueListsWithAnyLowerBoundAreReadByTheirElements) {
  auto jsmith = Login(L"jsmith");
  const std::wstring header = PutDrawing(jsmith.get());
  const std::vector<std::wstring> names{L"DOC:DESCRIPTION", L"ITEM:DESCRIPTION", L"DATASET:SCALE"};
  const std::vector<std::wstring> expected{L"Frame drawing", L"Frame", L"1:2"};
  for (LONG lower : testarrays::LowerBoundsFor(names.size())) {
    SCOPED_TRACE(lower);
    _variant_t values;
    EXPECT_EQ(jsmith->ReadTitleBlockInfo(_bstr_t(L"frame.drw"), _bstr_t(header.c_str()),
                                         testarrays::MakeList(lower, names, VT_VARIANT), &values.GetVARIANT()),
              S_OK);
    EXPECT_EQ(header_test::Names(values), expected);
  }
  int round = 0;
  for (LONG lower : testarrays::LowerBoundsFor(2)) {
    SCOPED_TRACE(lower);
    const std::wstring title = L"T" + std::to_wstring(++round);
    EXPECT_EQ(jsmith->WriteTitleBlockInfo(_bstr_t(L"frame.drw"), _bstr_t(header.c_str()),
                                          testarrays::MakeList(lower, {L"DOC:TITLE=" + title, L"ITEM:TITLE=" + title}),
                                          _bstr_t(L""), _bstr_t(L""), _bstr_t(L"")),
              S_OK);
    EXPECT_EQ(Attribute("Document", "D-T", "A", "TITLE"), WideToUtf8(title));
    EXPECT_EQ(Attribute("Item", "I-T", "A", "TITLE"), WideToUtf8(title));
  }
  EXPECT_TRUE(Codes(jsmith.get()).empty());
}

TEST_F(TitleBlockTest, NothingIsWrittenForAnotherUsersOrAReleasedDocumentOrWithoutValues) {
  auto jsmith = Login(L"jsmith");
  const std::wstring header = PutDrawing(jsmith.get());
  auto replace = [&header](const std::wstring& from, const std::wstring& to) {
    std::wstring text = header;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* what;
    std::wstring header;
    std::vector<std::wstring> values;
    const wchar_t* scale;
  } cases[] = {
      {"released", replace(L"<STATUS>UNDEFINED</STATUS>", L"<STATUS>RELEASED</STATUS>"), {L"DOC:TITLE=x"}, L"1:1"},
      {"another author", replace(L"<AUTHOR>jsmith</AUTHOR>", L"<AUTHOR>mbrown</AUTHOR>"), {L"DOC:TITLE=x"}, L""},
      {"not editable", replace(L"<EDITABLE>1</EDITABLE>", L"<EDITABLE>0</EDITABLE>"), {L"DOC:TITLE=x"}, L""},
      {"no values", header, {}, L""},
  };
  server_.ClearRequests();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(jsmith->WriteTitleBlockInfo(_bstr_t(L"frame.drw"), _bstr_t(c.header.c_str()),
                                          checkout_test::List(c.values), _bstr_t(L""), _bstr_t(L""), _bstr_t(c.scale)),
              S_OK);
  }
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(Attribute("Document", "D-T", "A", "TITLE"), "(none)");
}

TEST_F(TitleBlockTest, ARefusedOrMalformedWriteFails) {
  auto jsmith = Login(L"jsmith");
  const std::wstring header = PutDrawing(jsmith.get());
  // The server has the dataset owned by another user now: the write is refused.
  Change("Dataset", "S-D-T", "1", [](pdmserver::Object& o) { o.lockedBy = "mbrown"; });
  EXPECT_EQ(jsmith->WriteTitleBlockInfo(_bstr_t(L"frame.drw"), _bstr_t(header.c_str()),
                                        checkout_test::List({L"DOC:TITLE=x"}), _bstr_t(L""), _bstr_t(L""), _bstr_t(L"")),
            E_FAIL);
  EXPECT_EQ(Codes(jsmith.get()), (std::vector<long>{40048}));
  EXPECT_TRUE(Contains(LastText(jsmith.get()), L"is not for user 'jsmith' to change"));
  EXPECT_EQ(Attribute("Document", "D-T", "A", "TITLE"), "(none)");

  // A kind other than DOC, ITEM and DATASET, a text without "=", or a field that is no XML name:
  // nothing is sent.
  server_.ClearRequests();
  for (const wchar_t* text : {L"FOLDER:X=1", L"DOC:TITLE", L"DOC:BAD NAME=1"}) {
    SCOPED_TRACE(WideToUtf8(text));
    if (std::wstring(text) != L"DOC:BAD NAME=1") Script().Then(ui::Step::Answer(ui::Expect::Box(L"Assertion Failed!"), IDOK));
    EXPECT_TRUE(FAILED(jsmith->WriteTitleBlockInfo(_bstr_t(L"frame.drw"), _bstr_t(header.c_str()),
                                                   checkout_test::List({L"DOC:TITLE=ok", text}), _bstr_t(L""),
                                                   _bstr_t(L""), _bstr_t(L"1:1"))));
  }
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(Script().PendingSteps(), 0u);
}

TEST_F(ObjectTest, SystemFieldsAreReadOnlyByExactName) {
  auto jsmith = Login(L"jsmith");
  struct Case {
    const wchar_t* table;
    const wchar_t* field;
    VARIANT_BOOL readOnly;
  } cases[] = {
      {L"ITEM", L"TRANS_TARVO", VARIANT_TRUE},   {L"ITEM", L"trans_tarvo", VARIANT_FALSE},
      {L"DOC", L"ORIGINATING_APP", VARIANT_TRUE}, {L"DOC", L"DESCRIPTION", VARIANT_FALSE},
      {L"DATASET", L"FILE_CREATED_TIME", VARIANT_TRUE}, {L"DATASET", L"SCALE", VARIANT_FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(std::wstring(c.table) + L"." + c.field));
    VARIANT_BOOL readOnly = 7;
    EXPECT_EQ(jsmith->IsFieldReadOnly(_bstr_t(c.table), _bstr_t(c.field), &readOnly), S_OK);
    EXPECT_EQ(readOnly, c.readOnly);
  }
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Assertion Failed!"), IDOK));
  VARIANT_BOOL readOnly = VARIANT_TRUE;
  EXPECT_EQ(jsmith->IsFieldReadOnly(_bstr_t(L"FOLDER"), _bstr_t(L"FOLDER_KEY"), &readOnly), E_FAIL);
  EXPECT_EQ(readOnly, VARIANT_FALSE);
  EXPECT_TRUE(server_.Requests().empty());
}

// ---- the part list ------------------------------------------------------------------------------------------

class PartListTest : public ObjectTest {
 protected:
  // bike > frame (1, find 10), wheel (2, find 20); wheel > spoke (36, find 5). The part links are
  // made through the hub.
  void PutStructure(CAddin2Xml* addin) {
    for (const auto& [key, name] : std::vector<std::pair<std::string, std::string>>{
             {"I-BIKE", "Bike"}, {"I-FRAME", "Frame"}, {"I-WHEEL", "Wheel"}, {"I-SPOKE", "Spoke"}})
      PutObject({"Item", key, "A", name, "UNDEFINED", "", "", "", {{"ORIGINATING_ITEM", "Yes"}}});
    PutDocument("bike.asm", "D-BIKE", "A", "UNDEFINED", "jsmith");
    AddLink({"DOC_ITEM", "D-BIKE", "A", "I-BIKE", "A", {}});
    struct Part {
      const wchar_t *parent, *child, *quantity, *find;
    };
    for (const Part& p : {Part{L"I-BIKE", L"I-FRAME", L"1", L"10"}, Part{L"I-BIKE", L"I-WHEEL", L"2", L"20"},
                          Part{L"I-WHEEL", L"I-SPOKE", L"36", L"5"}}) {
      _variant_t out;
      VARIANT_BOOL ok = VARIANT_FALSE;
      _bstr_t item(L"ITEM"), a(L"A");
      ASSERT_EQ(addin->CreateLink(_bstr_t(L"PART_LIST"),
                                  FieldTable({{L"CHILD_LINKS.QUANTITY", p.quantity}, {L"CHILD_LINKS.FIND_NO", p.find}}),
                                  item, _bstr_t(p.parent), a, _variant_t(), item, _bstr_t(p.child), a, _variant_t(),
                                  &out.GetVARIANT(), &ok),
                S_OK);
      ASSERT_EQ(ok, VARIANT_TRUE);
    }
  }
  static std::wstring ItemHeader(const wchar_t* item) {
    return std::wstring(L"<PdmDocHeader><EDITABLE>1</EDITABLE><ITEM><ITEM_KEY>") + item +
           L"</ITEM_KEY><REVISION>A</REVISION><STATUS>UNDEFINED</STATUS></ITEM></PdmDocHeader>";
  }
  // The part list's rows.
  static std::vector<std::vector<std::wstring>> Parts(const _variant_t& list) {
    std::vector<std::vector<std::wstring>> rows;
    EXPECT_EQ(list.vt, VT_ARRAY | VT_VARIANT);
    LONG upper = -1;
    SafeArrayGetUBound(list.parray, 1, &upper);
    for (LONG i = 0; i <= upper; ++i) {
      VARIANT element;
      VariantInit(&element);
      SafeArrayGetElement(list.parray, &i, &element);
      rows.push_back(header_test::Names(_variant_t(element, false)));
    }
    return rows;
  }
};

// The part list's requests have no length limit: an item key far longer than any fixed buffer is
// sent whole, and the item's name comes back.
TEST_F(PartListTest, AVeryLongItemKeyIsSentWhole) {
  auto jsmith = Login(L"jsmith");
  const std::string key = "I-" + std::string(5000, 'p');
  PutObject({"Item", key, "A", "Long", "UNDEFINED", "", "", "", {{"ORIGINATING_ITEM", "Yes"}}});
  Text name;
  _variant_t list;
  ASSERT_EQ(jsmith->GetPartList(_bstr_t(ItemHeader(Utf8ToWide(key).c_str()).c_str()), name.Out(), &list.GetVARIANT()),
            S_OK);
  EXPECT_EQ(name.Str(), L"Long");
  EXPECT_TRUE(Parts(list).empty());
  EXPECT_TRUE(Contains(BodiesOf("HalvoPartList").at(0), key));
}

TEST_F(PartListTest, ThePartListOfAThreeLevelStructureGivesEachLevelsChildrenWithQuantities) {
  auto jsmith = Login(L"jsmith");
  PutStructure(jsmith.get());
  const std::wstring bike = CurrentHeader(jsmith.get(), L"bike.asm");
  ASSERT_TRUE(Contains(bike, L"I-BIKE")) << WideToUtf8(bike);
  server_.ClearRequests();
  Text name;
  _variant_t list;
  ASSERT_EQ(jsmith->GetPartList(_bstr_t(bike.c_str()), name.Out(), &list.GetVARIANT()), S_OK);
  EXPECT_EQ(name.Str(), L"Bike");
  EXPECT_EQ(Parts(list), (std::vector<std::vector<std::wstring>>{{L"I-FRAME", L"A", L"Frame", L"10", L"1"},
                                                                 {L"I-WHEEL", L"A", L"Wheel", L"20", L"2"}}))
      << "the spoke is the wheel's part, not the bike's";
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"HalvoPartList", "HalvoQuery"}));
  Xml::Document request;
  ASSERT_TRUE(request.loadXML(Utf8ToWide(BodiesOf("HalvoPartList").at(0))));
  SYSTEMTIME now{};
  GetLocalTime(&now);
  wchar_t today[16];
  std::swprintf(today, 16, L"%02u/%02u/%04u", now.wMonth, now.wDay, now.wYear);
  EXPECT_EQ(*request.selectSingleNode(L"//PARAMS/PARAM[@id='Date']").getAttribute(L"value"), today);
  EXPECT_EQ(*request.selectSingleNode(L"//PARAMS/PARAM[@id='Mode']").getAttribute(L"value"), L"WIP");
  EXPECT_EQ(request.selectNodes(L"//SelectFields/*").length(), 8);
  // The select fields go in their order, each as an opening and a closing tag.
  const std::string sent = BodiesOf("HalvoPartList").at(0);
  EXPECT_NE(sent.find("<SelectFields><ITEM.ITEM_KEY></ITEM.ITEM_KEY><ITEM.REVISION></ITEM.REVISION>"
                      "<ITEM.ITEM_NAME></ITEM.ITEM_NAME><CHILD_LINKS.FIND_NO></CHILD_LINKS.FIND_NO>"
                      "<CHILD_LINKS.QUANTITY></CHILD_LINKS.QUANTITY><ITEM.STATUS></ITEM.STATUS>"
                      "<CHILD_LINKS.AS_REQUIRED></CHILD_LINKS.AS_REQUIRED>"
                      "<CHILD_LINKS.DISPOSITION></CHILD_LINKS.DISPOSITION></SelectFields>"),
            std::string::npos)
      << sent;

  ASSERT_EQ(jsmith->GetPartList(_bstr_t(ItemHeader(L"I-WHEEL").c_str()), name.Out(), &list.GetVARIANT()), S_OK);
  EXPECT_EQ(name.Str(), L"Wheel");
  EXPECT_EQ(Parts(list), (std::vector<std::vector<std::wstring>>{{L"I-SPOKE", L"A", L"Spoke", L"5", L"36"}}));

  // A leaf: no children, still a name. Without a place for the name, it is not asked for.
  ASSERT_EQ(jsmith->GetPartList(_bstr_t(ItemHeader(L"I-SPOKE").c_str()), name.Out(), &list.GetVARIANT()), S_OK);
  EXPECT_EQ(name.Str(), L"Spoke");
  EXPECT_TRUE(Parts(list).empty());
  server_.ClearRequests();
  ASSERT_EQ(jsmith->GetPartList(_bstr_t(ItemHeader(L"I-SPOKE").c_str()), nullptr, &list.GetVARIANT()), S_OK);
  EXPECT_EQ(MethodsPosted(), std::vector<std::string>{"HalvoPartList"});
  EXPECT_TRUE(Codes(jsmith.get()).empty());
}

TEST_F(PartListTest, EachChildStoredInTheListIsTracedAsAHoldingCheck) {
  tracetest::TraceCapture trace(/*keepTmp=*/true);
  auto jsmith = Login(L"jsmith");
  PutStructure(jsmith.get());
  // The store of each element and the release of its local copy: two holding checks per child.
  auto checks = [&](const wchar_t* item, std::size_t* children) {
    const std::size_t before = trace.Lines("\t(hRes == S_OK) is true, File:Addin2Xml, line:").size();
    Text name;
    _variant_t list;
    EXPECT_EQ(jsmith->GetPartList(_bstr_t(ItemHeader(item).c_str()), name.Out(), &list.GetVARIANT()), S_OK);
    *children = Parts(list).size();
    return trace.Lines("\t(hRes == S_OK) is true, File:Addin2Xml, line:").size() - before;
  };
  std::size_t none = 0, one = 0, two = 0;
  const std::size_t leaf = checks(L"I-SPOKE", &none);
  ASSERT_EQ(none, 0u);
  EXPECT_EQ(checks(L"I-WHEEL", &one), leaf + 2);
  ASSERT_EQ(one, 1u);
  EXPECT_EQ(checks(L"I-BIKE", &two), leaf + 4);
  ASSERT_EQ(two, 2u);
}

TEST_F(PartListTest, NullFieldsReadEmptyAndAFailedRequestFails) {
  auto jsmith = Login(L"jsmith");
  PutStructure(jsmith.get());
  // A child without a name, and a link without a quantity: null on the server, empty here.
  Change("Item", "I-FRAME", "A", [](pdmserver::Object& o) { o.name.clear(); });
  {
    std::lock_guard lock(server_.StoreMutex());
    server_.GetStore().FindLink("PART_LIST", "I-BIKE", "A", "I-FRAME", "A")->attributes.erase("CHILD_LINKS.QUANTITY");
  }
  Text name;
  _variant_t list;
  ASSERT_EQ(jsmith->GetPartList(_bstr_t(ItemHeader(L"I-BIKE").c_str()), name.Out(), &list.GetVARIANT()), S_OK);
  EXPECT_EQ(Parts(list).at(0), (std::vector<std::wstring>{L"I-FRAME", L"A", L"", L"10", L""}));

  // No name row: an empty name.
  server_.AnswerResult("HalvoQuery", "<xml xmlns:rs=\"urn:schemas-microsoft-com:rowset\" "
                                     "xmlns:z=\"#RowsetSchema\"><rs:data></rs:data></xml>");
  ASSERT_EQ(jsmith->GetPartList(_bstr_t(ItemHeader(L"I-BIKE").c_str()), name.Out(), &list.GetVARIANT()), S_OK);
  EXPECT_EQ(name.Str(), L"");
  server_.ClearScripts();

  // The name request refused: the failure, with the children read and no name.
  server_.Fail("HalvoQuery", "E-TEST-DOWN", "Queries are offline.");
  list = _variant_t();
  EXPECT_EQ(jsmith->GetPartList(_bstr_t(ItemHeader(L"I-BIKE").c_str()), name.Out(), &list.GetVARIANT()), E_FAIL);
  EXPECT_EQ(name.bstr, nullptr);
  EXPECT_EQ(Parts(list).size(), 2u);
  EXPECT_EQ(Codes(jsmith.get()), (std::vector<long>{40048}));
  server_.ClearScripts();

  // An item the server does not know: the server's text and the failure.
  EXPECT_EQ(jsmith->GetPartList(_bstr_t(ItemHeader(L"I-NONE").c_str()), name.Out(), &list.GetVARIANT()), E_FAIL);
  EXPECT_EQ(name.bstr, nullptr);
  EXPECT_EQ(Codes(jsmith.get()), (std::vector<long>{40048, 40048}));
  EXPECT_TRUE(Contains(LastText(jsmith.get()), L"No ITEM 'I-NONE'"));
  EXPECT_EQ(jsmith->GetPartList(_bstr_t(ItemHeader(L"I-BIKE").c_str()), name.Out(), nullptr), E_POINTER);

  // A key that XML must escape reaches the server as it is.
  EXPECT_EQ(jsmith->GetPartList(_bstr_t(ItemHeader(L"I-&quot;&lt;&amp;").c_str()), name.Out(), &list.GetVARIANT()),
            E_FAIL);
  EXPECT_TRUE(Contains(LastText(jsmith.get()), L"No ITEM 'I-\"<&'")) << WideToUtf8(LastText(jsmith.get()));
}

}  // namespace title_block_test
}  // namespace
