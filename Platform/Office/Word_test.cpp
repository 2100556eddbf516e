// Word as the suite uses it: documents kept as WordprocessingML packages, their variables and
// properties where Word keeps them, shapes and their links, fields, templates and events.
#include <algorithm>
#include <map>

#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Enum.h"
#include "Platform/Office/Events.h"
#include "Platform/Office/Package.h"
#include "Platform/Office/User.h"
#include "Platform/Office/Word.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Process.h"
#include "testsupport/DeepMarkup.h"
#include "testsupport/OfficeTest.h"

namespace {
namespace word_test {

using namespace officetest;

constexpr char kW[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// A header as the suite writes it: markup, line ends, a tab, quotes and non-ASCII text.
const std::wstring kHeader =
    L"<PdmDocHeader><DOC><DOC_KEY>D-1</DOC_KEY><STATUS>IN WORK</STATUS></DOC>\r\n"
    L"\t<DSET_NAME>Gr\u00fc\u00dfe \"&\" \u65e5\u672c</DSET_NAME></PdmDocHeader>";

// Fixture for every test here: a fresh Word application object per test, plus helpers that reach
// its Documents collection and read a saved package straight from the zip, so the tests can check
// both what Word reports and what lands on disk.
class Word : public OfficeTest {
 protected:
  // The base setup runs first and Create comes after it; word_ is the application every helper and
  // test below talks to.
  void SetUp() override {
    OfficeTest::SetUp();
    word_ = Create(L"Word.Application");
  }
  // Fetched anew on each call rather than cached, so Count read after a failed Open or a Close
  // reflects the collection at that moment.
  ComPtr<IDispatch> Documents() { return GetObj(word_, L"Documents"); }
  // Add with no arguments makes a blank document; Obj turns the returned variant into a dispatch
  // pointer.
  ComPtr<IDispatch> NewDocument() { return Obj(Call(Documents(), L"Add")); }
  // The path is the only argument, so Open uses Word's defaults for every other option.
  ComPtr<IDispatch> Open(const std::wstring& path) { return Obj(Call(Documents(), L"Open", {path.c_str()})); }
  // The w:docVar values of a saved document, by name.
  std::map<std::string, std::string> SavedVariables(const std::string& file) {
    // Names map to values. A duplicate w:docVar name keeps the later value, and a missing name
    // looked up with operator[] gives an empty string, which several tests rely on.
    std::map<std::string, std::string> out;
    std::vector<std::string> entries = ZipEntries(file);
    // A package with no settings part gives an empty map here, before any attempt to parse that
    // part.
    if (std::find(entries.begin(), entries.end(), "word/settings.xml") == entries.end()) return out;
    auto settings = UnzipXml(file, "word/settings.xml");
    // pugixml matches prefixed names literally, so only variables under a w:docVars child of the
    // root, written with the prefix w, are found.
    for (pugi::xml_node v : settings->document_element().child("w:docVars").children("w:docVar"))
      out[v.attribute("w:name").value()] = v.attribute("w:val").value();
    return out;
  }
  // Replaced in the template test after Quit, so later calls there reach the new application.
  ComPtr<IDispatch> word_;
};

// Saves a new document and then checks the package directly: the variable sits in settings.xml,
// the custom properties in docProps/custom.xml in the order added, the title in core.xml, and Word
// reads them all back unchanged.
TEST_F(Word, TheHeaderVariableAndPropertiesAreStoredWhereWordKeepsThem) {
  ComPtr<IDispatch> doc = NewDocument();
  // kHeader holds CRLF, a tab, quotes, an ampersand and non-ASCII text, so the byte comparison
  // below shows these survive XML escaping intact.
  Call(GetObj(doc, L"Variables"), L"Add", {L"PdmDocHeader", kHeader.c_str()});
  ComPtr<IDispatch> custom = GetObj(doc, L"CustomDocumentProperties");
  // Arguments are the name, a false flag, type 4 and the value; every text property in this file
  // is added with type 4.
  Call(custom, L"Add", {L"MappingTemplate", false, 4L, L"Report"});
  Call(custom, L"Add", {L"FileName", false, 4L, L"Report.doc"});
  // The Title built-in property lands in core.xml as dc:title, checked further down.
  Put(GetObj(GetObj(doc, L"BuiltInDocumentProperties"), L"Item", {L"Title"}), L"Value", L"Bracket");
  std::wstring file = Path(L"Report.doc");
  Call(doc, L"SaveAs", {file.c_str()});
  // A successful SaveAs leaves the document marked saved.
  EXPECT_TRUE(Bool(Get(doc, L"Saved")));
  Call(doc, L"Close");

  // The zip helpers take narrow paths, so the wide path is converted once here.
  std::string native = Narrow(file);
  EXPECT_EQ(SavedVariables(native)["PdmDocHeader"], Narrow(kHeader));
  auto props = UnzipXml(native, "docProps/custom.xml");
  std::vector<std::pair<std::string, std::string>> seen;
  // Starting at 1 means the first pid must be at least 2, and each later pid must be strictly
  // greater, so pids rise in document order: 2, 3 passes, while 2, 2 or 3, 2 fails.
  int lastPid = 1;
  for (pugi::xml_node p : props->document_element().children("property")) {
    seen.emplace_back(p.attribute("name").value(), p.child("vt:lpwstr").text().get());
    EXPECT_GT(p.attribute("pid").as_int(), lastPid);
    lastPid = p.attribute("pid").as_int();
    // Every custom property carries this same fmtid.
    EXPECT_STREQ(p.attribute("fmtid").value(), "{D5CDD505-2E9C-101B-9397-08002B2CF9AE}");
  }
  // Compared as an ordered vector, not a set, so properties must come out in the order they were
  // added.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"MappingTemplate", "Report"}, {"FileName", "Report.doc"}}));
  auto core = UnzipXml(native, "docProps/core.xml");
  EXPECT_STREQ(core->document_element().child("dc:title").text().get(), "Bracket");
  // The package names its parts: the main part, the settings and the three property parts.
  auto types = UnzipXml(native, "[Content_Types].xml");
  // Only Override entries are collected; a part covered solely by a Default extension entry would
  // be missing from this map.
  std::map<std::string, std::string> overrides;
  for (pugi::xml_node o : types->document_element().children("Override"))
    overrides[o.attribute("PartName").value()] = o.attribute("ContentType").value();
  EXPECT_EQ(overrides["/word/document.xml"], "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml");
  EXPECT_EQ(overrides["/word/settings.xml"], "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml");
  EXPECT_EQ(overrides["/docProps/custom.xml"], "application/vnd.openxmlformats-officedocument.custom-properties+xml");

  // Read back through Word: the same text, the properties in their order.
  doc = Open(file);
  // Exact equality with kHeader shows the round trip through settings.xml lost nothing, including
  // the line ends and the non-ASCII text.
  EXPECT_EQ(Text(Get(GetObj(GetObj(doc, L"Variables"), L"Item", {L"PdmDocHeader"}), L"Value")), kHeader);
  custom = GetObj(doc, L"CustomDocumentProperties");
  // ASSERT rather than EXPECT, because the Item(2) lookup below would be meaningless with fewer
  // properties.
  ASSERT_EQ(Long(Get(custom, L"Count")), 2);
  // A numeric Item index counts from 1 in insertion order.
  EXPECT_EQ(Text(Get(GetObj(custom, L"Item", {1L}), L"Name")), L"MappingTemplate");
  EXPECT_EQ(Text(Get(GetObj(custom, L"Item", {2L}), L"Value")), L"Report.doc");
  // A document made by a plain Add reports Normal.dot as its template.
  EXPECT_EQ(Text(Get(GetObj(GetObj(doc, L"BuiltInDocumentProperties"), L"Item", {L"Template"}), L"Value")), L"Normal.dot");
}

// A text property holds at most 255 characters. 255 is accepted; 256 is refused with an error that
// names the limit, both on Add and on a Value put, and nothing is truncated or half-created.
TEST_F(Word, TextPropertiesAreRefusedBeyond255CharactersNotCut) {
  ComPtr<IDispatch> doc = NewDocument();
  ComPtr<IDispatch> custom = GetObj(doc, L"CustomDocumentProperties");
  // Exactly at the limit, so the Add below it has to succeed.
  std::wstring full(255, L'x');
  Call(custom, L"Add", {L"PdmDocHeader_1", false, 4L, full.c_str()});
  std::wstring description;
  // Try hands back the HRESULT and fills description instead of failing the test, so the refusal
  // itself can be asserted; full + "y" is 256 characters.
  EXPECT_NE(Try(custom, L"Add", DISPATCH_METHOD, {L"PdmDocHeader_2", false, 4L, (full + L"y").c_str()}, nullptr, &description), S_OK);
  EXPECT_NE(description.find(L"255"), std::wstring::npos) << Narrow(description);
  ComPtr<IDispatch> piece = GetObj(custom, L"Item", {L"PdmDocHeader_1"});
  // An over-long put on an existing property is refused as well and leaves its old value, which
  // the next line checks.
  EXPECT_NE(Try(piece, L"Value", DISPATCH_PROPERTYPUT, {(full + L"y").c_str()}), S_OK);
  EXPECT_EQ(Text(Get(piece, L"Value")), full);
  // The refused Add created no property, so only the first one is counted.
  EXPECT_EQ(Long(Get(custom, L"Count")), 1);
}

// Builds a package by hand with details Word need not produce itself: CRLF after the declaration,
// preserved double spaces, an unknown customXml part, rsids and out-of-order pids. After one
// variable is added and the document saved, every part Word had no reason to change must come back
// byte for byte.
TEST_F(Word, APackageMadeElsewhereKeepsWhatTheStandInDoesNotModelByteForByte) {
  // xml:space="preserve" with two trailing spaces, so any re-serialisation of the main part would
  // show in the byte comparison.
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n  <w:body><w:p><w:r>"
      "<w:t xml:space=\"preserve\">Hello  </w:t></w:r></w:p></w:body>\n</w:document>";
  // docVars sits between zoom and rsids; the saved child order is checked later to show the new
  // variable joins this element in place.
  const std::string settings =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<w:settings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:zoom w:percent=\"100\"/>"
      "<w:docVars><w:docVar w:name=\"Old\" w:val=\"kept\"/></w:docVars><w:rsids><w:rsidRoot w:val=\"00A1\"/></w:rsids>"
      "</w:settings>";
  // Irregular spacing and single quotes that a parser and writer would not reproduce, so only a
  // verbatim copy passes the comparison after save.
  const std::string customXml = "<?xml version=\"1.0\"?>\n<root   odd = 'spacing' ><item>1</item></root>\n";
  // Pids 5 then 3, out of order, and the second property is a vt:i4 rather than text.
  const std::string customProps =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
      "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
      "<property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"5\" name=\"PdmDocHeader_1\"><vt:lpwstr>AB</vt:lpwstr></property>"
      "<property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"3\" name=\"Count\"><vt:i4>7</vt:i4></property>"
      "</Properties>";
  std::string file = NativePath("handmade.docx");
  // The content types override only the main part. Settings and custom properties are reached
  // through the relationships and the xml Default type.
  ASSERT_TRUE(WriteZip(file, {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
       "</Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
       "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties\" Target=\"docProps/custom.xml\"/>"
       "</Relationships>"},
      {"word/document.xml", document},
      {"word/_rels/document.xml.rels",
       "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings\" Target=\"settings.xml\"/>"
       "</Relationships>"},
      {"word/settings.xml", settings},
      {"customXml/item1.xml", customXml},
      {"docProps/custom.xml", customProps},
  }));

  ComPtr<IDispatch> doc = Open(Utf8ToWide(file));
  ComPtr<IDispatch> vars = GetObj(doc, L"Variables");
  // The variable from the handmade settings part is readable straight after Open.
  EXPECT_EQ(Text(Get(GetObj(vars, L"Item", {L"Old"}), L"Value")), L"kept");
  ComPtr<IDispatch> custom = GetObj(doc, L"CustomDocumentProperties");
  // In the order the part lists them, whatever their numbers.
  EXPECT_EQ(Text(Get(GetObj(custom, L"Item", {1L}), L"Name")), L"PdmDocHeader_1");
  // Item 2 is the vt:i4 property: its Value reads as the number 7, and the next line shows it
  // reports Type 1, not the 4 used for text.
  EXPECT_EQ(Long(Get(GetObj(custom, L"Item", {2L}), L"Value")), 7);
  EXPECT_EQ(Long(Get(GetObj(custom, L"Item", {2L}), L"Type")), 1);

  // Only the variables change, so settings.xml must be rewritten while every other part stays as
  // written.
  Call(vars, L"Add", {L"PdmDocHeader", L"<PdmDocHeader/>"});
  Call(doc, L"Save");
  Call(doc, L"Close");

  // Whole-string comparisons, so a single changed byte in these parts fails the test.
  EXPECT_EQ(Unzip(file, "customXml/item1.xml"), customXml);
  EXPECT_EQ(Unzip(file, "word/document.xml"), document);
  EXPECT_EQ(Unzip(file, "docProps/custom.xml"), customProps);  // untouched properties are not rewritten
  auto saved = UnzipXml(file, "word/settings.xml");
  pugi::xml_node root = saved->document_element();
  std::vector<std::string> order;
  // Records the root's top-level children in order, to show the save kept the existing layout
  // rather than moving or adding elements.
  for (pugi::xml_node c : root.children()) order.push_back(c.name());
  EXPECT_EQ(order, (std::vector<std::string>{"w:zoom", "w:docVars", "w:rsids"}));
  // The old variable and the new one both end up in the single docVars element.
  auto vars2 = SavedVariables(file);
  EXPECT_EQ(vars2["Old"], "kept");
  EXPECT_EQ(vars2["PdmDocHeader"], "<PdmDocHeader/>");
}

// A package holding only a main part opens with no variables and no custom properties. A save that
// touches neither adds neither part; the first save that needs them adds both, with content type
// overrides and relationships.
TEST_F(Word, APackageWithoutSettingsOrCustomPropertiesGetsThemOnItsFirstSave) {
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body/></w:document>";
  // A .doc name holding a zip package, as Word saves it in this suite.
  std::string file = NativePath("bare.doc");
  ASSERT_TRUE(WriteZip(file, {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
       "</Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
       "</Relationships>"},
      {"word/document.xml", document},
  }));

  // Neither part: no variables and no custom properties, and a save that needs neither adds neither.
  ComPtr<IDispatch> doc = Open(Utf8ToWide(file));
  EXPECT_EQ(Long(Get(GetObj(doc, L"Variables"), L"Count")), 0);
  EXPECT_EQ(Long(Get(GetObj(doc, L"CustomDocumentProperties"), L"Count")), 0);
  // A title change alone goes to the core properties and needs neither settings nor custom
  // properties.
  Put(GetObj(GetObj(doc, L"BuiltInDocumentProperties"), L"Item", {L"Title"}), L"Value", L"Bare");
  Call(doc, L"Save");
  std::vector<std::string> entries = ZipEntries(file);
  // Counted rather than found, so a duplicate entry would show up too.
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "word/settings.xml"), 0);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "docProps/custom.xml"), 0);
  // The untouched main part comes back byte for byte after the save.
  EXPECT_EQ(Unzip(file, "word/document.xml"), document);

  // The first save that needs them adds both parts, named in the content types and related.
  Call(GetObj(doc, L"Variables"), L"Add", {L"PdmDocHeader", kHeader.c_str()});
  Call(GetObj(doc, L"CustomDocumentProperties"), L"Add", {L"PdmDocHeader_1", false, 4L, L"piece"});
  Call(doc, L"Save");
  Call(doc, L"Close");
  // The new settings part holds kHeader exactly, escaped characters included.
  EXPECT_EQ(SavedVariables(file)["PdmDocHeader"], Narrow(kHeader));
  auto props = UnzipXml(file, "docProps/custom.xml");
  EXPECT_STREQ(props->document_element().child("property").attribute("name").value(), "PdmDocHeader_1");
  // Both new parts must appear as overrides with their specific content types, not merely fall
  // under the xml Default.
  auto types = UnzipXml(file, "[Content_Types].xml");
  std::map<std::string, std::string> overrides;
  for (pugi::xml_node o : types->document_element().children("Override"))
    overrides[o.attribute("PartName").value()] = o.attribute("ContentType").value();
  EXPECT_EQ(overrides["/word/settings.xml"], "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml");
  EXPECT_EQ(overrides["/docProps/custom.xml"], "application/vnd.openxmlformats-officedocument.custom-properties+xml");
  // The custom properties part must be related from the package root, with target
  // docProps/custom.xml.
  auto rels = UnzipXml(file, "_rels/.rels");
  bool customRel = false;
  for (pugi::xml_node r : rels->document_element().children("Relationship"))
    customRel |= std::string(r.attribute("Target").value()) == "docProps/custom.xml";
  EXPECT_TRUE(customRel);
  // The settings part must be related from the main part's relationships, with the relative target
  // settings.xml.
  auto docRels = UnzipXml(file, "word/_rels/document.xml.rels");
  bool settingsRel = false;
  for (pugi::xml_node r : docRels->document_element().children("Relationship"))
    settingsRel |= std::string(r.attribute("Target").value()) == "settings.xml";
  EXPECT_TRUE(settingsRel);

  // And Word reads them back.
  doc = Open(Utf8ToWide(file));
  // Reopening proves Word can find the new parts through those relationships.
  EXPECT_EQ(Text(Get(GetObj(GetObj(doc, L"Variables"), L"Item", {L"PdmDocHeader"}), L"Value")), kHeader);
  EXPECT_EQ(Text(Get(GetObj(GetObj(doc, L"CustomDocumentProperties"), L"Item", {L"PdmDocHeader_1"}), L"Value")), L"piece");
}

// Each damaged package must fail Open with one fixed HRESULT, a description that names both the
// file path and the offending part, and no document left in the collection.
TEST_F(Word, DamagedPackagesFailToOpenNamingTheFileAndThePart) {
  // Only a Default entry for xml, with no override for the main part; the cases built on it fail
  // for other reasons.
  const std::string types =
      "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
  const std::string rels =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"word/document.xml\"/></Relationships>";
  const std::string body =
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body/></w:document>";
  const std::string settingsRel =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings\" "
      "Target=\"settings.xml\"/></Relationships>";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;  // empty: not a zip at all
    const wchar_t* expected;
  };
  // Cases in turn: plain text, no content types, no main part, malformed content types, a
  // malformed main part, and malformed settings reached through a relationship.
  const Case cases[] = {
      {"plain.doc", {}, L"no zip archive"},
      {"notypes.doc", {{"_rels/.rels", rels}, {"word/document.xml", body}}, L"[Content_Types].xml"},
      {"nomain.doc", {{"[Content_Types].xml", types}, {"_rels/.rels", rels}}, L"main part \"word/document.xml\""},
      {"badtypes.doc", {{"[Content_Types].xml", "<Types"}, {"_rels/.rels", rels}}, L"[Content_Types].xml"},
      {"badmain.doc", {{"[Content_Types].xml", types}, {"_rels/.rels", rels}, {"word/document.xml", "<w:document>"}},
       L"word/document.xml"},
      {"badsettings.doc",
       {{"[Content_Types].xml", types}, {"_rels/.rels", rels}, {"word/document.xml", body},
        {"word/_rels/document.xml.rels", settingsRel}, {"word/settings.xml", "<w:settings><oops></w:settings>"}},
       L"word/settings.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = NativePath(c.name);
    // An empty entry list stands for a plain text file, written with no zip structure at all.
    if (c.entries.empty()) {
      ASSERT_TRUE(WriteFileBytes(Utf8ToWide(file), "this is plain text, no package"));
    } else {
      ASSERT_TRUE(WriteZip(file, c.entries));
    }
    std::wstring description;
    // Every case expects the same HRESULT, so only the description tells the damaged part apart.
    EXPECT_EQ(Try(Documents(), L"Open", DISPATCH_METHOD, {Utf8ToWide(file).c_str()}, nullptr, &description),
              static_cast<HRESULT>(0x800A1436));
    // The description has to contain the full path exactly as it was passed to Open.
    EXPECT_NE(description.find(Utf8ToWide(file)), std::wstring::npos) << Narrow(description);
    EXPECT_NE(description.find(c.expected), std::wstring::npos) << Narrow(description);
    // Checked after each case, so a document left over by one failed open shows up under that
    // case's trace.
    EXPECT_EQ(Long(Get(Documents(), L"Count")), 0);
  }
}

// The variables and the custom properties are saved where they can be: not into a part of the
// usual name that no relationship makes theirs (it is left as it is), nor under a relationship's
// target that can name no part (a name that is no UTF-8, or holds a control character); the
// document saves and reads them back.
TEST_F(Word, VariablesAndPropertiesAreSavedWhereTheyCanBeWritten) {
  // Prefix for the relationship types that name settings, custom properties and the main part.
  const std::string rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  const std::string relsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> parts;  // put into the saved document
  };
  // The second case breaks the targets in three ways: \xFF and a lone \xC3 make them invalid
  // UTF-8, and \x08 is a control character, so no part can carry those names.
  const Case cases[] = {
      {"stray parts at the usual names",
       {{"word/settings.xml", "<w:settings"}, {"docProps/custom.xml", "<Properties"}}},
      {"targets that name no part",
       {{"word/_rels/document.xml.rels", "<Relationships xmlns=\"" + relsNs + "\"><Relationship Id=\"rId1\" Type=\"" + rels +
                                             "settings\" Target=\"sett\xFFings.xml\"/></Relationships>"},
        {"_rels/.rels", "<Relationships xmlns=\"" + relsNs + "\"><Relationship Id=\"rId1\" Type=\"" + rels +
                            "officeDocument\" Target=\"word/document.xml\"/><Relationship Id=\"rId2\" Type=\"" + rels +
                            "custom-properties\" Target=\"docProps/c\xC3ustom.xml\"/><Relationship Id=\"rId3\" "
                            "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
                            "Target=\"docProps/co\x08re.xml\"/></Relationships>"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case reuses this one path, so the SaveAs below overwrites the previous case's file.
    const std::wstring file = Path(L"where.docx");
    ComPtr<IDispatch> doc = NewDocument();
    Call(doc, L"SaveAs", {file.c_str()});
    Call(doc, L"Close");
    {
      std::string bytes;
      ASSERT_TRUE(ReadFileBytes(file, &bytes));
      office::Package package = office::Package::Read(bytes, file);
      // SetBytes puts each listed part into the package, replacing one of the same name.
      for (const auto& [part, content] : c.parts) package.SetBytes(part, content);
      ASSERT_TRUE(WriteFileBytes(file, package.Write()));
    }
    doc = Open(file);
    Call(GetObj(doc, L"Variables"), L"Add", {L"PdmDocHeader", L"<H/>"});
    Call(GetObj(doc, L"CustomDocumentProperties"), L"Add", {L"Customer", false, 4L, L"ACME"});
    Call(doc, L"Save");
    Call(doc, L"Close");
    for (const auto& [part, content] : c.parts) {
      // Only parts outside _rels are compared: those must be left exactly as they were put, while
      // the relationship parts face no demand here.
      if (part.find("_rels") == std::string::npos) {
        EXPECT_EQ(Unzip(Narrow(file), part), content);
      }
    }
    // Reopening shows the variable and the property were saved somewhere Word reads them back
    // from.
    doc = Open(file);
    EXPECT_EQ(Text(Get(GetObj(GetObj(doc, L"Variables"), L"Item", {L"PdmDocHeader"}), L"Value")), L"<H/>");
    EXPECT_EQ(Text(Get(GetObj(GetObj(doc, L"CustomDocumentProperties"), L"Item", {L"Customer"}), L"Value")), L"ACME");
    Call(doc, L"Close");
  }
}

// A failed save must leave the file's bytes, the Saved flag, the document's name and the open
// document unchanged. A later SaveAs to a good name moves the document to that file, and a failed
// SaveAs after it clears Saved again.
TEST_F(Word, AFailedSaveLeavesTheFileAsItWasAndTheDocumentUnsaved) {
  ComPtr<IDispatch> doc = NewDocument();
  std::wstring file = Path(L"locked.doc");
  Call(doc, L"SaveAs", {file.c_str()});
  Call(doc, L"Close");
  // A snapshot taken before the read-only attribute goes on, compared after each failed save.
  const std::string before = ReadBytes(Narrow(file));
  // The read-only attribute is what makes the reopened document report ReadOnly.
  ASSERT_TRUE(SetFileAttributes(file, FILE_ATTRIBUTE_READONLY));

  doc = Open(file);
  EXPECT_TRUE(Bool(Get(doc, L"ReadOnly")));
  // Any change clears Saved, so the failing Save below has something to write.
  Call(GetObj(doc, L"Variables"), L"Add", {L"PdmDocHeader", L"x"});
  EXPECT_FALSE(Bool(Get(doc, L"Saved")));
  std::wstring description;
  // The description is checked to contain the words read-only.
  EXPECT_EQ(Try(doc, L"Save", DISPATCH_METHOD, {}, nullptr, &description), static_cast<HRESULT>(0x800A11FD));
  EXPECT_NE(description.find(L"read-only"), std::wstring::npos);
  EXPECT_EQ(ReadBytes(Narrow(file)), before);
  EXPECT_FALSE(Bool(Get(doc, L"Saved")));
  // The failed save closes nothing; the one document stays open.
  EXPECT_EQ(Long(Get(Documents(), L"Count")), 1);

  // Saving under a name in a folder that does not exist fails the same way.
  EXPECT_NE(Try(doc, L"SaveAs", DISPATCH_METHOD, {Path(L"missing/folder/x.doc").c_str()}, nullptr, &description), S_OK);
  // The description repeats the requested path exactly as given, forward slashes and all.
  EXPECT_NE(description.find(L"missing/folder/x.doc"), std::wstring::npos) << Narrow(description);
  // A failed SaveAs creates no part of the missing folder.
  EXPECT_FALSE(PathFileExists(Path(L"missing")));
  EXPECT_FALSE(Bool(Get(doc, L"Saved")));
  // The document keeps its old name after the failed SaveAs.
  EXPECT_EQ(Text(Get(doc, L"Name")), L"locked.doc");
  // Under a good name the document becomes that file, writable.
  Call(doc, L"SaveAs", {Path(L"copy.doc").c_str()});
  // The read-only flag belonged to the old file, so the document is writable once it refers to
  // copy.doc.
  EXPECT_FALSE(Bool(Get(doc, L"ReadOnly")));
  EXPECT_EQ(SavedVariables(Narrow(Path(L"copy.doc")))["PdmDocHeader"], "x");
  // Writing the copy never touched the read-only original.
  EXPECT_EQ(ReadBytes(Narrow(file)), before);
  // A saved document whose save fails is unsaved afterwards: the save's properties are not on disk.
  EXPECT_TRUE(Bool(Get(doc, L"Saved")));
  const std::string copy = ReadBytes(Narrow(Path(L"copy.doc")));
  // Fails like the earlier SaveAs into a missing folder. Saved turns false although nothing
  // changed, while the name and the bytes of copy.doc stay as they were.
  EXPECT_NE(Try(doc, L"SaveAs", DISPATCH_METHOD, {Path(L"missing/folder/y.doc").c_str()}), S_OK);
  EXPECT_FALSE(Bool(Get(doc, L"Saved")));
  EXPECT_EQ(Text(Get(doc, L"Name")), L"copy.doc");
  EXPECT_EQ(ReadBytes(Narrow(Path(L"copy.doc"))), copy);
}

// While a document is open its file cannot be deleted, overwritten or moved, though it can be
// read, and Word can still save into it. Closing the document releases the file.
TEST_F(Word, AnOpenDocumentHoldsItsFileAgainstDeletingAndOverwriting) {
  ComPtr<IDispatch> doc = NewDocument();
  std::wstring file = Path(L"held.doc");
  Call(doc, L"SaveAs", {file.c_str()});
  // Delete is refused with a sharing violation, read from GetLastError straight afterwards.
  EXPECT_FALSE(DeleteFile(file));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(WriteFileBytes(file, "overwritten", true));
  // Moving is refused as well; the flags argument is 0.
  EXPECT_FALSE(MoveFileEx(file, Path(L"moved.doc"), 0));
  std::string bytes;
  EXPECT_TRUE(ReadFileBytes(file, &bytes));  // reading is shared
  // Saving again works while the document holds its file.
  Call(GetObj(doc, L"Variables"), L"Add", {L"A", L"1"});
  // Saving goes through the document's own hold on the file, so the hold does not stop Word's own
  // writes.
  Call(doc, L"Save");
  EXPECT_EQ(SavedVariables(Narrow(file))["A"], "1");
  Call(doc, L"Close");
  // Deletion succeeds once Close has run, so the hold lasts exactly as long as the document is
  // open.
  EXPECT_TRUE(DeleteFile(file));
}

// A document that was never saved has no path, so Save opens the Save As dialog. Cancelling fails
// the Save and leaves the document unsaved; picking a name without an extension saves under that
// name plus .doc.
TEST_F(Word, ANewDocumentAsksForItsNameOnItsFirstSave) {
  ComPtr<IDispatch> doc = NewDocument();
  EXPECT_EQ(Text(Get(doc, L"Name")), L"Document1");
  EXPECT_EQ(Text(Get(doc, L"Path")), L"");
  // The scripted step cancels the next dialog captioned Save As, which makes Save return the
  // HRESULT checked below.
  Script().Then(ui::Step::Cancel(ui::Expect::Caption(L"Save As")));
  std::wstring description;
  EXPECT_EQ(Try(doc, L"Save", DISPATCH_METHOD, {}, nullptr, &description), static_cast<HRESULT>(0x800A1066));
  EXPECT_FALSE(Bool(Get(doc, L"Saved")));
  // The picked path has no extension; the next assertions show .doc is added.
  Script().Then(ui::Step::PickFile(ui::Expect::Caption(L"Save As"), {Path(L"Named")}));
  Call(doc, L"Save");
  EXPECT_EQ(Text(Get(doc, L"Name")), L"Named.doc");  // the picker adds the default extension
  // FullName is the resolved absolute form of the path, not the form typed into the picker.
  EXPECT_EQ(Text(Get(doc, L"FullName")), ResolvePath(Path(L"Named.doc")));
  EXPECT_TRUE(FileExists(Path(L"Named.doc")));
  const ui::ShownRecord* picker = Script().Last(ui::ShownKind::FileSave);
  ASSERT_NE(picker, nullptr);
  // The picker offered the document's current name with the default extension as its starting
  // text.
  EXPECT_EQ(picker->text, L"Document1.doc");
  // No unexpected dialog appeared, and the zero pending steps below show both queued answers were
  // used.
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_EQ(Script().PendingSteps(), 0u);
}

// With Word hidden, Close drops changes without asking. With Word visible, Close asks: Cancel
// keeps the document open and fails the call, Yes saves, and SaveChanges 0 closes without asking
// and discards.
TEST_F(Word, ClosingAndQuittingAskAboutUnsavedChangesOnlyInAVisibleWord) {
  ComPtr<IDispatch> doc = NewDocument();
  std::wstring file = Path(L"ask.doc");
  Call(doc, L"SaveAs", {file.c_str()});
  Call(GetObj(doc, L"Variables"), L"Add", {L"A", L"1"});
  // Hidden (automation): closing drops the change without asking.
  Call(doc, L"Close");
  // Nothing was shown, and the file holds no variables, since the change was discarded.
  EXPECT_TRUE(Script().Shown().empty());
  EXPECT_TRUE(SavedVariables(Narrow(file)).empty());

  // Making Word visible is what switches Close to asking.
  Put(word_, L"Visible", true);
  doc = Open(file);
  Call(GetObj(doc, L"Variables"), L"Add", {L"A", L"2"});
  // Two answers are queued in order. The first, matched on caption alone, cancels; the second also
  // checks the message, which names the file, and answers Yes.
  Script()
      .Then(ui::Step::Answer(ui::Expect::Box(L"Microsoft Word"), IDCANCEL))
      .Then(ui::Step::Answer(ui::Expect::Box(L"Microsoft Word", L"Do you want to save the changes you made to ask.doc?"), IDYES));
  // The cancelled Close fails with this HRESULT and leaves the document open, as the Count check
  // shows.
  EXPECT_EQ(Try(doc, L"Close", DISPATCH_METHOD, {}), static_cast<HRESULT>(0x800A1066));  // cancelled: still open
  EXPECT_EQ(Long(Get(Documents(), L"Count")), 1);
  Call(doc, L"Close");
  EXPECT_EQ(SavedVariables(Narrow(file))["A"], "2");
  // SaveChanges 0 closes without a question.
  doc = Open(file);
  Call(GetObj(doc, L"Variables"), L"Add", {L"B", L"3"});
  // SaveChanges 0: the document closes at once and variable B never reaches the file.
  Call(doc, L"Close", {0L});
  EXPECT_EQ(SavedVariables(Narrow(file)).count("B"), 0u);
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_EQ(Script().PendingSteps(), 0u);
}

// Seven shapes are inserted in every linked, floating and picture combination. Each kind reports
// its Type from the right collection, only linked shapes have a LinkFormat, and re-pointing a link
// writes its new path as a file URL into an external relationship.
TEST_F(Word, ShapesTellTheirKindsAndLinkedOnesTheirSources) {
  // The same four bytes serve for every source file these shapes point to.
  for (const wchar_t* name : {L"book.xls", L"pic.bmp", L"embed.bin"}) ASSERT_TRUE(WriteFileBytes(Path(name), "BMxx"));
  ComPtr<IDispatch> doc = NewDocument();
  // Following the trailing comments, the third argument marks a link and the fourth a floating
  // shape.
  ASSERT_EQ(office::user::InsertWordObject(doc, Path(L"book.xls"), true, true), S_OK);       // floating, linked: 10
  ASSERT_EQ(office::user::InsertWordObject(doc, Path(L"embed.bin"), false, true), S_OK);     // floating, embedded: 7
  ASSERT_EQ(office::user::InsertWordObject(doc, Path(L"book.xls"), true, false), S_OK);      // inline, linked: 2
  ASSERT_EQ(office::user::InsertWordObject(doc, Path(L"embed.bin"), false, false), S_OK);    // inline, embedded: 1
  ASSERT_EQ(office::user::InsertWordPicture(doc, Path(L"pic.bmp"), true, false), S_OK);      // inline, linked picture: 4
  ASSERT_EQ(office::user::InsertWordPicture(doc, Path(L"pic.bmp"), false, false), S_OK);     // inline picture: 3
  ASSERT_EQ(office::user::InsertWordPicture(doc, Path(L"pic.bmp"), true, true), S_OK);       // floating, linked picture: 11
  std::wstring file = Path(L"shapes.doc");
  Call(doc, L"SaveAs", {file.c_str()});
  Call(doc, L"Close");

  doc = Open(file);
  // Gathers the Type of each item from 1 to Count in the named collection, in collection order.
  auto types = [&](const wchar_t* collection) {
    std::vector<long> out;
    ComPtr<IDispatch> shapes = GetObj(doc, collection);
    // Count is read again on each pass through the loop.
    for (long i = 1; i <= Long(Get(shapes, L"Count")); ++i) out.push_back(Long(Get(GetObj(shapes, L"Item", {i}), L"Type")));
    return out;
  };
  // Floating shapes come in insertion order (10, 7, 11), apart from the inline ones in the next
  // line.
  EXPECT_EQ(types(L"Shapes"), (std::vector<long>{10, 7, 11}));
  EXPECT_EQ(types(L"InlineShapes"), (std::vector<long>{2, 1, 4, 3}));
  // Each shape came in a paragraph of its own before the body's section properties, which stay last.
  auto main = UnzipXml(Narrow(file), "word/document.xml");
  std::vector<std::string> body;
  // Eight paragraphs for seven inserted shapes, then w:sectPr, which must stay the last child of
  // the body.
  for (pugi::xml_node c : main->document_element().child("w:body").children()) body.push_back(c.name());
  EXPECT_EQ(body, (std::vector<std::string>{"w:p", "w:p", "w:p", "w:p", "w:p", "w:p", "w:p", "w:p", "w:sectPr"}));
  // Inline item 1 is the linked workbook (Type 2), so it has a LinkFormat whose source is the
  // resolved path.
  ComPtr<IDispatch> linked = GetObj(GetObj(doc, L"InlineShapes"), L"Item", {1L});
  ComPtr<IDispatch> link = GetObj(linked, L"LinkFormat");
  EXPECT_EQ(Text(Get(link, L"SourceFullName")), ResolvePath(Path(L"book.xls")));
  // Inline item 2 is embedded (Type 1), so asking for its LinkFormat fails.
  EXPECT_NE(Try(GetObj(GetObj(doc, L"InlineShapes"), L"Item", {2L}), L"LinkFormat", DISPATCH_PROPERTYGET, {}), S_OK);

  // Re-pointing the link: the relationship's target becomes a file URL of the new path.
  std::wstring moved = Path(L"other folder/book.xls");
  // The new path is accepted even though nothing exists there; only Update checks the source.
  Put(link, L"SourceFullName", moved.c_str());
  EXPECT_NE(Try(link, L"Update", DISPATCH_METHOD, {}), S_OK);  // the new source does not exist yet
  ASSERT_TRUE(EnsureDirectory(Path(L"other folder")));
  ASSERT_TRUE(WriteFileBytes(moved, "x"));
  Call(link, L"Update");
  Call(doc, L"Save");
  auto rels = UnzipXml(Narrow(file), "word/_rels/document.xml.rels");
  std::vector<std::string> external;
  for (pugi::xml_node r : rels->document_element().children("Relationship"))
    if (std::string(r.attribute("TargetMode").value()) == "External") external.push_back(r.attribute("Target").value());
  std::string movedUrl = "file:///" + Narrow(ResolvePath(moved)).substr(1);
  std::string::size_type blank = movedUrl.find(' ');
  movedUrl.replace(blank, 1, "%20");
  EXPECT_NE(std::find(external.begin(), external.end(), movedUrl), external.end()) << movedUrl;
  // Four external relationships: the two workbook links, one of them re-pointed, and the two
  // linked pictures.
  EXPECT_EQ(external.size(), 4u);  // the two links to the workbook (one re-pointed), the two linked pictures
}

// Every shape is found by its id however the document came by its shapes: read from a template,
// inserted in mixed kinds with variables taking ids in between, read back from the saved file
// (after its variables) and inserted again. The ids of variables and ids past the last name no
// shape; re-pointing the links by id, last first, reaches each its own shape.
TEST_F(Word, EveryShapeIsFoundByItsIdHoweverItsShapesCame) {
  const std::wstring book = Path(L"book.xls"), pic = Path(L"pic.bmp"), embedded = Path(L"embed.bin");
  for (const std::wstring& file : {book, pic, embedded}) ASSERT_TRUE(WriteFileBytes(file, "BMxx"));
  // Every variable gets the value v; only its id matters for the checks below.
  auto addVariable = [](IDispatch* doc, const wchar_t* name) { Call(GetObj(doc, L"Variables"), L"Add", {name, L"v"}); };

  // The template holds one variable and two linked shapes, so the document made from it starts
  // with shapes and a variable that took ids.
  ComPtr<IDispatch> source = NewDocument();
  addVariable(source.get(), L"First");
  ASSERT_EQ(office::user::InsertWordObject(source, book, true, false), S_OK);  // inline, linked
  ASSERT_EQ(office::user::InsertWordPicture(source, pic, true, true), S_OK);   // floating, linked picture
  const std::wstring dot = Path(L"shapes.dot");
  Call(source, L"SaveAs", {dot.c_str()});
  Call(source, L"Close");

  // Add with a template path starts the document from shapes.dot, whose two shapes come with it.
  ComPtr<IDispatch> doc = Obj(Call(Documents(), L"Add", {dot.c_str()}));
  ASSERT_EQ(office::user::InsertWordObject(doc, embedded, false, true), S_OK);  // floating, embedded
  addVariable(doc.get(), L"Second");
  ASSERT_EQ(office::user::InsertWordObject(doc, book, true, true), S_OK);       // floating, linked
  ASSERT_EQ(office::user::InsertWordPicture(doc, pic, true, false), S_OK);      // inline, linked picture
  addVariable(doc.get(), L"Third");
  ASSERT_EQ(office::user::InsertWordObject(doc, embedded, false, false), S_OK); // inline, embedded
  const std::wstring file = Path(L"shapes.doc");
  Call(doc, L"SaveAs", {file.c_str()});
  Call(doc, L"Close");
  doc = Open(file);
  addVariable(doc.get(), L"Fourth");
  ASSERT_EQ(office::user::InsertWordObject(doc, book, true, false), S_OK);      // inline, linked
  ASSERT_EQ(office::user::InsertWordPicture(doc, pic, false, true), S_OK);      // floating picture

  // Native gives the implementing WordDocument behind the dispatch pointer, so the shape and
  // variable lists can be inspected directly.
  ComPtr<office::WordDocument> native = office::Native<office::WordDocument>(doc.get());
  ASSERT_NE(native, nullptr);
  // Eight shapes: two from the template, four inserted, then two more after reopening.
  ASSERT_EQ(native->Shapes().size(), 8u);
  long top = 0;
  for (const office::WordShape& shape : native->Shapes()) {
    // Compared by address, so ShapeById must return a pointer to the very element that Shapes()
    // iterates over, not a copy.
    EXPECT_EQ(native->ShapeById(shape.id), &shape) << shape.id;
    top = std::max(top, shape.id);
  }
  // Four variables: First from the template, then Second, Third and Fourth.
  ASSERT_EQ(native->Variables().size(), 4u);
  // Variables and shapes draw ids from shared numbering, so each variable's id must find no shape.
  for (const office::WordDocument::Variable& variable : native->Variables())
    EXPECT_EQ(native->ShapeById(variable.id), nullptr) << variable.id;
  // Zero, a negative id, and ids just past and well past the highest shape id all find nothing.
  for (long none : {0L, -1L, top + 1, top + 100}) EXPECT_EQ(native->ShapeById(none), nullptr) << none;

  // The linked shapes of both collections, re-pointed last first, each to a file of its own.
  std::vector<ComPtr<IDispatch>> links;
  for (const wchar_t* collection : {L"Shapes", L"InlineShapes"}) {
    ComPtr<IDispatch> shapes = GetObj(doc, collection);
    for (long i = 1; i <= Long(Get(shapes, L"Count")); ++i) {
      ComPtr<IDispatch> shape = GetObj(shapes, L"Item", {i});
      const long type = Long(Get(shape, L"Type"));
      // Types 10, 11, 2 and 4 are the linked kinds, as the Type comments in the previous test list
      // them.
      if (type == 10 || type == 11 || type == 2 || type == 4) links.push_back(GetObj(shape, L"LinkFormat"));
    }
  }
  // Five linked shapes: two from the template, the floating linked object and the inline linked
  // picture, and the inline link added after reopening.
  ASSERT_EQ(links.size(), 5u);
  // For example, target(2) is the resolved path of moved2.bin.
  auto target = [&](std::size_t i) { return ResolvePath(Path(L"moved" + std::to_wstring(i) + L".bin")); };
  // i-- > 0 runs i from 4 down to 0, so each put happens after later shapes have already been
  // re-pointed.
  for (std::size_t i = links.size(); i-- > 0;) Put(links[i], L"SourceFullName", target(i).c_str());
  // Each link reports exactly its own target, so no put reached the wrong shape.
  for (std::size_t i = 0; i < links.size(); ++i) EXPECT_EQ(Text(Get(links[i], L"SourceFullName")), target(i)) << i;
}

// A link its package names by a relative target is read from the document's folder: after a Save
// As to another folder, from the new one, and so again when the saved file is opened.
TEST_F(Word, ARelativeLinkIsReadFromTheFolderTheDocumentIsSavedIn) {
  for (const wchar_t* folder : {L"first", L"second"}) ASSERT_TRUE(EnsureDirectory(Path(folder)));
  ASSERT_TRUE(WriteFileBytes(Path(L"first/book.xls"), "BMxx"));
  ASSERT_TRUE(WriteFileBytes(Path(L"first/pic.bmp"), "BMxx"));
  ComPtr<IDispatch> doc = NewDocument();
  ASSERT_EQ(office::user::InsertWordObject(doc, Path(L"first/book.xls"), true, false), S_OK);  // inline, linked
  ASSERT_EQ(office::user::InsertWordPicture(doc, Path(L"first/pic.bmp"), true, true), S_OK);  // floating, linked picture
  const std::wstring first = Path(L"first/report.doc"), second = Path(L"second/report.doc");
  Call(doc, L"SaveAs", {first.c_str()});
  Call(doc, L"Close");
  // From here on, the package's link targets are relative, so the sources have to be resolved
  // against the document's folder.
  ASSERT_TRUE(MakeLinksRelative(Narrow(first), "word/_rels/document.xml.rels"));

  // The sources of the first inline shape (the workbook) and the first floating shape (the
  // picture), in that order.
  auto sources = [](IDispatch* document) {
    return std::vector<std::wstring>{
        Text(Get(GetObj(GetObj(GetObj(document, L"InlineShapes"), L"Item", {1L}), L"LinkFormat"), L"SourceFullName")),
        Text(Get(GetObj(GetObj(GetObj(document, L"Shapes"), L"Item", {1L}), L"LinkFormat"), L"SourceFullName"))};
  };
  // The expected resolved paths of both files inside the given folder.
  auto in = [&](const wchar_t* folder) {
    const std::wstring f(folder);
    return std::vector<std::wstring>{ResolvePath(Path(f + L"/book.xls")), ResolvePath(Path(f + L"/pic.bmp"))};
  };
  doc = Open(first);
  EXPECT_EQ(sources(doc.get()), in(L"first"));
  // A link format taken before the Save As reads the new folder too.
  ComPtr<IDispatch> kept = GetObj(GetObj(GetObj(doc, L"InlineShapes"), L"Item", {1L}), L"LinkFormat");
  // Only the document is saved to second; the linked files themselves stay in first.
  Call(doc, L"SaveAs", {second.c_str()});
  // Path is the new folder, resolved.
  EXPECT_EQ(Text(Get(doc, L"Path")), ResolvePath(Path(L"second")));
  EXPECT_EQ(sources(doc.get()), in(L"second"));
  // The LinkFormat object fetched before the SaveAs resolves its source afresh rather than keeping
  // the old folder.
  EXPECT_EQ(Text(Get(kept, L"SourceFullName")), in(L"second")[0]);
  Call(doc, L"Close");
  // The relative targets survive the save, so the reopened file resolves against second as well.
  doc = Open(second);
  EXPECT_EQ(sources(doc.get()), in(L"second"));
}

// A collection walked by Count and Item keeps its list between calls; a shape inserted after the
// first walk is seen by the next one, through the same collection object.
TEST_F(Word, ShapeCollectionsFollowInsertedShapes) {
  ASSERT_TRUE(WriteFileBytes(Path(L"book.xls"), "BMxx"));
  ComPtr<IDispatch> doc = NewDocument();
  // Both collection objects are fetched once and reused across every insertion below.
  ComPtr<IDispatch> floating = GetObj(doc, L"Shapes"), inlined = GetObj(doc, L"InlineShapes");
  EXPECT_EQ(Long(Get(floating, L"Count")), 0);
  EXPECT_EQ(Long(Get(inlined, L"Count")), 0);
  // A floating linked object raises the Shapes count only.
  ASSERT_EQ(office::user::InsertWordObject(doc, Path(L"book.xls"), true, true), S_OK);
  EXPECT_EQ(Long(Get(floating, L"Count")), 1);
  EXPECT_EQ(Long(Get(inlined, L"Count")), 0);
  ASSERT_EQ(office::user::InsertWordObject(doc, Path(L"book.xls"), true, false), S_OK);
  ASSERT_EQ(office::user::InsertWordObject(doc, Path(L"book.xls"), false, false), S_OK);
  EXPECT_EQ(Long(Get(floating, L"Count")), 1);
  ASSERT_EQ(Long(Get(inlined, L"Count")), 2);
  // Inline items keep insertion order: the linked workbook (Type 2), then the embedded file (Type
  // 1).
  EXPECT_EQ(Long(Get(GetObj(inlined, L"Item", {1L}), L"Type")), 2);
  EXPECT_EQ(Long(Get(GetObj(inlined, L"Item", {2L}), L"Type")), 1);
  // Index 3 is past Count, so Item fails instead of returning an empty object.
  EXPECT_NE(Try(inlined, L"Item", DISPATCH_PROPERTYGET, {3L}), S_OK);
}

// The enumerator a collection hands out walks the shapes the document had when it was asked for,
// making each shape's object only when it reaches it (it holds none, so a shape reached twice comes
// as two objects); a clone goes on from its original's place.
TEST_F(Word, AShapeEnumeratorWalksTheShapesOfItsMoment) {
  const std::wstring book = Path(L"book.xls"), embedded = Path(L"embed.bin");
  ASSERT_TRUE(WriteFileBytes(book, "BMxx"));
  ASSERT_TRUE(WriteFileBytes(embedded, "BMxx"));
  ComPtr<IDispatch> doc = NewDocument();
  ASSERT_EQ(office::user::InsertWordObject(doc, book, true, false), S_OK);      // inline, linked: 2
  ASSERT_EQ(office::user::InsertWordObject(doc, embedded, false, false), S_OK); // inline, embedded: 1
  ASSERT_EQ(office::user::InsertWordObject(doc, book, true, true), S_OK);       // floating: not inline
  _variant_t enumerator;
  // A get of DISPID_NEWENUM returns the enumerator as an IUnknown inside the variant.
  ASSERT_EQ(DispatchInvoke(GetObj(doc, L"InlineShapes").get(), DISPID_NEWENUM, DISPATCH_PROPERTYGET, {}, &enumerator),
            S_OK);
  ASSERT_EQ(enumerator.vt, VT_UNKNOWN);
  ComPtr<IEnumVARIANT> items;
  ASSERT_EQ(enumerator.punkVal->QueryInterface(IEnumVARIANT::kIid, reinterpret_cast<void**>(items.put())), S_OK);
  // Inserted after the enumerator was made, so the walk below does not see it.
  ASSERT_EQ(office::user::InsertWordObject(doc, book, true, false), S_OK);  // after the enumerator was made

  // Fetches one item and records its Type on S_OK, then returns the HRESULT so callers stop on
  // S_FALSE.
  auto next = [](IEnumVARIANT* e, std::vector<long>* types) {
    _variant_t item;
    ULONG fetched = 0;
    HRESULT hr = e->Next(1, &item, &fetched);
    if (hr == S_OK) {
      EXPECT_EQ(fetched, 1u);
      EXPECT_EQ(item.vt, VT_DISPATCH);
      types->push_back(Long(Get(item.pdispVal, L"Type")));
    }
    return hr;
  };
  std::vector<long> types;
  // All the work happens in the condition, so the loop body stays empty.
  while (next(items.get(), &types) == S_OK) {
  }
  // Only the two inline shapes that existed when the enumerator was made appear; the floating one
  // and the later insertion do not.
  EXPECT_EQ(types, (std::vector<long>{2, 1}));

  // A shape's object is made as the walk reaches it, not kept: the first shape reached again after
  // a Reset comes as a new object of the same shape (while the first object still lives).
  {
    ASSERT_EQ(items->Reset(), S_OK);
    _variant_t first, again;
    // A null fetched-count pointer is accepted when one item is asked for.
    ASSERT_EQ(items->Next(1, &first, nullptr), S_OK);
    ASSERT_EQ(items->Reset(), S_OK);
    ASSERT_EQ(items->Next(1, &again, nullptr), S_OK);
    ASSERT_EQ(first.vt, VT_DISPATCH);
    ASSERT_EQ(again.vt, VT_DISPATCH);
    // first is still held, yet again is a different object, so nothing caches shape objects
    // between walks.
    EXPECT_NE(first.pdispVal, again.pdispVal);
    EXPECT_EQ(Text(Get(GetObj(again.pdispVal, L"LinkFormat"), L"SourceFullName")), ResolvePath(book));
  }

  // Several at once, Skip and a clone.
  ASSERT_EQ(items->Reset(), S_OK);
  VARIANT many[3];
  ULONG fetched = 0;
  // Three are asked for but two remain, so Next returns S_FALSE and sets fetched to 2.
  EXPECT_EQ(items->Next(3, many, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(Text(Get(GetObj(many[0].pdispVal, L"LinkFormat"), L"SourceFullName")), ResolvePath(book));
  // Only the fetched entries hold values that need releasing.
  for (ULONG i = 0; i < fetched; ++i) VariantClear(&many[i]);
  ASSERT_EQ(items->Reset(), S_OK);
  // After Skip(1) the position is 1, and the clone starts from that same place.
  EXPECT_EQ(items->Skip(1), S_OK);
  ComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(items->Clone(clone.put()), S_OK);
  types.clear();
  EXPECT_EQ(next(clone.get(), &types), S_OK);
  EXPECT_EQ(next(clone.get(), &types), S_FALSE);
  EXPECT_EQ(next(items.get(), &types), S_OK);
  // The clone yields the second shape (Type 1) and then ends. The original, unaffected by the
  // clone, also yields the second shape, so the record is 1, 1.
  EXPECT_EQ(types, (std::vector<long>{1, 1}));
  // From position 2 there is nothing left to skip, so Skip returns S_FALSE.
  EXPECT_EQ(items->Skip(5), S_FALSE);

  // The shapes of a closed document are gone, however they are reached.
  ASSERT_EQ(items->Reset(), S_OK);
  // Close with 0 discards the changes; the enumerator and its shape list outlive the document.
  Call(doc, L"Close", {0L});
  _variant_t item;
  // Next still hands out an item, but using that item fails once its document is closed.
  ASSERT_EQ(items->Next(1, &item, &fetched), S_OK);
  EXPECT_NE(Try(item.pdispVal, L"Type", DISPATCH_PROPERTYGET, {}), S_OK);
}

// A simple field nested inside another (a document a user is sent may hold one): updating them
// rewrites the inner one before the outer one's result replaces it, and the document saves the
// outer result alone.
TEST_F(Word, AFieldNestedInAnotherIsUpdatedWithIt) {
  // A FILENAME field is wrapped by hand inside a second FILENAME field. Updating must rewrite the
  // inner one first and then let the outer result replace the whole content, so the saved main
  // part holds a single text run.
  ComPtr<IDispatch> doc = NewDocument();
  ASSERT_EQ(office::user::InsertWordField(doc, L"FILENAME", office::user::WordStory::Body), S_OK);
  const std::wstring file = Path(L"nested.docx");
  Call(doc, L"SaveAs", {file.c_str()});
  Call(doc, L"Close");
  // Rewrites the main part so that the existing simple field sits inside a new outer one, between
  // runs with the text outer and after.
  RewritePart(file, "word/document.xml", [](const std::string& xml) {
    const std::size_t begin = xml.find("<w:fldSimple");
    const std::size_t end = xml.find("</w:fldSimple>", begin);
    // Without a simple field there is nothing to nest, so the part is returned unchanged and the
    // failure recorded.
    if (begin == std::string::npos || end == std::string::npos) {
      ADD_FAILURE() << "no simple field in the body";
      return xml;
    }
    // close is the index just past the inner field's end tag, so the substr calls keep everything
    // after it intact.
    const std::size_t close = end + std::string("</w:fldSimple>").size();
    return xml.substr(0, begin) + "<w:fldSimple w:instr=\" FILENAME \"><w:r><w:t>outer</w:t></w:r>" +
           xml.substr(begin, close - begin) + "<w:r><w:t>after</w:t></w:r></w:fldSimple>" + xml.substr(close);
  });

  doc = Obj(Call(Documents(), L"Open", {file.c_str()}));
  Call(GetObj(doc, L"Fields"), L"Update");
  Call(doc, L"Save");
  Call(doc, L"Close");
  std::string all;
  auto xml = UnzipXml(Narrow(file), "word/document.xml");
  // All w:t texts joined with |, so a leftover inner, outer or after run would show up as an extra
  // entry.
  for (pugi::xpath_node t : xml->select_nodes("//w:t")) all += std::string(t.node().text().get()) + "|";
  EXPECT_EQ(all, "nested.docx|");
}

// Fields are placed in the body, header and footer. Each story's fields are updated through its
// own range, and the saved parts hold the variable's value, the property's value, the file name
// and the error text for a missing variable.
TEST_F(Word, FieldsUpdateFromVariablesPropertiesAndTheFileName) {
  ComPtr<IDispatch> doc = NewDocument();
  Call(GetObj(doc, L"Variables"), L"Add", {L"PdmDocHeader", L"<H/>"});
  Call(GetObj(doc, L"CustomDocumentProperties"), L"Add", {L"DOC_KEY", false, 4L, L"D-77"});
  ASSERT_EQ(office::user::InsertWordField(doc, L"DOCVARIABLE PdmDocHeader", office::user::WordStory::Body), S_OK);
  ASSERT_EQ(office::user::InsertWordField(doc, L"DOCPROPERTY \"DOC_KEY\"", office::user::WordStory::Header), S_OK);
  ASSERT_EQ(office::user::InsertWordField(doc, L"FILENAME", office::user::WordStory::Footer), S_OK);
  // A variable that does not exist, so its result is the error text checked on the last line.
  ASSERT_EQ(office::user::InsertWordField(doc, L"DOCVARIABLE Missing", office::user::WordStory::Footer), S_OK);
  std::wstring file = Path(L"fields.doc");
  Call(doc, L"SaveAs", {file.c_str()});

  // The document's Fields collection counts only the body field; header and footer fields are
  // reached through their own ranges below.
  EXPECT_EQ(Long(Get(GetObj(doc, L"Fields"), L"Count")), 1);
  Call(GetObj(doc, L"Fields"), L"Update");
  ComPtr<IDispatch> section = GetObj(GetObj(doc, L"Sections"), L"Item", {1L});
  for (const wchar_t* which : {L"Headers", L"Footers"}) {
    ComPtr<IDispatch> list = GetObj(section, which);
    for (long k = 1; k <= 3; ++k) {
      ComPtr<IDispatch> hf = GetObj(list, L"Item", {k});
      // For both headers and footers only item 1 exists, since the inserted fields created just
      // that one.
      EXPECT_EQ(Bool(Get(hf, L"Exists")), k == 1) << Narrow(which) << " " << k;
      if (Bool(Get(hf, L"Exists"))) Call(GetObj(GetObj(hf, L"Range"), L"Fields"), L"Update");
    }
  }
  Call(doc, L"Save");
  auto text = [&](const std::string& part) {
    std::string all;
    auto xml = UnzipXml(Narrow(file), part);
    for (pugi::xpath_node t : xml->select_nodes("//w:t")) all += std::string(t.node().text().get()) + "|";
    return all;
  };
  // The body field's result is the raw variable value <H/>, stored as text.
  EXPECT_EQ(text("word/document.xml"), "<H/>|");
  EXPECT_EQ(text("word/header1.xml"), "D-77|");
  // Footer fields in insertion order: the file name, then the error text for the missing variable.
  EXPECT_EQ(text("word/footer1.xml"), "fields.doc|Error! No document variable supplied.|");
}

TEST_F(Word, EventsFollowTheActiveDocument) {
  // The sink uses Word's application event interface and dispatch table, so event names map to the
  // handlers set next.
  ComPtr<EventSink> sink = CreateInstance<EventSink>(office::kWordApplicationEventsIid, &office::kWordApplicationEventsTable);
  std::vector<std::wstring> seen;
  sink->On(L"DocumentChange", [&](std::span<VARIANT>) { seen.push_back(L"change"); });
  // args[0] is the activated document and args[1] its window; both names are recorded.
  sink->On(L"WindowActivate", [&](std::span<VARIANT> args) {
    seen.push_back(L"activate " + Text(Get(args[0].pdispVal, L"Name")) + L" " + Text(Get(args[1].pdispVal, L"Caption")));
  });
  // Connected before any document exists, so every event from the first Add is seen.
  ASSERT_EQ(sink->Connect(word_), S_OK);
  ComPtr<IDispatch> first = NewDocument();
  ComPtr<IDispatch> second = NewDocument();
  Call(first, L"Activate");
  Call(second, L"Close");
  Call(first, L"Close");
  // Each Add and the Activate give an activation followed by a change. Each Close gives only a
  // change, hence the two trailing entries.
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"activate Document1 Document1", L"change", L"activate Document2 Document2",
                                             L"change", L"activate Document1 Document1", L"change", L"change"}));
  sink->Disconnect();
}

TEST_F(Word, TheAddInTemplateBecomesTheContextAndWordAsksAboutTemplatesLeftChanged) {
  // A template file, made in Word.
  ComPtr<IDispatch> made = NewDocument();
  // A .dot name, so SaveAs writes a template; the content type check below shows it.
  std::wstring tpl = Path(L"VixWordTemplate.dot");
  Call(made, L"SaveAs", {tpl.c_str()});
  Call(made, L"Close");
  auto types = UnzipXml(Narrow(tpl), "[Content_Types].xml");
  bool isTemplate = false;
  for (pugi::xml_node o : types->document_element().children("Override"))
    if (std::string(o.attribute("ContentType").value()).find("template.main") != std::string::npos) isTemplate = true;
  EXPECT_TRUE(isTemplate);

  Put(word_, L"Visible", true);
  // The context Word starts with, kept so it can be restored before Quit.
  ComPtr<IDispatch> saved = GetObj(word_, L"CustomizationContext");
  EXPECT_EQ(Text(Get(saved, L"Name")), L"Normal.dot");
  // The second argument installs the add-in, as the Installed check shows.
  Call(GetObj(word_, L"AddIns"), L"Add", {tpl.c_str(), true});
  EXPECT_TRUE(Bool(Get(GetObj(GetObj(word_, L"AddIns"), L"Item", {1L}), L"Installed")));
  ComPtr<IDispatch> addin = GetObj(GetObj(word_, L"Templates"), L"Item", {tpl.c_str()});
  // The add-in template is wrapped in a variant as an IDispatch to become the customization
  // context.
  Put(word_, L"CustomizationContext", _variant_t(static_cast<IDispatch*>(addin)));
  // Building a bar changes the context template, not Normal.
  ComPtr<IDispatch> bars = GetObj(word_, L"CommandBars");
  // Adding a command bar changes the context template only; Normal stays marked saved.
  Call(bars, L"Add", {L"PDM", 1L, false, true});
  EXPECT_FALSE(Bool(Get(addin, L"Saved")));
  EXPECT_TRUE(Bool(Get(saved, L"Saved")));
  // The context goes back to Normal before Quit, yet the add-in template stays changed and is
  // asked about.
  Put(word_, L"CustomizationContext", _variant_t(static_cast<IDispatch*>(saved)));
  // Left changed, Word asks about it when it ends; marked saved, it does not.
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Microsoft Word", L"Do you want to save the changes you made to VixWordTemplate.dot?"),
                                 IDNO));
  // With Word visible, Quit asks about the changed template, and the No answer discards the
  // change.
  Call(word_, L"Quit");
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_EQ(Script().PendingSteps(), 0u);

  // The old application has quit, so the test continues with a new one, set up the same way.
  word_ = Create(L"Word.Application");
  Put(word_, L"Visible", true);
  Call(GetObj(word_, L"AddIns"), L"Add", {tpl.c_str(), true});
  addin = GetObj(GetObj(word_, L"Templates"), L"Item", {tpl.c_str()});
  Put(word_, L"CustomizationContext", _variant_t(static_cast<IDispatch*>(addin)));
  Call(GetObj(word_, L"CommandBars"), L"Add", {L"PDM", 1L, false, true});
  // Marking the changed template saved is what stops the question when Word quits.
  Put(addin, L"Saved", true);
  // The number of dialogs shown so far, compared after Quit to show nothing new appeared.
  std::size_t shown = Script().Shown().size();
  Call(word_, L"Quit");
  EXPECT_EQ(Script().Shown().size(), shown);
}

TEST_F(Word, ViewsAndWindowStatesAreKept) {
  ComPtr<IDispatch> doc = NewDocument();
  ComPtr<IDispatch> window = GetObj(word_, L"ActiveWindow");
  // A new document's window starts with view type 3.
  EXPECT_EQ(Long(Get(GetObj(window, L"View"), L"Type")), 3);
  Put(GetObj(window, L"View"), L"Type", 4L);  // the user switches to print preview
  // The window fetched again reports the new type, so the view is held by the window, not by the
  // object fetched earlier.
  EXPECT_EQ(Long(Get(GetObj(GetObj(word_, L"ActiveWindow"), L"View"), L"Type")), 4);
  Put(GetObj(window, L"View"), L"SplitSpecial", 0L);
  // After SplitSpecial 0, the active pane's view can be set on its own and reads back as 1.
  Put(GetObj(GetObj(window, L"ActivePane"), L"View"), L"Type", 1L);
  EXPECT_EQ(Long(Get(GetObj(GetObj(window, L"ActivePane"), L"View"), L"Type")), 1);
  // An out-of-range view type is refused.
  EXPECT_NE(Try(GetObj(window, L"View"), L"Type", DISPATCH_PROPERTYPUT, {99L}), S_OK);
  Put(word_, L"WindowState", 1L);
  EXPECT_EQ(Long(Get(word_, L"WindowState")), 1);
  // WindowState keeps 1 and refuses -4143.
  EXPECT_NE(Try(word_, L"WindowState", DISPATCH_PROPERTYPUT, {-4143L}), S_OK);
  Put(word_, L"StatusBar", L"Registering...");
  EXPECT_EQ(Text(Get(word_, L"StatusBar")), L"Registering...");
  Call(doc, L"Close", {0L});
  // Once the last document is closed there is no active document, so the property get fails.
  EXPECT_NE(Try(word_, L"ActiveDocument", DISPATCH_PROPERTYGET, {}), S_OK);
}

}  // namespace word_test
}  // namespace
