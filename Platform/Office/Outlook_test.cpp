// Outlook as the suite uses it: items with user properties, message files, the mailbox's folders,
// inspectors and their NewInspector event, moving and deleting.
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Office/Events.h"
#include "Platform/Office/User.h"
#include "Platform/Win/File.h"
#include "testsupport/OfficeTest.h"

namespace {
namespace outlook_test {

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

// A message file whose tree would hold more nodes than the bound of a package's parts is refused as
// corrupt before it is parsed, naming the file and the setting.
TEST_F(Outlook, AMessageFileOverTheNodeBoundIsRefused) {
  ScopedSetting nodes("PLATFORM_OFFICE_MAX_XML_NODES", "1000");
  std::string many = "<MailItem xmlns=\"urn:pdmsuite:office:mail-item\" version=\"1\"><Body>";
  for (int i = 0; i < 1000; ++i) many += "<b/>";
  many += "</Body></MailItem>";
  const std::wstring file = Path(L"many.msg");
  ASSERT_TRUE(WriteFileBytes(file, many));
  std::wstring description;
  EXPECT_EQ(Try(outlook_, L"CreateItemFromTemplate", DISPATCH_METHOD, {file.c_str()}, nullptr, &description),
            office::OFFICE_E_CORRUPT);
  EXPECT_NE(description.find(file), std::wstring::npos) << Narrow(description);
  EXPECT_NE(description.find(L"more than 1000 elements, attributes and texts, the most PLATFORM_OFFICE_MAX_XML_NODES"),
            std::wstring::npos)
      << Narrow(description);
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


// The add-in's handler holds the buttons of the window made last; a click in any window reaches it
// with the clicked control, whose bar leads to the window and so to the item the command acts on.
TEST_F(Outlook, AClickedControlLeadsToItsInspector) {
  struct Window {
    ComPtr<IDispatch> inspector, menuEntry, toolbarButton;
  };
  std::vector<Window> windows;
  for (const wchar_t* subject : {L"first", L"second"}) {
    ComPtr<IDispatch> item = NewItem(subject);
    Call(item, L"Display");
    Window w;
    w.inspector = GetObj(outlook_, L"ActiveInspector");
    ComPtr<IDispatch> bars = GetObj(w.inspector, L"CommandBars");
    ComPtr<IDispatch> popup =
        Obj(Call(GetObj(GetObj(bars, L"ActiveMenuBar"), L"Controls"), L"Add", {10L, Missing(), Missing(), Missing(), true}));
    Put(popup, L"Caption", L"PDM");
    w.menuEntry = Obj(Call(GetObj(popup, L"Controls"), L"Add", {1L}));
    ComPtr<IDispatch> toolbar = Obj(Call(bars, L"Add", {L"PDM", 1L, Missing(), true}));
    w.toolbarButton = Obj(Call(GetObj(toolbar, L"Controls"), L"Add", {1L}));
    for (IDispatch* b : {w.menuEntry.get(), w.toolbarButton.get()}) {
      Put(b, L"Caption", L"Register");
      Put(b, L"Tag", L"Register_Word");
    }
    windows.push_back(w);
  }
  std::vector<std::wstring> reached;
  ComPtr<EventSink> sink = CreateInstance<EventSink>(office::kCommandBarButtonEventsIid, &office::kCommandBarButtonEventsTable);
  sink->On(L"Click", [&](std::span<VARIANT> a) {
    // Up from the control to its bar (through its pop-up menu for a menu entry), then the bar's window.
    ComPtr<IDispatch> up = GetObj(a[0].pdispVal, L"Parent");
    if (Long(Get(up, L"Type")) == 10) up = GetObj(up, L"Parent");
    ComPtr<IDispatch> inspector = GetObj(up, L"Parent");
    reached.push_back(Text(Get(GetObj(inspector, L"CurrentItem"), L"Subject")));
  });
  ASSERT_EQ(sink->Connect(windows[1].toolbarButton), S_OK);
  struct Case {
    std::size_t window;
    bool menu;
    const wchar_t* subject;
  } cases[] = {{0, false, L"first"}, {0, true, L"first"}, {1, true, L"second"}, {1, false, L"second"}};
  for (const Case& c : cases) {
    reached.clear();
    const Window& w = windows[c.window];
    ASSERT_EQ(office::user::Click(c.menu ? w.menuEntry : w.toolbarButton), S_OK);
    EXPECT_EQ(reached, std::vector<std::wstring>{c.subject}) << c.window << (c.menu ? " menu" : " toolbar");
  }
  sink->Disconnect();
  // The application's own bars belong to the application; a closed window's bars are gone.
  EXPECT_EQ(Text(Get(GetObj(GetObj(GetObj(outlook_, L"CommandBars"), L"Item", {1L}), L"Parent"), L"Name")), L"Outlook");
  ComPtr<IDispatch> firstBars = GetObj(windows[0].inspector, L"CommandBars");
  Call(windows[0].inspector, L"Close", {1L});
  EXPECT_NE(Try(windows[0].toolbarButton, L"Parent", DISPATCH_PROPERTYGET, {}), S_OK);
  EXPECT_NE(Try(firstBars, L"Parent", DISPATCH_PROPERTYGET, {}), S_OK);
}

// Windows of appointments, contacts and tasks are announced like mail windows; their items tell
// their class, their editor is Outlook's own, they are saved into the folders of their kind and
// may be moved among mail, where a walk over the folder's items meets them.
TEST_F(Outlook, ItemsOfOtherKindsTellTheirClass) {
  ComPtr<EventSink> sink = CreateInstance<EventSink>(office::kOutlookInspectorsEventsIid, &office::kOutlookInspectorsEventsTable);
  std::vector<long> announced;
  sink->On(L"NewInspector", [&](std::span<VARIANT> a) { announced.push_back(Long(Get(GetObj(a[0].pdispVal, L"CurrentItem"), L"Class"))); });
  ASSERT_EQ(sink->Connect(GetObj(outlook_, L"Inspectors")), S_OK);
  office::user::SetWordAsMailEditor(true);
  struct Case {
    long type;
    long itemClass;
    long editor;
    const wchar_t* folder;
    const wchar_t* caption;
  } cases[] = {
      {0, 43, 4, L"Drafts", L"mail - Message"},
      {1, 26, 3, L"Calendar", L"meeting - Appointment"},
      {2, 40, 3, L"Contacts", L"someone - Contact"},
      {3, 48, 3, L"Tasks", L"chore - Task"},
  };
  ComPtr<IDispatch> work = Obj(Call(GetObj(Root(), L"Folders"), L"Add", {L"Oxa PDM Work"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ComPtr<IDispatch> item = Obj(Call(outlook_, L"CreateItem", {c.type}));
    std::wstring caption = c.caption;
    Put(item, L"Subject", caption.substr(0, caption.find(L" - ")).c_str());
    EXPECT_EQ(Long(Get(item, L"Class")), c.itemClass);
    ComPtr<IDispatch> inspector = GetObj(item, L"GetInspector");
    EXPECT_EQ(Long(Get(inspector, L"EditorType")), c.editor);
    EXPECT_EQ(Text(Get(inspector, L"Caption")), c.caption);
    Call(item, L"Save");
    EXPECT_EQ(Text(Get(GetObj(item, L"Parent"), L"Name")), c.folder);
    EXPECT_EQ(Try(item, L"SaveAs", DISPATCH_METHOD, {Path(L"x.msg").c_str(), 3L}) == S_OK, c.type == 0);
    Call(inspector, L"Close", {0L});
    Call(item, L"Move", {_variant_t(static_cast<IDispatch*>(work))});
  }
  office::user::SetWordAsMailEditor(false);
  EXPECT_EQ(announced, (std::vector<long>{43, 26, 40, 48}));
  ComPtr<IDispatch> items = GetObj(work, L"Items");
  std::vector<long> classes;
  for (long i = 1; i <= Long(Get(items, L"Count")); ++i) classes.push_back(Long(Get(GetObj(items, L"Item", {i}), L"Class")));
  EXPECT_EQ(classes, (std::vector<long>{43, 26, 40, 48}));
  EXPECT_NE(Try(outlook_, L"CreateItem", DISPATCH_METHOD, {7L}), S_OK);
  sink->Disconnect();
}

// A mail that arrived was sent at its time; its message file carries the send time, and an item
// made from that file is a new, unsent one.
TEST_F(Outlook, AReceivedMailKeepsItsSendTimeUntilMadeAgainFromAFile) {
  const double sentOn = 39146.0 + (14 * 3600 + 7 * 60 + 9) / 86400.0;  // 5 March 2007, 14:07:09
  ComPtr<IDispatch> mail;
  ASSERT_EQ(office::user::ReceiveMail(L"Bracket drawing", sentOn, mail.put()), S_OK);
  EXPECT_TRUE(Bool(Get(mail, L"Sent")));
  _variant_t when = Get(mail, L"SentOn");
  ASSERT_EQ(when.vt, VT_DATE);
  EXPECT_NEAR(when.date, sentOn, 1.0 / 86400 / 10);
  ComPtr<IDispatch> inbox = GetObj(mail, L"Parent");
  EXPECT_EQ(Text(Get(inbox, L"Name")), L"Inbox");
  EXPECT_EQ(Text(Get(GetObj(inbox, L"Parent"), L"Name")), Text(Get(Root(), L"Name")));
  EXPECT_EQ(Long(Get(GetObj(inbox, L"Items"), L"Count")), 1);

  std::wstring file = Path(L"Bracket drawing.msg");
  Call(mail, L"SaveAs", {file.c_str(), 3L});
  auto xml = Parse(ReadBytes(Narrow(file)));
  EXPECT_STREQ(xml->document_element().child("Sent").text().get(), "true");
  EXPECT_NE(std::string(xml->document_element().child("SentOn").text().get()), "");
  ComPtr<IDispatch> again = Obj(Call(outlook_, L"CreateItemFromTemplate", {file.c_str()}));
  EXPECT_FALSE(Bool(Get(again, L"Sent")));
  EXPECT_GT(Get(again, L"SentOn").date, 900000.0);  // Outlook's "none" date
  ComPtr<IDispatch> unsent = NewItem(L"draft");
  EXPECT_FALSE(Bool(Get(unsent, L"Sent")));
}

// An HTML mail's plain body is the text of its HTML, and its HTML follows a new plain body; a
// plain or rich-text mail keeps its HTML as it was. Both travel in the message file.
TEST_F(Outlook, TheTwoBodiesOfAMail) {
  struct Case {
    const char* what;
    long format;               // set first
    const wchar_t* html;       // set as HTMLBody, or null
    const wchar_t* text;       // then set as Body, or null
    const wchar_t* body;       // Body afterwards
    const wchar_t* htmlBody;   // HTMLBody afterwards
    long formatAfter;
  } cases[] = {
      {"HTML to text", 1,
       L"<html><head><title>t</title><style>p {}</style></head><body><!-- note --><p>Line &amp; one</p>"
       L"<p>two&nbsp;<b>bold</b>\r\n   words</p>x<br/>y &#228;&#x65E5; &bogus; a&b</body></html>",
       nullptr, L"Line & one\r\ntwo\u00a0bold words\r\nx\r\ny \u00e4\u65e5 &bogus; a&b", nullptr, 2},
      {"markup characters that open nothing", 1, L"<p>a < b, 1<2 &amp c &#xZZ;</p><i", nullptr,
       L"a < b, 1<2 &amp c &#xZZ;\r\n<i", nullptr, 2},
      {"text on an HTML mail", 2, nullptr, L"a < b & \"c\"\r\nnext", L"a < b & \"c\"\r\nnext",
       L"<html><body>a &lt; b &amp; &quot;c&quot;<br>\r\nnext</body></html>", 2},
      {"text on a plain mail", 1, nullptr, L"only text", L"only text", L"", 1},
      {"text on a rich-text mail", 3, nullptr, L"rich", L"rich", L"", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<IDispatch> item = NewItem(L"bodies");
    Put(item, L"BodyFormat", c.format);
    if (c.format == 2) Put(item, L"HTMLBody", L"");
    if (c.html) Put(item, L"HTMLBody", c.html);
    if (c.text) Put(item, L"Body", c.text);
    EXPECT_EQ(Text(Get(item, L"Body")), c.body);
    std::wstring html = Text(Get(item, L"HTMLBody"));
    if (c.htmlBody) {
      EXPECT_EQ(html, c.htmlBody);
    }
    EXPECT_EQ(Long(Get(item, L"BodyFormat")), c.formatAfter);
    // The HTML made of a text gives that text back.
    if (c.text && c.format == 2) {
      ComPtr<IDispatch> copy = NewItem(L"copy");
      Put(copy, L"HTMLBody", html.c_str());
      EXPECT_EQ(Text(Get(copy, L"Body")), c.text);
    }
    std::wstring file = Path(L"bodies.msg");
    Call(item, L"SaveAs", {file.c_str(), 3L});
    ComPtr<IDispatch> back = Obj(Call(outlook_, L"CreateItemFromTemplate", {file.c_str()}));
    EXPECT_EQ(Text(Get(back, L"Body")), Text(Get(item, L"Body")));
    EXPECT_EQ(Text(Get(back, L"HTMLBody")), html);
    EXPECT_EQ(Long(Get(back, L"BodyFormat")), c.formatAfter);
  }
}

// The import's sequence of calls on an item made from a file ends with exactly one item in the
// target folder, the one Move returned, found again by its data-set name; the old reference is
// cut off, so the steps after the move that use it fail, and nothing is left in Drafts.
TEST_F(Outlook, AnItemMadeFromAFileEndsAsOneItemInItsFolder) {
  ComPtr<IDispatch> original = NewItem(L"Order 42");
  Put(original, L"HTMLBody", L"<html><body><p>Order</p></body></html>");
  Put(Obj(Call(GetObj(original, L"UserProperties"), L"Add", {L"PdmDataSetName", 1L})), L"Value", L"Order 42 3-5-07_14-07-09");
  Call(original, L"Save");
  std::wstring file = Path(L"Order 42.msg");
  Call(original, L"SaveAs", {file.c_str(), 3L});
  Call(original, L"Delete");

  ComPtr<IDispatch> folder = Obj(Call(GetObj(Root(), L"Folders"), L"Add", {L"Oxa PDM Temp"}));
  ComPtr<IDispatch> made = Obj(Call(outlook_, L"CreateItemFromTemplate", {file.c_str()}));
  Put(Obj(Call(GetObj(made, L"UserProperties"), L"Add", {L"RWProperty", 1L})), L"Value", L"RO");
  EXPECT_EQ(Long(Get(GetObj(made, L"GetInspector"), L"EditorType")), 2);
  std::wstring html = Text(Get(made, L"HTMLBody"));
  ComPtr<IDispatch> moved = Obj(Call(made, L"Move", {_variant_t(static_cast<IDispatch*>(folder))}));
  for (const wchar_t* step : {L"Save", L"Close", L"Delete"})
    EXPECT_NE(Try(made, step, DISPATCH_METHOD, {1L}), S_OK) << Narrow(step);
  ComPtr<IDispatch> items = GetObj(folder, L"Items");
  ASSERT_EQ(Long(Get(items, L"Count")), 1);
  ComPtr<IDispatch> found = GetObj(items, L"Item", {1L});
  EXPECT_EQ(found.get(), moved.get());
  ComPtr<IDispatch> name = Obj(Call(GetObj(found, L"UserProperties"), L"Find", {L"PdmDataSetName"}));
  EXPECT_EQ(Text(Get(name, L"Value")), L"Order 42 3-5-07_14-07-09");
  EXPECT_EQ(Text(Get(Obj(Call(GetObj(found, L"UserProperties"), L"Find", {L"RWProperty"})), L"Value")), L"RO");
  Put(found, L"HTMLBody", html.c_str());
  Call(found, L"Save");
  Call(found, L"Display");
  Call(found, L"Display", {false});
  EXPECT_EQ(Text(Get(GetObj(GetObj(outlook_, L"ActiveInspector"), L"CurrentItem"), L"Subject")), L"Order 42");
  EXPECT_EQ(Text(Get(GetObj(found, L"Parent"), L"Name")), L"Oxa PDM Temp");
  ComPtr<IDispatch> ns = Obj(Call(outlook_, L"GetNamespace", {L"MAPI"}));
  EXPECT_EQ(Long(Get(GetObj(Obj(Call(ns, L"GetDefaultFolder", {16L})), L"Items"), L"Count")), 0);
  EXPECT_EQ(Long(Get(items, L"Count")), 1);
}

}  // namespace outlook_test
}  // namespace
