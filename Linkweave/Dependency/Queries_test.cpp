// Model queries and reports: collected objects and their tables, the two setters, the model's files
// and the editable ones, and the check-in report of contextual links.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "Keelbase/DpOleVariant.h"
#include "Linkweave/Dependency/DependencyGen1.h"
#include "Linkweave/DocHdr/DocHdr.h"
#include "Linkweave/testsupport/LinkweaveTestSupport.h"
#include "Platform/Win/Env.h"

using linkweave_test::PrintTo;

namespace {
namespace queries_test {

using Rows = std::vector<std::vector<std::wstring>>;
using Texts = std::vector<std::wstring>;

// The rows of a table VARIANT, each row its cells by column.
Rows TableRows(VARIANT& table) {
  // The count asked with true bounds the rows and the one asked with false the columns, so each
  // row comes back in the cell order MakeTwoColumnTable lays down: a key, then its revision.
  CDpOleVariant2Dim view(&table);
  Rows rows;
  for (long r = 0; r < view.GetNumElements(true); ++r) {
    std::vector<std::wstring> row;
    for (long c = 0; c < view.GetNumElements(false); ++c) {
      // The false flag hands the returned BSTR to the _bstr_t, so every cell string is freed when
      // the loop iteration ends.
      _bstr_t cell(view.GetString(r, c, FIELD_TYPE_STRING, LOCALE_TYPE_ENGLISH_USA), false);
      row.push_back(cell.str());
    }
    rows.push_back(row);
  }
  return rows;
}

// Reads a one-dimensional text array such as the ones MakeList builds, in element order.
Texts ListTexts(VARIANT& list) {
  CDpOleVariant view(&list);
  Texts texts;
  for (int i = 0; i < view.GetNumElements(); ++i) {
    _bstr_t text(view.GetString(i), false);
    texts.push_back(text.str());
  }
  return texts;
}

// Each test gets its own CDependencyGen1 and reaches its maps directly, so the model's contents
// are set up without going through AddFile.
class ModelQueriesTest : public linkweave_test::LinkweaveTest {
 protected:
  void SetUp() override {
    LinkweaveTest::SetUp();
    gen_ = CreateInstance<CDependencyGen1>();
    // An assertion inside SetUp stops the test before any body runs against a null instance.
    ASSERT_TRUE(gen_);
  }
  void TearDown() override {
    // The instance is released before the base TearDown runs, so the model and its trace are
    // closed while the base fixture's state still exists.
    gen_.Release();
    LinkweaveTest::TearDown();
  }

  // A file node as the model holds it after it was added.
  CAssemblyFile& AddNode(const std::wstring& key, const std::wstring& action, const std::wstring& fileId = L"",
                         const std::wstring& fileVersion = L"") {
    // The position is the current number of nodes, so nodes get 0, 1, 2 in call order; this is the
    // order GetOpenFileCollection and GetEditableFiles walk.
    long position = static_cast<long>(gen_->m_mapAssemblyFiles.size());
    auto node = std::make_unique<CAssemblyFile>();
    node->SetFileValue(L"FILE.FILE_NAME", key, false);
    node->SetFileValue(L"FILE.FILE_ID", fileId, false);
    node->SetFileValue(L"FILE.VERSION", fileVersion, false);
    // The action goes in as a parameter on both the file and the document object; the tests expect
    // "Create" and "Update" nodes to count as modified and "Open" nodes not.
    node->SetFileValue(L"_ACTION", action, true);
    node->SetDocValue(L"_ACTION", action, true);
    // The reference is taken before the move; moving the unique_ptr leaves the node at the same
    // address, so the reference stays usable while the map keeps the node.
    CAssemblyFile& result = *node;
    // The name is registered in the order map as well, which lets lookups by name, as in
    // SetFileObjectAttribute and the check-in report, find the node.
    gen_->m_mapFilesOrder[key] = position;
    gen_->m_mapAssemblyFiles[position] = std::move(node);
    return result;
  }
  static void SetDoc(CAssemblyFile& file, const std::wstring& key, const std::wstring& revision) {
    file.SetDocValue(L"DOC.DOC_KEY", key, false);
    file.SetDocValue(L"DOC.REVISION", revision, false);
  }
  static CPdmObject& SetItem(CAssemblyFile& file, const std::wstring& config, const std::wstring& key,
                             const std::wstring& revision) {
    // Returns the item already held for this configuration, or a new one, so calling SetItem twice
    // with one configuration changes a single item.
    CPdmObject& item = file.FindOrCreateItem(config);
    item.Set(L"ITEM.ITEM_KEY", key, false);
    item.Set(L"ITEM.REVISION", revision, false);
    return item;
  }
  void AddContextualLink(const std::wstring& driver, const std::wstring& impacted) {
    // A cleared VARIANT serves as the link's empty value, since the link is built directly and not
    // through AddLinkContextual.
    VARIANT none;
    VariantInit(&none);
    gen_->m_vecContextualLinks.push_back(
        std::make_unique<CContextualLink>(L"", driver, impacted, 1, L"from", L"to", none, 0));
  }

  struct Collections {
    _variant_t files, docs, items;
  };
  // EXPECT_EQ is used rather than ASSERT_EQ because the helper returns a value; a failing call is
  // reported and the test goes on with empty tables.
  Collections Collect() {
    Collections c;
    EXPECT_EQ(gen_->GetObjectsCollection(&c.files, &c.docs, &c.items), S_OK);
    return c;
  }
  HRESULT SetObjectAttribute(long type, const wchar_t* key, const wchar_t* rev, const wchar_t* name,
                             const wchar_t* value) {
    // The _bstr_t temporaries own the strings for the length of the call and free them after it
    // returns.
    _bstr_t k(key), r(rev), n(name), v(value);
    return gen_->SetObjectAttribute(type, k.GetBSTR(), r.GetBSTR(), n.GetBSTR(), v.GetBSTR());
  }
  HRESULT SetFileObjectAttribute(const wchar_t* file, long type, const wchar_t* name, const wchar_t* value) {
    _bstr_t f(file), n(name), v(value);
    return gen_->SetFileObjectAttribute(f.GetBSTR(), type, n.GetBSTR(), v.GetBSTR());
  }

  ComPtr<CDependencyGen1> gen_;
};

// ---- An empty model and missing out pointers -----------------------------------------------------

TEST_F(ModelQueriesTest, AnEmptyModelAnswersEmptyValues) {
  // With no nodes nothing is collected, and each out value keeps the VT_EMPTY set by VariantInit
  // because tables are only made for maps with entries.
  Collections c = Collect();
  EXPECT_EQ(c.files.vt, VT_EMPTY);
  EXPECT_EQ(c.docs.vt, VT_EMPTY);
  EXPECT_EQ(c.items.vt, VT_EMPTY);

  _variant_t names, ids, editable, report;
  EXPECT_EQ(gen_->GetOpenFileCollection(&names, &ids), S_OK);
  EXPECT_EQ(names.vt, VT_EMPTY);
  EXPECT_EQ(ids.vt, VT_EMPTY);
  // GetEditableFiles returns before MakeList when the model holds no file, so the result is
  // VT_EMPTY rather than an array without elements.
  EXPECT_EQ(gen_->GetEditableFiles(VARIANT_TRUE, &editable), S_OK);
  EXPECT_EQ(editable.vt, VT_EMPTY);
  EXPECT_EQ(gen_->GetReportForCheckIn(&report), S_OK);
  EXPECT_EQ(report.vt, VT_EMPTY);
}

// Each null check comes before VariantInit and before any collecting, so v stays VT_EMPTY and the
// one node's dataset is never entered into the map.
TEST_F(ModelQueriesTest, NullOutPointersAreRefused) {
  AddNode(L"A.PRT", L"Create", L"F1", L"1");
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(gen_->GetObjectsCollection(&v, nullptr, &v), E_INVALIDARG);
  EXPECT_EQ(gen_->GetOpenFileCollection(nullptr, &v), E_INVALIDARG);
  EXPECT_EQ(gen_->GetOpenFileCollection(&v, nullptr), E_INVALIDARG);
  EXPECT_EQ(gen_->GetReportForCheckIn(nullptr), E_INVALIDARG);
  EXPECT_EQ(gen_->GetEditableFiles(VARIANT_FALSE, nullptr), E_INVALIDARG);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_TRUE(gen_->m_mapFileObjects.empty());
}

// ---- GetObjectsCollection ------------------------------------------------------------------------

TEST_F(ModelQueriesTest, CollectionsListIdentifiedObjectsInKeyOrder) {
  // Upper case before lower case, a prefix before the longer text, then the revision.
  CAssemblyFile& f0 = AddNode(L"F0.PRT", L"Create", L"ds-b", L"1");
  // Ordering in code units: "DS" precedes "DS-B" as its prefix, "DS-B" precedes "ds-b" because 'D'
  // is below 'd', and revision "10" precedes "2" because '1' is below '2'.
  CAssemblyFile& f1 = AddNode(L"F1.PRT", L"Create", L"DS-B", L"2");
  CAssemblyFile& f2 = AddNode(L"F2.PRT", L"Create", L"DS", L"1");
  CAssemblyFile& f3 = AddNode(L"F3.PRT", L"Create", L"DS-B", L"10");
  // The dataset is left out, yet the node's document is still listed, since Collect judges each
  // object's pair on its own.
  CAssemblyFile& f4 = AddNode(L"F4.PRT", L"Create", L"DS-X", L"");  // no version: not a dataset of the table
  SetDoc(f0, L"doc", L"A");
  SetDoc(f1, L"DOC-1", L"B");
  SetDoc(f2, L"DOC-1", L"A");
  SetDoc(f3, L"", L"A");  // no key: not listed
  SetDoc(f4, L"DOC", L"A");
  SetItem(f0, L"Default", L"ITEM-2", L"A");
  SetItem(f0, L"Large", L"ITEM-10", L"A");
  SetItem(f1, L"Default", L"Item-1", L"A");
  // An empty revision keeps this item out of the items table even though its key "ITEM-2" is
  // listed for f0.
  SetItem(f2, L"Default", L"ITEM-2", L"");

  Collections c = Collect();
  EXPECT_EQ(c.files.vt, VT_ARRAY | VT_BSTR);
  EXPECT_EQ(TableRows(c.files), (Rows{{L"DS", L"1"}, {L"DS-B", L"10"}, {L"DS-B", L"2"}, {L"ds-b", L"1"}}));
  EXPECT_EQ(TableRows(c.docs), (Rows{{L"DOC", L"A"}, {L"DOC-1", L"A"}, {L"DOC-1", L"B"}, {L"doc", L"A"}}));
  EXPECT_EQ(TableRows(c.items), (Rows{{L"ITEM-10", L"A"}, {L"ITEM-2", L"A"}, {L"Item-1", L"A"}}));
}

// Only the document map gets an entry, so only the documents come back as a table; the dataset's
// empty version keeps the files value VT_EMPTY.
TEST_F(ModelQueriesTest, OnlyCollectionsWithEntriesGetATable) {
  CAssemblyFile& file = AddNode(L"A.PRT", L"Create", L"F1", L"");
  SetDoc(file, L"D1", L"A");
  Collections c = Collect();
  EXPECT_EQ(c.files.vt, VT_EMPTY);
  EXPECT_EQ(TableRows(c.docs), (Rows{{L"D1", L"A"}}));
  EXPECT_EQ(c.items.vt, VT_EMPTY);
}

// Collect only adds or reassigns pairs and never drops one for a changed value, so D1/A and D1/B
// both point to the same document object.
TEST_F(ModelQueriesTest, CollectedPairsStayListedAfterTheirValuesChange) {
  CAssemblyFile& file = AddNode(L"A.PRT", L"Update");
  SetDoc(file, L"D1", L"A");
  Collect();
  file.SetDocValue(L"DOC.REVISION", L"B", false);
  Collections c = Collect();
  EXPECT_EQ(TableRows(c.docs), (Rows{{L"D1", L"A"}, {L"D1", L"B"}}));
  // The old pair still names the document.
  EXPECT_EQ(SetObjectAttribute(1, L"D1", L"A", L"DOC.TITLE", L"Frame"), S_OK);
  EXPECT_EQ(file.GetDocValue(L"DOC.TITLE", false), L"Frame");
}

// ForgetRemovedObjects runs at the start of every SetObjectAttribute call, so pairs that pointed
// into a released node are gone before any lookup.
TEST_F(ModelQueriesTest, AFileNodeReplacedOnItsOwnIsForgottenBeforeTheNextValueIsSet) {
  CAssemblyFile& first = AddNode(L"A.PRT", L"Update", L"F-A", L"1");
  SetDoc(first, L"D-A", L"A");
  CAssemblyFile& second = AddNode(L"B.PRT", L"Update", L"F-B", L"1");
  SetDoc(second, L"D-B", L"A");
  Collect();
  // Many values in a row find their objects through the pairs collected once.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(SetObjectAttribute(1, L"D-B", L"A", L"DOC.TITLE", (L"Cover " + std::to_wstring(i)).c_str()), S_OK);
    EXPECT_EQ(SetObjectAttribute(0, L"F-A", L"1", L"FILE.TITLE", (L"a" + std::to_wstring(i)).c_str()), S_OK);
  }
  EXPECT_EQ(second.GetDocValue(L"DOC.TITLE", false), L"Cover 2");
  EXPECT_EQ(first.GetFileValue(L"FILE.TITLE", false), L"a2");

  // The node at the first position is replaced: the pairs of its objects lead nowhere, not into
  // the released node nor into the new one.
  auto replacement = std::make_unique<CAssemblyFile>();
  CAssemblyFile& fresh = *replacement;
  // Assigning into position 0 destroys the old node while the file and document maps still hold
  // pointers into it.
  gen_->m_mapAssemblyFiles[0] = std::move(replacement);
  EXPECT_EQ(SetObjectAttribute(1, L"D-A", L"A", L"DOC.TITLE", L"gone"), S_OK);
  EXPECT_EQ(SetObjectAttribute(0, L"F-A", L"1", L"FILE.TITLE", L"gone"), S_OK);
  EXPECT_FALSE(fresh.DocObject().Has(L"DOC.TITLE", false));
  EXPECT_FALSE(fresh.FileObject().Has(L"FILE.TITLE", false));
  EXPECT_EQ(gen_->m_mapDocObjects.count({L"D-A", L"A"}), 0u);
  EXPECT_EQ(gen_->m_mapFileObjects.count({L"F-A", L"1"}), 0u);
  EXPECT_EQ(SetObjectAttribute(1, L"D-B", L"A", L"DOC.TITLE", L"kept"), S_OK);
  EXPECT_EQ(second.GetDocValue(L"DOC.TITLE", false), L"kept");
}

TEST_F(ModelQueriesTest, ObjectsTheModelNoLongerHoldsAreForgotten) {
  CAssemblyFile& file = AddNode(L"A.PRT", L"Update");
  CPdmObject& kept = SetItem(file, L"Default", L"I-1", L"A");
  SetItem(file, L"Large", L"I-2", L"A");
  Collect();
  ASSERT_EQ(gen_->m_mapItemObjects.size(), 2u);

  // The item of "Large" is removed from the file; the following set with its pair finds nothing to
  // change and still returns S_OK.
  ASSERT_TRUE(file.RemoveItem(L"Large"));
  EXPECT_EQ(SetObjectAttribute(2, L"I-2", L"A", L"ITEM.TITLE", L"gone"), S_OK);
  Collections c = Collect();
  EXPECT_EQ(TableRows(c.items), (Rows{{L"I-1", L"A"}}));
  EXPECT_EQ(SetObjectAttribute(2, L"I-1", L"A", L"ITEM.TITLE", L"kept"), S_OK);
  EXPECT_EQ(kept.Get(L"ITEM.TITLE", false), L"kept");

  // A file made neutral loses all its items and their entries; an item made afterwards is never
  // reached through the pairs of the deleted ones, wherever it was allocated.
  gen_->ClearFile(file);
  c = Collect();
  EXPECT_EQ(c.items.vt, VT_EMPTY);
  SetItem(file, L"Default", L"I-1", L"A");
  Collect();
  gen_->ClearFile(file);
  // Called directly because no setter runs in between, so the pair I-1/A is dropped before the new
  // item of B.PRT is made.
  gen_->ForgetRemovedObjects();
  EXPECT_TRUE(gen_->m_mapItemObjects.empty());
  CAssemblyFile& other = AddNode(L"B.PRT", L"Update");
  CPdmObject& fresh = SetItem(other, L"Default", L"I-9", L"A");
  // The stale pair was forgotten, so this call reaches no object, not even an item that may occupy
  // the freed memory.
  EXPECT_EQ(SetObjectAttribute(2, L"I-1", L"A", L"ITEM.TITLE", L"stale"), S_OK);
  EXPECT_FALSE(fresh.Has(L"ITEM.TITLE", false));
}

// Each collection adds the item's current pair, so the pairs grow from one to two to three and
// every one of them still names the item.
TEST_F(ModelQueriesTest, AnItemStaysCollectedUnderItsEarlierPairs) {
  CAssemblyFile& file = AddNode(L"A.PRT", L"Update");
  CPdmObject& item = SetItem(file, L"Default", L"I-1", L"A");
  Collect();
  item.Set(L"ITEM.REVISION", L"B", false);
  Collections c = Collect();
  EXPECT_EQ(TableRows(c.items), (Rows{{L"I-1", L"A"}, {L"I-1", L"B"}}));
  EXPECT_EQ(SetObjectAttribute(2, L"I-1", L"A", L"ITEM.TITLE", L"old pair"), S_OK);
  EXPECT_EQ(item.Get(L"ITEM.TITLE", false), L"old pair");

  // A new identifier as well: every earlier pair stays listed and still names the item.
  item.Set(L"ITEM.ITEM_KEY", L"I-2", false);
  c = Collect();
  EXPECT_EQ(TableRows(c.items), (Rows{{L"I-1", L"A"}, {L"I-1", L"B"}, {L"I-2", L"B"}}));
  EXPECT_EQ(SetObjectAttribute(2, L"I-1", L"B", L"ITEM.TITLE", L"earlier pair"), S_OK);
  EXPECT_EQ(item.Get(L"ITEM.TITLE", false), L"earlier pair");
}

// ---- SetObjectAttribute --------------------------------------------------------------------------

TEST_F(ModelQueriesTest, SetObjectAttributeStoresValuesAndParametersByName) {
  struct Case {
    long type;
    const wchar_t* name;
    const wchar_t* value;
    bool parameter;
    // Every object starts at 9, so an expected 9 means the call left the status code alone.
    long statusCode;  // of the object afterwards (starts at 9)
  } cases[] = {
      {0, L"FILE.DESCRIPTION", L"Frame", false, 9},
      {0, L"_FILE.STATUS", L"RELEASED", true, 9},  // a dataset has no status code
      {1, L"DOC.TITLE", L"Frame", false, 9},
      {1, L"DOC.STATUS", L"UNDER_CHANGE", false, 2},
      {1, L"_DOC.STATUS", L"RELEASED", true, 3},
      {1, L"DOC.STATUS", L"Released", false, 0},
      {1, L"ITEM.STATUS", L"RELEASED", false, 9},  // an item's status name on a document
      {2, L"ITEM.STATUS", L"UNDEFINED", false, 1},
      {2, L"_ITEM.STATUS", L"RELEASED", true, 3},
      {2, L"ITEM.ITEM_NAME", L"", false, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name) + " on type " + std::to_string(c.type));
    // The model is cleared so each case starts with fresh objects at status 9 and freshly
    // collected pairs.
    gen_->ClearModel();
    CAssemblyFile& file = AddNode(L"A.PRT", L"Update", L"F1", L"1");
    SetDoc(file, L"D1", L"A");
    CPdmObject& item = SetItem(file, L"Default", L"I1", L"A");
    CPdmObject* objects[] = {&file.FileObject(), &file.DocObject(), &item};
    for (CPdmObject* object : objects) object->SetStatusCode(9);
    Collect();

    // The object type indexes both this pair table and the objects array, so one number picks the
    // pair and the object it must change.
    const wchar_t* keys[][2] = {{L"F1", L"1"}, {L"D1", L"A"}, {L"I1", L"A"}};
    ASSERT_EQ(SetObjectAttribute(c.type, keys[c.type][0], keys[c.type][1], c.name, c.value), S_OK);
    CPdmObject& object = *objects[c.type];
    // A leading underscore stores the value as a parameter and anything else as an attribute,
    // never both, which the next check confirms.
    EXPECT_TRUE(object.Has(c.name, c.parameter));
    EXPECT_FALSE(object.Has(c.name, !c.parameter));
    EXPECT_EQ(object.Get(c.name, c.parameter), c.value);
    EXPECT_EQ(object.StatusCode(), c.statusCode);
  }
}

// Before the first collection the maps are empty, so even a correct pair finds nothing.
TEST_F(ModelQueriesTest, SetObjectAttributeChangesNothingForWhatIsNotCollected) {
  CAssemblyFile& file = AddNode(L"A.PRT", L"Update", L"F1", L"1");
  SetDoc(file, L"D1", L"A");
  const NameValueMap before = file.DocObject().Attributes();

  // Before any collection.
  EXPECT_EQ(SetObjectAttribute(1, L"D1", L"A", L"DOC.TITLE", L"x"), S_OK);
  EXPECT_EQ(file.DocObject().Attributes(), before);

  Collect();
  EXPECT_EQ(SetObjectAttribute(1, L"d1", L"A", L"DOC.TITLE", L"x"), S_OK);  // keys are not upper-cased
  EXPECT_EQ(SetObjectAttribute(1, L"D1", L"B", L"DOC.TITLE", L"x"), S_OK);
  // Type numbers outside 0 to 2 return S_OK before any lookup, leaving the attributes unchanged.
  EXPECT_EQ(SetObjectAttribute(3, L"D1", L"A", L"DOC.TITLE", L"x"), S_OK);
  EXPECT_EQ(SetObjectAttribute(-1, L"D1", L"A", L"DOC.TITLE", L"x"), S_OK);
  // The empty name is refused first, so no empty-named attribute or parameter is ever stored.
  EXPECT_EQ(SetObjectAttribute(1, L"D1", L"A", L"", L"x"), E_INVALIDARG);
  EXPECT_EQ(file.DocObject().Attributes(), before);
  EXPECT_TRUE(file.DocObject().Parameters().count(L"") == 0);
}

// Both documents carry D1/A; insert_or_assign lets the later node in position order win, so only
// the second file's document gets the title.
TEST_F(ModelQueriesTest, DocumentsSharingAPairAreListedOnceAndTheLaterFileIsSet) {
  CAssemblyFile& first = AddNode(L"A.PRT", L"Update");
  CAssemblyFile& second = AddNode(L"B.PRT", L"Update");
  SetDoc(first, L"D1", L"A");
  SetDoc(second, L"D1", L"A");
  Collections c = Collect();
  EXPECT_EQ(TableRows(c.docs), (Rows{{L"D1", L"A"}}));
  EXPECT_EQ(SetObjectAttribute(1, L"D1", L"A", L"DOC.TITLE", L"Frame"), S_OK);
  EXPECT_EQ(second.GetDocValue(L"DOC.TITLE", false), L"Frame");
  EXPECT_FALSE(first.DocObject().Has(L"DOC.TITLE", false));
}

// ---- SetFileObjectAttribute ----------------------------------------------------------------------

TEST_F(ModelQueriesTest, SetFileObjectAttributeSetsTheObjectsOfOneFile) {
  // Set to "Large" so the item made for type 2 can be found under the main configuration.
  CAssemblyFile& file = AddNode(L"ASM.ASM", L"Update");
  file.SetMainConfiguration(L"Large");
  CAssemblyFile& other = AddNode(L"OTHER.ASM", L"Update");

  // Paths with other folders and letter case reach ASM.ASM, since the file is looked up by the key
  // FileKeyOf derives from the full name.
  EXPECT_EQ(SetFileObjectAttribute(L"C:\\work\\Asm.asm", 0, L"FILE.DESCRIPTION", L"Frame"), S_OK);
  EXPECT_EQ(SetFileObjectAttribute(L"D:/other/ASM.ASM", 0, L"_CLIENT_PATH", L"D:/other/"), S_OK);
  EXPECT_EQ(SetFileObjectAttribute(L"asm.asm", 1, L"_DOC.STATUS", L"RELEASED"), S_OK);
  EXPECT_EQ(SetFileObjectAttribute(L"asm.asm", 2, L"ITEM.STATUS", L"UNDER_CHANGE"), S_OK);

  EXPECT_EQ(file.GetFileValue(L"FILE.DESCRIPTION", false), L"Frame");
  EXPECT_EQ(file.GetFileValue(L"_CLIENT_PATH", true), L"D:/other/");
  EXPECT_EQ(file.GetDocValue(L"_DOC.STATUS", true), L"RELEASED");
  // "_DOC.STATUS" with "RELEASED" maps to 3 on the document.
  EXPECT_EQ(file.DocObject().StatusCode(), 3);
  // The main configuration's item is made when the file has none.
  const CPdmObject* item = file.FindItem(L"Large");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Get(L"ITEM.STATUS", false), L"UNDER_CHANGE");
  EXPECT_EQ(item->StatusCode(), 2);
  // Exactly one item exists: the type 2 call made it for "Large", and no other call added one.
  EXPECT_EQ(file.ItemCount(), 1u);

  // Other type numbers, empty names and files the model does not hold change nothing.
  EXPECT_EQ(SetFileObjectAttribute(L"asm.asm", 3, L"ITEM.TITLE", L"x"), S_OK);
  EXPECT_EQ(SetFileObjectAttribute(L"asm.asm", 2, L"", L"x"), E_INVALIDARG);
  // An unknown file returns S_OK and, as the next checks show, is not added to the model.
  EXPECT_EQ(SetFileObjectAttribute(L"ghost.asm", 1, L"DOC.TITLE", L"x"), S_OK);
  EXPECT_EQ(gen_->m_mapFilesOrder.size(), 2u);
  EXPECT_EQ(gen_->m_mapFilesOrder.count(L"GHOST.ASM"), 0u);
  EXPECT_FALSE(other.DocObject().Has(L"DOC.TITLE", false));
  EXPECT_FALSE(file.DocObject().Has(L"DOC.TITLE", false));
  EXPECT_FALSE(item->Has(L"ITEM.TITLE", false));
  EXPECT_FALSE(item->Has(L"", false));
}

// ---- Files of the model --------------------------------------------------------------------------

TEST_F(ModelQueriesTest, OpenFileCollectionListsEveryFileAndEditableFilesTheChangedOnes) {
  // Without an identifier or version the node's row holds two empty strings, so rows stay aligned
  // with the names list.
  AddNode(L"C.PRT", L"Create");
  AddNode(L"O.PRT", L"Open", L"F2", L"3");
  AddNode(L"U.ASM", L"Update", L"F3", L"");

  _variant_t names, ids, editable;
  ASSERT_EQ(gen_->GetOpenFileCollection(&names, &ids), S_OK);
  EXPECT_EQ(ListTexts(names), (Texts{L"C.PRT", L"O.PRT", L"U.ASM"}));
  EXPECT_EQ(TableRows(ids), (Rows{{L"", L""}, {L"F2", L"3"}, {L"F3", L""}}));

  ASSERT_EQ(gen_->GetEditableFiles(VARIANT_FALSE, &editable), S_OK);
  // Only the nodes whose action is "Create" or "Update" count as modified; O.PRT is left out.
  EXPECT_EQ(ListTexts(editable), (Texts{L"C.PRT", L"U.ASM"}));
}

// The model is not empty, so MakeList runs with no names and returns a text array of zero elements
// rather than VT_EMPTY.
TEST_F(ModelQueriesTest, OnlyOpenedFilesGiveAnArrayWithoutElements) {
  AddNode(L"O1.PRT", L"Open");
  AddNode(L"O2.PRT", L"Open");
  _variant_t editable;
  ASSERT_EQ(gen_->GetEditableFiles(VARIANT_TRUE, &editable), S_OK);
  EXPECT_EQ(editable.vt, VT_ARRAY | VT_BSTR);
  EXPECT_EQ(CDpOleVariant(&editable).GetNumElements(), 0);
}

// ---- GetReportForCheckIn -------------------------------------------------------------------------

TEST_F(ModelQueriesTest, CheckInReportNamesLinksBetweenAChangedAndAnUnchangedFile) {
  // The report keeps a link only when both files are in the model and exactly one of them is
  // modified.
  AddNode(L"DRIVER.PRT", L"Open");
  AddNode(L"IMPACTED.ASM", L"Update");
  AddNode(L"NEW.PRT", L"Create");
  AddNode(L"OTHER.PRT", L"Open");

  AddContextualLink(L"DRIVER.PRT", L"IMPACTED.ASM");  // reported
  AddContextualLink(L"NEW.PRT", L"IMPACTED.ASM");     // both change
  AddContextualLink(L"DRIVER.PRT", L"OTHER.PRT");     // neither changes
  AddContextualLink(L"GHOST.PRT", L"IMPACTED.ASM");   // driver not in the model
  // A null entry is skipped before any lookup.
  gen_->m_vecContextualLinks.push_back(nullptr);      // an empty entry is skipped
  AddContextualLink(L"IMPACTED.ASM", L"OTHER.PRT");   // changed driver, unchanged impacted
  AddContextualLink(L"DRIVER.PRT", L"IMPACTED.ASM");  // the same link again

  _variant_t report;
  ASSERT_EQ(gen_->GetReportForCheckIn(&report), S_OK);
  // Rows follow link order and repeats are kept, so the duplicated link appears twice.
  EXPECT_EQ(TableRows(report), (Rows{{L"DRIVER.PRT", L"IMPACTED.ASM"},
                                     {L"IMPACTED.ASM", L"OTHER.PRT"},
                                     {L"DRIVER.PRT", L"IMPACTED.ASM"}}));
}

// Both files are modified, so no row is made and the report stays VT_EMPTY instead of an empty
// table.
TEST_F(ModelQueriesTest, CheckInReportWithoutSuchLinksIsEmpty) {
  AddNode(L"A.PRT", L"Update");
  AddNode(L"B.PRT", L"Create");
  AddContextualLink(L"A.PRT", L"B.PRT");
  _variant_t report;
  ASSERT_EQ(gen_->GetReportForCheckIn(&report), S_OK);
  EXPECT_EQ(report.vt, VT_EMPTY);
}

// ---- Through the interface ----------------------------------------------------------------------

TEST_F(ModelQueriesTest, QueriesOfADescribedAssembly) {
  // Files and the link are described through the public calls, so names come out upper-cased and
  // identifiers come from the header.
  _bstr_t user(L"alice"), app(L"CadApp");
  gen_->Initialise(nullptr, VARIANT_TRUE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE,
                   VARIANT_FALSE, user.GetBSTR(), app.GetBSTR());
  CDocHdr header = linkweave_test::OpenedReleasedHeader(L"DRIVER.PRT");
  VARIANT empty;
  VariantInit(&empty);
  auto addFile = [&](const wchar_t* fullName, const std::wstring& headerText) {
    _bstr_t name(fullName), format(L"prt"), type(L"Part"), version(L"1"), text(headerText.c_str()), none(L"");
    return gen_->AddFile(name.GetBSTR(), format.GetBSTR(), type.GetBSTR(), version.GetBSTR(), text.GetBSTR(), empty,
                         empty, VARIANT_FALSE, none.GetBSTR(), none.GetBSTR());
  };
  ASSERT_EQ(addFile(L"C:\\lib\\driver.prt", header.Write()), S_OK);
  ASSERT_EQ(addFile(L"C:\\work\\impacted.prt", L""), S_OK);
  _bstr_t impacted(L"C:\\work\\impacted.prt"), driver(L"C:\\lib\\driver.prt"), none(L""), to(L"face"), from(L"edge");
  // AddLinkContextual takes the impacted file first and the driver second, while the report lists
  // the driver first.
  ASSERT_EQ(gen_->AddLinkContextual(impacted.GetBSTR(), driver.GetBSTR(), none.GetBSTR(), 1, to.GetBSTR(),
                                    from.GetBSTR(), empty),
            S_OK);

  _variant_t report, editable, names, ids;
  ASSERT_EQ(gen_->GetReportForCheckIn(&report), S_OK);
  EXPECT_EQ(TableRows(report), (Rows{{L"DRIVER.PRT", L"IMPACTED.PRT"}}));
  ASSERT_EQ(gen_->GetEditableFiles(VARIANT_FALSE, &editable), S_OK);
  EXPECT_EQ(ListTexts(editable), (Texts{L"IMPACTED.PRT"}));
  ASSERT_EQ(gen_->GetOpenFileCollection(&names, &ids), S_OK);
  EXPECT_EQ(ListTexts(names), (Texts{L"DRIVER.PRT", L"IMPACTED.PRT"}));
  // The driver's identifier and version come from its header; the impacted file, described with an
  // empty header, gives an empty row.
  EXPECT_EQ(TableRows(ids), (Rows{{L"DS-1", L"1"}, {L"", L""}}));

  Collections c = Collect();
  EXPECT_EQ(TableRows(c.files), (Rows{{L"DS-1", L"1"}}));
  EXPECT_EQ(TableRows(c.docs), (Rows{{L"DOC-1", L"A"}}));
  EXPECT_EQ(TableRows(c.items), (Rows{{L"IT-1", L"A"}}));

  // The parameter set through the collected pair must then show up in the serialised model.
  ASSERT_EQ(SetObjectAttribute(2, L"IT-1", L"A", L"_ITEM.STATUS", L"UNDER_CHANGE"), S_OK);
  BSTR xml = nullptr;
  ASSERT_EQ(gen_->get_XML(&xml), S_OK);
  _bstr_t owned(xml, false);
  EXPECT_NE(owned.str().find(L"<ATTR id=\"_ITEM.STATUS\" value=\"UNDER_CHANGE\"/>"), std::wstring::npos)
      << WideToUtf8(owned.str());
}

TEST_F(ModelQueriesTest, CollectionsFollowRefilledFilesAndForgetTheItemsOfANeutralChild) {
  _bstr_t user(L"alice"), app(L"CadApp");
  gen_->Initialise(nullptr, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE,
                   VARIANT_FALSE, user.GetBSTR(), app.GetBSTR());
  // An editable file's header: its dataset, document and item.
  auto headerOf = [](const wchar_t* name, const wchar_t* id, const wchar_t* revision) {
    CDocHdr header;
    header.SetFileEditable(L"1");
    header.SetDocStatus(L"UNDEFINED");
    header.SetDocAuthor(L"alice");
    header.SetDatasetName(name);
    header.SetDatasetId(std::wstring(L"DS-") + id);
    header.SetDatasetRevision(L"1");
    header.SetDocId(std::wstring(L"DOC-") + id);
    header.SetDocRevision(revision);
    header.SetItemId(std::wstring(L"IT-") + id);
    header.SetItemRevision(revision);
    return header.Write();
  };
  VARIANT empty;
  VariantInit(&empty);
  auto describe = [&](bool update, const wchar_t* fullName, const std::wstring& headerText) {
    _bstr_t name(fullName), format(L"prt"), type(L"Part"), version(L"1"), text(headerText.c_str()), none(L"");
    return update ? gen_->UpdateFile(name.GetBSTR(), format.GetBSTR(), type.GetBSTR(), version.GetBSTR(),
                                     text.GetBSTR(), empty, empty, VARIANT_FALSE, none.GetBSTR(), none.GetBSTR())
                  : gen_->AddFile(name.GetBSTR(), format.GetBSTR(), type.GetBSTR(), version.GetBSTR(), text.GetBSTR(),
                                  empty, empty, VARIANT_FALSE, none.GetBSTR(), none.GetBSTR());
  };
  ASSERT_EQ(describe(false, L"C:\\work\\part.prt", headerOf(L"PART.PRT", L"1", L"A")), S_OK);
  ASSERT_EQ(describe(false, L"C:\\work\\part.stp", headerOf(L"PART.STP", L"2", L"A")), S_OK);
  Collections c = Collect();
  ASSERT_EQ(TableRows(c.items), (Rows{{L"IT-1", L"A"}, {L"IT-2", L"A"}}));

  // The neutral format loses its items: their pair is no longer listed and reaches nothing, not
  // even an item described afterwards.
  _bstr_t part(L"C:\\work\\part.prt"), neutral(L"C:\\work\\part.stp");
  // Linking the neutral format drops its items, so the pair IT-2/A no longer reaches anything.
  ASSERT_EQ(gen_->LinkDocs(part.GetBSTR(), neutral.GetBSTR(), LINK_NEUTRAL, 1, -1), S_OK);
  ASSERT_EQ(describe(false, L"C:\\work\\bolt.prt", headerOf(L"BOLT.PRT", L"3", L"A")), S_OK);
  EXPECT_EQ(SetObjectAttribute(2, L"IT-2", L"A", L"ITEM.TITLE", L"gone"), S_OK);
  c = Collect();
  EXPECT_EQ(TableRows(c.items), (Rows{{L"IT-1", L"A"}, {L"IT-3", L"A"}}));

  // A file described again with new revisions: the earlier pairs stay listed and still name it.
  ASSERT_EQ(describe(true, L"C:\\work\\part.prt", headerOf(L"PART.PRT", L"1", L"B")), S_OK);
  c = Collect();
  // (The neutral format's document object stays in the model, emptied, and so does its pair.)
  EXPECT_EQ(TableRows(c.docs), (Rows{{L"DOC-1", L"A"}, {L"DOC-1", L"B"}, {L"DOC-2", L"A"}, {L"DOC-3", L"A"}}));
  EXPECT_EQ(TableRows(c.items), (Rows{{L"IT-1", L"A"}, {L"IT-1", L"B"}, {L"IT-3", L"A"}}));
  EXPECT_EQ(SetObjectAttribute(1, L"DOC-1", L"A", L"DOC.TITLE", L"Frame"), S_OK);
  EXPECT_EQ(SetObjectAttribute(2, L"IT-1", L"A", L"ITEM.TITLE", L"Frame item"), S_OK);

  BSTR xml = nullptr;
  ASSERT_EQ(gen_->get_XML(&xml), S_OK);
  _bstr_t owned(xml, false);
  const std::wstring text = owned.str();
  // The value sent through the forgotten pair never reached any object, so it appears nowhere in
  // the XML.
  EXPECT_EQ(text.find(L"gone"), std::wstring::npos) << WideToUtf8(text);
  EXPECT_NE(text.find(L"<ATTR id=\"DOC.TITLE\" value=\"Frame\"/>"), std::wstring::npos) << WideToUtf8(text);
  EXPECT_NE(text.find(L"<ATTR id=\"ITEM.TITLE\" value=\"Frame item\"/>"), std::wstring::npos) << WideToUtf8(text);
}

// ---- Calls by name and the trace -------------------------------------------------------------------

TEST_F(ModelQueriesTest, CollectionsReachableByNameThroughIDispatch) {
  CAssemblyFile& file = AddNode(L"A.PRT", L"Update", L"F1", L"1");
  SetDoc(file, L"D1", L"A");
  ComPtr<IDispatch> disp = gen_.As<IDispatch>();
  ASSERT_TRUE(disp);

  VARIANT files, docs, items;
  VariantInit(&files);
  VariantInit(&docs);
  VariantInit(&items);
  // The out values are passed by reference, so after the call the caller owns whatever they hold.
  VARIANT args[3] = {ByRef(&files), ByRef(&docs), ByRef(&items)};
  ASSERT_EQ(DispatchInvoke(disp.get(), L"GetObjectsCollection", DISPATCH_METHOD, std::span<const VARIANT>(args, 3),
                           nullptr),
            S_OK);
  // Attaching without copying lets the _variant_t wrappers free the tables returned through the
  // references.
  _variant_t ownedFiles(files, false), ownedDocs(docs, false), ownedItems(items, false);
  EXPECT_EQ(TableRows(ownedFiles), (Rows{{L"F1", L"1"}}));
  EXPECT_EQ(TableRows(ownedDocs), (Rows{{L"D1", L"A"}}));
  EXPECT_EQ(ownedItems.vt, VT_EMPTY);

  EXPECT_EQ(DispatchInvoke(disp.get(), L"SetObjectAttribute", DISPATCH_METHOD,
                           {_variant_t(1L), _variant_t(L"D1"), _variant_t(L"A"), _variant_t(L"DOC.STATUS"),
                            _variant_t(L"RELEASED")},
                           nullptr),
            S_OK);
  // A document's "DOC.STATUS" of "RELEASED" gives status code 3, as in the direct calls.
  EXPECT_EQ(file.DocObject().StatusCode(), 3);

  VARIANT editable;
  VariantInit(&editable);
  VARIANT editableArgs[2] = {_variant_t(true).Detach(), ByRef(&editable)};
  ASSERT_EQ(DispatchInvoke(disp.get(), L"GetEditableFiles", DISPATCH_METHOD,
                           std::span<const VARIANT>(editableArgs, 2), nullptr),
            S_OK);
  _variant_t ownedEditable(editable, false);
  EXPECT_EQ(ListTexts(ownedEditable), (Texts{L"A.PRT"}));
}

using linkweave_test::TmpVariable;

// The trace records each call's name, then its traced arguments one per line, and for the check-in
// report the output table too.
TEST_F(ModelQueriesTest, TracesTheCallsAndTheCheckInReport) {
  linkweave_test::TempFolder tmp("linkweave-queries");
  std::filesystem::create_directory(tmp.path() + "/Wrenlox");
  TmpVariable env(tmp.wpath());
  // With the temporary folder set through TmpVariable and its Wrenlox subfolder in place, a new
  // instance is expected to open its trace file.
  ComPtr<CDependencyGen1> traced = CreateInstance<CDependencyGen1>();
  ASSERT_TRUE(traced->Trace().IsOpen());
  // The traced instance becomes the fixture's, so AddNode and the helpers work on it; the untraced
  // one is released in TearDown.
  std::swap(traced, gen_);
  AddNode(L"DRIVER.PRT", L"Open");
  AddNode(L"IMPACTED.ASM", L"Update");
  AddContextualLink(L"DRIVER.PRT", L"IMPACTED.ASM");

  _variant_t report, editable;
  ASSERT_EQ(gen_->GetReportForCheckIn(&report), S_OK);
  ASSERT_EQ(gen_->GetEditableFiles(VARIANT_TRUE, &editable), S_OK);
  EXPECT_EQ(SetFileObjectAttribute(L"driver.prt", 1, L"DOC.TITLE", L"Frame"), S_OK);
  const std::wstring serialised = TraceTable(report);
  std::string path = gen_->Trace().Path();
  // The trace is only read after release closes the file, so all written lines are present.
  gen_.Release();  // closes the trace file

  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // GetReportForCheckIn traces no arguments, so its name line is followed directly by the output;
  // VARIANT_TRUE appears as -1.
  EXPECT_EQ(text.str(), "#### IDependencyGen1::GetReportForCheckIn\n"
                        "#### IDependencyGen1::GetReportForCheckIn Output\n" +
                            WideToUtf8(serialised) +
                            "\n"
                            "#### IDependencyGen1::GetEditableFiles\n-1\n"
                            "#### IDependencyGen1::SetFileObjectAttribute\ndriver.prt\n1\nDOC.TITLE\nFrame\n");
  EXPECT_NE(serialised.find(L"IMPACTED.ASM"), std::wstring::npos);
}

}  // namespace queries_test
}  // namespace
