/*
 * Builds the three modal list dialogs that the Accordial classes run. Each constructor lays out
 * the controls on a ui::Dialog and wires its callbacks. OnInitDialog, run by DoModal, sets the
 * texts from message ids and fills the list from the copied header and values through FillList. It
 * then applies the list style, replaces the header captions and sizes the columns. The check-out
 * list control adds rules of its own for each row: a type image, indented names, greyed rows, and
 * refusing checks on FILE rows and on rows with a blocking status. OnOK collects the checked rows,
 * and the major flags for check-out, before ending with IDOK, and the classes read these after
 * DoModal returns.
 */
#include "Dialogs/Accordial/AccordialDialogs.h"

#include "Dialogs/Common/ListTable.h"
#include "Platform/Ui/MessageBox.h"

using namespace accordial;

// Given to the sync report dialog as its message by CSyncReport::Run when the warning is asked
// for.
const wchar_t kCheckInWarning[] =
    L"One of the files you are trying to Check In is either already in \"Released\" status, or not owned by "
    L"you.\nIf the file is not owned by you, then checking in of either of the files will not succeed.\n";

namespace {

// Handed to ReplaceHeaderCaptions once FillList has inserted the header's columns; the check-out
// and report tables below are used the same way by their dialogs.
constexpr ColumnCaption kOwnershipCaptions[] = {
    {L"DOC.DOC_KEY", 10005}, {L"DOC.REVISION", 10006}, {L"DOC.DOC_NAME", 10007}, {L"FILE.FILE_NAME", 10008},
};

constexpr ColumnCaption kReportCaptions[] = {
    {L"DOC.DOC_KEY", 10094},          {L"DOC.REVISION", 10095},        {L"DOC.DOC_NAME", 10096},
    {L"FILE.FILE_NAME", 10097},       {L"FILE.LOCKED_BY", 10098},      {L"LBL_DRIVER", 10099},
    {L"LBL_DRIVER_STATUS", 10100},    {L"LBL_DRIVER_OWNER", 10101},    {L"LBL_DRIVER_EDITABLE", 10102},
    {L"LBL_IMPACTED", 10103},         {L"LBL_IMPACTED_STATUS", 10104}, {L"LBL_IMPACTED_OWNER", 10105},
    {L"LBL_IMPACTED_EDITABLE", 10106},
};

constexpr ColumnCaption kCheckOutCaptions[] = {
    {L"OBJECT_TYPE", 10073}, {L"OBJECT_ID", 10074},         {L"OBJECT_REVISION", 10075},
    {L"DESCRIPTION", 10076}, {L"STATUS", 10077},            {L"CAD_INSTANCE_NAME", 10078},
    {L"CHECK_OUT_MAJOR", 10079},
};

// Every dialog gets a caption, a system menu and a modal frame; only the selective check-out
// dialog passes true for centred.
ui::DialogStyle FrameStyle(bool centred) {
  return ui::DialogStyle{.caption = true, .systemMenu = true, .modalFrame = true, .centred = centred};
}

// Steps 1 and 2 of the fill: the columns of the header and one row per row of the values.
void FillList(CCheckListCtrl& list, const VARIANT& header, const VARIANT& values) {
  // The names are read once and reused for the rows, so each row's cells are keyed by the same
  // names that BlockingStatus and CHECK_OUT_MAJOR look up.
  std::vector<std::wstring> names = ReadColumnNames(header);
  InsertHeaderColumns(list, names);
  InsertTableRows(list, names, values);
}

// A status that keeps a row from being checked out: set, and not "RELEASED".
bool BlockingStatus(const CColumnMap& row) {
  std::wstring status = row.GetCell(L"STATUS");
  // A missing or empty STATUS does not block: "" and "RELEASED" give false, and any other text,
  // such as "LOCKED", gives true.
  return !status.empty() && status != L"RELEASED";
}

}  // namespace

// ---- CCheckOutListCtrl -------------------------------------------------------------------------

CCheckOutListCtrl::CCheckOutListCtrl() {
  // A row is greyed when its status blocks or its OBJECT_TYPE is FILE; the int argument is
  // ignored.
  m_rule.isGrey = [](const CColumnMap& row, int) { return BlockingStatus(row) || row.GetCell(L"OBJECT_TYPE") == L"FILE"; };
}

void CCheckOutListCtrl::CreateImageList() {
  // Runs at most once, and only after a list view has been attached.
  if (m_imagesMade || List() == nullptr) return;
  List()->SetImages(ui::ImageList{IDB_OBJECT_TYPES, 16, 16, 3, 0xFFFFFF});
  m_imagesMade = true;
}

std::wstring CCheckOutListCtrl::TypeCell(int item) const {
  const CColumnMap* row = GetRow(item);
  if (row == nullptr) return {};
  // The type is read from the data column behind list column 0; when that column maps to none (-1)
  // the type is empty.
  int dataColumn = SubItems().DataColumnOf(0);
  return dataColumn < 0 ? std::wstring() : row->GetCellAt(dataColumn);
}

std::wstring CCheckOutListCtrl::GetDisplayText(int item, int listColumn) const {
  if (listColumn == 0) return {};  // the type shows as the row's image
  std::wstring text = CCheckListCtrl::GetDisplayText(item, listColumn);
  // The name column is indented by type: with a name "A", DOC shows "|----A", ITEM shows "
  // |----A", and any other type shows "A" unchanged.
  if (listColumn == 1) {
    std::wstring type = TypeCell(item);
    if (type == L"DOC") text = L"|----" + text;
    else if (type == L"ITEM") text = L"     |----" + text;
  }
  // The cut comes after the prefix is added, so the prefix counts against the list's buffer.
  return CutToBuffer(text);
}

int CCheckOutListCtrl::GetDisplayImage(int item) const {
  std::wstring type = TypeCell(item);
  if (type == L"DOC") return 1;
  if (type == L"ITEM") return 2;
  // FILE, or any other type, uses image 0.
  return 0;
}

void CCheckOutListCtrl::OnItemChanged(const ui::ListItemChange& change) {
  // Only a change of the check image matters, so selection or focus changes pass through
  // untouched.
  if (CheckIndex(change.oldStateImage) == CheckIndex(change.newStateImage)) return;
  // FILE rows and rows with a blocking status are unchecked again as soon as they are checked.
  if (TypeCell(change.row) == L"FILE") SetCheck(change.row, false);
  const CColumnMap* row = GetRow(change.row);
  if (row != nullptr && BlockingStatus(*row)) SetCheck(change.row, false);
}

// ---- CTakeOwnershipListDlg ---------------------------------------------------------------------

CTakeOwnershipListDlg::CTakeOwnershipListDlg(const VARIANT& header, const VARIANT& values)
    : m_dialog(IDD_TAKE_OWNERSHIP_LIST, L"", ui::Rect{0, 0, 400, 199}),
      m_header(CopyTable(header)),
      m_values(CopyTable(values)) {
  m_dialog.SetStyle(FrameStyle(false));
  m_dialog.AddStaticIcon(ui::IDC_STATIC, ui::Icon::FromResource(IDI_LIBRARY_ICON), {7, 7, 20, 20});
  m_dialog.AddStaticText(IDC_MESSAGE, L"", {37, 9, 347, 26});
  m_list.Attach(m_dialog.AddListView(IDC_LIST, {37, 37, 348, 136}));
  m_dialog.AddCheckBox(IDC_SELECT_ALL, L"", {38, 179, 227, 10});
  m_dialog.AddPushButton(IDOK, L"", {288, 178, 50, 14}, true);
  m_dialog.AddPushButton(IDCANCEL, L"", {343, 178, 50, 14});

  m_dialog.onInit = [this](ui::Dialog&) { OnInitDialog(); };
  m_dialog.onListItemChanged = [this](ui::Dialog&, ui::ListView&, const ui::ListItemChange& change) {
    m_list.OnItemChanged(change);
  };
  // Only the select-all box and OK are handled here; other ids, IDCANCEL among them, return false.
  m_dialog.onCommand = [this](ui::Dialog&, int id) {
    if (id == IDC_SELECT_ALL) {
      OnSelectAll();
      return true;
    }
    if (id == IDOK) {
      OnOK();
      return true;
    }
    return false;
  };
  m_dialog.onClose = [this](ui::Dialog&) { m_list.OnDestroy(); };
}

// The list runs without an owner window, as the other lists of this library do.
int CTakeOwnershipListDlg::DoModal() { return m_dialog.DoModal(0); }

void CTakeOwnershipListDlg::OnInitDialog() {
  // The controls were added with empty texts, and their texts are set here from message ids.
  m_dialog.SetCaption(MessageText(10000));
  m_dialog.Get<ui::Static>(IDC_MESSAGE).SetText(MessageText(10001));
  m_dialog.Get<ui::Button>(IDC_SELECT_ALL).SetText(MessageText(10004));
  m_dialog.Get<ui::Button>(IDOK).SetText(MessageText(10002));
  m_dialog.Get<ui::Button>(IDCANCEL).SetText(MessageText(10003));
  try {
    FillList(m_list, m_header, m_values);
    m_list.List()->SetStyle(ui::ListViewStyle{.checkBoxes = true, .fullRowSelect = true});
    ReplaceHeaderCaptions(m_list, kOwnershipCaptions);
    AutoSizeAllColumns(m_list);
  } catch (const std::exception&) {
    // The dialog opens with what was filled.
  } catch (const _com_error&) {
  }
}

void CTakeOwnershipListDlg::OnSelectAll() {
  // The flag flips on every click, and every item is set to the new value whatever its own check
  // state was.
  m_selectAll = !m_selectAll;
  for (int item = 0; item < m_list.GetItemCount(); ++item) m_list.SetCheck(item, m_selectAll);
}

void CTakeOwnershipListDlg::OnOK() {
  // The checked items are stored before EndDialog; CTakeOwnershipList reads them through
  // CheckedRows after DoModal returns.
  m_checked = CheckedItems(m_list);
  m_dialog.EndDialog(IDOK);
}

// ---- CSyncReportDlg ----------------------------------------------------------------------------

CSyncReportDlg::CSyncReportDlg(const VARIANT& header, const VARIANT& values)
    : m_dialog(IDD_SYNC_REPORT, L"", ui::Rect{0, 0, 400, 199}),
      m_header(CopyTable(header)),
      m_values(CopyTable(values)) {
  m_dialog.SetStyle(FrameStyle(false));
  m_dialog.AddStaticIcon(ui::IDC_STATIC, ui::Icon::FromResource(IDI_LIBRARY_ICON), {7, 7, 20, 20});
  m_dialog.AddStaticText(IDC_MESSAGE, L"", {37, 9, 347, 26});
  m_list.Attach(m_dialog.AddListView(IDC_LIST, {37, 37, 348, 136}));
  m_dialog.AddPushButton(IDOK, L"", {288, 178, 50, 14}, true);
  m_dialog.AddPushButton(IDCANCEL, L"", {343, 178, 50, 14});

  m_dialog.onInit = [this](ui::Dialog&) { OnInitDialog(); };
  m_dialog.onListItemChanged = [this](ui::Dialog&, ui::ListView&, const ui::ListItemChange& change) {
    m_list.OnItemChanged(change);
  };
  m_dialog.onClose = [this](ui::Dialog&) { m_list.OnDestroy(); };
}

int CSyncReportDlg::DoModal() { return m_dialog.DoModal(0); }

void CSyncReportDlg::OnInitDialog() {
  // The caption's message id depends on whether a warning message was set.
  m_dialog.SetCaption(MessageText(m_message.empty() ? 10090 : 10089));
  m_dialog.Get<ui::Button>(IDOK).SetText(MessageText(10092));
  m_dialog.Get<ui::Button>(IDCANCEL).SetText(MessageText(10093));
  try {
    if (!m_message.empty()) {
      // With a warning, the dialog and the list are widened by kWarningWidening and both buttons
      // move right by the same amount, so they stay aligned with the list.
      m_dialog.Grow(kWarningWidening, 0);
      m_dialog.Get<ui::Static>(ui::IDC_STATIC).SetIcon(ui::Icon::FromResource(IDI_WARNING, ui::Icon::Kind::Warning));
      m_list.List()->Grow(kWarningWidening, 0);
      m_dialog.Get<ui::Button>(IDOK).Move(kWarningWidening, 0);
      m_dialog.Get<ui::Button>(IDCANCEL).Move(kWarningWidening, 0);
      // OK is disabled only when a warning is shown and disableOk was asked for.
      if (m_disableOk) m_dialog.Get<ui::Button>(IDOK).Enable(false);
      m_dialog.Get<ui::Static>(IDC_MESSAGE).SetText(m_message);
    } else {
      m_dialog.Get<ui::Static>(IDC_MESSAGE).SetText(MessageText(10091));
    }
    FillList(m_list, m_header, m_values);
    // The report has no check boxes, so it shows rows without a selection.
    m_list.List()->SetStyle(ui::ListViewStyle{.checkBoxes = false, .fullRowSelect = true});
    ReplaceHeaderCaptions(m_list, kReportCaptions);
    AutoSizeAllColumns(m_list);
  } catch (const std::exception&) {
    // The report opens with what was filled.
  } catch (const _com_error&) {
  }
}

// ---- CSelectiveCheckOutDlg ---------------------------------------------------------------------

CSelectiveCheckOutDlg::CSelectiveCheckOutDlg(const VARIANT& header, const VARIANT& values)
    : m_dialog(IDD_SELECTIVE_CHECK_OUT, L"", ui::Rect{0, 0, 450, 199}),
      m_header(CopyTable(header)),
      m_values(CopyTable(values)) {
  m_dialog.SetStyle(FrameStyle(true));
  m_list.Attach(m_dialog.AddListView(IDC_LIST, {7, 7, 436, 166}));
  m_dialog.AddPushButton(IDOK, L"", {336, 178, 50, 14}, true);
  m_dialog.AddPushButton(IDCANCEL, L"", {393, 178, 50, 14});

  m_dialog.onInit = [this](ui::Dialog&) { OnInitDialog(); };
  m_dialog.onListItemChanged = [this](ui::Dialog&, ui::ListView&, const ui::ListItemChange& change) {
    m_list.OnItemChanged(change);
  };
  // Only OK is handled; this dialog has no select-all box.
  m_dialog.onCommand = [this](ui::Dialog&, int id) {
    if (id != IDOK) return false;
    OnOK();
    return true;
  };
  m_dialog.onClose = [this](ui::Dialog&) { m_list.OnDestroy(); };
}

int CSelectiveCheckOutDlg::DoModal() { return m_dialog.DoModal(0); }

void CSelectiveCheckOutDlg::OnInitDialog() {
  m_dialog.SetCaption(MessageText(10070));
  m_dialog.Get<ui::Button>(IDOK).SetText(MessageText(10071));
  m_dialog.Get<ui::Button>(IDCANCEL).SetText(MessageText(10072));
  try {
    m_list.CreateImageList();
    FillList(m_list, m_header, m_values);
    m_list.List()->SetStyle(ui::ListViewStyle{.checkBoxes = true, .fullRowSelect = true});
    ReplaceHeaderCaptions(m_list, kCheckOutCaptions);
    AutoSizeAllColumns(m_list);
  } catch (const std::exception&) {
    // The dialog opens with what was filled.
  } catch (const _com_error&) {
  }
}

void CSelectiveCheckOutDlg::OnOK() {
  // Both vectors are cleared first, so they hold only the rows checked in this pass, in list
  // order.
  m_checked.clear();
  m_major.clear();
  for (int item = 0; item < m_list.GetItemCount(); ++item) {
    if (!m_list.GetCheck(item)) continue;
    m_checked.push_back(item);
    const CColumnMap* row = m_list.GetRow(item);
    // m_major runs parallel to m_checked, one entry per checked row, and it is true only when the
    // CHECK_OUT_MAJOR text is exactly "TRUE"; a missing row gives false.
    m_major.push_back(row != nullptr && row->GetCell(L"CHECK_OUT_MAJOR") == L"TRUE");
  }
  m_dialog.EndDialog(IDOK);
}
