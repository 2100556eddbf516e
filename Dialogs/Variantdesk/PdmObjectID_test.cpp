// The object identifier dialog: the layout of each mode, the OK validation against the hub, Browse
// through the query window, the link-only run and the out values of every ending.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Dialogs/testsupport/VariantdeskTestSupport.h"

namespace {
namespace pdm_object_id_test {

using namespace variantdesk;
using namespace variantdesk_test;
using dialogs_test::StepRunner;
using ui::Expect;
using ui::Step;

// Matches the object id dialog by its resource id alone; steps aimed at it run under both the "Set
// Object Properties" and the "Link to Item" captions, while a case that needs a particular caption
// passes one, as the dispatch test does.
const Expect kDialog = Expect::Dialog(IDD_PDM_OBJECT_ID);
// Caption of the dialog's warning boxes; each box expectation pairs it with the exact message
// text, except the length-limit box, which is expected with an empty caption.
const std::wstring kCaption = L"Oxa PDM CAD Integration";

// Strings handed to ShowManualID or ShowLinkToItem; file and instance have values the layout test
// reads back, and the six id, revision and status strings start empty so a case sets only what it
// needs.
struct Inputs {
  std::wstring file = L"bracket.prt", instance = L"Bracket";
  std::wstring itemId, itemRev, itemStatus, docId, docRev, docStatus;
};

// Results of one Show call, with copies of the out strings taken before the BSTRs are freed.
struct Outcome {
  HRESULT hr = E_FAIL;
  // True only when every out BSTR came back null, which is what a cancelled dialog must give.
  bool nullStrings = false;
  std::wstring itemId, itemRev, itemStatus, docId, docRev, docStatus;
  // Compared with 1 after OK and 2 after Cancel; ok is VARIANT_TRUE only when OK was accepted.
  LONG button = 0;
  VARIANT_BOOL ok = 0;
};

class PdmObjectIDTest : public VariantdeskTest {
 protected:
  // Converts every input to a _bstr_t temporary that lives until the call returns, then copies the
  // six out strings into the Outcome and frees each BSTR; SysFreeString does nothing for a null
  // slot, so a cancelled call frees nothing.
  Outcome ShowManual(CPdmObjectID& o, const Inputs& in = {}) {
    // Zeroed so a slot the call never writes reads as null, both for nullStrings and for
    // SysFreeString.
    BSTR out[6] = {};
    Outcome r;
    r.hr = o.ShowManualID(_bstr_t(in.file), _bstr_t(in.instance), _bstr_t(in.itemId), _bstr_t(in.itemRev),
                          _bstr_t(in.itemStatus), _bstr_t(in.docId), _bstr_t(in.docRev), _bstr_t(in.docStatus),
                          &out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &r.button, &r.ok);
    // Decided on the raw pointers, before they are copied and freed.
    r.nullStrings = true;
    for (BSTR b : out) r.nullStrings = r.nullStrings && b == nullptr;
    // Same order as the out parameters: item id, revision and status, then document id, revision
    // and status.
    std::wstring* fields[] = {&r.itemId, &r.itemRev, &r.itemStatus, &r.docId, &r.docRev, &r.docStatus};
    for (int i = 0; i < 6; ++i) {
      *fields[i] = BstrToWstring(out[i]);
      SysFreeString(out[i]);
    }
    return r;
  }
  // Same as ShowManual for the item-only call: three outs, so the document fields of the Outcome
  // stay empty.
  Outcome ShowLink(CPdmObjectID& o, const Inputs& in = {}) {
    BSTR out[3] = {};
    Outcome r;
    r.hr = o.ShowLinkToItem(_bstr_t(in.file), _bstr_t(in.instance), _bstr_t(in.itemId), _bstr_t(in.itemRev),
                            _bstr_t(in.itemStatus), &out[0], &out[1], &out[2], &r.button, &r.ok);
    // The three slots are tested before conversion, as in ShowManual.
    r.nullStrings = out[0] == nullptr && out[1] == nullptr && out[2] == nullptr;
    r.itemId = BstrToWstring(out[0]);
    r.itemRev = BstrToWstring(out[1]);
    r.itemStatus = BstrToWstring(out[2]);
    for (BSTR b : out) SysFreeString(b);
    return r;
  }
  // An object with a vendor id (so it logs in to the hub double) and the four flags.
  ComPtr<CPdmObjectID> Make(VARIANT_BOOL link, VARIANT_BOOL item, VARIANT_BOOL doc, VARIANT_BOOL create = VARIANT_TRUE,
                            const wchar_t* vendor = L"VENDOR") {
    ComPtr<CPdmObjectID> o = CreateInstance<CPdmObjectID>();
    // Vendor, calling application and version come back in the hub's login record; an empty vendor
    // gives an object that never logs in. EXPECT rather than ASSERT, so the object is returned
    // even when the call fails.
    EXPECT_EQ(o->SetConnectionInfo(_bstr_t(vendor), _bstr_t(L"CADAPP"), _bstr_t(L"7.1"), link, item, doc, create), S_OK);
    return o;
  }
  // Shared bodies, each run once through the headless script and once through real windows by two
  // TEST_Fs.
  void RunValidationCases(bool windowed);
  void RunBrowse(bool windowed);
};

// Short names for the flag tables, which also use the literal 1: it is neither VARIANT_TRUE (-1)
// nor VARIANT_FALSE (0).
constexpr VARIANT_BOOL T = VARIANT_TRUE;
constexpr VARIANT_BOOL F = VARIANT_FALSE;

TEST_F(PdmObjectIDTest, EachModeEnablesAndChecksItsControls) {
  struct Case {
    VARIANT_BOOL link, item, doc, create;
    std::wstring itemId, docId;
    // Only a label for the trace. In the first eight rows it equals link*4 + item*2 + doc, e.g. T,
    // F, T gives 5.
    int mode;
    // What the mode gives: document edits and radios, item edits, item radios 225/222, radio 236,
    // the checked item radio (0 none) and whether "Manual ID" of the document is checked.
    bool docOn, itemEditsOn, itemRadiosOn, existingOn;
    // IDC_ITEM_MANUAL where a manual item id is offered, IDC_ITEM_EXISTING in the link-only modes
    // 4 and 5, 0 when no item radio is checked.
    int checkedItem;
    bool docChecked;
  };
  // Example, row 5 (T, F, T): document controls on with "Manual ID" checked, item edits on for
  // linking, manual radios off, the existing radio on and checked, so Browse is on and the group
  // reads "Link to existing Item ID". The later rows show a single flag of 1 zeroes every part,
  // not just its own.
  const Case cases[] = {
      {F, F, F, T, L"", L"", 0, false, false, false, false, 0, false},
      {F, F, T, T, L"", L"", 1, true, false, false, false, 0, true},
      {F, T, F, T, L"", L"", 2, false, true, true, false, IDC_ITEM_MANUAL, false},
      {F, T, T, T, L"", L"", 3, true, true, true, false, IDC_ITEM_MANUAL, true},
      {T, F, F, T, L"", L"", 4, false, true, false, true, IDC_ITEM_EXISTING, false},
      {T, F, T, T, L"", L"", 5, true, true, false, true, IDC_ITEM_EXISTING, true},
      {T, T, F, T, L"", L"", 6, false, true, true, true, IDC_ITEM_MANUAL, false},
      {T, T, T, T, L"", L"", 7, true, true, true, true, IDC_ITEM_MANUAL, true},
      // An item id given, or no item on the first save: the item part is off.
      {T, T, T, T, L"I-1", L"", 1, true, false, false, false, 0, true},
      {T, T, T, F, L"", L"", 1, true, false, false, false, 0, true},
      // A document id given: the document part is off.
      {T, T, T, T, L"", L"D-1", 6, false, true, true, true, IDC_ITEM_MANUAL, false},
      {T, T, T, T, L"I-1", L"D-1", 0, false, false, false, false, 0, false},
      // A flag that is 1 instead of -1 gives mode 0.
      {T, T, 1, T, L"", L"", 0, false, false, false, false, 0, false},
      {1, F, F, T, L"", L"", 0, false, false, false, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " item id '" + WideToUtf8(c.itemId) + "' doc id '" +
                 WideToUtf8(c.docId) + "'");
    // Each case starts from a reset backend and a new object; Shown().at(0) below is read as this
    // case's dialog.
    backend_->Reset();
    auto o = Make(c.link, c.item, c.doc, c.create);
    // The checks read the record of the dialog as first shown, so one Cancel is all the script
    // needs.
    Script().Then(Step::Press(kDialog, IDCANCEL));
    Inputs in;
    in.itemId = c.itemId;
    in.docId = c.docId;
    Outcome r = ShowManual(*o, in);
    // ASSERT stops the case before Shown().at(0) can run on a failed script; the streamed front()
    // is only evaluated on failure, when the list is not empty.
    ASSERT_TRUE(Script().Failures().empty()) << WideToUtf8(Script().Failures().front());
    const ui::ShownRecord& shown = Script().Shown().at(0);
    EXPECT_EQ(shown.caption, L"Set Object Properties");
    EXPECT_EQ(shown.Control(IDC_FILE_NAME)->text, L"bracket.prt");
    EXPECT_EQ(shown.Control(IDC_INSTANCE_NAME)->text, L"Bracket");
    // The four document controls share one enabled state in every mode.
    for (int id : {IDC_DOC_ID, IDC_DOC_REV, IDC_DOC_MANUAL_OR_AUTO, IDC_DOC_MANUAL})
      EXPECT_EQ(shown.Control(id)->enabled, c.docOn) << id;
    for (int id : {IDC_ITEM_ID, IDC_ITEM_REV}) EXPECT_EQ(shown.Control(id)->enabled, c.itemEditsOn) << id;
    for (int id : {IDC_ITEM_MANUAL_OR_AUTO, IDC_ITEM_MANUAL})
      EXPECT_EQ(shown.Control(id)->enabled, c.itemRadiosOn) << id;
    EXPECT_EQ(shown.Control(IDC_ITEM_EXISTING)->enabled, c.existingOn);
    for (int id : {IDC_ITEM_MANUAL_OR_AUTO, IDC_ITEM_MANUAL, IDC_ITEM_EXISTING})
      EXPECT_EQ(shown.Control(id)->checked, id == c.checkedItem) << id;
    EXPECT_EQ(shown.Control(IDC_DOC_MANUAL)->checked, c.docChecked);
    // The document's auto-numbering radio starts unchecked in every mode; only "Manual ID" may be.
    EXPECT_FALSE(shown.Control(IDC_DOC_MANUAL_OR_AUTO)->checked);
    // Browse and the group label follow whichever item radio is checked, not the mode number.
    EXPECT_EQ(shown.Control(IDC_BROWSE)->enabled, c.checkedItem == IDC_ITEM_EXISTING);
    EXPECT_EQ(shown.Control(IDC_ITEM_GROUP)->text, c.checkedItem == IDC_ITEM_EXISTING ? L"Link to existing Item ID"
                                                                                      : L"Enter Item Manual ID");
    // Cancel: button 2, no success, null strings.
    EXPECT_EQ(r.hr, S_OK);
    // A cancelled dialog still returns S_OK: the outcome is carried by button and ok, and every
    // out string is null.
    EXPECT_EQ(r.button, 2);
    EXPECT_EQ(r.ok, VARIANT_FALSE);
    EXPECT_TRUE(r.nullStrings);
  }
}

TEST_F(PdmObjectIDTest, BeforeTheCallerSetsThemEveryFlagIsOff) {
  // Before SetConnectionInfo the three getters read false and every control is disabled, the same
  // as mode 0.
  ComPtr<CPdmObjectID> o = CreateInstance<CPdmObjectID>();
  EXPECT_EQ(o->LinkToExistingItem(), VARIANT_FALSE);
  EXPECT_EQ(o->UseItemManualID(), VARIANT_FALSE);
  EXPECT_EQ(o->UseDocManualID(), VARIANT_FALSE);
  Script().Then(Step::Press(kDialog, IDCANCEL));
  Outcome r = ShowManual(*o);
  ASSERT_TRUE(Script().Failures().empty()) << WideToUtf8(Script().Failures().front());
  const ui::ShownRecord& shown = Script().Shown().at(0);
  for (int id : {IDC_DOC_ID, IDC_DOC_REV, IDC_DOC_MANUAL_OR_AUTO, IDC_DOC_MANUAL, IDC_ITEM_ID, IDC_ITEM_REV,
                 IDC_ITEM_MANUAL_OR_AUTO, IDC_ITEM_MANUAL, IDC_ITEM_EXISTING, IDC_BROWSE})
    EXPECT_FALSE(shown.Control(id)->enabled) << id;
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.button, 2);
}

// An item id handed in clears the object's link and manual-item flags, so a later call without an
// item id still offers nothing for the item; two Cancel steps serve the two calls.
TEST_F(PdmObjectIDTest, AnItemIdTurnsTheItemFlagsOffForLaterCalls) {
  auto o = Make(T, T, F);
  Script().Then(Step::Press(kDialog, IDCANCEL)).Then(Step::Press(kDialog, IDCANCEL));
  Inputs in;
  in.itemId = L"I-1";
  ShowManual(*o, in);
  EXPECT_EQ(o->LinkToExistingItem(), VARIANT_FALSE);
  EXPECT_EQ(o->UseItemManualID(), VARIANT_FALSE);
  ShowManual(*o);  // no item id now, and still nothing to enter for the item
  // The second call's record is the second shown, at index 1.
  const ui::ShownRecord& second = Script().Shown().at(1);
  EXPECT_FALSE(second.Control(IDC_ITEM_ID)->enabled);
  EXPECT_FALSE(second.Control(IDC_ITEM_EXISTING)->enabled);
}

// Each case in the headless script, or driven through the real widgets of the windowed backend.
void PdmObjectIDTest::RunValidationCases(bool windowed) {
  struct Case {
    const char* name;
    // Pressed before the item fields are typed, since the radio decides what OK checks.
    int itemRadio;
    std::wstring itemId, itemRev;
    int docRadio;
    std::wstring docId;
    // False makes Make pass an empty vendor, so the object has no hub to ask.
    bool withHub;
    std::vector<fakehub::Object> objects;
    std::map<std::wstring, std::wstring> preferences;
    // Hub call names the hub double fails for this case.
    std::set<std::wstring> failing;
    std::wstring message;  // empty: no box
    // True when OK is accepted; otherwise the case answers any box and then presses Cancel.
    bool closes;
    std::wstring itemIdOut, itemStatus, docStatus;
    // What OK asked of the hub, where a case says it.
    std::optional<std::vector<std::wstring>> calls = std::nullopt;
  };
  // Type, id, revision and status, as they appear in the recorded tmpDoesObjectExist calls.
  const fakehub::Object item{L"ITEM", L"I-1", L"A", L"UNDEFINED"};
  const fakehub::Object released{L"ITEM", L"I-2", L"B", L"RELEASED"};
  const fakehub::Object doc{L"DOC", L"D-1", L"A", L"UNDEFINED"};
  // Read only for a released item. The cases show linking allowed for "true" but refused with a
  // box for "TRUE", and refused without a box when the preference is absent.
  const std::wstring allow = L"allow_link_to_released_item";
  const std::wstring taken = L"The Item ID that you have specified is already being used for another Item in Oxa PDM.";
  const std::wstring missing = L"The Item ID that you have specified doesn't exist in Oxa PDM.";
  // Worked rows: "  i-9 " is accepted as "I-9" after trimming and upper-casing; "I-1" with an
  // empty revision is reported missing although I-1 exists under "A"; a failing existence check
  // keeps the dialog open without a box; with no hub, manual ids pass unchecked even when taken,
  // but an existing item is refused silently.
  const Case cases[] = {
      // The server numbers both: nothing is asked.
      {"auto ids", IDC_ITEM_MANUAL_OR_AUTO, L"", L"", IDC_DOC_MANUAL_OR_AUTO, L"", true, {}, {}, {}, L"", true, L"",
       L"UNDEFINED", L"UNDEFINED", std::vector<std::wstring>{}},
      {"manual item without id", IDC_ITEM_MANUAL, L"", L"", IDC_DOC_MANUAL_OR_AUTO, L"", true, {}, {}, {},
       L"Please enter an Item ID", false, L"", L"", L""},
      {"item id taken", IDC_ITEM_MANUAL, L"I-1", L"", IDC_DOC_MANUAL_OR_AUTO, L"", true, {item}, {}, {}, taken, false, L"", L"", L""},
      {"auto item with a taken id", IDC_ITEM_MANUAL_OR_AUTO, L"I-1", L"", IDC_DOC_MANUAL_OR_AUTO, L"", true, {item},
       {}, {}, taken, false, L"", L"", L""},
      {"new item id, trimmed", IDC_ITEM_MANUAL, L"  i-9 ", L"", IDC_DOC_MANUAL_OR_AUTO, L"", true, {item}, {}, {}, L"",
       true, L"I-9", L"UNDEFINED", L"UNDEFINED"},
      {"manual document without id", IDC_ITEM_MANUAL_OR_AUTO, L"", L"", IDC_DOC_MANUAL, L"", true, {}, {}, {},
       L"Please enter a Document ID", false, L"", L"", L""},
      {"document id taken", IDC_ITEM_MANUAL_OR_AUTO, L"", L"", IDC_DOC_MANUAL, L"D-1", true, {doc}, {}, {},
       L"The Document ID that you have specified is already being used for another Document in Oxa PDM.", false, L"", L"", L""},
      // An undefined item needs no preference; a released one asks for it.
      {"existing undefined item", IDC_ITEM_EXISTING, L"I-1", L"A", IDC_DOC_MANUAL_OR_AUTO, L"", true, {item},
       {{allow, L"false"}}, {}, L"", true, L"I-1", L"UNDEFINED", L"UNDEFINED",
       std::vector<std::wstring>{L"tmpDoesObjectExist(ITEM, I-1, A)"}},
      {"existing released item, linking allowed", IDC_ITEM_EXISTING, L"I-2", L"B", IDC_DOC_MANUAL_OR_AUTO, L"", true,
       {released}, {{allow, L"true"}}, {}, L"", true, L"I-2", L"RELEASED", L"UNDEFINED",
       std::vector<std::wstring>{L"tmpDoesObjectExist(ITEM, I-2, B)", L"GetWorkingPreferencesByName(" + allow + L")"}},
      {"existing released item, linking not allowed", IDC_ITEM_EXISTING, L"I-2", L"B", IDC_DOC_MANUAL_OR_AUTO, L"",
       true, {released}, {{allow, L"TRUE"}}, {},
       L"The Item ID that you have specified is RELEASED. You are not allowed to be link to the file.", false, L"", L"", L""},
      {"existing released item, preference not read", IDC_ITEM_EXISTING, L"I-2", L"B", IDC_DOC_MANUAL_OR_AUTO, L"",
       true, {released}, {}, {}, L"", false, L"", L"", L""},
      {"existing item not found", IDC_ITEM_EXISTING, L"I-3", L"A", IDC_DOC_MANUAL_OR_AUTO, L"", true, {item}, {}, {},
       missing, false, L"", L"", L""},
      {"existing item without revision", IDC_ITEM_EXISTING, L"I-1", L"", IDC_DOC_MANUAL_OR_AUTO, L"", true, {item}, {},
       {}, missing, false, L"", L"", L""},
      {"existence check fails", IDC_ITEM_MANUAL, L"I-5", L"", IDC_DOC_MANUAL_OR_AUTO, L"", true, {}, {},
       {L"DoesObjectExist"}, L"", false, L"", L"", L""},
      {"status check fails", IDC_ITEM_EXISTING, L"I-1", L"A", IDC_DOC_MANUAL_OR_AUTO, L"", true, {item}, {},
       {L"tmpDoesObjectExist"}, L"", false, L"", L"", L""},
      {"no hub: manual ids pass", IDC_ITEM_MANUAL, L"I-1", L"", IDC_DOC_MANUAL, L"D-1", false, {item, doc}, {}, {},
       L"", true, L"I-1", L"UNDEFINED", L"UNDEFINED"},
      {"no hub: an existing item cannot be checked", IDC_ITEM_EXISTING, L"I-1", L"A", IDC_DOC_MANUAL_OR_AUTO, L"",
       false, {item}, {}, {}, L"", false, L"", L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_->Reset();
    // A fresh HubScript per case, so one case's objects, preferences and failures never reach the
    // next; ClearCalls makes Calls() hold only this case's questions.
    Hub().Script() = fakehub::HubScript{};
    Hub().Script().objects = c.objects;
    Hub().Script().preferences = c.preferences;
    Hub().Script().failing = c.failing;
    Hub().ClearCalls();
    // Flags T, T, T, T give mode 7, where every item and document radio is enabled, so any case
    // can press the radios it needs.
    auto o = Make(T, T, T, T, c.withHub ? L"VENDOR" : L"");
    StepRunner run(Script(), windowed);
    // A windowed run that cannot be set up skips the test instead of failing it.
    if (!run.Ready()) GTEST_SKIP() << run.Error();
    // Empty strings are typed too, so each field holds exactly the case's value.
    run.Then(Step::Press(kDialog, c.itemRadio))
        .Then(Step::Type(kDialog, IDC_ITEM_ID, c.itemId))
        .Then(Step::Type(kDialog, IDC_ITEM_REV, c.itemRev))
        .Then(Step::Press(kDialog, c.docRadio))
        .Then(Step::Type(kDialog, IDC_DOC_ID, c.docId))
        .Then(Step::Press(kDialog, IDOK));
    // The box is answered before the dialog is touched again; a case that does not close then
    // cancels, since a refused OK leaves the dialog up.
    if (!c.message.empty()) run.Then(Step::Answer(Expect::Box(kCaption, c.message), IDOK));
    if (!c.closes) run.Then(Step::Press(kDialog, IDCANCEL));
    Outcome r = ShowManual(*o);
    ASSERT_EQ(run.Trouble(), "");
    if (!windowed) {  // in windows, a box that no step expects is a failure of the run
      EXPECT_EQ(BoxTexts().size(), c.message.empty() ? 0u : 1u);
    }
    // 1 is OK, 2 Cancel; ok must agree with the button.
    EXPECT_EQ(r.button, c.closes ? 1 : 2);
    EXPECT_EQ(r.ok, c.closes ? VARIANT_TRUE : VARIANT_FALSE);
    if (c.calls) {
      EXPECT_EQ(Hub().Calls(), *c.calls);
    }
    if (c.closes) {
      EXPECT_EQ(r.itemId, c.itemIdOut);
      EXPECT_EQ(r.itemStatus, c.itemStatus);
      EXPECT_EQ(r.docStatus, c.docStatus);
    } else {
      // A refused OK followed by Cancel returns no strings at all, not the values typed.
      EXPECT_TRUE(r.nullStrings);
    }
  }
}

// One object, two calls in mode 7. The first uses the manual item radio checked at start: " n-1 "
// and "d-7" are asked as "N-1" and "D-7" with an empty revision. The second links: "a" becomes "A"
// and goes to tmpDoesObjectExist. The document id is always asked through DoesObjectExist.
TEST_F(PdmObjectIDTest, ChecksAskTheHubWithTheTrimmedIdsAndLogInOnce) {
  Hub().Script().objects = {{L"ITEM", L"I-1", L"A", L"UNDEFINED"}};
  auto o = Make(T, T, T);
  Script()
      .Then(Step::Type(kDialog, IDC_ITEM_ID, L" n-1 "))
      .Then(Step::Type(kDialog, IDC_DOC_ID, L"d-7"))
      .Then(Step::Press(kDialog, IDOK))
      .Then(Step::Press(kDialog, IDC_ITEM_EXISTING))
      .Then(Step::Type(kDialog, IDC_ITEM_ID, L"I-1"))
      .Then(Step::Type(kDialog, IDC_ITEM_REV, L"a"))
      .Then(Step::Type(kDialog, IDC_DOC_ID, L"D-8"))
      .Then(Step::Press(kDialog, IDOK));
  Outcome first = ShowManual(*o);
  Outcome second = ShowManual(*o);
  ASSERT_TRUE(Script().Failures().empty()) << WideToUtf8(Script().Failures().front());
  EXPECT_EQ(first.itemId, L"N-1");
  EXPECT_EQ(first.docId, L"D-7");
  EXPECT_EQ(second.itemId, L"I-1");
  EXPECT_EQ(second.itemRev, L"A");
  EXPECT_EQ(Hub().Calls(), (std::vector<std::wstring>{L"DoesObjectExist(ITEM, N-1, )", L"DoesObjectExist(DOC, D-7, )",
                                                      L"tmpDoesObjectExist(ITEM, I-1, A)",
                                                      L"DoesObjectExist(DOC, D-8, )"}));
  // Both calls share one login and one hub application.
  ASSERT_EQ(Hub().Logins().size(), 1u);
  const fakehub::LoginRecord& login = Hub().Logins().front();
  EXPECT_EQ(login.vendorId, L"VENDOR");
  EXPECT_EQ(login.callingApp, L"CADAPP");
  EXPECT_EQ(login.callingAppVersion, L"7.1");
  // The login passes this fixed host string, an empty password, and change and silent both
  // VARIANT_TRUE.
  EXPECT_EQ(login.serverHost, L"Not in Used");
  EXPECT_EQ(login.password, L"");
  EXPECT_EQ(login.change, VARIANT_TRUE);
  EXPECT_EQ(login.silent, VARIANT_TRUE);
  EXPECT_EQ(Hub().Created(), 1);
}

// Pressing OK with the manual item radio and no id raises the warning box checked here.
TEST_F(PdmObjectIDTest, WarningBoxesAreSystemModalWithoutOwner) {
  auto o = Make(T, T, T);
  Script()
      .Then(Step::Press(kDialog, IDC_ITEM_MANUAL))
      .Then(Step::Press(kDialog, IDOK))
      .Then(Step::Answer(Expect::Box(kCaption, L"Please enter an Item ID"), IDOK))
      .Then(Step::Press(kDialog, IDCANCEL));
  ShowManual(*o);
  const ui::ShownRecord* box = Script().Last(ui::ShownKind::MessageBox);
  ASSERT_NE(box, nullptr);
  // Warning, system modal, brought to the foreground, and with no owner window.
  EXPECT_EQ(box->type, MB_OK | MB_ICONWARNING | MB_SYSTEMMODAL | MB_SETFOREGROUND);
  EXPECT_EQ(box->owner, 0);
}

// A headless backend that keeps every change of the wait cursor.
class CursorBackend : public ui::HeadlessBackend {
 public:
  // Records each call in order: true when the wait cursor is shown, false when removed.
  void SetWaitCursor(bool on) override { changes.push_back(on); }
  std::vector<bool> changes;
};

// The OK checks, with their message boxes, and the making of the query window run under a wait
// cursor, which is gone once each is over.
TEST_F(PdmObjectIDTest, ChecksAndBrowseRunUnderAWaitCursor) {
  // The old scope is released before backend_ is replaced, and a new ScopedBackend is made around
  // the cursor backend.
  scope_.reset();
  auto cursor = std::make_shared<CursorBackend>();
  backend_ = cursor;
  scope_ = std::make_unique<ui::ScopedBackend>(backend_);
  // One event of kind 1 on ShowDialog, which these tests use to close the query window.
  outside::SetQueryEventsOnShowDialog({{1, _variant_t(3L)}});
  auto o = Make(T, T, T);
  // -1 marks a Run step that never ran, failing the checks below.
  int duringBox = -1, afterCheck = -1, afterBrowse = -1;
  std::vector<bool> browseChanges;
  Script()
      .Then(Step::Press(kDialog, IDC_ITEM_MANUAL))
      .Then(Step::Press(kDialog, IDOK))
      .Then(Step::Run(Expect::Box(kCaption, L"Please enter an Item ID"),
                      [&](ui::Modal&) { duringBox = ui::WaitCursor::Depth(); }))
      .Then(Step::Answer(Expect::Box(kCaption, L"Please enter an Item ID"), IDOK))
      .Then(Step::Run(kDialog, [&](ui::Modal&) {
        afterCheck = ui::WaitCursor::Depth();
        // Cleared so browseChanges holds only the changes made by Browse.
        cursor->changes.clear();
      }))
      .Then(Step::Press(kDialog, IDC_ITEM_EXISTING))
      .Then(Step::Press(kDialog, IDC_BROWSE))
      .Then(Step::Run(kDialog, [&](ui::Modal&) {
        afterBrowse = ui::WaitCursor::Depth();
        browseChanges = cursor->changes;
      }))
      .Then(Step::Press(kDialog, IDCANCEL));
  ShowManual(*o);
  ASSERT_TRUE(Script().Failures().empty()) << WideToUtf8(Script().Failures().front());
  // The cursor is still up while the OK checks show their box, and gone once the box is answered.
  EXPECT_GT(duringBox, 0);
  EXPECT_EQ(afterCheck, 0);
  EXPECT_EQ(afterBrowse, 0);
  // Exactly one on and one off around making and showing the query window.
  EXPECT_EQ(browseChanges, (std::vector<bool>{true, false}));
  EXPECT_EQ(outside::Standin(outside::kQueryManagerProgId).CallsOf(L"ShowDialog").size(), 1u);
}

TEST_F(PdmObjectIDTest, OkValidatesThroughTheHub) { RunValidationCases(false); }

// The same entries in real windows (a box over the dialog where one is shown), driven through their
// widgets: the same outcomes.
TEST_F(PdmObjectIDTest, InWindowsOkValidatesWithTheSameOutcomes) { RunValidationCases(true); }

// Browse in the headless script, or in a real window: the dialog is hidden while the query window is
// up, and the query window's events, which arrive through the window's modal loop, give it back.
void PdmObjectIDTest::RunBrowse(bool windowed) {
  StepRunner run(Script(), windowed);
  if (!run.Ready()) GTEST_SKIP() << run.Error();
  // The hub holds I-7 revision B, so OK's existence check passes once the selection fills the
  // fields.
  Hub().Script().objects = {{L"ITEM", L"I-7", L"B", L"UNDEFINED"}};
  const std::wstring selection =
      L"<ROOT_OBJECTS><VIX_PDM_OBJECT><KEYS><ITEM.ITEM_KEY Value=\"I-7\"/><ITEM.REVISION Value=\"B\"/></KEYS>"
      L"<FIELDS><ITEM.STATUS Value=\"UNDEFINED\"/></FIELDS></VIX_PDM_OBJECT></ROOT_OBJECTS>";
  // Kind 3 is ignored; a kind 2 with an empty root fills nothing; the next kind 2 fills I-7 and B;
  // the cut-off one is ignored; the kind 1 events then give the dialog back.
  outside::SetQueryEventsOnShowDialog(
      {{3, _variant_t(L"ignored")}, {2, _variant_t(L"<ROOT_OBJECTS></ROOT_OBJECTS>")}, {2, _variant_t(selection.c_str())},
       // A selection that does not parse is ignored and leaves the earlier one in the fields.
       {2, _variant_t(L"<ROOT_OBJECTS><VIX_PDM_OBJECT><KEYS><ITEM.ITEM_KEY Value=\"I-9\"/>")},
       {1, _variant_t(5L)}, {1, _variant_t(3L)}});
  // Flags T, T, F give mode 6, so after Browse the manual item radios must be enabled along with
  // the existing one.
  auto o = Make(T, T, F);
  bool checked = false;
  run.Then(Step::Press(kDialog, IDC_ITEM_EXISTING))
      .Then(Step::Press(kDialog, IDC_BROWSE))
      .Then(Step::Run(kDialog, [&](ui::Modal& m) {
        // The close event gave the dialog back.
        checked = true;
        EXPECT_TRUE(m.dialog->Visible());
        for (int id : {IDOK, IDCANCEL, IDC_BROWSE, IDC_ITEM_MANUAL_OR_AUTO, IDC_ITEM_MANUAL, IDC_ITEM_EXISTING,
                       IDC_ITEM_ID, IDC_ITEM_REV})
          EXPECT_TRUE(m.dialog->Find(id)->Enabled()) << id;
        EXPECT_EQ(m.dialog->Find(IDC_ITEM_ID)->Text(), L"I-7");
        EXPECT_EQ(m.dialog->Find(IDC_ITEM_REV)->Text(), L"B");
      }))
      .Then(Step::Press(kDialog, IDOK));
  Outcome r = ShowManual(*o);
  ASSERT_EQ(run.Trouble(), "");
  EXPECT_TRUE(checked);
  // OK is accepted with the selected id, revision and the status from the selection's fields.
  EXPECT_EQ(r.ok, VARIANT_TRUE);
  EXPECT_EQ(r.itemId, L"I-7");
  EXPECT_EQ(r.itemRev, L"B");
  EXPECT_EQ(r.itemStatus, L"UNDEFINED");

  outside::StandinClass& query = outside::Standin(outside::kQueryManagerProgId);
  // Calls on the query manager, in this order, with Title, SingleAction and ShowDialog given the
  // arguments checked next; SingleAction gets VARIANT_TRUE as a short.
  EXPECT_EQ(query.CallNames(), (std::vector<std::wstring>{L"Init", L"objEvents", L"Title", L"SingleAction",
                                                          L"AllowMultiSelection", L"CriteriaConstructor",
                                                          L"ShowDialog"}));
  EXPECT_EQ(query.CallsOf(L"Title").at(0).args.at(0), _variant_t(L"CAD Integration Query"));
  EXPECT_EQ(query.CallsOf(L"SingleAction").at(0).args.at(0), _variant_t(static_cast<short>(-1)));
  EXPECT_EQ(query.CallsOf(L"ShowDialog").at(0).args.at(0), _variant_t(L"SW"));
  // The query statement is told to search ITEM objects, once.
  auto search = outside::Standin(L"vixquery.EditedStatment").CallsOf(L"SelectSearchObject");
  ASSERT_EQ(search.size(), 1u);
  EXPECT_EQ(search[0].args.at(0), _variant_t(L"ITEM"));
}

TEST_F(PdmObjectIDTest, BrowseTakesTheQueryWindowsSelection) { RunBrowse(false); }

TEST_F(PdmObjectIDTest, InAWindowBrowseTakesTheSameSelection) { RunBrowse(true); }

TEST_F(PdmObjectIDTest, AnUnderChangeSelectionIsRefused) {
  const std::wstring selection =
      L"<ROOT_OBJECTS><VIX_PDM_OBJECT><KEYS><ITEM.ITEM_KEY Value=\"I-8\"/><ITEM.REVISION Value=\"C\"/></KEYS>"
      L"<FIELDS><ITEM.STATUS Value=\"UNDER_CHANGE\"/></FIELDS></VIX_PDM_OBJECT></ROOT_OBJECTS>";
  // An UNDER_CHANGE selection, then a kind 1 event to close the query window.
  outside::SetQueryEventsOnShowDialog({{2, _variant_t(selection.c_str())}, {1, _variant_t(999L)}});
  // Flags T, F, F give mode 4, where the existing radio is checked, so Browse is enabled without
  // pressing it.
  auto o = Make(T, F, F);
  Inputs in;
  Script()
      .Then(Step::Type(kDialog, IDC_ITEM_ID, L"I-0"))
      .Then(Step::Press(kDialog, IDC_BROWSE))
      .Then(Step::Answer(
          Expect::Box(kCaption,
                      L"The Item ID that you have specified is under-change. Please select the undefined revision."),
          IDOK))
      .Then(Step::Run(kDialog, [](ui::Modal& m) { EXPECT_EQ(m.dialog->Find(IDC_ITEM_ID)->Text(), L"I-0"); }))
      .Then(Step::Press(kDialog, IDCANCEL));
  Outcome r = ShowManual(*o, in);
  ASSERT_TRUE(Script().Failures().empty()) << WideToUtf8(Script().Failures().front());
  EXPECT_EQ(r.button, 2);
}

// The dialog shown again after a browse, its buttons and existing-item controls on.
void ExpectUsableAfterBrowse(ui::Modal& m) {
  // Shared by the Browse tests: the dialog is visible again with its buttons and existing-item
  // controls enabled.
  EXPECT_TRUE(m.dialog->Visible());
  for (int id : {IDOK, IDCANCEL, IDC_BROWSE, IDC_ITEM_EXISTING, IDC_ITEM_ID, IDC_ITEM_REV})
    EXPECT_TRUE(m.dialog->Find(id)->Enabled()) << id;
}

// After a browse, whether the query window closed or could not be made, the dialog is usable again
// with the item choices its mode offers: in mode 4 (link only) the manual radios stay off.
TEST_F(PdmObjectIDTest, AfterBrowseTheDialogOffersWhatItsModeOffers) {
  struct Case {
    const char* name;
    bool queryWindow;
  };
  // Cases taken by value; the first needs a query window, the second none.
  for (const Case c : {Case{"query window closed", true}, Case{"no query window", false}}) {
    SCOPED_TRACE(c.name);
    backend_->Reset();
    if (c.queryWindow) {
      // Only created when missing, so a case with a query window works whatever ran before it.
      if (!standins_) standins_.emplace();
      outside::SetQueryEventsOnShowDialog({{1, _variant_t(999L)}});
    } else {
      standins_.reset();  // the client product is not installed
    }
    auto o = Make(T, F, F);
    Script()
        .Then(Step::Press(kDialog, IDC_BROWSE))
        .Then(Step::Run(kDialog, [](ui::Modal& m) {
          ExpectUsableAfterBrowse(m);
          // Mode 4 offers only linking, so the manual radios stay off after Browse whichever way
          // it ended.
          for (int id : {IDC_ITEM_MANUAL_OR_AUTO, IDC_ITEM_MANUAL}) EXPECT_FALSE(m.dialog->Find(id)->Enabled()) << id;
        }))
        .Then(Step::Press(kDialog, IDCANCEL));
    ShowManual(*o);
    EXPECT_TRUE(Script().Failures().empty());
  }
}

// A query window that cannot be shown sends no close event: the dialog comes back usable and a
// second Browse opens the query window again.
TEST_F(PdmObjectIDTest, BrowseAfterAQueryWindowThatCouldNotBeShownOpensItAgain) {
  // ShowDialog fails with E_FAIL, so the query window never sends its close event.
  outside::Standin(outside::kQueryManagerProgId).Fail(L"ShowDialog", E_FAIL);
  auto o = Make(T, F, F);
  Script()
      .Then(Step::Press(kDialog, IDC_BROWSE))
      .Then(Step::Run(kDialog, [](ui::Modal& m) {
        ExpectUsableAfterBrowse(m);
        EXPECT_EQ(outside::Standin(outside::kQueryManagerProgId).CallsOf(L"ShowDialog").size(), 1u);
        // The query window works again; this time it closes after showing.
        outside::ResetStandins();
        outside::SetQueryEventsOnShowDialog({{1, _variant_t(3L)}});
      }))
      .Then(Step::Press(kDialog, IDC_BROWSE))
      .Then(Step::Run(kDialog, [](ui::Modal& m) { EXPECT_TRUE(m.dialog->Visible()); }))
      .Then(Step::Press(kDialog, IDCANCEL));
  Outcome r = ShowManual(*o);
  ASSERT_TRUE(Script().Failures().empty()) << WideToUtf8(Script().Failures().front());
  EXPECT_EQ(r.button, 2);
  // The second Browse reached ShowDialog, so the first failure did not leave Browse stuck.
  EXPECT_EQ(outside::Standin(outside::kQueryManagerProgId).CallsOf(L"ShowDialog").size(), 1u)
      << "the second Browse showed the query window";
}

TEST_F(PdmObjectIDTest, LinkToItemShowsOnlyTheItemPart) {
  Hub().Script().objects = {{L"ITEM", L"I-1", L"A", L"UNDEFINED"}};
  // The flags given here leave the link run with the mode 6 item choices checked below.
  auto o = Make(F, F, F);
  Script()
      .Then(Step::Press(kDialog, IDC_ITEM_EXISTING))
      .Then(Step::Type(kDialog, IDC_ITEM_ID, L"I-1"))
      .Then(Step::Type(kDialog, IDC_ITEM_REV, L"A"))
      .Then(Step::Press(kDialog, IDOK))
      .Then(Step::Press(kDialog, IDCANCEL));
  Outcome r = ShowLink(*o);
  ShowManual(*o);
  ASSERT_TRUE(Script().Failures().empty()) << WideToUtf8(Script().Failures().front());
  EXPECT_EQ(r.ok, VARIANT_TRUE);
  EXPECT_EQ(r.button, 1);
  EXPECT_EQ(r.itemId, L"I-1");
  EXPECT_EQ(r.itemStatus, L"UNDEFINED");

  const ui::ShownRecord& link = Script().Shown().at(0);
  EXPECT_EQ(link.caption, L"Link to Item");
  for (int id : {IDC_DOC_MANUAL_OR_AUTO, IDC_DOC_MANUAL, IDC_DOC_ID, IDC_DOC_REV, IDC_ADD_DOC_GROUP, IDC_DOC_GROUP,
                 IDC_DOC_ID_LABEL, IDC_DOC_REV_LABEL})
    EXPECT_FALSE(link.Control(id)->visible) << id;
  // Mode 6: manual item id or link.
  EXPECT_TRUE(link.Control(IDC_ITEM_MANUAL)->checked);
  EXPECT_TRUE(link.Control(IDC_ITEM_EXISTING)->enabled);
  // The dialog is 71 dialog units shorter, and OK sits 71 above its old place: 180 - height = 71
  // gives a height of 109, and 159 - y = 71 gives y = 88.
  EXPECT_EQ(180 - link.geometry.height, 71) << "115 pixels are 71 dialog units (13 pixels to 8 units down)";
  EXPECT_EQ(180 - link.geometry.height, 159 - link.Control(IDOK)->geometry.y);
  EXPECT_EQ(link.Control(IDCANCEL)->geometry.y, link.Control(IDOK)->geometry.y);
  EXPECT_LT(link.Control(IDOK)->geometry.y, 153) << "the buttons sit above where the document part was";
  // The title stays with the object.
  EXPECT_EQ(o->Title(), L"Link to Item");
  // The later manual call keeps the "Link to Item" caption but shows the document part again.
  EXPECT_EQ(Script().Shown().at(1).caption, L"Link to Item");
  EXPECT_TRUE(Script().Shown().at(1).Control(IDC_DOC_ID)->visible);
}

TEST_F(PdmObjectIDTest, NullOutPointersShowNothing) {
  auto o = Make(T, T, T);
  BSTR s = nullptr;
  LONG button = 0;
  VARIANT_BOOL ok = 0;
  // The fifth out pointer (document revision) is null; E_POINTER is returned before any dialog is
  // shown.
  EXPECT_EQ(o->ShowManualID(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &s, &s, &s, &s,
                            nullptr, &s, &button, &ok),
            E_POINTER);
  // Here the null one is the ok pointer.
  EXPECT_EQ(o->ShowLinkToItem(nullptr, nullptr, nullptr, nullptr, nullptr, &s, &s, &s, &button, nullptr), E_POINTER);
  EXPECT_TRUE(Script().Shown().empty());
}

TEST_F(PdmObjectIDTest, IsCreatableByProgIdAndCallableByName) {
  ComPtr<IDispatch> disp;
  // Registers the library first; it is unregistered again at the end of the test.
  ASSERT_EQ(RegisterServerLibrary(DIALOG_LIBRARY_PATH, true), S_OK);
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(kProgIdPdmObjectID, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_PdmObjectID);
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::kIid, reinterpret_cast<void**>(disp.put())),
            S_OK);
  // The title property set through dispatch must appear as the dialog's caption, which the
  // expectation below checks.
  EXPECT_EQ(DispatchInvoke(disp.get(), L"bstrDlgTitle", DISPATCH_PROPERTYPUT, {_variant_t(L"Pick")}, nullptr), S_OK);
  Script().Then(Step::Press(Expect::Dialog(IDD_PDM_OBJECT_ID, L"Pick"), IDCANCEL));
  _variant_t e(L"");
  BSTR outs[3] = {};
  LONG button = 0;
  VARIANT_BOOL ok = 0;
  // Five empty input strings, then by-reference VARIANTs for the three outs, the button and ok.
  std::vector<_variant_t> args = {e, e, e, e, e};
  VARIANT refs[5];
  for (int i = 0; i < 3; ++i) {
    refs[i].vt = VT_BYREF | VT_BSTR;
    refs[i].pbstrVal = &outs[i];
  }
  refs[3].vt = VT_BYREF | VT_I4;
  refs[3].plVal = &button;
  refs[4].vt = VT_BYREF | VT_BOOL;
  refs[4].pboolVal = &ok;
  // The _variant_t values are copied as plain VARIANT structs; args still owns them and frees
  // them, so all must not outlive args.
  std::vector<VARIANT> all(args.begin(), args.end());
  all.insert(all.end(), std::begin(refs), std::end(refs));
  EXPECT_EQ(DispatchInvoke(disp.get(), L"ShowLinkToItem", DISPATCH_METHOD, std::span<const VARIANT>(all), nullptr),
            S_OK);
  EXPECT_EQ(button, 2);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_TRUE(Script().Failures().empty());
  // Released before the server is unregistered.
  disp.Release();
  EXPECT_EQ(RegisterServerLibrary(DIALOG_LIBRARY_PATH, false), S_OK);
}

// A login that fails, or that hands out no request service, leaves the dialog without hub checks for
// that call; the object keeps its hub application and logs in again on the next call.
TEST_F(PdmObjectIDTest, AFailedLoginIsTriedAgainOnTheNextShow) {
  const std::wstring taken = L"The Item ID that you have specified is already being used for another Item in Oxa PDM.";
  Hub().Script().objects = {{L"ITEM", L"I-1", L"A", L"UNDEFINED"}};
  struct Try {
    const char* what;
    HRESULT loginResult;
    bool noService;
    // Checked means the hub found I-1 taken, so the box shows and the case cancels.
    bool checked;  // the id is checked against the hub (and found taken)
  };
  // The last try refuses the login, but the session from the third try is kept, so no new login
  // happens and the id is still checked.
  const Try tries[] = {
      {"login refused", E_FAIL, false, false},
      {"login without a request service", S_OK, true, false},
      {"login accepted", S_OK, false, true},
      {"the session is kept", E_FAIL, false, true},
  };
  auto o = Make(T, T, T);
  std::size_t logins = 0;
  for (const Try& t : tries) {
    SCOPED_TRACE(t.what);
    backend_->Reset();
    // Only these two fields change between tries; the objects set above stay.
    Hub().Script().loginResult = t.loginResult;
    Hub().Script().noService = t.noService;
    Script()
        .Then(Step::Press(kDialog, IDC_ITEM_MANUAL))
        .Then(Step::Type(kDialog, IDC_ITEM_ID, L"I-1"))
        .Then(Step::Press(kDialog, IDC_DOC_MANUAL_OR_AUTO))
        .Then(Step::Press(kDialog, IDOK));
    // Without hub checks OK is accepted at once and the dialog closes with I-1.
    if (t.checked) Script().Then(Step::Answer(Expect::Box(kCaption, taken), IDOK)).Then(Step::Press(kDialog, IDCANCEL));
    Outcome r = ShowManual(*o);
    ASSERT_TRUE(Script().Failures().empty()) << WideToUtf8(Script().Failures().front());
    EXPECT_EQ(r.button, t.checked ? 2 : 1);
    EXPECT_EQ(r.itemId, t.checked ? L"" : L"I-1");
    // Every try but the last logs in once more.
    if (std::string(t.what) != "the session is kept") ++logins;
    EXPECT_EQ(Hub().Logins().size(), logins);
  }
  // One hub application across all four calls.
  EXPECT_EQ(Hub().Created(), 1);
}

// The length limits: typing stops at the limit; a longer text that the caller handed in is refused
// when OK reads the fields, naming the limit, before anything is asked of the hub.
TEST_F(PdmObjectIDTest, TooLongEntriesAreCutWhenTypedAndRefusedWhenHandedIn) {
  auto o = Make(T, T, T);
  Inputs in;
  // Twenty characters handed in for the document revision, beyond the 17 the box names.
  in.docRev = std::wstring(20, L'R');
  std::wstring typed;
  Script()
      .Then(Step::Type(kDialog, IDC_ITEM_ID, std::wstring(40, L'n')))
      .Then(Step::Run(kDialog, [&](ui::Modal& m) { typed = m.dialog->Find(IDC_ITEM_ID)->Text(); }))
      .Then(Step::Press(kDialog, IDC_DOC_MANUAL_OR_AUTO))
      .Then(Step::Press(kDialog, IDOK))
      .Then(Step::Answer(Expect::Box(L"", L"Enter no more than 17 characters."), IDOK))
      .Then(Step::Type(kDialog, IDC_DOC_REV, L"b"))
      .Then(Step::Press(kDialog, IDOK));
  Outcome r = ShowManual(*o, in);
  ASSERT_TRUE(Script().Failures().empty()) << WideToUtf8(Script().Failures().front());
  // Forty typed characters stop at 38, upper-cased.
  EXPECT_EQ(typed, std::wstring(38, L'N'));
  EXPECT_EQ(r.button, 1);
  EXPECT_EQ(r.itemId, std::wstring(38, L'N'));
  // Retyping the revision as "b" lets the second OK pass, returning "B".
  EXPECT_EQ(r.docRev, L"B");
  // The refused OK asked nothing; the accepted one checked the item id once.
  EXPECT_EQ(Hub().Calls(), std::vector<std::wstring>{L"DoesObjectExist(ITEM, " + std::wstring(38, L'N') + L", )"});
}

}  // namespace pdm_object_id_test
}  // namespace
