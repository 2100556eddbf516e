// A double of the shared host object for the add-in core's tests: each _CMain member answers as
// the test sets its hook (E_NOTIMPL without one) and is logged; Raise fires the host's events to the
// attached proxies. Registered as the running "VixOffice.CMain" while it lives.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Interfaces/Lanternhost.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/Rot.h"

namespace coretest {

// The members the tests leave alone take their parameters unread.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

class HostDouble : public ComObject<DispatchImpl<_CMain>, ConnectionPointContainerImpl> {
 public:
  // Registers the outgoing event interface DIID___CMain as the object's only connection point, so
  // sinks that advise on it receive what Fire sends; without this point Fire has nowhere to
  // deliver and proxies cannot attach.
  HostDouble() { AddConnectionPoint(DIID___CMain); }

  // Makes it the running host object (and the ProgID known); Revoke before it goes.
  HRESULT Register() {
    // Maps the ProgID to CLSID_CMain under HKEY_CLASSES_ROOT, so a client that starts from the
    // name "kProgIdCMain" stands for can resolve the class and then look it up among running
    // objects; the key stays behind after Revoke.
    RegSetString(HKEY_CLASSES_ROOT, std::wstring(kProgIdCMain) + L"\\CLSID", L"", GuidToString(CLSID_CMain));
    // A strong registration in the running object table holds a reference on the double until
    // Revoke, so it stays alive while registered; cookie_ receives the token that Revoke needs,
    // and the HRESULT of the registration is what Register returns.
    return RegisterActiveObject(static_cast<_CMain*>(this), CLSID_CMain, ACTIVEOBJECT_STRONG, &cookie_);
  }
  // Can be called any number of times: it revokes only when a registration is recorded and then
  // zeroes cookie_, so a second call, or one without Register, does nothing.
  void Revoke() {
    if (cookie_) RevokeActiveObject(cookie_, nullptr);
    cookie_ = 0;
  }
  // Sends one host event to every attached sink through the __CMain connection point; the DISPID
  // picks the event and args are passed in the order given, and the result is whatever FireEvent
  // reports.
  int Fire(DISPID id, std::initializer_list<_variant_t> args) { return FireEvent(DIID___CMain, id, args); }

  // Each member appends its own name before consulting its hook, so entries follow the order in
  // which the add-in called the host, including calls that end in E_NOTIMPL; the class never
  // clears the list, so a test that wants only later calls must clear or index it itself.
  std::vector<std::wstring> calls;
  // A hook left empty makes its member return E_NOTIMPL without touching the out parameter; a test
  // that sets, for example, [](LONG* p) { *p = 2; return S_OK; } makes get_UserRole report role 2
  // and S_OK.
  std::function<HRESULT(LONG* pVal)> onget_UserRole;
  HRESULT get_UserRole(LONG* pVal) override {
    calls.push_back(L"get_UserRole");
    return onget_UserRole ? onget_UserRole(pVal) : E_NOTIMPL;
  }
  std::function<HRESULT(BSTR* pVal)> onget_UserName;
  HRESULT get_UserName(BSTR* pVal) override {
    calls.push_back(L"get_UserName");
    return onget_UserName ? onget_UserName(pVal) : E_NOTIMPL;
  }
  // The hook receives every parameter exactly as the caller passed it, including the in-out
  // pointers for connection tag, user name, project id and role, so a hook that simulates a
  // successful connect must write those itself; the double neither copies nor frees anything.
  std::function<HRESULT(BSTR bstrVendorId, BSTR bstrCallingApp, BSTR bstrVersion, BSTR bstrServerHost,
                        BSTR bstrPassword, BSTR bChange, BSTR* pbstrConnectionTagInOut, BSTR* pbstrUserNameInOut,
                        BSTR* pbstrProjectIdInOut, LONG* pbstrUserRole, BSTR strDestinOpenDir, BSTR strDestinViewDir,
                        VARIANT_BOOL bSilent, BSTR* strReturn, VARIANT_BOOL bPiRename)>
      onIConnect;
  HRESULT IConnect(BSTR bstrVendorId, BSTR bstrCallingApp, BSTR bstrVersion, BSTR bstrServerHost, BSTR bstrPassword,
                   BSTR bChange, BSTR* pbstrConnectionTagInOut, BSTR* pbstrUserNameInOut, BSTR* pbstrProjectIdInOut,
                   LONG* pbstrUserRole, BSTR strDestinOpenDir, BSTR strDestinViewDir, VARIANT_BOOL bSilent,
                   BSTR* strReturn, VARIANT_BOOL bPiRename) override {
    calls.push_back(L"IConnect");
    return onIConnect ? onIConnect(bstrVendorId, bstrCallingApp, bstrVersion, bstrServerHost, bstrPassword, bChange,
                                   pbstrConnectionTagInOut, pbstrUserNameInOut, pbstrProjectIdInOut, pbstrUserRole,
                                   strDestinOpenDir, strDestinViewDir, bSilent, strReturn, bPiRename)
                      : E_NOTIMPL;
  }
  // A hook writes the answer through pResult; without one the call fails with E_NOTIMPL and
  // pResult is left as the caller set it.
  std::function<HRESULT(BSTR bstrVendorId, VARIANT_BOOL* pResult)> onIIsConnected;
  HRESULT IIsConnected(BSTR bstrVendorId, VARIANT_BOOL* pResult) override {
    calls.push_back(L"IIsConnected");
    return onIIsConnected ? onIIsConnected(bstrVendorId, pResult) : E_NOTIMPL;
  }
  // The hook, when set, decides the HRESULT of a disconnect; the call is logged either way, so a
  // test can check that one happened even with no hook.
  std::function<HRESULT()> onIDisconnect;
  HRESULT IDisconnect() override {
    calls.push_back(L"IDisconnect");
    return onIDisconnect ? onIDisconnect() : E_NOTIMPL;
  }
  // The hook gets the in parameters by value and the out arrays, strings and pResult as pointers,
  // so whatever the test puts there is what the add-in reads back.
  std::function<HRESULT(BSTR strParentFileFullPath, SHORT iNumLevels, VARIANT_BOOL bCheckIn, VARIANT_BOOL bCompleteEdit,
                        VARIANT* arrFiles, VARIANT* arrPdmDocHeaders, BSTR* strUpdateResponse, BSTR* strXml,
                        BSTR* strReturn, BSTR strUserName, VARIANT strPdmDocHeader, VARIANT strDocID, VARIANT strDocRev,
                        VARIANT_BOOL* pResult)>
      onIRegisterLinkedFilesAndLinks;
  HRESULT IRegisterLinkedFilesAndLinks(BSTR strParentFileFullPath, SHORT iNumLevels, VARIANT_BOOL bCheckIn,
                                       VARIANT_BOOL bCompleteEdit, VARIANT* arrFiles, VARIANT* arrPdmDocHeaders,
                                       BSTR* strUpdateResponse, BSTR* strXml, BSTR* strReturn, BSTR strUserName,
                                       VARIANT strPdmDocHeader, VARIANT strDocID, VARIANT strDocRev,
                                       VARIANT_BOOL* pResult) override {
    calls.push_back(L"IRegisterLinkedFilesAndLinks");
    return onIRegisterLinkedFilesAndLinks
               ? onIRegisterLinkedFilesAndLinks(strParentFileFullPath, iNumLevels, bCheckIn, bCompleteEdit, arrFiles,
                                                arrPdmDocHeaders, strUpdateResponse, strXml, strReturn, strUserName,
                                                strPdmDocHeader, strDocID, strDocRev, pResult)
               : E_NOTIMPL;
  }
  // Members without a hook field can only be observed through calls: they always log and return
  // E_NOTIMPL and read none of their parameters, which is why the unused-parameter warning is
  // silenced around the class.
  HRESULT IOpen(IDispatch** objCallingClass) override {
    calls.push_back(L"IOpen");
    return E_NOTIMPL;
  }
  HRESULT IOpenCheckedOut(BSTR strPdmDocHeader) override {
    calls.push_back(L"IOpenCheckedOut");
    return E_NOTIMPL;
  }
  HRESULT ICheckOut(BSTR* strPdmDocHeader, BSTR* strReturn) override {
    calls.push_back(L"ICheckOut");
    return E_NOTIMPL;
  }
  HRESULT IGetTableFields(BSTR strTableName, VARIANT* arrTableFields, BSTR* strReturn) override {
    calls.push_back(L"IGetTableFields");
    return E_NOTIMPL;
  }
  HRESULT IReadTitleBlockInfo(BSTR strFullFileName, VARIANT arrTableFields, VARIANT* arrValues,
                              BSTR strCurrentPdmDocHeader, BSTR* strReturn) override {
    calls.push_back(L"IReadTitleBlockInfo");
    return E_NOTIMPL;
  }
  HRESULT CallApp2OpenFile(LONG actionIn, VARIANT arrFileNames, VARIANT arrPdmDocHeaders) override {
    calls.push_back(L"CallApp2OpenFile");
    return E_NOTIMPL;
  }
  // The hook writes the count through pCount; without one the caller gets E_NOTIMPL and no count.
  std::function<HRESULT(SHORT* pCount)> onOfficeApplsCount;
  HRESULT OfficeApplsCount(SHORT* pCount) override {
    calls.push_back(L"OfficeApplsCount");
    return onOfficeApplsCount ? onOfficeApplsCount(pCount) : E_NOTIMPL;
  }
  HRESULT ITransferFiles(BSTR pstrUpdateResponse, BSTR bstrRootPdmDocHeaders, VARIANT_BOOL bCheckIn, VARIANT arrFiles,
                         VARIANT* pResult) override {
    calls.push_back(L"ITransferFiles");
    return E_NOTIMPL;
  }
  HRESULT DoesObjectExist(BSTR strObject, BSTR strObjectKey, BSTR strRevision, VARIANT_BOOL* pResult) override {
    calls.push_back(L"DoesObjectExist");
    return E_NOTIMPL;
  }
  HRESULT GetStatus(BSTR strPdmDocHeader, VARIANT* pResult) override {
    calls.push_back(L"GetStatus");
    return E_NOTIMPL;
  }
  // The hook receives the header and three out strings for key, revision and file name, and must
  // fill the ones the caller will read.
  std::function<HRESULT(BSTR strPdmDocHeader, BSTR* strDocID, BSTR* strRevision, BSTR* strFileName)>
      onGetDocKeyAndRevision;
  HRESULT GetDocKeyAndRevision(BSTR strPdmDocHeader, BSTR* strDocID, BSTR* strRevision, BSTR* strFileName) override {
    calls.push_back(L"GetDocKeyAndRevision");
    return onGetDocKeyAndRevision ? onGetDocKeyAndRevision(strPdmDocHeader, strDocID, strRevision, strFileName)
                                  : E_NOTIMPL;
  }
  HRESULT SyncHeaderInfo(BSTR* strPdmDocHeader, BSTR strFileName, SHORT intSyncType, BSTR* strReturn,
                         VARIANT* bEditable) override {
    calls.push_back(L"SyncHeaderInfo");
    return E_NOTIMPL;
  }
  HRESULT IRegisterFile(BSTR* strFileName, BSTR strPdmDocHeader, BSTR* strUpdateResponse, BSTR* strXml, BSTR* strReturn,
                        BSTR strUserName, VARIANT* arrPdmDocHeader, BSTR strMappingTemplate) override {
    calls.push_back(L"IRegisterFile");
    return E_NOTIMPL;
  }
  HRESULT IChangeOwner(BSTR strFileName, BSTR* strPdmDocHeader, BSTR strNewUser, BSTR* strReturn) override {
    calls.push_back(L"IChangeOwner");
    return E_NOTIMPL;
  }
  HRESULT IOpenInWS(BSTR strFileName, BSTR* strPdmDocHeader, BSTR* strReturn) override {
    calls.push_back(L"IOpenInWS");
    return E_NOTIMPL;
  }
  HRESULT ICreateLink(BSTR* bstrLinkName, VARIANT* varAdditionalLinkFields, BSTR* bstrObjectType1, BSTR* bstrKey1,
                      BSTR* bstrRevision1, VARIANT* varAdditionalFields1, BSTR* bstrObjectType2, BSTR* bstrKey2,
                      BSTR* bstrRevision2, VARIANT* varAdditionalFields2, VARIANT* pvarOutFields,
                      VARIANT_BOOL* pbSuccessful) override {
    calls.push_back(L"ICreateLink");
    return E_NOTIMPL;
  }
  // The hook receives the template, file name, header and direction as given, plus the out
  // pointers for the creator object and the three arrays, which it fills; bToCad is passed through
  // unchanged.
  std::function<HRESULT(VARIANT strMappingTemplate, VARIANT strFileName, VARIANT strPdmDocHeader, LONG nDirection,
                        ILinkweaveCreator** mobjDep, VARIANT* arrMappingRules, VARIANT* arrAttributeValuesOut,
                        VARIANT* arrAttributeValuesOutDV, VARIANT_BOOL bToCad)>
      onGetMapping;
  HRESULT GetMapping(VARIANT strMappingTemplate, VARIANT strFileName, VARIANT strPdmDocHeader, LONG nDirection,
                     ILinkweaveCreator** mobjDep, VARIANT* arrMappingRules, VARIANT* arrAttributeValuesOut,
                     VARIANT* arrAttributeValuesOutDV, VARIANT_BOOL bToCad) override {
    calls.push_back(L"GetMapping");
    return onGetMapping ? onGetMapping(strMappingTemplate, strFileName, strPdmDocHeader, nDirection, mobjDep,
                                       arrMappingRules, arrAttributeValuesOut, arrAttributeValuesOutDV, bToCad)
                        : E_NOTIMPL;
  }
  // As with the other hooks, what this one writes into the selected template name and the two out
  // arrays, and into bSuccessful, is all the caller sees of the mapping dialog.
  std::function<HRESULT(BSTR strApplicationName, BSTR strTemplateName, VARIANT arrAdditionalFields,
                        VARIANT arrFileSpecificMappingRules, VARIANT arrFileSpecificMappingRulesDV,
                        BSTR* strSelectedTemplateName, VARIANT* arrFileSpecificMappingRulesOut,
                        VARIANT* arrFileSpecificMappingRulesDVOut, VARIANT_BOOL* bSuccessful)>
      onShowMapping;
  HRESULT ShowMapping(BSTR strApplicationName, BSTR strTemplateName, VARIANT arrAdditionalFields,
                      VARIANT arrFileSpecificMappingRules, VARIANT arrFileSpecificMappingRulesDV,
                      BSTR* strSelectedTemplateName, VARIANT* arrFileSpecificMappingRulesOut,
                      VARIANT* arrFileSpecificMappingRulesDVOut, VARIANT_BOOL* bSuccessful) override {
    calls.push_back(L"ShowMapping");
    return onShowMapping
               ? onShowMapping(strApplicationName, strTemplateName, arrAdditionalFields, arrFileSpecificMappingRules,
                               arrFileSpecificMappingRulesDV, strSelectedTemplateName, arrFileSpecificMappingRulesOut,
                               arrFileSpecificMappingRulesDVOut, bSuccessful)
               : E_NOTIMPL;
  }
  HRESULT UpdateVixObject(VARIANT strObjectType, VARIANT strDocHeader, VARIANT_BOOL* pResult) override {
    calls.push_back(L"UpdateVixObject");
    return E_NOTIMPL;
  }
  HRESULT GetPI_FileName(BSTR strPdmDocHeader, BSTR strFileName, VARIANT* pResult) override {
    calls.push_back(L"GetPI_FileName");
    return E_NOTIMPL;
  }
  // The hook receives the rename flag and both folders, so a test can capture the preferences the
  // add-in sends; without it the call is only logged.
  std::function<HRESULT(VARIANT_BOOL bPiRename, BSTR strDestinOpenDir, BSTR strDestinViewDir)> onISetWorkingPreferences;
  HRESULT ISetWorkingPreferences(VARIANT_BOOL bPiRename, BSTR strDestinOpenDir, BSTR strDestinViewDir) override {
    calls.push_back(L"ISetWorkingPreferences");
    return onISetWorkingPreferences ? onISetWorkingPreferences(bPiRename, strDestinOpenDir, strDestinViewDir)
                                    : E_NOTIMPL;
  }

 private:
  // Zero means no registration is recorded; Register overwrites it with the table's token and
  // Revoke returns it to zero.
  DWORD cookie_ = 0;
};

#pragma GCC diagnostic pop

}  // namespace coretest
