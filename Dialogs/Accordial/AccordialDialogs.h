// The dialogs of the Accordial library: the take-ownership list (102), the synchronisation report
// (103) and the selective check-out list (104), with the library's lists.
#pragma once

#include <string>
#include <vector>

#include "Dialogs/Common/CheckListCtrl.h"
#include "Dialogs/Common/DialogUnits.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Ui/Dialog.h"

namespace accordial {
constexpr int IDD_TAKE_OWNERSHIP_LIST = 102;
constexpr int IDD_SYNC_REPORT = 103;
constexpr int IDD_SELECTIVE_CHECK_OUT = 104;
constexpr int IDC_SELECT_ALL = 1000;
constexpr int IDC_LIST = 1001;
constexpr int IDC_MESSAGE = 1003;
// The library's icon, named by its resource number alone: it carries no picture of its own, and a
// window draws the generic program icon for it.
constexpr int IDI_LIBRARY_ICON = 129;
constexpr int IDI_WARNING = 208;
constexpr int IDB_OBJECT_TYPES = 201;
// How far the report widens for the check-in warning: 300 pixels.
constexpr int kWarningWidening = HorizontalPixelsToDialogUnits(300);
}  // namespace accordial

// The library's list: rows whose "_ACTION" is set and not "Create" are grey and stay checked.
class CAccordialListCtrl : public CCheckListCtrl {
 public:
  CAccordialListCtrl() : CCheckListCtrl(ActionFixedRowRule()) {}
};

// The selective check-out list: FILE rows and rows with a status other than "RELEASED" are grey and
// cannot be checked; column 0 shows the object type as an image, column 1 the id indented by type.
class CCheckOutListCtrl : public CCheckListCtrl {
 public:
  CCheckOutListCtrl();
  // The image list of the object types (once per list).
  void CreateImageList();
  std::wstring GetDisplayText(int item, int listColumn) const override;
  int GetDisplayImage(int item) const override;
  void OnItemChanged(const ui::ListItemChange& change) override;

 private:
  // The type cell: the cell of the data column shown in list column 0.
  std::wstring TypeCell(int item) const;
  bool m_imagesMade = false;
};

// Dialog 102: files without an owner; the user checks those to replace with his local copy.
class CTakeOwnershipListDlg {
 public:
  CTakeOwnershipListDlg(const VARIANT& header, const VARIANT& values);
  CTakeOwnershipListDlg(const CTakeOwnershipListDlg&) = delete;
  CTakeOwnershipListDlg& operator=(const CTakeOwnershipListDlg&) = delete;

  int DoModal();
  // The checked rows when the dialog ended with OK.
  const std::vector<LONG>& CheckedRows() const { return m_checked; }
  ui::Dialog& Model() { return m_dialog; }
  CAccordialListCtrl& List() { return m_list; }

 private:
  void OnInitDialog();
  void OnSelectAll();
  void OnOK();

  ui::Dialog m_dialog;
  CAccordialListCtrl m_list;
  _variant_t m_header;
  _variant_t m_values;
  bool m_selectAll = false;
  std::vector<LONG> m_checked;
};

// Dialog 103: a report of files; with a message it widens and shows the check-in warning.
class CSyncReportDlg {
 public:
  CSyncReportDlg(const VARIANT& header, const VARIANT& values);
  CSyncReportDlg(const CSyncReportDlg&) = delete;
  CSyncReportDlg& operator=(const CSyncReportDlg&) = delete;

  void SetMessage(const std::wstring& message) { m_message = message; }
  void DisableOk(bool disable) { m_disableOk = disable; }
  int DoModal();
  ui::Dialog& Model() { return m_dialog; }
  CAccordialListCtrl& List() { return m_list; }

 private:
  void OnInitDialog();

  ui::Dialog m_dialog;
  CAccordialListCtrl m_list;
  _variant_t m_header;
  _variant_t m_values;
  std::wstring m_message;
  bool m_disableOk = false;
};

// Dialog 104: the structure to check out.
class CSelectiveCheckOutDlg {
 public:
  CSelectiveCheckOutDlg(const VARIANT& header, const VARIANT& values);
  CSelectiveCheckOutDlg(const CSelectiveCheckOutDlg&) = delete;
  CSelectiveCheckOutDlg& operator=(const CSelectiveCheckOutDlg&) = delete;

  int DoModal();
  const std::vector<LONG>& CheckedRows() const { return m_checked; }
  // One flag per checked row: its "CHECK_OUT_MAJOR" is "TRUE".
  const std::vector<bool>& MajorFlags() const { return m_major; }
  ui::Dialog& Model() { return m_dialog; }
  CCheckOutListCtrl& List() { return m_list; }

 private:
  void OnInitDialog();
  void OnOK();

  ui::Dialog m_dialog;
  CCheckOutListCtrl m_list;
  _variant_t m_header;
  _variant_t m_values;
  std::vector<LONG> m_checked;
  std::vector<bool> m_major;
};

// The check-in warning the report shows above the list in Show1.
extern const wchar_t kCheckInWarning[];
