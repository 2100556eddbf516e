/*
 * Implements the header-choice dialog and the COM object that shows it. CCadHeaderList stores an
 * option word from EnableOption and, on Show or Show1, builds a CFileHeaderInfoDlg from copies of
 * the caller's header, values and title VARIANTs, runs it modally and turns its end code into a
 * pressed button and a chosen row. Inside the dialog, OnInitDialog fills the list and applies the
 * option bits, the radio buttons set the current choice through Choose, each row selection decides
 * through OnRowSelected whether OK is enabled, and OnOK ends the dialog with the chosen radio's
 * id.
 */
#include "Dialogs/HubrelayAttrs/CadHeaderList.h"

#include "Dialogs/Common/ListTable.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Ui/MessageBox.h"

using namespace hubrelayattrs;

namespace {

struct KnownColumn {
  const wchar_t* name;
  const wchar_t* caption;
};

// Only these column names stay visible in the list; the caption here is used when the titles give
// none for that column.
constexpr KnownColumn kKnownColumns[] = {
    {L"DOC.DOC_KEY", L"Document ID"},     {L"DOC.REVISION", L"Revision"},        {L"DOC.STATUS", L"Status"},
    {L"DATASET.LOCKED_BY", L"Locked By"}, {L"DOC.DOC_NAME", L"Description"},     {L"DOC.EO_ID", L"B. Process ID"},
    {L"DATASET.PROJECT_ID", L"Project ID"},
};

const KnownColumn* FindKnown(const std::wstring& name) {
  for (const KnownColumn& k : kKnownColumns)
    if (name == k.name) return &k;
  return nullptr;
}

// The window a title key names.
struct TitledControl {
  const wchar_t* key;
  int id;  // 0: the dialog's caption
};

// Title keys are matched exactly against these; id 0 targets the dialog's caption instead of a
// control.
constexpr TitledControl kTitledControls[] = {
    {L"IDD_DLG_HEADER_LIST", 0},          {L"IDC_MESSAGE", IDC_MESSAGE}, {L"IDC_RADIO1", IDC_RADIO_CREATE},
    {L"IDC_RADIO2", IDC_RADIO_OVERWRITE}, {L"IDC_RADIO3", IDC_RADIO_USE_EXIST}, {L"IDC_OK", IDC_OK},
    {L"IDCANCEL", IDCANCEL},              {L"IDC_DISPLAY", IDC_DISPLAY}, {L"IDC_REASON", IDC_REASON},
};

struct ChoiceBits {
  CFileHeaderInfoDlg::Choice choice;
  int radio;
  LONG enable;
  LONG preselect;
};

// Each choice ties its radio button to the option bit that enables it and to the bit that
// preselects it.
constexpr ChoiceBits kChoices[] = {
    {CFileHeaderInfoDlg::kCreate, IDC_RADIO_CREATE, kHeaderListCreateEnabled, kHeaderListCreateChecked},
    {CFileHeaderInfoDlg::kOverwrite, IDC_RADIO_OVERWRITE, kHeaderListOverwriteEnabled, kHeaderListOverwriteChecked},
    {CFileHeaderInfoDlg::kUseExisting, IDC_RADIO_USE_EXIST, kHeaderListUseExistEnabled, kHeaderListUseExistChecked},
};

}  // namespace

CFileHeaderInfoDlg::CFileHeaderInfoDlg(const VARIANT& columnNames, const VARIANT& columnValues,
                                       const std::wstring& caption, LONG options, const VARIANT& titles)
    : m_dialog(IDD_DLG_HEADER_LIST, L"", ui::Rect{0, 0, 380, 141}),
      m_columnNames(CopyTable(columnNames)),
      m_columnValues(CopyTable(columnValues)),
      m_titles(CopyTable(titles)),
      m_caption(caption),
      m_options(options) {
  m_dialog.SetStyle(ui::DialogStyle{.caption = true, .systemMenu = true, .modalFrame = true, .centred = false});
  m_list.Attach(m_dialog.AddListView(IDC_HEADER_LIST, {34, 67, 338, 52}, ui::ListViewStyle{.singleSelection = true}));
  m_dialog.AddStaticText(IDC_MESSAGE, L"This File already exist in iTarvo PDM. Please select:", {34, 10, 306, 10});
  m_dialog.AddStaticIcon(IDC_ICON, ui::Icon::FromResource(IDI_HEADER_ICON), {9, 11, 20, 20});
  m_dialog.AddRadioButton(IDC_RADIO_OVERWRITE, L"Overwrite File in following Document", {34, 23, 185, 10}, true);
  m_dialog.AddRadioButton(IDC_RADIO_USE_EXIST, L"Use Existing Release Object", {34, 36, 185, 10});
  m_dialog.AddRadioButton(IDC_RADIO_CREATE, L"Create a File for a New Document", {34, 49, 185, 10});
  ui::Static& reason = m_dialog.AddStaticText(IDC_REASON, L"", {249, 23, 123, 38});
  // The reason text and the Display button are created hidden; the Display command is accepted and
  // does nothing.
  reason.Show(false);
  reason.SetGroupStart(true);
  m_dialog.AddPushButton(IDC_DISPLAY, L"Display", {34, 123, 50, 14}).Show(false);
  m_dialog.AddPushButton(IDC_OK, L"OK", {268, 123, 50, 14});
  m_dialog.AddPushButton(IDCANCEL, L"Cancel", {322, 123, 50, 14});

  m_dialog.onInit = [this](ui::Dialog&) { OnInitDialog(); };
  m_dialog.onListItemChanged = [this](ui::Dialog&, ui::ListView&, const ui::ListItemChange& change) {
    m_list.OnItemChanged(change);
    // The list sees the change first; only a row that became selected then triggers the OK check.
    if (change.BecameSelected()) OnRowSelected(change.row);
  };
  m_dialog.onCommand = [this](ui::Dialog&, int id) {
    switch (id) {
      case IDC_RADIO_CREATE: Choose(kCreate); return true;
      case IDC_RADIO_OVERWRITE: Choose(kOverwrite); return true;
      case IDC_RADIO_USE_EXIST: Choose(kUseExisting); return true;
      case IDC_OK: OnOK(); return true;
      case IDC_DISPLAY: return true;
      default: return false;
    }
  };
  m_dialog.onClose = [this](ui::Dialog&) { m_list.OnDestroy(); };
}

int CFileHeaderInfoDlg::DoModal() { return m_dialog.DoModal(0); }

void CFileHeaderInfoDlg::ApplyTitles() {
  CDpOleVariant titles(&m_titles);
  const long count = titles.GetNumElements();
  const long first = titles.GetLowerBound();  // a caller's list may start at any index
  // Pairs of a key and its text; an odd string at the end has no text and is ignored.
  for (long k = 0; k + 1 < count; k += 2) {
    std::wstring key = _bstr_t(titles.GetString(static_cast<int>(first + k)), false).str();
    std::wstring text = _bstr_t(titles.GetString(static_cast<int>(first + k + 1)), false).str();
    bool found = false;
    for (const TitledControl& t : kTitledControls) {
      if (key != t.key) continue;
      found = true;
      if (t.id == 0) m_dialog.SetCaption(text);
      else if (ui::Control* c = m_dialog.Find(t.id)) c->SetText(text);
      break;
    }
    // A key that names no control but is a known column is kept for OnInitDialog, which captions
    // that column with it. Example: the pairs IDC_OK/Proceed and DOC.STATUS/State plus a trailing
    // X set the OK text, later caption the status column State, and drop X.
    if (!found && FindKnown(key) != nullptr) m_columnTitles[key] = text;
  }
}

void CFileHeaderInfoDlg::OnInitDialog() {
  // The caption is set outside the try, so it shows even if filling the list throws.
  m_dialog.SetCaption(m_caption);
  try {
    // Titles are read before the columns exist, so the column titles are ready for the caption
    // loop below.
    ApplyTitles();
    std::vector<std::wstring> names = ReadColumnNames(m_columnNames);
    // Every name but the last becomes a list column.
    std::vector<std::wstring> shown(names.begin(), names.empty() ? names.end() : names.end() - 1);
    InsertHeaderColumns(m_list, shown);
    // All names go to the rows, so each record also carries the cell of the last, unshown column.
    InsertTableRows(m_list, names, m_columnValues);
    m_list.List()->SetStyle(ui::ListViewStyle{.fullRowSelect = true, .singleSelection = true});
    // Unknown columns are deleted from the right, so a deletion never shifts the indexes still to
    // be checked; starting at size minus 2 skips the last name, which has no list column.
    for (int i = static_cast<int>(names.size()) - 2; i >= 0; --i)
      if (FindKnown(names[static_cast<std::size_t>(i)]) == nullptr) m_list.DeleteColumn(i);
    // Each column still carries its name as caption here; a table without rows maps no data column.
    for (int c = 0; c < m_list.GetColumnCount(); ++c) {
      const std::wstring name = m_list.GetColumnCaption(c);
      auto titled = m_columnTitles.find(name);
      const KnownColumn* known = FindKnown(name);
      // A caller's title for the column takes precedence over the built-in caption; a column with
      // neither keeps its name.
      if (titled != m_columnTitles.end()) m_list.SetColumnCaption(c, titled->second);
      else if (known != nullptr) m_list.SetColumnCaption(c, known->caption);
    }
    AutoSizeAllColumns(m_list);

    // OK starts disabled; the loop below re-enables it only when create is preselected, since
    // Choose enables OK for kCreate alone.
    EnableOk(false);
    for (const ChoiceBits& choice : kChoices) {
      ui::Button& radio = m_dialog.Get<ui::Button>(choice.radio);
      radio.Enable((m_options & choice.enable) != 0);
      // When several preselect bits are set, each is applied in kChoices order, so m_choice ends
      // as the last of them.
      if ((m_options & choice.preselect) != 0) {
        Choose(choice.choice);
        radio.SetChecked(true);
      }
    }
  } catch (const std::exception&) {
    // The dialog opens with what was set up.
  } catch (const _com_error&) {
  }
}

void CFileHeaderInfoDlg::EnableOk(bool enable) {
  m_dialog.Get<ui::Button>(IDC_OK).Enable(enable);
  if (enable) m_dialog.SetDefaultButton(IDC_OK);
}

void CFileHeaderInfoDlg::Choose(Choice choice) {
  m_choice = choice;
  EnableOk(choice == kCreate);
  // Clearing every selection forces a new row selection, which OnRowSelected then judges for the
  // new choice.
  for (int item = 0; item < m_list.GetItemCount(); ++item) m_list.SetItemSelected(item, false);
}

void CFileHeaderInfoDlg::OnRowSelected(int item) {
  const CColumnMap* row = m_list.GetRow(item);
  if (row == nullptr) return;
  // The stored index is the record's row in the caller's values, not the list item.
  m_chosenRow = row->GetRowIndex();
  std::wstring status = row->GetCell(L"DOC.STATUS");
  // Status UNDEFINED gives class 0, UNDER_CHANGE gives 2, and anything else, an empty or missing
  // cell included, gives 1.
  int statusClass = status == L"UNDEFINED" ? 0 : status == L"UNDER_CHANGE" ? 2 : 1;
  // Both flags compare exactly against true, so a missing cell counts as false.
  bool datasetEditable = row->GetCell(L"AllowDocDatasetEdit") == L"true";
  bool accessAllowed = row->GetCell(L"AllowAccessLevel") == L"true";
  // "AuthorizedForProject" is read by the checks but decides nothing.
  switch (m_choice) {
    // Example: status RELEASED with AllowAccessLevel false enables OK, and the same row with
    // AllowAccessLevel true disables it; status UNDEFINED also needs AllowDocDatasetEdit to be
    // other than true.
    case kUseExisting: EnableOk(!accessAllowed && (statusClass > 0 || !datasetEditable)); break;
    case kOverwrite: EnableOk(datasetEditable); break;
    case kCreate: EnableOk(true); break;
    // With no choice made yet, the OK state is left as it is.
    case kNone: break;
  }
}

void CFileHeaderInfoDlg::OnOK() {
  switch (m_choice) {
    // The radio's id becomes the modal result that Run maps to a button.
    case kCreate: m_dialog.EndDialog(IDC_RADIO_CREATE); break;
    case kOverwrite: m_dialog.EndDialog(IDC_RADIO_OVERWRITE); break;
    case kUseExisting: m_dialog.EndDialog(IDC_RADIO_USE_EXIST); break;
    // With no choice, OK ends nothing and the dialog stays open.
    case kNone: break;
  }
}

// ---- CCadHeaderList ----------------------------------------------------------------------------

CCadHeaderList::CCadHeaderList() { AddConnectionPoint(DIID__ICadHeaderListEvents); }

HRESULT CCadHeaderList::EnableOption(LONG nOptions) {
  // The word is only stored; it takes effect on the next Show or Show1.
  m_options = nOptions;
  return S_OK;
}

HRESULT CCadHeaderList::Show(VARIANT varColumnNames, VARIANT varColumnValues, BSTR bstrFileName,
                             DIALOG_RESPONSE_TYPE* pPressButton, LONG* pRowChosen) {
  // Show runs with the option word EnableOption stored, as Show1 does.
  VARIANT noTitles;
  // An empty VARIANT is passed as the titles, so Show differs from Show1 only in setting no
  // titles.
  VariantInit(&noTitles);
  return Run(varColumnNames, varColumnValues, bstrFileName, noTitles, pPressButton, pRowChosen);
}

HRESULT CCadHeaderList::Show1(VARIANT varColumnNames, VARIANT varColumnValues, BSTR bstrFileName,
                              VARIANT varCtrlTitles, DIALOG_RESPONSE_TYPE* pPressButton, LONG* pRowChosen) {
  return Run(varColumnNames, varColumnValues, bstrFileName, varCtrlTitles, pPressButton, pRowChosen);
}

HRESULT CCadHeaderList::Run(const VARIANT& names, const VARIANT& values, BSTR fileName, const VARIANT& titles,
                            DIALOG_RESPONSE_TYPE* pPressButton, LONG* pRowChosen) {
  if (pPressButton == nullptr || pRowChosen == nullptr) return E_POINTER;
  *pRowChosen = -1;
  // The row out parameter is already -1 here, so create, cancel and any failure report no row.
  try {
    // Building the dialog copies the three VARIANTs, and a failed copy throws; the catch below
    // turns that into cancel.
    CFileHeaderInfoDlg dialog(names, values, L"Choose Header for file : " + BstrToWstring(fileName), m_options,
                              titles);
    switch (dialog.DoModal()) {
      case IDC_RADIO_CREATE: *pPressButton = BTN_CREATE; break;
      case IDC_RADIO_OVERWRITE:
        *pPressButton = BTN_UPDATE;
        *pRowChosen = dialog.ChosenRow();
        break;
      case IDC_RADIO_USE_EXIST:
        *pPressButton = BTN_USE_EXIST;
        *pRowChosen = dialog.ChosenRow();
        break;
      default:
        // Cancel, the close box, or an end without a choice.
        *pPressButton = BTN_CANCEL;
        break;
    }
  } catch (...) {
    *pPressButton = BTN_CANCEL;
    *pRowChosen = -1;
  }
  // Once both pointers are valid the call always succeeds; a failure shows only as BTN_CANCEL.
  return S_OK;
}
