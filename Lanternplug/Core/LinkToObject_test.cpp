// Link to item: the dialog over a header, the existence and status checks through the host and the
// query window, the element written into the header, and what Cancel and the close box leave.
#include "Lanternplug/Core/LinkToObject.h"

#include "Lanternplug/testsupport/CoreTest.h"
#include "Platform/Outside/QueryWindow.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Outside/Standin.h"

namespace {
namespace link_to_object_test {

using coretest::CoreTest;
using officecore::kCboObjects;
using officecore::kCmdQuery;
using officecore::kTxtItemKey;
using officecore::kTxtRevision;
using ui::Expect;
using ui::Step;

// Drives the link dialog through scripted steps (typing, choosing an entry, pressing a button,
// answering a box) against a host that knows a fixed list of objects and a query window that
// answers picks for them. Each test then compares the returned header, the flag and the boxes
// shown. SetUp writes a configuration with extra object types and connects, so that
// DoesObjectExist and the status query reach those objects. Run fails a test when a scripted step
// does not match or is left unused. Each listed object exists for one path: a refused status, a
// missing status answer, accented upper-casing, reserved characters, and a type without MAPPING.
const Expect kForm = Expect::Dialog(officecore::kLinkToObjectDialogId, L"Link to Item");
// Every message box must carry this caption; Boxes checks it for each box shown.
const std::wstring kTitle = L"Oxa PLM Integration";

// The shipped configuration with more object types: one whose label has no resource, one without
// an ID, one without a MAPPING.
std::string Config() {
  // The shipped file lies next to the resources folder. The extra types are spliced in before its
  // closing LINK_TO_OBJECTS tag, so they follow the shipped ones, with ITEM first.
  std::string shipped = coretest::ReadText(coretest::fs::path(OFFICE_RESOURCES_PATH).parent_path() / "VIXOfficeConfig.xml");
  const std::string more =
      "<OBJECT ID=\"EO\" LABEL=\"Change order\"><MAPPING><KEY>EO_ID</KEY><REVISION>REVISION</REVISION>"
      "<STATUS>STATUS</STATUS></MAPPING></OBJECT><OBJECT LABEL=\"No id\"/>"
      "<OBJECT ID=\"PART\" LABEL=\"Part\"/></LINK_TO_OBJECTS>";
  const std::size_t end = shipped.find("</LINK_TO_OBJECTS>");
  EXPECT_NE(end, std::string::npos);
  return shipped.replace(end, std::string("</LINK_TO_OBJECTS>").size(), more);
}

// A header with a document but no link element, so ReadExistingLink("ITEM") answers false and the
// dialog opens editable.
const std::wstring kBare = L"<PdmDocHeader><EDITABLE>1</EDITABLE><DOC><DOC_KEY>D-1</DOC_KEY><REVISION>A</REVISION>"
                           L"<STATUS>UNDEFINED</STATUS><AUTHOR>jdoe</AUTHOR></DOC></PdmDocHeader>";

std::wstring ItemElement(const std::wstring& key, const std::wstring& revision) {
  // The ITEM element expected from the shipped mapping: ITEM_KEY, REVISION and STATUS UNDEFINED,
  // in that order.
  return L"<ITEM><ITEM_KEY>" + key + L"</ITEM_KEY><REVISION>" + revision + L"</REVISION><STATUS>UNDEFINED</STATUS></ITEM>";
}

std::wstring WithItem(const std::wstring& element) {
  std::wstring h = kBare;
  // Inserted just before the closing root tag, where ApplyLink appends its element.
  h.insert(h.size() - std::wstring(L"</PdmDocHeader>").size(), element);
  return h;
}

class LinkToObject : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    coretest::WriteText(appDir_ / "VIXOfficeConfig.xml", Config());
    standins_ = std::make_unique<outside::ScopedOutsideStandins>();
    ASSERT_EQ(standins_->Result(), S_OK);
    // Each object serves one case: I-2 is released, E&1 holds a reserved character, I-3 gets no
    // status from the query, P-1 belongs to a type without MAPPING, and the accented key checks
    // upper-casing.
    const std::vector<fakehub::Object> objects = {{L"ITEM", L"I-1", L"A", L"UNDEFINED"},
                                                  {L"ITEM", L"I-2", L"B", L"RELEASED"},
                                                  {L"EO", L"E&1", L"A", L"UNDEFINED"},
                                                  {L"ITEM", L"I-3", L"C", L"UNDEFINED"},
                                                  {L"PART", L"P-1", L"A", L"UNDEFINED"},
                                                  {L"ITEM", L"PI\u00c8CE-1", L"\u00c9", L"UNDEFINED"}};
    Hub().Script().objects = objects;
    std::vector<outside::QueryPick> found;
    // I-3 is left out of the query's picks, so its status query answers without a status field
    // while the host still says the object exists.
    for (const fakehub::Object& o : objects)
      if (o.id != L"I-3") found.push_back({L"", o.type, o.id, o.revision, o.status});  // I-3: no status answer
    outside::SetQueryObjects(found);
    std::wstring status;
    // The connection must answer OK, because DoesObjectExist goes through it.
    mConnections::Connect(L"VixOfficeAddin", L"2000", L"C:\\Work\\", L"C:\\Temp\\", false, status);
    ASSERT_EQ(status, L"OK");
  }
  void TearDown() override {
    Forget(first_);
    standins_.reset();
    CoreTest::TearDown();
  }

  // The steps are consumed in order by the dialog and each box. A failure means a step's
  // expectation did not match; a pending step means the dialog closed early.
  officecore::LinkToObjectOutcome Run(const std::wstring& header, std::vector<Step> steps) {
    Script().Reset();
    for (Step& s : steps) Script().Then(std::move(s));
    officecore::LinkToObjectOutcome outcome = officecore::RunLinkToObject(header);
    EXPECT_TRUE(Script().Failures().empty()) << (Script().Failures().empty() ? "" : WideToUtf8(Script().Failures()[0]));
    EXPECT_EQ(Script().PendingSteps(), 0u);
    return outcome;
  }

  // The boxes shown, as "icon|text".
  std::vector<std::wstring> Boxes() const {
    std::vector<std::wstring> out;
    // Only message boxes are kept, each as its icon's number, a bar and its text, so the case
    // lists can build the same form with Box.
    for (const ui::ShownRecord& r : backend_->Shown())
      if (r.kind == ui::ShownKind::MessageBox) {
        EXPECT_EQ(r.caption, kTitle);
        out.push_back(std::to_wstring(static_cast<int>(r.icon)) + L"|" + r.text);
      }
    return out;
  }

  std::unique_ptr<outside::ScopedOutsideStandins> standins_;
};

std::wstring Box(ui::Icon::Kind icon, const std::wstring& text) {
  return std::to_wstring(static_cast<int>(icon)) + L"|" + text;
}

TEST_F(LinkToObject, OkChecksTheObjectAndAppendsItsElement) {
  using K = ui::Icon::Kind;
  struct Case {
    const char* name;
    std::wstring header;
    std::vector<Step> steps;
    std::wstring header_out;
    bool linked;
    std::vector<std::wstring> boxes;
  };
  const std::wstring notThere = L"The item does not exist in PDM.";
  const std::wstring released = L"Only an object whose status is UNDEFINED can be chosen.";
  std::vector<Case> cases;
  // "i-1" and "a" are upper-cased before the checks, so the host is asked for I-1 revision A,
  // which exists and is UNDEFINED, and the element is written with the upper-cased values.
  cases.push_back({"lower-case input is upper-cased and linked", kBare,
                   {Step::Type(kForm, kTxtItemKey, L"i-1"), Step::Type(kForm, kTxtRevision, L"a"),
                    Step::Press(kForm, IDOK)},
                   WithItem(ItemElement(L"I-1", L"A")), true, {}});
  cases.push_back({"accented lower-case letters are upper-cased too", kBare,
                   {Step::Type(kForm, kTxtItemKey, L"pi\u00e8ce-1"), Step::Type(kForm, kTxtRevision, L"\u00e9"),
                    Step::Press(kForm, IDOK)},
                   WithItem(ItemElement(L"PI\u00c8CE-1", L"\u00c9")), true, {}});
  // The host does not know I-9: a box is shown, the dialog stays open, and Cancel then answers an
  // empty header.
  cases.push_back({"an object that does not exist keeps the dialog open; Cancel empties the header", kBare,
                   {Step::Type(kForm, kTxtItemKey, L"I-9"), Step::Type(kForm, kTxtRevision, L"A"),
                    Step::Press(kForm, IDOK), Step::Answer(Expect::Box(kTitle), IDOK), Step::Press(kForm, IDCANCEL)},
                   L"", false, {Box(K::Information, notThere)}});
  // I-2 exists, but its query answers RELEASED, so ParseQueryResult's box is shown and nothing is
  // written; the close box returns the header unchanged.
  cases.push_back({"a released object is refused; the close box keeps the header", kBare,
                   {Step::Type(kForm, kTxtItemKey, L"I-2"), Step::Type(kForm, kTxtRevision, L"B"),
                    Step::Press(kForm, IDOK), Step::Answer(Expect::Box(kTitle), IDOK), Step::CloseBox(kForm)},
                   kBare, false, {Box(K::Information, released)}});
  // I-3's query gives no status, so the status is "" and OK ends with no box and no change.
  cases.push_back({"no status in the query's answer stops silently", kBare,
                   {Step::Type(kForm, kTxtItemKey, L"I-3"), Step::Type(kForm, kTxtRevision, L"C"),
                    Step::Press(kForm, IDOK), Step::CloseBox(kForm)},
                   kBare, false, {}});
  // The key is checked before the revision: the first OK has neither, the second has only the key.
  cases.push_back({"missing key, then missing revision", kBare,
                   {Step::Press(kForm, IDOK), Step::Answer(Expect::Box(kTitle), IDOK),
                    Step::Type(kForm, kTxtItemKey, L"I-1"), Step::Press(kForm, IDOK),
                    Step::Answer(Expect::Box(kTitle), IDOK), Step::Press(kForm, IDCANCEL)},
                   L"", false, {Box(K::Warning, L"Enter the item's key."), Box(K::Warning, L"Enter the item's revision.")}});
  // The header already links ITEM but not EO, so the EO element is appended after the ITEM one;
  // "e&1" is upper-cased to "E&1" and escaped in the markup.
  cases.push_back({"another type with reserved characters is built through the DOM", WithItem(ItemElement(L"I-1", L"A")),
                   {Step::ChooseEntry(kForm, kCboObjects, L"Change order"), Step::Type(kForm, kTxtItemKey, L"e&1"),
                    Step::Type(kForm, kTxtRevision, L"a"), Step::Press(kForm, IDOK)},
                   WithItem(ItemElement(L"I-1", L"A") +
                            L"<EO><EO_ID>E&amp;1</EO_ID><REVISION>A</REVISION><STATUS>UNDEFINED</STATUS></EO>"),
                   true, {}});
  // Existence is asked before the MAPPING is read, so P-9 gets the not-exist box rather than the
  // MAPPING refusal.
  cases.push_back({"a type without MAPPING asks the server first: an unknown object is named as such", kBare,
                   {Step::ChooseEntry(kForm, kCboObjects, L"Part"), Step::Type(kForm, kTxtItemKey, L"P-9"),
                    Step::Type(kForm, kTxtRevision, L"A"), Step::Press(kForm, IDOK),
                    Step::Answer(Expect::Box(kTitle), IDOK), Step::CloseBox(kForm)},
                   kBare, false, {Box(K::Information, notThere)}});
  // P-1 exists and is UNDEFINED, so only the missing MAPPING stops it, with a warning and the
  // dialog left open.
  cases.push_back({"a type without MAPPING refuses OK once the object passed its checks", kBare,
                   {Step::ChooseEntry(kForm, kCboObjects, L"Part"), Step::Type(kForm, kTxtItemKey, L"P-1"),
                    Step::Type(kForm, kTxtRevision, L"A"), Step::Press(kForm, IDOK),
                    Step::Answer(Expect::Box(kTitle), IDOK), Step::CloseBox(kForm)},
                   kBare, false,
                   {Box(K::Warning, L"The object type PART cannot be linked: VIXOfficeConfig.xml gives no KEY, REVISION "
                                    L"and STATUS under its MAPPING.")}});
  // All cases share one fixture; each Run resets the script before queuing its steps.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    officecore::LinkToObjectOutcome out = Run(c.header, std::move(c.steps));
    EXPECT_EQ(out.header, c.header_out);
    EXPECT_EQ(out.linked, c.linked);
    EXPECT_EQ(Boxes(), c.boxes);
  }
}

TEST_F(LinkToObject, AnExistingItemLinkIsShownReadOnlyAndOkLeavesTheHeader) {
  // An ITEM link already in the header starts the dialog read-only, with its key and revision in
  // the boxes.
  const std::wstring header = WithItem(ItemElement(L"I-7", L"D"));
  bool checked = false;
  officecore::LinkToObjectOutcome out =
      Run(header, {Step::Run(kForm,
                             [&](ui::Modal& m) {
                               ui::Dialog& d = *m.dialog;
                               EXPECT_EQ(d.Find(kTxtItemKey)->Text(), L"I-7");
                               EXPECT_EQ(d.Find(kTxtRevision)->Text(), L"D");
                               for (int id : {kTxtItemKey, kTxtRevision, kCmdQuery}) EXPECT_FALSE(d.Find(id)->Enabled());
                               auto& combo = d.Get<ui::ListBox>(kCboObjects);
                               // The entry without ID is missing; "Change order" shows its LABEL
                               // as text, and its key is the ID EO.
                               EXPECT_EQ(combo.Entries(), (std::vector<std::wstring>{L"Item", L"Change order", L"Part"}));
                               EXPECT_EQ(combo.Key(1), L"EO");
                               EXPECT_EQ(combo.Text(), L"Item");
                               EXPECT_TRUE(d.InTwips());
                               EXPECT_EQ(d.Geometry(), (ui::Rect{0, 0, 5190, 2100}));
                               EXPECT_EQ(d.Find(kCmdQuery)->Geometry(), (ui::Rect{4740, 675, 315, 315}));
                               checked = true;
                             }),
                   Step::ChooseEntry(kForm, kCboObjects, L"Change order"),
                   Step::Run(kForm,
                             [&](ui::Modal& m) {
                               for (int id : {kTxtItemKey, kTxtRevision, kCmdQuery})
                                 EXPECT_TRUE(m.dialog->Find(id)->Enabled());
                             }),
                   Step::ChooseEntry(kForm, kCboObjects, L"Item"), Step::Press(kForm, IDOK)});
  EXPECT_TRUE(checked);
  EXPECT_EQ(out.header, header);
  EXPECT_FALSE(out.linked);
  // ApplyLink skips every check when the type's element is already there, so the host never
  // receives DoesObjectExist.
  EXPECT_EQ(Hub().Last(L"DoesObjectExist"), nullptr) << "nothing is asked";
}

TEST_F(LinkToObject, BrowseFillsTheBoxesFromTheQueryWindowsSelection) {
  // When shown, the query window is set to send an event carrying a result for I-1 revision A, and
  // OnDialogCompleted puts those into the boxes.
  outside::SetQueryEventsOnShowDialog(
      {{2, _variant_t(outside::QueryResultXml({L"", L"ITEM", L"I-1", L"A", L"UNDEFINED"}).c_str())}});
  officecore::LinkToObjectOutcome out =
      Run(kBare, {Step::Press(kForm, kCmdQuery),
                  Step::Run(kForm,
                            [](ui::Modal& m) {
                              EXPECT_EQ(m.dialog->Find(kTxtItemKey)->Text(), L"I-1");
                              EXPECT_EQ(m.dialog->Find(kTxtRevision)->Text(), L"A");
                            }),
                  Step::Press(kForm, IDOK)});
  EXPECT_EQ(out.header, WithItem(ItemElement(L"I-1", L"A")));
  EXPECT_TRUE(out.linked);
  // The window was opened once, for ITEM, the first type in the list, with the "QK" argument.
  auto selected = outside::Standin(L"vixquery.EditedStatment").CallsOf(L"SelectSearchObject");
  ASSERT_FALSE(selected.empty());
  EXPECT_EQ(BstrToWstring(selected[0].args[0].bstrVal), L"ITEM");
  auto shown = outside::Standin(outside::kQueryManagerProgId).CallsOf(L"ShowDialog");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(BstrToWstring(shown[0].args[0].bstrVal), L"QK");
}

// A selection that does not give both a key and a revision leaves what the user typed.
TEST_F(LinkToObject, ABrowseWithoutKeyAndRevisionLeavesTheBoxes) {
  struct Case {
    const char* name;
    std::wstring result;
    std::vector<std::wstring> boxes;
  } cases[] = {
      {"only a key", L"<VIX_PDM_OBJECT><KEYS><K v=\"I-1\"/></KEYS><FIELDS><ITEM.STATUS Value=\"UNDEFINED\"/>"
                     L"</FIELDS></VIX_PDM_OBJECT>",
       {}},
      {"a released object", outside::QueryResultXml({L"", L"ITEM", L"I-2", L"B", L"RELEASED"}),
       {Box(ui::Icon::Kind::Information, L"Only an object whose status is UNDEFINED can be chosen.")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outside::SetQueryEventsOnShowDialog({{2, _variant_t(c.result.c_str())}});
    std::vector<Step> steps = {Step::Type(kForm, kTxtItemKey, L"I-5"), Step::Type(kForm, kTxtRevision, L"Q"),
                               Step::Press(kForm, kCmdQuery)};
    // The answer step is added only for the case that expects a box, because Run fails on a step
    // left unused.
    if (!c.boxes.empty()) steps.push_back(Step::Answer(Expect::Box(kTitle), IDOK));
    steps.push_back(Step::Run(kForm, [](ui::Modal& m) {
      EXPECT_EQ(m.dialog->Find(kTxtItemKey)->Text(), L"I-5");
      EXPECT_EQ(m.dialog->Find(kTxtRevision)->Text(), L"Q");
    }));
    steps.push_back(Step::Press(kForm, IDCANCEL));
    officecore::LinkToObjectOutcome out = Run(kBare, std::move(steps));
    EXPECT_EQ(out.header, L"");
    EXPECT_EQ(Boxes(), c.boxes);
  }
}

TEST_F(LinkToObject, WithoutObjectTypesOkAndBrowseRefuse) {
  // An empty LINK_TO_OBJECTS still loads, so both refusals say the file lists no types.
  coretest::WriteText(appDir_ / "VIXOfficeConfig.xml", "<VIXOfficeConfig><LINK_TO_OBJECTS/></VIXOfficeConfig>");
  officecore::LinkToObjectOutcome out =
      Run(kBare, {Step::Press(kForm, kCmdQuery), Step::Answer(Expect::Box(kTitle), IDOK),
                  Step::Type(kForm, kTxtItemKey, L"I-1"), Step::Type(kForm, kTxtRevision, L"A"), Step::Press(kForm, IDOK),
                  Step::Answer(Expect::Box(kTitle), IDOK), Step::CloseBox(kForm)});
  EXPECT_EQ(out.header, kBare);
  EXPECT_FALSE(out.linked);
  const std::wstring none = L"VIXOfficeConfig.xml lists none under LINK_TO_OBJECTS.";
  EXPECT_EQ(Boxes(), (std::vector<std::wstring>{Box(ui::Icon::Kind::Warning, L"There is no object type to look for: " + none),
                                                Box(ui::Icon::Kind::Warning, L"There is no object type to link to: " + none)}));
  // The browse was refused before any query window object was created.
  EXPECT_EQ(outside::Standin(outside::kQueryManagerProgId).CreatedCount(), 0);
}

// A query window that cannot be started is reported under the integration's name; the dialog stays.
TEST_F(LinkToObject, AQueryWindowThatCannotBeStartedIsReportedUnderTheIntegrationsName) {
  // A failing ShowDialog makes OpenQueryDialog catch the failure, release the wrapper and show its
  // stop box; the dialog stays open until the close box.
  outside::Standin(outside::kQueryManagerProgId).Fail(L"ShowDialog", E_FAIL);
  officecore::LinkToObjectOutcome out =
      Run(kBare, {Step::Press(kForm, kCmdQuery), Step::Answer(Expect::Box(kTitle), IDOK), Step::CloseBox(kForm)});
  EXPECT_EQ(out.header, kBare);
  EXPECT_FALSE(out.linked);
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{Box(ui::Icon::Kind::Error, L"Unable to launch the Query Dialog.")});
}

TEST_F(LinkToObject, AnApplicationFolderThatCannotBeFoundLeavesTheDialogOpenWithoutTypes) {
  // No profile folder anywhere, no client folder and no library folder: the folder of the
  // resources and of the configuration cannot be told.
  const std::wstring nowhere = coretest::Machine().Wide(L"NoProfile");
  // These settings leave no folder for the resources or the configuration, so the configuration
  // does not load and FillObjectList's failure is caught with no entries added.
  ScopedVariable allUsers{L"ALLUSERSPROFILE", std::optional<std::wstring_view>(nowhere)};
  ScopedVariable clientHome{L"VIX_CLIENT_HOME", std::nullopt};
  SetEnvironmentVariable(L"APPDATA", std::optional<std::wstring_view>(nowhere));
  SetSpecialFolder(CSIDL_APPDATA, nowhere);
  officecore::SetLibraryPathForTesting(L"");
  officecore::ResetForTesting();
  bool shown = false;
  std::vector<Step> steps = {Step::Run(kForm,
                                       [&](ui::Modal& m) {
                                         EXPECT_TRUE(m.dialog->Get<ui::ListBox>(kCboObjects).Entries().empty());
                                         EXPECT_TRUE(m.dialog->Find(kTxtItemKey)->Enabled());
                                         shown = true;
                                       }),
                             Step::Type(kForm, kTxtItemKey, L"I-1"), Step::Type(kForm, kTxtRevision, L"A"),
                             Step::Press(kForm, IDOK), Step::Answer(Expect::Box(kTitle), IDOK), Step::CloseBox(kForm)};
  officecore::LinkToObjectOutcome out;
  // The failure must stay inside FillObjectList: the dialog opens with an empty list and editable
  // boxes, since the header has no ITEM link, and OK is refused with the unreadable-file reason.
  EXPECT_NO_THROW(out = Run(kBare, std::move(steps))) << "the failure left the dialog";
  EXPECT_TRUE(shown) << "the dialog opened";
  EXPECT_EQ(out.header, kBare);
  EXPECT_FALSE(out.linked);
  EXPECT_EQ(Boxes(), (std::vector<std::wstring>{Box(ui::Icon::Kind::Warning,
                                                    L"There is no object type to link to: VIXOfficeConfig.xml cannot "
                                                    L"be read from the Office integration's folder.")}));
  // With no object type, OK is refused before the host is asked.
  EXPECT_EQ(Hub().Last(L"DoesObjectExist"), nullptr) << "nothing is asked";
}

TEST_F(LinkToObject, ParseQueryResultReadsKeysAndStatus) {
  struct Case {
    const wchar_t* text;
    std::wstring key, revision, status;
    bool box;
  };
  // The cases are: both keys with UNDEFINED; a single key child and no status field, which keep
  // the revision and status; a released object, whose extra attribute w is ignored and whose key
  // and revision are emptied with a box; no KEYS at all; and text that does not parse, which
  // changes nothing.
  const Case cases[] = {
      {L"<VIX_PDM_OBJECT><KEYS><K v=\"I-1\"/><R v=\"A\"/></KEYS><FIELDS><ITEM.STATUS Value=\"UNDEFINED\"/></FIELDS>"
       L"</VIX_PDM_OBJECT>",
       L"I-1", L"A", L"UNDEFINED", false},
      {L"<VIX_PDM_OBJECT><KEYS><K v=\"I-1\"/></KEYS></VIX_PDM_OBJECT>", L"I-1", L"old", L"old", false},
      {L"<VIX_PDM_OBJECT><KEYS><K v=\"I-2\" w=\"x\"/><R v=\"B\"/></KEYS><FIELDS><ITEM.STATUS Value=\"RELEASED\"/>"
       L"</FIELDS></VIX_PDM_OBJECT>",
       L"", L"", L"RELEASED", true},
      {L"<VIX_PDM_OBJECT><FIELDS/></VIX_PDM_OBJECT>", L"old", L"old", L"old", false},
      {L"<VIX_PDM_OBJECT><KEYS>", L"old", L"old", L"old", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.text));
    Script().Reset();
    // Only the released case shows a box, so only that case scripts an answer.
    if (c.box) Script().Then(Step::Answer(Expect::Box(kTitle), IDOK));
    std::wstring key = L"old", revision = L"old", status = L"old";
    officecore::ParseQueryResult(c.text, L"ITEM", key, revision, status);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(revision, c.revision);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(Script().Shown().size(), c.box ? 1u : 0u);
  }
}

}  // namespace link_to_object_test
}  // namespace
