// The design-variant dialogs: the list of dialog 102 with its fixed rows, Link Item... through
// dialog 203, the result table, the manual-id rule, dialog 208 and Cancel.
#include <gtest/gtest.h>

#include "Dialogs/testsupport/VariantdeskTestSupport.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#ifdef SUITE_WINDOWED_UI
#include "Platform/Ui/testsupport/QtDriver.h"
#endif

namespace {
namespace design_variants_test {

using namespace dialogs_test;
using namespace variantdesk;
using namespace variantdesk_test;
using ui::Expect;
using ui::Step;

// Steps and expectations are keyed to a dialog by its resource id: kSelect is the list Show opens,
// kClassify the list ShowSelectVariant opens, and kAdd the per-row dialog that Link Item... opens.
const Expect kSelect = Expect::Dialog(IDD_SELECT_DESIGN_VARIANTS);
const Expect kClassify = Expect::Dialog(IDD_CLASSIFY_DESIGN_VARIANTS);
const Expect kAdd = Expect::Dialog(IDD_ADD_DESIGN_VARIANT);
// Every message box these dialogs raise carries this caption; Expect::Box matches caption and text
// together, so a box with another caption counts as a failure.
const std::wstring kCaption = L"Oxa PDM Integration - Set Design Variants";

// The header names, in the order the table's columns arrive. The fifth, _ACTION, is where linking
// writes Create or Update, and the classify list hides it while still returning it.
const std::vector<std::wstring> kColumns = {L"ITEM.CAD_INSTANCE_NAME", L"ITEM.ITEM_KEY", L"ITEM.REVISION",
                                            L"ITEM.STATUS",            L"_ACTION",       L"ITEM.ITEM_NAME"};
// Row 0 is the first row, checked for good. Row 1 has an item id and a status, so it counts as
// existing and is grey and checked for good. Row 2 has no id, and row 3 carries the server's
// auto-number marker. The tests index rows by these positions.
const std::vector<std::vector<std::wstring>> kVariants = {
    {L"Default", L"(**Auto-number**)", L"", L"", L"", L"d0"},
    {L"Long", L"I-1", L"A", L"RELEASED", L"", L"d1"},
    {L"Short", L"", L"", L"", L"", L"d2"},
    {L"Wide", L"(**Auto-number**)", L"", L"", L"", L"d3"},
};

class DesignVariantsTest : public VariantdeskTest {
 protected:
  // Builds the object in the order a caller uses it: the header first, then the table under the
  // file name part.prt, then the connection strings. An empty vendor id means no hub is reached,
  // which several tests rely on to see no login and no calls.
  ComPtr<CVariantsOccurrences> Make(const std::vector<std::wstring>& names = kColumns,
                                    const std::vector<std::vector<std::wstring>>& rows = kVariants,
                                    const wchar_t* vendor = L"VENDOR") {
    ComPtr<CVariantsOccurrences> v = CreateInstance<CVariantsOccurrences>();
    EXPECT_EQ(v->put_ConfigutationsHeader(Header(names)), S_OK);
    EXPECT_EQ(v->put_Configurations(_bstr_t(L"part.prt"), Table(rows)), S_OK);
    EXPECT_EQ(v->SetConnectionInfo(_bstr_t(vendor), _bstr_t(L"CADAPP"), _bstr_t(L"7.1")), S_OK);
    return v;
  }
  // The result table, row by row.
  std::vector<std::vector<std::wstring>> Result(CVariantsOccurrences& v, VARTYPE* vt = nullptr) {
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(v.get_Result(_bstr_t(L"ignored"), &out), S_OK);
    if (vt) *vt = out.vt;
    std::vector<std::vector<std::wstring>> rows = outside::ReadTable(out);
    VariantClear(&out);
    return rows;
  }
  // Columns of the result, for a table of no rows.
  long ResultColumns(CVariantsOccurrences& v) {
    VARIANT out;
    VariantInit(&out);
    v.get_Result(_bstr_t(L""), &out);
    LONG upper = -1;
    if (out.vt & VT_ARRAY) SafeArrayGetUBound(out.parray, 1, &upper);
    VariantClear(&out);
    return upper + 1;
  }
  bool Show(CVariantsOccurrences& v) {
    // ok starts at VARIANT_TRUE, so a false return can only come from Show writing VARIANT_FALSE,
    // which the tests show it does when the dialog ends with Cancel.
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(v.Show(VARIANT_FALSE, &ok), S_OK);
    return ok == VARIANT_TRUE;
  }
  void ExpectNoFailures() {
    // Every queued step must have matched its dialog and been used. A leftover step means a dialog
    // closed before the script expected, and a failure means a step met the wrong dialog or box.
    ASSERT_TRUE(Script().Failures().empty()) << WideToUtf8(Script().Failures().front());
    EXPECT_EQ(Script().PendingSteps(), 0u);
  }
};

// Gives one flag per list row, in row order, for comparing the check state the dialog was first
// shown with.
std::vector<bool> Checks(const ui::ListRecord& list) {
  std::vector<bool> out;
  for (const ui::ListRowRecord& r : list.rows) out.push_back(r.checked);
  return out;
}

// Cancel is pressed at once, so only the state the select dialog opens with is seen.
TEST_F(DesignVariantsTest, OpensWithTheFirstAndTheExistingRowsCheckedForGood) {
  auto v = Make();
  // Steps are queued before Show and consumed in order while the modal dialog runs.
  Script().Then(Step::Press(kSelect, IDCANCEL));
  EXPECT_FALSE(Show(*v));
  ExpectNoFailures();
  // Shown() records each dialog as it was first displayed, in display order; entry 0 is the select
  // dialog.
  const ui::ShownRecord& shown = Script().Shown().at(0);
  EXPECT_EQ(shown.caption, L"Oxa PDM - Select Design Variants");
  EXPECT_EQ(shown.Control(IDC_VARIANT_HEADING)->text, L"Detected Design Variants for file: 'part.prt'");
  EXPECT_EQ(shown.Control(IDC_LINK_ITEM)->text, L"Link Item...");
  EXPECT_TRUE(shown.Control(IDC_LINK_ITEM)->enabled);
  EXPECT_EQ(shown.Control(IDC_SELECT_ALL)->text, L"Select All");
  EXPECT_EQ(shown.Control(ui::IDC_STATIC)->icon, ui::Icon::FromResource(IDI_LIBRARY_ICON));
  const ui::ListRecord* list = shown.List(IDC_VARIANT_LIST);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Captions(*list), (std::vector<std::wstring>{L"CAD Instance Name", L"Item ID", L"Revision", L"Status",
                                                        L"Action", L"Description"}));
  // The action column is shown as the caller put it, here empty for the existing row.
  EXPECT_EQ(RowTexts(*list).at(1), kVariants.at(1)) << "DIALOG_ACTION is never shown";
  // Only row 0, the first row, and row 1, the existing row, start checked.
  EXPECT_EQ(Checks(*list), (std::vector<bool>{true, true, false, false}));
  // The existing row is grey; the first row is fixed but black, as is an auto-number row.
  EXPECT_EQ(list->rows.at(0).textColour, kTextBlack);
  EXPECT_EQ(list->rows.at(1).textColour, kTextGrey);
  EXPECT_EQ(list->rows.at(3).textColour, kTextBlack);
  // Cancel leaves the result empty.
  VARTYPE vt = VT_NULL;
  // The result is only filled on OK, so after a Cancel its VARIANT stays VT_EMPTY.
  Result(*v, &vt);
  EXPECT_EQ(vt, VT_EMPTY);
}

TEST_F(DesignVariantsTest, FixedRowsStayCheckedAndOkReturnsTheCheckedRows) {
  auto v = Make();
  // The dialog undoes the unchecking of the fixed rows 0 and 1, while checking row 3 sticks, so OK
  // returns rows 0, 1 and 3 in table order.
  Script()
      .Then(Step::CheckRows(kSelect, IDC_VARIANT_LIST, {0, 1}, false))
      .Then(Step::CheckRows(kSelect, IDC_VARIANT_LIST, {3}, true))
      .Then(Step::Press(kSelect, IDOK));
  EXPECT_TRUE(Show(*v));
  ExpectNoFailures();
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(Result(*v, &vt), (std::vector<std::vector<std::wstring>>{kVariants[0], kVariants[1], kVariants[3]}));
  // The result is a safe array of BSTRs, one string per cell.
  EXPECT_EQ(vt, VT_ARRAY | VT_BSTR);

  // A later Cancel keeps that result; the result can be read again.
  Script().Then(Step::Press(kSelect, IDCANCEL));
  EXPECT_FALSE(Show(*v));
  // Reading twice gives the same three rows, so get_Result does not use the table up.
  EXPECT_EQ(Result(*v).size(), 3u);
  EXPECT_EQ(Result(*v).size(), 3u);
}

TEST_F(DesignVariantsTest, SelectAllChecksEveryRowAndUncheckingKeepsTheFixedOnes) {
  auto v = Make();
  bool seen = false;
  // The first Select All checks all four rows; the second unchecks every row it can, which leaves
  // the fixed rows 0 and 1.
  Script()
      .Then(Step::Press(kSelect, IDC_SELECT_ALL))
      .Then(Step::Run(kSelect, [&](ui::Modal& m) {
        seen = true;
        auto& list = m.dialog->Get<ui::ListView>(IDC_VARIANT_LIST);
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(list.IsChecked(i)) << i;
      }))
      .Then(Step::Press(kSelect, IDC_SELECT_ALL))
      .Then(Step::Press(kSelect, IDOK));
  EXPECT_TRUE(Show(*v));
  ExpectNoFailures();
  EXPECT_TRUE(seen);
  EXPECT_EQ(Result(*v), (std::vector<std::vector<std::wstring>>{kVariants[0], kVariants[1]}));
}

TEST_F(DesignVariantsTest, LinkItemRunsTheAddDialogForEachSelectedRowUntilOk) {
  // The hub's script knows one item, which the existence check for I-5 revision B finds with
  // status RELEASED.
  Hub().Script().objects = {{L"ITEM", L"I-5", L"B", L"RELEASED"}};
  auto v = Make();
  // Apply stores the row and moves the same add dialog on to the next selected row, OK stores it
  // and ends the run, and a row that exists already gets a box instead of the dialog.
  Script()
      .Then(Step::SelectRows(kSelect, IDC_VARIANT_LIST, {1, 2, 3, 0}))
      .Then(Step::Press(kSelect, IDC_LINK_ITEM))
      // Row 0 first (ascending): the first row is fixed but not existing, so it can be linked.
      .Then(Step::Press(kAdd, IDC_APPLY))
      // Row 1 exists already.
      .Then(Step::Answer(Expect::Box(kCaption, L"Long can't be changed"), IDOK))
      // Row 2: a new item with the server's number (no manual id needed), Apply goes on.
      .Then(Step::Press(kAdd, IDC_APPLY))
      // Row 3: an existing item, OK stops.
      .Then(Step::Press(kAdd, IDC_ADD_EXISTING))
      .Then(Step::Type(kAdd, IDC_ADD_ITEM_ID, L"i-5"))
      .Then(Step::Type(kAdd, IDC_ADD_REV, L"b"))
      .Then(Step::Press(kAdd, IDOK))
      .Then(Step::Press(kSelect, IDOK));
  EXPECT_TRUE(Show(*v));
  ExpectNoFailures();
  // Four rows were selected but only three add dialogs opened, for rows 0, 2 and 3, because row 1
  // got the box.
  EXPECT_EQ(DialogsShown(IDD_ADD_DESIGN_VARIANT), 3);
  const ui::ShownRecord* add = nullptr;
  // The loop keeps the last add dialog recorded, the one opened for row 3, Wide.
  for (const ui::ShownRecord& r : Script().Shown())
    if (r.dialogId == IDD_ADD_DESIGN_VARIANT) add = &r;
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->caption, L"Add Design Variant");
  EXPECT_EQ(add->Control(IDC_ADD_INSTANCE_NAME)->text, L"Wide");
  EXPECT_EQ(add->Control(IDC_ADD_GROUP)->text, L"New Item");
  // Row 3's dialog opened with New Item chosen and no manual-id rule, so its id field is off.
  EXPECT_FALSE(add->Control(IDC_ADD_ITEM_ID)->enabled);
  // Linked rows come back in the result although only rows 0 and 1 were checked. New items get an
  // empty id, status UNDEFINED and action Create, so row 0 loses its auto-number marker. The
  // existing item comes back upper-cased, i-5 becoming I-5, with the hub's RELEASED and action
  // Update.
  EXPECT_EQ(Result(*v), (std::vector<std::vector<std::wstring>>{
                            {L"Default", L"", L"", L"UNDEFINED", L"Create", L"d0"},
                            kVariants[1],
                            {L"Short", L"", L"", L"UNDEFINED", L"Create", L"d2"},
                            {L"Wide", L"I-5", L"B", L"RELEASED", L"Update", L"d3"},
                        }));
  // New items numbered by the server need no lookup; only the existing item is checked, with its
  // upper-cased id and revision.
  EXPECT_EQ(Hub().Calls(), std::vector<std::wstring>{L"tmpDoesObjectExist(ITEM, I-5, B)"});
  // One login serves all three add dialogs.
  EXPECT_EQ(Hub().Logins().size(), 1u);
}

#ifdef SUITE_WINDOWED_UI
// The same run in real windows, driven through their widgets: dialog 203 over dialog 102, a box
// over dialog 203, typed ids; the same result and the same server calls.
TEST_F(DesignVariantsTest, InWindowsLinkItemGivesTheSameResult) {
  std::string error;
  // Create returns null and fills error when no windowing driver can start.
  auto windowed = ui::qt::DrivenBackend::Create(&error);
  ASSERT_NE(windowed, nullptr) << error;
  windowed->SetScreenshotFolder(SUITE_SCREENSHOT_DIR);
  // While scope lives, dialogs open through the windowed backend, so steps are queued on it rather
  // than on Script().
  ui::ScopedBackend scope(windowed);
  Hub().Script().objects = {{L"ITEM", L"I-5", L"B", L"RELEASED"}};
  auto v = Make();
  windowed->Then(Step::SelectRows(kSelect, IDC_VARIANT_LIST, {1, 2, 3, 0}))
      .Then(Step::Press(kSelect, IDC_LINK_ITEM))
      .Then(Step::Press(kAdd, IDC_APPLY))
      .Then(Step::Answer(Expect::Box(kCaption, L"Long can't be changed"), IDOK))
      .Then(Step::Press(kAdd, IDC_APPLY))
      .Then(Step::Press(kAdd, IDC_ADD_EXISTING))
      .Then(Step::Type(kAdd, IDC_ADD_ITEM_ID, L"i-5"))
      .Then(Step::Type(kAdd, IDC_ADD_REV, L"b"))
      .Then(Step::Press(kAdd, IDOK))
      .Then(Step::Press(kSelect, IDOK));
  EXPECT_TRUE(Show(*v));
  // The windowed backend keeps its own failure list and pending count, checked here the way
  // ExpectNoFailures checks the script.
  EXPECT_TRUE(windowed->Failures().empty()) << WideToUtf8(windowed->Failures().front());
  EXPECT_EQ(windowed->PendingSteps(), 0u);
  EXPECT_EQ(Result(*v), (std::vector<std::vector<std::wstring>>{
                            {L"Default", L"", L"", L"UNDEFINED", L"Create", L"d0"},
                            kVariants[1],
                            {L"Short", L"", L"", L"UNDEFINED", L"Create", L"d2"},
                            {L"Wide", L"I-5", L"B", L"RELEASED", L"Update", L"d3"},
                        }));
  EXPECT_EQ(Hub().Calls(), std::vector<std::wstring>{L"tmpDoesObjectExist(ITEM, I-5, B)"});
}
#endif

// One Link Item... click serves every selected row with one add dialog: the choice made on a row
// is the one the next row's dialog opens with, its fields emptied for the row; the next click
// starts again with New.
TEST_F(DesignVariantsTest, TheAddDialogKeepsItsChoiceFromRowToRowOfOneClick) {
  // The hub knows two items: I-5 B RELEASED for row 2 and I-6 C UNDEFINED for row 3.
  Hub().Script().objects = {{L"ITEM", L"I-5", L"B", L"RELEASED"}, {L"ITEM", L"I-6", L"C", L"UNDEFINED"}};
  auto v = Make();
  Script()
      .Then(Step::SelectRows(kSelect, IDC_VARIANT_LIST, {2, 3}))
      .Then(Step::Press(kSelect, IDC_LINK_ITEM))
      .Then(Step::Press(kAdd, IDC_ADD_EXISTING))
      .Then(Step::Type(kAdd, IDC_ADD_ITEM_ID, L"I-5"))
      .Then(Step::Type(kAdd, IDC_ADD_REV, L"B"))
      .Then(Step::Press(kAdd, IDC_APPLY))
      // Row 3 opens with Existing chosen.
      .Then(Step::Type(kAdd, IDC_ADD_ITEM_ID, L"I-6"))
      .Then(Step::Type(kAdd, IDC_ADD_REV, L"C"))
      .Then(Step::Press(kAdd, IDOK))
      // A new click: a new add dialog, New again.
      .Then(Step::SelectRows(kSelect, IDC_VARIANT_LIST, {2}))
      .Then(Step::Press(kSelect, IDC_LINK_ITEM))
      .Then(Step::Press(kAdd, IDCANCEL))
      .Then(Step::Press(kSelect, IDOK));
  EXPECT_TRUE(Show(*v));
  ExpectNoFailures();
  std::vector<const ui::ShownRecord*> adds;
  for (const ui::ShownRecord& r : Script().Shown())
    if (r.dialogId == IDD_ADD_DESIGN_VARIANT) adds.push_back(&r);
  // There are three add dialogs: rows 2 and 3 of the first click, then row 2 again for the second
  // click, which Cancel ends without a change.
  ASSERT_EQ(adds.size(), 3u);
  // The expected opening state of each add dialog, given as its instance name, whether Existing is
  // chosen and its group caption.
  const struct {
    const wchar_t* instance;
    bool existing;
    const wchar_t* group;
  } opened[] = {{L"Short", false, L"New Item"}, {L"Wide", true, L"Enter existing Item ID"}, {L"Short", false, L"New Item"}};
  for (std::size_t i = 0; i < adds.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(adds[i]->Control(IDC_ADD_INSTANCE_NAME)->text, opened[i].instance);
    EXPECT_EQ(adds[i]->Control(IDC_ADD_EXISTING)->checked, opened[i].existing);
    EXPECT_EQ(adds[i]->Control(IDC_ADD_NEW)->checked, !opened[i].existing);
    EXPECT_EQ(adds[i]->Control(IDC_ADD_GROUP)->text, opened[i].group);
  }
  EXPECT_EQ(adds[1]->Control(IDC_ADD_ITEM_ID)->text, L"") << "the existing choice empties the row's fields";
  // Rows 2 and 3 take the ids, revisions and statuses the hub holds, with action Update; the
  // cancelled second click leaves row 2 as the first click linked it.
  EXPECT_EQ(Result(*v), (std::vector<std::vector<std::wstring>>{
                            kVariants[0],
                            kVariants[1],
                            {L"Short", L"I-5", L"B", L"RELEASED", L"Update", L"d2"},
                            {L"Wide", L"I-6", L"C", L"UNDEFINED", L"Update", L"d3"},
                        }));
}

TEST_F(DesignVariantsTest, LinkItemStopsAtOkAndAtCancel) {
  // TAKEN already exists, so an id typed as taken is refused once the dialog has upper-cased it.
  Hub().Script().objects = {{L"ITEM", L"TAKEN", L"A", L"UNDEFINED"}};
  auto v = Make();
  // With manual ids required, the add dialog opens asking for an id, and an empty one is refused.
  ASSERT_EQ(v->put_bUseManualID(VARIANT_TRUE), S_OK);
  Script()
      .Then(Step::SelectRows(kSelect, IDC_VARIANT_LIST, {2, 3}))
      .Then(Step::Press(kSelect, IDC_LINK_ITEM))
      // A manual id is needed, and it must be free.
      .Then(Step::Press(kAdd, IDOK))
      .Then(Step::Answer(Expect::Box(kCaption, L"Please enter an Item ID"), IDOK))
      .Then(Step::Type(kAdd, IDC_ADD_ITEM_ID, L"taken"))
      .Then(Step::Press(kAdd, IDOK))
      .Then(Step::Answer(
          Expect::Box(kCaption, L"The Item ID that you have specified is already being used for another Item in Oxa PDM."),
          IDOK))
      .Then(Step::Type(kAdd, IDC_ADD_ITEM_ID, L" m-2 "))
      .Then(Step::Type(kAdd, IDC_ADD_REV, L"a"))
      .Then(Step::Press(kAdd, IDOK))
      // A second click: Cancel on the first row stops before the second.
      .Then(Step::SelectRows(kSelect, IDC_VARIANT_LIST, {3}))
      .Then(Step::Press(kSelect, IDC_LINK_ITEM))
      .Then(Step::Press(kAdd, IDC_ADD_EXISTING))
      .Then(Step::Type(kAdd, IDC_ADD_ITEM_ID, L"NOPE"))
      .Then(Step::Type(kAdd, IDC_ADD_REV, L"A"))
      .Then(Step::Press(kAdd, IDOK))
      .Then(Step::Answer(Expect::Box(kCaption, L"The Item ID that you have specified doesn't exist in Oxa PDM."), IDOK))
      .Then(Step::Press(kAdd, IDCANCEL))
      // Row 3 still holds the auto-number marker: the manual-id rule keeps the dialog open.
      .Then(Step::CheckRows(kSelect, IDC_VARIANT_LIST, {3}, true))
      .Then(Step::Press(kSelect, IDOK))
      .Then(Step::Answer(Expect::Box(kCaption, L"You Must supply manual Item ID"), IDOK))
      .Then(Step::CheckRows(kSelect, IDC_VARIANT_LIST, {3}, false))
      .Then(Step::Press(kSelect, IDOK));
  // Row 0 holds the auto-number marker too, and cannot be unchecked: the manual-id rule keeps failing.
  Script().Then(Step::Answer(Expect::Box(kCaption, L"You Must supply manual Item ID"), IDOK)).Then(Step::Press(kSelect, IDCANCEL));
  EXPECT_FALSE(Show(*v));
  ExpectNoFailures();
  // Two add dialogs opened in all: one for row 2 in the first click, whose OK stopped before row
  // 3, and one for row 3 in the second click.
  EXPECT_EQ(DialogsShown(IDD_ADD_DESIGN_VARIANT), 2);
  EXPECT_EQ(Hub().Logins().size(), 1u) << "one login for the dialog's two clicks";
  VARTYPE vt = VT_NULL;
  Result(*v, &vt);
  EXPECT_EQ(vt, VT_EMPTY) << "no result after the manual-id rule refused";
  const ui::ShownRecord* firstAdd = nullptr;
  for (const ui::ShownRecord& r : Script().Shown())
    if (r.dialogId == IDD_ADD_DESIGN_VARIANT && !firstAdd) firstAdd = &r;
  ASSERT_NE(firstAdd, nullptr);
  // The first add dialog opened in the manual-id layout, with its group asking for a manual id and
  // its id field on.
  EXPECT_EQ(firstAdd->Control(IDC_ADD_GROUP)->text, L"Enter Manual ID");
  EXPECT_TRUE(firstAdd->Control(IDC_ADD_ITEM_ID)->enabled);
}

TEST_F(DesignVariantsTest, ManualIdsPassTheRuleAndMissingColumnsStayMissing) {
  const std::vector<std::wstring> names = {L"ITEM.CAD_INSTANCE_NAME", L"ITEM.ITEM_KEY", L"ITEM.REVISION"};
  // With only three columns and no vendor id there is no hub, and the result keeps exactly those
  // columns, with no status or action added.
  auto v = Make(names, {{L"A", L"", L""}, {L"B", L"(**Auto-number**)", L""}}, L"");
  ASSERT_EQ(v->put_bUseManualID(VARIANT_TRUE), S_OK);
  Script()
      .Then(Step::SelectRows(kSelect, IDC_VARIANT_LIST, {0}))
      .Then(Step::Press(kSelect, IDC_LINK_ITEM))
      .Then(Step::Type(kAdd, IDC_ADD_ITEM_ID, L"M-1"))
      .Then(Step::Press(kAdd, IDOK))
      .Then(Step::Press(kSelect, IDOK));
  EXPECT_TRUE(Show(*v));
  ExpectNoFailures();
  // Row B, which holds the marker, was never checked, so only row A, now holding M-1, is returned,
  // and the rule passes.
  EXPECT_EQ(Result(*v), (std::vector<std::vector<std::wstring>>{{L"A", L"M-1", L""}}));
  EXPECT_TRUE(Hub().Logins().empty()) << "no vendor id, no login";
}

// With manual ids required, OK refuses a checked row whose item id is empty or the server's
// number marker: message 20116, the dialog stays open and nothing is returned; a row that is not
// checked is not asked for one.
TEST_F(DesignVariantsTest, WithManualIdsOkRefusesACheckedRowWithoutOne) {
  // Each case sets row 1's item id; the script checks row 1, so the rule looks at it.
  struct Case {
    const char* what;
    std::wstring itemId;
    bool refused;
  };
  const Case cases[] = {
      {"an empty id", L"", true},
      {"the server's number marker", L"(**Auto-number**)", true},
      {"a manual id", L"M-1", false},
  };
  const std::vector<std::wstring> names = {L"ITEM.CAD_INSTANCE_NAME", L"ITEM.ITEM_KEY"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a reset backend, so the box count below is per case.
    backend_->Reset();
    // Row 0 is an existing item (fixed and checked); row 2, never checked, has no id.
    auto v = Make(names, {{L"A", L"I-0"}, {L"B", c.itemId}, {L"C", L""}}, L"");
    ASSERT_EQ(v->put_bUseManualID(VARIANT_TRUE), S_OK);
    Script().Then(Step::CheckRows(kSelect, IDC_VARIANT_LIST, {1}, true)).Then(Step::Press(kSelect, IDOK));
    if (c.refused)
      Script()
          .Then(Step::Answer(Expect::Box(kCaption, L"You Must supply manual Item ID"), IDOK))
          .Then(Step::Press(kSelect, IDCANCEL));
    EXPECT_EQ(Show(*v), !c.refused);
    ExpectNoFailures();
    // One box appears when the id is refused, the manual-id refusal, and none appears otherwise.
    EXPECT_EQ(BoxTexts().size(), c.refused ? 1u : 0u);
    VARTYPE vt = VT_NULL;
    const std::vector<std::vector<std::wstring>> result = Result(*v, &vt);
    if (c.refused) {
      EXPECT_EQ(vt, VT_EMPTY);
    } else {
      // Row C, never checked, is left out although it has no id.
      EXPECT_EQ(result, (std::vector<std::vector<std::wstring>>{{L"A", L"I-0"}, {L"B", L"M-1"}}));
    }
  }
}

// Without a vendor id there is no hub: an existing item id counts as found, with an empty status,
// and nothing is asked.
TEST_F(DesignVariantsTest, WithoutAHubAnExistingItemCountsAsFoundWithAnEmptyStatus) {
  auto v = Make(kColumns, kVariants, L"");
  Script()
      .Then(Step::SelectRows(kSelect, IDC_VARIANT_LIST, {2}))
      .Then(Step::Press(kSelect, IDC_LINK_ITEM))
      .Then(Step::Press(kAdd, IDC_ADD_EXISTING))
      .Then(Step::Type(kAdd, IDC_ADD_ITEM_ID, L"x-1"))
      .Then(Step::Type(kAdd, IDC_ADD_REV, L"a"))
      .Then(Step::Press(kAdd, IDOK))
      .Then(Step::Press(kSelect, IDOK));
  EXPECT_TRUE(Show(*v));
  ExpectNoFailures();
  // x-1 and a come back upper-cased; the status is empty because no hub gave one, and the action
  // is Update.
  EXPECT_EQ(Result(*v), (std::vector<std::vector<std::wstring>>{
                            kVariants[0], kVariants[1], {L"Short", L"X-1", L"A", L"", L"Update", L"d2"}}));
  EXPECT_TRUE(Hub().Logins().empty());
  EXPECT_TRUE(Hub().Calls().empty());
}

TEST_F(DesignVariantsTest, ClassifyHidesTheActionColumnButReturnsIt) {
  // The values are one column wider than the header: the extra column is not read.
  std::vector<std::vector<std::wstring>> rows = kVariants;
  // Each row gets a seventh value that has no header name.
  for (auto& r : rows) r.push_back(L"extra");
  // Row 2's action is set so that the test can see that the hidden column is still returned.
  rows[2][4] = L"Create";
  auto v = Make(kColumns, rows);
  Script()
      .Then(Step::CheckRows(kClassify, IDC_VARIANT_LIST, {2}, true))
      .Then(Step::Press(kClassify, IDOK));
  VARIANT_BOOL ok = VARIANT_FALSE;
  // ShowSelectVariant opens the classify list, not the select one.
  ASSERT_EQ(v->ShowSelectVariant(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ExpectNoFailures();
  const ui::ShownRecord& shown = Script().Shown().at(0);
  EXPECT_EQ(shown.caption, L"Oxa PDM - Select Design Variants to Classify");
  // The classify dialog has no Link Item... button.
  EXPECT_EQ(shown.Control(IDC_LINK_ITEM), nullptr);
  const ui::ListRecord* list = shown.List(IDC_VARIANT_LIST);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Captions(*list), (std::vector<std::wstring>{L"CAD Instance Name", L"Item ID", L"Revision", L"Status",
                                                        L"Description"}));
  EXPECT_EQ(RowTexts(*list).at(2), (std::vector<std::wstring>{L"Short", L"", L"", L"", L"d2"}));
  // Classify opens with no row checked, because none of its rows is fixed.
  EXPECT_EQ(Checks(*list), (std::vector<bool>{false, false, false, false}));
  for (const ui::ListRowRecord& r : list->rows) EXPECT_EQ(r.textColour, kTextBlack);
  // Only the checked row comes back, with its Create action and six columns; the extra value is
  // dropped.
  EXPECT_EQ(Result(*v), (std::vector<std::vector<std::wstring>>{{L"Short", L"", L"", L"", L"Create", L"d2"}}));
}

TEST_F(DesignVariantsTest, ClassifySelectAllAndCancel) {
  auto v = Make();
  Script()
      .Then(Step::Press(kClassify, IDC_SELECT_ALL))
      .Then(Step::Press(kClassify, IDC_SELECT_ALL))
      .Then(Step::Press(kClassify, IDOK));
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(v->ShowSelectVariant(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_TRUE(Result(*v).empty()) << "unchecking Select All unchecks every row of the simple list";
  // The empty result still has the header's six columns.
  EXPECT_EQ(ResultColumns(*v), 6);
  // After Select All, Cancel leaves ok false and the result still empty.
  Script().Then(Step::Press(kClassify, IDC_SELECT_ALL)).Then(Step::Press(kClassify, IDCANCEL));
  ASSERT_EQ(v->ShowSelectVariant(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_TRUE(Result(*v).empty());
  ExpectNoFailures();
  // A null out pointer gives E_POINTER.
  EXPECT_EQ(v->ShowSelectVariant(nullptr), E_POINTER);
}

// Dialog 208 in a real window, driven through its widgets: the same checked rows, Select All and
// Cancel as in the script.
TEST_F(DesignVariantsTest, InAWindowClassifyGivesTheSameRows) {
  // The runner drives real widgets, and when no window can be made the test is skipped with the
  // runner's reason.
  dialogs_test::StepRunner run(Script(), true);
  if (!run.Ready()) GTEST_SKIP() << run.Error();
  std::vector<std::vector<std::wstring>> rows = kVariants;
  rows[2][4] = L"Create";
  auto v = Make(kColumns, rows);
  // Rows 2 and 3 are checked and then row 3 is unchecked, which leaves only row 2 for OK.
  run.Then(Step::CheckRows(kClassify, IDC_VARIANT_LIST, {2, 3}, true))
      .Then(Step::CheckRows(kClassify, IDC_VARIANT_LIST, {3}, false))
      .Then(Step::Press(kClassify, IDOK));
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(v->ShowSelectVariant(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Result(*v), (std::vector<std::vector<std::wstring>>{{L"Short", L"", L"", L"", L"Create", L"d2"}}));
  run.Then(Step::Press(kClassify, IDC_SELECT_ALL)).Then(Step::Press(kClassify, IDOK));
  ASSERT_EQ(v->ShowSelectVariant(&ok), S_OK);
  EXPECT_EQ(Result(*v).size(), 4u);
  // Escape closes the dialog the way Cancel does, so ok is false.
  run.Then(Step::Press(kClassify, IDC_SELECT_ALL)).Then(Step::Escape(kClassify));
  ASSERT_EQ(v->ShowSelectVariant(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(run.Trouble(), "");
}

TEST_F(DesignVariantsTest, ConfigurationsAreKeptAsCopies) {
  auto v = Make();
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(v->get_Configurations(_bstr_t(L""), &out), S_OK);
  // The stored configurations come back with all four rows.
  EXPECT_EQ(outside::ReadTable(out).size(), kVariants.size());
  VariantClear(&out);
}

TEST_F(DesignVariantsTest, IsCreatableByProgIdAndCallableByName) {
  // The built library is registered so that the ProgID lookup and the creation go through the
  // registry; it is unregistered at the end.
  ASSERT_EQ(RegisterServerLibrary(DIALOG_LIBRARY_PATH, true), S_OK);
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(kProgIdVariantsOccurrences, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_VariantsOccurrences);
  ComPtr<IDispatch> disp;
  // Creation by class id returns IDispatch, through which every member is then called by name.
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::kIid, reinterpret_cast<void**>(disp.put())),
            S_OK);
  EXPECT_EQ(DispatchInvoke(disp.get(), L"ConfigutationsHeader", DISPATCH_PROPERTYPUT, {Header(kColumns)}, nullptr), S_OK);
  Script().Then(Step::Press(kClassify, IDCANCEL));
  VARIANT_BOOL ok = VARIANT_TRUE;
  VARIANT ref;
  // The out flag is passed by reference, as a late-bound caller would pass it.
  ref.vt = VT_BYREF | VT_BOOL;
  ref.pboolVal = &ok;
  EXPECT_EQ(DispatchInvoke(disp.get(), L"ShowSelectVariant", DISPATCH_METHOD, std::span<const VARIANT>(&ref, 1), nullptr),
            S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  ExpectNoFailures();
  // The object is released before the library is unregistered.
  disp.Release();
  EXPECT_EQ(RegisterServerLibrary(DIALOG_LIBRARY_PATH, false), S_OK);
}

// A CAD add-in drives the class by name, as its macro language does: arrays counted from 1, the file
// name as the index of Configurations and Result, the flag and the connection strings put by name.
TEST_F(DesignVariantsTest, AnAddinDrivesTheDialogByNameWithArraysFromOne) {
  ComPtr<CVariantsOccurrences> object = CreateInstance<CVariantsOccurrences>();
  ComPtr<IDispatch> disp;
  ASSERT_EQ(object->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(disp.put())), S_OK);
  // This file name is passed to Configurations and Result, and the select dialog's heading shows
  // it whole.
  const _variant_t file(L"C:\\parts\\bracket.prt");
  // The header list has a lower bound of 1 and VARIANT elements rather than BSTRs.
  ASSERT_EQ(DispatchInvoke(disp.get(), L"ConfigutationsHeader", DISPATCH_PROPERTYPUT,
                           {testarrays::MakeList(1, kColumns, VT_VARIANT)}, nullptr),
            S_OK);
  // The table has a lower bound of 1 in both dimensions.
  const _variant_t table = testarrays::MakeTable(1, 1, kVariants, VT_VARIANT);
  ASSERT_EQ(DispatchInvoke(disp.get(), L"Configurations", DISPATCH_PROPERTYPUT, {file, table}, nullptr), S_OK);
  ASSERT_EQ(DispatchInvoke(disp.get(), L"SetConnectionInfo", DISPATCH_METHOD,
                           {_variant_t(L""), _variant_t(L"CADAPP"), _variant_t(L"7.1")}, nullptr),
            S_OK);
  ASSERT_EQ(DispatchInvoke(disp.get(), L"bUseManualID", DISPATCH_PROPERTYPUT, {_variant_t(true)}, nullptr), S_OK);

  // The stored table comes back as it was put, whatever file name is asked for.
  _variant_t stored;
  ASSERT_EQ(DispatchInvoke(disp.get(), L"Configurations", DISPATCH_PROPERTYGET, {_variant_t(L"other.prt")}, &stored),
            S_OK);
  // ReadTable yields rows counted from 0, so equality with kVariants shows that the 1-based input
  // was read cell for cell.
  EXPECT_EQ(outside::ReadTable(stored), kVariants);

  auto show = [&](bool expectOk) {
    // ok starts at the opposite of the expected value, so the check below proves that Show wrote
    // it.
    VARIANT_BOOL ok = expectOk ? VARIANT_FALSE : VARIANT_TRUE;
    EXPECT_EQ(DispatchInvoke(disp.get(), L"Show", DISPATCH_METHOD,
                             {_variant_t(false), _variant_t(ByRef(&ok, VT_BOOL))}, nullptr),
              S_OK);
    EXPECT_EQ(ok, expectOk ? VARIANT_TRUE : VARIANT_FALSE);
  };
  auto result = [&](VARTYPE* vt) {
    _variant_t out;
    EXPECT_EQ(DispatchInvoke(disp.get(), L"Result", DISPATCH_PROPERTYGET, {file}, &out), S_OK);
    *vt = out.vt;
    return outside::ReadTable(out);
  };

  // Manual ids required: the auto-numbered first row (checked for good) keeps OK from closing.
  Script()
      .Then(Step::Press(kSelect, IDOK))
      .Then(Step::Answer(Expect::Box(kCaption, L"You Must supply manual Item ID"), IDOK))
      .Then(Step::Press(kSelect, IDCANCEL));
  // Cancel after the refusal makes Show report false.
  show(false);
  ExpectNoFailures();
  EXPECT_EQ(Script().Shown().at(0).Control(IDC_VARIANT_HEADING)->text,
            L"Detected Design Variants for file: 'C:\\parts\\bracket.prt'");
  VARTYPE vt = VT_NULL;
  result(&vt);
  EXPECT_EQ(vt, VT_EMPTY) << "a cancelled dialog hands back nothing";

  // Without the rule, OK returns the first and the existing rows, counted from 0, and the same call
  // twice gives the same table.
  ASSERT_EQ(DispatchInvoke(disp.get(), L"bUseManualID", DISPATCH_PROPERTYPUT, {_variant_t(false)}, nullptr), S_OK);
  // Reset drops the earlier records, so Shown().at(0) below is this run's dialog.
  Script().Reset();
  Script().Then(Step::Press(kSelect, IDOK));
  show(true);
  ExpectNoFailures();
  // Rows 0 and 1 come back, counted from 0 as kVariants indexes them.
  EXPECT_EQ(result(&vt), (std::vector<std::vector<std::wstring>>{kVariants[0], kVariants[1]}));
  EXPECT_EQ(vt, VT_ARRAY | VT_BSTR);
  EXPECT_EQ(result(&vt).size(), 2u);
  // The vendor id is empty, so neither Show logs in.
  EXPECT_TRUE(Hub().Logins().empty()) << "no vendor id, no login";
}

}  // namespace design_variants_test
}  // namespace
