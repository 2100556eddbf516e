#include "Dialogs/Common/CheckListCtrl.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace {

// Which control hosts which list view, so that what a list shows can be asked of its control.
// Dialogs may run on several apartment threads at once.
std::mutex g_hostsMutex;
std::map<const ui::ListView*, CCheckListCtrl*>& Hosts() {
  static std::map<const ui::ListView*, CCheckListCtrl*> hosts;
  return hosts;
}

// The width a column needs to show a caption or a cell's text: an average character of the dialog
// font (6 pixels for its 8 points) and the margins of the item.
int TextWidth(const std::wstring& text) { return static_cast<int>(text.size()) * 6 + 12; }
// The width of a check box's state image before the first column's text.
constexpr int kStateImageWidth = 16;
// The frame of the list control on either side, pixels.
constexpr int kListBorder = 2;
// The header's height, a row's height (at least) and a vertical scroll bar's width, pixels.
constexpr int kHeaderHeight = 17;
constexpr int kRowHeight = 16;
constexpr int kScrollBarWidth = 17;

}  // namespace

FixedRowRule NoFixedRows() { return {}; }

FixedRowRule ActionFixedRowRule() {
  auto fixed = [](const CColumnMap& row, int) {
    std::wstring action = row.GetAction();
    return !action.empty() && action != L"Create";
  };
  return {fixed, fixed};
}

CCheckListCtrl::CCheckListCtrl(FixedRowRule rule) : m_rule(std::move(rule)) {}

CCheckListCtrl::~CCheckListCtrl() {
  DeleteAllRows();
  Detach();
}

void CCheckListCtrl::Attach(ui::ListView& list) {
  Detach();
  m_list = &list;
  std::lock_guard<std::mutex> lock(g_hostsMutex);
  Hosts()[m_list] = this;
}

void CCheckListCtrl::Detach() {
  if (m_list == nullptr) return;
  std::lock_guard<std::mutex> lock(g_hostsMutex);
  auto found = Hosts().find(m_list);
  if (found != Hosts().end() && found->second == this) Hosts().erase(found);
  m_list = nullptr;
}

CCheckListCtrl* CCheckListCtrl::FromList(const ui::ListView* list) {
  std::lock_guard<std::mutex> lock(g_hostsMutex);
  auto found = Hosts().find(list);
  return found == Hosts().end() ? nullptr : found->second;
}

int CCheckListCtrl::InsertColumn(int index, const std::wstring& caption, int width) {
  if (m_list == nullptr) return -1;
  return m_list->InsertColumn(index, ui::ListColumn{caption, width, ui::Align::Left});
}

int CCheckListCtrl::GetColumnCount() const { return m_list == nullptr ? 0 : m_list->ColumnCount(); }

std::wstring CCheckListCtrl::GetColumnCaption(int listColumn) const {
  if (listColumn < 0 || listColumn >= GetColumnCount()) return {};
  return m_list->Columns()[static_cast<std::size_t>(listColumn)].header;
}

void CCheckListCtrl::SetColumnCaption(int listColumn, const std::wstring& caption) {
  if (listColumn < 0 || listColumn >= GetColumnCount()) return;
  m_list->Column(listColumn).header = caption;
}

void CCheckListCtrl::AutoSizeColumnUseHeader(int listColumn) {
  if (listColumn < 0 || listColumn >= GetColumnCount()) return;
  // As the platform's list sizes a column to its header: wide enough for the caption and for the
  // widest text the column shows; the last column reaches to the list's right edge.
  int width = TextWidth(m_list->Columns()[static_cast<std::size_t>(listColumn)].header);
  int lead = 0;  // what the first column shows before its text
  if (listColumn == 0) {
    if (m_list->Style().checkBoxes) lead += kStateImageWidth;
    if (m_list->Images().count > 0) lead += m_list->Images().imageWidth;
  }
  for (int item = 0; item < m_list->RowCount(); ++item)
    width = std::max(width, lead + TextWidth(m_list->ItemText(item, listColumn)));
  if (listColumn == GetColumnCount() - 1) {
    int others = 0;
    for (int c = 0; c < listColumn; ++c) others += m_list->Columns()[static_cast<std::size_t>(c)].width;
    // The list's client width (dialog units to pixels), less the vertical scroll bar when the rows
    // do not all fit below the header.
    const ui::Rect& place = m_list->Geometry();
    int client = place.width * 6 / 4 - 2 * kListBorder;
    const int rowsRoom = place.height * 13 / 8 - 2 * kListBorder - kHeaderHeight;
    if (m_list->RowCount() * kRowHeight > rowsRoom) client -= kScrollBarWidth;
    width = std::max(width, client - others);
  }
  m_list->Column(listColumn).width = width;
}

void CCheckListCtrl::DeleteColumn(int listColumn) {
  if (m_list == nullptr || !m_list->DeleteColumn(listColumn)) return;
  m_subItems.OnColumnDeleted(listColumn);
  RefreshItems();
}

int CCheckListCtrl::InsertRow(std::unique_ptr<CColumnMap> row, int position) {
  if (m_list == nullptr || !row) return -1;
  CColumnMap* record = row.get();
  m_rows.push_back(std::move(row));
  int item = m_list->InsertRow(position, {}, -1, record);
  // The texts, the image and the text colour come from the callbacks.
  FillItem(item);
  // The rows after it moved down one place; their colour may depend on the place.
  for (int later = item + 1; later < m_list->RowCount(); ++later)
    m_list->SetTextColour(later, GetItemTextColour(later));
  return item;
}

int CCheckListCtrl::GetItemCount() const { return m_list == nullptr ? 0 : m_list->RowCount(); }

CColumnMap* CCheckListCtrl::GetRow(int item) const {
  if (item < 0 || item >= GetItemCount()) return nullptr;
  const std::any& data = m_list->Row(item).data;
  CColumnMap* const* record = std::any_cast<CColumnMap*>(&data);
  return record == nullptr ? nullptr : *record;
}

void CCheckListCtrl::DeleteAllRows() {
  // Collect the records, empty the list, then delete them.
  std::vector<std::unique_ptr<CColumnMap>> records = std::move(m_rows);
  m_rows.clear();
  if (m_list != nullptr) m_list->DeleteAllRows();
  records.clear();
}

bool CCheckListCtrl::GetCheck(int item) const {
  if (item < 0 || item >= GetItemCount()) return false;
  return m_list->StateImage(item) != 1;
}

void CCheckListCtrl::SetCheck(int item, bool checked) {
  if (item < 0 || item >= GetItemCount()) return;
  m_list->SetStateImage(item, checked ? 2 : 1);
}

std::vector<int> CCheckListCtrl::GetSelectedItems() const {
  return m_list == nullptr ? std::vector<int>() : m_list->SelectedRows();
}

void CCheckListCtrl::SetItemSelected(int item, bool selected) {
  if (item < 0 || item >= GetItemCount()) return;
  m_list->SetSelected(item, selected);
}

std::wstring CCheckListCtrl::CutToBuffer(std::wstring text) {
  if (text.size() > kDisplayTextBuffer - 1) text.resize(kDisplayTextBuffer - 1);
  return text;
}

std::wstring CCheckListCtrl::GetDisplayText(int item, int listColumn) const {
  const CColumnMap* row = GetRow(item);
  if (row == nullptr) return {};
  int dataColumn = m_subItems.DataColumnOf(listColumn);
  if (dataColumn < 0) return {};
  return CutToBuffer(row->GetCellAt(dataColumn));
}

int CCheckListCtrl::GetDisplayImage(int) const { return -1; }

COLORREF CCheckListCtrl::GetItemTextColour(int item) const {
  const CColumnMap* row = GetRow(item);
  if (row == nullptr || !m_rule.isGrey) return kTextBlack;
  return m_rule.isGrey(*row, item) ? kTextGrey : kTextBlack;
}

bool CCheckListCtrl::IsFixed(int item) const {
  const CColumnMap* row = GetRow(item);
  return row != nullptr && m_rule.isFixed && m_rule.isFixed(*row, item);
}

void CCheckListCtrl::FillItem(int item) {
  for (int c = 0; c < m_list->ColumnCount(); ++c) m_list->SetItemText(item, c, GetDisplayText(item, c));
  m_list->SetItemImage(item, GetDisplayImage(item));
  m_list->SetTextColour(item, GetItemTextColour(item));
}

void CCheckListCtrl::RefreshItems() {
  if (m_list == nullptr) return;
  for (int item = 0; item < m_list->RowCount(); ++item) FillItem(item);
}

void CCheckListCtrl::OnItemChanged(const ui::ListItemChange& change) {
  if (change.oldStateImage == 0 && change.newStateImage == 0) return;
  if (CheckIndex(change.oldStateImage) == CheckIndex(change.newStateImage)) return;
  if (IsFixed(change.row)) SetCheck(change.row, true);
}

void CCheckListCtrl::OnDestroy() {
  DeleteAllRows();
  Detach();
}
