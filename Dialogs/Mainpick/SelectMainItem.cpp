/*
 * Shows a system-modal list of item rows for one document key and revision, where the user picks
 * one row or ticks the IDC_NONE_OF_THE_ABOVE box. CSelectMainItem keeps copies of the tables given
 * to put_ColumnHeader and put_ColumnValues. Each Show builds a CSelectOriginatingItemDlg from
 * those copies and the key and revision, runs it, and stores the row it chose. The caller sets
 * both tables before Show and reads get_SelectedRow after it: the row is the selected index on OK,
 * and -1 on cancel, on failure, with nothing selected or with the box ticked.
 */
#include "Dialogs/Mainpick/SelectMainItem.h"

#include "Dialogs/Common/ListTable.h"
#include "Platform/Ui/MessageBox.h"
#include "Shared/MessageFormat.h"

using namespace mainpick;

namespace {

// Captions of the known item columns.
constexpr ColumnCaption kItemCaptions[] = {
    {L"ITEM.CAD_INSTANCE_NAME", 20108}, {L"ITEM.ORIGINATING_ITEM", 20109}, {L"ITEM.ITEM_KEY", 20110},
    {L"ITEM.REVISION", 20111},          {L"ITEM.STATUS", 20112},           {L"_ACTION", 20113},
    {L"ITEM.ITEM_NAME", 20114},         {L"ITEM.ORIGINATING_APP", 20115},
};

// Cap on the heading: longer text is cut to 1023 characters, so a 1500-character heading shows its
// first 1023.
constexpr std::size_t kHeadingBuffer = 1024;

}  // namespace

CSelectOriginatingItemDlg::CSelectOriginatingItemDlg(const std::wstring& docKey, const std::wstring& docRevision,
                                                     const VARIANT& header, const VARIANT& values)
    : m_dialog(IDD_SELECT_ORIGINATING_ITEM, L"", ui::Rect{0, 0, 400, 199}),
      m_docKey(docKey),
      m_docRevision(docRevision),
      m_header(CopyTable(header)),
      m_values(CopyTable(values)) {
  m_dialog.SetStyle(ui::DialogStyle{.caption = true,
                                    .systemMenu = true,
                                    .modalFrame = true,
                                    .centred = false,
                                    .systemModal = true});
  m_dialog.AddPushButton(IDOK, L"", {288, 178, 50, 14}, true);
  m_dialog.AddPushButton(IDCANCEL, L"", {343, 178, 50, 14});
  m_dialog.AddCheckBox(IDC_NONE_OF_THE_ABOVE, L"", {38, 179, 227, 10});
  m_list.Attach(m_dialog.AddListView(IDC_ITEM_LIST, {37, 37, 348, 136}));
  m_dialog.AddStaticText(IDC_HEADING, L"", {37, 9, 347, 26});
  m_dialog.AddStaticIcon(ui::IDC_STATIC, ui::Icon::FromResource(IDI_LIBRARY_ICON), {7, 7, 21, 20});

  m_dialog.onInit = [this](ui::Dialog&) { OnInitDialog(); };
  // The box's state is only recorded here and is read when OK is pressed.
  m_dialog.onCheckToggled = [this](ui::Dialog&, int id, bool checked) {
    if (id == IDC_NONE_OF_THE_ABOVE) m_noneOfTheAbove = checked;
  };
  m_dialog.onListItemChanged = [this](ui::Dialog&, ui::ListView&, const ui::ListItemChange& change) {
    m_list.OnItemChanged(change);
  };
  m_dialog.onCommand = [this](ui::Dialog&, int id) {
    if (id != IDOK) return false;
    OnOK();
    return true;
  };
  m_dialog.onClose = [this](ui::Dialog&) { m_list.OnDestroy(); };
}

int CSelectOriginatingItemDlg::DoModal() { return m_dialog.DoModal(0); }

void CSelectOriginatingItemDlg::OnInitDialog() {
  // The texts come from the message table at init, so the constructor leaves them empty.
  m_dialog.SetCaption(MessageText(20600));
  m_dialog.Get<ui::Button>(IDOK).SetText(MessageText(20601));
  m_dialog.Get<ui::Button>(IDCANCEL).SetText(MessageText(20602));
  m_dialog.Get<ui::Button>(IDC_NONE_OF_THE_ABOVE).SetText(MessageText(20603));
  std::wstring format = MessageText(20604);
  std::wstring heading = FormatMessageText(format.c_str(), m_docKey, m_docRevision);
  if (heading.size() > kHeadingBuffer - 1) heading.resize(kHeadingBuffer - 1);
  m_dialog.Get<ui::Static>(IDC_HEADING).SetText(heading);

  // Columns go in before the rows, which are laid out by the header names. Known captions replace
  // the names afterwards, and widths are sized last.
  std::vector<std::wstring> names = ReadColumnNames(m_header);
  InsertHeaderColumns(m_list, names);
  InsertTableRows(m_list, names, m_values);
  ui::ListView& list = *m_list.List();
  list.SetStyle(ui::ListViewStyle{.checkBoxes = false, .fullRowSelect = true});
  ReplaceHeaderCaptions(m_list, kItemCaptions);
  AutoSizeAllColumns(m_list);
}

void CSelectOriginatingItemDlg::OnOK() {
  std::vector<int> selected = m_list.GetSelectedItems();
  // Only the first selected row counts, and with nothing selected the answer is -1.
  m_answer = selected.empty() ? -1 : selected.front();
  // A ticked box overrides any selection.
  if (m_noneOfTheAbove) m_answer = -1;
  m_dialog.EndDialog(IDOK);
}

// ---- CSelectMainItem ---------------------------------------------------------------------------

CSelectMainItem::CSelectMainItem() = default;

HRESULT CSelectMainItem::put_ColumnHeader(VARIANT newVal) { return PutTableCopy(m_columnHeader, newVal); }

HRESULT CSelectMainItem::put_ColumnValues(VARIANT newVal) { return PutTableCopy(m_columnValues, newVal); }

HRESULT CSelectMainItem::get_SelectedRow(LONG* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = m_selectedRow;
  return S_OK;
}

HRESULT CSelectMainItem::Show(BSTR bstrDocKey, BSTR bstrDocRev, VARIANT_BOOL* pbSuccessful) {
  if (pbSuccessful == nullptr) return E_POINTER;
  *pbSuccessful = VARIANT_FALSE;
  // The stored row keeps its value while the dialog runs; the end of the dialog sets it.
  try {
    // A new dialog is built on each call from the stored tables.
    CSelectOriginatingItemDlg dialog(BstrToWstring(bstrDocKey), BstrToWstring(bstrDocRev), m_columnHeader,
                                     m_columnValues);
    if (dialog.DoModal() == IDOK) {
      // Answer may still be -1 here, even though success is reported as true.
      m_selectedRow = dialog.Answer();
      *pbSuccessful = VARIANT_TRUE;
    } else {
      m_selectedRow = -1;
    }
  } catch (...) {
    // The dialog could not run: reported as a cancel.
    m_selectedRow = -1;
    *pbSuccessful = VARIANT_FALSE;
  }
  // Returns S_OK on every path once the pointer is valid; the outcome is in pbSuccessful and the
  // stored row.
  return S_OK;
}
