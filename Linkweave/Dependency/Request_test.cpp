// The registration request read from a generator's model: whole request texts for small models,
// what each kind of file link becomes, the order of files, links and attribute values, values
// that must read back unchanged, and what a value XML cannot carry does to the read.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Linkweave/Dependency/DependencyGen1.h"
#include "Linkweave/Viewer/RequestViewer.h"
#include "Linkweave/XmlHelpers.h"
#include "Linkweave/testsupport/LinkweaveTestSupport.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/testsupport/ScopedVariable.h"

using linkweave_test::PrintTo;
using linkweave_test::TempFolder;

namespace {

// The fixed start of each request text: the root, the Method element and the method name. The
// empty-model test shows that nothing else is needed before kTail.
const std::wstring kHead = L"<Request><Method><Name>RegisterHalvo</Name>";
// The closing tags followed by CR LF. Each expected text ends with this, so a read's text ends
// with a line break after the root element.
const std::wstring kTail = L"</Method></Request>\r\n";

// Fixture that gives each test a fresh generator. Its helpers fill the generator's maps directly
// rather than going through the interface, so a test picks exact positions, keys, configurations
// and values.
class RequestTest : public linkweave_test::LinkweaveTest {
 protected:
  void SetUp() override {
    LinkweaveTest::SetUp();
    // ASSERT inside SetUp makes a failed creation fatal, so gtest skips the test body instead of
    // running it on a null generator.
    gen_ = CreateInstance<CDependencyGen1>();
    ASSERT_TRUE(gen_);
  }

  // A file node at a position, known by its key, with its FILE.FILE_NAME set to the key.
  CAssemblyFile& AddNode(const std::wstring& key, long position) {
    // The position map owns the node, and the key map only records the node's position. Files are
    // written in position order, so the position alone decides where this file appears. A second
    // node at the same position replaces the first.
    auto node = std::make_unique<CAssemblyFile>();
    CAssemblyFile& file = *node;
    gen_->m_mapAssemblyFiles[position] = std::move(node);
    gen_->m_mapFilesOrder[key] = position;
    // FILE.FILE_NAME is an attribute rather than a parameter, so the file writes its DATASET
    // element unless a test later clears the file object.
    file.SetFileValue(L"FILE.FILE_NAME", key, false);
    return file;
  }
  void AddLink(const std::wstring& first, const std::wstring& second, long mask, double quantity, long findNo,
               const std::wstring& parentConfig = L"Default", const std::wstring& childConfig = L"Default") {
    // Links are keyed by MakeLinkKey of both files and both configurations. A second AddLink with
    // the same four values replaces the first. Links are written in key order, not in the order
    // they were added.
    gen_->m_mapFileLinks[MakeLinkKey(first, parentConfig, second, childConfig)] =
        std::make_unique<CFileLink>(first, second, mask, quantity, findNo, parentConfig, childConfig);
  }

  // The request read through the interface; the read must succeed with a text.
  std::wstring Xml() {
    // Reads through the IDependencyGen1 interface pointer, the way a client would, rather than
    // calling the class directly.
    ComPtr<IDependencyGen1> itf(gen_.get());
    BSTR out = nullptr;
    // These checks do not stop the test. The caller's comparison of the returned text then shows
    // what actually came back.
    EXPECT_EQ(itf->get_XML(&out), S_OK);
    EXPECT_NE(out, nullptr);
    // Passing false attaches the BSTR without copying it, so the string get_XML allocated is freed
    // when owned goes out of scope.
    _bstr_t owned(out, false);
    return owned.str();
  }

  // Expected text for a file that AddNode made and nothing changed: a DATASET holding only
  // FILE.FILE_NAME, an empty PARAMS element, and no DOC or ITEM.
  static std::wstring FileOnly(const std::wstring& key) {
    return L"<WX_FILE><DATASET id=\"FILE\"><ATTRS><ATTR id=\"FILE.FILE_NAME\" value=\"" + key +
           L"\"/></ATTRS><PARAMS/></DATASET></WX_FILE>";
  }

  ComPtr<CDependencyGen1> gen_;
};

// The thread's error description, taken once.
std::wstring TakeErrorDescription() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return L"<none>";
  BSTR d = nullptr;
  info->GetDescription(&d);
  _bstr_t description(d, false);
  return description.str();
}

// ---- Whole requests ----------------------------------------------------------------------------

TEST_F(RequestTest, AnEmptyModelGivesTheMethodNameOnly) {
  // With no files, links or contextual links, only the fixed head and tail remain.
  EXPECT_EQ(Xml(), L"<Request><Method><Name>RegisterHalvo</Name></Method></Request>\r\n");
}

TEST_F(RequestTest, OneFileWithItsDatasetDocumentAndItem) {
  CAssemblyFile& file = AddNode(L"A.PRT", 0);
  file.SetFileValue(L"FILE.VERSION", L"", false);
  file.SetFileValue(L"FILE.FILE_ID", L"", false);
  // Names set with the last argument true appear under PARAMS, and those set with false appear
  // under ATTRS, as the expected text below shows.
  file.SetFileValue(L"_FILE_NO", L"0", true);
  file.SetFileValue(L"_ACTION", L"Create", true);
  file.SetFileValue(L"_CLIENT_PATH", L"/work/", true);
  file.SetDocValue(L"DOC.DOC_NAME", L"A.PRT", false);
  file.SetDocValue(L"DOC.APP_FORMAT_TYPE", L"Part", false);
  file.SetDocValue(L"_ACTION", L"Create", true);
  // The item is found or created by its configuration name. It is written as an ITEM element whose
  // id is ITEM.
  CPdmObject& item = file.FindOrCreateItem(L"Default");
  item.Set(L"ITEM.CAD_INSTANCE_NAME", L"Default", false);
  item.Set(L"_ACTION", L"Create", true);

  // Within each object the ATTRS are sorted by name (FILE.FILE_ID, FILE.FILE_NAME, FILE.VERSION),
  // whatever order they were set in. Empty values are still written, as value="".
  const std::wstring expected =
      kHead +
      L"<WX_FILE>"
      L"<DATASET id=\"FILE\"><ATTRS><ATTR id=\"FILE.FILE_ID\" value=\"\"/><ATTR id=\"FILE.FILE_NAME\" value=\"A.PRT\"/>"
      L"<ATTR id=\"FILE.VERSION\" value=\"\"/></ATTRS><PARAMS><ATTR id=\"_ACTION\" value=\"Create\"/>"
      L"<ATTR id=\"_CLIENT_PATH\" value=\"/work/\"/><ATTR id=\"_FILE_NO\" value=\"0\"/></PARAMS></DATASET>"
      L"<DOC id=\"DOC\"><ATTRS><ATTR id=\"DOC.APP_FORMAT_TYPE\" value=\"Part\"/><ATTR id=\"DOC.DOC_NAME\" value=\"A.PRT\"/>"
      L"</ATTRS><PARAMS><ATTR id=\"_ACTION\" value=\"Create\"/></PARAMS></DOC>"
      L"<ITEM id=\"ITEM\"><ATTRS><ATTR id=\"ITEM.CAD_INSTANCE_NAME\" value=\"Default\"/></ATTRS>"
      L"<PARAMS><ATTR id=\"_ACTION\" value=\"Create\"/></PARAMS></ITEM>"
      L"</WX_FILE>" +
      kTail;
  EXPECT_EQ(Xml(), expected);
  // Reading does not change the model: a second read gives the same text.
  EXPECT_EQ(Xml(), expected);
}

TEST_F(RequestTest, ItemsFollowTheirConfigurationNamesAndObjectsWithoutAttributesAreSkipped) {
  CAssemblyFile& file = AddNode(L"B.ASM", 0);
  file.SetDocValue(L"_DOC_KEY", L"D1", true);  // parameters alone do not make a DOC element
  // Items are written in the order of their configuration names, Blue then Green then Red, not in
  // the order FindOrCreateItem was called.
  file.FindOrCreateItem(L"Red").Set(L"ITEM.ITEM_KEY", L"I-RED", false);
  file.FindOrCreateItem(L"Blue").Set(L"ITEM.ITEM_KEY", L"I-BLUE", false);
  file.FindOrCreateItem(L"Green").Set(L"_ACTION", L"Open", true);  // no attribute: not written
  // A second FindOrCreateItem for Blue returns the existing item, so this parameter joins the
  // I-BLUE item's PARAMS instead of creating another ITEM.
  file.FindOrCreateItem(L"Blue").Set(L"_ITEM.STATUS", L"RELEASED", true);

  // A file whose objects have no attribute at all still has its WX_FILE.
  CAssemblyFile& bare = AddNode(L"C.PRT", 1);
  // Clearing removes the FILE.FILE_NAME that AddNode set. The _ACTION parameter added next is not
  // enough to write a DATASET, so this file appears as an empty WX_FILE element.
  bare.FileObject().Clear();
  bare.SetFileValue(L"_ACTION", L"Open", true);

  EXPECT_EQ(Xml(), kHead +
                       L"<WX_FILE><DATASET id=\"FILE\"><ATTRS><ATTR id=\"FILE.FILE_NAME\" value=\"B.ASM\"/></ATTRS>"
                       L"<PARAMS/></DATASET>"
                       L"<ITEM id=\"ITEM\"><ATTRS><ATTR id=\"ITEM.ITEM_KEY\" value=\"I-BLUE\"/></ATTRS>"
                       L"<PARAMS><ATTR id=\"_ITEM.STATUS\" value=\"RELEASED\"/></PARAMS></ITEM>"
                       L"<ITEM id=\"ITEM\"><ATTRS><ATTR id=\"ITEM.ITEM_KEY\" value=\"I-RED\"/></ATTRS><PARAMS/></ITEM>"
                       L"</WX_FILE>"
                       L"<WX_FILE/>" +
                       kTail);
}

// ---- Order -------------------------------------------------------------------------------------

TEST_F(RequestTest, FilesFollowTheirPositionsNotTheirKeys) {
  // Positions are given against key order (C at 2, A at 1, B at 0), so only position order can
  // produce the B, A, C sequence expected below.
  AddNode(L"C.PRT", 2);
  AddNode(L"A.PRT", 1);
  AddNode(L"B.PRT", 0);
  AddNode(L"Z.PRT", 7);  // a gap in the positions loses no file
  // A null node at position 5. The expected text has just four files, so the read skips an empty
  // slot in the position map and writes nothing for it.
  gen_->m_mapAssemblyFiles[5] = nullptr;
  EXPECT_EQ(Xml(), kHead + FileOnly(L"B.PRT") + FileOnly(L"A.PRT") + FileOnly(L"C.PRT") + FileOnly(L"Z.PRT") + kTail);
}

TEST_F(RequestTest, AttributesAndParametersFollowUtf16NameOrder) {
  CAssemblyFile& file = AddNode(L"A.PRT", 0);
  // U+FF21 sorts after U+1F600 by UTF-16 code units (the latter starts with a surrogate), though
  // not by code points; a name that begins a longer one comes first.
  for (const wchar_t* name : {L"DOC.\uFF21", L"DOC.B", L"DOC.\U0001F600", L"DOC.AB", L"DOC.A"})
    file.SetDocValue(name, L"v", false);
  // Parameters are sorted among themselves too, _ACTION before _DOC.STATUS, in their own PARAMS
  // list apart from the attributes.
  file.SetDocValue(L"_DOC.STATUS", L"s", true);
  file.SetDocValue(L"_ACTION", L"a", true);
  EXPECT_EQ(Xml(), kHead +
                       L"<WX_FILE><DATASET id=\"FILE\"><ATTRS><ATTR id=\"FILE.FILE_NAME\" value=\"A.PRT\"/></ATTRS>"
                       L"<PARAMS/></DATASET><DOC id=\"DOC\"><ATTRS>"
                       L"<ATTR id=\"DOC.A\" value=\"v\"/><ATTR id=\"DOC.AB\" value=\"v\"/><ATTR id=\"DOC.B\" value=\"v\"/>"
                       L"<ATTR id=\"DOC.\U0001F600\" value=\"v\"/><ATTR id=\"DOC.\uFF21\" value=\"v\"/></ATTRS>"
                       L"<PARAMS><ATTR id=\"_ACTION\" value=\"a\"/><ATTR id=\"_DOC.STATUS\" value=\"s\"/></PARAMS>"
                       L"</DOC></WX_FILE>" +
                       kTail);
}

TEST_F(RequestTest, LinksFollowTheirKeysAndAPairOfFilesHasOneDocTree) {
  AddNode(L"P.ASM", 0);
  CAssemblyFile& child = AddNode(L"C.PRT", 1);
  child.FindOrCreateItem(L"Blue").Set(L"ITEM.ITEM_KEY", L"C-BLUE", false);
  // C.PRT has items for both child configurations used by the parent-child links below, so each of
  // those links can add an ITEM_TREE.
  child.FindOrCreateItem(L"Default").Set(L"ITEM.ITEM_KEY", L"C1", false);
  AddNode(L"A.ASM", 2);
  AddLink(L"P.ASM", L"C.PRT", LINK_PARENT_CHILD, 1, 1, L"Default", L"Default");
  // Same pair of files as the line above, but with child configuration Blue: a second key and
  // quantity 2 for one pair.
  AddLink(L"P.ASM", L"C.PRT", LINK_PARENT_CHILD, 2, 2, L"Default", L"Blue");
  // A dependency link writes only file1 and file2, so its quantity and its find number of -1 do
  // not appear anywhere in the text.
  AddLink(L"A.ASM", L"C.PRT", LINK_DEPENDENCY, 1, -1);

  const std::wstring files =
      FileOnly(L"P.ASM") +
      L"<WX_FILE><DATASET id=\"FILE\"><ATTRS><ATTR id=\"FILE.FILE_NAME\" value=\"C.PRT\"/></ATTRS><PARAMS/></DATASET>"
      L"<ITEM id=\"ITEM\"><ATTRS><ATTR id=\"ITEM.ITEM_KEY\" value=\"C-BLUE\"/></ATTRS><PARAMS/></ITEM>"
      L"<ITEM id=\"ITEM\"><ATTRS><ATTR id=\"ITEM.ITEM_KEY\" value=\"C1\"/></ATTRS><PARAMS/></ITEM></WX_FILE>" +
      FileOnly(L"A.ASM");
  // In the expected output, A.ASM's dependency link sorts ahead of P.ASM's links, and Blue sorts
  // ahead of Default within P.ASM. The pair gets its DOC_TREE once, before its first ITEM_TREE.
  // Find number 2 is padded to "0002".
  EXPECT_EQ(Xml(), kHead + files +
                       L"<LOGICAL_LINK file1=\"A.ASM\" file2=\"C.PRT\"/>"
                       L"<DOC_TREE file1=\"P.ASM\" file2=\"C.PRT\"/>"
                       L"<ITEM_TREE file1=\"P.ASM\" file2=\"C.PRT\" Quantity=\"2.000000\" FindNo=\"0002\" "
                       L"ParentVariantName=\"Default\" ChildVariantName=\"Blue\"/>"
                       L"<ITEM_TREE file1=\"P.ASM\" file2=\"C.PRT\" Quantity=\"1.000000\" FindNo=\"0001\" "
                       L"ParentVariantName=\"Default\" ChildVariantName=\"Default\"/>" +
                       kTail);
}

// The request built the other way, as a DOM document made with the DOM functions, the file-link
// finder deciding each DOC_TREE by a search of the document: the text the generator hands out must
// be this document's serialisation.
std::wstring RequestThroughTheDom(const CDependencyGen1& gen) {
  Xml::Document document;
  Xml::Node request = AppendElement(document, document, L"Request");
  Xml::Node method = AppendElement(document, request, L"Method");
  AppendElementWithValue(document, method, L"Name", _variant_t(L"RegisterHalvo"));
  auto writeObject = [&](const CPdmObject& object, const Xml::Node& parent) {
    // An object with no attributes writes nothing at all, even with parameters. This matches the
    // skipped Green item and the cleared dataset in the earlier tests.
    if (object.Attributes().empty()) return;
    Xml::Node element = AppendElement(document, parent, object.ElementName());
    SetAttribute(document, element, L"id", _variant_t(std::wstring(object.Id())));
    // ATTRS first, then PARAMS. Each list gets its element even when it is empty, which is where
    // the <PARAMS/> in the expected texts comes from.
    for (const auto* values : {&object.Attributes(), &object.Parameters()}) {
      Xml::Node list = AppendElement(document, element, values == &object.Attributes() ? L"ATTRS" : L"PARAMS");
      // The name-to-value map iterates in sorted name order, the same order the generator's text
      // is expected to share.
      for (const auto& [name, value] : *values) {
        Xml::Node attr = AppendElement(document, list, L"ATTR");
        SetAttribute(document, attr, L"id", _variant_t(std::wstring(name)));
        SetAttribute(document, attr, L"value", _variant_t(std::wstring(value)));
      }
    }
  };
  // The position map iterates in ascending position. This loop dereferences each node, so it needs
  // a model with no null slots like the one in the order test.
  for (const auto& [position, file] : gen.m_mapAssemblyFiles) {
    Xml::Node wxFile = AppendElement(document, method, L"WX_FILE");
    writeObject(file->FileObject(), wxFile);
    writeObject(file->DocObject(), wxFile);
    // Items go in configuration-name order, each through writeObject, so items without attributes
    // drop out here too.
    for (const auto& [config, item] : file->Items()) writeObject(*item, wxFile);
  }
  // Writes an element carrying only file1 and file2. It is used for DOC_TREE, LOGICAL_LINK and
  // NEUTRAL_LINK.
  auto pair = [&](const wchar_t* name, const CFileLink& link) {
    Xml::Node element = AppendElement(document, method, name);
    SetAttribute(document, element, L"file1", _variant_t(std::wstring(link.FirstFile())));
    SetAttribute(document, element, L"file2", _variant_t(std::wstring(link.SecondFile())));
  };
  auto itemLine = [&](const wchar_t* name, const wchar_t* second, const CFileLink& link) {
    wchar_t quantity[64], findNo[32];
    // "%f" gives six decimals. For example 2.5 becomes "2.500000", 1234567.125 becomes
    // "1234567.125000", and 0.0000004 rounds to "0.000000".
    std::swprintf(quantity, 64, L"%f", link.Quantity());
    // Only -1 is written as plain "-1"; through "%04ld" it would become "-001". Other numbers are
    // padded to at least four characters with the sign counted: 10 gives "0010", -5 gives "-005",
    // and 12345 keeps all five digits.
    if (link.FindNumber() == -1) {
      std::swprintf(findNo, 32, L"-1");
    } else {
      std::swprintf(findNo, 32, L"%04ld", link.FindNumber());
    }
    Xml::Node element = AppendElement(document, method, name);
    SetAttribute(document, element, L"file1", _variant_t(std::wstring(link.FirstFile())));
    // second names the attribute for the second file: file2 for ITEM_TREE and CHILD_ITEM for
    // PART_LIST.
    SetAttribute(document, element, second, _variant_t(std::wstring(link.SecondFile())));
    SetAttribute(document, element, L"Quantity", _variant_t(quantity));
    SetAttribute(document, element, L"FindNo", _variant_t(findNo));
    SetAttribute(document, element, L"ParentVariantName", _variant_t(std::wstring(link.ParentConfig())));
    SetAttribute(document, element, L"ChildVariantName", _variant_t(std::wstring(link.ChildConfig())));
  };
  // Links are taken in the key order of the link map, the order the generator's text is compared
  // against.
  for (const auto& [key, link] : gen.m_mapFileLinks) {
    // LinkElementOf reduces a mask to a single element kind. The mask table expects 1, 17, 81 and
    // 129 as parent-child, 33 and 113 as suppressed, and 0, 3, 6, 8, 64 and 144 as writing
    // nothing.
    switch (LinkElementOf(link->Mask())) {
      case LinkElement::ParentChild: {
        // FileLinkExists searches the document built so far. So only the first parent-child link
        // of a pair adds a DOC_TREE, wherever that pair's other links fall in key order.
        if (!FileLinkExists(document, link->FirstFile(), link->SecondFile())) pair(L"DOC_TREE", *link);
        const CAssemblyFile* child = gen.FindFile(link->SecondFile());
        // An ITEM_TREE needs the child file in the model and an item for the link's child
        // configuration. A missing file or a missing item leaves just the DOC_TREE.
        if (child && child->HasItem(link->ChildConfig())) itemLine(L"ITEM_TREE", L"file2", *link);
        break;
      }
      // A suppressed link writes its DOC_TREE without searching, even if the pair already has one,
      // and it never writes an ITEM_TREE.
      case LinkElement::SuppressedParentChild: pair(L"DOC_TREE", *link); break;
      case LinkElement::Dependency: pair(L"LOGICAL_LINK", *link); break;
      case LinkElement::Neutral: pair(L"NEUTRAL_LINK", *link); break;
      case LinkElement::PartList: itemLine(L"PART_LIST", L"CHILD_ITEM", *link); break;
      case LinkElement::None: break;
    }
  }
  for (const auto& link : gen.m_vecContextualLinks) {
    // Kind 1 becomes REFERENCE_LINK. Any other kind is written under the CONTECTUAL_LINK name.
    Xml::Node element = AppendElement(document, method, link->Kind() == 1 ? L"REFERENCE_LINK" : L"CONTECTUAL_LINK");
    SetAttribute(document, element, L"file0", _variant_t(link->ContextFile()));
    SetAttribute(document, element, L"file1", _variant_t(link->DriverFile()));
    SetAttribute(document, element, L"file2", _variant_t(link->ImpactedFile()));
    // The type is set as a four-byte integer variant, so negative types such as -3 are written as
    // signed decimals.
    SetAttribute(document, element, L"type", _variant_t(link->LinkType(), VT_I4));
    SetAttribute(document, element, L"FromElement", _variant_t(link->FromElement()));
    SetAttribute(document, element, L"ToElement", _variant_t(link->ToElement()));
    VARIANT fields = link->AdditionalFields();
    // An empty fields variant keeps the element already written. It only skips the extra
    // attributes below.
    if (fields.vt == VT_EMPTY) continue;
    CDpOleVariant2Dim table(&fields);
    // Each row becomes one extra attribute, with column 0 as its name and column 1 as its value. A
    // name repeated in a later row sets that same attribute again.
    for (long row = 0; row < table.GetNumElements(true); ++row) {
      _bstr_t name(table.GetString(row, 0, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false);
      _bstr_t value(table.GetString(row, 1, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false);
      SetAttribute(document, element, name.str(), _variant_t(value.str()));
    }
  }
  // The expected text is the DOM's own serialisation, compared character for character with what
  // the generator returns.
  return document.xml();
}

TEST_F(RequestTest, TheTextIsWhatTheDomDocumentOfTheRequestSerialisesTo) {
  // Enough files for a text of many blocks, values that need escaping, items of several
  // configurations, links of every kind (several for one pair of files, some suppressed), item
  // links, contextual links whose fields repeat a name.
  AddNode(L"TOP&<\"1\">.ASM", 0).SetDocValue(L"DOC.NOTE", std::wstring(70000, L'n') + L"\t&\r\n<>\"", false);
  for (long i = 1; i <= 120; ++i) {
    const std::wstring key = L"PART'" + std::to_wstring(i) + L"&.PRT";
    CAssemblyFile& file = AddNode(key, i);
    // Every third file gets action Open, and the rest get Create, so both values occur throughout.
    file.SetFileValue(L"_ACTION", i % 3 ? L"Create" : L"Open", true);
    file.SetDocValue(L"DOC.DOC_KEY", L"D<" + std::to_wstring(i) + L">", false);
    // Odd files get a Default item. Every fifth file also gets a Big item, and every seventh an
    // Empty item that has only a parameter.
    if (i % 2) file.FindOrCreateItem(L"Default").Set(L"ITEM.ITEM_KEY", L"I\"" + std::to_wstring(i), false);
    if (i % 5 == 0) file.FindOrCreateItem(L"Big").Set(L"ITEM.REVISION", L"A", false);
    if (i % 7 == 0) file.FindOrCreateItem(L"Empty").Set(L"_ACTION", L"Create", true);  // no attribute: not written
    // The nine masks cycle by i % 9, so i = 9 uses 1 and i = 10 uses 17. Each mask occurs about
    // thirteen times among the 120 files.
    const long masks[] = {1, 17, 33, 2, 4, 128, 65, 34, 113};
    const long mask = masks[i % 9];
    // The quantity i / 4.0 gives fractions, for example 0.25 for i = 1. The find number is -1 when
    // i is a multiple of 4 and otherwise i itself.
    AddLink(L"TOP&<\"1\">.ASM", key, mask, i / 4.0, i % 4 ? i : -1, L"Default", L"Default");
    // For multiples of 4 there is a second parent-child link to configuration Big. Its ITEM_TREE
    // is written only when that file also has a Big item, as for i = 20.
    if (i % 4 == 0) AddLink(L"TOP&<\"1\">.ASM", key, LINK_PARENT_CHILD, 2, i, L"Default", L"Big");
    // For multiples of 6 there is a suppressed link under parent configuration Alt. It adds a
    // DOC_TREE of its own beside any other the pair already has.
    if (i % 6 == 0) AddLink(L"TOP&<\"1\">.ASM", key, LINK_PARENT_CHILD | LINK_SUPPRESSED, 1, i, L"Alt", L"Default");
  }
  AddNode(L"EMPTY.PRT", 121).FileObject().Clear();  // a file with no value at all
  // Field A appears twice, so the DOM build sets that attribute a second time with the later row's
  // value.
  const _variant_t fields = linkweave_test::MakeTable({{L"A", L"1&"}, {L"B", L"<2>"}, {L"A", L"3"}});
  gen_->m_vecContextualLinks.push_back(std::make_unique<CContextualLink>(L"", L"TOP&<\"1\">.ASM", L"PART'1&.PRT",
                                                                         -3, L"f\"", L"t\n", fields, 0));
  // An empty variant for the fields: this element gets its six standard attributes and nothing
  // more.
  gen_->m_vecContextualLinks.push_back(std::make_unique<CContextualLink>(L"X.ASM", L"PART'2&.PRT", L"PART'3&.PRT",
                                                                         7, L"", L"", _variant_t(), 1));

  const std::wstring text = Xml();
  // The size check shows the text really is long enough to stress the writer beyond small models.
  EXPECT_GT(text.size(), 100000u);
  EXPECT_EQ(text, RequestThroughTheDom(*gen_));
}

// One DOC_TREE per pair of files among many parents: pairs linked under several configurations,
// first files whose names hold "#" (links of one fall among another's in key order), and links kept
// under keys of their own, anywhere in the order.
TEST_F(RequestTest, EachPairHasOneDocTreeAmongManyParents) {
  struct Case {
    const char* name;
    std::vector<std::wstring> parents;
    const wchar_t* ownKey;  // a link kept under this key too, or null
    bool ofFirstParent;     // that link's first file is the first parent (else the last)
  } cases[] = {
      {"plain names", {L"B.ASM", L"C.ASM", L"E.ASM"}, nullptr, false},
      {"names with #", {L"B.ASM", L"C", L"C#D.ASM", L"E.ASM"}, nullptr, false},
      {"a key of its own first", {L"B.ASM", L"C.ASM"}, L"0", false},
      {"a key of its own between", {L"B.ASM", L"C.ASM"}, L"C", false},
      {"a key of its own after", {L"B.ASM", L"C.ASM"}, L"D", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ClearModel empties the generator between cases, so each case sees only its own files and
    // links.
    gen_->ClearModel();
    long position = 0;
    for (const std::wstring& parent : c.parents) AddNode(parent, position++);
    // Four child files P0.PRT to P3.PRT follow the parents in position order.
    for (int child = 0; child < 4; ++child) AddNode(L"P" + std::to_wstring(child) + L".PRT", position++);
    for (const std::wstring& parent : c.parents) {
      for (int child = 0; child < 4; ++child) {
        const std::wstring key = L"P" + std::to_wstring(child) + L".PRT";
        // Each pair gets a link under Default. Even children are also linked under parent
        // configuration D.ASM, and every child except P1.PRT under Z with child configuration
        // Blue. So per parent, P0 has three links, P1 one, P2 three and P3 two.
        AddLink(parent, key, LINK_PARENT_CHILD, 1, child, L"Default", L"Default");
        if (child % 2 == 0) AddLink(parent, key, LINK_PARENT_CHILD, 2, child, L"D.ASM", L"Default");
        if (child != 1) AddLink(parent, key, LINK_PARENT_CHILD, 3, child, L"Z", L"Blue");
      }
    }
    if (c.ownKey) {
      // This link is stored under a bare key instead of a MakeLinkKey key, so it falls among the
      // other links at the place its case name gives. Its pair already has links, so it must add
      // no DOC_TREE.
      gen_->m_mapFileLinks[c.ownKey] =
          std::make_unique<CFileLink>(c.ofFirstParent ? c.parents.front() : c.parents.back(), L"P1.PRT", LINK_PARENT_CHILD, 1, 1, L"Default", L"Default");
    }
    const std::wstring text = Xml();
    EXPECT_EQ(text, RequestThroughTheDom(*gen_));
    // Every parent has each of its four children once.
    size_t docTrees = 0;
    // Counts DOC_TREE start tags, restarting each search one character past the previous hit.
    for (size_t at = text.find(L"<DOC_TREE "); at != std::wstring::npos; at = text.find(L"<DOC_TREE ", at + 1)) ++docTrees;
    // One DOC_TREE per parent for each of its four children: two parents give 8 and four give 16.
    EXPECT_EQ(docTrees, 4 * c.parents.size());
  }
}

TEST_F(RequestTest, FileNamesWithApostrophesStillShareOneDocTree) {
  AddNode(L"O'NEIL.ASM", 0);
  AddNode(L"D'ARC.PRT", 1);
  // The two links of this pair differ only in parent configuration. D'ARC.PRT has no items, so
  // neither link writes an ITEM_TREE.
  AddLink(L"O'NEIL.ASM", L"D'ARC.PRT", LINK_PARENT_CHILD, 1, -1, L"A", L"Default");
  AddLink(L"O'NEIL.ASM", L"D'ARC.PRT", LINK_PARENT_CHILD, 1, -1, L"B", L"Default");
  // Apostrophes stay as they are in the attribute values, and the pair still gets a single
  // DOC_TREE.
  EXPECT_EQ(Xml(), kHead + FileOnly(L"O'NEIL.ASM") + FileOnly(L"D'ARC.PRT") +
                       L"<DOC_TREE file1=\"O'NEIL.ASM\" file2=\"D'ARC.PRT\"/>" + kTail);
}

// ---- What each link mask becomes ---------------------------------------------------------------

struct LinkCase {
  long mask;
  double quantity;
  long findNo;
  const wchar_t* parentConfig;
  const wchar_t* childConfig;
  const wchar_t* expected;  // the link elements written after the files
};

// gtest calls this PrintTo when a parameter appears in a failure message, so it shows the mask and
// find number rather than raw bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << "mask " << c.mask << ", find number " << c.findNo; }

// Runs the RequestTest fixture once for each LinkCase in the table below.
class LinkMaskTest : public RequestTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkMaskTest, WritesTheElementsOfItsMask) {
  const LinkCase& c = GetParam();
  AddNode(L"P.ASM", 0);
  // C.PRT has an item only for Default, so a parent-child case whose child configuration is Blue
  // writes no ITEM_TREE.
  AddNode(L"C.PRT", 1).FindOrCreateItem(L"Default").Set(L"ITEM.ITEM_KEY", L"C1", false);
  AddLink(L"P.ASM", L"C.PRT", c.mask, c.quantity, c.findNo, c.parentConfig, c.childConfig);
  const std::wstring files =
      FileOnly(L"P.ASM") +
      L"<WX_FILE><DATASET id=\"FILE\"><ATTRS><ATTR id=\"FILE.FILE_NAME\" value=\"C.PRT\"/></ATTRS><PARAMS/></DATASET>"
      L"<ITEM id=\"ITEM\"><ATTRS><ATTR id=\"ITEM.ITEM_KEY\" value=\"C1\"/></ATTRS><PARAMS/></ITEM></WX_FILE>";
  EXPECT_EQ(Xml(), kHead + files + c.expected + kTail);
}

// The DOC_TREE of this fixture's single pair, spliced in front of the item lines in the
// parent-child cases.
#define DOC_TREE_PC L"<DOC_TREE file1=\"P.ASM\" file2=\"C.PRT\"/>"

INSTANTIATE_TEST_SUITE_P(
    Request, LinkMaskTest,
    ::testing::Values(
        // Parent-child: the DOC_TREE, and an ITEM_TREE when the child has the item of the configuration.
        LinkCase{1, 1, 10, L"Default", L"Default",
                 DOC_TREE_PC L"<ITEM_TREE file1=\"P.ASM\" file2=\"C.PRT\" Quantity=\"1.000000\" FindNo=\"0010\" "
                             L"ParentVariantName=\"Default\" ChildVariantName=\"Default\"/>"},
        LinkCase{1, 2.5, -1, L"Red", L"Default",
                 DOC_TREE_PC L"<ITEM_TREE file1=\"P.ASM\" file2=\"C.PRT\" Quantity=\"2.500000\" FindNo=\"-1\" "
                             L"ParentVariantName=\"Red\" ChildVariantName=\"Default\"/>"},
        LinkCase{1, 3, -5, L"Default", L"Default",
                 DOC_TREE_PC L"<ITEM_TREE file1=\"P.ASM\" file2=\"C.PRT\" Quantity=\"3.000000\" FindNo=\"-005\" "
                             L"ParentVariantName=\"Default\" ChildVariantName=\"Default\"/>"},
        LinkCase{1, 1234567.125, 12345, L"Default", L"Default",
                 DOC_TREE_PC L"<ITEM_TREE file1=\"P.ASM\" file2=\"C.PRT\" Quantity=\"1234567.125000\" "
                             L"FindNo=\"12345\" ParentVariantName=\"Default\" ChildVariantName=\"Default\"/>"},
        LinkCase{1, 0.0000004, 7, L"Default", L"Default",
                 DOC_TREE_PC L"<ITEM_TREE file1=\"P.ASM\" file2=\"C.PRT\" Quantity=\"0.000000\" FindNo=\"0007\" "
                             L"ParentVariantName=\"Default\" ChildVariantName=\"Default\"/>"},
        LinkCase{1, 1, 0, L"Default", L"Default",
                 DOC_TREE_PC L"<ITEM_TREE file1=\"P.ASM\" file2=\"C.PRT\" Quantity=\"1.000000\" FindNo=\"0000\" "
                             L"ParentVariantName=\"Default\" ChildVariantName=\"Default\"/>"},
        LinkCase{1, 1, -1234, L"Default", L"Default",
                 DOC_TREE_PC L"<ITEM_TREE file1=\"P.ASM\" file2=\"C.PRT\" Quantity=\"1.000000\" FindNo=\"-1234\" "
                             L"ParentVariantName=\"Default\" ChildVariantName=\"Default\"/>"},
        LinkCase{1, 1, LONG_MIN, L"Default", L"Default",
                 DOC_TREE_PC L"<ITEM_TREE file1=\"P.ASM\" file2=\"C.PRT\" Quantity=\"1.000000\" "
                             L"FindNo=\"-9223372036854775808\" ParentVariantName=\"Default\" ChildVariantName=\"Default\"/>"},
        LinkCase{1, 1, 1, L"Default", L"Blue", DOC_TREE_PC},  // the child has no item "Blue"
        // Suppressed parent-child: the DOC_TREE only, even where the child has the item.
        LinkCase{33, 1, 1, L"Default", L"Default", DOC_TREE_PC},
        LinkCase{2, 1, 1, L"Default", L"Default", L"<LOGICAL_LINK file1=\"P.ASM\" file2=\"C.PRT\"/>"},
        LinkCase{4, 1, 1, L"Default", L"Default", L"<NEUTRAL_LINK file1=\"P.ASM\" file2=\"C.PRT\"/>"},
        LinkCase{128, 4, 20, L"Red", L"Blue",
                 L"<PART_LIST file1=\"P.ASM\" CHILD_ITEM=\"C.PRT\" Quantity=\"4.000000\" FindNo=\"0020\" "
                 L"ParentVariantName=\"Red\" ChildVariantName=\"Blue\"/>"},
        // The flags: a parent-child link is written as one (suppressed: its DOC_TREE only), a
        // dependency or neutral link as one; bits above the flags change nothing.
        LinkCase{17, 1, 1, L"Default", L"Default",
                 DOC_TREE_PC L"<ITEM_TREE file1=\"P.ASM\" file2=\"C.PRT\" Quantity=\"1.000000\" FindNo=\"0001\" "
                             L"ParentVariantName=\"Default\" ChildVariantName=\"Default\"/>"},
        LinkCase{81, 1, 1, L"Default", L"Default",
                 DOC_TREE_PC L"<ITEM_TREE file1=\"P.ASM\" file2=\"C.PRT\" Quantity=\"1.000000\" FindNo=\"0001\" "
                             L"ParentVariantName=\"Default\" ChildVariantName=\"Default\"/>"},
        LinkCase{129, 1, 1, L"Default", L"Default",
                 DOC_TREE_PC L"<ITEM_TREE file1=\"P.ASM\" file2=\"C.PRT\" Quantity=\"1.000000\" FindNo=\"0001\" "
                             L"ParentVariantName=\"Default\" ChildVariantName=\"Default\"/>"},
        LinkCase{113, 1, 1, L"Default", L"Default", DOC_TREE_PC},
        LinkCase{34, 1, 1, L"Default", L"Default", L"<LOGICAL_LINK file1=\"P.ASM\" file2=\"C.PRT\"/>"},
        LinkCase{36, 1, 1, L"Default", L"Default", L"<NEUTRAL_LINK file1=\"P.ASM\" file2=\"C.PRT\"/>"},
        LinkCase{84, 1, 1, L"Default", L"Default", L"<NEUTRAL_LINK file1=\"P.ASM\" file2=\"C.PRT\"/>"},
        // A mask of no type, or of two, writes nothing (the generator refuses to store one).
        LinkCase{0, 1, 1, L"Default", L"Default", L""}, LinkCase{3, 1, 1, L"Default", L"Default", L""},
        LinkCase{6, 1, 1, L"Default", L"Default", L""}, LinkCase{8, 1, 1, L"Default", L"Default", L""},
        LinkCase{64, 1, 1, L"Default", L"Default", L""}, LinkCase{144, 1, 1, L"Default", L"Default", L""}),
    [](const ::testing::TestParamInfo<LinkCase>& info) {
      // The index is appended because masks repeat in the table (mask 1 appears nine times), and
      // gtest needs a distinct name for each instance.
      return "Mask" + std::to_string(info.param.mask) + "_" + std::to_string(info.index);
    });

#undef DOC_TREE_PC

TEST_F(RequestTest, ASuppressedLinkWritesItsDocTreeBesideAnotherOfTheSamePair) {
  AddNode(L"P.ASM", 0);
  AddNode(L"C.PRT", 1);
  AddLink(L"P.ASM", L"C.PRT", LINK_PARENT_CHILD, 1, 1, L"A", L"Default");
  // Two DOC_TREEs come out. The link under A, ahead of B in key order, writes one. The suppressed
  // B writes its own without searching. C finds one already present.
  AddLink(L"P.ASM", L"C.PRT", LINK_PARENT_CHILD | LINK_SUPPRESSED, 1, 1, L"B", L"Default");
  AddLink(L"P.ASM", L"C.PRT", LINK_PARENT_CHILD, 1, 1, L"C", L"Default");
  const std::wstring docTree = L"<DOC_TREE file1=\"P.ASM\" file2=\"C.PRT\"/>";
  // C.PRT has no items, so none of the three links writes an ITEM_TREE.
  EXPECT_EQ(Xml(), kHead + FileOnly(L"P.ASM") + FileOnly(L"C.PRT") + docTree + docTree + kTail);
}

TEST_F(RequestTest, EmptyContextualLinkEntriesAreSkipped) {
  AddNode(L"A.PRT", 0);
  // A null entry in the contextual list is passed over without writing anything or failing the
  // read.
  gen_->m_vecContextualLinks.push_back(nullptr);
  EXPECT_EQ(Xml(), kHead + FileOnly(L"A.PRT") + kTail);
}

// ---- Values ------------------------------------------------------------------------------------

TEST_F(RequestTest, MarkupCharactersInValuesAreEscaped) {
  CAssemblyFile& file = AddNode(L"A&B.PRT", 0);
  file.SetDocValue(L"DOC.DESCRIPTION", L"R&D <draft> \"x\" 'y'", false);
  file.SetDocValue(L"DOC.LINES", L"a\tb\nc\r\nd", false);
  // The markup in this file key reaches both its FILE_NAME attribute and the link's file2.
  AddNode(L"<C>.PRT", 1);
  AddLink(L"A&B.PRT", L"<C>.PRT", LINK_NEUTRAL, 1, -1);
  // & and < become entities and " becomes &quot;, while > and ' stay literal. Tab, LF and CR
  // become &#9;, &#10; and &#13;, so a parser's attribute-value normalisation cannot turn them
  // into spaces.
  EXPECT_EQ(Xml(), kHead +
                       L"<WX_FILE><DATASET id=\"FILE\"><ATTRS><ATTR id=\"FILE.FILE_NAME\" value=\"A&amp;B.PRT\"/>"
                       L"</ATTRS><PARAMS/></DATASET><DOC id=\"DOC\"><ATTRS><ATTR id=\"DOC.DESCRIPTION\" "
                       L"value=\"R&amp;D &lt;draft> &quot;x&quot; 'y'\"/>"
                       L"<ATTR id=\"DOC.LINES\" value=\"a&#9;b&#10;c&#13;&#10;d\"/></ATTRS><PARAMS/></DOC></WX_FILE>"
                       L"<WX_FILE><DATASET id=\"FILE\"><ATTRS><ATTR id=\"FILE.FILE_NAME\" value=\"&lt;C>.PRT\"/>"
                       L"</ATTRS><PARAMS/></DATASET></WX_FILE>"
                       L"<NEUTRAL_LINK file1=\"A&amp;B.PRT\" file2=\"&lt;C>.PRT\"/>" +
                       kTail);
}

TEST_F(RequestTest, EveryValueReadsBackUnchanged) {
  // These cover characters that need escaping, text that already looks escaped such as "&amp;" and
  // "]]>", surrounding spaces, a character outside the BMP, and the empty string.
  const std::vector<std::wstring> values = {
      L"a&b",          L"<tag attr=\"1\">", L"\"quoted\"",     L"'apostrophes'", L"]]>",       L"&amp; stays &amp;",
      L"tab\there",    L"line\nbreak",      L"cr\rreturn",     L"crlf\r\nend",   L"  spaced  ", L"",
      L"\U0001F600 \u03A9 \u00E9", L"\t\n\r",
  };
  CAssemblyFile& file = AddNode(L"A.PRT", 0);
  for (size_t i = 0; i < values.size(); ++i) {
    // The stem 100 + i keeps every number three digits long, so the names sort by i and the i-th
    // ATTR read back belongs to values[i]. For example, i = 2 gives DOC.V102"quoted".
    std::wstring name = L"DOC.V" + std::to_wstring(100 + i) + values[i];  // the names carry the values too
    file.SetDocValue(name, values[i], false);
    // Each value is also put into a file key, at position i + 1 after A.PRT at 0.
    AddNode(L"F" + std::to_wstring(100 + i) + values[i], static_cast<long>(i + 1));
    // Dependency links write file2 from the file key, so the link attributes must round-trip as
    // well.
    AddLink(L"A.PRT", L"F" + std::to_wstring(100 + i) + values[i], LINK_DEPENDENCY, 1, -1);
  }
  std::wstring text = Xml();

  Xml::Document read;
  // Parsing the text back checks the escaping from the reader's side: every escaped value has to
  // decode to the original string.
  ASSERT_TRUE(read.loadXML(text)) << WideToUtf8(read.parseError().reason);
  Xml::NodeList attrs = read.selectNodes(L"/Request/Method/WX_FILE/DOC/ATTRS/ATTR");
  ASSERT_EQ(attrs.length(), static_cast<long>(values.size()));
  Xml::NodeList links = read.selectNodes(L"/Request/Method/LOGICAL_LINK");
  ASSERT_EQ(links.length(), static_cast<long>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(WideToUtf8(values[i]));
    std::wstring stem = std::to_wstring(100 + i);
    Xml::Node attr = attrs.item(static_cast<long>(i));
    // value_or supplies "<missing>" when an attribute is absent, so the comparison fails with a
    // readable value.
    EXPECT_EQ(attr.getAttribute(L"id").value_or(L"<missing>"), L"DOC.V" + stem + values[i]);
    EXPECT_EQ(attr.getAttribute(L"value").value_or(L"<missing>"), values[i]);
    EXPECT_EQ(links.item(static_cast<long>(i)).getAttribute(L"file2").value_or(L"<missing>"), L"F" + stem + values[i]);
  }
}

TEST_F(RequestTest, AValueXmlCannotCarryFailsTheReadWithAClearError) {
  struct Bad {
    std::wstring value;
    const wchar_t* description;
  };
  const Bad cases[] = {
      {std::wstring(L"bell\x07", 5), L"The value holds the character U+0007, which XML cannot carry."},
      {std::wstring(L"nul\0in", 6), L"The value holds the character U+0000, which XML cannot carry."},
      {std::wstring(1, static_cast<wchar_t>(0xFFFE)), L"The value holds the character U+FFFE, which XML cannot carry."},
      {std::wstring(1, static_cast<wchar_t>(0xD800)), L"The value holds the character U+D800, which XML cannot carry."},
  };
  CAssemblyFile& file = AddNode(L"A.PRT", 0);
  for (const Bad& bad : cases) {
    SCOPED_TRACE(WideToUtf8(bad.description));
    // Each case overwrites the same attribute, so each read carries exactly one value XML cannot
    // carry.
    file.SetDocValue(L"DOC.DESCRIPTION", bad.value, false);
    // A non-null sentinel: the check two lines down proves that a failed read writes nullptr into
    // out rather than leaving it unchanged.
    BSTR out = reinterpret_cast<BSTR>(static_cast<uintptr_t>(1));  // must be cleared
    // Called on the class itself. The expected result is the bad-value code, not a generic
    // failure.
    EXPECT_EQ(gen_->get_XML(&out), Xml::XML_E_BADVALUE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(TakeErrorDescription(), bad.description);
  }
  // The model is as it was: with a value XML can carry, the read works again.
  file.SetDocValue(L"DOC.DESCRIPTION", L"fine", false);
  // The failed reads left the model usable: once the value is replaced, the read succeeds and
  // shows it.
  EXPECT_NE(Xml().find(L"<ATTR id=\"DOC.DESCRIPTION\" value=\"fine\"/>"), std::wstring::npos);
}

// What the caller's thread holds after a failed read, taken once.
struct ErrorInfoSeen {
  std::wstring description;
  std::wstring source;
  GUID guid{};
};
ErrorInfoSeen TakeErrorInfo() {
  ErrorInfoSeen seen{L"<none>", L"<none>", {}};
  ComPtr<IErrorInfo> info;
  // Taking the error object clears it from the thread, so each case has to read it exactly once,
  // right after its failed call.
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return seen;
  BSTR d = nullptr;
  BSTR s = nullptr;
  info->GetDescription(&d);
  info->GetSource(&s);
  info->GetGUID(&seen.guid);
  // Attaching without copying frees the description and source strings that the error object
  // allocated.
  seen.description = _bstr_t(d, false).str();
  seen.source = _bstr_t(s, false).str();
  return seen;
}

TEST_F(RequestTest, AFailedReadLeavesErrorInformationNamingTheGenerator) {
  struct Case {
    const char* what;
    // spoil changes a freshly built generator so that its next read fails in one chosen way.
    std::function<void(CDependencyGen1&)> spoil;
    HRESULT expected;
    std::wstring description;
  };
  const Case cases[] = {
      // The DOM's own reason is kept.
      {"a value XML cannot carry",
       [](CDependencyGen1& gen) { gen.m_mapAssemblyFiles.at(0)->SetDocValue(L"DOC.X", std::wstring(L"\x01", 1), false); },
       Xml::XML_E_BADVALUE, L"The value holds the character U+0001, which XML cannot carry."},
      // A refusal without a reason is described by its code.
      {"a field name XML refuses",
       [](CDependencyGen1& gen) {
         // A field name containing spaces cannot be an XML attribute name.
         gen.m_vecContextualLinks.push_back(std::make_unique<CContextualLink>(
             L"P.ASM", L"P.ASM", L"P.ASM", 0, L"", L"", linkweave_test::MakeTable({{L"not a name", L"x"}}), 0));
       },
       Xml::XML_E_BADNAME, L"The registration request could not be written (error 0x8004E503)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new generator for each case, so a spoiled model never carries over into the next case.
    ComPtr<CDependencyGen1> gen = CreateInstance<CDependencyGen1>();
    auto node = std::make_unique<CAssemblyFile>();
    node->SetFileValue(L"FILE.FILE_NAME", L"P.ASM", false);
    gen->m_mapAssemblyFiles[0] = std::move(node);
    // The same setup AddNode performs, written out by hand because this case uses its own
    // generator rather than gen_.
    gen->m_mapFilesOrder[L"P.ASM"] = 0;
    c.spoil(*gen);

    BSTR out = nullptr;
    EXPECT_EQ(gen->get_XML(&out), c.expected);
    EXPECT_EQ(out, nullptr);
    ErrorInfoSeen seen = TakeErrorInfo();
    EXPECT_EQ(seen.description, c.description);
    // The error object names the generator by its ProgID as the source.
    EXPECT_EQ(seen.source, kProgIdDependencyGen1);
    // It also carries the interface's IID.
    EXPECT_TRUE(seen.guid == IID_IDependencyGen1);

    // A late-bound caller gets the same code and description.
    ComPtr<IDispatch> disp = ComPtr<IDependencyGen1>(gen.get()).As<IDispatch>();
    ASSERT_TRUE(disp);
    _variant_t xml;
    DispatchFailure failure;
    EXPECT_EQ(DispatchInvoke(disp.get(), L"XML", DISPATCH_PROPERTYGET, {}, &xml, &failure), c.expected);
    // Invoke's own result is DISP_E_EXCEPTION, while the helper's return value and the failure's
    // description and source carry the generator's code and text.
    EXPECT_EQ(failure.invokeResult, DISP_E_EXCEPTION);
    EXPECT_EQ(failure.description, c.description);
    EXPECT_EQ(failure.source, kProgIdDependencyGen1);
  }
}

TEST_F(RequestTest, AParentChildLinkToAFileOutsideTheModelWritesItsDocTreeOnly) {
  AddNode(L"P.ASM", 0);
  // GONE.PRT is not a node in the model, so no child is found and no ITEM_TREE can follow the
  // DOC_TREE.
  AddLink(L"P.ASM", L"GONE.PRT", LINK_PARENT_CHILD, 1, 1);
  EXPECT_EQ(Xml(), kHead + FileOnly(L"P.ASM") + L"<DOC_TREE file1=\"P.ASM\" file2=\"GONE.PRT\"/>" + kTail);
}

// A null out pointer gets E_INVALIDARG, since there is nowhere to put a text.
TEST_F(RequestTest, ANullOutPointerIsRefused) { EXPECT_EQ(gen_->get_XML(nullptr), E_INVALIDARG); }

// ---- Trace and late binding --------------------------------------------------------------------

TEST_F(RequestTest, TheReadTracesOnlyItsFailures) {
  TempFolder tmp("linkweave-request");
  // A Wrenlox folder under the TMP set next; the assertion below shows that the new generator
  // opens its trace file there.
  std::filesystem::create_directory(tmp.path() + "/Wrenlox");
  // TMP points at the temporary folder within this test's scope, so only the generator created
  // next uses it.
  ScopedVariable env(L"TMP", tmp.wpath());
  ComPtr<CDependencyGen1> traced = CreateInstance<CDependencyGen1>();
  ASSERT_TRUE(traced->Trace().IsOpen());

  BSTR out = nullptr;
  // A successful read of an empty model. It must leave nothing in the trace.
  ASSERT_EQ(traced->get_XML(&out), S_OK);
  SysFreeString(out);
  auto node = std::make_unique<CAssemblyFile>();
  // The explicit length keeps the control character. The read fails with the bad-value code.
  node->SetFileValue(L"FILE.FILE_NAME", std::wstring(L"A\x01", 2), false);
  traced->m_mapAssemblyFiles[0] = std::move(node);
  EXPECT_EQ(traced->get_XML(&out), Xml::XML_E_BADVALUE);

  // A failure that carries no description is traced with "NULL" in its place.
  traced->m_mapAssemblyFiles[0]->SetFileValue(L"FILE.FILE_NAME", L"A.PRT", false);
  traced->m_vecContextualLinks.push_back(std::make_unique<CContextualLink>(
      L"A.PRT", L"A.PRT", L"A.PRT", 0, L"", L"", linkweave_test::MakeTable({{L"not a name", L"x"}}), 0));
  EXPECT_EQ(traced->get_XML(&out), Xml::XML_E_BADNAME);

  // Read in binary so the line endings are compared exactly as they were written.
  std::ifstream in(traced->Trace().Path(), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  // Each failure adds two lines: the catch marker, then the code as a signed decimal, " - " and
  // the description. A failure without a description shows two spaces and then NULL.
  EXPECT_EQ(content.str(), "ERROR: catch (_com_error& err)\n" +
                               std::to_string(static_cast<long>(Xml::XML_E_BADVALUE)) +
                               " - The value holds the character U+0001, which XML cannot carry.\n"
                               "ERROR: catch (_com_error& err)\n" +
                               std::to_string(static_cast<long>(Xml::XML_E_BADNAME)) + " -  NULL\n");
}

TEST_F(RequestTest, WhileTheMarkerFileExistsTheViewerShowsEachRead) {
  TempFolder drive("request-drive-c");
  // The drive variable points at a temporary folder, and the marker file is created there before
  // the generator.
  ScopedVariable driveC(L"PLATFORM_DRIVE_C", drive.wpath());
  const std::filesystem::path marker = std::filesystem::path(drive.path()) / "Linkweave_Debug.txt";
  std::ofstream(marker) << "debug\n";
  // A generator created while the marker exists opens the viewer, which becomes the foreground
  // window.
  ComPtr<CDependencyGen1> shown = CreateInstance<CDependencyGen1>();
  HWND viewer = GetForegroundWindow();
  ASSERT_EQ(GetWindowCaption(viewer), request_viewer::kTitle);

  auto read = [&]() {
    BSTR out = nullptr;
    EXPECT_EQ(shown->get_XML(&out), S_OK);
    _bstr_t owned(out, false);
    return owned.str();
  };
  auto editText = [&]() -> std::wstring {
    // The edit control is a later window whose parent is the viewer.
    for (HWND hwnd = viewer + 1; hwnd < viewer + 64; ++hwnd) {
      std::optional<request_viewer::WindowData> data = request_viewer::DescribeViewerWindow(hwnd);
      if (data && data->className == request_viewer::kEditClass && data->parent == viewer)
        return GetWindowCaption(hwnd);
    }
    return L"<no edit control>";
  };
  const std::wstring first = read();
  // The edit control holds the first read's text in the viewer's indented form.
  EXPECT_EQ(editText(), request_viewer::IndentForViewer(first));

  // Without the marker the request is still read, and the viewer keeps what it showed.
  std::filesystem::remove(marker);
  auto node = std::make_unique<CAssemblyFile>();
  node->SetFileValue(L"FILE.FILE_NAME", L"A.PRT", false);
  shown->m_mapAssemblyFiles[0] = std::move(node);
  EXPECT_EQ(read(), kHead + FileOnly(L"A.PRT") + kTail);
  // With the marker gone, the viewer was not updated: it still shows the first text, not the file
  // added since.
  EXPECT_EQ(editText(), request_viewer::IndentForViewer(first));
  // Closes the viewer so that no window outlives the test.
  DestroyWindow(viewer);
}

TEST_F(RequestTest, ReadByNameThroughIDispatch) {
  AddNode(L"A.PRT", 0);
  ComPtr<IDispatch> disp = ComPtr<IDependencyGen1>(gen_.get()).As<IDispatch>();
  ASSERT_TRUE(disp);
  _variant_t xml;
  // Reading the property by its name gives the same text as the typed call.
  EXPECT_EQ(DispatchInvoke(disp.get(), L"XML", DISPATCH_PROPERTYGET, {}, &xml), S_OK);
  // _bstr_t built from the variant gives access to the returned string.
  EXPECT_EQ(_bstr_t(xml).str(), kHead + FileOnly(L"A.PRT") + kTail);
}

}  // namespace

namespace {

// ---- Through the building operations -----------------------------------------------------------

// A large model's request (beyond a block of the writer) is the text the writer gives in blocks,
// values that need escaping included.
TEST_F(RequestTest, ALargeModelGivesTheTextOfTheBlockWriter) {
  // 6000 files; every seventh key contains markup characters, and every file carries a tab in its
  // client path.
  for (long i = 0; i < 6000; ++i) {
    const std::wstring key = L"P" + std::to_wstring(i) + (i % 7 == 0 ? L"&<\"x\".PRT" : L".PRT");
    CAssemblyFile& file = AddNode(key, i);
    file.SetFileValue(L"_CLIENT_PATH", L"C:/work/\tlong/", true);
    file.FindOrCreateItem(L"Default").Set(L"ITEM.ITEM_NAME", key, false);
    // Every file except P0.PRT becomes a child of P0.PRT, which gives 5999 parent-child links with
    // find numbers 1 to 5999.
    if (i > 0) AddLink(L"P0.PRT", key, LINK_PARENT_CHILD, 1, i);
  }
  CMarkupWriter blocks;
  // WriteRequest fills a block writer directly, without going through get_XML.
  gen_->WriteRequest(blocks);
  const std::wstring text = Xml();
  EXPECT_GT(text.size(), 1000000u);
  // Comparing with == inside EXPECT_TRUE means a failure does not print two texts of over a
  // million characters each.
  EXPECT_TRUE(text == blocks.Text());
}

TEST_F(RequestTest, FilesAddedAndLinkedThroughTheInterface) {
  // Initialise names the top assembly, with every flag false, before any file is added.
  gen_->Initialise(_bstr_t(L"C:\\work\\top.asm"), VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE,
                   VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, _bstr_t(L"jsmith"), _bstr_t(L"SolidApp"));
  ComPtr<IDependencyGen1> itf(gen_.get());
  // Every file is added with the same type, version and application, and with VARIANT_TRUE so that
  // each file gets an item.
  auto add = [&](const wchar_t* fullName, const wchar_t* type) {
    _variant_t none;
    return itf->AddFile(_bstr_t(fullName), _bstr_t(L"SLDPRT"), _bstr_t(type), _bstr_t(L"30"), _bstr_t(L""), none, none,
                        VARIANT_TRUE, _bstr_t(L""), _bstr_t(L"SolidApp"));
  };
  ASSERT_EQ(add(L"C:\\work\\top.asm", L"Assembly"), S_OK);
  ASSERT_EQ(add(L"C:\\work\\parts\\bolt.prt", L"Part"), S_OK);
  ASSERT_EQ(add(L"C:\\work\\arm.prt", L"Part"), S_OK);
  // Linked bolt first, but the links are written in the order of their keys: arm first.
  ASSERT_EQ(itf->LinkDocs(_bstr_t(L"C:\\work\\top.asm"), _bstr_t(L"C:\\work\\parts\\bolt.prt"), LINK_PARENT_CHILD, 2, 10),
            S_OK);
  // A find number of -1, expected in the text as "-1" rather than a padded value.
  ASSERT_EQ(itf->LinkDocs(_bstr_t(L"C:\\work\\top.asm"), _bstr_t(L"C:\\work\\arm.prt"), LINK_PARENT_CHILD, 1, -1), S_OK);

  std::wstring text = Xml();
  Xml::Document read;
  ASSERT_TRUE(read.loadXML(text));
  // Collects the value attribute of each node the query selects, in document order, with "?" for a
  // missing one.
  auto values = [&](const wchar_t* query) {
    std::vector<std::wstring> found;
    for (const Xml::Node& node : read.selectNodes(query)) found.push_back(node.getAttribute(L"value").value_or(L"?"));
    return found;
  };
  using Texts = std::vector<std::wstring>;
  // Files in the order they were added, each with its dataset, document and one item.
  EXPECT_EQ(values(L"/Request/Method/WX_FILE/DATASET[@id='FILE']/ATTRS/ATTR[@id='FILE.FILE_NAME']"),
            (Texts{L"TOP.ASM", L"BOLT.PRT", L"ARM.PRT"}));
  // _FILE_NO counts 0, 1, 2 in the order the AddFile calls were made.
  EXPECT_EQ(values(L"/Request/Method/WX_FILE/DATASET/PARAMS/ATTR[@id='_FILE_NO']"), (Texts{L"0", L"1", L"2"}));
  EXPECT_EQ(values(L"/Request/Method/WX_FILE/DOC[@id='DOC']/ATTRS/ATTR[@id='DOC.DOC_NAME']"),
            (Texts{L"TOP.ASM", L"BOLT.PRT", L"ARM.PRT"}));
  EXPECT_EQ(values(L"/Request/Method/WX_FILE/ITEM[@id='ITEM']/ATTRS/ATTR[@id='ITEM.CAD_INSTANCE_NAME']"),
            (Texts{L"Default", L"Default", L"Default"}));
  // Nine _ACTION parameters: three files, each with a dataset, a document and an item that each
  // carry one.
  EXPECT_EQ(values(L"//ATTR[@id='_ACTION']"), Texts(9, L"Create"));
  // Then the links, in the order of their keys.
  const std::wstring links =
      L"<DOC_TREE file1=\"TOP.ASM\" file2=\"ARM.PRT\"/>"
      L"<ITEM_TREE file1=\"TOP.ASM\" file2=\"ARM.PRT\" Quantity=\"1.000000\" FindNo=\"-1\" "
      L"ParentVariantName=\"Default\" ChildVariantName=\"Default\"/>"
      L"<DOC_TREE file1=\"TOP.ASM\" file2=\"BOLT.PRT\"/>"
      L"<ITEM_TREE file1=\"TOP.ASM\" file2=\"BOLT.PRT\" Quantity=\"2.000000\" FindNo=\"0010\" "
      L"ParentVariantName=\"Default\" ChildVariantName=\"Default\"/>" +
      kTail;
  ASSERT_GE(text.size(), links.size());
  // The text ends with the links and the closing tags, in the order given above.
  EXPECT_EQ(text.substr(text.size() - links.size()), links);
  // The first DOC_TREE comes straight after the last </WX_FILE>, so nothing lies between the files
  // and the links.
  EXPECT_EQ(text.find(L"</WX_FILE><DOC_TREE"), text.size() - links.size() - std::wstring(L"</WX_FILE>").size());
}

// A child file added again after it was linked: its key names the later node, and the ITEM_TREE
// follows that node's items, whether the link was made by LinkDocs or by AddCadLink.
TEST_F(RequestTest, AChildAddedAgainAfterItsLinkIsReadFromTheNodeItsKeyNames) {
  struct Case {
    const char* name;
    VARIANT_BOOL firstHasItem;
    VARIANT_BOOL againHasItem;
    bool cadLink;
    bool itemTree;
  } cases[] = {
      {"an item only in the later node", VARIANT_FALSE, VARIANT_TRUE, false, true},
      {"an item only in the earlier node", VARIANT_TRUE, VARIANT_FALSE, false, false},
      {"an item only in the later node, CAD link", VARIANT_FALSE, VARIANT_TRUE, true, true},
      {"an item only in the earlier node, CAD link", VARIANT_TRUE, VARIANT_FALSE, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the fixture's generator, so each case starts empty.
    gen_ = CreateInstance<CDependencyGen1>();
    ASSERT_TRUE(gen_);
    ComPtr<IDependencyGen1> itf(gen_.get());
    auto add = [&](const wchar_t* fullName, VARIANT_BOOL addItem) {
      _variant_t none;
      return itf->AddFile(_bstr_t(fullName), _bstr_t(L"SLDPRT"), _bstr_t(L"Part"), _bstr_t(L"30"), _bstr_t(L""), none,
                          none, addItem, _bstr_t(L""), _bstr_t(L"SolidApp"));
    };
    ASSERT_EQ(add(L"C:\\work\\top.asm", VARIANT_TRUE), S_OK);
    // The first node for bolt.prt has an item only when firstHasItem is true.
    ASSERT_EQ(add(L"C:\\work\\bolt.prt", c.firstHasItem), S_OK);
    const _bstr_t top(L"C:\\work\\top.asm"), bolt(L"C:\\work\\bolt.prt"), none(L""), id(L"bolt-1");
    if (c.cadLink) {
      // AddCadLink is given the same mask, quantity and find number 5 as the LinkDocs branch, so
      // the two branches expect the same link lines.
      ASSERT_EQ(itf->AddCadLink(top, bolt, LINK_PARENT_CHILD, 1, 5, none, none, none, id), S_OK);
    } else {
      ASSERT_EQ(itf->LinkDocs(top, bolt, LINK_PARENT_CHILD, 1, 5), S_OK);
    }
    // A file with the same base name BOLT.PRT from another folder, added after the link. The key
    // now names this later node.
    ASSERT_EQ(add(L"D:\\other\\bolt.prt", c.againHasItem), S_OK);

    // The ITEM_TREE is expected only when the later node has an item, whichever node existed when
    // the link was made.
    const std::wstring links = L"<DOC_TREE file1=\"TOP.ASM\" file2=\"BOLT.PRT\"/>" +
                               std::wstring(c.itemTree ? L"<ITEM_TREE file1=\"TOP.ASM\" file2=\"BOLT.PRT\" "
                                                         L"Quantity=\"1.000000\" FindNo=\"0005\" "
                                                         L"ParentVariantName=\"Default\" ChildVariantName=\"Default\"/>"
                                                       : L"") +
                               kTail;
    const std::wstring text = Xml();
    ASSERT_GE(text.size(), links.size());
    EXPECT_EQ(text.substr(text.size() - links.size()), links);
  }
}

TEST_F(RequestTest, TheChildOfANeutralLinkKeepsOnlyItsDataset) {
  gen_->Initialise(_bstr_t(L"C:\\work\\top.asm"), VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE,
                   VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, _bstr_t(L"jsmith"), _bstr_t(L"SolidApp"));
  ComPtr<IDependencyGen1> itf(gen_.get());
  _variant_t none;
  ASSERT_EQ(itf->AddFile(_bstr_t(L"C:\\work\\top.asm"), _bstr_t(L"SLDASM"), _bstr_t(L"Assembly"), _bstr_t(L"30"),
                         _bstr_t(L""), none, none, VARIANT_TRUE, _bstr_t(L""), _bstr_t(L"SolidApp")),
            S_OK);
  // The STEP file is added as a part and asks for an item like the assembly does.
  ASSERT_EQ(itf->AddFile(_bstr_t(L"C:\\work\\top.step"), _bstr_t(L"STEP"), _bstr_t(L"Part"), _bstr_t(L"30"),
                         _bstr_t(L""), none, none, VARIANT_TRUE, _bstr_t(L""), _bstr_t(L"SolidApp")),
            S_OK);
  // A neutral link from the assembly to the STEP file; the find number -1 does not appear in a
  // NEUTRAL_LINK.
  ASSERT_EQ(itf->LinkDocs(_bstr_t(L"C:\\work\\top.asm"), _bstr_t(L"C:\\work\\top.step"), LINK_NEUTRAL, 1, -1), S_OK);

  std::wstring text = Xml();
  Xml::Document read;
  ASSERT_TRUE(read.loadXML(text));
  // XPath positions count from 1, so WX_FILE[2] is the STEP file, the second one added.
  Xml::Node child = read.selectSingleNode(L"/Request/Method/WX_FILE[2]");
  ASSERT_TRUE(child);
  std::vector<std::wstring> elements;
  for (Xml::Node n = child.firstChild(); n; n = n.nextSibling()) elements.push_back(n.nodeName());
  // Only a DATASET: no DOC and no ITEM, although AddFile asked for an item.
  EXPECT_EQ(elements, std::vector<std::wstring>{L"DATASET"});
  // The dataset's parameters carry _DOC_KEY and _DOC_REVISION instead.
  EXPECT_TRUE(child.selectSingleNode(L"DATASET/PARAMS/ATTR[@id='_DOC_KEY']"));
  EXPECT_TRUE(child.selectSingleNode(L"DATASET/PARAMS/ATTR[@id='_DOC_REVISION']"));
  EXPECT_TRUE(read.selectSingleNode(L"/Request/Method/NEUTRAL_LINK[@file1='TOP.ASM' and @file2='TOP.STEP']"));
}

TEST_F(RequestTest, ContextualAndReferenceLinksComeLastInTheirOrder) {
  AddNode(L"P.ASM", 0);
  AddNode(L"C.PRT", 1);
  AddLink(L"P.ASM", L"C.PRT", LINK_DEPENDENCY, 1, -1);
  _variant_t none;
  // The first contextual entry is expected as the REFERENCE_LINK below, and the third as the
  // CONTECTUAL_LINK. The null entry between them writes nothing.
  gen_->m_vecContextualLinks.push_back(
      std::make_unique<CContextualLink>(L"P.ASM", L"D.PRT", L"C.PRT", 3, L"from", L"to", none, 1));
  gen_->m_vecContextualLinks.push_back(nullptr);
  gen_->m_vecContextualLinks.push_back(
      std::make_unique<CContextualLink>(L"P.ASM", L"C.PRT", L"D.PRT", 0, L"f", L"t", none, 0));
  std::wstring text = Xml();
  size_t logical = text.find(L"<LOGICAL_LINK");
  size_t reference = text.find(L"<REFERENCE_LINK");
  size_t contextual = text.find(L"<CONTECTUAL_LINK");
  ASSERT_NE(logical, std::wstring::npos);
  ASSERT_NE(reference, std::wstring::npos);
  ASSERT_NE(contextual, std::wstring::npos);
  // The link map's elements come before the contextual list, and the list keeps its own order.
  EXPECT_LT(logical, reference);
  EXPECT_LT(reference, contextual);
  // The contextual element's "/>" ends exactly where kTail begins, so it is the last element in
  // the request.
  EXPECT_EQ(text.find(L"/>", contextual) + 2, text.size() - kTail.size());
}

TEST_F(RequestTest, AFieldNameXmlRefusesFailsTheReadWithoutText) {
  AddNode(L"P.ASM", 0);
  // A field name containing spaces, which XML refuses as an attribute name.
  _variant_t fields = linkweave_test::MakeTable({{L"not a name", L"x"}});
  gen_->m_vecContextualLinks.push_back(
      std::make_unique<CContextualLink>(L"P.ASM", L"P.ASM", L"P.ASM", 0, L"", L"", fields, 0));
  BSTR out = nullptr;
  HRESULT hr = gen_->get_XML(&out);
  // Any failure code is accepted here; the exact code is checked by the error-information test.
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(out, nullptr);
  // The failed read leaves an error object on the thread for the caller.
  EXPECT_NE(TakeErrorDescription(), L"<none>");
}

}  // namespace
