// The dialog components: the modal dialogs that the hub and CAD add-ins create by ProgID (or class
// id) and call early- or late-bound. One block per component library: class ids, ProgIDs, type
// library ids, the dual interfaces and their dispatch tables.
#pragma once

#include "Interfaces/Registration.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/Unknown.h"
#include "Platform/OleAuto/Variant.h"

// ---- Mainpick ---------------------------------------------------------------------------------

inline constexpr GUID LIBID_MAINPICKLib = MakeGuid("{A4BCD189-42DA-41B0-80D6-EC91F4FF4ABC}");
inline constexpr CLSID CLSID_SelectMainItem = MakeGuid("{12077FE7-DB47-46E2-A52E-A0CE3AD6E165}");
inline constexpr const wchar_t* kProgIdSelectMainItem = L"Mainpick.SelectMainItem";
inline constexpr const wchar_t* kProgIdSelectMainItem1 = L"Mainpick.SelectMainItem.1";

// The choice of a document's originating item among several.
struct ISelectMainItem : IDispatch {
  static constexpr IID kIid = MakeGuid("{FF2CC931-FA55-4CDE-A981-863413382F9C}");
  virtual HRESULT put_ColumnHeader(VARIANT newVal) = 0;
  virtual HRESULT put_ColumnValues(VARIANT newVal) = 0;
  // The row chosen by the last Show, -1 for none or a cancel, 0 before the first Show.
  virtual HRESULT get_SelectedRow(LONG* pVal) = 0;
  virtual HRESULT Show(BSTR bstrDocKey, BSTR bstrDocRev, VARIANT_BOOL* pbSuccessful) = 0;

 protected:
  ~ISelectMainItem() = default;
};

inline constexpr DispMember kSelectMainItemMembers[] = {
    DispPropPut<&ISelectMainItem::put_ColumnHeader>(L"ColumnHeader", 1),
    DispPropPut<&ISelectMainItem::put_ColumnValues>(L"ColumnValues", 2),
    DispPropGet<&ISelectMainItem::get_SelectedRow>(L"SelectedRow", 3),
    DispMethod<&ISelectMainItem::Show>(L"Show", 4).Bool(2).NoRetval(),
};
inline constexpr DispatchTable kSelectMainItemTable(ISelectMainItem::kIid, kSelectMainItemMembers);
inline const DispatchTable& DispatchTableFor(ISelectMainItem*) { return kSelectMainItemTable; }

// ---- Accordial --------------------------------------------------------------------------------

inline constexpr GUID LIBID_ACCORDIALLib = MakeGuid("{C4C5C3EE-0FCD-4E5F-8F78-215EA42CDFC9}");
inline constexpr CLSID CLSID_TakeOwnershipList = MakeGuid("{973E79B1-F7A7-416E-B221-DEF2B1064710}");
inline constexpr CLSID CLSID_SyncReport = MakeGuid("{AC08F257-4701-40CC-AFE6-064C3378B64E}");
inline constexpr CLSID CLSID_SelectiveCheckOutList = MakeGuid("{EA7053FA-D381-49E0-AEAE-D3B54E0A96E4}");
inline constexpr const wchar_t* kProgIdTakeOwnershipList = L"Accordial.TakeOwnershipList";
inline constexpr const wchar_t* kProgIdTakeOwnershipList1 = L"Accordial.TakeOwnershipList.1";
inline constexpr const wchar_t* kProgIdSyncReport = L"Accordial.SyncReport";
inline constexpr const wchar_t* kProgIdSyncReport1 = L"Accordial.SyncReport.1";
inline constexpr const wchar_t* kProgIdSelectiveCheckOutList = L"Accordial.SelectiveCheckOutList";
inline constexpr const wchar_t* kProgIdSelectiveCheckOutList1 = L"Accordial.SelectiveCheckOutList.1";

// Files without an owner: the user checks those whose server copy his local copy replaces.
struct ITakeOwnershipList : IDispatch {
  static constexpr IID kIid = MakeGuid("{53251ED7-3C7E-48A6-BFCC-96F9E18620ED}");
  virtual HRESULT put_ColumnHeader(VARIANT newVal) = 0;
  virtual HRESULT put_ColumnValues(VARIANT newVal) = 0;
  // VT_ARRAY | VT_I4 of the checked rows, handed over once (the object keeps no copy).
  virtual HRESULT get_SelectedRows(VARIANT* pVal) = 0;
  virtual HRESULT Show(VARIANT_BOOL* pbSuccessful) = 0;

 protected:
  ~ITakeOwnershipList() = default;
};

inline constexpr DispMember kTakeOwnershipListMembers[] = {
    DispPropPut<&ITakeOwnershipList::put_ColumnHeader>(L"ColumnHeader", 1),
    DispPropPut<&ITakeOwnershipList::put_ColumnValues>(L"ColumnValues", 2),
    DispPropGet<&ITakeOwnershipList::get_SelectedRows>(L"SelectedRows", 3),
    DispMethod<&ITakeOwnershipList::Show>(L"Show", 4).Bool(0).NoRetval(),
};
inline constexpr DispatchTable kTakeOwnershipListTable(ITakeOwnershipList::kIid, kTakeOwnershipListMembers);
inline const DispatchTable& DispatchTableFor(ITakeOwnershipList*) { return kTakeOwnershipListTable; }

// A report of files; Show1 puts the check-in warning above it and may disable OK.
struct ISyncReport : IDispatch {
  static constexpr IID kIid = MakeGuid("{FE10D5D7-33CC-479F-86FC-60EFAE4EF0F4}");
  virtual HRESULT put_ColumnHeader(VARIANT newVal) = 0;
  virtual HRESULT put_ColumnValues(VARIANT newVal) = 0;
  virtual HRESULT Show(VARIANT_BOOL* pbSuccessful) = 0;
  virtual HRESULT Show1(VARIANT_BOOL bEnableAction, VARIANT_BOOL* pbSuccessful) = 0;

 protected:
  ~ISyncReport() = default;
};

inline constexpr DispMember kSyncReportMembers[] = {
    DispPropPut<&ISyncReport::put_ColumnHeader>(L"ColumnHeader", 1),
    DispPropPut<&ISyncReport::put_ColumnValues>(L"ColumnValues", 2),
    DispMethod<&ISyncReport::Show>(L"Show", 3).Bool(0).NoRetval(),
    DispMethod<&ISyncReport::Show1>(L"Show1", 4).Bool(0).Bool(1).NoRetval(),
};
inline constexpr DispatchTable kSyncReportTable(ISyncReport::kIid, kSyncReportMembers);
inline const DispatchTable& DispatchTableFor(ISyncReport*) { return kSyncReportTable; }

// The structure to check out: the user checks released documents and items.
struct ISelectiveCheckOutList : IDispatch {
  static constexpr IID kIid = MakeGuid("{4C55FC72-007C-4B43-82C8-69453391C448}");
  virtual HRESULT put_ColumnHeader(VARIANT newVal) = 0;
  virtual HRESULT put_ColumnValues(VARIANT newVal) = 0;
  // VT_ARRAY | VT_I4 of the checked rows, handed over once.
  virtual HRESULT get_SelectedRows(VARIANT* pVal) = 0;
  // VT_ARRAY | VT_BOOL, one "check out major" flag per selected row, handed over once.
  virtual HRESULT get_SelectedRowsFlags(VARIANT* pVal) = 0;
  virtual HRESULT Show(VARIANT_BOOL* pbSuccessful) = 0;

 protected:
  ~ISelectiveCheckOutList() = default;
};

inline constexpr DispMember kSelectiveCheckOutListMembers[] = {
    DispPropPut<&ISelectiveCheckOutList::put_ColumnHeader>(L"ColumnHeader", 1),
    DispPropPut<&ISelectiveCheckOutList::put_ColumnValues>(L"ColumnValues", 2),
    DispPropGet<&ISelectiveCheckOutList::get_SelectedRows>(L"SelectedRows", 3),
    DispPropGet<&ISelectiveCheckOutList::get_SelectedRowsFlags>(L"SelectedRowsFlags", 4),
    DispMethod<&ISelectiveCheckOutList::Show>(L"Show", 5).Bool(0).NoRetval(),
};
inline constexpr DispatchTable kSelectiveCheckOutListTable(ISelectiveCheckOutList::kIid,
                                                           kSelectiveCheckOutListMembers);
inline const DispatchTable& DispatchTableFor(ISelectiveCheckOutList*) { return kSelectiveCheckOutListTable; }

// ---- HubrelayAttrs ----------------------------------------------------------------------------

inline constexpr GUID LIBID_HUBRELAYATTRSLib = MakeGuid("{6112925A-9CC6-49A1-9663-8E92830F2290}");
inline constexpr CLSID CLSID_CadHeaderList = MakeGuid("{40EF979B-99FF-41A6-BAD8-45087C61D412}");
inline constexpr IID DIID__ICadHeaderListEvents = MakeGuid("{CD4AB09F-CA59-4CFB-ADE1-D94B1164B406}");
inline constexpr const wchar_t* kProgIdCadHeaderList = L"HubrelayAttrs.CadHeaderList";
inline constexpr const wchar_t* kProgIdCadHeaderList1 = L"HubrelayAttrs.CadHeaderList.1";

// Constants used for response.
enum DIALOG_RESPONSE_TYPE : LONG {
  BTN_CREATE = 0,     // create a file for a new document
  BTN_UPDATE = 1,     // overwrite the file in the chosen document
  BTN_USE_EXIST = 2,  // use the existing released object of the chosen document
  BTN_CANCEL = 3,     // cancelled
  BTN_FAILED = 4,     // declared; never returned
};

// The option word of ICadHeaderList::EnableOption: which choices are offered and preselected.
inline constexpr LONG kHeaderListCreateEnabled = 0x001;
inline constexpr LONG kHeaderListCreateChecked = 0x004;
inline constexpr LONG kHeaderListOverwriteEnabled = 0x010;
inline constexpr LONG kHeaderListOverwriteChecked = 0x040;
inline constexpr LONG kHeaderListUseExistEnabled = 0x100;
inline constexpr LONG kHeaderListUseExistChecked = 0x400;
inline constexpr LONG kHeaderListDefaultOptions = 0x152;

// A DIALOG_RESPONSE_TYPE travels as a 4-byte integer.
template <>
struct disp_detail::Slot<DIALOG_RESPONSE_TYPE> {
  static constexpr VARTYPE vt = VT_I4;
  static DIALOG_RESPONSE_TYPE* Ptr(VARIANT& v) { return reinterpret_cast<DIALOG_RESPONSE_TYPE*>(&v.lVal); }
};

// The choice among several document headers that match one CAD file.
struct ICadHeaderList : IDispatch {
  static constexpr IID kIid = MakeGuid("{476633A4-E701-46B7-BCF1-82B301925DD9}");
  // Both runs use the stored option word; Show has no control titles. Every end sets the button
  // (BTN_CANCEL for a cancel, a close or a failure); the row is set for BTN_UPDATE and BTN_USE_EXIST,
  // else -1.
  virtual HRESULT Show(VARIANT varColumnNames, VARIANT varColumnValues, BSTR bstrFileName,
                       DIALOG_RESPONSE_TYPE* pPressButton, LONG* pRowChosen) = 0;
  virtual HRESULT Show1(VARIANT varColumnNames, VARIANT varColumnValues, BSTR bstrFileName, VARIANT varCtrlTitles,
                        DIALOG_RESPONSE_TYPE* pPressButton, LONG* pRowChosen) = 0;
  // Stores the option word (kHeaderList... bits) for the following runs.
  virtual HRESULT EnableOption(LONG nOptions) = 0;

 protected:
  ~ICadHeaderList() = default;
};

inline constexpr DispMember kCadHeaderListMembers[] = {
    DispMethod<&ICadHeaderList::Show>(L"Show", 1).NoRetval(),
    DispMethod<&ICadHeaderList::Show1>(L"Show1", 2).NoRetval(),
    DispMethod<&ICadHeaderList::EnableOption>(L"EnableOption", 3),
};
inline constexpr DispatchTable kCadHeaderListTable(ICadHeaderList::kIid, kCadHeaderListMembers);
inline const DispatchTable& DispatchTableFor(ICadHeaderList*) { return kCadHeaderListTable; }

// The outgoing interface of CadHeaderList: no members, never fired.
inline constexpr DispatchTable kCadHeaderListEventsTable(DIID__ICadHeaderListEvents, std::span<const DispMember>());

// ---- Variantdesk ------------------------------------------------------------------------------

inline constexpr GUID LIBID_VARIANTDESKLib = MakeGuid("{6F958A9C-5D33-478B-947D-EA43A3E91583}");
inline constexpr CLSID CLSID_PdmObjectID = MakeGuid("{EC1199FE-FEDE-4701-ADC2-56AD5A9236DC}");
inline constexpr CLSID CLSID_VariantsOccurrences = MakeGuid("{9C947B53-4DD1-455D-A120-BEF56C2303AD}");
inline constexpr const wchar_t* kProgIdPdmObjectID = L"Variantdesk.PdmObjectID";
inline constexpr const wchar_t* kProgIdPdmObjectID1 = L"Variantdesk.PdmObjectID.1";
inline constexpr const wchar_t* kProgIdVariantsOccurrences = L"Variantdesk.VariantsOccurrences";
inline constexpr const wchar_t* kProgIdVariantsOccurrences1 = L"Variantdesk.VariantsOccurrences.1";

// The item and document a CAD file is saved under, asked of the user and checked on the server.
struct IPdmObjectID : IDispatch {
  static constexpr IID kIid = MakeGuid("{24BE9F86-8FC0-4061-BF74-0F5979049585}");
  virtual HRESULT put_bLinkToExistingItem(VARIANT_BOOL newVal) = 0;
  virtual HRESULT put_bUseItemManualID(VARIANT_BOOL newVal) = 0;
  virtual HRESULT put_bUseDocManualID(VARIANT_BOOL newVal) = 0;
  virtual HRESULT put_bCreateItemOnInitialSave(VARIANT_BOOL newVal) = 0;
  virtual HRESULT put_bstrDlgTitle(BSTR newVal) = 0;
  virtual HRESULT SetConnectionInfo(BSTR bstrVendorId, BSTR bstrCallingApp, BSTR bstrCallingAppVersion,
                                    VARIANT_BOOL bLinkToExistingItem, VARIANT_BOOL bManualIDgenerationItem,
                                    VARIANT_BOOL bManualIDgenerationDoc, VARIANT_BOOL bCreateItemOnInitialSave) = 0;
  // Every out string starts null, the button 2 (Cancel) and the success flag false; E_POINTER for a
  // null out pointer.
  virtual HRESULT ShowManualID(BSTR bstrFileName, BSTR bstrInstanceName, BSTR bstrItemObjectID,
                               BSTR bstrItemObjectRev, BSTR bstrItemObjectStatus, BSTR bstrDocObjectID,
                               BSTR bstrDocObjectRev, BSTR bstrDocObjectStatus, BSTR* pbstrItemID,
                               BSTR* pbstrItemRev, BSTR* pbstrItemStatus, BSTR* pbstrDocID, BSTR* pbstrDocRev,
                               BSTR* pbstrDocStatus, LONG* pnDlgButton, VARIANT_BOOL* pbSuccessful) = 0;
  virtual HRESULT ShowLinkToItem(BSTR bstrFileName, BSTR bstrInstanceName, BSTR bstrItemObjectID,
                                 BSTR bstrItemObjectRev, BSTR bstrItemObjectStatus, BSTR* pbstrItemID,
                                 BSTR* pbstrItemRev, BSTR* pbstrItemStatus, LONG* pnDlgButton,
                                 VARIANT_BOOL* pbSuccessful) = 0;

 protected:
  ~IPdmObjectID() = default;
};

inline constexpr DispMember kPdmObjectIDMembers[] = {
    DispPropPut<&IPdmObjectID::put_bLinkToExistingItem>(L"bLinkToExistingItem", 1).Bool(0),
    DispPropPut<&IPdmObjectID::put_bUseItemManualID>(L"bUseItemManualID", 2).Bool(0),
    DispPropPut<&IPdmObjectID::put_bUseDocManualID>(L"bUseDocManualID", 3).Bool(0),
    DispPropPut<&IPdmObjectID::put_bCreateItemOnInitialSave>(L"bCreateItemOnInitialSave", 4).Bool(0),
    DispPropPut<&IPdmObjectID::put_bstrDlgTitle>(L"bstrDlgTitle", 5),
    DispMethod<&IPdmObjectID::SetConnectionInfo>(L"SetConnectionInfo", 6).Bool(3).Bool(4).Bool(5).Bool(6),
    DispMethod<&IPdmObjectID::ShowManualID>(L"ShowManualID", 7).Bool(15).NoRetval(),
    DispMethod<&IPdmObjectID::ShowLinkToItem>(L"ShowLinkToItem", 8).Bool(9).NoRetval(),
};
inline constexpr DispatchTable kPdmObjectIDTable(IPdmObjectID::kIid, kPdmObjectIDMembers);
inline const DispatchTable& DispatchTableFor(IPdmObjectID*) { return kPdmObjectIDTable; }

// The design variants of a CAD file: which to register and with which items, or which to classify.
struct IVariantsOccurrences : IDispatch {
  static constexpr IID kIid = MakeGuid("{A4E6BF31-65AD-4332-BD5A-9A0E28B74E31}");
  virtual HRESULT get_Configurations(BSTR bstrFileName, VARIANT* pVal) = 0;
  virtual HRESULT put_Configurations(BSTR bstrFileName, VARIANT newVal) = 0;
  virtual HRESULT put_ConfigutationsHeader(VARIANT newVal) = 0;
  // The table chosen by the last dialog that ended with OK (empty before).
  virtual HRESULT get_Result(BSTR bstrFileName, VARIANT* pVal) = 0;
  virtual HRESULT put_bUseManualID(VARIANT_BOOL newVal) = 0;
  virtual HRESULT Show(VARIANT_BOOL bConfigurationOnly, VARIANT_BOOL* pbSuccessful) = 0;
  virtual HRESULT SetConnectionInfo(BSTR bstrVendorId, BSTR bstrCallingApp, BSTR bstrCallingAppVersion) = 0;
  virtual HRESULT ShowSelectVariant(VARIANT_BOOL* pbSuccessful) = 0;

 protected:
  ~IVariantsOccurrences() = default;
};

inline constexpr DispMember kVariantsOccurrencesMembers[] = {
    DispPropGet<&IVariantsOccurrences::get_Configurations>(L"Configurations", 1),
    DispPropPut<&IVariantsOccurrences::put_Configurations>(L"Configurations", 1),
    DispPropPut<&IVariantsOccurrences::put_ConfigutationsHeader>(L"ConfigutationsHeader", 2),
    DispPropGet<&IVariantsOccurrences::get_Result>(L"Result", 3),
    DispPropPut<&IVariantsOccurrences::put_bUseManualID>(L"bUseManualID", 4).Bool(0),
    DispMethod<&IVariantsOccurrences::Show>(L"Show", 5).Bool(0).Bool(1).NoRetval(),
    DispMethod<&IVariantsOccurrences::SetConnectionInfo>(L"SetConnectionInfo", 6),
    DispMethod<&IVariantsOccurrences::ShowSelectVariant>(L"ShowSelectVariant", 7).Bool(0).NoRetval(),
};
inline constexpr DispatchTable kVariantsOccurrencesTable(IVariantsOccurrences::kIid, kVariantsOccurrencesMembers);
inline const DispatchTable& DispatchTableFor(IVariantsOccurrences*) { return kVariantsOccurrencesTable; }
