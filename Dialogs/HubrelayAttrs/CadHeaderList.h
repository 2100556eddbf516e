// The header list of HubrelayAttrs: when several PDM document headers match one CAD file, the user
// chooses to create a file for a new document, to overwrite the file of a listed document, or to use
// the existing released object of a listed document.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Dialogs/Common/CheckListCtrl.h"
#include "Interfaces/Dialogs.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Ui/Dialog.h"

namespace hubrelayattrs {
constexpr int IDD_DLG_HEADER_LIST = 201;
constexpr int IDC_HEADER_LIST = 201;
constexpr int IDC_DISPLAY = 205;
constexpr int IDC_OK = 209;
constexpr int IDC_RADIO_CREATE = 210;
constexpr int IDC_RADIO_OVERWRITE = 211;
constexpr int IDC_RADIO_USE_EXIST = 212;
constexpr int IDC_MESSAGE = 213;
constexpr int IDC_ICON = 214;
constexpr int IDC_REASON = 215;
constexpr int IDI_HEADER_ICON = 202;
}  // namespace hubrelayattrs

// Dialog 201: the candidate documents and the three choices.
class CFileHeaderInfoDlg {
 public:
  enum Choice { kNone = -1, kCreate = 0, kOverwrite = 1, kUseExisting = 2 };

  // `titles`: the control titles (pairs of a key and its text), or an empty VARIANT.
  CFileHeaderInfoDlg(const VARIANT& columnNames, const VARIANT& columnValues, const std::wstring& caption,
                     LONG options, const VARIANT& titles);
  CFileHeaderInfoDlg(const CFileHeaderInfoDlg&) = delete;
  CFileHeaderInfoDlg& operator=(const CFileHeaderInfoDlg&) = delete;

  // The end code: 210, 211 or 212 for the choice confirmed with OK, 2 for Cancel.
  int DoModal();
  LONG ChosenRow() const { return m_chosenRow; }
  Choice CurrentChoice() const { return m_choice; }
  ui::Dialog& Model() { return m_dialog; }
  CCheckListCtrl& List() { return m_list; }

 private:
  void OnInitDialog();
  void ApplyTitles();
  void Choose(Choice choice);
  void OnRowSelected(int item);
  void EnableOk(bool enable);
  void OnOK();

  ui::Dialog m_dialog;
  CCheckListCtrl m_list;
  _variant_t m_columnNames;
  _variant_t m_columnValues;
  _variant_t m_titles;
  std::wstring m_caption;
  LONG m_options;
  LONG m_chosenRow = -1;
  Choice m_choice = kNone;
  std::map<std::wstring, std::wstring> m_columnTitles;
};

class CCadHeaderList : public ComObject<DispatchImpl<ICadHeaderList>, SupportErrorInfoImpl<ICadHeaderList>,
                                        ConnectionPointContainerImpl> {
 public:
  CCadHeaderList();

  HRESULT Show(VARIANT varColumnNames, VARIANT varColumnValues, BSTR bstrFileName, DIALOG_RESPONSE_TYPE* pPressButton,
               LONG* pRowChosen) override;
  HRESULT Show1(VARIANT varColumnNames, VARIANT varColumnValues, BSTR bstrFileName, VARIANT varCtrlTitles,
                DIALOG_RESPONSE_TYPE* pPressButton, LONG* pRowChosen) override;
  HRESULT EnableOption(LONG nOptions) override;

 private:
  HRESULT Run(const VARIANT& names, const VARIANT& values, BSTR fileName, const VARIANT& titles,
              DIALOG_RESPONSE_TYPE* pPressButton, LONG* pRowChosen);
  LONG m_options = kHeaderListDefaultOptions;
};
