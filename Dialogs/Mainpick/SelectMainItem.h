// The choice of a document's originating item: the class SelectMainItem and its dialog 103.
#pragma once

#include <string>

#include "Dialogs/Common/CheckListCtrl.h"
#include "Interfaces/Dialogs.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Ui/Dialog.h"

// Control ids of dialog 103.
namespace mainpick {
constexpr int IDD_SELECT_ORIGINATING_ITEM = 103;
constexpr int IDC_NONE_OF_THE_ABOVE = 1000;
constexpr int IDC_ITEM_LIST = 1001;
constexpr int IDC_HEADING = 1003;
// The library's icon, named by its resource number alone: it carries no picture of its own, and a
// window draws the generic program icon for it.
constexpr int IDI_LIBRARY_ICON = 129;
}  // namespace mainpick

// The list of the main item selection: rows whose "_ACTION" is set and not "Create" are grey and
// stay checked.
class CMainItemListCtrl : public CCheckListCtrl {
 public:
  CMainItemListCtrl() : CCheckListCtrl(ActionFixedRowRule()) {}
};

// Dialog 103 "Select Originating Item".
class CSelectOriginatingItemDlg {
 public:
  CSelectOriginatingItemDlg(const std::wstring& docKey, const std::wstring& docRevision, const VARIANT& header,
                            const VARIANT& values);
  CSelectOriginatingItemDlg(const CSelectOriginatingItemDlg&) = delete;
  CSelectOriginatingItemDlg& operator=(const CSelectOriginatingItemDlg&) = delete;

  // Runs the dialog without a parent; IDOK or IDCANCEL.
  int DoModal();
  // The row chosen with OK: the first selected row, or -1 (none selected, or "none of the above").
  LONG Answer() const { return m_answer; }

  ui::Dialog& Model() { return m_dialog; }
  CMainItemListCtrl& List() { return m_list; }

 private:
  void OnInitDialog();
  void OnOK();

  ui::Dialog m_dialog;
  CMainItemListCtrl m_list;
  std::wstring m_docKey;
  std::wstring m_docRevision;
  _variant_t m_header;
  _variant_t m_values;
  bool m_noneOfTheAbove = false;
  LONG m_answer = -1;
};

class CSelectMainItem
    : public ComObject<DispatchImpl<ISelectMainItem>, SupportErrorInfoImpl<ISelectMainItem>> {
 public:
  CSelectMainItem();

  HRESULT put_ColumnHeader(VARIANT newVal) override;
  HRESULT put_ColumnValues(VARIANT newVal) override;
  HRESULT get_SelectedRow(LONG* pVal) override;
  HRESULT Show(BSTR bstrDocKey, BSTR bstrDocRev, VARIANT_BOOL* pbSuccessful) override;

 private:
  LONG m_selectedRow = 0;
  _variant_t m_columnHeader;
  _variant_t m_columnValues;
};
