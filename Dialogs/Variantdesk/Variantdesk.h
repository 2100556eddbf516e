// The Variantdesk library: the object identifier dialog (class PdmObjectID, dialog 206) and the
// design-variant dialogs (class VariantsOccurrences, dialogs 102, 203 and 208).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Dialogs/Common/CheckListCtrl.h"
#include "Interfaces/Dialogs.h"
#include "Interfaces/Hubrelay.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Ui/Dialog.h"

namespace variantdesk {

// ---- Dialog 206 "Set Object Properties" ----
constexpr int IDD_PDM_OBJECT_ID = 206;
constexpr int IDC_DOC_GROUP = 221;
constexpr int IDC_ITEM_MANUAL = 222;
constexpr int IDC_DOC_MANUAL_OR_AUTO = 223;
constexpr int IDC_DOC_MANUAL = 224;
constexpr int IDC_ITEM_MANUAL_OR_AUTO = 225;
constexpr int IDC_BROWSE = 226;
constexpr int IDC_INSTANCE_LABEL = 227;
constexpr int IDC_ITEM_ID_LABEL = 228;
constexpr int IDC_ITEM_REV_LABEL = 229;
constexpr int IDC_INSTANCE_NAME = 230;
constexpr int IDC_ITEM_ID = 231;
constexpr int IDC_ITEM_REV = 232;
constexpr int IDC_ITEM_GROUP = 233;
constexpr int IDC_ADD_ITEM_GROUP = 234;
constexpr int IDC_ADD_DOC_GROUP = 235;
constexpr int IDC_ITEM_EXISTING = 236;
constexpr int IDC_FILE_NAME_LABEL = 237;
constexpr int IDC_FILE_NAME = 238;
constexpr int IDC_DOC_ID_LABEL = 212;
constexpr int IDC_DOC_ID = 214;
constexpr int IDC_DOC_REV_LABEL = 216;
constexpr int IDC_DOC_REV = 218;

// ---- Dialogs 102 and 208 ----
constexpr int IDD_SELECT_DESIGN_VARIANTS = 102;
constexpr int IDD_CLASSIFY_DESIGN_VARIANTS = 208;
constexpr int IDC_SELECT_ALL = 1000;
constexpr int IDC_VARIANT_LIST = 1001;
constexpr int IDC_VARIANT_HEADING = 1003;
constexpr int IDC_LINK_ITEM = 213;
// The library's icon, named by its resource number alone: it carries no picture of its own, and a
// window draws the generic program icon for it.
constexpr int IDI_LIBRARY_ICON = 129;

// ---- Dialog 203 "Add Design Variant" ----
constexpr int IDD_ADD_DESIGN_VARIANT = 203;
constexpr int IDC_APPLY = 202;
constexpr int IDC_ADD_INSTANCE_NAME = 204;
constexpr int IDC_ADD_ITEM_ID_LABEL = 205;
constexpr int IDC_ADD_ITEM_ID = 207;
constexpr int IDC_ADD_REV_LABEL = 209;
constexpr int IDC_ADD_REV = 210;
constexpr int IDC_ADD_NEW = 217;
constexpr int IDC_ADD_EXISTING = 220;
constexpr int IDC_ADD_GROUP = 233;
constexpr int IDC_ADD_ITEM_BOX = 234;

// Item and document choices of dialog 206.
constexpr int kChoiceNone = -1;
constexpr int kChoiceManualOrAuto = 0;
constexpr int kChoiceManual = 1;
constexpr int kChoiceExisting = 2;

// The marker of an item id that the server numbers.
inline constexpr wchar_t kAutoNumber[] = L"(**Auto-number**)";

// Creates the hub application when there is none and logs in when there is no request service yet
// (only with a vendor id); a failure leaves the request service null.
void ConnectToHub(const std::wstring& vendorId, const std::wstring& callingApp, const std::wstring& callingAppVersion,
                  ComPtr<IHubrelayApp>& hub, ComPtr<IAddin2Xml>& service);

// A warning box of the library: no owner, OK, system-modal, brought to the foreground.
void ShowWarning(const std::wstring& text, LONG captionId);

// Dialog 206.
class CPdmObjectIDDlg {
 public:
  CPdmObjectIDDlg(const std::wstring& title, IAddin2Xml* service);
  ~CPdmObjectIDDlg();
  CPdmObjectIDDlg(const CPdmObjectIDDlg&) = delete;
  CPdmObjectIDDlg& operator=(const CPdmObjectIDDlg&) = delete;

  int DoModal();
  ui::Dialog& Model() { return m_dialog; }

  // Handed in before the run, read back after OK.
  std::wstring m_fileName, m_instanceName;
  std::wstring m_itemId, m_itemRev, m_itemStatus;
  std::wstring m_docId, m_docRev, m_docStatus;
  int m_mode = 0;
  bool m_linkOnly = false;

  // A selection of the query window (its XML text).
  void OnQueryResult(const std::wstring& text);

 private:
  void OnInitDialog();
  void ApplyLinkOnlyLayout();
  void ApplyModeLayout();
  // The item radios and edits as the mode offers them.
  void EnableItemChoices();
  void SetItemChoice(int choice);
  void SetDocChoice(int choice);
  void OnOK();
  bool ReadFields();
  bool Validate();
  bool ValidateItem();
  bool ValidateDoc();
  void OnBrowse();
  void EnableBrowseControls(bool enable);
  void OnQueryClosed();
  void DropQuery();

  ui::Dialog m_dialog;
  std::wstring m_title;
  ComPtr<IAddin2Xml> m_service;
  int m_itemChoice = kChoiceNone;
  int m_docChoice = kChoiceNone;
  ComPtr<IDispatch> m_queryManager;
  ComPtr<EventSink> m_sink;
  bool m_sinkConnected = false;
};

class CPdmObjectID : public ComObject<DispatchImpl<IPdmObjectID>, SupportErrorInfoImpl<IPdmObjectID>> {
 public:
  HRESULT put_bLinkToExistingItem(VARIANT_BOOL newVal) override;
  HRESULT put_bUseItemManualID(VARIANT_BOOL newVal) override;
  HRESULT put_bUseDocManualID(VARIANT_BOOL newVal) override;
  HRESULT put_bCreateItemOnInitialSave(VARIANT_BOOL newVal) override;
  HRESULT put_bstrDlgTitle(BSTR newVal) override;
  HRESULT SetConnectionInfo(BSTR bstrVendorId, BSTR bstrCallingApp, BSTR bstrCallingAppVersion,
                            VARIANT_BOOL bLinkToExistingItem, VARIANT_BOOL bManualIDgenerationItem,
                            VARIANT_BOOL bManualIDgenerationDoc, VARIANT_BOOL bCreateItemOnInitialSave) override;
  HRESULT ShowManualID(BSTR bstrFileName, BSTR bstrInstanceName, BSTR bstrItemObjectID, BSTR bstrItemObjectRev,
                       BSTR bstrItemObjectStatus, BSTR bstrDocObjectID, BSTR bstrDocObjectRev,
                       BSTR bstrDocObjectStatus, BSTR* pbstrItemID, BSTR* pbstrItemRev, BSTR* pbstrItemStatus,
                       BSTR* pbstrDocID, BSTR* pbstrDocRev, BSTR* pbstrDocStatus, LONG* pnDlgButton,
                       VARIANT_BOOL* pbSuccessful) override;
  HRESULT ShowLinkToItem(BSTR bstrFileName, BSTR bstrInstanceName, BSTR bstrItemObjectID, BSTR bstrItemObjectRev,
                         BSTR bstrItemObjectStatus, BSTR* pbstrItemID, BSTR* pbstrItemRev, BSTR* pbstrItemStatus,
                         LONG* pnDlgButton, VARIANT_BOOL* pbSuccessful) override;

  // The stored state, for tests.
  VARIANT_BOOL LinkToExistingItem() const { return m_bLinkToExistingItem; }
  VARIANT_BOOL UseItemManualID() const { return m_bUseItemManualID; }
  VARIANT_BOOL UseDocManualID() const { return m_bUseDocManualID; }
  const std::wstring& Title() const { return m_title; }

 private:
  void Connect();

  std::wstring m_title;
  ComPtr<IHubrelayApp> m_hub;
  ComPtr<IAddin2Xml> m_service;
  // Until the caller sets them the four flags are off (VARIANT_FALSE): a dialog shown then offers
  // no part to fill in (mode 0).
  VARIANT_BOOL m_bLinkToExistingItem = 0;
  VARIANT_BOOL m_bUseItemManualID = 0;
  VARIANT_BOOL m_bUseDocManualID = 0;
  VARIANT_BOOL m_bCreateItemOnInitialSave = 0;
  std::wstring m_vendorId, m_callingApp, m_callingAppVersion;
};

// The list of dialog 102: the first row and every row with a "DIALOG_ACTION" are fixed; the
// latter are grey.
FixedRowRule DesignVariantFixedRowRule();

// Dialog 203.
class CAddDesignVariantDlg {
 public:
  CAddDesignVariantDlg(IAddin2Xml* service, bool useManualId);
  CAddDesignVariantDlg(const CAddDesignVariantDlg&) = delete;
  CAddDesignVariantDlg& operator=(const CAddDesignVariantDlg&) = delete;

  // One run for one row; 1 (OK), 2 (Cancel) or 202 (Apply).
  int DoModal();

  std::wstring m_instanceName, m_itemId, m_revision;
  int m_choice = 0;  // 0 new, 1 existing
  std::wstring m_status;

 private:
  void OnInitDialog(ui::Dialog& dialog);
  void SetChoice(ui::Dialog& dialog, int choice);
  void OnOkOrApply(ui::Dialog& dialog, int endCode);
  bool Validate();

  ComPtr<IAddin2Xml> m_service;
  bool m_useManualId;
};

// What dialogs 102 and 208 share: CSelectDesignVariantsDlg and CClassifyDesignVariantsDlg below.
class CDesignVariantsDlg {
 public:
  virtual ~CDesignVariantsDlg();
  CDesignVariantsDlg(const CDesignVariantsDlg&) = delete;
  CDesignVariantsDlg& operator=(const CDesignVariantsDlg&) = delete;

  void SetConnection(const std::wstring& vendorId, const std::wstring& callingApp,
                     const std::wstring& callingAppVersion, bool useManualId);
  int DoModal();
  ui::Dialog& Model() { return m_dialog; }
  CCheckListCtrl& List() { return m_list; }
  // The table chosen with OK.
  const _variant_t& Result() const { return m_result; }

 protected:
  // classify: dialog 208 (no Link Item..., no initial checks, "_ACTION" hidden, every header column
  // returned); else dialog 102.
  CDesignVariantsDlg(bool classify, const std::wstring& fileName, const VARIANT& header, const VARIANT& values);

 private:
  void OnInitDialog();
  void OnSelectAll(bool checked);
  void OnLinkItem();
  void OnOK();

  bool m_classify;
  ui::Dialog m_dialog;
  // Dialog 102's list keeps the design-variant fixed rows; dialog 208's is a CSimpleCheckListCtrl.
  std::unique_ptr<CCheckListCtrl> m_ownedList;
  CCheckListCtrl& m_list;
  std::wstring m_fileName;
  _variant_t m_header;
  _variant_t m_values;
  std::vector<std::wstring> m_names;
  std::wstring m_vendorId, m_callingApp, m_callingAppVersion;
  bool m_useManualId = false;
  ComPtr<IHubrelayApp> m_hub;
  ComPtr<IAddin2Xml> m_service;
  _variant_t m_result;
};

// Dialog 102 "Select Design Variants".
class CSelectDesignVariantsDlg : public CDesignVariantsDlg {
 public:
  CSelectDesignVariantsDlg(const std::wstring& fileName, const VARIANT& header, const VARIANT& values)
      : CDesignVariantsDlg(false, fileName, header, values) {}
};

// Dialog 208 "Select Design Variants to Classify".
class CClassifyDesignVariantsDlg : public CDesignVariantsDlg {
 public:
  CClassifyDesignVariantsDlg(const std::wstring& fileName, const VARIANT& header, const VARIANT& values)
      : CDesignVariantsDlg(true, fileName, header, values) {}
};

class CVariantsOccurrences
    : public ComObject<DispatchImpl<IVariantsOccurrences>, SupportErrorInfoImpl<IVariantsOccurrences>> {
 public:
  HRESULT get_Configurations(BSTR bstrFileName, VARIANT* pVal) override;
  HRESULT put_Configurations(BSTR bstrFileName, VARIANT newVal) override;
  HRESULT put_ConfigutationsHeader(VARIANT newVal) override;
  HRESULT get_Result(BSTR bstrFileName, VARIANT* pVal) override;
  HRESULT put_bUseManualID(VARIANT_BOOL newVal) override;
  HRESULT Show(VARIANT_BOOL bConfigurationOnly, VARIANT_BOOL* pbSuccessful) override;
  HRESULT SetConnectionInfo(BSTR bstrVendorId, BSTR bstrCallingApp, BSTR bstrCallingAppVersion) override;
  HRESULT ShowSelectVariant(VARIANT_BOOL* pbSuccessful) override;

 private:
  HRESULT Run(bool classify, VARIANT_BOOL* pbSuccessful);

  std::wstring m_fileName;
  _variant_t m_configurations;
  _variant_t m_header;
  _variant_t m_result;
  VARIANT_BOOL m_bUseManualID = VARIANT_FALSE;
  std::wstring m_vendorId, m_callingApp, m_callingAppVersion;
};

}  // namespace variantdesk
