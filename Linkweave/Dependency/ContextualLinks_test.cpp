// Contextual links and external references: what is stored for each, which files must be known,
// the links of opened files, refused additional-field tables, and the element each link writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Linkweave/Dependency/DependencyGen1.h"
#include "Linkweave/XmlHelpers.h"
#include "Linkweave/testsupport/LinkweaveTestSupport.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Win/Env.h"

using linkweave_test::MakeTable;
using linkweave_test::PrintTo;
using linkweave_test::TempFolder;

namespace {
namespace contextual_links_test {

// The _bstr_t is a temporary that lives to the end of the full expression, so the BSTR handed to
// an interface call stays valid for that call; a null pointer gives a null BSTR, which the tests
// expect to be read as an empty context file (file0="").
_bstr_t B(const wchar_t* s) { return _bstr_t(s); }

// The results the tests expect when the context or driver file is missing (kNoParentFile) or when
// the impacted file is missing (kNoChildFile), compared with both the interface's return value and
// the failure a dispatch caller sees.
constexpr HRESULT kNoParentFile = static_cast<HRESULT>(0x80040002);
constexpr HRESULT kNoChildFile = static_cast<HRESULT>(0x80040003);
constexpr HRESULT kNotEditable = static_cast<HRESULT>(0x80040013);

// The element a link writes.
std::wstring Written(const CContextualLink& link) {
  // Each link is written into a fresh writer of its own, so the text is its one element, with no
  // request around it.
  CMarkupWriter writer;
  link.Write(writer);
  return writer.Text();
}

class ContextualLinksTest : public linkweave_test::LinkweaveTest {
 protected:
  // The model is built straight into the generator's maps rather than through AddFile: four files,
  // one per action needed, so the tests can show that only an impacted file with the action "Open"
  // is skipped. A failed ASSERT here ends the set-up before any node is added.
  void SetUp() override {
    LinkweaveTest::SetUp();
    gen_ = CreateInstance<CDependencyGen1>();
    ASSERT_TRUE(gen_);
    // Keys are stored upper case because AddLink looks files up by the key of the caller's path; a
    // test adds a link with "C:\\parts\\impacted.prt" and finds IMPACTED.PRT.
    AddNode(L"TOP.ASM", L"Update");
    AddNode(L"DRIVER.PRT", L"Update");
    AddNode(L"IMPACTED.PRT", L"Create");
    AddNode(L"OPENED.PRT", L"Open");
  }

  // The node is stored under the next free position and its key is mapped to that position; the
  // two maps are filled together, so the key of every node leads back to it.
  void AddNode(const std::wstring& key, const std::wstring& action) {
    auto node = std::make_unique<CAssemblyFile>();
    node->SetFileValue(L"FILE.FILE_NAME", key, false);
    // AddLink reads this value through GetFileAction and compares it with "Open" exactly.
    node->SetFileValue(L"_ACTION", action, true);
    const long position = static_cast<long>(gen_->m_mapAssemblyFiles.size());
    gen_->m_mapAssemblyFiles[position] = std::move(node);
    gen_->m_mapFilesOrder[key] = position;
  }

  // Adds a link of the kind (0 contextual, 1 external reference) through the interface.
  HRESULT AddLink(long kind, const wchar_t* impacted, const wchar_t* driver, const wchar_t* context,
                  const VARIANT& fields = _variant_t(), long linkType = 3) {
    // Calls go through the interface pointer, so the COM entry points run, with their tracing and
    // error reporting, and not only the shared steps. The element texts go in the interface's
    // order (to, then from), which the expected attributes confirm: ToElement="Face 7",
    // FromElement="Sketch 2".
    IDependencyGen1* itf = gen_.get();
    return kind == 0 ? itf->AddLinkContextual(B(impacted), B(driver), B(context), linkType, B(L"Face 7"),
                                              B(L"Sketch 2"), fields)
                     : itf->AddLinkExternalReference(B(impacted), B(driver), B(context), linkType, B(L"Face 7"),
                                                     B(L"Sketch 2"), fields);
  }

  static std::wstring TakeDescription() {
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return L"<none>";
    BSTR d = nullptr;
    info->GetDescription(&d);
    return _bstr_t(d, false).str();
  }

  // The elements of all stored links, in the order they were added; the qualified call reaches the
  // free function of one link, which this member's name hides.
  std::vector<std::wstring> Written() const {
    std::vector<std::wstring> texts;
    for (const auto& link : gen_->m_vecContextualLinks) texts.push_back(contextual_links_test::Written(*link));
    return texts;
  }

  ComPtr<CDependencyGen1> gen_;
};

// File keys come from paths with either slash, a drive or none, and any letter case; an empty or
// null context gives file0=""; the link type is passed through as given, negative ones included;
// adding the same link twice stores and writes it twice.
TEST_F(ContextualLinksTest, BothKindsAreStoredInOrderByFileKeys) {
  // One row, so the element carries MATE after the six attributes of its own.
  const _variant_t fields = MakeTable({{L"MATE", L"coincident"}});
  ASSERT_EQ(AddLink(0, L"C:\\parts\\impacted.prt", L"/lib/Driver.PRT", L"top.asm", fields, 7), S_OK);
  ASSERT_EQ(AddLink(1, L"impacted.prt", L"driver.prt", L"", _variant_t(), -2), S_OK);
  ASSERT_EQ(AddLink(0, L"impacted.prt", L"driver.prt", nullptr), S_OK);
  ASSERT_EQ(AddLink(0, L"impacted.prt", L"driver.prt", nullptr), S_OK);  // duplicates are kept

  ASSERT_EQ(gen_->m_vecContextualLinks.size(), 4u);
  const CContextualLink& first = *gen_->m_vecContextualLinks[0];
  EXPECT_EQ(first.ContextFile(), L"TOP.ASM");
  EXPECT_EQ(first.DriverFile(), L"DRIVER.PRT");
  EXPECT_EQ(first.ImpactedFile(), L"IMPACTED.PRT");
  EXPECT_EQ(first.LinkType(), 7);
  EXPECT_EQ(first.FromElement(), L"Sketch 2");
  EXPECT_EQ(first.ToElement(), L"Face 7");
  EXPECT_EQ(first.Kind(), 0);
  const CContextualLink& second = *gen_->m_vecContextualLinks[1];
  EXPECT_EQ(second.ContextFile(), L"");
  EXPECT_EQ(second.Kind(), 1);
  EXPECT_EQ(second.LinkType(), -2);
  // A link added without fields stores an empty value, and its element carries only the fixed
  // attributes.
  EXPECT_EQ(second.AdditionalFields().vt, VT_EMPTY);
  EXPECT_EQ(Written(),
            (std::vector<std::wstring>{
                L"<CONTECTUAL_LINK file0=\"TOP.ASM\" file1=\"DRIVER.PRT\" file2=\"IMPACTED.PRT\" type=\"7\" "
                L"FromElement=\"Sketch 2\" ToElement=\"Face 7\" MATE=\"coincident\"/>",
                L"<REFERENCE_LINK file0=\"\" file1=\"DRIVER.PRT\" file2=\"IMPACTED.PRT\" type=\"-2\" "
                L"FromElement=\"Sketch 2\" ToElement=\"Face 7\"/>",
                L"<CONTECTUAL_LINK file0=\"\" file1=\"DRIVER.PRT\" file2=\"IMPACTED.PRT\" type=\"3\" "
                L"FromElement=\"Sketch 2\" ToElement=\"Face 7\"/>",
                L"<CONTECTUAL_LINK file0=\"\" file1=\"DRIVER.PRT\" file2=\"IMPACTED.PRT\" type=\"3\" "
                L"FromElement=\"Sketch 2\" ToElement=\"Face 7\"/>"}));
}

// The caller's table may start at any index, up to the largest: exactly its rows become attributes,
// whatever the lower bounds.
TEST_F(ContextualLinksTest, AdditionalFieldsWithAnyBoundsAreReadByTheirCells) {
  const std::vector<std::vector<std::wstring>> rows = {{L"MATE", L"coincident"}, {L"ANGLE", L"90"}};
  // The lower bounds to try for a table of this many rows; each table is made with equal row and
  // column bounds, and CellText counts cells from those bounds, so the same two attributes come
  // out each time.
  const std::vector<LONG> rowBounds = testarrays::LowerBoundsFor(rows.size());
  for (LONG lower : rowBounds) {
    SCOPED_TRACE(lower);
    // Cleared each round so Written sees only the link of this round.
    gen_->m_vecContextualLinks.clear();
    ASSERT_EQ(AddLink(0, L"impacted.prt", L"driver.prt", L"top.asm", testarrays::MakeTable(lower, lower, rows)), S_OK);
    EXPECT_EQ(Written(), std::vector<std::wstring>{
                             L"<CONTECTUAL_LINK file0=\"TOP.ASM\" file1=\"DRIVER.PRT\" file2=\"IMPACTED.PRT\" type=\"3\" "
                             L"FromElement=\"Sketch 2\" ToElement=\"Face 7\" MATE=\"coincident\" ANGLE=\"90\"/>"});
    // A name that is no XML name is refused whatever the bounds.
    EXPECT_NE(AddLink(1, L"impacted.prt", L"driver.prt", L"", testarrays::MakeTable(lower, lower, {{L"1 bad", L"x"}})),
              S_OK);
  }
}

TEST_F(ContextualLinksTest, TheLinkKeepsItsOwnCopyOfTheTable) {
  _variant_t fields = MakeTable({{L"A", L"1"}});
  // A by-reference value pointing at the caller's table, as late-bound callers pass it; AddLink
  // follows the reference and stores a copy of the table itself.
  VARIANT byRef = ByRef(&fields.GetVARIANT());
  ASSERT_EQ(AddLink(1, L"impacted.prt", L"driver.prt", L"top.asm", byRef), S_OK);
  // Clearing after the call shows that the stored link does not point into the caller's variable:
  // it still holds a table of text cells and writes its row.
  fields.Clear();  // the caller's table goes after the call
  ASSERT_EQ(gen_->m_vecContextualLinks.size(), 1u);
  EXPECT_EQ(gen_->m_vecContextualLinks[0]->AdditionalFields().vt, VT_ARRAY | VT_BSTR);
  EXPECT_EQ(Written()[0],
            L"<REFERENCE_LINK file0=\"TOP.ASM\" file1=\"DRIVER.PRT\" file2=\"IMPACTED.PRT\" type=\"3\" "
            L"FromElement=\"Sketch 2\" ToElement=\"Face 7\" A=\"1\"/>");
}

TEST_F(ContextualLinksTest, ATableReachedThroughTwoReferencesIsCopiedToo) {
  _variant_t fields = MakeTable({{L"A", L"1"}});
  // Two levels of reference; ReferencedVariant follows both, so the stored value is the table and
  // not either reference.
  VARIANT inner = ByRef(&fields.GetVARIANT());
  VARIANT outer = ByRef(&inner);
  ASSERT_EQ(AddLink(0, L"impacted.prt", L"driver.prt", L"", outer), S_OK);
  fields.Clear();  // the caller's table goes after the call
  ASSERT_EQ(gen_->m_vecContextualLinks.size(), 1u);
  EXPECT_EQ(gen_->m_vecContextualLinks[0]->AdditionalFields().vt, VT_ARRAY | VT_BSTR);
  EXPECT_EQ(Written()[0],
            L"<CONTECTUAL_LINK file0=\"\" file1=\"DRIVER.PRT\" file2=\"IMPACTED.PRT\" type=\"3\" "
            L"FromElement=\"Sketch 2\" ToElement=\"Face 7\" A=\"1\"/>");
  // A reference that points nowhere is no table: refused, nothing stored.
  VARIANT dangling;
  VariantInit(&dangling);
  dangling.vt = VT_BYREF | VT_VARIANT;
  dangling.pvarVal = nullptr;
  // A value still by reference after being followed fails the check in AddLink with E_INVALIDARG,
  // and the count stays at the one link of before.
  EXPECT_EQ(AddLink(0, L"impacted.prt", L"driver.prt", L"", dangling), E_INVALIDARG);
  EXPECT_EQ(gen_->m_vecContextualLinks.size(), 1u);
}

// The checks run context, then driver, then impacted, so the first missing one is the one
// reported: a missing context or driver gives kNoParentFile, a missing impacted file kNoChildFile,
// and the description names the key, not the path the caller gave.
TEST_F(ContextualLinksTest, FilesTheModelDoesNotHoldAreRefusedByKey) {
  struct Case {
    const char* name;
    const wchar_t* impacted;
    const wchar_t* driver;
    const wchar_t* context;
    HRESULT expected;
    std::wstring description;
  } cases[] = {
      {"context, though the others are known", L"impacted.prt", L"driver.prt", L"C:\\a\\other.asm", kNoParentFile,
       L"File OTHER.ASM doesn't exists in the dependency list."},
      {"driver", L"impacted.prt", L"/x/nodriver.prt", L"", kNoParentFile,
       L"File NODRIVER.PRT doesn't exists in the dependency list."},
      {"impacted", L"noimpact.prt", L"driver.prt", L"top.asm", kNoChildFile,
       L"File NOIMPACT.PRT doesn't exists in the dependency list."},
      {"context before driver", L"impacted.prt", L"nodriver.prt", L"other.asm", kNoParentFile,
       L"File OTHER.ASM doesn't exists in the dependency list."},
      {"driver before impacted", L"noimpact.prt", L"nodriver.prt", L"", kNoParentFile,
       L"File NODRIVER.PRT doesn't exists in the dependency list."},
  };
  // Each case runs for both kinds, since both share the same checks.
  for (long kind : {0L, 1L}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (kind ? " (reference)" : " (contextual)"));
      EXPECT_EQ(AddLink(kind, c.impacted, c.driver, c.context), c.expected);
      EXPECT_EQ(TakeDescription(), c.description);
    }
  }
  // No failed call stores a link or adds a file to the model: the four files of the set-up remain.
  EXPECT_TRUE(gen_->m_vecContextualLinks.empty());
  EXPECT_EQ(gen_->m_mapFilesOrder.size(), 4u);
}

// Only the impacted file's action is checked; an opened impacted file returns S_OK before anything
// is stored.
TEST_F(ContextualLinksTest, NoLinkIsRegisteredForAnOpenedImpactedFile) {
  EXPECT_EQ(AddLink(0, L"opened.prt", L"driver.prt", L"top.asm"), S_OK);
  EXPECT_EQ(AddLink(1, L"opened.prt", L"driver.prt", L""), S_OK);
  EXPECT_TRUE(gen_->m_vecContextualLinks.empty());
  // An opened driver or context is no reason to skip.
  EXPECT_EQ(AddLink(0, L"impacted.prt", L"opened.prt", L"opened.prt"), S_OK);
  EXPECT_EQ(gen_->m_vecContextualLinks.size(), 1u);
}

// A table of one column returns E_INVALIDARG without an error description; the other faults raise
// one through RaiseComError with the same code. Every case is tried directly and by reference.
TEST_F(ContextualLinksTest, AdditionalFieldsThatCannotBecomeAttributesAreRefused) {
  struct Case {
    const char* name;
    _variant_t fields;
  } cases[] = {
      {"one column", MakeTable({{L"A"}})},
      {"a name that is no XML name", MakeTable({{L"A", L"1"}, {L"2B", L"2"}})},
      {"an empty name", MakeTable({{L"", L"1"}})},
      {"a name with a space", MakeTable({{L"A B", L"1"}})},
      {"a value XML cannot carry", MakeTable({{L"A", std::wstring(L"x\x01y")}})},
      {"a cell held as a VARIANT without text", MakeTable({{L"", L"1"}}, -1, VT_VARIANT)},
  };
  for (long kind : {0L, 1L}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (kind ? " (reference)" : " (contextual)"));
      EXPECT_EQ(AddLink(kind, L"impacted.prt", L"driver.prt", L"top.asm", c.fields), E_INVALIDARG);
      // Given by reference, as a late-bound caller may pass it.
      _variant_t held(c.fields);
      // The copy held here keeps the table alive while the reference is used.
      EXPECT_EQ(AddLink(kind, L"impacted.prt", L"driver.prt", L"top.asm", ByRef(&held.GetVARIANT())), E_INVALIDARG);
    }
  }
  EXPECT_TRUE(gen_->m_vecContextualLinks.empty());
  // Element texts XML cannot carry are refused the same way.
  EXPECT_EQ(gen_->AddLinkContextual(B(L"impacted.prt"), B(L"driver.prt"), B(L""), 1, B(L"a\x02"), B(L"b"),
                                    _variant_t()),
            E_INVALIDARG);
  EXPECT_EQ(gen_->AddLinkExternalReference(B(L"impacted.prt"), B(L"driver.prt"), B(L""), 1, B(L"a"), B(L"\xFFFE"),
                                           _variant_t()),
            E_INVALIDARG);
  EXPECT_TRUE(gen_->m_vecContextualLinks.empty());
  // The request can still be read: nothing unwritable was stored.
  BSTR text = nullptr;
  // The request can still be built afterwards, since no refused link was stored.
  EXPECT_EQ(gen_->get_XML(&text), S_OK);
  _bstr_t owned(text, false);
  EXPECT_TRUE(text != nullptr);
}

TEST_F(ContextualLinksTest, AFieldNamingOneOfTheLinksOwnAttributesIsRefused) {
  for (long kind : {0L, 1L}) {
    for (const wchar_t* name : {L"file0", L"file1", L"file2", L"type", L"FromElement", L"ToElement"}) {
      SCOPED_TRACE(WideToUtf8(name) + (kind ? " (reference)" : " (contextual)"));
      // Clears any earlier error, so the description read below belongs to this call alone.
      SetErrorInfo(0, nullptr);
      // The row would redirect the driver or impacted file, or retype the link.
      const _variant_t fields = MakeTable({{L"MATE", L"1"}, {name, L"OTHER.PRT"}});
      EXPECT_EQ(AddLink(kind, L"impacted.prt", L"driver.prt", L"top.asm", fields), E_INVALIDARG);
      EXPECT_EQ(TakeDescription(),
                L"The additional field name '" + std::wstring(name) + L"' is an attribute of the link itself.");
      EXPECT_TRUE(gen_->m_vecContextualLinks.empty());
    }
  }
  // Names that are not XML names are refused with a description the same way.
  EXPECT_EQ(AddLink(0, L"impacted.prt", L"driver.prt", L"", MakeTable({{L"2B", L"1"}})), E_INVALIDARG);
  EXPECT_EQ(TakeDescription(), L"The additional field name '2B' is not an XML name.");
  EXPECT_TRUE(gen_->m_vecContextualLinks.empty());

  // Names differ by letter case: these are fields of their own.
  ASSERT_EQ(AddLink(1, L"impacted.prt", L"driver.prt", L"", MakeTable({{L"File1", L"a"}, {L"TYPE", L"b"}})), S_OK);
  EXPECT_EQ(Written(), (std::vector<std::wstring>{
                           L"<REFERENCE_LINK file0=\"\" file1=\"DRIVER.PRT\" file2=\"IMPACTED.PRT\" type=\"3\" "
                           L"FromElement=\"Sketch 2\" ToElement=\"Face 7\" File1=\"a\" TYPE=\"b\"/>"}));
}

TEST_F(ContextualLinksTest, FileChecksAndOpenedFilesComeBeforeTheFieldsAreRead) {
  // This table would be refused if read; here it shows what is checked first.
  const _variant_t bad = MakeTable({{L"9bad", L"1"}});
  // A file the model does not hold is reported as such, whatever the fields.
  EXPECT_EQ(AddLink(0, L"impacted.prt", L"nodriver.prt", L"", bad), kNoParentFile);
  EXPECT_EQ(TakeDescription(), L"File NODRIVER.PRT doesn't exists in the dependency list.");
  EXPECT_EQ(AddLink(1, L"noimpact.prt", L"driver.prt", L"", bad), kNoChildFile);
  EXPECT_EQ(TakeDescription(), L"File NOIMPACT.PRT doesn't exists in the dependency list.");
  // An opened impacted file takes no link, so its fields are never written: no error.
  EXPECT_EQ(AddLink(0, L"opened.prt", L"driver.prt", L"", bad), S_OK);
  EXPECT_TRUE(gen_->m_vecContextualLinks.empty());
}

TEST_F(ContextualLinksTest, FieldsWithoutRowsAddNoAttributes) {
  VARIANT list;
  VariantInit(&list);
  std::wstring names[] = {L"A", L"B"};
  // A one-dimensional list of two names written into the VARIANT; the _variant_t below takes it
  // over without a copy and frees it.
  CDpOleVariant(&list, names, 2);
  _variant_t ownedList(list, false);
  _variant_t null;
  null.vt = VT_NULL;
  struct Case {
    const char* name;
    _variant_t fields;
  } cases[] = {
      {"a table of no rows and two columns", MakeTable({}, 2)},
      {"a table of no rows and one column", MakeTable({}, 1)},
      {"a list instead of a table", ownedList},
      {"a number", _variant_t(5L)},
      {"a null value", null},
  };
  // Each of these values counts as having no rows, so the link is stored and writes only its own
  // attributes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gen_->m_vecContextualLinks.clear();
    ASSERT_EQ(AddLink(0, L"impacted.prt", L"driver.prt", L"top.asm", c.fields), S_OK);
    ASSERT_EQ(gen_->m_vecContextualLinks.size(), 1u);
    EXPECT_EQ(Written()[0],
              L"<CONTECTUAL_LINK file0=\"TOP.ASM\" file1=\"DRIVER.PRT\" file2=\"IMPACTED.PRT\" type=\"3\" "
              L"FromElement=\"Sketch 2\" ToElement=\"Face 7\"/>");
  }
  // Columns beyond the second are not read.
  gen_->m_vecContextualLinks.clear();
  // A third column holding a character XML cannot carry is neither checked nor written: only
  // columns 0 and 1 are read.
  ASSERT_EQ(AddLink(1, L"impacted.prt", L"driver.prt", L"", MakeTable({{L"A", L"1", L"x\x01"}})), S_OK);
  ASSERT_EQ(gen_->m_vecContextualLinks.size(), 1u);
  EXPECT_EQ(Written()[0],
            L"<REFERENCE_LINK file0=\"\" file1=\"DRIVER.PRT\" file2=\"IMPACTED.PRT\" type=\"3\" "
            L"FromElement=\"Sketch 2\" ToElement=\"Face 7\" A=\"1\"/>");
}

TEST(ContextualLinkWrite, ElementPerKindWithFixedAttributesThenTheTableRows) {
  // The tables are declared outside the cases because each case copies only the VARIANT struct,
  // which goes on pointing at the array these own through the loop.
  const _variant_t twoRows = MakeTable({{L"A", L"1"}, {L"B", L"2"}});
  const _variant_t variantCells = MakeTable({{L"rs:x", L"v"}, {L"C", L""}}, -1, VT_VARIANT);
  struct Case {
    const char* name;
    long kind;
    std::wstring context;
    long type;
    VARIANT fields;
    std::wstring xml;
  } cases[] = {
      {"contextual, no fields", 0, L"CTX.ASM", 12, _variant_t(),
       L"<CONTECTUAL_LINK file0=\"CTX.ASM\" file1=\"D.PRT\" file2=\"I.PRT\" type=\"12\" FromElement=\"from\" "
       L"ToElement=\"to\"/>"},
      {"reference, empty context, table rows in order", 1, L"", -40000, twoRows,
       L"<REFERENCE_LINK file0=\"\" file1=\"D.PRT\" file2=\"I.PRT\" type=\"-40000\" FromElement=\"from\" "
       L"ToElement=\"to\" A=\"1\" B=\"2\"/>"},
      {"any kind but 1 is contextual; cells held as VARIANTs", 5, L"", 0, variantCells,
       L"<CONTECTUAL_LINK file0=\"\" file1=\"D.PRT\" file2=\"I.PRT\" type=\"0\" FromElement=\"from\" "
       L"ToElement=\"to\" rs:x=\"v\" C=\"\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CContextualLink link(c.context, L"D.PRT", L"I.PRT", c.type, L"from", L"to", c.fields, c.kind);
    EXPECT_EQ(Written(link), c.xml);
  }
}

// The writer escapes markup characters in attribute values, so loading its text back gives every
// value exactly as it was given.
TEST(ContextualLinkWrite, MarkupInValuesReadsBackUnchanged) {
  const std::wstring tricky = L"a & <b> \"c\" 'd'";
  const _variant_t fields = MakeTable({{L"NOTE", tricky}});
  CContextualLink link(L"", L"D.PRT", L"I.PRT", 1, tricky, L"x>y", fields, 0);
  Xml::Document written;
  ASSERT_TRUE(written.loadXML(Written(link)));
  Xml::Node element = written.documentElement();
  EXPECT_EQ(element.getAttribute(L"FromElement").value_or(L"?"), tricky);
  EXPECT_EQ(element.getAttribute(L"ToElement").value_or(L"?"), L"x>y");
  EXPECT_EQ(element.getAttribute(L"NOTE").value_or(L"?"), tricky);
}

// The writer's CheckedAttribute throws a _com_error with XML_E_BADNAME; AddLink refuses such a
// table, so only a link constructed directly can reach this.
TEST(ContextualLinkWrite, ANameThatIsNoXmlNameFailsTheWrite) {
  // A stored table whose name is no XML name (only a link made directly can hold one).
  const _variant_t badName = MakeTable({{L"OK", L"1"}, {L"9bad", L"2"}});
  CContextualLink bad(L"", L"D.PRT", L"I.PRT", 2, L"f", L"t", badName, 0);
  CMarkupWriter writer;
  try {
    bad.Write(writer);
    ADD_FAILURE() << "a name that is no XML name must fail";
  } catch (const _com_error& error) {
    EXPECT_EQ(error.Error(), Xml::XML_E_BADNAME);
  }
}

// Traced through Write: the fixed attributes hold places 0 to 5, and rows A, B, A, file1 are added
// at 6 to 9. The second A marks place 6 replaced, and file1 marks place 1 replaced. The places
// kept are 0, 2, 3, 4, 5, 7, 8, 9, giving file0, file2, type, FromElement, ToElement, B, A="3",
// file1="X.PRT".
TEST(ContextualLinkWrite, AFieldNamedAgainTakesTheLastValueAndMovesToTheEnd) {
  // As attribute nodes attached to an element: the later one replaces the earlier.
  const _variant_t fields = MakeTable({{L"A", L"1"}, {L"B", L"2"}, {L"A", L"3"}, {L"file1", L"X.PRT"}});
  CContextualLink link(L"", L"D.PRT", L"I.PRT", 2, L"f", L"t", fields, 0);
  EXPECT_EQ(Written(link), L"<CONTECTUAL_LINK file0=\"\" file2=\"I.PRT\" type=\"2\" FromElement=\"f\" ToElement=\"t\" "
                           L"B=\"2\" A=\"3\" file1=\"X.PRT\"/>");
}

// Described the way a CAD add-in does it: files through AddFile, then the links; the request
// carries the link elements last, in the order the links were added.
TEST_F(ContextualLinksTest, TheRequestCarriesTheLinksAfterTheFileLinks) {
  // A generator of its own, described through the interface only, so the files of the fixture's
  // set-up are not in its request.
  ComPtr<CDependencyGen1> gen = CreateInstance<CDependencyGen1>();
  gen->Initialise(B(L"top.asm"), VARIANT_TRUE, 0, 0, 0, 0, 0, 0, B(L"jdoe"), B(L"CadApp"));
  const _variant_t none;
  for (const wchar_t* name : {L"top.asm", L"a.prt", L"b.prt"}) {
    ASSERT_EQ(gen->AddFile(B(name), B(L"fmt"), B(L"Part"), B(L"1"), B(L""), none, none, VARIANT_FALSE, B(L""),
                           B(L"")),
              S_OK);
  }
  // The file link comes first, as a LOGICAL_LINK; the two links then follow in the order they were
  // added, after all file links.
  ASSERT_EQ(gen->LinkDocs(B(L"top.asm"), B(L"a.prt"), LINK_DEPENDENCY, 1, -1), S_OK);
  ASSERT_EQ(gen->AddLinkExternalReference(B(L"b.prt"), B(L"a.prt"), B(L""), 4, B(L"to"), B(L"from"), none), S_OK);
  ASSERT_EQ(gen->AddLinkContextual(B(L"b.prt"), B(L"a.prt"), B(L"top.asm"), 1, B(L"t"), B(L"f"),
                                   MakeTable({{L"A", L"1"}, {L"B", L"2"}})),
            S_OK);
  BSTR text = nullptr;
  ASSERT_EQ(gen->get_XML(&text), S_OK);
  const std::wstring request = _bstr_t(text, false).str();
  const std::wstring tail =
      L"<LOGICAL_LINK file1=\"TOP.ASM\" file2=\"A.PRT\"/>"
      L"<REFERENCE_LINK file0=\"\" file1=\"A.PRT\" file2=\"B.PRT\" type=\"4\" FromElement=\"from\" ToElement=\"to\"/>"
      L"<CONTECTUAL_LINK file0=\"TOP.ASM\" file1=\"A.PRT\" file2=\"B.PRT\" type=\"1\" FromElement=\"f\" "
      L"ToElement=\"t\" A=\"1\" B=\"2\"/></Method></Request>\r\n";
  // The check compares only the end of the request, from the file link through the closing
  // elements and the final line break.
  ASSERT_GE(request.size(), tail.size());
  EXPECT_EQ(request.substr(request.size() - tail.size()), tail) << request;
}

TEST_F(ContextualLinksTest, CallableByNameThroughIDispatch) {
  // The generator is reached as IDispatch and called by method name with positional arguments, as
  // a script would call it.
  ComPtr<IDispatch> disp = ComPtr<IDependencyGen1>(gen_.get()).As<IDispatch>();
  ASSERT_TRUE(disp);
  EXPECT_EQ(DispatchInvoke(disp.get(), L"AddLinkExternalReference", DISPATCH_METHOD,
                           {_variant_t(L"impacted.prt"), _variant_t(L"driver.prt"), _variant_t(L""), _variant_t(9L),
                            _variant_t(L"to"), _variant_t(L"from"), MakeTable({{L"K", L"v"}})},
                           nullptr),
            S_OK);
  ASSERT_EQ(gen_->m_vecContextualLinks.size(), 1u);
  EXPECT_EQ(Written()[0],
            L"<REFERENCE_LINK file0=\"\" file1=\"DRIVER.PRT\" file2=\"IMPACTED.PRT\" type=\"9\" FromElement=\"from\" "
            L"ToElement=\"to\" K=\"v\"/>");
  DispatchFailure failure;
  // A failure by name carries both the code and the description of the missing impacted file back
  // to the dispatch caller.
  EXPECT_EQ(DispatchInvoke(disp.get(), L"AddLinkContextual", DISPATCH_METHOD,
                           {_variant_t(L"missing.prt"), _variant_t(L"driver.prt"), _variant_t(L""), _variant_t(9L),
                            _variant_t(L"to"), _variant_t(L"from"), _variant_t()},
                           nullptr, &failure),
            kNoChildFile);
  EXPECT_EQ(failure.description, L"File MISSING.PRT doesn't exists in the dependency list.");
}

using linkweave_test::TmpVariable;

TEST_F(ContextualLinksTest, TraceNamesTheMethodAndEveryArgumentInOrder) {
  TempFolder tmp("linkweave-ctxlinks");
  std::filesystem::create_directory(tmp.path() + "/Wrenlox");
  // For this scope the generator's trace is sent into the temporary folder, where it opens a file
  // under Wrenlox, as the read below expects.
  TmpVariable env(tmp.wpath());
  _variant_t fields = MakeTable({{L"A", L"1"}});
  // The text the trace gives for this table, computed the same way so the expectation does not
  // depend on its format.
  const std::string table = WideToUtf8(TraceTable(fields));
  ASSERT_FALSE(table.empty());
  {
    ComPtr<CDependencyGen1> traced = CreateInstance<CDependencyGen1>();
    ASSERT_TRUE(traced->Trace().IsOpen());
    // Fails on the driver: a null context is accepted and the driver is checked next.
    EXPECT_EQ(traced->AddLinkContextual(B(L"i.prt"), B(L"d.prt"), nullptr, -7, B(L"to"), B(L"from"), fields),
              kNoParentFile);
    // Fails on the context, which is checked before the null driver.
    EXPECT_EQ(traced->AddLinkExternalReference(B(L"i.prt"), nullptr, B(L"c.asm"), 2, nullptr, B(L"from"),
                                               _variant_t()),
              kNoParentFile);
  }  // the generator goes and closes its file
  // The first file of the folder is read; the trace of this generator is expected to be the only
  // one there.
  std::ifstream in(std::filesystem::directory_iterator(tmp.path() + "/Wrenlox")->path());
  std::stringstream text;
  text << in.rdbuf();
  // Each call writes a header naming the interface and method, then one line per argument in
  // order: null BSTRs as NULL, numbers in decimal, tables as TraceTable gives them. The error line
  // follows, with the code in decimal and the description.
  EXPECT_EQ(text.str(),
            "#### IDependencyGen1::AddLinkContextual\ni.prt\nd.prt\nNULL\n-7\nto\nfrom\n" + table + "\n" +
                "ERROR: catch (_com_error& err)\n-2147221502 - File D.PRT doesn't exists in the dependency list.\n"
                "#### IDependencyGen1::AddLinkExternalReference\ni.prt\nNULL\nc.asm\n2\nNULL\nfrom\n" +
                WideToUtf8(TraceTable(_variant_t())) + "\n" +
                "ERROR: catch (_com_error& err)\n-2147221502 - File C.ASM doesn't exists in the dependency list.\n");
}

}  // namespace contextual_links_test
}  // namespace
