// Item links: the item a file's configuration stands for (LinkItem2Doc) and child items without a
// file of their own under a file's item (LinkItem2Item).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "Linkweave/Dependency/DependencyGen1.h"
#include "Linkweave/DocHdr/DocHdr.h"
#include "Linkweave/testsupport/LinkweaveTestSupport.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"

using linkweave_test::PrintTo;

namespace {
namespace item_links_test {

// HRESULTs the refusals below are expected to return: no parent file, a named parent item missing,
// the main item missing, and a file that is not editable.
constexpr HRESULT kNoParentFile = static_cast<HRESULT>(0x80040002u);
constexpr HRESULT kMissingNamedParentItem = static_cast<HRESULT>(0x8004000Du);
constexpr HRESULT kMissingParentItem = static_cast<HRESULT>(0x8004000Eu);
constexpr HRESULT kNotEditable = static_cast<HRESULT>(0x80040013u);

// The state an item starts from before a call; an absent item when `exists` is false.
struct ItemSetup {
  // When false, the other fields are ignored and the file starts with no item; when true, each
  // null string below leaves that attribute or parameter unset.
  bool exists = false;
  const wchar_t* status = nullptr;    // ITEM.STATUS attribute
  const wchar_t* action = nullptr;    // _ACTION parameter
  const wchar_t* itemName = nullptr;  // ITEM.ITEM_NAME attribute
};

// Each test gets a fresh generator and fills its model through AddNode, so LinkItem2Doc and
// LinkItem2Item can be called on files the test shapes by hand.
class ItemLinksTest : public linkweave_test::LinkweaveTest {
 protected:
  void SetUp() override {
    LinkweaveTest::SetUp();
    gen_ = CreateInstance<CDependencyGen1>();
    ASSERT_TRUE(gen_);
  }
  void TearDown() override {
    gen_.Release();
    LinkweaveTest::TearDown();
  }

  // A file node as the model holds it after it was added: its key, action and originating application.
  CAssemblyFile& AddNode(const std::wstring& key, const std::wstring& action) {
    // The position is the count of nodes already held, so files are numbered 0, 1, 2 in the order
    // added; m_mapFilesOrder maps the key to it, and LinkItem2Doc refuses a key that map lacks.
    long position = static_cast<long>(gen_->m_mapAssemblyFiles.size());
    auto node = std::make_unique<CAssemblyFile>();
    node->SetFileValue(L"FILE.FILE_NAME", key, false);
    // Setting "Open" here is what makes both methods treat the file as not editable, as the
    // refusal tests rely on.
    node->SetFileValue(L"_ACTION", action, true);
    node->SetDocValue(L"_ACTION", action, true);
    // The value LinkItem2Doc copies into ITEM.ORIGINATING_APP, checked as "CadApp" below.
    node->SetOriginatingApplication(L"CadApp");
    // Taken before the move: the unique_ptr hands over ownership but the node itself stays put, so
    // the reference stays valid while the model holds the node.
    CAssemblyFile& result = *node;
    gen_->m_mapFilesOrder[key] = position;
    gen_->m_mapAssemblyFiles[position] = std::move(node);
    return result;
  }

  // Each string is wrapped in a _bstr_t that lives for the call, so the BSTRs passed stay valid
  // until the method returns.
  HRESULT LinkItem2Doc(const wchar_t* file, const wchar_t* id, const wchar_t* rev, const wchar_t* desc,
                       const wchar_t* config, VARIANT_BOOL isNew) {
    _bstr_t f(file), i(id), r(rev), d(desc), c(config);
    return gen_->LinkItem2Doc(f.GetBSTR(), i.GetBSTR(), r.GetBSTR(), d.GetBSTR(), c.GetBSTR(), isNew);
  }
  HRESULT LinkItem2Item(const wchar_t* parent, const wchar_t* config, const wchar_t* child, double quantity,
                        long findNo) {
    // Revision and description are fixed because LinkItem2Item only traces them and ignores bNew,
    // so the tests vary only parent, configuration, child, quantity and find number.
    _bstr_t p(parent), c(config), ch(child), rev(L"B"), desc(L"Bolt");
    return gen_->LinkItem2Item(p.GetBSTR(), c.GetBSTR(), ch.GetBSTR(), rev.GetBSTR(), desc.GetBSTR(), quantity,
                               findNo, VARIANT_TRUE);
  }

  // The description and interface id the failed call left on the thread.
  static std::pair<std::wstring, GUID> TakeError() {
    ComPtr<IErrorInfo> info;
    // GetErrorInfo hands over the thread's error object and clears it, so each error is taken
    // once; with none pending the result is an empty description and a zero GUID.
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return {};
    BSTR description = nullptr;
    GUID iid{};
    info->GetDescription(&description);
    info->GetGUID(&iid);
    _bstr_t owned(description, false);
    return {owned.str(), iid};
  }

  ComPtr<CDependencyGen1> gen_;
};

// ---- LinkItem2Doc: the item's values and action ------------------------------------------------

TEST_F(ItemLinksTest, LinkItem2DocSetsTheItemsIdentityAndAction) {
  // Each case rebuilds BRACKET.PRT with the given action and optional item and links item "abc-1"
  // without a configuration; the expected values show action code 0 as Create, 1 as Update and 2
  // as Open.
  struct Case {
    const char* name;
    const wchar_t* fileAction;
    ItemSetup before;
    const wchar_t* rev;
    const wchar_t* desc;
    VARIANT_BOOL isNew;
    // expected
    const wchar_t* action;
    // An empty string means present but empty, as an Update sets the description even when it is
    // empty; null means never set, as with an opened item that had no name.
    const wchar_t* itemName;     // null: no ITEM.ITEM_NAME
    const wchar_t* itemStatus;   // null: no _ITEM.STATUS
    // 0 for a created item; otherwise what GetStatusCode gives, e.g. 1 for an update whose status
    // is taken as UNDEFINED, 3 for an opened released item, 2 for one under change.
    long statusCode;
  } cases[] = {
      {"new item, described", L"Create", {}, L"a", L"Bracket", VARIANT_TRUE, L"Create", L"Bracket", nullptr, 0},
      {"new item, no description: the file key", L"Create", {}, L"a", L"", VARIANT_TRUE, L"Create", L"BRACKET.PRT",
       nullptr, 0},
      {"new item of an updated file", L"Update", {}, L"a", L"Bracket", VARIANT_TRUE, L"Update", L"Bracket", nullptr, 1},
      {"existing item: bNew false makes it updated, empty name", L"Create", {true}, L"a", L"", VARIANT_FALSE,
       L"Update", L"", nullptr, 1},
      {"item to be created, bNew false: updated", L"Create", {true, nullptr, L"Create", L"Old"}, L"a", L"New",
       VARIANT_FALSE, L"Update", L"New", nullptr, 1},
      {"item updated keeps its action with bNew", L"Create", {true, nullptr, L"Update", L"Old"}, L"a", L"New",
       VARIANT_TRUE, L"Update", L"New", nullptr, 1},
      {"released item is only opened", L"Create", {true, L"RELEASED", nullptr, L"Old"}, L"a", L"New", VARIANT_FALSE,
       L"Open", L"Old", L"RELEASED", 3},
      {"item under change is only opened", L"Update", {true, L"UNDER_CHANGE", L"Update", nullptr}, L"a", L"New",
       VARIANT_TRUE, L"Open", nullptr, L"UNDER_CHANGE", 2},
      {"undefined status does not open", L"Create", {true, L"UNDEFINED", L"Update", nullptr}, L"a", L"New",
       VARIANT_TRUE, L"Update", L"New", nullptr, 1},
      {"revision TARVOST in any case opens", L"Create", {}, L"tarVost", L"New", VARIANT_TRUE, L"Open", nullptr,
       L"RELEASED", 3},
      {"an opened item stays opened", L"Update", {true, nullptr, L"Open", L"Old"}, L"a", L"New", VARIANT_FALSE,
       L"Open", L"Old", L"RELEASED", 3},
  };
  // Trace of "released item is only opened": no action and bNew false give Update, the RELEASED
  // status turns it into code 2, so _ACTION is Open, "Old" stays, _ITEM.STATUS keeps RELEASED and
  // the status code is 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gen_->ClearModel();
    CAssemblyFile& file = AddNode(L"BRACKET.PRT", c.fileAction);
    if (c.before.exists) {
      CPdmObject& item = file.FindOrCreateItem(L"Default");
      if (c.before.status) item.Set(L"ITEM.STATUS", c.before.status, false);
      if (c.before.action) item.Set(L"_ACTION", c.before.action, true);
      if (c.before.itemName) item.Set(L"ITEM.ITEM_NAME", c.before.itemName, false);
      // Marks the existing item as main, so the empty configuration, which becomes "Default",
      // satisfies isMain through the main configuration rather than through an empty item list.
      file.SetMainConfiguration(L"Default");
    }

    // The path and lower-case id reach the item as the key BRACKET.PRT and ITEM_KEY "ABC-1"; the
    // empty configuration makes the item the "Default" one.
    ASSERT_EQ(LinkItem2Doc(L"C:\\work\\bracket.prt", L"abc-1", c.rev, c.desc, L"", c.isNew), S_OK);

    const CPdmObject* item = file.FindItem(L"Default");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Get(L"ITEM.ITEM_KEY", false), L"ABC-1");
    // The revision is upper-cased too, so "tarVost" is stored as "TARVOST".
    EXPECT_EQ(item->Get(L"ITEM.REVISION", false), ToUpper(c.rev));
    EXPECT_EQ(item->Get(L"ITEM.CAD_INSTANCE_NAME", false), L"Default");
    EXPECT_EQ(item->Get(L"ITEM.ORIGINATING_APP", false), L"CadApp");
    EXPECT_EQ(item->Get(L"ITEM.OBJECT_TYPE", false), L"Item");
    EXPECT_EQ(item->Get(L"_ACTION", true), c.action);
    EXPECT_EQ(item->Has(L"ITEM.ITEM_NAME", false), c.itemName != nullptr);
    if (c.itemName) {
      EXPECT_EQ(item->Get(L"ITEM.ITEM_NAME", false), c.itemName);
    }
    EXPECT_EQ(item->Has(L"_ITEM.STATUS", true), c.itemStatus != nullptr);
    if (c.itemStatus) {
      EXPECT_EQ(item->Get(L"_ITEM.STATUS", true), c.itemStatus);
    }
    // ITEM.STATUS is removed on every path that gets this far; an opened item's status survives
    // only as the _ITEM.STATUS parameter.
    EXPECT_FALSE(item->Has(L"ITEM.STATUS", false));
    EXPECT_EQ(item->StatusCode(), c.statusCode);
  }
}

// First call: no items yet, so "Default" is main. Second: one item exists and the main
// configuration is "Default", not "Large", so that item is not main.
TEST_F(ItemLinksTest, TheFirstItemOrTheMainConfigurationsItemIsTheMainOne) {
  CAssemblyFile& file = AddNode(L"ASM.ASM", L"Create");
  ASSERT_EQ(LinkItem2Doc(L"asm.asm", L"i-1", L"A", L"", L"Default", VARIANT_TRUE), S_OK);
  ASSERT_EQ(LinkItem2Doc(L"asm.asm", L"i-2", L"A", L"", L"Large", VARIANT_TRUE), S_OK);
  EXPECT_EQ(file.FindItem(L"Default")->Get(L"ITEM.ORIGINATING_ITEM", false), L"Yes");
  EXPECT_EQ(file.FindItem(L"Large")->Get(L"ITEM.ORIGINATING_ITEM", false), L"No");
  EXPECT_EQ(file.FindItem(L"Large")->Get(L"ITEM.CAD_INSTANCE_NAME", false), L"Large");
  EXPECT_EQ(file.MainConfiguration(), L"Default");

  // Linked again, the main configuration's item stays the main one; its identity is replaced.
  ASSERT_EQ(LinkItem2Doc(L"asm.asm", L"i-3", L"B", L"Renamed", L"", VARIANT_TRUE), S_OK);
  // The empty configuration becomes "Default", equal to the main configuration, so isMain holds
  // and the existing item is rewritten in place, its name included since the action is still
  // Create.
  const CPdmObject* main = file.FindItem(L"Default");
  EXPECT_EQ(main->Get(L"ITEM.ORIGINATING_ITEM", false), L"Yes");
  EXPECT_EQ(main->Get(L"ITEM.ITEM_KEY", false), L"I-3");
  EXPECT_EQ(main->Get(L"ITEM.REVISION", false), L"B");
  EXPECT_EQ(main->Get(L"ITEM.ITEM_NAME", false), L"Renamed");
  // No third item: FindOrCreateItem reused the "Default" one.
  EXPECT_EQ(file.ItemCount(), 2u);

  // Without a configuration the item is the "Default" one, not the main configuration's.
  CAssemblyFile& large = AddNode(L"LARGE.ASM", L"Create");
  ASSERT_EQ(LinkItem2Doc(L"large.asm", L"l-1", L"A", L"", L"Large", VARIANT_TRUE), S_OK);
  // A null configuration counts as none and gives "Default"; with one item already and "Large" as
  // main, the new item is not main and the main configuration stays "Large".
  ASSERT_EQ(LinkItem2Doc(L"large.asm", L"l-2", L"A", L"", nullptr, VARIANT_TRUE), S_OK);
  EXPECT_EQ(large.MainConfiguration(), L"Large");
  EXPECT_EQ(large.FindItem(L"Large")->Get(L"ITEM.ITEM_KEY", false), L"L-1");
  ASSERT_TRUE(large.HasItem(L"Default"));
  EXPECT_EQ(large.FindItem(L"Default")->Get(L"ITEM.ITEM_KEY", false), L"L-2");
  EXPECT_EQ(large.FindItem(L"Default")->Get(L"ITEM.ORIGINATING_ITEM", false), L"No");
  EXPECT_EQ(large.FindItem(L"Default")->Get(L"ITEM.CAD_INSTANCE_NAME", false), L"Default");

  // Items that exist without a main configuration: a further one is not the main one.
  CAssemblyFile& variants = AddNode(L"VAR.ASM", L"Create");
  // An item made straight on the node leaves MainConfiguration empty, so the next call sees
  // ItemCount 1 and "" unequal to "Big": isMain is false and no main configuration is recorded.
  variants.FindOrCreateItem(L"Small");
  ASSERT_EQ(LinkItem2Doc(L"var.asm", L"v-1", L"A", L"", L"Big", VARIANT_TRUE), S_OK);
  EXPECT_EQ(variants.FindItem(L"Big")->Get(L"ITEM.ORIGINATING_ITEM", false), L"No");
  EXPECT_EQ(variants.MainConfiguration(), L"");
}

// First call: no action and bNew false give Update, UNDER_CHANGE makes it Open, and the status
// moves into _ITEM.STATUS. Second call: ITEM.STATUS is gone, so the status is read back from
// _ITEM.STATUS instead of falling to RELEASED.
TEST_F(ItemLinksTest, AnOpenedItemKeepsTheStatusTheServerGaveItWhenLinkedAgain) {
  CAssemblyFile& file = AddNode(L"ASM.ASM", L"Update");
  CPdmObject& item = file.FindOrCreateItem(L"Default");
  item.Set(L"ITEM.STATUS", L"UNDER_CHANGE", false);
  ASSERT_EQ(LinkItem2Doc(L"asm.asm", L"i-1", L"A", L"", L"", VARIANT_FALSE), S_OK);
  ASSERT_EQ(LinkItem2Doc(L"asm.asm", L"i-1", L"A", L"", L"", VARIANT_FALSE), S_OK);
  EXPECT_EQ(item.Get(L"_ACTION", true), L"Open");
  EXPECT_EQ(item.Get(L"_ITEM.STATUS", true), L"UNDER_CHANGE");
  EXPECT_EQ(item.StatusCode(), 2);
}

// ---- LinkItem2Doc: refusals ----------------------------------------------------------------------

TEST_F(ItemLinksTest, LinkItem2DocOnAFileTheModelDoesNotHold) {
  AddNode(L"ASM.ASM", L"Create");
  // The key comes from the file name alone, so a path in another folder still maps to GHOST.PRT,
  // which the model lacks.
  EXPECT_EQ(LinkItem2Doc(L"D:\\elsewhere\\ghost.prt", L"i-1", L"A", L"", L"", VARIANT_TRUE), kNoParentFile);
  auto [description, iid] = TakeError();
  EXPECT_EQ(description, L"File GHOST.PRT doesn't exists in the dependency list.");
  EXPECT_EQ(iid, IID_IDependencyGen1);
  // The failed lookup must not add the key to the order map.
  EXPECT_EQ(gen_->m_mapFilesOrder.count(L"GHOST.PRT"), 0u);
}

TEST_F(ItemLinksTest, AnOpenedFileAcceptsOnlyTheItemItAlreadyHas) {
  CAssemblyFile& file = AddNode(L"ASM.ASM", L"Open");
  CPdmObject& item = file.FindOrCreateItem(L"Default");
  item.Set(L"ITEM.ITEM_KEY", L"I-1", false);
  item.Set(L"ITEM.REVISION", L"A", false);
  item.Set(L"_ACTION", L"Open", true);
  file.SetMainConfiguration(L"Default");
  // Snapshots of the item's attributes and parameters; each later call in this test must leave
  // both equal to these.
  const NameValueMap attributes = item.Attributes(), parameters = item.Parameters();

  // The same item (in other letter case): ignored.
  EXPECT_EQ(LinkItem2Doc(L"asm.asm", L"i-1", L"a", L"New name", L"", VARIANT_FALSE), S_OK);
  // Id and revision are upper-cased before the comparison, so "i-1"/"a" match "I-1"/"A" and the
  // call returns before touching the item, despite the new name.
  EXPECT_EQ(item.Attributes(), attributes);
  EXPECT_EQ(item.Parameters(), parameters);

  // Another item, or another revision: refused, nothing changed.
  for (const wchar_t* rev : {L"A", L"B"}) {
    // Rev "A" is paired with another id and rev "B" with the same id, so each refusal comes from
    // one differing value.
    const wchar_t* id = std::wstring(rev) == L"A" ? L"i-2" : L"i-1";
    EXPECT_EQ(LinkItem2Doc(L"asm.asm", id, rev, L"New name", L"", VARIANT_FALSE), kNotEditable);
    EXPECT_EQ(TakeError().first, L"FileName 'ASM.ASM' is not editable.");
    EXPECT_EQ(item.Attributes(), attributes);
    EXPECT_EQ(item.Parameters(), parameters);
  }

  // A configuration without item: refused, and no empty item is left behind.
  EXPECT_EQ(LinkItem2Doc(L"asm.asm", L"i-1", L"A", L"", L"Large", VARIANT_TRUE), kNotEditable);
  // No item exists for "Large", so its empty id and revision differ from "I-1"/"A" and the call is
  // refused; the check precedes FindOrCreateItem, so no item is made.
  EXPECT_FALSE(file.HasItem(L"Large"));
  // An empty id and revision equal the empty values read for the missing item, so this call is
  // ignored with S_OK, still creating no item.
  EXPECT_EQ(LinkItem2Doc(L"asm.asm", L"", L"", L"", L"Large", VARIANT_TRUE), S_OK);
  EXPECT_FALSE(file.HasItem(L"Large"));
  EXPECT_EQ(file.ItemCount(), 1u);
  EXPECT_EQ(file.MainConfiguration(), L"Default");
}

// ---- LinkItem2Item ---------------------------------------------------------------------------------

TEST_F(ItemLinksTest, LinkItem2ItemStoresAnItemLinkUnderTheParentsItem) {
  // Two items and a main configuration, so both a named and an unnamed configuration find a parent
  // item.
  CAssemblyFile& file = AddNode(L"ASM.ASM", L"Update");
  file.FindOrCreateItem(L"Default");
  file.FindOrCreateItem(L"Large");
  file.SetMainConfiguration(L"Default");

  // The path reduces to the key ASM.ASM and the child id is upper-cased to BOLT-M6; both end up in
  // the link key.
  ASSERT_EQ(LinkItem2Item(L"C:\\work\\Asm.asm", L"Large", L"bolt-m6", 4, 10), S_OK);
  // Without a configuration the main item is checked; the link names "Default", as file links do.
  ASSERT_EQ(LinkItem2Item(L"asm.asm", L"", L"nut-m6", 2.5, -1), S_OK);

  ASSERT_EQ(gen_->m_mapFileLinks.size(), 2u);
  // Link keys join parent key, parent configuration, child id and child configuration with "#";
  // the child configuration is always "Default".
  const CFileLink* bolt = gen_->m_mapFileLinks.at(L"ASM.ASM#Large#BOLT-M6#Default").get();
  ASSERT_NE(bolt, nullptr);
  EXPECT_EQ(bolt->FirstFile(), L"ASM.ASM");
  EXPECT_EQ(bolt->SecondFile(), L"BOLT-M6");
  // The link carries kItemLinkMask, seen here as 128.
  EXPECT_EQ(bolt->Mask(), 128);
  EXPECT_EQ(bolt->Quantity(), 4.0);
  EXPECT_EQ(bolt->FindNumber(), 10);
  EXPECT_EQ(bolt->ParentConfig(), L"Large");
  EXPECT_EQ(bolt->ChildConfig(), L"Default");

  const CFileLink* nut = gen_->m_mapFileLinks.at(L"ASM.ASM#Default#NUT-M6#Default").get();
  ASSERT_NE(nut, nullptr);
  EXPECT_EQ(nut->ParentConfig(), L"Default");
  EXPECT_EQ(nut->Quantity(), 2.5);
  // Quantity and find number are stored as passed, a negative find number included.
  EXPECT_EQ(nut->FindNumber(), -1);
}

TEST_F(ItemLinksTest, LinkItem2ItemAgainReplacesTheLink) {
  // The same configuration, or no configuration and "Default" (either order), name one link.
  struct Case {
    const wchar_t* firstConfig;
    const wchar_t* secondConfig;
  } cases[] = {{L"Default", L"Default"}, {L"", L"Default"}, {L"Default", L""}, {L"", L""}};
  // Each pair reaches one key because an empty configuration becomes "Default" in the link;
  // insert_or_assign keeps only the second call's link.
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.firstConfig) + " then " + WideToUtf8(c.secondConfig));
    gen_->ClearModel();
    CAssemblyFile& file = AddNode(L"ASM.ASM", L"Create");
    file.FindOrCreateItem(L"Default");
    file.SetMainConfiguration(L"Default");
    ASSERT_EQ(LinkItem2Item(L"asm.asm", c.firstConfig, L"bolt", 2, 1), S_OK);
    // The child id differs in case from the first call, but upper-casing gives the same key.
    ASSERT_EQ(LinkItem2Item(L"asm.asm", c.secondConfig, L"BOLT", 3, 5), S_OK);
    ASSERT_EQ(gen_->m_mapFileLinks.size(), 1u);
    const CFileLink& link = *gen_->m_mapFileLinks.begin()->second;
    EXPECT_EQ(gen_->m_mapFileLinks.begin()->first, L"ASM.ASM#Default#BOLT#Default");
    EXPECT_EQ(link.ParentConfig(), L"Default");
    // Quantity 3 and find number 5 show the second link replaced the first.
    EXPECT_EQ(link.Quantity(), 3.0);
    EXPECT_EQ(link.FindNumber(), 5);

    // One part-list entry in the request.
    BSTR xml = nullptr;
    ASSERT_EQ(gen_->get_XML(&xml), S_OK);
    _bstr_t owned(xml, false);
    const std::wstring text = owned.str();
    // The expected entry prints the quantity with six decimals and pads the find number to four
    // digits, 5 as "0005".
    const std::wstring entry = L"<PART_LIST file1=\"ASM.ASM\" CHILD_ITEM=\"BOLT\" Quantity=\"3.000000\" FindNo=\"0005\" "
                               L"ParentVariantName=\"Default\" ChildVariantName=\"Default\"/>";
    const size_t at = text.find(entry);
    EXPECT_NE(at, std::wstring::npos) << WideToUtf8(text);
    // Searching again from just past the first hit shows the request holds exactly one part-list
    // entry.
    EXPECT_EQ(text.find(L"<PART_LIST", at + 1), std::wstring::npos) << WideToUtf8(text);
  }
}

TEST_F(ItemLinksTest, LinkItem2ItemRefusals) {
  AddNode(L"OPENED.ASM", L"Open").FindOrCreateItem(L"Default");
  AddNode(L"NOITEM.ASM", L"Update");
  CAssemblyFile& withItem = AddNode(L"ASM.ASM", L"Update");
  withItem.FindOrCreateItem(L"Default");
  withItem.SetMainConfiguration(L"Default");

  // Checks run in order: file found, not opened, a configuration known, its item present, a child
  // id given; the "no item" message quotes the argument as passed, not the key.
  struct Case {
    const wchar_t* parent;
    const wchar_t* config;
    const wchar_t* child;
    HRESULT result;
    const wchar_t* description;  // null: no error information expected
  } cases[] = {
      {L"C:\\w\\ghost.asm", L"", L"bolt", kNoParentFile, L"File GHOST.ASM doesn't exists in the dependency list."},
      {L"opened.asm", L"Default", L"bolt", kNotEditable, L"FileName 'OPENED.ASM' is not editable."},
      {L"C:\\w\\NoItem.asm", L"", L"bolt", kMissingParentItem, L"Parent file C:\\w\\NoItem.asm has no item."},
      {L"noitem.asm", L"Default", L"bolt", kMissingNamedParentItem, L"Parent item with configname = Default not found."},
      {L"asm.asm", L"Large", L"bolt", kMissingNamedParentItem, L"Parent item with configname = Large not found."},
      {L"asm.asm", L"Default", L"", E_INVALIDARG, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.parent) + " / " + WideToUtf8(c.config));
    // Clears error information left by the previous case, so a case that raises none is seen to
    // raise none.
    SetErrorInfo(0, nullptr);
    // The empty child id is the last check; it returns E_INVALIDARG without raising an error,
    // hence no description for that case.
    EXPECT_EQ(LinkItem2Item(c.parent, c.config, c.child, 1, 1), c.result);
    auto [description, iid] = TakeError();
    EXPECT_EQ(description, c.description ? c.description : L"");
    if (c.description) {
      EXPECT_EQ(iid, IID_IDependencyGen1);
    }
    // No case adds a link, since each refusal comes before insert_or_assign.
    EXPECT_TRUE(gen_->m_mapFileLinks.empty());
  }
}

// ---- Through the interface, into the request --------------------------------------------------------

TEST_F(ItemLinksTest, ItemLinksOfADescribedAssemblyReachTheRequest) {
  _bstr_t user(L"alice"), app(L"CadApp"), creatorFile(L"asm.asm");
  gen_->Initialise(creatorFile.GetBSTR(), VARIANT_TRUE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE,
                   VARIANT_FALSE, VARIANT_FALSE, user.GetBSTR(), app.GetBSTR());
  _bstr_t name(L"C:\\work\\asm.asm"), format(L"asm"), type(L"Assembly"), version(L"1.0"), none(L"");
  VARIANT empty;
  VariantInit(&empty);
  ASSERT_EQ(gen_->AddFile(name.GetBSTR(), format.GetBSTR(), type.GetBSTR(), version.GetBSTR(), none.GetBSTR(), empty,
                          empty, VARIANT_FALSE, none.GetBSTR(), none.GetBSTR()),
            S_OK);
  // No item yet: nothing to put a child item under.
  EXPECT_EQ(LinkItem2Item(L"asm.asm", L"", L"bolt-m6", 4, 10), kMissingParentItem);

  // LinkItem2Doc gives the file its first item, "Default", which becomes the main configuration,
  // so the same LinkItem2Item call now passes.
  ASSERT_EQ(LinkItem2Doc(L"C:\\work\\asm.asm", L"asm-1", L"a", L"Frame", L"", VARIANT_TRUE), S_OK);
  ASSERT_EQ(LinkItem2Item(L"asm.asm", L"", L"bolt-m6", 4, 10), S_OK);

  BSTR xml = nullptr;
  ASSERT_EQ(gen_->get_XML(&xml), S_OK);
  _bstr_t owned(xml, false);
  const std::wstring text = owned.str();
  // The expected text lists the item's attributes in name order with _ACTION under PARAMS, so the
  // match depends on that order.
  EXPECT_NE(text.find(L"<ITEM id=\"ITEM\"><ATTRS><ATTR id=\"ITEM.CAD_INSTANCE_NAME\" value=\"Default\"/>"
                      L"<ATTR id=\"ITEM.ITEM_KEY\" value=\"ASM-1\"/><ATTR id=\"ITEM.ITEM_NAME\" value=\"Frame\"/>"
                      L"<ATTR id=\"ITEM.OBJECT_TYPE\" value=\"Item\"/><ATTR id=\"ITEM.ORIGINATING_APP\" "
                      L"value=\"CadApp\"/><ATTR id=\"ITEM.ORIGINATING_ITEM\" value=\"Yes\"/>"
                      L"<ATTR id=\"ITEM.REVISION\" value=\"A\"/></ATTRS><PARAMS><ATTR id=\"_ACTION\" "
                      L"value=\"Create\"/></PARAMS></ITEM>"),
            std::wstring::npos)
      << WideToUtf8(text);
  // The link made without a configuration is written with "Default" for both variant names.
  EXPECT_NE(text.find(L"<PART_LIST file1=\"ASM.ASM\" CHILD_ITEM=\"BOLT-M6\" Quantity=\"4.000000\" FindNo=\"0010\" "
                      L"ParentVariantName=\"Default\" ChildVariantName=\"Default\"/>"),
            std::wstring::npos)
      << WideToUtf8(text);
}

TEST_F(ItemLinksTest, ARefusedLinkOnAnOpenedChildLeavesTheRequestAsItWas) {
  _bstr_t user(L"alice"), app(L"CadApp");
  gen_->Initialise(nullptr, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE,
                   VARIANT_FALSE, user.GetBSTR(), app.GetBSTR());
  CDocHdr opened = linkweave_test::OpenedReleasedHeader(L"PART.PRT");
  VARIANT empty;
  VariantInit(&empty);
  auto addFile = [&](const wchar_t* fullName, const std::wstring& headerText) {
    _bstr_t name(fullName), format(L"cad"), type(L"Assembly"), version(L"1"), text(headerText.c_str()), none(L"");
    return gen_->AddFile(name.GetBSTR(), format.GetBSTR(), type.GetBSTR(), version.GetBSTR(), text.GetBSTR(), empty,
                         empty, VARIANT_TRUE, none.GetBSTR(), none.GetBSTR());
  };
  ASSERT_EQ(addFile(L"C:\\work\\asm.asm", L""), S_OK);
  ASSERT_EQ(addFile(L"C:\\lib\\part.prt", opened.Write()), S_OK);
  _bstr_t parent(L"asm.asm"), child(L"part.prt"), large(L"Large");
  ASSERT_EQ(gen_->LinkDocsWithConfigurations(parent.GetBSTR(), child.GetBSTR(), LINK_PARENT_CHILD, 1, 1, nullptr,
                                             large.GetBSTR()),
            S_OK);
  auto request = [&]() {
    BSTR xml = nullptr;
    EXPECT_EQ(gen_->get_XML(&xml), S_OK);
    _bstr_t owned(xml, false);
    return owned.str();
  };
  // The request before the refused call, compared in full after it.
  const std::wstring before = request();

  // The opened part has no item for "Large": the link is refused and no item of that
  // configuration appears, so the request gets no ITEM_TREE for it.
  EXPECT_EQ(LinkItem2Doc(L"part.prt", L"it-2", L"A", L"", L"Large", VARIANT_FALSE), kNotEditable);
  // LinkItem2Doc refuses before FindOrCreateItem, so no "Large" item is added to the part and the
  // request text stays the same.
  const std::wstring after = request();
  EXPECT_EQ(after, before);
  EXPECT_EQ(after.find(L"ITEM_TREE"), std::wstring::npos) << WideToUtf8(after);
}

// ---- Calls by name and the trace -------------------------------------------------------------------

TEST_F(ItemLinksTest, ReachableByNameThroughIDispatch) {
  CAssemblyFile& file = AddNode(L"ASM.ASM", L"Create");
  // The same object's IDispatch, so the calls below go through name lookup and variant arguments.
  ComPtr<IDispatch> disp = gen_.As<IDispatch>();
  ASSERT_TRUE(disp);

  // Arguments in method order: file, id, revision, description, configuration and the bool for
  // bNew.
  EXPECT_EQ(DispatchInvoke(disp.get(), L"LinkItem2Doc", DISPATCH_METHOD,
                           {_variant_t(L"asm.asm"), _variant_t(L"i-1"), _variant_t(L"a"), _variant_t(L"Frame"),
                            _variant_t(L""), _variant_t(true)},
                           nullptr),
            S_OK);
  EXPECT_EQ(file.FindItem(L"Default")->Get(L"_ACTION", true), L"Create");
  EXPECT_EQ(file.FindItem(L"Default")->Get(L"ITEM.ITEM_NAME", false), L"Frame");

  // Eight arguments for LinkItem2Item, the quantity as a double and the find number as a long.
  EXPECT_EQ(DispatchInvoke(disp.get(), L"LinkItem2Item", DISPATCH_METHOD,
                           {_variant_t(L"asm.asm"), _variant_t(L"Default"), _variant_t(L"pin"), _variant_t(L"A"),
                            _variant_t(L"Pin"), _variant_t(1.5), _variant_t(12L), _variant_t(false)},
                           nullptr),
            S_OK);
  const CFileLink& link = *gen_->m_mapFileLinks.at(L"ASM.ASM#Default#PIN#Default");
  EXPECT_EQ(link.Quantity(), 1.5);
  EXPECT_EQ(link.FindNumber(), 12);

  DispatchFailure failure;
  // The refusal comes back as the HRESULT, with its description carried in the failure record.
  EXPECT_EQ(DispatchInvoke(disp.get(), L"LinkItem2Item", DISPATCH_METHOD,
                           {_variant_t(L"asm.asm"), _variant_t(L"Large"), _variant_t(L"pin"), _variant_t(L"A"),
                            _variant_t(L"Pin"), _variant_t(1.0), _variant_t(1L), _variant_t(false)},
                           nullptr, &failure),
            kMissingNamedParentItem);
  EXPECT_EQ(failure.description, L"Parent item with configname = Large not found.");
}

using linkweave_test::TmpVariable;

TEST_F(ItemLinksTest, TracesTheCallsAndAnIgnoredLink) {
  // The subfolder is made and the variable set before the instance is created; the assert then
  // checks that this instance's trace is open.
  linkweave_test::TempFolder tmp("linkweave-itemlinks");
  std::filesystem::create_directory(tmp.path() + "/Wrenlox");
  TmpVariable env(tmp.wpath());
  ComPtr<CDependencyGen1> gen = CreateInstance<CDependencyGen1>();
  ASSERT_TRUE(gen->Trace().IsOpen());
  // Swapping puts the traced instance into gen_ so the fixture helpers use it; the untraced one
  // stays in gen until the test ends.
  std::swap(gen, gen_);
  // An opened file whose item already is I-1/A, so the first call below is ignored and the second
  // refused.
  CAssemblyFile& file = AddNode(L"ASM.ASM", L"Open");
  CPdmObject& item = file.FindOrCreateItem(L"Default");
  item.Set(L"ITEM.ITEM_KEY", L"I-1", false);
  item.Set(L"ITEM.REVISION", L"A", false);
  file.SetMainConfiguration(L"Default");

  _bstr_t name(L"asm.asm"), id(L"i-1"), rev(L"a");
  // The null description and configuration are traced as NULL, and VARIANT_TRUE as -1.
  EXPECT_EQ(gen_->LinkItem2Doc(name.GetBSTR(), id.GetBSTR(), rev.GetBSTR(), nullptr, nullptr, VARIANT_TRUE), S_OK);
  EXPECT_EQ(LinkItem2Item(L"asm.asm", L"", L"bolt", 2.5, 7), kNotEditable);
  std::string path = gen_->Trace().Path();
  gen_.Release();  // closes the trace file

  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // One header per call, then one argument per line, the empty configuration as an empty line and
  // the helper's fixed "B" and "Bolt"; the refusal is logged with its HRESULT as a signed number.
  EXPECT_EQ(text.str(),
            "#### IDependencyGen1::LinkItem2Doc\nasm.asm\ni-1\na\nNULL\nNULL\n-1\n"
            "#### File is not EDITABLE - call is ignored\n"
            "#### IDependencyGen1::LinkItem2Item\nasm.asm\n\nbolt\nB\nBolt\n2.5\n7\n"
            "ERROR: catch (_com_error& err)\n-2147221485 - FileName 'ASM.ASM' is not editable.\n");
}

}  // namespace item_links_test
}  // namespace
