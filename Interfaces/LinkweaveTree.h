// The COM face of the dependency tree control "Linkweave.PdmTree": its interface IPdmTree, its
// outgoing interface _IPdmTreeEvents, the codes its Action event carries, and their dispatch tables.
#pragma once

#include "Interfaces/Linkweave.h"

// ---- The control's interface -------------------------------------------------------------------

// Tree item handles cross the interface as 32-bit signed integers.
struct IPdmTree : IDispatch {
  static constexpr IID kIid = IID_IPdmTree;
  virtual HRESULT SetConnectionInfo(BSTR bstrVendorId, BSTR bstrCallingApp, BSTR bstrCallingAppVersion) = 0;
  virtual HRESULT NewDataStructure(BSTR bstrUserName, BSTR bstrOriginatingApplication,
                                   IDependencyGen1** ppLinkweave) = 0;
  virtual HRESULT GetDataStructure(IDependencyGen1** ppLinkweave) = 0;
  virtual HRESULT Refresh() = 0;
  virtual HRESULT RefreshSubTree(LONG hParentTreeItem) = 0;
  virtual HRESULT RefreshTreeNode(LONG hTreeItem) = 0;
  virtual HRESULT GetObjectInfo(LONG nTreeItem, BSTR* pbstrFileID, BSTR* pbstrFileRev, BSTR* pbstrDocID,
                                BSTR* pbstrDocRev, BSTR* pbstrItemID, BSTR* pbstrItemRev,
                                BSTR* pbstrSelectedObjectType, VARIANT_BOOL* pbSuccessful) = 0;
  virtual HRESULT SetWorkingDirectory(BSTR bstrEditDir, BSTR bstrViewDir) = 0;
  virtual HRESULT FindFileNode(BSTR bstrCadUniqueID, LONG* phTreeNode) = 0;
  virtual HRESULT SetCurrentRootDesignVariant(BSTR bstrRootDesignVariantName) = 0;
  virtual HRESULT GetObjectsCollection(VARIANT* pvarFile, VARIANT* pvarDocuments, VARIANT* pvarItems) = 0;

 protected:
  ~IPdmTree() = default;
};

// Every output of IPdmTree is a plain out parameter (none is the dispatch result).
inline constexpr DispMember kPdmTreeMembers[] = {
    DispMethod<&IPdmTree::SetConnectionInfo>(L"SetConnectionInfo", 1),
    DispMethod<&IPdmTree::NewDataStructure>(L"NewDataStructure", 2).NoRetval(),
    DispMethod<&IPdmTree::GetDataStructure>(L"GetDataStructure", 3).NoRetval(),
    DispMethod<&IPdmTree::Refresh>(L"Refresh", 4),
    DispMethod<&IPdmTree::RefreshSubTree>(L"RefreshSubTree", 5),
    DispMethod<&IPdmTree::RefreshTreeNode>(L"RefreshTreeNode", 6),
    DispMethod<&IPdmTree::GetObjectInfo>(L"GetObjectInfo", 7).Bool(8).NoRetval(),
    DispMethod<&IPdmTree::SetWorkingDirectory>(L"SetWorkingDirectory", 8),
    DispMethod<&IPdmTree::FindFileNode>(L"FindFileNode", 9).NoRetval(),
    DispMethod<&IPdmTree::SetCurrentRootDesignVariant>(L"SetCurrentRootDesignVariant", 10),
    DispMethod<&IPdmTree::GetObjectsCollection>(L"GetObjectsCollection", 11).NoRetval(),
};
inline constexpr DispatchTable kPdmTreeTable(IID_IPdmTree, kPdmTreeMembers);
inline const DispatchTable& DispatchTableFor(IPdmTree*) { return kPdmTreeTable; }

// ---- The control's events ----------------------------------------------------------------------

inline constexpr DISPID DISPID_PDMTREE_COMPONENTSELECTED = 1;
inline constexpr DISPID DISPID_PDMTREE_ACTION = 2;
inline constexpr DISPID DISPID_PDMTREE_SYNCHEADER = 3;
inline constexpr DISPID DISPID_PDMTREE_SETDOCUMENTMANUALID = 4;
inline constexpr DISPID DISPID_PDMTREE_SETMANUALIDITEM = 5;
inline constexpr DISPID DISPID_PDMTREE_SETHASITEM = 6;
inline constexpr DISPID DISPID_PDMTREE_SYNCMULTIPLEHEADER = 7;

inline constexpr DispMember kPdmTreeEventsMembers[] = {
    DispEvent<void(LONG, BSTR)>(L"ComponentSelected", DISPID_PDMTREE_COMPONENTSELECTED)
        .Names(L"hTreeItem", L"bstrChildCadUniqueID"),
    DispEvent<void(LONG, BSTR, LONG)>(L"Action", DISPID_PDMTREE_ACTION)
        .Names(L"hTreeItem", L"bstrChildCadUniqueID", L"nPdmAction"),
    DispEvent<void(LONG, BSTR, BSTR, VARIANT, VARIANT)>(L"SyncHeader", DISPID_PDMTREE_SYNCHEADER)
        .Names(L"hTreeItem", L"bstrChildCadUniqueID", L"bstrPdmDocHeader", L"varLinkedItems",
               L"varLinkedItemsHeader"),
    DispEvent<void(LONG, BSTR, BSTR, BSTR, BSTR)>(L"SetDocumentManualID", DISPID_PDMTREE_SETDOCUMENTMANUALID)
        .Names(L"hTreeItem", L"bstrChildCadUniqueID", L"bstrDocID", L"bstrDocRev", L"bstrDocStatus"),
    DispEvent<void(LONG, BSTR, BSTR, BSTR, BSTR)>(L"SetManualIdItem", DISPID_PDMTREE_SETMANUALIDITEM)
        .Names(L"hTreeItem", L"bstrChildCadUniqueID", L"bstrItemID", L"bstrItemRev", L"bstrItemStatus"),
    DispEvent<void(LONG, BSTR, VARIANT_BOOL)>(L"SetHasItem", DISPID_PDMTREE_SETHASITEM)
        .Bool(2)
        .Names(L"hTreeItem", L"bstrChildCadUniqueID", L"bFileHasItem"),
    DispEvent<void(VARIANT, VARIANT, VARIANT, VARIANT)>(L"SyncMultipleHeader", DISPID_PDMTREE_SYNCMULTIPLEHEADER)
        .Names(L"varFilesNamesList", L"varPdmDocHeaders", L"varLinkedItems", L"varLinkedItemsHeader"),
};
inline constexpr DispatchTable kPdmTreeEventsTable(DIID__IPdmTreeEvents, kPdmTreeEventsMembers);

// ---- Codes of the Action event -----------------------------------------------------------------

// The commands of the tree's PDM menu, by command id. The control hands most of them to its host as
// an Action event whose code is the command id; the check-out commands it runs itself.
enum PDMTREE_COMMAND : LONG {
  ID_PDM_CAPTURE_DESIGN_VARIANTS = 32770,
  ID_PDM_LINK_TO_ITEM = 32771,
  ID_PDM_CLASSIFY = 32772,
  ID_PDM_MAP_CLASSIFICATION_ATTRIBUTES = 32773,
  ID_PDM_SAVE = 32774,
  ID_PDM_SAVE_AND_UNLOCK = 32775,
  ID_PDM_CHECK_IN = 32776,
  ID_PDM_CHECK_OUT = 32777,
  ID_PDM_CHECK_OUT_MAJOR = 32778,
  ID_PDM_CHANGE_OWNERSHIP = 32779,
  ID_PDM_DISPATCH_TO_BUSINESS_PROCESS = 32780,
  ID_PDM_OPEN_IN_WORKSPACE = 32796,
  ID_PDM_UPDATE = 32797,
  ID_PDM_DISPLAY_MAPPING = 32788,
  ID_PDM_ASSOCIATE_MAPPING_RULES = 32789,
  ID_PDM_REMOVE_ASSOCIATION = 32790,
  ID_PDM_FIND = 32798,
  ID_PDM_REFRESH = 32799,
};

// Action codes that no menu entry carries: "Open in Workspace..." and "Update..." give a code by the
// kind of the row they were chosen on.
enum PDMTREE_ACTION : LONG {
  PDM_ACTION_OPEN_FILE_OR_DOCUMENT = 32781,
  PDM_ACTION_OPEN_ITEM = 32782,
  PDM_ACTION_UPDATE_ITEM = 32783,
  PDM_ACTION_UPDATE_DOCUMENT = 32784,
  PDM_ACTION_UPDATE_FILE = 32785,
};
