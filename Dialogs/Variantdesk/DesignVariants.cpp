// The class VariantsOccurrences and its dialogs 102 "Select Design Variants", 203 "Add Design
// Variant" and 208 "Select Design Variants to Classify".
#include "Dialogs/Common/ListTable.h"
#include "Dialogs/Variantdesk/Variantdesk.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/MessageBox.h"
#include "Shared/MessageFormat.h"

namespace variantdesk {

namespace {

// Caption id for every warning shown in this file.
constexpr LONG kCaptionId = 106;  // "Oxa PDM Integration - Set Design Variants"

// The cell every row gets while a dialog runs; never shown, never returned.
constexpr wchar_t kDialogAction[] = L"DIALOG_ACTION";

// Column names paired with the message ids of their captions; ReplaceHeaderCaptions swaps in those
// texts, and columns not named here keep their names.
constexpr ColumnCaption kItemCaptions[] = {
    {L"ITEM.CAD_INSTANCE_NAME", 20108}, {L"ITEM.ORIGINATING_ITEM", 20109}, {L"ITEM.ITEM_KEY", 20110},
    {L"ITEM.REVISION", 20111},          {L"ITEM.STATUS", 20112},           {L"_ACTION", 20113},
    {L"ITEM.ITEM_NAME", 20114},         {L"ITEM.ORIGINATING_APP", 20115},
};

// Strips spaces, tabs, carriage returns, newlines and vertical and form feeds from both ends; "
// I-1\t" becomes "I-1", and all-space text becomes empty.
std::wstring Trim(const std::wstring& text) {
  auto space = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f'; };
  std::size_t first = 0, last = text.size();
  while (first < last && space(text[first])) ++first;
  while (last > first && space(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// A table of strings: `columns` x `rows`, first index the column.
_variant_t StringTable(const std::vector<std::vector<std::wstring>>& byColumn, std::size_t rows) {
  // The first dimension counts columns and the second rows, both starting at 0, so an element
  // index is {column, row}.
  SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(byColumn.size()), 0}, {static_cast<ULONG>(rows), 0}};
  SAFEARRAY* psa = SafeArrayCreate(VT_BSTR, 2, bounds);
  // Thrown as a COM error, which the dialog's callers catch and report as a cancel.
  if (!psa) throw _com_error(E_OUTOFMEMORY);
  for (std::size_t c = 0; c < byColumn.size(); ++c) {
    for (std::size_t r = 0; r < rows; ++r) {
      LONG index[2] = {static_cast<LONG>(c), static_cast<LONG>(r)};
      // SafeArrayPutElement copies the string into the array, so the temporary can free its own
      // copy at the end of the loop body.
      _bstr_t cell(byColumn[c][r]);
      SafeArrayPutElement(psa, index, static_cast<wchar_t*>(cell));
    }
  }
  // The variant takes ownership of the array and destroys it along with itself.
  _variant_t out;
  out.vt = VT_ARRAY | VT_BSTR;
  out.parray = psa;
  return out;
}

// The frame shared by all three dialogs: caption, system menu, modal frame and system-modal,
// placed without centring.
ui::DialogStyle FrameStyle() {
  return ui::DialogStyle{.caption = true, .systemMenu = true, .modalFrame = true, .centred = false, .systemModal = true};
}

}  // namespace

// The first predicate holds for row 0 and for every row whose DIALOG_ACTION cell is set; the
// second holds only for the latter, so row 0 differs between the two.
FixedRowRule DesignVariantFixedRowRule() {
  return FixedRowRule{
      [](const CColumnMap& row, int item) { return item == 0 || !row.GetCell(kDialogAction).empty(); },
      [](const CColumnMap& row, int) { return !row.GetCell(kDialogAction).empty(); },
  };
}

// ---- CAddDesignVariantDlg ----------------------------------------------------------------------

CAddDesignVariantDlg::CAddDesignVariantDlg(IAddin2Xml* service, bool useManualId)
    : m_service(service), m_useManualId(useManualId) {}

int CAddDesignVariantDlg::DoModal() {
  // The dialog is rebuilt on each call, so every run starts from the current m_itemId, m_revision
  // and m_choice.
  ui::Dialog dialog(IDD_ADD_DESIGN_VARIANT, L"", ui::Rect{0, 0, 283, 95});
  dialog.SetStyle(FrameStyle());
  const ui::EditStyle upper{.upperCase = true};
  dialog.AddPushButton(IDOK, L"", {109, 75, 50, 14}, true);
  dialog.AddPushButton(IDCANCEL, L"", {167, 75, 50, 14});
  dialog.AddPushButton(IDC_APPLY, L"", {225, 75, 50, 14});
  // This unnamed label is the fourth control added, which is why OnInitDialog reaches it by index
  // 3; adding controls in a different order would break that.
  dialog.AddStaticText(ui::IDC_STATIC, L"", {85, 18, 30, 8});
  dialog.AddStaticText(IDC_ADD_INSTANCE_NAME, L"", {138, 18, 130, 8});
  dialog.AddStaticText(IDC_ADD_ITEM_ID_LABEL, L"", {85, 31, 30, 8});
  dialog.AddEdit(IDC_ADD_ITEM_ID, {138, 31, 130, 14}, upper);
  dialog.AddStaticText(IDC_ADD_REV_LABEL, L"", {85, 50, 30, 8});
  dialog.AddEdit(IDC_ADD_REV, {138, 50, 130, 14}, upper);
  dialog.AddGroupBox(IDC_ADD_ITEM_BOX, L"", {7, 6, 60, 62});
  dialog.AddRadioButton(IDC_ADD_NEW, L"", {16, 19, 45, 10}, true);
  dialog.AddGroupBox(IDC_ADD_GROUP, L"", {70, 6, 203, 62});
  dialog.AddRadioButton(IDC_ADD_EXISTING, L"", {16, 34, 45, 10});
  // The radio buttons no longer toggle themselves; their checks change only through SetChoice.
  for (int id : {IDC_ADD_NEW, IDC_ADD_EXISTING}) dialog.Get<ui::Button>(id).SetAutomatic(false);

  dialog.onInit = [this](ui::Dialog& d) { OnInitDialog(d); };
  // Cancel and any other id return false and are left to the dialog's own handling.
  dialog.onCommand = [this](ui::Dialog& d, int id) {
    switch (id) {
      case IDOK: OnOkOrApply(d, IDOK); return true;
      case IDC_APPLY: OnOkOrApply(d, IDC_APPLY); return true;
      case IDC_ADD_NEW: SetChoice(d, 0); return true;
      case IDC_ADD_EXISTING: SetChoice(d, 1); return true;
      default: return false;
    }
  };
  return dialog.DoModal(0);
}

void CAddDesignVariantDlg::OnInitDialog(ui::Dialog& dialog) {
  // The fields are filled before SetChoice, which may then clear and disable them: with choice 0
  // and no manual id both edits end up empty.
  dialog.Find(IDC_ADD_INSTANCE_NAME)->SetText(m_instanceName);
  dialog.Find(IDC_ADD_ITEM_ID)->SetText(m_itemId);
  dialog.Find(IDC_ADD_REV)->SetText(m_revision);
  dialog.SetCaption(MessageText(20500));
  dialog.Find(IDOK)->SetText(MessageText(20501));
  dialog.Find(IDCANCEL)->SetText(MessageText(20502));
  dialog.Find(IDC_APPLY)->SetText(MessageText(20503));
  dialog.Controls()[3]->SetText(MessageText(20504));  // the "Instance:" label has no id of its own
  dialog.Find(IDC_ADD_ITEM_ID_LABEL)->SetText(MessageText(20506));
  dialog.Find(IDC_ADD_REV_LABEL)->SetText(MessageText(20507));
  dialog.Find(IDC_ADD_ITEM_BOX)->SetText(MessageText(20508));
  dialog.Find(IDC_ADD_NEW)->SetText(MessageText(20512));
  dialog.Find(IDC_ADD_GROUP)->SetText(MessageText(20513));
  dialog.Find(IDC_ADD_EXISTING)->SetText(MessageText(20514));
  SetChoice(dialog, m_choice);
}

// Three states: a new item with a manual id (edits enabled and focused), a new item numbered by
// the server (edits emptied and disabled), or an existing item (edits emptied, enabled and
// focused).
void CAddDesignVariantDlg::SetChoice(ui::Dialog& dialog, int choice) {
  m_choice = choice;
  dialog.Get<ui::Button>(IDC_ADD_NEW).SetChecked(choice == 0);
  dialog.Get<ui::Button>(IDC_ADD_EXISTING).SetChecked(choice == 1);
  auto& id = dialog.Get<ui::Edit>(IDC_ADD_ITEM_ID);
  auto& rev = dialog.Get<ui::Edit>(IDC_ADD_REV);
  if (choice == 0 && m_useManualId) {
    dialog.Find(IDC_ADD_GROUP)->SetText(MessageText(20510));
    id.Enable(true);
    rev.Enable(true);
    dialog.SetFocus(IDC_ADD_ITEM_ID);
  } else if (choice == 0) {
    dialog.Find(IDC_ADD_GROUP)->SetText(MessageText(20509));
    id.Enable(false);
    rev.Enable(false);
    id.SetText(L"");
    rev.SetText(L"");
  } else {
    dialog.Find(IDC_ADD_GROUP)->SetText(MessageText(20511));
    id.Enable(true);
    rev.Enable(true);
    id.SetText(L"");
    rev.SetText(L"");
    dialog.SetFocus(IDC_ADD_ITEM_ID);
  }
}

// The texts are saved before validation, so a failed check keeps the dialog open with what was
// typed.
void CAddDesignVariantDlg::OnOkOrApply(ui::Dialog& dialog, int endCode) {
  m_itemId = dialog.Find(IDC_ADD_ITEM_ID)->Text();
  m_revision = dialog.Find(IDC_ADD_REV)->Text();
  if (Validate()) dialog.EndDialog(endCode);
}

// Choice 0 wants a trimmed id that does not yet exist, where an empty id passes only without a
// manual id; choice 1 wants an id and a revision that do exist, and records their status.
bool CAddDesignVariantDlg::Validate() {
  if (m_choice == 0) {
    m_itemId = Trim(m_itemId);
    if (m_itemId.empty()) {
      if (!m_useManualId) return true;  // the server numbers the item
      ShowWarning(MessageText(107), kCaptionId);
      return false;
    }
    // Without a service, a non-empty new id passes unchecked.
    if (!m_service) return true;
    VARIANT_BOOL exists = VARIANT_FALSE;
    // A failed lookup keeps the dialog open without a warning.
    if (FAILED(m_service->DoesObjectExist(_bstr_t(L"ITEM"), _bstr_t(m_itemId), _bstr_t(L""), &exists))) return false;
    if (exists == VARIANT_TRUE) {
      ShowWarning(MessageText(101), kCaptionId);
      return false;
    }
    return true;
  }
  if (m_choice == 1) {
    // Starts as true so that, without a service, an existing item passes unchecked.
    bool exists = true;
    m_status.clear();
    if (m_service) {
      exists = false;
      if (!m_itemId.empty() && !m_revision.empty()) {
        BSTR status = nullptr;
        VARIANT_BOOL flag = VARIANT_FALSE;
        HRESULT hr =
            m_service->tmpDoesObjectExist(_bstr_t(L"ITEM"), _bstr_t(m_itemId), _bstr_t(m_revision), &status, &flag);
        m_status = BstrToWstring(status);
        // The returned status string is freed even when the call failed.
        SysFreeString(status);
        if (FAILED(hr)) return false;
        exists = flag == VARIANT_TRUE;
      }
    }
    if (exists) return true;
    ShowWarning(MessageText(103), kCaptionId);
    return false;
  }
  // Any choice other than 0 or 1 never passes.
  return false;
}

// ---- CDesignVariantsDlg (dialogs 102 and 208) --------------------------------------------------

CDesignVariantsDlg::CDesignVariantsDlg(bool classify, const std::wstring& fileName, const VARIANT& header,
                                       const VARIANT& values)
    : m_classify(classify),
      m_dialog(classify ? IDD_CLASSIFY_DESIGN_VARIANTS : IDD_SELECT_DESIGN_VARIANTS, L"", ui::Rect{0, 0, 400, 199}),
      m_ownedList(classify ? std::make_unique<CSimpleCheckListCtrl>()
                           : std::make_unique<CCheckListCtrl>(DesignVariantFixedRowRule())),
      m_list(*m_ownedList),
      m_fileName(fileName),
      m_header(CopyTable(header)),
      m_values(CopyTable(values)) {
  m_dialog.SetStyle(FrameStyle());
  // The classify layout has no link button and a wider list and heading.
  if (classify) {
    m_dialog.AddPushButton(IDOK, L"", {289, 178, 50, 14}, true);
    m_dialog.AddPushButton(IDCANCEL, L"", {343, 178, 50, 14});
    m_dialog.AddCheckBox(IDC_SELECT_ALL, L"", {38, 179, 45, 10});
    m_list.Attach(m_dialog.AddListView(IDC_VARIANT_LIST, {38, 26, 355, 148}));
    m_dialog.AddStaticText(IDC_VARIANT_HEADING, L"", {38, 9, 355, 16});
    m_dialog.AddStaticIcon(ui::IDC_STATIC, ui::Icon::FromResource(IDI_LIBRARY_ICON), {7, 7, 21, 20});
  } else {
    m_dialog.AddPushButton(IDOK, L"", {287, 178, 50, 14}, true);
    m_dialog.AddPushButton(IDCANCEL, L"", {343, 178, 50, 14});
    m_dialog.AddCheckBox(IDC_SELECT_ALL, L"", {38, 179, 122, 10});
    m_list.Attach(m_dialog.AddListView(IDC_VARIANT_LIST, {37, 26, 300, 148}));
    m_dialog.AddPushButton(IDC_LINK_ITEM, L"", {343, 26, 50, 14});
    m_dialog.AddStaticText(IDC_VARIANT_HEADING, L"", {38, 9, 300, 16});
    m_dialog.AddStaticIcon(ui::IDC_STATIC, ui::Icon::FromResource(IDI_LIBRARY_ICON), {7, 7, 20, 20});
  }

  m_dialog.onInit = [this](ui::Dialog&) { OnInitDialog(); };
  m_dialog.onListItemChanged = [this](ui::Dialog&, ui::ListView&, const ui::ListItemChange& change) {
    // Every change of a list item goes to the check-list control, which re-checks fixed rows.
    m_list.OnItemChanged(change);
  };
  m_dialog.onCommand = [this](ui::Dialog& d, int id) {
    if (id == IDC_SELECT_ALL) {
      OnSelectAll(d.Get<ui::Button>(IDC_SELECT_ALL).Checked());
      return true;
    }
    if (id == IDC_LINK_ITEM && !m_classify) {
      OnLinkItem();
      return true;
    }
    if (id == IDOK) {
      OnOK();
      return true;
    }
    return false;
  };
  // On close the list is torn down and the hub and service connections are released.
  m_dialog.onClose = [this](ui::Dialog&) {
    m_list.OnDestroy();
    m_service.Release();
    m_hub.Release();
  };
}

CDesignVariantsDlg::~CDesignVariantsDlg() = default;

// Values stored for OnLinkItem's connection and for the add dialog; call before DoModal.
void CDesignVariantsDlg::SetConnection(const std::wstring& vendorId, const std::wstring& callingApp,
                                       const std::wstring& callingAppVersion, bool useManualId) {
  m_vendorId = vendorId;
  m_callingApp = callingApp;
  m_callingAppVersion = callingAppVersion;
  m_useManualId = useManualId;
}

int CDesignVariantsDlg::DoModal() { return m_dialog.DoModal(0); }

void CDesignVariantsDlg::OnInitDialog() {
  // Message ids run from the base: base for the caption, then base+1 to base+3 for OK, Cancel and
  // select-all.
  const LONG base = m_classify ? 20400 : 20100;
  if (!m_classify) m_dialog.Find(IDC_LINK_ITEM)->Enable(true);
  m_dialog.SetCaption(MessageText(base));
  m_dialog.Find(IDOK)->SetText(MessageText(base + 1));
  m_dialog.Find(IDCANCEL)->SetText(MessageText(base + 2));
  m_dialog.Find(IDC_SELECT_ALL)->SetText(MessageText(base + 3));
  if (!m_classify) m_dialog.Find(IDC_LINK_ITEM)->SetText(MessageText(20104));
  std::wstring format = MessageText(m_classify ? 20404 : 20105);
  m_dialog.Find(IDC_VARIANT_HEADING)->SetText(FormatMessageText(format.c_str(), m_fileName));

  // Any exception during the fill is caught, and the dialog still opens with whatever rows were
  // filled.
  try {
    m_names = ReadColumnNames(m_header);
    InsertHeaderColumns(m_list, m_names);
    // The hidden cell goes just after the header's columns: with 8 names it is column 8.
    const int actionColumn = static_cast<int>(m_names.size());
    InsertTableRows(m_list, m_names, m_values, [actionColumn](CColumnMap& row) {
      std::wstring key = row.GetItemKey();
      // A row with a real item key, neither empty nor kAutoNumber, is marked "Existing" and so
      // counts as fixed.
      row.AddCell(actionColumn, kDialogAction, !key.empty() && key != kAutoNumber ? L"Existing" : L"");
    });
    m_list.List()->SetStyle(ui::ListViewStyle{.checkBoxes = true, .fullRowSelect = true});
    if (m_classify) {
      // Runs from the last column down, so deleting a column does not shift the columns still to
      // be visited.
      for (int j = static_cast<int>(m_names.size()) - 1; j >= 0; --j)
        if (m_names[j] == L"_ACTION") m_list.DeleteColumn(j);
    }
    ReplaceHeaderCaptions(m_list, kItemCaptions);
    AutoSizeAllColumns(m_list);
    if (!m_classify) {
      for (int item = 0; item < m_list.GetItemCount(); ++item) {
        CColumnMap* row = m_list.GetRow(item);
        if (row == nullptr) continue;
        // Rows marked "Existing" start checked and the others unchecked.
        m_list.SetCheck(item, !row->GetCell(kDialogAction).empty());
      }
      AutoSizeAllColumns(m_list);
      // Row 0 is checked as well, in line with the fixed-row rule that always holds for row 0.
      if (m_list.GetColumnCount() > 0 && m_list.GetItemCount() > 0) m_list.SetCheck(0, true);
    }
    m_list.RefreshItems();
  } catch (const std::exception&) {
    // The dialog opens with what was filled.
  } catch (const _com_error&) {
  }
}

// Checking applies to every row, but unchecking skips fixed rows so they stay checked.
void CDesignVariantsDlg::OnSelectAll(bool checked) {
  for (int item = 0; item < m_list.GetItemCount(); ++item) {
    if (checked || !m_list.IsFixed(item)) m_list.SetCheck(item, checked);
  }
}

void CDesignVariantsDlg::OnLinkItem() {
  // Connects before the add dialog is made, since the dialog checks item ids through this service.
  ConnectToHub(m_vendorId, m_callingApp, m_callingAppVersion, m_hub, m_service);
  CAddDesignVariantDlg add(m_service.get(), m_useManualId);
  // Rows marked by DIALOG_ACTION are refused with a warning naming their instance; for the others,
  // Apply moves on to the next selected row, OK stops after this one, and Cancel stops at once.
  for (int item : m_list.GetSelectedItems()) {
    CColumnMap* row = m_list.GetRow(item);
    if (row == nullptr) continue;
    std::wstring instance = row->GetCadInstanceName();
    if (!row->GetCell(kDialogAction).empty()) {
      std::wstring format = MessageText(20106);
      ShowWarning(FormatMessageText(format.c_str(), instance), kCaptionId);
      continue;
    }
    add.m_instanceName = instance;
    add.m_itemId = row->GetItemKey();
    add.m_revision = row->GetRevision();
    // The add dialog is reused for each row, so the radio choice made for the previous row carries
    // over.
    int result = add.DoModal();
    if (result == IDOK || result == IDC_APPLY) {
      row->SetCell(L"ITEM.ITEM_KEY", add.m_itemId);
      row->SetCell(L"ITEM.REVISION", add.m_revision);
      // A new item becomes "Create" with status UNDEFINED; an existing one becomes "Update" with
      // the status read during validation.
      if (add.m_choice == 0) {
        row->SetCell(L"ITEM.STATUS", L"UNDEFINED");
        row->SetCell(L"_ACTION", L"Create");
      } else {
        row->SetCell(L"ITEM.STATUS", add.m_status);
        row->SetCell(L"_ACTION", L"Update");
      }
      m_list.SetCheck(item, true);
      m_list.RefreshItems();
      if (result == IDOK) break;
    } else if (result == IDCANCEL) {
      break;
    }
  }
  m_list.RefreshItems();
}

// Collects the checked rows into a column-major table; with a manual id, a checked row whose key
// is empty or kAutoNumber shows a warning and keeps the dialog open with no result.
void CDesignVariantsDlg::OnOK() {
  std::vector<LONG> checked = CheckedItems(m_list);
  // The classify dialog counts m_names, because its list lost the "_ACTION" columns; the select
  // dialog counts the list's columns, and any column beyond m_names gets an empty name.
  const std::size_t columns = m_classify ? m_names.size() : static_cast<std::size_t>(m_list.GetColumnCount());
  std::vector<std::vector<std::wstring>> byColumn(columns, std::vector<std::wstring>(checked.size()));
  for (std::size_t j = 0; j < columns; ++j) {
    const std::wstring name = j < m_names.size() ? m_names[j] : std::wstring();
    for (std::size_t k = 0; k < checked.size(); ++k) {
      CColumnMap* row = m_list.GetRow(checked[k]);
      std::wstring cell = row ? row->GetCell(name) : std::wstring();
      if (!m_classify && m_useManualId && name == L"ITEM.ITEM_KEY" && (cell.empty() || cell == kAutoNumber)) {
        ShowWarning(MessageText(20116), kCaptionId);
        return;
      }
      byColumn[j][k] = cell;
    }
  }
  // The result is stored before the dialog ends, so Result() reads it after DoModal returns IDOK.
  m_result = StringTable(byColumn, checked.size());
  m_dialog.EndDialog(IDOK);
}

// ---- CVariantsOccurrences ----------------------------------------------------------------------

HRESULT CVariantsOccurrences::get_Configurations(BSTR, VARIANT* pVal) {
  // The caller gets its own copy of the stored table; the file-name argument is ignored.
  if (pVal == nullptr) return E_POINTER;
  VariantInit(pVal);
  return VariantCopy(pVal, &m_configurations);
}

HRESULT CVariantsOccurrences::put_Configurations(BSTR bstrFileName, VARIANT newVal) {
  // The file name is kept for the dialog heading.
  m_fileName = BstrToWstring(bstrFileName);
  return PutTableCopy(m_configurations, newVal);
}

HRESULT CVariantsOccurrences::put_ConfigutationsHeader(VARIANT newVal) { return PutTableCopy(m_header, newVal); }

HRESULT CVariantsOccurrences::get_Result(BSTR, VARIANT* pVal) {
  if (pVal == nullptr) return E_POINTER;
  VariantInit(pVal);
  return VariantCopy(pVal, &m_result);
}

// Stored as given; Run enables a manual id only when the value is exactly VARIANT_TRUE.
HRESULT CVariantsOccurrences::put_bUseManualID(VARIANT_BOOL newVal) {
  m_bUseManualID = newVal;
  return S_OK;
}

HRESULT CVariantsOccurrences::SetConnectionInfo(BSTR bstrVendorId, BSTR bstrCallingApp, BSTR bstrCallingAppVersion) {
  m_vendorId = BstrToWstring(bstrVendorId);
  m_callingApp = BstrToWstring(bstrCallingApp);
  m_callingAppVersion = BstrToWstring(bstrCallingAppVersion);
  return S_OK;
}

// The flag argument is ignored: Show always opens the selection dialog and ShowSelectVariant the
// classify dialog.
HRESULT CVariantsOccurrences::Show(VARIANT_BOOL, VARIANT_BOOL* pbSuccessful) { return Run(false, pbSuccessful); }

HRESULT CVariantsOccurrences::ShowSelectVariant(VARIANT_BOOL* pbSuccessful) { return Run(true, pbSuccessful); }

// Each call builds a new dialog from the stored copies; m_result changes only on OK, so a cancel
// keeps the previous result, and an exception returns S_OK with the flag left false.
HRESULT CVariantsOccurrences::Run(bool classify, VARIANT_BOOL* pbSuccessful) {
  if (pbSuccessful == nullptr) return E_POINTER;
  *pbSuccessful = VARIANT_FALSE;
  try {
    std::unique_ptr<CDesignVariantsDlg> dialog;
    if (classify) dialog = std::make_unique<CClassifyDesignVariantsDlg>(m_fileName, m_header, m_configurations);
    else dialog = std::make_unique<CSelectDesignVariantsDlg>(m_fileName, m_header, m_configurations);
    dialog->SetConnection(m_vendorId, m_callingApp, m_callingAppVersion,
                          !classify && m_bUseManualID == VARIANT_TRUE);
    if (dialog->DoModal() == IDOK) {
      m_result = dialog->Result();
      *pbSuccessful = VARIANT_TRUE;
    }
  } catch (const std::exception&) {
    // The dialog could not run: reported as a cancel.
  } catch (const _com_error&) {
  }
  return S_OK;
}

}  // namespace variantdesk
