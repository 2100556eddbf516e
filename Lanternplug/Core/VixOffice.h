// CVixOffice: the add-in library's proxy of the shared host object "VixOffice.CMain". It attaches
// to the running host object (or starts one), forwards each _CMain member, and handles the host's
// events for this Office process: connected and disconnected mode of the loaded designers, the
// hub's open requests, and the mapping question of a registration that runs through this proxy.
//
// A forwarder raises the host's failure as _com_error, except where it swallows it. A call that
// fails because the host is gone (IsHostGone), or because the host found its hub gone, first makes
// the connection lost, once per proxy: the process no longer uses this proxy (its next use makes a
// new one, which attaches to the host while it still runs, else starts a new one), the connection
// variables are cleared, every application of the process shows the disconnected state, and the user
// is told "MSG_CONNECTION_LOST". The lost proxy itself goes, and with it the process's hold on that
// host, once the outermost call through a proxy of the process has returned.
#pragma once

#include <memory>
#include <string>

#include "Interfaces/Lanternhost.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/Wrappers.h"

namespace officecore {

struct OfficeProcess;

// Whether a failed call to the host failed because the host's process is gone (its connection
// broke or it was never reached again), not because the host refused the call.
bool IsHostGone(HRESULT hr);

class CVixOffice {
 public:
  // Attaches to the running host object, else creates one; raises when both fail. The proxy
  // belongs to the current Office process: its event handlers run with that process's state.
  static std::shared_ptr<CVixOffice> Create();
  ~CVixOffice();
  CVixOffice(const CVixOffice&) = delete;
  CVixOffice& operator=(const CVixOffice&) = delete;

  _CMain* Host() const { return mobjVixOfficeEXE.get(); }
  bool Registering() const { return registering_; }

  // ---- Forwarders (arguments as _CMain takes them) ----
  void IConnect(BSTR bstrVendorId, BSTR bstrCallingApp, BSTR bstrVersion, BSTR bstrServerHost, BSTR bstrPassword,
                BSTR bChange, BSTR* pbstrConnectionTagInOut, BSTR* pbstrUserNameInOut, BSTR* pbstrProjectIdInOut,
                LONG* pbstrUserRole, BSTR strDestinOpenDir, BSTR strDestinViewDir, VARIANT_BOOL bSilent,
                BSTR* strReturn, VARIANT_BOOL bPiRename);
  void IDisconnect();
  bool IIsConnected(BSTR vendor);
  void IRegisterLinkedFilesAndLinks(BSTR strParentFileFullPath, SHORT iNumLevels, VARIANT_BOOL bCheckIn,
                                    VARIANT_BOOL bCompleteEdit, VARIANT* arrFiles, VARIANT* arrPdmDocHeaders,
                                    BSTR* strUpdateResponse, BSTR* strXml, BSTR* strReturn, BSTR strUserName,
                                    VARIANT strPdmDocHeader, VARIANT strDocID, VARIANT strDocRev);
  void IRegisterFile(BSTR* strFileName, BSTR strPdmDocHeader, BSTR* strUpdateResponse, BSTR* strXml, BSTR* strReturn,
                     BSTR strUserName, VARIANT* arrPdmDocHeader, BSTR strMappingTemplate);
  _variant_t ITransferFiles(BSTR pstrUpdateResponse, BSTR bstrRootPdmDocHeaders, VARIANT_BOOL bCheckIn,
                            VARIANT arrFiles);
  void ICheckOut(BSTR strFileName, BSTR* strPdmDocHeader, BSTR* strReturn);
  void IOpen(IDispatch* callingObject);
  void IOpenCheckedOut(BSTR strPdmDocHeader);
  void IGetTableFields(BSTR strTableName, VARIANT* arrTableFields);
  void IReadTitleBlockInfo(BSTR strFullFileName, VARIANT arrTableFields, VARIANT* arrValues,
                           BSTR strCurrentPdmDocHeader, BSTR* strReturn);
  bool ICreateLink(BSTR* bstrLinkName, VARIANT* varAdditionalLinkFields, BSTR* bstrObjectType1, BSTR* bstrKey1,
                   BSTR* bstrRevision1, VARIANT* varAdditionalFields1, BSTR* bstrObjectType2, BSTR* bstrKey2,
                   BSTR* bstrRevision2, VARIANT* varAdditionalFields2, VARIANT* pvarOutFields);
  SHORT OfficeApplsCount();
  bool DoesObjectExist(BSTR strObject, BSTR strObjectKey, BSTR strRevision);
  _variant_t GetStatus(BSTR strPdmDocHeader);
  void GetDocKeyAndRevision(BSTR strPdmDocHeader, BSTR* strDocID, BSTR* strRevision, BSTR* strFileName);
  void SyncHeaderInfo(BSTR* strPdmDocHeader, BSTR strFileName, SHORT intSyncType, BSTR* strReturn, VARIANT* bEditable);
  void IChangeOwner(BSTR strFileName, BSTR* strPdmDocHeader, BSTR strNewUser, BSTR* strReturn);
  void IOpenInWS(BSTR strFileName, BSTR* strPdmDocHeader, BSTR* strReturn);
  // `creator` in and out: the creator the host hands back is stored into it.
  void GetMapping(VARIANT strMappingTemplate, VARIANT strFileName, VARIANT strPdmDocHeader, LONG nDirection,
                  ComPtr<IDispatch>* creator, VARIANT* arrMappingRules, VARIANT* arrAttributeValuesOut,
                  VARIANT* arrAttributeValuesOutDV, VARIANT_BOOL bToCad);
  bool ShowMapping(BSTR strApplicationName, BSTR strTemplateName, VARIANT arrAdditionalFields,
                   VARIANT arrFileSpecificMappingRules, VARIANT arrFileSpecificMappingRulesDV,
                   BSTR* strSelectedTemplateName, VARIANT* arrFileSpecificMappingRulesOut,
                   VARIANT* arrFileSpecificMappingRulesDVOut);
  void SetWorkingPreferences(bool bPiRename, const std::wstring& openDir, const std::wstring& viewDir);
  _variant_t UserName();
  _variant_t UserRole();
  _variant_t UpdateVixObject(const _variant_t& objectType, const _variant_t& header);
  std::wstring GetPI_FileName(BSTR strPdmDocHeader, BSTR strFileName);

  // Logs the outside connection component off ("vixconn2.IConnect", Disconnect "MO").
  void DisconnectConnectionServer();

 private:
  CVixOffice() = default;
  void Attach();
  // Raises a failed call's error, making the connection lost first when the host is gone.
  void Check(HRESULT hr);
  // A failed call that found the host gone: the connection is lost (above).
  void NoteFailure(HRESULT hr);
  void HostLost();
  HRESULT OnStateChanged(LONG state);
  HRESULT OnMessageBox(BSTR str1, BSTR str2, BSTR fileName, SHORT* answer);
  HRESULT OnOpenFile(LONG action, const VARIANT& files, const VARIANT& headers, bool readOnly, bool openExcel);
  void OpenFile(LONG action, const VARIANT& files, const VARIANT& headers, bool readOnly, bool openExcel);

  OfficeProcess* process_ = nullptr;
  ComPtr<_CMain> mobjVixOfficeEXE;
  ComPtr<EventSink> sink_;
  ComPtr<IDispatch> callingObject_;
  bool registering_ = false;
  bool lost_ = false;
};

}  // namespace officecore
