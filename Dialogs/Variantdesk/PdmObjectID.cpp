// The class PdmObjectID and its dialog 206 "Set Object Properties".
#include <algorithm>

#include "Dialogs/Common/DialogUnits.h"
#include "Dialogs/Common/ListTable.h"
#include "Dialogs/Variantdesk/Variantdesk.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/Backend.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Xml/Dom.h"
#include "Shared/DispatchDriver.h"
#include "Shared/MessageFormat.h"

namespace variantdesk {

namespace {

// Every warning this dialog raises uses this message id for its caption.
constexpr LONG kObjectIdCaptionId = 110;  // "Oxa PDM CAD Integration"

// The outgoing interface of the query window's events object.
constexpr IID kQueryEventsIid = MakeGuid("{559DCEFB-1A5C-4A05-8078-C8DE5410333C}");

// The link-only layout takes 115 pixels off the dialog.
constexpr int kLinkOnlyShift = VerticalPixelsToDialogUnits(115);

// These limits are set on the edit controls and checked again in ReadFields before any text is
// taken.
constexpr std::size_t kItemIdLimit = 38;
constexpr std::size_t kDocIdLimit = 32;
constexpr std::size_t kRevisionLimit = 17;

// Strips ASCII white space at both ends only: " m-2 " becomes "m-2", and an all-space entry
// becomes empty, which the manual checks then treat as no id.
std::wstring TrimmedId(const std::wstring& text) {
  auto space = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f'; };
  std::size_t first = 0, last = text.size();
  while (first < last && space(text[first])) ++first;
  while (last > first && space(text[last - 1])) --last;
  return text.substr(first, last - first);
}

std::wstring Text(BSTR b) { return BstrToWstring(b); }

// The framework's refusal of a too long entry.
bool WithinLimit(ui::Dialog& dialog, int id, std::size_t limit) {
  // For example, a 39-character item id is over the limit of 38: a box appears, focus returns to
  // that field, and the caller takes no text.
  if (dialog.Get<ui::Edit>(id).Text().size() <= limit) return true;
  MessageBox(0, L"Enter no more than " + std::to_wstring(limit) + L" characters.", L"",
             MB_OK | MB_ICONEXCLAMATION);
  dialog.SetFocus(id);
  return false;
}

// The failure of a hub call during validation: the validation fails without a message.
struct HubCallFailed {};

// Turns a failed hub HRESULT into an exception that Validate catches, so any failed call refuses
// OK without a box.
void Check(HRESULT hr) {
  if (FAILED(hr)) throw HubCallFailed{};
}

// The four flags give a mode only when each is exactly VARIANT_TRUE or VARIANT_FALSE.
int ModeOf(VARIANT_BOOL doc, VARIANT_BOOL item, VARIANT_BOOL link) {
  for (VARIANT_BOOL flag : {doc, item, link})
    if (flag != VARIANT_TRUE && flag != VARIANT_FALSE) return 0;
  return (doc == VARIANT_TRUE ? 1 : 0) + (item == VARIANT_TRUE ? 2 : 0) + (link == VARIANT_TRUE ? 4 : 0);
}

// The caller owns the allocated BSTR.
void SetOut(BSTR* out, const std::wstring& text) { *out = SysAllocString(text.c_str()); }

}  // namespace

// ---- CPdmObjectIDDlg ---------------------------------------------------------------------------

CPdmObjectIDDlg::CPdmObjectIDDlg(const std::wstring& title, IAddin2Xml* service)
    : m_dialog(IDD_PDM_OBJECT_ID, L"", ui::Rect{0, 0, 300, 180}, ui::Font{L"MS Sans Serif", 8}),
      m_title(title),
      m_service(service) {
  m_dialog.SetStyle(ui::DialogStyle{.caption = true,
                                    .systemMenu = true,
                                    .modalFrame = true,
                                    .centred = false,
                                    .systemModal = true,
                                    .setForeground = true,
                                    .toolWindow = true});
  const ui::EditStyle upper{.upperCase = true};
  m_dialog.AddPushButton(IDOK, L"", {185, 159, 50, 14}, true);
  m_dialog.AddPushButton(IDCANCEL, L"", {243, 159, 50, 14});
  m_dialog.AddStaticText(IDC_FILE_NAME_LABEL, L"", {10, 9, 42, 8});
  m_dialog.AddStaticText(IDC_FILE_NAME, L"", {77, 9, 216, 8});
  m_dialog.AddGroupBox(IDC_ADD_ITEM_GROUP, L"", {7, 24, 60, 62});
  m_dialog.AddRadioButton(IDC_ITEM_MANUAL_OR_AUTO, L"", {16, 37, 48, 16}, true);
  m_dialog.AddRadioButton(IDC_ITEM_MANUAL, L"", {16, 57, 49, 10});
  m_dialog.AddRadioButton(IDC_ITEM_EXISTING, L"", {16, 71, 40, 10});
  m_dialog.AddGroupBox(IDC_ITEM_GROUP, L"", {70, 24, 223, 62});
  m_dialog.AddStaticText(IDC_INSTANCE_LABEL, L"", {85, 36, 30, 8});
  m_dialog.AddStaticText(IDC_INSTANCE_NAME, L"", {139, 36, 130, 8});
  m_dialog.AddStaticText(IDC_ITEM_ID_LABEL, L"", {85, 49, 30, 8});
  ui::EditStyle itemStyle = upper;
  itemStyle.limit = kItemIdLimit;
  m_dialog.AddEdit(IDC_ITEM_ID, {138, 49, 129, 14}, itemStyle);
  m_dialog.AddPushButton(IDC_BROWSE, L"", {271, 49, 16, 11});
  m_dialog.AddStaticText(IDC_ITEM_REV_LABEL, L"", {85, 68, 30, 8});
  ui::EditStyle revStyle = upper;
  revStyle.limit = kRevisionLimit;
  m_dialog.AddEdit(IDC_ITEM_REV, {138, 68, 130, 14}, revStyle);
  m_dialog.AddGroupBox(IDC_ADD_DOC_GROUP, L"", {7, 91, 60, 62});
  m_dialog.AddRadioButton(IDC_DOC_MANUAL_OR_AUTO, L"", {14, 105, 48, 16}, true);
  m_dialog.AddRadioButton(IDC_DOC_MANUAL, L"", {14, 125, 49, 10});
  m_dialog.AddGroupBox(IDC_DOC_GROUP, L"", {70, 91, 223, 62});
  m_dialog.AddStaticText(IDC_DOC_ID_LABEL, L"", {86, 107, 45, 8});
  ui::EditStyle docStyle = upper;
  docStyle.limit = kDocIdLimit;
  m_dialog.AddEdit(IDC_DOC_ID, {138, 107, 130, 14}, docStyle);
  m_dialog.AddStaticText(IDC_DOC_REV_LABEL, L"", {86, 126, 30, 8});
  m_dialog.AddEdit(IDC_DOC_REV, {138, 126, 130, 14}, revStyle);
  // The choice handlers check and uncheck the radio buttons themselves.
  for (int id : {IDC_ITEM_MANUAL_OR_AUTO, IDC_ITEM_MANUAL, IDC_ITEM_EXISTING, IDC_DOC_MANUAL_OR_AUTO, IDC_DOC_MANUAL})
    m_dialog.Get<ui::Button>(id).SetAutomatic(false);

  m_dialog.onInit = [this](ui::Dialog&) { OnInitDialog(); };
  // Returning true marks a command as handled; every other id, Cancel among them, goes back to the
  // framework.
  m_dialog.onCommand = [this](ui::Dialog&, int id) {
    switch (id) {
      case IDOK: OnOK(); return true;
      case IDC_ITEM_MANUAL_OR_AUTO: SetItemChoice(kChoiceManualOrAuto); return true;
      case IDC_ITEM_MANUAL: SetItemChoice(kChoiceManual); return true;
      case IDC_ITEM_EXISTING: SetItemChoice(kChoiceExisting); return true;
      case IDC_DOC_MANUAL_OR_AUTO: SetDocChoice(kChoiceManualOrAuto); return true;
      case IDC_DOC_MANUAL: SetDocChoice(kChoiceManual); return true;
      case IDC_BROWSE: OnBrowse(); return true;
      default: return false;
    }
  };
  // Closing the dialog lets go of any query window it started, so its events stop arriving.
  m_dialog.onClose = [this](ui::Dialog&) { DropQuery(); };
}

// This covers a dialog object that is destroyed while a query window is still open.
CPdmObjectIDDlg::~CPdmObjectIDDlg() { DropQuery(); }

int CPdmObjectIDDlg::DoModal() { return m_dialog.DoModal(0); }

void CPdmObjectIDDlg::OnInitDialog() {
  // An empty title falls back to message 20300.
  m_dialog.SetCaption(m_title.empty() ? MessageText(20300) : m_title);
  auto set = [this](int id, LONG message) { m_dialog.Find(id)->SetText(MessageText(message)); };
  set(IDOK, 20301);
  set(IDCANCEL, 20302);
  set(IDC_FILE_NAME_LABEL, 20303);
  set(IDC_ADD_ITEM_GROUP, 20305);
  set(IDC_ITEM_MANUAL_OR_AUTO, 20306);
  set(IDC_ITEM_MANUAL, 20307);
  set(IDC_ITEM_EXISTING, 20308);
  set(IDC_ITEM_GROUP, 20309);
  set(IDC_INSTANCE_LABEL, 20312);
  set(IDC_ITEM_ID_LABEL, 20314);
  set(IDC_BROWSE, 20316);
  set(IDC_ITEM_REV_LABEL, 20315);
  set(IDC_ADD_DOC_GROUP, 20317);
  set(IDC_DOC_MANUAL_OR_AUTO, 20318);
  set(IDC_DOC_MANUAL, 20319);
  set(IDC_DOC_GROUP, 20320);
  set(IDC_DOC_ID_LABEL, 20322);
  set(IDC_DOC_REV_LABEL, 20323);
  // The fields open with whatever the caller stored in the members before DoModal.
  m_dialog.Find(IDC_FILE_NAME)->SetText(m_fileName);
  m_dialog.Find(IDC_INSTANCE_NAME)->SetText(m_instanceName);
  m_dialog.Find(IDC_ITEM_ID)->SetText(m_itemId);
  m_dialog.Find(IDC_ITEM_REV)->SetText(m_itemRev);
  m_dialog.Find(IDC_DOC_ID)->SetText(m_docId);
  m_dialog.Find(IDC_DOC_REV)->SetText(m_docRev);
  // The link-only layout runs first; ApplyModeLayout then resets both choices, and with mode 6 it
  // leaves the document choice at none.
  if (m_linkOnly) ApplyLinkOnlyLayout();
  ApplyModeLayout();
}

void CPdmObjectIDDlg::ApplyLinkOnlyLayout() {
  m_docChoice = kChoiceNone;
  for (int id : {IDC_DOC_MANUAL_OR_AUTO, IDC_DOC_MANUAL, IDC_DOC_ID, IDC_DOC_REV, IDC_ADD_DOC_GROUP, IDC_DOC_GROUP,
                 IDC_DOC_ID_LABEL, IDC_DOC_REV_LABEL})
    m_dialog.Find(id)->Show(false);
  // The buttons move up by the same amount the dialog shrinks, so they stay at its bottom.
  m_dialog.Find(IDOK)->Move(0, -kLinkOnlyShift);
  m_dialog.Find(IDCANCEL)->Move(0, -kLinkOnlyShift);
  m_dialog.Grow(0, -kLinkOnlyShift);
}

// Resets both choices, enables the controls the mode allows and unchecks every radio, then picks a
// default: a manual item id if bit 2 is set, otherwise Existing if bit 4 is set, and a manual
// document id if bit 1 is set. Mode 6 thus opens on a manual id, with Existing still offered.
void CPdmObjectIDDlg::ApplyModeLayout() {
  m_itemChoice = kChoiceNone;
  m_docChoice = kChoiceNone;
  // Browse starts off; SetItemChoice turns it on only for the Existing choice.
  m_dialog.Find(IDC_BROWSE)->Enable(false);
  const bool doc = (m_mode & 1) != 0;
  const bool itemManual = (m_mode & 2) != 0;
  const bool link = (m_mode & 4) != 0;
  for (int id : {IDC_DOC_ID, IDC_DOC_REV, IDC_DOC_MANUAL_OR_AUTO, IDC_DOC_MANUAL}) m_dialog.Find(id)->Enable(doc);
  EnableItemChoices();
  for (int id : {IDC_ITEM_MANUAL_OR_AUTO, IDC_ITEM_MANUAL, IDC_ITEM_EXISTING, IDC_DOC_MANUAL_OR_AUTO, IDC_DOC_MANUAL})
    m_dialog.Get<ui::Button>(id).SetChecked(false);
  if (itemManual) {
    SetItemChoice(kChoiceManual);
  } else if (link) {
    SetItemChoice(kChoiceExisting);
  }
  if (doc) SetDocChoice(kChoiceManual);
}

// The id and revision fields are open when either manual ids or linking is allowed, the two manual
// radios only for manual ids, and Existing only for linking. In mode 0 everything is off and the
// item choice stays none, so validation passes without checks.
void CPdmObjectIDDlg::EnableItemChoices() {
  const bool itemManual = (m_mode & 2) != 0;
  const bool link = (m_mode & 4) != 0;
  for (int id : {IDC_ITEM_ID, IDC_ITEM_REV}) m_dialog.Find(id)->Enable(itemManual || link);
  for (int id : {IDC_ITEM_MANUAL_OR_AUTO, IDC_ITEM_MANUAL}) m_dialog.Find(id)->Enable(itemManual);
  m_dialog.Find(IDC_ITEM_EXISTING)->Enable(link);
}

// choice indexes both arrays, so it must be one of the three radio choices in the order of radios;
// the shown callers never pass kChoiceNone.
void CPdmObjectIDDlg::SetItemChoice(int choice) {
  m_itemChoice = choice;
  const int radios[] = {IDC_ITEM_MANUAL_OR_AUTO, IDC_ITEM_MANUAL, IDC_ITEM_EXISTING};
  const LONG groupTexts[] = {20310, 20309, 20311};
  for (int i = 0; i < 3; ++i) m_dialog.Get<ui::Button>(radios[i]).SetChecked(i == choice);
  m_dialog.Find(IDC_ITEM_GROUP)->SetText(MessageText(groupTexts[choice]));
  m_dialog.Find(IDC_BROWSE)->Enable(choice == kChoiceExisting);
}

void CPdmObjectIDDlg::SetDocChoice(int choice) {
  m_docChoice = choice;
  m_dialog.Get<ui::Button>(IDC_DOC_MANUAL_OR_AUTO).SetChecked(choice == kChoiceManualOrAuto);
  m_dialog.Get<ui::Button>(IDC_DOC_MANUAL).SetChecked(choice == kChoiceManual);
  // Manual-or-auto gets group text 20321, and any other choice gets 20320.
  m_dialog.Find(IDC_DOC_GROUP)->SetText(MessageText(choice == kChoiceManualOrAuto ? 20321 : 20320));
}

bool CPdmObjectIDDlg::ReadFields() {
  // All four lengths are checked before any text is copied, so a refused entry leaves every member
  // as it was, the hidden document fields included.
  if (!WithinLimit(m_dialog, IDC_ITEM_ID, kItemIdLimit) || !WithinLimit(m_dialog, IDC_ITEM_REV, kRevisionLimit) ||
      !WithinLimit(m_dialog, IDC_DOC_ID, kDocIdLimit) || !WithinLimit(m_dialog, IDC_DOC_REV, kRevisionLimit))
    return false;
  m_itemId = m_dialog.Find(IDC_ITEM_ID)->Text();
  m_itemRev = m_dialog.Find(IDC_ITEM_REV)->Text();
  m_docId = m_dialog.Find(IDC_DOC_ID)->Text();
  m_docRev = m_dialog.Find(IDC_DOC_REV)->Text();
  return true;
}

void CPdmObjectIDDlg::OnOK() {
  // A failed read or check returns with the dialog still open; only a passed validation ends it
  // with IDOK.
  if (!ReadFields()) return;
  if (Validate()) m_dialog.EndDialog(IDOK);
}

bool CPdmObjectIDDlg::Validate() {
  // The checks run under a wait cursor, which goes whatever their outcome.
  ui::WaitCursor wait;
  m_itemId = TrimmedId(m_itemId);
  m_docId = TrimmedId(m_docId);
  try {
    // The item is checked before the document, so a refused item raises at most one box and leaves
    // the document unchecked.
    if (!ValidateItem() || !ValidateDoc()) return false;
  } catch (const HubCallFailed&) {
    return false;
  }
  // New items and documents get status UNDEFINED only after both checks pass; the Existing choice
  // keeps the status the hub returned.
  if (m_itemChoice == kChoiceManualOrAuto || m_itemChoice == kChoiceManual) m_itemStatus = L"UNDEFINED";
  if (m_docChoice == kChoiceManualOrAuto || m_docChoice == kChoiceManual) m_docStatus = L"UNDEFINED";
  return true;
}

bool CPdmObjectIDDlg::ValidateItem() {
  switch (m_itemChoice) {
    case kChoiceNone:
      return true;
    case kChoiceExisting: {
      // exists starts true so that, with no service, the lookup is skipped and the item counts as
      // found with an empty status.
      bool exists = true;
      std::wstring status;
      if (m_service) {
        exists = false;
        // With a service, an empty id or revision counts as not found and gets warning 103 without
        // a call.
        if (!m_itemId.empty() && !m_itemRev.empty()) {
          BSTR found = nullptr;
          VARIANT_BOOL flag = VARIANT_FALSE;
          HRESULT hr = m_service->tmpDoesObjectExist(_bstr_t(L"ITEM"), _bstr_t(m_itemId), _bstr_t(m_itemRev), &found,
                                                     &flag);
          // The status is copied and freed before Check, so a failed call throws only after the
          // string is released.
          status = Text(found);
          SysFreeString(found);
          Check(hr);
          exists = flag == VARIANT_TRUE;
        }
      }
      m_itemStatus = status;
      if (!exists) {
        ShowWarning(MessageText(103), kObjectIdCaptionId);
        return false;
      }
      // An item still at UNDEFINED can always be linked.
      if (status == L"UNDEFINED") return true;
      // Linking to an item past its first revision needs the preference.
      if (!m_service) return false;
      BSTR value = nullptr;
      VARIANT_BOOL success = VARIANT_FALSE;
      HRESULT hr = m_service->GetWorkingPreferencesByName(_bstr_t(L"allow_link_to_released_item"), &value, &success);
      std::wstring text = Text(value);
      SysFreeString(value);
      Check(hr);
      // A preference read that does not succeed refuses silently; any value other than exactly
      // "true" raises warning 105.
      if (success != VARIANT_TRUE) return false;
      if (text == L"true") return true;
      ShowWarning(MessageText(105), kObjectIdCaptionId);
      return false;
    }
    case kChoiceManual:
    case kChoiceManualOrAuto: {
      // An empty id passes for manual-or-auto, where the server numbers the item, but gets warning
      // 107 when a manual id is required.
      if (m_itemId.empty()) {
        if (m_itemChoice == kChoiceManualOrAuto) return true;  // the server numbers the item
        ShowWarning(MessageText(107), kObjectIdCaptionId);
        return false;
      }
      // Without a service, any non-empty id is accepted unchecked.
      if (!m_service) return true;
      VARIANT_BOOL exists = VARIANT_FALSE;
      // The id is asked about with an empty revision, and an id already in use gets warning 101.
      Check(m_service->DoesObjectExist(_bstr_t(L"ITEM"), _bstr_t(m_itemId), _bstr_t(L""), &exists));
      if (exists == VARIANT_TRUE) {
        ShowWarning(MessageText(101), kObjectIdCaptionId);
        return false;
      }
      return true;
    }
    // An unknown choice refuses OK.
    default:
      return false;
  }
}

bool CPdmObjectIDDlg::ValidateDoc() {
  // This follows ValidateItem's manual branch for documents, with warnings 108 for an empty id and
  // 109 for an id in use.
  switch (m_docChoice) {
    case kChoiceNone:
      return true;
    case kChoiceManual:
    case kChoiceManualOrAuto: {
      if (m_docId.empty()) {
        if (m_docChoice == kChoiceManualOrAuto) return true;
        ShowWarning(MessageText(108), kObjectIdCaptionId);
        return false;
      }
      if (!m_service) return true;
      VARIANT_BOOL exists = VARIANT_FALSE;
      Check(m_service->DoesObjectExist(_bstr_t(L"DOC"), _bstr_t(m_docId), _bstr_t(L""), &exists));
      if (exists == VARIANT_TRUE) {
        ShowWarning(MessageText(109), kObjectIdCaptionId);
        return false;
      }
      return true;
    }
    default:
      return false;
  }
}

// ---- Browse through the query window -------------------------------------------------------------

void CPdmObjectIDDlg::EnableBrowseControls(bool enable) {
  // Disabling turns off OK, Cancel and all item controls while a browse is under way; enabling
  // restores them as the mode allows.
  for (int id : {IDOK, IDCANCEL}) m_dialog.Find(id)->Enable(enable);
  if (!enable) {
    for (int id : {IDC_BROWSE, IDC_ITEM_MANUAL_OR_AUTO, IDC_ITEM_MANUAL, IDC_ITEM_EXISTING, IDC_ITEM_ID, IDC_ITEM_REV})
      m_dialog.Find(id)->Enable(false);
    return;
  }
  // The item choices come back as the mode offers them: a mode without manual item ids keeps its
  // manual radios off after a browse, so that the caller never gets a choice it did not allow.
  EnableItemChoices();
  m_dialog.Find(IDC_BROWSE)->Enable(m_itemChoice == kChoiceExisting);
}

void CPdmObjectIDDlg::OnBrowse() {
  // The query window is made and shown under a wait cursor.
  ui::WaitCursor wait;
  // One query window at a time: a held query manager only turns the controls back on.
  EnableBrowseControls(false);
  if (m_queryManager) {
    EnableBrowseControls(true);
    return;
  }
  CLSID clsid{};
  IDispatch* made = nullptr;
  // If the query manager cannot be made, the dialog stays as it was and only its controls come
  // back.
  if (FAILED(CLSIDFromProgID(L"vixquery.iQueryManager", &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, &made)) || made == nullptr) {
    EnableBrowseControls(true);
    return;
  }
  m_queryManager.Attach(made);
  CComDispatchDriverCached query(m_queryManager.get());
  const std::wstring empty;
  // Init takes seven empty strings; the last two arguments are passed as the other CallMethod
  // calls here pass them.
  query.CallMethod(L"Init", CComDispatchDriverCached::Args(empty, empty, empty, empty, empty, empty, empty), nullptr,
                   true, false);
  _variant_t events;
  query.GetProperty(L"objEvents", &events, false);
  // The sink is made once per dialog and reused by later browses; only its connection is made and
  // dropped each time.
  if (!m_sink) {
    m_sink = CreateInstance<EventSink>(kQueryEventsIid);
    m_sink->On(1, [this](std::span<VARIANT> args) {
      _variant_t value;
      // Event 1 closes the browse only when its single argument converts to 3 or 999.
      if (args.size() == 1 && SUCCEEDED(VariantChangeType(&value, &args[0], 0, VT_I4)) &&
          (value.lVal == 3 || value.lVal == 999))
        OnQueryClosed();
    });
    m_sink->On(2, [this](std::span<VARIANT> args) {
      _variant_t text;
      // Event 2 carries the chosen object as XML text.
      if (args.size() == 1 && SUCCEEDED(VariantChangeType(&text, &args[0], 0, VT_BSTR)))
        OnQueryResult(Text(text.bstrVal));
    });
    m_sink->On(3, [](std::span<VARIANT>) {});
  }
  // Without an events object or a connection no close would ever arrive, so the browse is wound up
  // at once.
  if (events.vt != VT_DISPATCH || events.pdispVal == nullptr || FAILED(m_sink->Connect(events.pdispVal))) {
    OnQueryClosed();
    return;
  }
  // This flag records the connection, so OnQueryClosed and DropQuery disconnect only a connected
  // sink.
  m_sinkConnected = true;
  query.PutProperty(L"Title", DispArg(L"CAD Integration Query"), false);
  query.PutProperty(L"SingleAction", DispArg(static_cast<SHORT>(-1)), false);
  query.PutProperty(L"AllowMultiSelection", DispArg(static_cast<SHORT>(0)), false);
  _variant_t criteria;
  // Each link in the criteria chain is checked for a dispatch pointer; a missing link only skips
  // preselecting ITEM, and the window is still shown.
  if (query.GetProperty(L"CriteriaConstructor", &criteria, false) && criteria.vt == VT_DISPATCH &&
      criteria.pdispVal != nullptr) {
    CComDispatchDriverCached criteriaDriver(criteria.pdispVal);
    _variant_t statement;
    if (criteriaDriver.GetProperty(L"EditedStatment", &statement, false) && statement.vt == VT_DISPATCH &&
        statement.pdispVal != nullptr) {
      CComDispatchDriverCached statementDriver(statement.pdispVal);
      statementDriver.CallMethod(L"SelectSearchObject",
                                 CComDispatchDriverCached::Args(std::wstring(L"ITEM"), _variant_t(true)), nullptr,
                                 true, false);
    }
  }
  // The dialog is hidden while the query window is up; OnQueryClosed shows it again.
  m_dialog.Show(false);
  bool shown = query.CallMethod(L"ShowDialog", CComDispatchDriverCached::Args(std::wstring(L"SW")), nullptr, true,
                                false);
  if (!shown || FAILED(query.GetLastInvokeResult())) {
    // No query window came up, so no close event will come: the dialog lets the query manager go as
    // a close would, and a later Browse makes a new one.
    OnQueryClosed();
  }
}

// The hidden dialog comes back as it was left: shown again where it stood, its browse controls on.
void CPdmObjectIDDlg::OnQueryClosed() {
  // Disconnecting before the release means no more events reach this dialog once the manager is
  // gone.
  if (m_sink && m_sinkConnected) m_sink->Disconnect();
  m_sinkConnected = false;
  m_queryManager.Release();
  m_dialog.Show(true);
  EnableBrowseControls(true);
}

// This does what OnQueryClosed does, without showing the dialog or turning its controls on, for
// use when the dialog closes or is destroyed.
void CPdmObjectIDDlg::DropQuery() {
  if (m_sink && m_sinkConnected) m_sink->Disconnect();
  m_sinkConnected = false;
  m_queryManager.Release();
}

void CPdmObjectIDDlg::OnQueryResult(const std::wstring& text) {
  // The empty root means nothing was picked, and the fields stay as they are.
  if (text == L"<ROOT_OBJECTS></ROOT_OBJECTS>") return;
  Xml::Document doc;
  if (!doc.loadXML(text)) return;
  auto read = [&doc](const wchar_t* path) {
    Xml::Node node = doc.selectSingleNode(path);
    // A missing node reads as empty text.
    return node ? node.text() : std::wstring();
  };
  std::wstring key = read(L"//ROOT_OBJECTS/VIX_PDM_OBJECT/KEYS/ITEM.ITEM_KEY/@Value");
  std::wstring revision = read(L"//ROOT_OBJECTS/VIX_PDM_OBJECT/KEYS/ITEM.REVISION/@Value");
  std::wstring status = read(L"//ROOT_OBJECTS/VIX_PDM_OBJECT/FIELDS/ITEM.STATUS/@Value");
  // An item whose status is UNDER_CHANGE is refused with warning 112 and leaves the fields
  // untouched.
  if (status == L"UNDER_CHANGE") {
    ShowWarning(MessageText(112), kObjectIdCaptionId);
    return;
  }
  // The status is kept only in the member, and the edits show the id and revision; Validate later
  // replaces the status with the hub's status when a service is held.
  m_itemId = key;
  m_itemRev = revision;
  m_itemStatus = status;
  m_dialog.Find(IDC_ITEM_ID)->SetText(m_itemId);
  m_dialog.Find(IDC_ITEM_REV)->SetText(m_itemRev);
}

// ---- CPdmObjectID ------------------------------------------------------------------------------

HRESULT CPdmObjectID::put_bLinkToExistingItem(VARIANT_BOOL newVal) {
  // These setters store the value as given; ModeOf later treats a non-canonical value as mode 0.
  m_bLinkToExistingItem = newVal;
  return S_OK;
}
HRESULT CPdmObjectID::put_bUseItemManualID(VARIANT_BOOL newVal) {
  m_bUseItemManualID = newVal;
  return S_OK;
}
HRESULT CPdmObjectID::put_bUseDocManualID(VARIANT_BOOL newVal) {
  m_bUseDocManualID = newVal;
  return S_OK;
}
HRESULT CPdmObjectID::put_bCreateItemOnInitialSave(VARIANT_BOOL newVal) {
  m_bCreateItemOnInitialSave = newVal;
  return S_OK;
}
HRESULT CPdmObjectID::put_bstrDlgTitle(BSTR newVal) {
  m_title = Text(newVal);
  return S_OK;
}

HRESULT CPdmObjectID::SetConnectionInfo(BSTR bstrVendorId, BSTR bstrCallingApp, BSTR bstrCallingAppVersion,
                                        VARIANT_BOOL bLinkToExistingItem, VARIANT_BOOL bManualIDgenerationItem,
                                        VARIANT_BOOL bManualIDgenerationDoc, VARIANT_BOOL bCreateItemOnInitialSave) {
  // The strings are only stored here; the hub is reached when a dialog is shown.
  m_vendorId = Text(bstrVendorId);
  m_callingApp = Text(bstrCallingApp);
  m_callingAppVersion = Text(bstrCallingAppVersion);
  m_bUseDocManualID = bManualIDgenerationDoc;
  m_bUseItemManualID = bManualIDgenerationItem;
  m_bLinkToExistingItem = bLinkToExistingItem;
  m_bCreateItemOnInitialSave = bCreateItemOnInitialSave;
  return S_OK;
}

// The hub and service are kept in the object, so repeated dialogs log in once.
void CPdmObjectID::Connect() { ConnectToHub(m_vendorId, m_callingApp, m_callingAppVersion, m_hub, m_service); }

HRESULT CPdmObjectID::ShowManualID(BSTR bstrFileName, BSTR bstrInstanceName, BSTR bstrItemObjectID,
                                   BSTR bstrItemObjectRev, BSTR bstrItemObjectStatus, BSTR bstrDocObjectID,
                                   BSTR bstrDocObjectRev, BSTR bstrDocObjectStatus, BSTR* pbstrItemID,
                                   BSTR* pbstrItemRev, BSTR* pbstrItemStatus, BSTR* pbstrDocID, BSTR* pbstrDocRev,
                                   BSTR* pbstrDocStatus, LONG* pnDlgButton, VARIANT_BOOL* pbSuccessful) {
  BSTR* outs[] = {pbstrItemID, pbstrItemRev, pbstrItemStatus, pbstrDocID, pbstrDocRev, pbstrDocStatus};
  // All eight out pointers are checked before any is written, so E_POINTER leaves the caller's
  // memory untouched.
  if (std::any_of(std::begin(outs), std::end(outs), [](BSTR* p) { return p == nullptr; }) || !pnDlgButton ||
      !pbSuccessful)
    return E_POINTER;
  // The outputs start as a cancel, so a Cancel or a thrown exception returns null strings,
  // IDCANCEL and VARIANT_FALSE.
  for (BSTR* p : outs) *p = nullptr;
  *pnDlgButton = IDCANCEL;
  *pbSuccessful = VARIANT_FALSE;
  Connect();
  try {
    CPdmObjectIDDlg dialog(m_title, m_service.get());
    dialog.m_fileName = Text(bstrFileName);
    dialog.m_instanceName = Text(bstrInstanceName);
    dialog.m_itemId = Text(bstrItemObjectID);
    dialog.m_itemRev = Text(bstrItemObjectRev);
    dialog.m_itemStatus = Text(bstrItemObjectStatus);
    dialog.m_docId = Text(bstrDocObjectID);
    dialog.m_docRev = Text(bstrDocObjectRev);
    dialog.m_docStatus = Text(bstrDocObjectStatus);
    // An item that already has an id, or a caller that does not create items on initial save,
    // loses both item flags. They are cleared in the object itself, so later calls see them
    // cleared too.
    if (!dialog.m_itemId.empty() || m_bCreateItemOnInitialSave == VARIANT_FALSE) {
      m_bLinkToExistingItem = VARIANT_FALSE;
      m_bUseItemManualID = VARIANT_FALSE;
    }
    if (!dialog.m_docId.empty()) m_bUseDocManualID = VARIANT_FALSE;
    // For example, with all three flags TRUE and no ids given, the mode is 1+2+4=7; an item id
    // given drops it to 1.
    dialog.m_mode = ModeOf(m_bUseDocManualID, m_bUseItemManualID, m_bLinkToExistingItem);
    int result = dialog.DoModal();
    if (result == IDOK) {
      SetOut(pbstrItemID, dialog.m_itemId);
      SetOut(pbstrItemRev, dialog.m_itemRev);
      SetOut(pbstrItemStatus, dialog.m_itemStatus);
      SetOut(pbstrDocID, dialog.m_docId);
      SetOut(pbstrDocRev, dialog.m_docRev);
      SetOut(pbstrDocStatus, dialog.m_docStatus);
      *pnDlgButton = IDOK;
      *pbSuccessful = VARIANT_TRUE;
    }
  } catch (const std::exception&) {
    // The dialog could not run: reported as a cancel.
  }
  // S_OK comes back whenever the pointers are valid; how the dialog ended is reported through
  // pnDlgButton and pbSuccessful.
  return S_OK;
}

HRESULT CPdmObjectID::ShowLinkToItem(BSTR bstrFileName, BSTR bstrInstanceName, BSTR bstrItemObjectID,
                                     BSTR bstrItemObjectRev, BSTR bstrItemObjectStatus, BSTR* pbstrItemID,
                                     BSTR* pbstrItemRev, BSTR* pbstrItemStatus, LONG* pnDlgButton,
                                     VARIANT_BOOL* pbSuccessful) {
  if (!pbstrItemID || !pbstrItemRev || !pbstrItemStatus || !pnDlgButton || !pbSuccessful) return E_POINTER;
  *pbstrItemID = *pbstrItemRev = *pbstrItemStatus = nullptr;
  *pnDlgButton = IDCANCEL;
  *pbSuccessful = VARIANT_FALSE;
  Connect();
  // The default title is stored in the object, so a later ShowManualID also uses it.
  if (m_title.empty()) m_title = L"Link to Item";
  try {
    CPdmObjectIDDlg dialog(m_title, m_service.get());
    dialog.m_fileName = Text(bstrFileName);
    dialog.m_instanceName = Text(bstrInstanceName);
    dialog.m_itemId = Text(bstrItemObjectID);
    dialog.m_itemRev = Text(bstrItemObjectRev);
    dialog.m_itemStatus = Text(bstrItemObjectStatus);
    // Mode 6 allows manual item ids and linking, and the link-only layout hides every document
    // control.
    dialog.m_mode = 6;
    dialog.m_linkOnly = true;
    if (dialog.DoModal() == IDOK) {
      SetOut(pbstrItemID, dialog.m_itemId);
      SetOut(pbstrItemRev, dialog.m_itemRev);
      SetOut(pbstrItemStatus, dialog.m_itemStatus);
      *pnDlgButton = IDOK;
      *pbSuccessful = VARIANT_TRUE;
    }
  } catch (const std::exception&) {
  }
  return S_OK;
}

}  // namespace variantdesk
