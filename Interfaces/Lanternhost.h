// The COM face of the Office host Lanternhost: the shared host object "VixOffice.CMain", its
// interface _CMain (in slot order, with its dispatch ids) and its event interface __CMain.
#pragma once

#include "Interfaces/Linkweave.h"
#include "Interfaces/Registration.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/HResult.h"
#include "Platform/OleAuto/Unknown.h"
#include "Platform/OleAuto/Variant.h"

// Type-library id of the host; the class, interface and event ids below belong to it.
inline constexpr GUID LIBID_VixOffice = MakeGuid("{5884B4A4-7DEF-4A7F-853D-163E38DE259B}");
// Class id of the shared host object that the ProgID kProgIdCMain names.
inline constexpr CLSID CLSID_CMain = MakeGuid("{49B1F12D-1417-468B-ACAF-6F47AE2B921E}");
// kIid and kCMainTable are both built from this id, so the C++ type and its dispatch table resolve
// to the same interface.
inline constexpr IID IID__CMain = MakeGuid("{2B839542-110E-4BD2-941A-1C28C554095B}");
// Dispatch interface id under which the event table kCMainEventsTable is registered.
inline constexpr IID DIID___CMain = MakeGuid("{F2FB32DA-A670-4DE3-A9D8-9D644B59ADDA}");
inline constexpr GUID GUID_ToolBarState = MakeGuid("{838107E5-E9E0-432A-BBBC-C4D5BB618316}");
inline constexpr const wchar_t* kProgIdCMain = L"VixOffice.CMain";

typedef enum tagToolBarState {
  StateConnected = 0,
  StateDisconnected = 1,
} ToolBarState;

// Texts are BSTRs, arrays VARIANTs holding arrays of VARIANT; in/out arguments are pointers.
// Enumerations travel as LONG, 16-bit integers as SHORT.
struct _CMain : IDispatch {
  static constexpr IID kIid = IID__CMain;
  // Declaration order is the vtable slot order callers depend on; inserting, removing or
  // reordering a method shifts every later slot. UserRole and UserName are read-only properties,
  // registered through DispPropGet.
  virtual HRESULT get_UserRole(LONG* pVal) = 0;
  virtual HRESULT get_UserName(BSTR* pVal) = 0;
  // Table flags use zero-based parameter positions: InOut(6) is pbstrConnectionTagInOut, 7 to 9
  // are the user name, project id and role pointers, and 13 is strReturn. Positions 12 and 14
  // (bSilent, bPiRename) are VARIANT_BOOLs, and bPiRename defaults to false when a late-bound
  // caller leaves it out.
  virtual HRESULT IConnect(BSTR bstrVendorId, BSTR bstrCallingApp, BSTR bstrVersion, BSTR bstrServerHost,
                           BSTR bstrPassword, BSTR bChange, BSTR* pbstrConnectionTagInOut,
                           BSTR* pbstrUserNameInOut, BSTR* pbstrProjectIdInOut, LONG* pbstrUserRole,
                           BSTR strDestinOpenDir, BSTR strDestinViewDir, VARIANT_BOOL bSilent, BSTR* strReturn,
                           VARIANT_BOOL bPiRename) = 0;
  virtual HRESULT IIsConnected(BSTR bstrVendorId, VARIANT_BOOL* pResult) = 0;
  virtual HRESULT IDisconnect() = 0;
  // In the table, positions 2 and 3 are flagged Bool, the pointers 4 to 8 InOut, the trailing
  // VARIANTs 10 to 12 (header, doc id, revision) Optional, and pResult at 13 Bool.
  virtual HRESULT IRegisterLinkedFilesAndLinks(BSTR strParentFileFullPath, SHORT iNumLevels, VARIANT_BOOL bCheckIn,
                                               VARIANT_BOOL bCompleteEdit, VARIANT* arrFiles,
                                               VARIANT* arrPdmDocHeaders, BSTR* strUpdateResponse, BSTR* strXml,
                                               BSTR* strReturn, BSTR strUserName, VARIANT strPdmDocHeader,
                                               VARIANT strDocID, VARIANT strDocRev, VARIANT_BOOL* pResult) = 0;
  // objCallingClass is flagged InOut at position 0, so the caller's IDispatch slot is passed by
  // reference.
  virtual HRESULT IOpen(IDispatch** objCallingClass) = 0;
  virtual HRESULT IOpenCheckedOut(BSTR strPdmDocHeader) = 0;
  virtual HRESULT ICheckOut(BSTR* strPdmDocHeader, BSTR* strReturn) = 0;
  virtual HRESULT IGetTableFields(BSTR strTableName, VARIANT* arrTableFields, BSTR* strReturn) = 0;
  virtual HRESULT IReadTitleBlockInfo(BSTR strFullFileName, VARIANT arrTableFields, VARIANT* arrValues,
                                      BSTR strCurrentPdmDocHeader, BSTR* strReturn) = 0;
  // Dispatch ids are not contiguous: this one is 0x6003000d, after 0x6003000a for
  // IReadTitleBlockInfo.
  virtual HRESULT CallApp2OpenFile(LONG actionIn, VARIANT arrFileNames, VARIANT arrPdmDocHeaders) = 0;
  virtual HRESULT OfficeApplsCount(SHORT* pCount) = 0;
  virtual HRESULT ITransferFiles(BSTR pstrUpdateResponse, BSTR bstrRootPdmDocHeaders, VARIANT_BOOL bCheckIn,
                                 VARIANT arrFiles, VARIANT* pResult) = 0;
  virtual HRESULT DoesObjectExist(BSTR strObject, BSTR strObjectKey, BSTR strRevision, VARIANT_BOOL* pResult) = 0;
  virtual HRESULT GetStatus(BSTR strPdmDocHeader, VARIANT* pResult) = 0;
  virtual HRESULT GetDocKeyAndRevision(BSTR strPdmDocHeader, BSTR* strDocID, BSTR* strRevision,
                                       BSTR* strFileName) = 0;
  // bEditable: optional; left out it arrives as VT_ERROR DISP_E_PARAMNOTFOUND (C++ callers pass null).
  virtual HRESULT SyncHeaderInfo(BSTR* strPdmDocHeader, BSTR strFileName, SHORT intSyncType, BSTR* strReturn,
                                 VARIANT* bEditable) = 0;
  virtual HRESULT IRegisterFile(BSTR* strFileName, BSTR strPdmDocHeader, BSTR* strUpdateResponse, BSTR* strXml,
                                BSTR* strReturn, BSTR strUserName, VARIANT* arrPdmDocHeader,
                                BSTR strMappingTemplate) = 0;
  virtual HRESULT IChangeOwner(BSTR strFileName, BSTR* strPdmDocHeader, BSTR strNewUser, BSTR* strReturn) = 0;
  virtual HRESULT IOpenInWS(BSTR strFileName, BSTR* strPdmDocHeader, BSTR* strReturn) = 0;
  // All twelve parameters are pointers, and the table flags positions 0 to 11 InOut; pbSuccessful
  // at 11 is also flagged Bool, so it travels as a VARIANT_BOOL by reference.
  virtual HRESULT ICreateLink(BSTR* bstrLinkName, VARIANT* varAdditionalLinkFields, BSTR* bstrObjectType1,
                              BSTR* bstrKey1, BSTR* bstrRevision1, VARIANT* varAdditionalFields1,
                              BSTR* bstrObjectType2, BSTR* bstrKey2, BSTR* bstrRevision2,
                              VARIANT* varAdditionalFields2, VARIANT* pvarOutFields, VARIANT_BOOL* pbSuccessful) = 0;
  // mobjDep at position 4 is InOut and relies on the Slot specialization below to travel as an
  // IDispatch reference. bToCad at 8 is Bool and defaults to false.
  virtual HRESULT GetMapping(VARIANT strMappingTemplate, VARIANT strFileName, VARIANT strPdmDocHeader,
                             LONG nDirection, ILinkweaveCreator** mobjDep, VARIANT* arrMappingRules,
                             VARIANT* arrAttributeValuesOut, VARIANT* arrAttributeValuesOutDV,
                             VARIANT_BOOL bToCad) = 0;
  // Positions 5 to 7 are InOut; bSuccessful at 8 is both Bool and InOut.
  virtual HRESULT ShowMapping(BSTR strApplicationName, BSTR strTemplateName, VARIANT arrAdditionalFields,
                              VARIANT arrFileSpecificMappingRules, VARIANT arrFileSpecificMappingRulesDV,
                              BSTR* strSelectedTemplateName, VARIANT* arrFileSpecificMappingRulesOut,
                              VARIANT* arrFileSpecificMappingRulesDVOut, VARIANT_BOOL* bSuccessful) = 0;
  virtual HRESULT UpdateVixObject(VARIANT strObjectType, VARIANT strDocHeader, VARIANT_BOOL* pResult) = 0;
  virtual HRESULT GetPI_FileName(BSTR strPdmDocHeader, BSTR strFileName, VARIANT* pResult) = 0;
  // bPiRename, the first parameter, is the one flagged Bool here.
  virtual HRESULT ISetWorkingPreferences(VARIANT_BOOL bPiRename, BSTR strDestinOpenDir, BSTR strDestinViewDir) = 0;

 protected:
  // Protected and non-virtual, so code outside cannot delete an object through a _CMain pointer;
  // its lifetime goes through the IUnknown reference count.
  ~_CMain() = default;
};

// An ILinkweaveCreator* sits in a VARIANT as its IDispatch (the interface's first base).
namespace disp_detail {
// Lets the dispatch templates carry ILinkweaveCreator* arguments, as GetMapping's mobjDep, which
// no generic slot would match.
template <>
struct Slot<ILinkweaveCreator*> {
  // The VARIANT is tagged VT_DISPATCH rather than VT_UNKNOWN, matching the IDispatch base.
  static constexpr VARTYPE vt = VT_DISPATCH;
  // Returns the VARIANT's own pdispVal storage as ILinkweaveCreator**, so a pointer the method
  // writes there becomes the VARIANT's IDispatch. This relies on IDispatch being the first base,
  // which gives both pointer types the same address.
  static ILinkweaveCreator** Ptr(VARIANT& v) { return reinterpret_cast<ILinkweaveCreator**>(&v.pdispVal); }
};
}  // namespace disp_detail

// Each entry binds a vtable slot by member pointer and states its dispatch id, so table order need
// not follow id order; for example, UserName (0x68030000) follows UserRole (0x68030001). Ids have
// gaps, so a new member needs its exact id rather than the next free number.
inline constexpr DispMember kCMainMembers[] = {
    DispPropGet<&_CMain::get_UserRole>(L"UserRole", 0x68030001),
    DispPropGet<&_CMain::get_UserName>(L"UserName", 0x68030000),
    DispMethod<&_CMain::IConnect>(L"IConnect", 0x60030002)
        .InOut(6).InOut(7).InOut(8).InOut(9).Bool(12).InOut(13).Bool(14).Default(14, false),
    DispMethod<&_CMain::IIsConnected>(L"IIsConnected", 0x60030003).Bool(1),
    DispMethod<&_CMain::IDisconnect>(L"IDisconnect", 0x60030004),
    DispMethod<&_CMain::IRegisterLinkedFilesAndLinks>(L"IRegisterLinkedFilesAndLinks", 0x60030005)
        .Bool(2).Bool(3).InOut(4).InOut(5).InOut(6).InOut(7).InOut(8).Optional(10).Optional(11).Optional(12)
        .Bool(13),
    DispMethod<&_CMain::IOpen>(L"IOpen", 0x60030006).InOut(0),
    DispMethod<&_CMain::IOpenCheckedOut>(L"IOpenCheckedOut", 0x60030007),
    DispMethod<&_CMain::ICheckOut>(L"ICheckOut", 0x60030008).InOut(0).InOut(1),
    DispMethod<&_CMain::IGetTableFields>(L"IGetTableFields", 0x60030009).InOut(1).InOut(2),
    DispMethod<&_CMain::IReadTitleBlockInfo>(L"IReadTitleBlockInfo", 0x6003000a).InOut(2).InOut(4),
    DispMethod<&_CMain::CallApp2OpenFile>(L"CallApp2OpenFile", 0x6003000d),
    DispMethod<&_CMain::OfficeApplsCount>(L"OfficeApplsCount", 0x60030010),
    DispMethod<&_CMain::ITransferFiles>(L"ITransferFiles", 0x60030011).Bool(2),
    DispMethod<&_CMain::DoesObjectExist>(L"DoesObjectExist", 0x60030014).Bool(3),
    DispMethod<&_CMain::GetStatus>(L"GetStatus", 0x60030015),
    DispMethod<&_CMain::GetDocKeyAndRevision>(L"GetDocKeyAndRevision", 0x60030016).InOut(1).InOut(2).InOut(3),
    DispMethod<&_CMain::SyncHeaderInfo>(L"SyncHeaderInfo", 0x60030017).InOut(0).InOut(3).InOut(4).Optional(4),
    DispMethod<&_CMain::IRegisterFile>(L"IRegisterFile", 0x60030018).InOut(0).InOut(2).InOut(3).InOut(4).InOut(6),
    DispMethod<&_CMain::IChangeOwner>(L"IChangeOwner", 0x60030019).InOut(1).InOut(3),
    DispMethod<&_CMain::IOpenInWS>(L"IOpenInWS", 0x6003001a).InOut(1).InOut(2),
    DispMethod<&_CMain::ICreateLink>(L"ICreateLink", 0x6003001b)
        .InOut(0).InOut(1).InOut(2).InOut(3).InOut(4).InOut(5).InOut(6).InOut(7).InOut(8).InOut(9).InOut(10)
        .Bool(11).InOut(11),
    DispMethod<&_CMain::GetMapping>(L"GetMapping", 0x6003001c)
        .InOut(4).InOut(5).InOut(6).InOut(7).Bool(8).Default(8, false),
    DispMethod<&_CMain::ShowMapping>(L"ShowMapping", 0x60030020).InOut(5).InOut(6).InOut(7).Bool(8).InOut(8),
    DispMethod<&_CMain::UpdateVixObject>(L"UpdateVixObject", 0x60030021).Bool(2),
    DispMethod<&_CMain::GetPI_FileName>(L"GetPI_FileName", 0x60030022),
    DispMethod<&_CMain::ISetWorkingPreferences>(L"ISetWorkingPreferences", 0x60030023).Bool(0),
};
// This is the table RegisterAll registers for _CMain.
inline constexpr DispatchTable kCMainTable(IID__CMain, kCMainMembers);
// Overload chosen by the pointer's static type; the unnamed argument only selects the overload, so
// generic code can find the _CMain table from a null _CMain*.
inline const DispatchTable& DispatchTableFor(_CMain*) { return kCMainTable; }

// __CMain: what an add-in's sink receives.
inline constexpr DISPID DISPID_CMAIN_STATECHANGED = 1;
// Event ids are small sequential numbers, unlike the 0x6003xxxx method ids; a sink dispatches on
// exactly these values.
inline constexpr DISPID DISPID_CMAIN_MESSAGEBOX = 2;
inline constexpr DISPID DISPID_CMAIN_OPENFILE = 3;
inline constexpr DISPID DISPID_CMAIN_CLOSERELEASEDFILES = 4;
// Event members are declared by signature. OpenFile flags positions 3 and 4 as VARIANT_BOOL, and
// MessageBox passes its last argument as a SHORT pointer.
inline constexpr DispMember kCMainEventMembers[] = {
    DispEvent<void(LONG)>(L"stateChanged", DISPID_CMAIN_STATECHANGED),
    DispEvent<void(BSTR, BSTR, BSTR, SHORT*)>(L"MessageBox", DISPID_CMAIN_MESSAGEBOX),
    DispEvent<void(LONG, VARIANT, VARIANT, VARIANT_BOOL, VARIANT_BOOL)>(L"OpenFile", DISPID_CMAIN_OPENFILE)
        .Bool(3).Bool(4),
    DispEvent<void(VARIANT)>(L"CloseReleasedFiles", DISPID_CMAIN_CLOSERELEASEDFILES),
};
// Keyed by the event interface id, not IID__CMain, and registered alongside kCMainTable in
// RegisterAll.
inline constexpr DispatchTable kCMainEventsTable(DIID___CMain, kCMainEventMembers);
