// The COM face of the workspace control "Benchview.PdmWorkspace": its interface IPdmWorkspace, its
// outgoing interface _IPdmWorkspaceEvents (the tree control's events, passed on), ids and tables.
#pragma once

#include "Interfaces/Registration.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/Unknown.h"
#include "Platform/OleAuto/Variant.h"

// Each workspace member gets a fixed dispatch id through a dispatch table, and the tree's events
// get the same treatment through a second table. The ids and the ProgID are what a host uses to
// create the control and bind to it. The IPdmWorkspace vtable is what early-bound callers use,
// while kPdmWorkspaceTable maps late-bound names and ids onto the same vtable slots.
// DispatchTableFor picks the table from the pointer type. The events have no vtable interface, so
// only their table and dispatch ids are given.
inline constexpr GUID LIBID_BENCHVIEWLib = MakeGuid("{8535077A-3E50-4BFB-B874-AF9241D14E44}");
inline constexpr CLSID CLSID_PdmWorkspace = MakeGuid("{05C2FEAD-C581-4D00-8E2D-419C32350DC5}");
inline constexpr IID DIID__IPdmWorkspaceEvents = MakeGuid("{D328E4AF-D5B6-49C1-9300-73F1EC5D401E}");
inline constexpr const wchar_t* kProgIdPdmWorkspace = L"Benchview.PdmWorkspace";

// The order of the pure virtual members is the vtable layout, so reordering or inserting members
// breaks compiled callers even if the dispatch table is kept in step.
struct IPdmWorkspace : IDispatch {
  // Both the dispatch table and callers asking for this interface by IID rely on this constant.
  static constexpr IID kIid = MakeGuid("{1FFC747D-F084-4157-A3E2-3A790FC01E54}");
  virtual HRESULT SetConnectionInfo(BSTR bstrVendorId, BSTR bstrCallingApp, BSTR bstrCallingAppVersion) = 0;
  virtual HRESULT Refresh() = 0;
  // The tree control is handed back as a plain IUnknown, and the caller must query it for whatever
  // interface it needs.
  virtual HRESULT GetTreeCtrl(IUnknown** ppUnkTreeCtrl) = 0;
  virtual HRESULT GetTabsCtrl(IUnknown** ppUnkTabsCtrl) = 0;
  virtual HRESULT put_PreviewPicture(IDispatch* newVal) = 0;
  virtual HRESULT SetError(LONG nError, BSTR bstrDebugDescription, BSTR bstrSource) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT Connect() = 0;

 protected:
  // The destructor is protected, so code holding only an IPdmWorkspace pointer cannot delete the
  // object; the object's lifetime goes through its reference count.
  ~IPdmWorkspace() = default;
};

// Dispatch ids run from 1 to 8 in vtable order; each name is bound to the member pointer given as
// the template argument, not to its position in the array.
inline constexpr DispMember kPdmWorkspaceMembers[] = {
    DispMethod<&IPdmWorkspace::SetConnectionInfo>(L"SetConnectionInfo", 1),
    DispMethod<&IPdmWorkspace::Refresh>(L"Refresh", 2),
    DispMethod<&IPdmWorkspace::GetTreeCtrl>(L"GetTreeCtrl", 3).NoRetval(),
    DispMethod<&IPdmWorkspace::GetTabsCtrl>(L"GetTabsCtrl", 4).NoRetval(),
    DispPropPut<&IPdmWorkspace::put_PreviewPicture>(L"PreviewPicture", 5),
    DispMethod<&IPdmWorkspace::SetError>(L"SetError", 6),
    DispMethod<&IPdmWorkspace::Disconnect>(L"Disconnect", 7),
    DispMethod<&IPdmWorkspace::Connect>(L"Connect", 8),
};
inline constexpr DispatchTable kPdmWorkspaceTable(IPdmWorkspace::kIid, kPdmWorkspaceMembers);
// Callers choose this table by overload resolution on the pointer type, so every interface with a
// table needs an overload like this one.
inline const DispatchTable& DispatchTableFor(IPdmWorkspace*) { return kPdmWorkspaceTable; }

// The tree's events, dispatch id for dispatch id; the flag of SetHasItem travels as a 2-byte integer.
inline constexpr DISPID DISPID_PDMWORKSPACE_COMPONENTSELECTED = 1;
// The ids 1 to 7 match the entries of kPdmWorkspaceEventsMembers one for one; a handler that
// switches on these constants must stay in step with that table.
inline constexpr DISPID DISPID_PDMWORKSPACE_ACTION = 2;
inline constexpr DISPID DISPID_PDMWORKSPACE_SYNCHEADER = 3;
inline constexpr DISPID DISPID_PDMWORKSPACE_SETMANUALIDDOCUMENT = 4;
inline constexpr DISPID DISPID_PDMWORKSPACE_SETMANUALIDITEM = 5;
inline constexpr DISPID DISPID_PDMWORKSPACE_SETHASITEM = 6;
inline constexpr DISPID DISPID_PDMWORKSPACE_SYNCMULTIPLEHEADER = 7;

// Each entry gives the event's C++ signature, which fixes the argument types packed for the call,
// and its parameter names in order; Names must list as many names as the signature has parameters.
inline constexpr DispMember kPdmWorkspaceEventsMembers[] = {
    DispEvent<void(LONG, BSTR)>(L"ComponentSelected", DISPID_PDMWORKSPACE_COMPONENTSELECTED)
        .Names(L"hTreeItem", L"bstrChildCadUniqueID"),
    DispEvent<void(LONG, BSTR, LONG)>(L"Action", DISPID_PDMWORKSPACE_ACTION)
        .Names(L"hTreeItem", L"bstrChildCadUniqueID", L"nPdmAction"),
    DispEvent<void(LONG, BSTR, BSTR, VARIANT, VARIANT)>(L"SyncHeader", DISPID_PDMWORKSPACE_SYNCHEADER)
        .Names(L"hTreeItem", L"bstrChildCadUniqueID", L"bstrPdmDocHeader", L"varLinkedItems",
               L"varLinkedItemsHeader"),
    DispEvent<void(LONG, BSTR, BSTR, BSTR, BSTR)>(L"SetManualIdDocument", DISPID_PDMWORKSPACE_SETMANUALIDDOCUMENT)
        .Names(L"hTreeItem", L"bstrChildCadUniqueID", L"bstrDocID", L"bstrDocRev", L"bstrDocStatus"),
    DispEvent<void(LONG, BSTR, BSTR, BSTR, BSTR)>(L"SetManualIdItem", DISPID_PDMWORKSPACE_SETMANUALIDITEM)
        .Names(L"hTreeItem", L"bstrChildCadUniqueID", L"bstrItemID", L"bstrItemRev", L"bstrItemStatus"),
    DispEvent<void(LONG, BSTR, SHORT)>(L"SetHasItem", DISPID_PDMWORKSPACE_SETHASITEM)
        .Names(L"hTreeItem", L"bstrChildCadUniqueID", L"bFileHasItem"),
    DispEvent<void(VARIANT, VARIANT, VARIANT, VARIANT)>(L"SyncMultipleHeader", DISPID_PDMWORKSPACE_SYNCMULTIPLEHEADER)
        .Names(L"varFilesNamesList", L"varPdmDocHeaders", L"varLinkedItems", L"varLinkedItemsHeader"),
};
// The table is keyed by the outgoing interface's dispatch IID, since no vtable interface exists
// for the events.
inline constexpr DispatchTable kPdmWorkspaceEventsTable(DIID__IPdmWorkspaceEvents, kPdmWorkspaceEventsMembers);
