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
