// The custom properties of a document as the store keeps them: found by name (letter case ignored,
// or exactly) and by id, the first of a name winning where a file holds several, and a property
// removed or added keeping those answers in step with the properties' order.
#include <pugixml.hpp>

#include "Platform/Office/Properties.h"
#include "Platform/Office/User.h"
#include "Platform/Win/File.h"
#include "testsupport/DeepMarkup.h"
#include "testsupport/OfficeTest.h"

namespace {
namespace properties_test {

using namespace officetest;

// A store read from the plan format's element, which may hold a name more than once.
office::PropertyStore StoreOf(const char* xml) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(xml));
  office::PropertyStore store;
  store.ReadElement(doc.document_element());
  return store;
}

std::wstring ValueOf(const office::CustomProperty* p) { return p ? std::wstring(Text(p->value)) : L"<none>"; }

TEST(PropertyStore, AFileWithOneNameInSeveralSpellingsAnswersItsFirstOneOfEachKindOfLookUp) {
  office::PropertyStore store = StoreOf(
      "<Properties><Custom name=\"Customer\" type=\"4\">one</Custom><Custom name=\"CUSTOMER\" type=\"4\">two</Custom>"
      "<Custom name=\"Customer\" type=\"4\">three</Custom><Custom name=\"Other\" type=\"4\">four</Custom></Properties>");
  struct Case {
    const wchar_t* name;
    bool exact;
    const wchar_t* value;
  };
  const auto check = [&](std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::wstring(c.name) + (c.exact ? L" exactly" : L" in any case"));
      EXPECT_EQ(ValueOf(store.FindCustom(c.name, c.exact)), c.value);
    }
  };
  check({{L"customer", false, L"one"}, {L"CUSTOMER", true, L"two"}, {L"Customer", true, L"one"},
         {L"customer", true, L"<none>"}, {L"other", false, L"four"}, {L"Missing", false, L"<none>"}});
  // The first one goes: the next of the name takes its place, the exact spellings keep theirs.
  store.RemoveCustom(store.FindCustom(L"Customer", true)->id);
  check({{L"customer", false, L"two"}, {L"CUSTOMER", true, L"two"}, {L"Customer", true, L"three"}});
  store.RemoveCustom(store.FindCustom(L"CUSTOMER", true)->id);
  check({{L"customer", false, L"three"}, {L"CUSTOMER", true, L"<none>"}, {L"Customer", true, L"three"}});
  store.RemoveCustom(store.FindCustom(L"Customer", true)->id);
  check({{L"customer", false, L"<none>"}, {L"other", false, L"four"}});
  // Once gone, the name can be added again; a name in use (in any case) cannot.
  store.AddCustom(L"customer", office::kPropString, _variant_t(L"five"), L"");
  check({{L"CUSTOMER", false, L"five"}, {L"customer", true, L"five"}});
  EXPECT_THROW(store.AddCustom(L"OTHER", office::kPropString, _variant_t(L"six"), L""), office::Error);
}

TEST(PropertyStore, RemovingOneOfTwoSpellingsOfANameKeepsTheOtherUntilItGoesToo) {
  office::PropertyStore store = StoreOf(
      "<Properties><Custom name=\"Phase\" type=\"4\">one</Custom><Custom name=\"Other\" type=\"4\">x</Custom>"
      "<Custom name=\"PHASE\" type=\"4\">two</Custom></Properties>");
  // The later spelling goes: the first stays the name's answer, the removed spelling is gone.
  store.RemoveCustom(store.FindCustom(L"PHASE", true)->id);
  EXPECT_EQ(ValueOf(store.FindCustom(L"phase", false)), L"one");
  EXPECT_EQ(ValueOf(store.FindCustom(L"PHASE", true)), L"<none>");
  EXPECT_EQ(ValueOf(store.FindCustom(L"Phase", true)), L"one");
  // The last of the name goes: the name is free again.
  store.RemoveCustom(store.FindCustom(L"Phase", true)->id);
  EXPECT_EQ(ValueOf(store.FindCustom(L"phase", false)), L"<none>");
  store.AddCustom(L"PHASE", office::kPropString, _variant_t(L"three"), L"");
  EXPECT_EQ(ValueOf(store.FindCustom(L"Phase", false)), L"three");
  EXPECT_EQ(ValueOf(store.FindCustom(L"other", false)), L"x");
}

TEST(PropertyStore, PropertiesAreFoundByIdAfterOthersWereRemovedAndAdded) {
  office::PropertyStore store;
  std::vector<long> ids;
  for (int i = 0; i < 50; ++i)
    ids.push_back(store.AddCustom(L"P" + std::to_wstring(i), office::kPropString, _variant_t(std::to_wstring(i).c_str()), L"").id);
  // Every third goes, then a new one comes at the end.
  for (std::size_t i = 0; i < ids.size(); i += 3) store.RemoveCustom(ids[i]);
  const long added = store.AddCustom(L"Late", office::kPropString, _variant_t(L"late"), L"").id;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(i);
    const office::CustomProperty* p = store.CustomById(ids[i]);
    if (i % 3 == 0) {
      EXPECT_EQ(p, nullptr);
      EXPECT_THROW(store.SetCustomValue(ids[i], _variant_t(L"x")), office::Error);
      EXPECT_THROW(store.RemoveCustom(ids[i]), office::Error);
    } else {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->name, L"P" + std::to_wstring(i));
      store.SetCustomValue(ids[i], _variant_t((L"v" + std::to_wstring(i)).c_str()));
      EXPECT_EQ(ValueOf(store.FindCustom(L"p" + std::to_wstring(i), false)), L"v" + std::to_wstring(i));
    }
  }
  EXPECT_EQ(ValueOf(store.CustomById(added)), L"late");
  EXPECT_EQ(store.CustomById(added + 1), nullptr);
  EXPECT_EQ(store.Custom().size(), 34u);
}

// A text held by reference, as a caller passes a variable.
struct TextByRef {
  explicit TextByRef(const wchar_t* text) : bstr(SysAllocString(text)) {
    value.vt = VT_BSTR | VT_BYREF;
    value.pbstrVal = &bstr;
  }
  ~TextByRef() { SysFreeString(bstr); }
  BSTR bstr;
  VARIANT value{};
};

TEST(PickIndex, ATextIndexIsAnsweredByTheNameLookupAloneAndANameItMissesFailsWithThatName) {
  const std::vector<std::wstring> names = {L"Alpha", L"Beta", L"Gamma"};
  int lookups = 0;
  const office::NameLookup lookup = [&](const std::wstring& name) -> std::optional<std::size_t> {
    ++lookups;
    if (name == L"beta") return 1;
    if (name == L"Stale") return names.size();  // a position past the end is no item
    return std::nullopt;
  };
  TextByRef betaRef(L"beta"), missingRef(L"Missing");
  struct Case {
    const char* what;
    const VARIANT* index;
    std::size_t position;  // when found
    HRESULT hr;            // when not
    const wchar_t* text;
    int lookups;
  };
  const _variant_t beta(L"beta"), missing(L"Missing"), stale(L"Stale"), three(3L), four(4L), word(L"x");
  const Case cases[] = {
      {"text", &beta, 1, S_OK, L"", 1},
      {"text by reference", &betaRef.value, 1, S_OK, L"", 1},
      {"number", &three, 2, S_OK, L"", 0},
      {"missing text", &missing, 0, DISP_E_BADINDEX,
       L"The requested member of the collection does not exist: thing \"Missing\".", 1},
      {"missing text by reference", &missingRef.value, 0, DISP_E_BADINDEX,
       L"The requested member of the collection does not exist: thing \"Missing\".", 1},
      {"position past the end", &stale, 0, DISP_E_BADINDEX,
       L"The requested member of the collection does not exist: thing \"Stale\".", 1},
      {"number past the end", &four, 0, DISP_E_BADINDEX,
       L"The requested member of the collection does not exist: thing 4.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lookups = 0;
    try {
      EXPECT_EQ(office::PickIndex(*c.index, names.size(), lookup, L"thing"), c.position);
      EXPECT_EQ(c.hr, S_OK);
    } catch (const office::Error& e) {
      EXPECT_EQ(e.hr, c.hr);
      EXPECT_EQ(e.text, c.text);
    }
    EXPECT_EQ(lookups, c.lookups);
  }
  // Without a lookup, the names are compared without regard to case, with the same failure.
  const auto nameOf = [&](std::size_t k) { return names[k]; };
  EXPECT_EQ(office::PickIndex(betaRef.value, names.size(), nameOf, L"thing"), 1u);
  try {
    office::PickIndex(missing, names.size(), nameOf, L"thing");
    ADD_FAILURE() << "a missing name was found";
  } catch (const office::Error& e) {
    EXPECT_EQ(e.hr, DISP_E_BADINDEX);
    EXPECT_EQ(e.text, L"The requested member of the collection does not exist: thing \"Missing\".");
  }
}

class DocumentProperties : public OfficeTest {};

TEST_F(DocumentProperties, ANameNoPropertyHasFailsWithThatNameInBothCollections) {
  ComPtr<IDispatch> word = Create(L"Word.Application");
  ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
  Call(GetObj(doc, L"CustomDocumentProperties"), L"Add", {L"Customer", false, 4L, L"ACME"});
  for (const wchar_t* collection : {L"CustomDocumentProperties", L"BuiltInDocumentProperties"}) {
    ComPtr<IDispatch> properties = GetObj(doc, collection);
    TextByRef byRef(L"Missing");
    for (const _variant_t& index : {_variant_t(L"Missing"), _variant_t(byRef.value)}) {
      SCOPED_TRACE(Narrow(collection) + (index.vt & VT_BYREF ? " by reference" : ""));
      std::wstring description;
      EXPECT_EQ(Try(properties, L"Item", DISPATCH_PROPERTYGET, {index}, nullptr, &description), DISP_E_BADINDEX);
      EXPECT_EQ(description, L"The requested member of the collection does not exist: document property \"Missing\".");
    }
  }
  TextByRef customer(L"CUSTOMER");
  EXPECT_EQ(Text(Get(GetObj(GetObj(doc, L"CustomDocumentProperties"), L"Item", {_variant_t(customer.value)}), L"Value")),
            L"ACME");
  Call(doc, L"Close", {false});
}

TEST_F(DocumentProperties, ACustomPropertyByNameIsTheFirstOfItsNameInAnyCaseUntilDeleted) {
  ComPtr<IDispatch> word = Create(L"Word.Application");
  ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
  ComPtr<IDispatch> custom = GetObj(doc, L"CustomDocumentProperties");
  for (const wchar_t* name : {L"Customer", L"Project", L"Phase"})
    Call(custom, L"Add", {name, false, 4L, (std::wstring(name) + L" value").c_str()});
  EXPECT_EQ(Text(Get(GetObj(custom, L"Item", {L"PROJECT"}), L"Value")), L"Project value");
  EXPECT_EQ(Text(Get(GetObj(custom, L"Item", {L"phase"}), L"Name")), L"Phase");
  EXPECT_EQ(Text(Get(GetObj(custom, L"Item", {2L}), L"Name")), L"Project");
  std::wstring description;
  EXPECT_EQ(Try(custom, L"Item", DISPATCH_PROPERTYGET, {L"Missing"}, nullptr, &description), DISP_E_BADINDEX);
  EXPECT_NE(description.find(L"\"Missing\""), std::wstring::npos);
  // A deleted property is not found by name; one added again under another spelling is.
  Call(GetObj(custom, L"Item", {L"project"}), L"Delete");
  EXPECT_EQ(Try(custom, L"Item", DISPATCH_PROPERTYGET, {L"Project"}), DISP_E_BADINDEX);
  EXPECT_EQ(Text(Get(GetObj(custom, L"Item", {2L}), L"Name")), L"Phase");
  Call(custom, L"Add", {L"PROJECT", false, 4L, L"again"});
  EXPECT_EQ(Text(Get(GetObj(custom, L"Item", {L"project"}), L"Value")), L"again");
  EXPECT_EQ(Long(Get(custom, L"Count")), 3);
  Call(doc, L"Close", {false});
}

// A property part whose root is in another namespace than the part's own, or in none, gets the
// properties a save writes under a prefix of their own: the saved part is well-formed and the
// document opens again with them.
TEST_F(DocumentProperties, APropertyPartOfAnotherNamespaceStaysWellFormedWhenSaved) {
  ComPtr<IDispatch> documents = GetObj(Create(L"Word.Application"), L"Documents");
  const char* const roots[] = {"<Properties xmlns=\"urn:other\"/>", "<Properties/>"};
  for (const char* root : roots) {
    SCOPED_TRACE(root);
    const std::wstring file = Path(L"props.docx");
    ComPtr<IDispatch> doc = Obj(Call(documents, L"Add"));
    Put(GetObj(GetObj(doc, L"BuiltInDocumentProperties"), L"Item", {L"Company"}), L"Value", L"ACME");
    Call(doc, L"SaveAs", {file.c_str()});
    Call(doc, L"Close");
    RewritePart(file, "docProps/app.xml", [&](const std::string&) { return std::string(root); });
    doc = Obj(Call(documents, L"Open", {file.c_str()}));
    Put(GetObj(GetObj(doc, L"BuiltInDocumentProperties"), L"Item", {L"Company"}), L"Value", L"Other");
    Call(doc, L"Save");
    Call(doc, L"Close");
    EXPECT_TRUE(pugi::xml_document().load_string(Unzip(Narrow(file), "docProps/app.xml").c_str()));
    doc = Obj(Call(documents, L"Open", {file.c_str()}));
    EXPECT_EQ(Text(Get(GetObj(GetObj(doc, L"BuiltInDocumentProperties"), L"Item", {L"Company"}), L"Value")), L"Other");
    Call(doc, L"Close");
  }
}

// A package may hold a part where the properties usually are that no relationship makes its
// properties (here a malformed one): a save that writes the properties puts them into a part of
// their own and leaves that one as it is.
TEST_F(DocumentProperties, APartWhereThePropertiesUsuallyAreIsLeftAloneWhenItIsNoneOfThem) {
  ComPtr<IDispatch> documents = GetObj(Create(L"Word.Application"), L"Documents");
  const std::string stray = "<?xml oops";
  for (const char* part : {"docProps/core.xml", "docProps/app.xml", "docProps/custom.xml"}) {
    SCOPED_TRACE(part);
    const std::wstring file = Path(L"stray.docx");
    ComPtr<IDispatch> doc = Obj(Call(documents, L"Add"));
    Call(doc, L"SaveAs", {file.c_str()});
    Call(doc, L"Close");
    {
      std::string bytes;
      ASSERT_TRUE(ReadFileBytes(file, &bytes));
      office::Package package = office::Package::Read(bytes, file);
      // No relationship names any properties part; the stray part stands at the usual name.
      package.SetBytes("_rels/.rels",
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                       "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>");
      package.SetBytes(part, stray);
      ASSERT_TRUE(WriteFileBytes(file, package.Write()));
    }
    doc = Obj(Call(documents, L"Open", {file.c_str()}));
    Call(GetObj(doc, L"CustomDocumentProperties"), L"Add", {L"Customer", false, 4L, L"ACME"});
    Call(doc, L"Save");
    Call(doc, L"Close");
    EXPECT_EQ(Unzip(Narrow(file), part), stray);
    doc = Obj(Call(documents, L"Open", {file.c_str()}));
    EXPECT_EQ(Text(Get(GetObj(GetObj(doc, L"CustomDocumentProperties"), L"Item", {L"Customer"}), L"Value")), L"ACME");
    Call(doc, L"Close");
  }
}

// A properties relationship may name a part of another kind: the main part of a document, a
// workbook or a presentation, whether the content types give that part its own type, none, or the
// properties' type. The properties read as absent there; a save that sets them puts them into a
// part of their own and leaves that part byte for byte, and the document opens again with its
// content and the properties set.
TEST_F(DocumentProperties, ARelationshipNamingAPartOfAnotherKindLeavesThatPartAsItIs) {
  struct App {
    const wchar_t* progId;
    const wchar_t* documents;
    const wchar_t* file;
    const char* main;
    const wchar_t* content;  // a collection whose count tells the document's content
  };
  const App apps[] = {
      {L"Word.Application", L"Documents", L"named.docx", "word/document.xml", L"Sections"},
      {L"Excel.Application", L"Workbooks", L"named.xlsx", "xl/workbook.xml", L"Sheets"},
      {L"PowerPoint.Application", L"Presentations", L"named.pptx", "ppt/presentation.xml", L"Slides"},
  };
  struct Kind {
    const char* relationship;
    const char* contentType;
  };
  const Kind kinds[] = {
      {"http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties",
       "application/vnd.openxmlformats-officedocument.custom-properties+xml"},
      {"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
       "application/vnd.openxmlformats-package.core-properties+xml"},
      {"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties",
       "application/vnd.openxmlformats-officedocument.extended-properties+xml"},
  };
  // What the content types say of the main part.
  enum class Typed { Own, None, AsProperties };
  for (const App& app : apps) {
    ComPtr<IDispatch> documents = GetObj(Create(app.progId), app.documents);
    for (const Kind& kind : kinds) {
      for (const Typed typed : {Typed::Own, Typed::None, Typed::AsProperties}) {
        SCOPED_TRACE(Narrow(app.progId) + " " + kind.relationship + " typed " + std::to_string(static_cast<int>(typed)));
        const std::wstring file = Path(app.file);
        ComPtr<IDispatch> doc = Obj(Call(documents, L"Add"));
        const long content = Long(Get(GetObj(doc, app.content), L"Count"));
        Call(doc, L"SaveAs", {file.c_str()});
        Call(doc, L"Close");
        std::string main;
        {
          std::string bytes;
          ASSERT_TRUE(ReadFileBytes(file, &bytes));
          office::Package package = office::Package::Read(bytes, file);
          package.SetBytes("_rels/.rels",
                           std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                                       "relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats"
                                       ".org/officeDocument/2006/relationships/officeDocument\" Target=\"") +
                               app.main + "\"/><Relationship Id=\"rId2\" Type=\"" + kind.relationship +
                               "\" Target=\"" + app.main + "\"/></Relationships>");
          pugi::xml_node types = package.Edit("[Content_Types].xml").document_element();
          for (pugi::xml_node o : types.children("Override")) {
            if (std::string(o.attribute("PartName").value()) != std::string("/") + app.main) continue;
            if (typed == Typed::None) types.remove_child(o);
            if (typed == Typed::AsProperties) o.attribute("ContentType").set_value(kind.contentType);
            break;
          }
          main = *package.Bytes(app.main);
          ASSERT_TRUE(WriteFileBytes(file, package.Write()));
        }
        doc = Obj(Call(documents, L"Open", {file.c_str()}));
        EXPECT_EQ(Long(Get(GetObj(doc, L"CustomDocumentProperties"), L"Count")), 0);
        ComPtr<IDispatch> builtIn = GetObj(doc, L"BuiltInDocumentProperties");
        EXPECT_EQ(Get(GetObj(builtIn, L"Item", {L"Company"}), L"Value").vt, VT_EMPTY);
        Call(GetObj(doc, L"CustomDocumentProperties"), L"Add", {L"Customer", false, 4L, L"ACME"});
        Put(GetObj(builtIn, L"Item", {L"Title"}), L"Value", L"Plan");
        Put(GetObj(builtIn, L"Item", {L"Company"}), L"Value", L"ACME Ltd");
        Call(doc, L"Save");
        Call(doc, L"Close");

        EXPECT_EQ(Unzip(Narrow(file), app.main), main);
        doc = Obj(Call(documents, L"Open", {file.c_str()}));
        EXPECT_EQ(Long(Get(GetObj(doc, app.content), L"Count")), content);
        EXPECT_EQ(Text(Get(GetObj(GetObj(doc, L"CustomDocumentProperties"), L"Item", {L"Customer"}), L"Value")), L"ACME");
        builtIn = GetObj(doc, L"BuiltInDocumentProperties");
        EXPECT_EQ(Text(Get(GetObj(builtIn, L"Item", {L"Title"}), L"Value")), L"Plan");
        EXPECT_EQ(Text(Get(GetObj(builtIn, L"Item", {L"Company"}), L"Value")), L"ACME Ltd");
        Call(doc, L"Close");
      }
    }
  }
}

}  // namespace properties_test
}  // namespace
