// Outlook as the suite uses it: items with user properties, message files, the mailbox's folders,
// inspectors and their NewInspector event, moving and deleting.
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Office/Events.h"
#include "Platform/Office/User.h"
#include "Platform/Win/File.h"
#include "testdata/OfficeTest.h"

namespace {

using namespace officetest;

class Outlook : public OfficeTest {
 protected:
  void SetUp() override {
    OfficeTest::SetUp();
    outlook_ = Create(L"Outlook.Application");
  }
  ComPtr<IDispatch> Root() {
    ComPtr<IDispatch> ns = Obj(Call(outlook_, L"GetNamespace", {L"MAPI"}));
    return GetObj(Obj(Call(ns, L"GetDefaultFolder", {6L})), L"Parent");
  }
  ComPtr<IDispatch> NewItem(const wchar_t* subject) {
    ComPtr<IDispatch> item = Obj(Call(outlook_, L"CreateItem", {0L}));
    Put(item, L"Subject", subject);
    return item;
  }
  ComPtr<IDispatch> outlook_;
};

TEST_F(Outlook, OneOutlookServesEveryCreation) {
  ComPtr<IDispatch> again = Create(L"Outlook.Application");
  EXPECT_EQ(again.get(), outlook_.get());
  EXPECT_EQ(Text(Get(outlook_, L"Name")), L"Outlook");
}

TEST_F(Outlook, UserPropertiesTravelInMessageFiles) {
  ComPtr<IDispatch> item = NewItem(L"Re: a/b*c?");
  Put(item, L"Body", L"plain body");
  Put(item, L"HTMLBody", L"<html>\u00e4</html>");
  ComPtr<IDispatch> props = GetObj(item, L"UserProperties");
  _variant_t none = Call(props, L"Find", {L"PdmDocHeader"});
  EXPECT_TRUE(none.vt == VT_DISPATCH && none.pdispVal == nullptr);
  Put(Obj(Call(props, L"Add", {L"PdmDocHeader", 1L})), L"Value", L"<PdmDocHeader>\r\n</PdmDocHeader>");
  Put(Obj(Call(props, L"Add", {L"RWProperty", 1L})), L"Value", L"RO");
  EXPECT_NE(Try(props, L"Add", DISPATCH_METHOD, {L"rwproperty", 1L}), S_OK);
  Call(item, L"Save");
  std::wstring file = Path(L"Re abc.msg");
  Call(item, L"SaveAs", {file.c_str(), 3L});

  auto xml = Parse(ReadBytes(Narrow(file)));
  pugi::xml_node root = xml->document_element();
  EXPECT_STREQ(root.name(), "MailItem");
  EXPECT_STREQ(root.child("Subject").text().get(), "Re: a/b*c?");
  EXPECT_STREQ(root.child("HTMLBody").text().get(), "<html>\xC3\xA4</html>");
  EXPECT_STREQ(root.child("UserProperties").find_child_by_attribute("name", "PdmDocHeader").text().get(),
               "<PdmDocHeader>\r\n</PdmDocHeader>");

  ComPtr<IDispatch> back = Obj(Call(outlook_, L"CreateItemFromTemplate", {file.c_str()}));
  EXPECT_EQ(Text(Get(back, L"Subject")), L"Re: a/b*c?");
  EXPECT_FALSE(Bool(Get(back, L"Sent")));
  ComPtr<IDispatch> header = Obj(Call(GetObj(back, L"UserProperties"), L"Find", {L"PdmDocHeader"}));
  EXPECT_EQ(Text(Get(header, L"Value")), L"<PdmDocHeader>\r\n</PdmDocHeader>");
  EXPECT_EQ(Long(Get(back, L"Class")), 43);
  ASSERT_TRUE(WriteFileBytes(Path(L"bad.msg"), "not a message"));
  EXPECT_NE(Try(outlook_, L"CreateItemFromTemplate", DISPATCH_METHOD, {Path(L"bad.msg").c_str()}), S_OK);
}

TEST_F(Outlook, FoldersAreFoundOrMadeUnderTheMailboxRoot) {
  ComPtr<IDispatch> folders = GetObj(Root(), L"Folders");
  EXPECT_EQ(Text(Get(GetObj(folders, L"Item", {L"inbox"}), L"Name")), L"Inbox");
  ComPtr<IDispatch> work = Obj(Call(folders, L"Add", {L"Oxa PDM Work"}));
  EXPECT_NE(Try(folders, L"Add", DISPATCH_METHOD, {L"OXA PDM WORK"}), S_OK);
  EXPECT_EQ(Text(Get(GetObj(work, L"Parent"), L"Name")), Text(Get(Root(), L"Name")));

  // Move: the moved item lands in the folder; the old reference is cut off.
  ComPtr<IDispatch> item = NewItem(L"to move");
  ComPtr<IDispatch> moved = Obj(Call(item, L"Move", {_variant_t(static_cast<IDispatch*>(work))}));
  EXPECT_EQ(Text(Get(moved, L"Subject")), L"to move");
  EXPECT_EQ(Text(Get(GetObj(moved, L"Parent"), L"Name")), L"Oxa PDM Work");
  EXPECT_NE(Try(item, L"Delete", DISPATCH_METHOD, {}), S_OK);
  ComPtr<IDispatch> items = GetObj(work, L"Items");
  ASSERT_EQ(Long(Get(items, L"Count")), 1);
  // Delete moves it to Deleted Items; deleting it there removes it.
  Call(moved, L"Delete");
  EXPECT_EQ(Long(Get(items, L"Count")), 0);
  ComPtr<IDispatch> deleted = Obj(Call(Obj(Call(outlook_, L"GetNamespace", {L"MAPI"})), L"GetDefaultFolder", {3L}));
  ComPtr<IDispatch> trash = GetObj(deleted, L"Items");
  ASSERT_EQ(Long(Get(trash, L"Count")), 1);
  Call(GetObj(trash, L"Item", {1L}), L"Delete");
  EXPECT_EQ(Long(Get(trash, L"Count")), 0);
}

TEST_F(Outlook, InspectorsAnnounceThemselvesAndCarryTheirOwnBars) {
  ComPtr<EventSink> sink = CreateInstance<EventSink>(office::kOutlookInspectorsEventsIid, &office::kOutlookInspectorsEventsTable);
  std::vector<std::wstring> seen;
  sink->On(L"NewInspector", [&](std::span<VARIANT> a) {
    ComPtr<IDispatch> current = GetObj(a[0].pdispVal, L"CurrentItem");
    seen.push_back(Text(Get(current, L"Subject")) + L" editor " + std::to_wstring(Long(Get(a[0].pdispVal, L"EditorType"))) +
                   L" class " + std::to_wstring(Long(Get(current, L"Class"))));
  });
  ComPtr<IDispatch> inspectors = GetObj(outlook_, L"Inspectors");
  ASSERT_EQ(sink->Connect(inspectors), S_OK);

  ComPtr<IDispatch> probe = Obj(Call(outlook_, L"CreateItem", {0L}));
  ComPtr<IDispatch> inspector = GetObj(probe, L"GetInspector");
  Call(inspector, L"Close", {1L});  // discarded: the unsaved probe is gone
  EXPECT_EQ(Long(Get(inspectors, L"Count")), 0);
  EXPECT_NE(Try(probe, L"Subject", DISPATCH_PROPERTYGET, {}), S_OK);

  office::user::SetWordAsMailEditor(true);
  ComPtr<IDispatch> item = NewItem(L"in Word");
  Call(item, L"Display");
  office::user::SetWordAsMailEditor(false);
  ComPtr<IDispatch> plain = NewItem(L"plain");
  Put(plain, L"BodyFormat", 1L);
  Call(plain, L"Display");
  EXPECT_EQ(seen, (std::vector<std::wstring>{L" editor 2 class 43", L"in Word editor 4 class 43", L"plain editor 1 class 43"}));
  EXPECT_EQ(Text(Get(GetObj(GetObj(outlook_, L"ActiveInspector"), L"CurrentItem"), L"Subject")), L"plain");

  // Each inspector's bars are its own.
  ComPtr<IDispatch> first = GetObj(inspectors, L"Item", {1L});
  ComPtr<IDispatch> second = GetObj(inspectors, L"Item", {2L});
  Call(GetObj(first, L"CommandBars"), L"Add", {L"PDM", 1L, false, true});
  EXPECT_EQ(Long(Get(GetObj(first, L"CommandBars"), L"Count")), 3);
  EXPECT_EQ(Long(Get(GetObj(second, L"CommandBars"), L"Count")), 2);
  // Form pages: none, some, or unreadable.
  EXPECT_EQ(Long(Get(GetObj(first, L"ModifiedFormPages"), L"Count")), 0);
  ASSERT_EQ(office::user::SetModifiedFormPages(item, -1), S_OK);
  EXPECT_NE(Try(GetObj(first, L"ModifiedFormPages"), L"Count", DISPATCH_PROPERTYGET, {}), S_OK);
  sink->Disconnect();
}

TEST_F(Outlook, ClosingWithDiscardGoesBackToWhatWasSaved) {
  ComPtr<IDispatch> item = NewItem(L"first");
  Call(item, L"Save");
  Put(item, L"Subject", L"second");
  Put(Obj(Call(GetObj(item, L"UserProperties"), L"Add", {L"PdmDataSetName", 1L})), L"Value", L"x");
  Call(item, L"Close", {1L});
  EXPECT_EQ(Text(Get(item, L"Subject")), L"first");
  EXPECT_EQ(Long(Get(GetObj(item, L"UserProperties"), L"Count")), 0);
  ComPtr<IDispatch> drafts = Obj(Call(Obj(Call(outlook_, L"GetNamespace", {L"MAPI"})), L"GetDefaultFolder", {16L}));
  EXPECT_EQ(Long(Get(GetObj(drafts, L"Items"), L"Count")), 1);
}

}  // namespace
