// The COM face of the panel controls of subsystem 11 that a tab page hosts: the tab control
// "Pagestrip.PdmTabs" (IPdmTabs, _IPdmTabsEvents), the list control "Rowpane.PdmList" (IPdmList) and
// the picture controls "Glimpsa.PdmPicture" (IPdmPicture) and "Glimpsa.PdmThumbnails"
// (IPdmThumbnails): ids, ProgIDs and dispatch tables.
#pragma once

#include "Interfaces/Registration.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/Unknown.h"
#include "Platform/OleAuto/Variant.h"

// ---- Pagestrip: the tab control ----------------------------------------------------------------

inline constexpr GUID LIBID_PAGESTRIPLib = MakeGuid("{C8EF0264-6E86-4D7D-8D67-73E5D6BEA401}");
// Four controls each get a CLSID, an events dispatch IID, and a ProgID. Every control has a vtable
// interface with a protected destructor and a DispatchTable mapping names and dispatch ids onto
// its member pointers. DispatchTableFor overloads let code pick a table from the interface pointer
// type. Only the tab control publishes event members (a single PreRefreshTab). The list and
// picture controls declare only event IIDs, with no event table. Dispatch ids are numbered from 1
// within each control, so the same id means different members on different controls.
inline constexpr CLSID CLSID_PdmTabs = MakeGuid("{7FFFCBCE-E35B-42CC-882F-58E1B5AC44C1}");
inline constexpr IID DIID__IPdmTabsEvents = MakeGuid("{72F82EBE-97A1-47D5-9EB4-6D8A15288F30}");
inline constexpr const wchar_t* kProgIdPdmTabs = L"Pagestrip.PdmTabs";

// The vtable order below is the binary layout callers compile against; the dispatch table binds by
// member pointer, so its array order need not follow it.
struct IPdmTabs : IDispatch {
  static constexpr IID kIid = MakeGuid("{618F3FF5-D72E-428E-B1DB-B4FF21AF27BD}");
  virtual HRESULT SetConnectionInfo(BSTR bstrVendorId, BSTR bstrCallingApp, BSTR bstrCallingAppVersion) = 0;
  // Seven strings describe the file, document and item identities and their revisions, plus the
  // selected object's type. Callers pass them before Refresh so the tab has the data for its
  // request.
  virtual HRESULT SetPreRequestData(BSTR bstrFileID, BSTR bstrFileRev, BSTR bstrDocID, BSTR bstrDocRev,
                                    BSTR bstrItemID, BSTR bstrItemRev, BSTR bstrSelectedObjectType) = 0;
  virtual HRESULT Refresh() = 0;
  virtual HRESULT put_Header(VARIANT newVal) = 0;
  virtual HRESULT put_Values(VARIANT newVal) = 0;
  // Header, Values and PreviewPicture are write-only from this interface: the table below
  // registers only puts for them, with no get.
  virtual HRESULT put_PreviewPicture(IDispatch* newVal) = 0;

 protected:
  // The protected destructor stops deletion through an IPdmTabs pointer; release goes through
  // reference counting.
  ~IPdmTabs() = default;
};

// Dispatch ids 1 to 6 follow vtable order here; put_Header and put_Values are exposed as the
// properties Header and Values, not under their C++ names.
inline constexpr DispMember kPdmTabsMembers[] = {
    DispMethod<&IPdmTabs::SetConnectionInfo>(L"SetConnectionInfo", 1),
    DispMethod<&IPdmTabs::SetPreRequestData>(L"SetPreRequestData", 2),
    DispMethod<&IPdmTabs::Refresh>(L"Refresh", 3),
    DispPropPut<&IPdmTabs::put_Header>(L"Header", 4),
    DispPropPut<&IPdmTabs::put_Values>(L"Values", 5),
    DispPropPut<&IPdmTabs::put_PreviewPicture>(L"PreviewPicture", 6),
};
inline constexpr DispatchTable kPdmTabsTable(IPdmTabs::kIid, kPdmTabsMembers);
// This overload is one of four in this header, one per control interface with a vtable.
inline const DispatchTable& DispatchTableFor(IPdmTabs*) { return kPdmTabsTable; }

// PreRefreshTab is the tab control's only event, so the events table holds just this id.
inline constexpr DISPID DISPID_PDMTABS_PREREFRESHTAB = 1;
// The event carries the tab's id as a LONG and the request text as a BSTR, in that order.
inline constexpr DispMember kPdmTabsEventsMembers[] = {
    DispEvent<void(LONG, BSTR)>(L"PreRefreshTab", DISPID_PDMTABS_PREREFRESHTAB).Names(L"nTabID", L"bstrRequest"),
};
// The events table uses DIID__IPdmTabsEvents, not the IPdmTabs IID, because it describes the
// outgoing interface.
inline constexpr DispatchTable kPdmTabsEventsTable(DIID__IPdmTabsEvents, kPdmTabsEventsMembers);

// ---- Rowpane: the list control -----------------------------------------------------------------

inline constexpr GUID LIBID_ROWPANELib = MakeGuid("{6198600F-E89E-46D8-B86C-335506E1DD29}");
inline constexpr CLSID CLSID_PdmList = MakeGuid("{81A6198D-DCEB-4FFE-A315-AF323DE62043}");
inline constexpr IID DIID__IPdmListEvents = MakeGuid("{D4E90929-3156-403B-91ED-6674796578F6}");
inline constexpr const wchar_t* kProgIdPdmList = L"Rowpane.PdmList";

struct IPdmList : IDispatch {
  static constexpr IID kIid = MakeGuid("{EAC23C3E-1411-4AD7-AB50-5BC76080F3D1}");
  // The column header and column values travel as VARIANTs, and the interface fixes no shape for
  // their contents.
  virtual HRESULT put_ColumnHeader(VARIANT newVal) = 0;
  virtual HRESULT put_ColumnValues(VARIANT newVal) = 0;
  virtual HRESULT Refresh() = 0;

 protected:
  ~IPdmList() = default;
};

// The list control's ids restart at 1, so dispatch id 1 here is ColumnHeader, while on the tab
// control it is SetConnectionInfo.
inline constexpr DispMember kPdmListMembers[] = {
    DispPropPut<&IPdmList::put_ColumnHeader>(L"ColumnHeader", 1),
    DispPropPut<&IPdmList::put_ColumnValues>(L"ColumnValues", 2),
    DispMethod<&IPdmList::Refresh>(L"Refresh", 3),
};
inline constexpr DispatchTable kPdmListTable(IPdmList::kIid, kPdmListMembers);
// This overload lets generic code fetch the list control's table from an IPdmList pointer.
inline const DispatchTable& DispatchTableFor(IPdmList*) { return kPdmListTable; }

// ---- Glimpsa: the picture controls -------------------------------------------------------------

inline constexpr GUID LIBID_GLIMPSALib = MakeGuid("{336DB692-9A91-4988-9F41-0432C6C51072}");
// Thumbnails has its own CLSID and ProgID, but its interface below exposes nothing beyond the
// preview picture shared with the other controls.
inline constexpr CLSID CLSID_PdmPicture = MakeGuid("{C3A893BC-08A9-4AF3-9043-584E2917E3D5}");
inline constexpr CLSID CLSID_PdmThumbnails = MakeGuid("{F108A0BA-7259-4E34-A048-A666EE783CA2}");
inline constexpr IID DIID__IPdmPictureEvents = MakeGuid("{A410F45A-2380-47F5-A221-15B29408C411}");
inline constexpr IID DIID__IPdmThumbnailsEvents = MakeGuid("{20B8CB2C-3A04-4E79-BB66-735CEFB95365}");
inline constexpr const wchar_t* kProgIdPdmPicture = L"Glimpsa.PdmPicture";
inline constexpr const wchar_t* kProgIdPdmThumbnails = L"Glimpsa.PdmThumbnails";

// The picture control, with the members of a hosted tab page as stubs.
struct IPdmPicture : IDispatch {
  // The property getters and setters below come in pairs sharing one dispatch id in the table: a
  // single property name with separate get and put or putref entries.
  static constexpr IID kIid = MakeGuid("{13AEF43F-7528-4479-B02E-2EDE50BFE633}");
  virtual HRESULT put_PreviewPicture(IDispatch* newVal) = 0;
  // Params is read with get and set with putref, so it takes an object reference rather than a
  // value put.
  virtual HRESULT get_Params(IDispatch** pVal) = 0;
  virtual HRESULT putref_Params(IDispatch* newVal) = 0;
  virtual HRESULT get_ParentValues(VARIANT* pVal) = 0;
  virtual HRESULT put_ParentValues(VARIANT newVal) = 0;
  virtual HRESULT get_ParentKeys(VARIANT* pVal) = 0;
  virtual HRESULT put_ParentKeys(VARIANT newVal) = 0;
  virtual HRESULT get_cacheFilePrefix(BSTR* pVal) = 0;
  virtual HRESULT put_cacheFilePrefix(BSTR newVal) = 0;
  virtual HRESULT get_SelectedKeys(VARIANT* pVal) = 0;
  virtual HRESULT get_SelectedValues(VARIANT* pVal) = 0;
  virtual HRESULT get_ObjectType(BSTR* pVal) = 0;
  virtual HRESULT CloseMe() = 0;
  // The success flag comes back through pbSuccessful, an out-parameter, separate from the HRESULT.
  virtual HRESULT Refresh(VARIANT_BOOL bRestore, VARIANT_BOOL* pbSuccessful) = 0;
  virtual HRESULT Init(IDispatch* XmlSection) = 0;
  virtual HRESULT get_ParentType(BSTR* pVal) = 0;
  virtual HRESULT put_ParentType(BSTR newVal) = 0;

 protected:
  ~IPdmPicture() = default;
};

// SelectedKeys, SelectedValues and ObjectType register only gets, so they are read-only through
// dispatch; each paired property reuses one id for both directions.
inline constexpr DispMember kPdmPictureMembers[] = {
    DispPropPut<&IPdmPicture::put_PreviewPicture>(L"PreviewPicture", 1),
    DispPropGet<&IPdmPicture::get_Params>(L"Params", 2),
    DispPropPutRef<&IPdmPicture::putref_Params>(L"Params", 2),
    DispPropGet<&IPdmPicture::get_ParentValues>(L"ParentValues", 3),
    DispPropPut<&IPdmPicture::put_ParentValues>(L"ParentValues", 3),
    DispPropGet<&IPdmPicture::get_ParentKeys>(L"ParentKeys", 4),
    DispPropPut<&IPdmPicture::put_ParentKeys>(L"ParentKeys", 4),
    DispPropGet<&IPdmPicture::get_cacheFilePrefix>(L"cacheFilePrefix", 5),
    DispPropPut<&IPdmPicture::put_cacheFilePrefix>(L"cacheFilePrefix", 5),
    DispPropGet<&IPdmPicture::get_SelectedKeys>(L"SelectedKeys", 6),
    DispPropGet<&IPdmPicture::get_SelectedValues>(L"SelectedValues", 7),
    DispPropGet<&IPdmPicture::get_ObjectType>(L"ObjectType", 8),
    DispMethod<&IPdmPicture::CloseMe>(L"CloseMe", 9),
    DispMethod<&IPdmPicture::Refresh>(L"Refresh", 10).Bool(0).Bool(1).Default(0, false),
    DispMethod<&IPdmPicture::Init>(L"Init", 11),
    DispPropGet<&IPdmPicture::get_ParentType>(L"ParentType", 12),
    DispPropPut<&IPdmPicture::put_ParentType>(L"ParentType", 12),
};
// The table is keyed by the picture control's own IID and holds 17 entries for 12 dispatch ids,
// because five properties have two entries each.
inline constexpr DispatchTable kPdmPictureTable(IPdmPicture::kIid, kPdmPictureMembers);
inline const DispatchTable& DispatchTableFor(IPdmPicture*) { return kPdmPictureTable; }

// The thumbnails control exposes only a preview picture setter, at dispatch id 1, on its vtable
// interface.
struct IPdmThumbnails : IDispatch {
  static constexpr IID kIid = MakeGuid("{6703B0B5-77C1-4680-AFD2-1AE95EC8436D}");
  virtual HRESULT put_PreviewPicture(IDispatch* newVal) = 0;

 protected:
  ~IPdmThumbnails() = default;
};

// A single put entry, so PreviewPicture cannot be read back through this table.
inline constexpr DispMember kPdmThumbnailsMembers[] = {
    DispPropPut<&IPdmThumbnails::put_PreviewPicture>(L"PreviewPicture", 1),
};
inline constexpr DispatchTable kPdmThumbnailsTable(IPdmThumbnails::kIid, kPdmThumbnailsMembers);
// This overload completes the set for the thumbnails control; it has no events table.
inline const DispatchTable& DispatchTableFor(IPdmThumbnails*) { return kPdmThumbnailsTable; }
