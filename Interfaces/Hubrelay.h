// The COM face of the hub program Hubrelay: its interfaces, class ids, ProgIDs, enumerations and
// the dispatch tables through which late-bound callers (and calls between processes) reach them.
//
// Interface pointers of the hub's own interfaces that travel as [in] parameters are declared as
// IDispatch* (the callee asks the object for the interface it needs), so that a proxy or any
// dispatch object can be passed; out parameters keep their interface type.
#pragma once

#include "Interfaces/Registration.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/HResult.h"
#include "Platform/OleAuto/Unknown.h"
#include "Platform/OleAuto/Variant.h"

// ---- Library, application, interface and class ids ------------------------------------------------

inline constexpr GUID LIBID_HUBRELAYLib = MakeGuid("{38CBF1CD-803C-42FA-897B-B4A4799A8A88}");
// The hub's AppID. COM reads the AppID key in the registry for an out-of-process server's launch
// and access settings, so this value has to match the one written at registration, or those
// settings will not be found.
inline constexpr GUID APPID_Hubrelay = MakeGuid("{ED0579FD-DF68-4C18-8DB6-19B757FCE265}");

// Each interface id here appears twice below: as its interface's kIid and as the IID its
// DispatchTable is built with. The two always stay the same value because the second is written in
// terms of the first.
inline constexpr IID IID_IHubrelayApp = MakeGuid("{9E193AD9-F6E0-46DA-B72C-89D35228A034}");
// Used as IAddin2Xml::kIid and as the key of kAddin2XmlTable. That interface's vtable and dispatch
// table are generated from one member list.
inline constexpr IID IID_IAddin2Xml = MakeGuid("{9CF70746-21FD-49E0-9AC5-C53A2EA81116}");
// The id of the incoming callback interface ICallbackCP, whose four OpenFile methods have plain
// by-value parameters only.
inline constexpr IID IID_ICallbackCP = MakeGuid("{A9B867BF-2B87-4031-B336-2AFEBEB3FB39}");
// The DIID prefix marks a dispatch-only interface. No C++ struct declares _ICallbackCPEvents;
// kCallbackCPEventsTable alone describes it, so a sink receives its members only through Invoke
// with dispids 1 to 4.
inline constexpr IID DIID__ICallbackCPEvents = MakeGuid("{9F17797E-FDB7-42AD-8531-EA105FDE55B6}");
// The id of IPDM2Hubrelay, whose single method takes five strings.
inline constexpr IID IID_IPDM2Hubrelay = MakeGuid("{CDEFC149-F42E-4B1B-B53E-0BE0A44145E5}");

// Class ids are what CoCreateInstance takes. Each one pairs by name with the ProgIDs further down,
// which the registry maps to a class id.
inline constexpr CLSID CLSID_HubrelayApp = MakeGuid("{60B80CDB-0F5E-49D5-B006-D0CC341C2A09}");
// The same GUID is spelled out as text in kAddin2XmlServerKey below. That key is a literal string,
// not built from this value, so both must be changed together or lookups through the key will miss
// this class.
inline constexpr CLSID CLSID_Addin2Xml = MakeGuid("{55420D6F-4437-4EFC-9C21-CA25696A3251}");
// The add-in request class's local server registration: its value names the hub program, beside
// which the hub's clients look for the pending-open marker.
inline constexpr wchar_t kAddin2XmlServerKey[] = L"CLSID\\{55420D6F-4437-4EFC-9C21-CA25696A3251}\\LocalServer32";
// The class id for the callback object. Its ProgIDs below are spelled with a lower-case
// "callbackCP".
inline constexpr CLSID CLSID_CallbackCP = MakeGuid("{CA71B54B-C1E4-43A0-9B55-E2794229A6A0}");
// The class id under which the running hub registers the PDM2Hubrelay class object.
inline constexpr CLSID CLSID_PDM2Hubrelay = MakeGuid("{6440FECC-408E-44B0-8C32-1F70C5354037}");
// The class id under which the hub's registration enters PDM2Hubrelay in the registry: its
// LocalServer32 value is how other programs find the hub's installation folder.
inline constexpr CLSID CLSID_PDM2HubrelayRegistered = MakeGuid("{3023F0A5-17CB-11D5-8E9C-005056A6C598}");

// Version-independent ProgIDs; the versioned form adds ".1".
inline constexpr const wchar_t* kProgIdHubrelayApp = L"Hubrelay.HubrelayApp";
// The versioned ProgID binds a client to version 1 of the class. By COM convention, the
// version-independent form above follows whichever version the registry's CurVer entry names.
inline constexpr const wchar_t* kProgIdHubrelayApp1 = L"Hubrelay.HubrelayApp.1";
// The ProgID pair of the add-in request class whose LocalServer32 key is given above.
inline constexpr const wchar_t* kProgIdAddin2Xml = L"Hubrelay.Addin2Xml";
inline constexpr const wchar_t* kProgIdAddin2Xml1 = L"Hubrelay.Addin2Xml.1";
// Registry key names are compared without regard to case, so a lookup of this ProgID with a
// capital C reaches the same key.
inline constexpr const wchar_t* kProgIdCallbackCP = L"Hubrelay.callbackCP";
inline constexpr const wchar_t* kProgIdCallbackCP1 = L"Hubrelay.callbackCP.1";
// The ProgID pair for PDM2Hubrelay, one name shared by the two class ids declared above.
inline constexpr const wchar_t* kProgIdPDM2Hubrelay = L"Hubrelay.PDM2Hubrelay";
inline constexpr const wchar_t* kProgIdPDM2Hubrelay1 = L"Hubrelay.PDM2Hubrelay.1";

// ---- Enumerations of the type library ---------------------------------------------------------------

typedef enum tagUSERROLE_TYPE {
  // Login's pnUserRole is a LONG holding one of these values. UNRECOGNIZED is zero, so a LONG that
  // was never written reads as no role at all.
  UNRECOGNIZED = 0,
  // The values are numbered 1 to 8 without gaps. They travel as bare integers between processes
  // and are compiled into callers, so renumbering any of them changes what every built caller
  // reads.
  OBSERVER = 1,
  LIMTED_USER = 2,
  INITIATOR = 3,
  DESIGNER = 4,
  SPECIALIST = 5,
  APPROVER = 6,
  PROJECT_ADMINISTRATOR = 7,
  // The highest role value; a LONG above 8 or below 0 matches none of these enumerators.
  GENERAL_ADMINISTRATOR = 8,
} USERROLE_TYPE;

// VIXInvokeAction's nAction and ICallbackCP's actionIn carry these values as LONG. Both sides of a
// call compare integers 0 to 4, not a typed enum.
typedef enum tagQUERY_ACTION_TYPE {
  // Zero, so a zero-initialised action LONG reads as QUERY_OPEN.
  QUERY_OPEN = 0,
  QUERY_VIEW = 1,
  QUERY_CHECKOUT = 2,
  QUERY_CHECKOUT_MAJOR = 3,
  // The last action value; nothing in this list is above 4.
  QUERY_TOPDOWN = 4,
} QUERY_ACTION_TYPE;

// Seven values, 0 to 6 without gaps. Like the other enumerations here, they cross the interface as
// a LONG.
typedef enum tagPDM_SYNC_TYPE {
  PDM_SYNC_TYPE_UPDATE = 0,
  PDM_SYNC_TYPE_PARENT_UPDATE = 1,
  PDM_SYNC_TYPE_READ_ONLY = 2,
  PDM_SYNC_TYPE_CHECKIN = 3,
  PDM_SYNC_TYPE_PARENT_CHECKIN = 4,
  PDM_SYNC_TYPE_CHECKOUT = 5,
  // The highest sync value. A new value must take 7 or above so that the existing numbers keep
  // their meaning for built callers.
  PDM_SYNC_TYPE_READ_ONLY_NO_MESSAGE = 6,
} PDM_SYNC_TYPE;

// Also declared by the mapping rules (Shared/MappingRules.h); whichever comes first declares it.
#ifndef SUITE_MAPPING_DIRECTION_TYPES_DEFINED
#define SUITE_MAPPING_DIRECTION_TYPES_DEFINED
// The guard macro is defined before the enum, so a second declaration in any include order is
// skipped. The two declarations must list the same names and values; otherwise a translation
// unit's view of the enum depends on which header it includes first.
typedef enum tagMAPPING_DIRECTION_TYPES {
  MAP_TO_PDM = 0,
  MAP_TO_PDM_ONLY = 1,
  MAP_TO_CAD = 2,
  MAP_TO_CAD_ONLY = 3,
  MAP_TO_BOTH_DIRECTION = 4,
  // MAP_ANY_OPTION, 5, is the highest direction value.
  MAP_ANY_OPTION = 5,
} MAPPING_DIRECTION_TYPES;
#endif

// Eight status values, 0 to 7 without gaps.
typedef enum tagEO_STATUS_TYPES {
  EO_STATUS_UNKNOWN = 0,
  EO_STATUS_UNDEFINED = 1,
  EO_STATUS_IN_PROGRESS = 2,
  EO_STATUS_COMPLETED = 3,
  EO_STATUS_REJECTED = 4,
  EO_STATUS_SUSPENDED = 5,
  EO_STATUS_FAILED = 6,
  EO_STATUS_FULLY_REJECTED = 7,
} EO_STATUS_TYPES;

// Constants used for GetTableFields to indicate attribute type: the bit of each of the server's
// ATTR_TYPE codes "1" to "11" (8, 128 and 2048 belong to no code).
typedef enum tagHPDM_ATTR_TYPE {
  // Each enumerator is a distinct single bit, so an OR of several has a value no single enumerator
  // has. For example, HPDM_ATTR_1 | HPDM_ATTR_4 is 1 + 16 = 17.
  HPDM_ATTR_1 = 1,
  HPDM_ATTR_2 = 2,
  HPDM_ATTR_3 = 4,
  HPDM_ATTR_4 = 16,
  HPDM_ATTR_5 = 32,
  HPDM_ATTR_6 = 64,
  HPDM_ATTR_7 = 256,
  HPDM_ATTR_8 = 512,
  HPDM_ATTR_9 = 1024,
  HPDM_ATTR_10 = 4096,
  // The highest bit in use is 8192 (bit 13). All eleven bits together sum to 14199, well inside
  // the LONG that carries them as GetTableFields' attrTypeIn.
  HPDM_ATTR_11 = 8192,
} HPDM_ATTR_TYPE;

// The step types the hub reports (the interface's other values are never reported).
typedef enum tagEO_STEP_TYPES {
  // The step values keep the interface's numbering rather than counting up: 0, 1, then 5.
  EO_STEP_GUI_UNASSIGNED = 0,
  EO_STEP_GUI_USER = 1,
  // Five, not 2, so these three values cannot serve as indexes into a three-element list; a LONG
  // step type has to be compared with the constants themselves.
  EO_STEP_GUI_GROUP = 5,
} EO_STEP_TYPES;

// Enumerations travel as 4-byte integers: parameters of these types are declared LONG below.

// ---- IAddin2Xml ------------------------------------------------------------------------------------
//
// The add-in request interface: the member list below is the one source of its vtable order, its
// dispatch ids and its dispatch table. Each entry: X(kind, C++ name, dispatch name, dispid,
// (parameters), modifiers of the table entry). VARIANT_BOOL parameters are marked with Bool(i);
// [in, out] pointers with InOut(i); a last pointer that is a plain [out] (not the dispatch result)
// with NoRetval().
#define HUBRELAY_ADDIN2XML_MEMBERS(X)                                                                       \
  X(DispMethod, AdviseAddinCallback, L"AdviseAddinCallback", 0x1, (IDispatch * pAddinCallback), )           \
  X(DispMethod, SetAddinPreferences, L"SetAddinPreferences", 0x2,                                           \
    (BSTR bstrEditDir, BSTR bstrViewDir, VARIANT_BOOL bActiveVersion), .Bool(2))                            \
  X(DispMethod, Query, L"Query", 0x3, (VARIANT_BOOL bModal), .Bool(0))                                      \
  X(DispMethod, GetCurrentPdmDocHeader, L"GetCurrentPdmDocHeader", 0x4,                                     \
    (BSTR bstrFileName, BSTR bstrHeaderInfo, BSTR * pPdmDocHeader), )                                       \
  X(DispMethod, MarkCheckedOut, L"MarkCheckedOut", 0x5,                                                     \
    (VARIANT_BOOL bMajorChange, BSTR * pPdmDocHeader, VARIANT_BOOL * pbSuccessful),                         \
    .Bool(0).InOut(1).Bool(2).NoRetval())                                                                   \
  X(DispMethod, ReadTitleBlockInfo, L"ReadTitleBlockInfo", 0x6,                                             \
    (BSTR fileName, BSTR pdmDocHeader, VARIANT attributeNamesIn, VARIANT * pAttributeValuesOut), .NoRetval()) \
  X(DispMethod, WriteTitleBlockInfo, L"WriteTitleBlockInfo", 0x7,                                           \
    (BSTR fileName, BSTR pdmDocHeader, VARIANT attributeNamesValuesIn, BSTR titleBlockTypeIn,               \
     BSTR pageSizeIn, BSTR drawingScaleIn), )                                                               \
  X(DispMethod, ProcessXmlCmd, L"ProcessXmlCmd", 0x8,                                                       \
    (BSTR bstrXml, BSTR * pbstrResponse, VARIANT_BOOL * pbSucceded), .Bool(2).NoRetval())                   \
  X(DispMethod, Update, L"Update", 0x9,                                                                     \
    (BSTR bstrUpdateXml, VARIANT_BOOL checkInFlagIn, VARIANT * pFileNames, VARIANT * pPdmDocHeaders),       \
    .Bool(1).NoRetval())                                                                                    \
  X(DispMethod, GetTableFields, L"GetTableFields", 0xa,                                                     \
    (BSTR tableNameIn, LONG attrTypeIn, VARIANT * pFieldNamesOut), .NoRetval())                             \
  X(DispMethod, CreatePdmObject, L"CreatePdmObject", 0xb,                                                   \
    (BSTR tableNameIn, BSTR * pObjectIdIn, BSTR * pRevisionIdIn, VARIANT_BOOL * pbExists),                  \
    .InOut(1).InOut(2).Bool(3))                                                                             \
  X(DispMethod, DoesObjectExist, L"DoesObjectExist", 0xc,                                                   \
    (BSTR tableNameIn, BSTR objectIdIn, BSTR objectRevisionIn, VARIANT_BOOL * pbExists), .Bool(3))          \
  X(DispMethod, GetPartList, L"GetPartList", 0xd,                                                           \
    (BSTR pdmDocHeader, BSTR * pRootItemDesc, VARIANT * pChildItems), .NoRetval())                          \
  X(DispMethod, CreateRootItem, L"CreateRootItem", 0xe,                                                     \
    (BSTR * pPdmDocHeader, BSTR * pItemId, BSTR * pItemRevision, VARIANT_BOOL * pbExists),                  \
    .InOut(0).InOut(1).InOut(2).Bool(3))                                                                    \
  X(DispMethod, SyncPdmDocHeaders, L"SyncPdmDocHeaders", 0xf,                                               \
    (LONG SyncType, VARIANT varFilesNamesList, VARIANT * pvarPdmDocHeaders, VARIANT_BOOL * pbSuccessful),   \
    .InOut(2).Bool(3).NoRetval())                                                                           \
  X(DispMethod, UpdateMetaData, L"UpdateMetaData", 0x10,                                                    \
    (BSTR bstrUpdateXml, VARIANT_BOOL checkInFlagIn, BSTR * pbstrUpdateResponse, VARIANT * pFileNames,      \
     VARIANT * pPdmDocHeaders),                                                                             \
    .Bool(1).NoRetval())                                                                                    \
  X(DispMethod, TransferFiles, L"TransferFiles", 0x11,                                                      \
    (BSTR bstrUpdateResponse, BSTR bstrRootPdmDocHeaders, VARIANT_BOOL checkInFlagIn), .Bool(2))            \
  X(DispMethod, IsFieldReadOnly, L"IsFieldReadOnly", 0x12,                                                  \
    (BSTR bstrTable, BSTR bstrField, VARIANT_BOOL * pbReadOnly), .Bool(2))                                  \
  X(DispMethod, BlockOpen, L"BlockOpen", 0x13, (), )                                                        \
  X(DispMethod, UnblockOpen, L"UnblockOpen", 0x14, (), )                                                    \
  X(DispMethod, Open, L"Open", 0x15,                                                                        \
    (BSTR bstrTable, BSTR bstrId, BSTR bstrRevision, BSTR bstrOriginatingApp, LONG action), )               \
  X(DispMethod, ImpactSummary, L"ImpactSummary", 0x16,                                                      \
    (BSTR pdmDocHeader, BSTR * pDocDescription, VARIANT * pReportArray), .NoRetval())                       \
  X(DispMethod, SyncHeaderROModified, L"SyncHeaderROModified", 0x17,                                        \
    (VARIANT_BOOL bSave, BSTR bstrFileName, BSTR * pPdmDocHeader, VARIANT_BOOL * pbSuccessful),             \
    .Bool(0).InOut(2).Bool(3).NoRetval())                                                                   \
  X(DispMethod, GetLastError, L"GetLastError", 0x18,                                                        \
    (VARIANT * pvarErrorCode, VARIANT * pvarErrorDescription, VARIANT * pvarErrorParams), .NoRetval())      \
  X(DispMethod, SetDisplayError, L"SetDisplayError", 0x19, (VARIANT_BOOL bExternal), .Bool(0))              \
  X(DispMethod, GetWorkingPreferences, L"GetWorkingPreferences", 0x1b,                                      \
    (VARIANT * pvarPreferences, VARIANT_BOOL * pbSuccessful), .Bool(1).NoRetval())                          \
  X(DispMethod, SetWorkingPreferences, L"SetWorkingPreferences", 0x1c,                                      \
    (VARIANT varPreferences, VARIANT_BOOL * pbSuccessful), .Bool(1).NoRetval())                             \
  X(DispMethod, ChangeOwner, L"ChangeOwner", 0x1e,                                                          \
    (BSTR bstrFileName, BSTR bstrHeaderInfo, BSTR bstrNewOwner, BSTR * pbstrNewHeaderInfo,                  \
     VARIANT_BOOL * pbSucceded),                                                                            \
    .Bool(4).NoRetval())                                                                                    \
  X(DispMethod, OpenWorkspace, L"OpenWorkspace", 0x1f,                                                      \
    (BSTR bstrFileName, BSTR bstrHeaderInfo, VARIANT_BOOL * pbSucceded), .Bool(2).NoRetval())               \
  X(DispMethod, IsFileReadOnly, L"IsFileReadOnly", 0x20,                                                    \
    (BSTR bstrFileName, BSTR bstrHeaderInfo, VARIANT_BOOL * pbReadOnly), .Bool(2).NoRetval())               \
  X(DispMethod, CreateObject, L"CreateObject", 0x21,                                                        \
    (BSTR tableNameIn, BSTR * pObjectIdIn, BSTR * pRevisionIdIn), .InOut(1).InOut(2))                       \
  X(DispMethod, ReleaseOwnership, L"ReleaseOwnership", 0x22,                                                \
    (BSTR bstrFileName, BSTR bstrHeaderInfo, BSTR * pbstrNewHeaderInfo, VARIANT_BOOL * pbSucceded),         \
    .Bool(3).NoRetval())                                                                                    \
  X(DispMethod, AttachToBusinessProcess, L"AttachToBusinessProcess", 0x23,                                  \
    (BSTR bstrFileName, BSTR bstrHeaderInfo, BSTR bstrEoID, VARIANT_BOOL bAttachItem,                       \
     VARIANT_BOOL bAttachDoc, VARIANT_BOOL bLaunch, VARIANT_BOOL * pbSucceded),                             \
    .Bool(3).Bool(4).Bool(5).Bool(6).NoRetval())                                                            \
  X(DispMethod, GetDesignVariantItems, L"GetDesignVariantItems", 0x25,                                      \
    (BSTR bstrFileName, BSTR bstrHeaderInfo, VARIANT * pvarOutColumnNames, VARIANT * pvarOutDesignVariants), \
    .NoRetval())                                                                                            \
  X(DispMethod, SetUserForBusinessProcessFirstStep, L"SetUserForBusinessProcessFirstStep", 0x26,            \
    (BSTR bstrEoID, BSTR bstrRouteID, VARIANT_BOOL * pbSucceded), .Bool(2).NoRetval())                      \
  X(DispMethod, LaunchBusinessProcess, L"LaunchBusinessProcess", 0x27,                                      \
    (BSTR bstrEoID, VARIANT_BOOL * pbSucceded), .Bool(1).NoRetval())                                        \
  X(DispMethod, GetCurrentTask, L"GetCurrentTask", 0x28,                                                    \
    (BSTR bstrEoID, BSTR * pbstrRouteID, LONG * pnStatus, BSTR * pbstrStepID, LONG * pnStepType,            \
     BSTR * pbstrAssignedToUser, VARIANT_BOOL * pbSucceded),                                                \
    .Bool(6).NoRetval())                                                                                    \
  X(DispMethod, OpenTaskList, L"OpenTaskList", 0x29, (VARIANT_BOOL * pbSucceded), .Bool(0).NoRetval())      \
  X(DispMethod, AssignTask, L"AssignTask", 0x2a,                                                            \
    (BSTR bstrEoID, BSTR bstrRouteID, BSTR bstrStepID, BSTR bstrUserID, LONG nStepType,                     \
     VARIANT_BOOL * pbSucceded),                                                                            \
    .Bool(5).NoRetval())                                                                                    \
  X(DispMethod, PutBackGroupTask, L"PutBackGroupTask", 0x2b,                                                \
    (BSTR bstrEoID, BSTR bstrRouteID, BSTR bstrStepID, VARIANT_BOOL * pbSucceded), .Bool(3).NoRetval())     \
  X(DispMethod, OpenWorkspaceStepAttachedItem, L"OpenWorkspaceStepAttachedItem", 0x2c,                      \
    (BSTR bstrEoID, BSTR bstrRouteID, BSTR bstrStepID, VARIANT_BOOL * pbSucceded), .Bool(3).NoRetval())     \
  X(DispMethod, ApproveTask, L"ApproveTask", 0x2d,                                                          \
    (BSTR bstrEoID, BSTR bstrRouteID, BSTR bstrStepID, VARIANT_BOOL * pbSucceded), .Bool(3).NoRetval())     \
  X(DispMethod, SyncPdmDocHeadersWithConfigurations, L"SyncPdmDocHeadersWithConfigurations", 0x2e,          \
    (LONG SyncType, VARIANT varFilesNamesList, VARIANT * pvarPdmDocHeaders, VARIANT * pvarLinkedItems,      \
     VARIANT * pvarLinkedItemsHeader, VARIANT_BOOL * pbSuccessful),                                         \
    .InOut(2).Bool(5).NoRetval())                                                                           \
  X(DispMethod, SyncHeaderROModifiedWithConfigurations, L"SyncHeaderROModifiedWithConfigurations", 0x2f,    \
    (VARIANT_BOOL bSave, BSTR bstrFileName, BSTR * pPdmDocHeader, VARIANT * pvarLinkedItems,                \
     VARIANT * pvarLinkedItemsHeader, VARIANT_BOOL * pbSuccessful),                                         \
    .Bool(0).InOut(2).Bool(5).NoRetval())                                                                   \
  X(DispMethod, MarkCheckedOutWithConfigurations, L"MarkCheckedOutWithConfigurations", 0x30,                \
    (VARIANT_BOOL bMajorChange, BSTR * pPdmDocHeader, VARIANT * pvarLinkedItems,                            \
     VARIANT * pvarLinkedItemsHeader, VARIANT_BOOL * pbSuccessful),                                         \
    .Bool(0).InOut(1).Bool(4).NoRetval())                                                                   \
  X(DispMethod, GetCurrentPdmDocHeaderWithConfigurations, L"GetCurrentPdmDocHeaderWithConfigurations", 0x31, \
    (BSTR bstrFileName, BSTR bstrHeaderInfo, VARIANT * pvarLinkedItems, VARIANT * pvarLinkedItemsHeader,    \
     BSTR * pPdmDocHeader), )                                                                               \
  X(DispMethod, UpdateMetaDataCompleteEdit, L"UpdateMetaDataCompleteEdit", 0x32,                            \
    (BSTR bstrUpdateXml, VARIANT_BOOL checkInFlagIn, VARIANT_BOOL completeEditFlagIn,                       \
     BSTR * pbstrUpdateResponse, VARIANT * pFileNames, VARIANT * pPdmDocHeaders),                           \
    .Bool(1).Bool(2).NoRetval())                                                                            \
  X(DispMethod, TransferFilesCompleteEdit, L"TransferFilesCompleteEdit", 0x33,                              \
    (BSTR bstrUpdateResponse, BSTR bstrRootPdmDocHeaders, VARIANT_BOOL checkInFlagIn,                       \
     VARIANT_BOOL completeEditFlagIn),                                                                      \
    .Bool(2).Bool(3))                                                                                       \
  X(DispMethod, UpdateCompleteEdit, L"UpdateCompleteEdit", 0x34,                                            \
    (BSTR bstrUpdateXml, VARIANT_BOOL checkInFlagIn, VARIANT_BOOL completeEditFlagIn, VARIANT * pFileNames, \
     VARIANT * pPdmDocHeaders),                                                                             \
    .Bool(1).Bool(2).NoRetval())                                                                            \
  X(DispPropPut, put_ShowSyncronizationReport, L"ShowSyncronizationReport", 0x35, (LONG value), )           \
  X(DispMethod, tmpDoesObjectExist, L"tmpDoesObjectExist", 0x36,                                            \
    (BSTR tableNameIn, BSTR objectIdIn, BSTR objectRevisionIn, BSTR * pbstrStatus, VARIANT_BOOL * pbExists), \
    .Bool(4))                                                                                               \
  X(DispMethod, ObjectCreate, L"ObjectCreate", 0x37,                                                        \
    (BSTR bstrObjectLogicName, VARIANT varFields, VARIANT_BOOL bShowDialog, VARIANT * pvarOutFields,        \
     VARIANT_BOOL * pbSuccessful),                                                                          \
    .Bool(2).Bool(4).NoRetval())                                                                            \
  X(DispMethod, ObjectUpdate, L"ObjectUpdate", 0x38,                                                        \
    (BSTR bstrObjectLogicName, VARIANT varFields, VARIANT_BOOL bShowDialog, VARIANT * pvarOutFields,        \
     VARIANT_BOOL * pbSuccessful),                                                                          \
    .Bool(2).Bool(4).NoRetval())                                                                            \
  X(DispMethod, ObjectDelete, L"ObjectDelete", 0x39,                                                        \
    (BSTR bstrObjectLogicName, VARIANT varFields, VARIANT_BOOL bDeleteAllVersions,                          \
     VARIANT_BOOL * pbSuccessful),                                                                          \
    .Bool(2).Bool(3).NoRetval())                                                                            \
  X(DispMethod, CreateLink, L"CreateLink", 0x3a,                                                            \
    (BSTR bstrLinkName, VARIANT varAdditionalLinkFields, BSTR bstrObjectType1, BSTR bstrKey1,               \
     BSTR bstrRevision1, VARIANT varAdditionalFields1, BSTR bstrObjectType2, BSTR bstrKey2,                 \
     BSTR bstrRevision2, VARIANT varAdditionalFields2, VARIANT * pvarOutFields, VARIANT_BOOL * pbSuccessful), \
    .Bool(11).NoRetval())                                                                                   \
  X(DispMethod, UpdateLink, L"UpdateLink", 0x3b,                                                            \
    (BSTR bstrLinkName, VARIANT varAdditionalLinkFields, BSTR bstrObjectType1, BSTR bstrKey1,               \
     BSTR bstrRevision1, VARIANT varAdditionalFields1, BSTR bstrObjectType2, BSTR bstrKey2,                 \
     BSTR bstrRevision2, VARIANT varAdditionalFields2, VARIANT * pvarOutFields, VARIANT_BOOL * pbSuccessful), \
    .Bool(11).NoRetval())                                                                                   \
  X(DispMethod, DeleteLink, L"DeleteLink", 0x3c,                                                            \
    (BSTR bstrLinkName, VARIANT varAdditionalLinkFields, BSTR bstrObjectType1, BSTR bstrKey1,               \
     BSTR bstrRevision1, VARIANT varAdditionalFields1, BSTR bstrObjectType2, BSTR bstrKey2,                 \
     BSTR bstrRevision2, VARIANT varAdditionalFields2, VARIANT_BOOL * pbSuccessful),                        \
    .Bool(10).NoRetval())                                                                                   \
  X(DispMethod, AdviseAddinCallbackDV, L"AdviseAddinCallbackDV", 0x3d, (IDispatch * pAddinCallback), )      \
  X(DispMethod, UploadFile, L"UploadFile", 0x3e,                                                            \
    (BSTR bstrFileKey, BSTR bstrFileRev, BSTR bstrFileName, BSTR bstrFullPath, VARIANT_BOOL completeEditFlagIn, \
     VARIANT_BOOL * pbSuccessful),                                                                          \
    .Bool(4).Bool(5).NoRetval())                                                                            \
  X(DispMethod, QueryTaskRelatedObjects, L"QueryTaskRelatedObjects", 0x3f,                                  \
    (BSTR bstrEoID, BSTR bstrRouteID, BSTR bstrStepID, VARIANT_BOOL bObjectItem, VARIANT * pvarObjectValues, \
     VARIANT * pvarObjectHeader, VARIANT_BOOL * pbSucceded),                                                \
    .Bool(3).Bool(6).NoRetval())                                                                            \
  X(DispMethod, OpenWorkspaceForObject, L"OpenWorkspaceForObject", 0x40,                                    \
    (BSTR bstrObjectType, BSTR bstrObjectKey, BSTR bstrObjectRevision, BSTR bstrObjectStatus,               \
     VARIANT_BOOL * pbSucceded),                                                                            \
    .Bool(4).NoRetval())                                                                                    \
  X(DispMethod, ObjectDisplay, L"ObjectDisplay", 0x41,                                                      \
    (BSTR bstrObjectLogicName, VARIANT varFields, VARIANT_BOOL bShowDialog, VARIANT * pvarOutFields,        \
     VARIANT_BOOL * pbSuccessful),                                                                          \
    .Bool(2).Bool(4).NoRetval())                                                                            \
  X(DispMethod, GetMappingValues, L"GetMappingValues", 0x42,                                                \
    (BSTR bstrFullName, BSTR bstrPdmDocHeader, VARIANT varDesignVariantItems, BSTR bstrApplicationName,     \
     BSTR bstrTemplateName, LONG nDirection, VARIANT varAdditionalMappingToIntegration,                     \
     VARIANT * pvarAttributeValuesOut, VARIANT * pvarAttributeValuesOutDV, VARIANT_BOOL * pbSuccessful),    \
    .Bool(9).NoRetval())                                                                                    \
  X(DispMethod, GetMappingRules, L"GetMappingRules", 0x43,                                                  \
    (BSTR bstrApplicationName, BSTR bstrTemplateName, LONG nDirection, VARIANT * pvarMappingRules,          \
     VARIANT * pvarMappingRulesDV, VARIANT_BOOL * pbSuccessful),                                            \
    .Bool(5).NoRetval())                                                                                    \
  X(DispMethod, ShowMapping, L"ShowMapping", 0x44,                                                          \
    (BSTR bstrApplicationName, BSTR bstrTemplateName, VARIANT varAdditionalFields,                          \
     VARIANT varFileSpecificMappingRules, VARIANT varFileSpecificMappingRulesDV,                            \
     BSTR * pbstrSelectedTemplateName, VARIANT * pvarFileSpecificMappingRules,                              \
     VARIANT * pvarFileSpecificMappingRulesDV, VARIANT_BOOL * pbSuccessful),                                \
    .Bool(8).NoRetval())                                                                                    \
  X(DispMethod, ShowClassifyMapping, L"ShowClassifyMapping", 0x45,                                          \
    (BSTR bstrApplicationName, BSTR bstrTemplateName, BSTR bstrCategoryID, VARIANT varAdditionalFields,     \
     VARIANT varFileClassificationMappingRules, VARIANT varFileClassificationMappingRulesDV,                \
     BSTR * pbstrSelectedCategoryID, VARIANT * pvarFileClassificationMappingRules,                          \
     VARIANT * pvarFileClassificationMappingRulesDV, VARIANT_BOOL * pbSuccessful),                          \
    .Bool(9).NoRetval())                                                                                    \
  X(DispMethod, ClassifyObjects, L"ClassifyObjects", 0x46,                                                  \
    (BSTR bstrClassifyRequestXml, VARIANT * pvarFailureList, VARIANT_BOOL * pbSuccessful), .Bool(2).NoRetval()) \
  X(DispMethod, ObjectDeleteChildren, L"ObjectDeleteChildren", 0x47,                                        \
    (BSTR bstrObjectLogicName, BSTR bstrKey, BSTR bstrRevision, VARIANT_BOOL * pbSuccessful),               \
    .Bool(3).NoRetval())                                                                                    \
  X(DispMethod, ObjectCheckIn, L"ObjectCheckIn", 0x48,                                                      \
    (BSTR bstrObjectLogicName, BSTR bstrKey, BSTR bstrRevision, VARIANT_BOOL bUnlockDataset,                \
     VARIANT_BOOL * pbSuccessful),                                                                          \
    .Bool(3).Bool(4).NoRetval())                                                                            \
  X(DispMethod, ObjectCheckOut, L"ObjectCheckOut", 0x49,                                                    \
    (BSTR bstrObjectLogicName, BSTR bstrKey, BSTR bstrRevision, VARIANT_BOOL bCheckOutMajor,                \
     VARIANT_BOOL bLockDataset, VARIANT_BOOL bManualRevision, VARIANT_BOOL * pbSuccessful),                 \
    .Bool(3).Bool(4).Bool(5).Bool(6).NoRetval())                                                            \
  X(DispMethod, ObjectAuthorizeToProject, L"ObjectAuthorizeToProject", 0x4a,                                \
    (BSTR bstrObjectLogicName, BSTR bstrKey, BSTR bstrRevision, BSTR bstrProjectID, VARIANT_BOOL bRecursive, \
     VARIANT_BOOL * pbSuccessful),                                                                          \
    .Bool(4).Bool(5).NoRetval())                                                                            \
  X(DispMethod, SetError, L"SetError", 0x4b, (LONG nError, BSTR bstrDebugDescription, BSTR bstrSource), )   \
  X(DispMethod, ShowWFEditor, L"ShowWFEditor", 0x4c,                                                        \
    (BSTR bstrEoID, BSTR bstrRouteID, VARIANT_BOOL * pbSuccessful), .Bool(2).NoRetval())                    \
  X(DispMethod, SelectiveCheckOut, L"SelectiveCheckOut", 0x4d,                                              \
    (VARIANT varFilesNamesList, VARIANT varPdmDocHeaders, VARIANT * pvarFilesNamesList,                     \
     VARIANT * pvarPdmDocHeaders, VARIANT * pvarLinkedItems, VARIANT * pvarLinkedItemsHeader,               \
     VARIANT_BOOL * pbSuccessful),                                                                          \
    .Bool(6))                                                                                               \
  X(DispMethod, SelectiveCheckOutTree, L"SelectiveCheckOutTree", 0x4e,                                      \
    (VARIANT_BOOL bMajorChange, BSTR bstrPdmDocHeader, VARIANT * pvarFilesNamesList,                        \
     VARIANT * pvarPdmDocHeaders, VARIANT * pvarLinkedItems, VARIANT * pvarLinkedItemsHeader,               \
     VARIANT_BOOL * pbSuccessful),                                                                          \
    .Bool(0).Bool(6))                                                                                       \
  X(DispMethod, ImpactReport, L"ImpactReport", 0x4f,                                                        \
    (VARIANT_BOOL bCheckIn, BSTR bstrRootPdmDocHeaders, VARIANT varNotEditableLinkedFiles,                  \
     VARIANT_BOOL * pbSuccessful),                                                                          \
    .Bool(0).Bool(3).NoRetval())                                                                            \
  X(DispMethod, DownloadFile, L"DownloadFile", 0x50,                                                        \
    (BSTR bstrFileKey, BSTR bstrFileRev, BSTR bstrFileName, BSTR bstrFullPath, VARIANT_BOOL * pbSuccessful), \
    .Bool(4).NoRetval())                                                                                    \
  X(DispMethod, QueryTable, L"QueryTable", 0x51,                                                            \
    (BSTR bstrSearchObject, VARIANT varQUERIED_OBJECTS_LINKS, VARIANT varCriteria, VARIANT varSelectedFields, \
     VARIANT varQueryControl, VARIANT * pvarResultArray, VARIANT * pvarResultColumnNames, BSTR * pbstrResult, \
     VARIANT_BOOL * pbSuccessful),                                                                          \
    .Bool(8).NoRetval())                                                                                    \
  X(DispMethod, QueryForAllReleasedFiles, L"QueryForAllReleasedFiles", 0x52,                                \
    (BSTR bstrORIGINATING_APP, VARIANT varSelectFields, VARIANT varAdditionalCriteriaForReleasedFiles,      \
     VARIANT * pvarQueryResult, VARIANT * pvarQueryResultHeader, VARIANT_BOOL * pbSuccessful),              \
    .Bool(5).NoRetval())                                                                                    \
  X(DispMethod, SyncPdmDocHeadersWithConfigurations1, L"SyncPdmDocHeadersWithConfigurations1", 0x53,        \
    (LONG SyncType, VARIANT varFilesNamesList, VARIANT * pvarPdmDocHeaders, VARIANT * pvarLinkedItems,      \
     VARIANT * pvarLinkedItemsHeader, VARIANT * pvarAdditionalAttributes, VARIANT_BOOL * pbSuccessful),     \
    .InOut(2).Bool(6).NoRetval())                                                                           \
  X(DispMethod, SyncHeaderROModifiedWithConfigurations1, L"SyncHeaderROModifiedWithConfigurations1", 0x54,  \
    (VARIANT_BOOL bSave, BSTR bstrFileName, BSTR * pPdmDocHeader, VARIANT * pvarLinkedItems,                \
     VARIANT * pvarLinkedItemsHeader, VARIANT * pvarAdditionalAttributes, VARIANT_BOOL * pbSuccessful),     \
    .Bool(0).InOut(2).Bool(6).NoRetval())                                                                   \
  X(DispMethod, GetCurrentPdmDocHeaderWithConfigurations1, L"GetCurrentPdmDocHeaderWithConfigurations1", 0x55, \
    (BSTR bstrFileName, BSTR bstrHeaderInfo, VARIANT * pvarLinkedItems, VARIANT * pvarLinkedItemsHeader,    \
     VARIANT * pvarAdditionalAttributes, BSTR * pPdmDocHeader), )                                           \
  X(DispMethod, MarkCheckedOutWithConfigurations1, L"MarkCheckedOutWithConfigurations1", 0x56,              \
    (VARIANT_BOOL bMajorChange, BSTR * pPdmDocHeader, VARIANT * pvarLinkedItems,                            \
     VARIANT * pvarLinkedItemsHeader, VARIANT * pvarAdditionalAttributes, VARIANT_BOOL * pbSuccessful),     \
    .Bool(0).InOut(1).Bool(5).NoRetval())                                                                   \
  X(DispMethod, SelectiveCheckOut1, L"SelectiveCheckOut1", 0x57,                                            \
    (VARIANT varFilesNamesList, VARIANT varPdmDocHeaders, VARIANT * pvarFilesNamesList,                     \
     VARIANT * pvarPdmDocHeaders, VARIANT * pvarLinkedItems, VARIANT * pvarLinkedItemsHeader,               \
     VARIANT * pvarAdditionalAttributes, VARIANT_BOOL * pbSuccessful),                                      \
    .Bool(7))                                                                                               \
  X(DispMethod, SelectiveCheckOutTree1, L"SelectiveCheckOutTree1", 0x58,                                    \
    (VARIANT_BOOL bMajorChange, BSTR bstrPdmDocHeader, VARIANT * pvarFilesNamesList,                        \
     VARIANT * pvarPdmDocHeaders, VARIANT * pvarLinkedItems, VARIANT * pvarLinkedItemsHeader,               \
     VARIANT * pvarAdditionalAttributes, VARIANT_BOOL * pbSuccessful),                                      \
    .Bool(0).Bool(7))                                                                                       \
  X(DispMethod, GetWorkingPreferencesByName, L"GetWorkingPreferencesByName", 0x59,                          \
    (BSTR bstrPreferenceName, BSTR * pbstrPreferenceValue, VARIANT_BOOL * pbSuccessful), .Bool(2).NoRetval())

// The vtable comes from expanding the member list with a macro that declares each entry as a pure
// virtual, in list order, after IDispatch's seven methods. There are 86 entries, so inserting,
// removing or reordering one shifts every later slot and breaks callers built against the old
// layout. The dispids are written by hand and skip 0x1a, 0x1d and 0x24, so a new entry needs an id
// no other entry uses.
struct IAddin2Xml : IDispatch {
  // The same IID as the dispatch table below; both take IID_IAddin2Xml.
  static constexpr IID kIid = IID_IAddin2Xml;
// Each X entry becomes "virtual HRESULT name params = 0;", with the parenthesised parameter list
// pasted whole; kind, dispatch name, id and modifiers are dropped. The Query entry, for instance,
// yields "virtual HRESULT Query(VARIANT_BOOL bModal) = 0;". The property setter
// put_ShowSyncronizationReport becomes an ordinary method in its slot.
#define HUBRELAY_DECLARE_MEMBER(kind, name, dispName, id, params, mods) virtual HRESULT name params = 0;
  // Expands to one pure virtual per list entry. The macro is undefined right after, so the table
  // below can expand the same list with its own X.
  HUBRELAY_ADDIN2XML_MEMBERS(HUBRELAY_DECLARE_MEMBER)
#undef HUBRELAY_DECLARE_MEMBER

 protected:
  // Protected and non-virtual, so code holding an IAddin2Xml* cannot delete through it; the
  // object's lifetime is governed through AddRef and Release only.
  ~IAddin2Xml() = default;
};

// An IAddin2Xml* sits in a VARIANT as its IDispatch (the interface's first base).
namespace disp_detail {
// disp_detail::Slot gives, for one parameter type, the VARTYPE it travels as (vt) and where its
// value sits inside a VARIANT (Ptr). This specialization covers IAddin2Xml*, the type behind
// Login's ppUvoInterfaceOut.
template <>
struct Slot<IAddin2Xml*> {
  // VT_DISPATCH rather than VT_UNKNOWN, so a late-bound receiver sees an ordinary dispatch object
  // and can call its members by name.
  static constexpr VARTYPE vt = VT_DISPATCH;
  // Casts the address of the VARIANT's storage, not the pointer value, so no base-class adjustment
  // happens. This is correct only while IDispatch sits at offset zero of IAddin2Xml, which single
  // inheritance from IDispatch gives.
  static IAddin2Xml** Ptr(VARIANT& v) { return reinterpret_cast<IAddin2Xml**>(&v.pdispVal); }
};
}  // namespace disp_detail

// The same list expanded a second time, into one DispMember per entry:
// kind<&IAddin2Xml::name>(dispName, id) followed by the entry's modifiers. MarkCheckedOut, for
// example, becomes DispMethod<&IAddin2Xml::MarkCheckedOut>(L"MarkCheckedOut",
// 0x5).Bool(0).InOut(1).Bool(2).NoRetval(). Since vtable and table share one source, a method's
// slot, name and dispid cannot drift apart.
inline constexpr DispMember kAddin2XmlMembers[] = {
#define HUBRELAY_TABLE_ENTRY(kind, name, dispName, id, params, mods) kind<&IAddin2Xml::name>(dispName, id) mods,
    HUBRELAY_ADDIN2XML_MEMBERS(HUBRELAY_TABLE_ENTRY)
#undef HUBRELAY_TABLE_ENTRY
};
// Binds the member array to the interface id; the array's order matches the vtable order because
// both come from one list.
inline constexpr DispatchTable kAddin2XmlTable(IID_IAddin2Xml, kAddin2XmlMembers);
// The overload is chosen by the static type of its unnamed argument alone; the pointer's value is
// never read, so a null IAddin2Xml* selects this table.
inline const DispatchTable& DispatchTableFor(IAddin2Xml*) { return kAddin2XmlTable; }

// ---- IHubrelayApp ------------------------------------------------------------------------------------

struct IHubrelayApp : IDispatch {
  // Same value as the IID kHubrelayAppTable is built with.
  static constexpr IID kIid = IID_IHubrelayApp;
  // pnUserRole receives a USERROLE_TYPE.
  virtual HRESULT Login(BSTR bstrVendorId, BSTR bstrCallingApp, BSTR bstrCallingAppVersion, BSTR bstrServerHost,
                        BSTR bstrPassword, VARIANT_BOOL bChange, VARIANT_BOOL bSilent,
                        BSTR* pbstrConnectionTagInOut, BSTR* pbstrUserNameInOut, BSTR* pbstrProjectIdInOut,
                        LONG* pnUserRole, IAddin2Xml** ppUvoInterfaceOut) = 0;
  // The table marks pbConnectedOut, parameter 1, with Bool(1) and gives no NoRetval. That makes it
  // the VARIANT_BOOL result of a late-bound IsConnected call rather than a by-reference argument.
  virtual HRESULT IsConnected(BSTR bstrVendorId, VARIANT_BOOL* pbConnectedOut) = 0;
  virtual HRESULT InvokeVIX() = 0;
  // nAction is a QUERY_ACTION_TYPE.
  virtual HRESULT VIXInvokeAction(BSTR bstrObjectName, BSTR bstrObjectKey, BSTR bstrObjectRevision,
                                  BSTR bstrOriginationApplication, LONG nAction, IDispatch* pICallingApp) = 0;
  virtual HRESULT AboutDialog(BSTR bstrCallingApp, BSTR bstrCallingAppVersion) = 0;
  virtual HRESULT Test() = 0;

 protected:
  ~IHubrelayApp() = default;
};

// For Login, parameters 5 and 6 (bChange, bSilent) are VARIANT_BOOL, and 7 to 9 (connection tag,
// user name, project id) are in/out strings whose incoming values the caller supplies. With no
// NoRetval, the last pointer, ppUvoInterfaceOut at index 11, is the dispatch result, and
// pnUserRole at index 10 is a plain out argument.
inline constexpr DispMember kHubrelayAppMembers[] = {
    DispMethod<&IHubrelayApp::Login>(L"Login", 1).Bool(5).Bool(6).InOut(7).InOut(8).InOut(9),
    DispMethod<&IHubrelayApp::IsConnected>(L"IsConnected", 2).Bool(1),
    DispMethod<&IHubrelayApp::InvokeVIX>(L"InvokeVIX", 3),
    DispMethod<&IHubrelayApp::VIXInvokeAction>(L"VIXInvokeAction", 4),
    DispMethod<&IHubrelayApp::AboutDialog>(L"AboutDialog", 5),
    DispMethod<&IHubrelayApp::Test>(L"Test", 6),
};
// Built from IID_IHubrelayApp, the same id as IHubrelayApp::kIid.
inline constexpr DispatchTable kHubrelayAppTable(IID_IHubrelayApp, kHubrelayAppMembers);
// Selected by the static pointer type only, as with the other DispatchTableFor overloads.
inline const DispatchTable& DispatchTableFor(IHubrelayApp*) { return kHubrelayAppTable; }

// ---- ICallbackCP and its events -------------------------------------------------------------------------

// actionIn carries a QUERY_ACTION_TYPE; the VARIANTs the string arrays of the open pipeline.
struct ICallbackCP : IDispatch {
  // Same id the callback table below is keyed by.
  static constexpr IID kIid = IID_ICallbackCP;
  // Its parameters line up with the Open event (dispid 1) of the events table: a LONG followed by
  // two VARIANTs. Each OpenFile variant matches the event with its own dispid in the same way.
  virtual HRESULT OpenFile(LONG actionIn, VARIANT fileNames, VARIANT pdmDocHeaders) = 0;
  // OpenFile plus the linked items and their header, matching OpenDV's five parameters.
  virtual HRESULT OpenFileDV(LONG actionIn, VARIANT fileNames, VARIANT pdmDocHeaders, VARIANT varLinkedItems,
                             VARIANT varLinkedItemsHeader) = 0;
  // Six parameters; the sixth is the parent-child links of the files.
  virtual HRESULT OpenFileDV1(LONG actionIn, VARIANT fileNames, VARIANT pdmDocHeaders, VARIANT varLinkedItems,
                              VARIANT varLinkedItemsHeader, VARIANT varFilesParentChildLinks) = 0;
  // Same arity and types as OpenFileDV1, but the sixth argument carries additional attributes. The
  // caller picks the method by what it passes, and the two reach different dispids, 3 and 4.
  virtual HRESULT OpenFileDV2(LONG actionIn, VARIANT fileNames, VARIANT pdmDocHeaders, VARIANT varLinkedItems,
                              VARIANT varLinkedItemsHeader, VARIANT varAdditionalAttributes) = 0;

 protected:
  // Protected non-virtual destructor: release goes through Release, never through delete on this
  // type.
  ~ICallbackCP() = default;
};

// No entry carries modifiers. Every parameter is passed by value, so these calls have no out
// arguments and no dispatch result beyond the HRESULT.
inline constexpr DispMember kCallbackCPMembers[] = {
    DispMethod<&ICallbackCP::OpenFile>(L"OpenFile", 1),
    DispMethod<&ICallbackCP::OpenFileDV>(L"OpenFileDV", 2),
    DispMethod<&ICallbackCP::OpenFileDV1>(L"OpenFileDV1", 3),
    DispMethod<&ICallbackCP::OpenFileDV2>(L"OpenFileDV2", 4),
};
// Keyed by IID_ICallbackCP, equal to ICallbackCP::kIid.
inline constexpr DispatchTable kCallbackCPTable(IID_ICallbackCP, kCallbackCPMembers);
// Overload chosen by the ICallbackCP* type; the argument is unnamed and never read.
inline const DispatchTable& DispatchTableFor(ICallbackCP*) { return kCallbackCPTable; }

// _ICallbackCPEvents: what a client's sink receives.
inline constexpr DispMember kCallbackCPEventMembers[] = {
    DispEvent<void(LONG, VARIANT, VARIANT)>(L"Open", 1),
    DispEvent<void(LONG, VARIANT, VARIANT, VARIANT, VARIANT)>(L"OpenDV", 2),
    DispEvent<HRESULT(LONG, VARIANT, VARIANT, VARIANT, VARIANT, VARIANT)>(L"OpenDV1", 3),
    DispEvent<HRESULT(LONG, VARIANT, VARIANT, VARIANT, VARIANT, VARIANT)>(L"OpenDV2", 4),
};
// The events table has no DispatchTableFor overload and no C++ interface behind it. Each entry's
// signature is spelled in its DispEvent type: Open and OpenDV are void, while OpenDV1 and OpenDV2
// return HRESULT.
inline constexpr DispatchTable kCallbackCPEventsTable(DIID__ICallbackCPEvents, kCallbackCPEventMembers);

// ---- IPDM2Hubrelay -----------------------------------------------------------------------------------------

struct IPDM2Hubrelay : IDispatch {
  // Same id as kPDM2HubrelayTable's IID.
  static constexpr IID kIid = IID_IPDM2Hubrelay;
  // All five arguments are strings, actionIn included, unlike the LONG action the callback
  // interface takes. Nothing comes back but the HRESULT, which is why its table entry has no
  // modifiers.
  virtual HRESULT PassQueryResults(BSTR actionIn, BSTR objectTypeIn, BSTR idIn, BSTR revIn, BSTR statusIn) = 0;

 protected:
  // Protected non-virtual destructor, so the object is released through Release and not deleted
  // through this type.
  ~IPDM2Hubrelay() = default;
};

// One method at dispid 1, with no Bool, InOut or NoRetval marks because every parameter is an
// input BSTR.
inline constexpr DispMember kPDM2HubrelayMembers[] = {
    DispMethod<&IPDM2Hubrelay::PassQueryResults>(L"PassQueryResults", 1),
};
// Keyed by IID_IPDM2Hubrelay, equal to IPDM2Hubrelay::kIid.
inline constexpr DispatchTable kPDM2HubrelayTable(IID_IPDM2Hubrelay, kPDM2HubrelayMembers);
// Overload picked by the IPDM2Hubrelay* type alone; the pointer is never read.
inline const DispatchTable& DispatchTableFor(IPDM2Hubrelay*) { return kPDM2HubrelayTable; }
