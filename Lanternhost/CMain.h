// CMain ("VixOffice.CMain"): the shared host object through which every Office add-in of the user
// reaches the hub. Each CMain registers itself weakly in the running object table, so that add-ins
// attach to the one running object and share its connection and events; it dies with its last
// client, and the next add-in then gets a new, unconnected CMain.
//
// Events (__CMain) go to every advised sink in advise order, synchronously; a sink that fails (a
// dead add-in) is skipped and logged, the others still get the event.
//
// A member whose hub call finds the hub gone returns that failure (the lost connection, never a
// status that says the hub has shown it), and every attached add-in hears stateChanged
// (StateDisconnected): the host has let go of the hub and answers IIsConnected false until the next
// IConnect, which starts a new hub. IIsConnected and IConnect do the same, before calling anything,
// for a hub whose connection is known to have closed: the next login then starts a new hub.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Interfaces/Lanternhost.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"

namespace lanternhost {

class CHubrelay;
class FileTable;
class LinkTable;

// The clock of the host's waits after starting an Office application: `timer` gives the seconds
// since local midnight (it starts again at 0 after midnight), `sleep` sleeps. Tests replace it.
struct HostClock {
  std::function<double()> timer;
  std::function<void(DWORD)> sleep;
};
// Replaces the clock (an empty one gives back the system's). Returns the one replaced.
HostClock SetHostClock(HostClock clock);
// Tests: the host's next log line makes a new log object, which reads VIX_OFFICE_LOG again (the
// library keeps its log object to itself).
void ResetHostLogForTesting();
// Sleeps through the host's clock.
void HostSleep(DWORD ms);
// The host program's file name without folder and extension ("Lanternhost"); tests may pretend
// another name (Project files are handled only under this one).
std::wstring HostProgramName();
void SetHostProgramNameForTesting(std::optional<std::wstring> name);

// The host's own objects alive in the process (CMain and the log objects its class object hands
// out). The callback runs, on the releasing thread, each time the count drops to zero; the program
// ends then. Other objects of the process (a library's caches, the log writer) do not count.
void HostObjectCreated();
void HostObjectReleased();
LONG HostObjectCount();
void SetLastHostObjectCallback(std::function<void()> callback);

// A document property of the file (opened through its moniker): the custom one of that name when
// the group is "CUSTOM" (any case) or the name is "FileName", else the built-in one. Reading gives
// an empty text when anything is missing; writing saves the document (a Project plan through its
// application's FileSave) and ignores failures.
std::wstring ReadDocumentProperty(const std::wstring& path, const std::wstring& group, const std::wstring& name);
void WriteDocumentProperty(const std::wstring& path, const std::wstring& group, const std::wstring& name,
                           const std::wstring& value);

// One row of the table of Office applications by file extension.
struct OfficeProgram {
  const wchar_t* windowClass;
  const wchar_t* program;
  int waitSeconds;
  bool project;  // "mpp": only in the host program, with the associated program as fallback
};
// The row for a path's extension (lower-cased), or null for an extension outside the table.
const OfficeProgram* OfficeProgramFor(const std::wstring& path);
// The text up to its first NUL character.
std::wstring TrimAtNull(const std::wstring& text);

class CMain : public ComObject<DispatchImpl<_CMain>, ConnectionPointContainerImpl, SupportErrorInfoImpl<_CMain>> {
 public:
  CMain();
  ~CMain() override;

  // The creation's steps that can fail: the log folder, the running-object-table entry, the
  // resources (CreateInstance runs it).
  HRESULT FinalConstruct();

  HRESULT get_UserRole(LONG* pVal) override;
  HRESULT get_UserName(BSTR* pVal) override;
  HRESULT IConnect(BSTR bstrVendorId, BSTR bstrCallingApp, BSTR bstrVersion, BSTR bstrServerHost, BSTR bstrPassword,
                   BSTR bChange, BSTR* pbstrConnectionTagInOut, BSTR* pbstrUserNameInOut, BSTR* pbstrProjectIdInOut,
                   LONG* pbstrUserRole, BSTR strDestinOpenDir, BSTR strDestinViewDir, VARIANT_BOOL bSilent,
                   BSTR* strReturn, VARIANT_BOOL bPiRename) override;
  HRESULT IIsConnected(BSTR bstrVendorId, VARIANT_BOOL* pResult) override;
  HRESULT IDisconnect() override;
  HRESULT IRegisterLinkedFilesAndLinks(BSTR strParentFileFullPath, SHORT iNumLevels, VARIANT_BOOL bCheckIn,
                                       VARIANT_BOOL bCompleteEdit, VARIANT* arrFiles, VARIANT* arrPdmDocHeaders,
                                       BSTR* strUpdateResponse, BSTR* strXml, BSTR* strReturn, BSTR strUserName,
                                       VARIANT strPdmDocHeader, VARIANT strDocID, VARIANT strDocRev,
                                       VARIANT_BOOL* pResult) override;
  HRESULT IOpen(IDispatch** objCallingClass) override;
  HRESULT IOpenCheckedOut(BSTR strPdmDocHeader) override;
  HRESULT ICheckOut(BSTR* strPdmDocHeader, BSTR* strReturn) override;
  HRESULT IGetTableFields(BSTR strTableName, VARIANT* arrTableFields, BSTR* strReturn) override;
  HRESULT IReadTitleBlockInfo(BSTR strFullFileName, VARIANT arrTableFields, VARIANT* arrValues,
                              BSTR strCurrentPdmDocHeader, BSTR* strReturn) override;
  HRESULT CallApp2OpenFile(LONG actionIn, VARIANT arrFileNames, VARIANT arrPdmDocHeaders) override;
  HRESULT OfficeApplsCount(SHORT* pCount) override;
  HRESULT ITransferFiles(BSTR pstrUpdateResponse, BSTR bstrRootPdmDocHeaders, VARIANT_BOOL bCheckIn,
                         VARIANT arrFiles, VARIANT* pResult) override;
  HRESULT DoesObjectExist(BSTR strObject, BSTR strObjectKey, BSTR strRevision, VARIANT_BOOL* pResult) override;
  HRESULT GetStatus(BSTR strPdmDocHeader, VARIANT* pResult) override;
  HRESULT GetDocKeyAndRevision(BSTR strPdmDocHeader, BSTR* strDocID, BSTR* strRevision, BSTR* strFileName) override;
  HRESULT SyncHeaderInfo(BSTR* strPdmDocHeader, BSTR strFileName, SHORT intSyncType, BSTR* strReturn,
                         VARIANT* bEditable) override;
  HRESULT IRegisterFile(BSTR* strFileName, BSTR strPdmDocHeader, BSTR* strUpdateResponse, BSTR* strXml,
                        BSTR* strReturn, BSTR strUserName, VARIANT* arrPdmDocHeader, BSTR strMappingTemplate) override;
  HRESULT IChangeOwner(BSTR strFileName, BSTR* strPdmDocHeader, BSTR strNewUser, BSTR* strReturn) override;
  HRESULT IOpenInWS(BSTR strFileName, BSTR* strPdmDocHeader, BSTR* strReturn) override;
  HRESULT ICreateLink(BSTR* bstrLinkName, VARIANT* varAdditionalLinkFields, BSTR* bstrObjectType1, BSTR* bstrKey1,
                      BSTR* bstrRevision1, VARIANT* varAdditionalFields1, BSTR* bstrObjectType2, BSTR* bstrKey2,
                      BSTR* bstrRevision2, VARIANT* varAdditionalFields2, VARIANT* pvarOutFields,
                      VARIANT_BOOL* pbSuccessful) override;
  HRESULT GetMapping(VARIANT strMappingTemplate, VARIANT strFileName, VARIANT strPdmDocHeader, LONG nDirection,
                     ILinkweaveCreator** mobjDep, VARIANT* arrMappingRules, VARIANT* arrAttributeValuesOut,
                     VARIANT* arrAttributeValuesOutDV, VARIANT_BOOL bToCad) override;
  HRESULT ShowMapping(BSTR strApplicationName, BSTR strTemplateName, VARIANT arrAdditionalFields,
                      VARIANT arrFileSpecificMappingRules, VARIANT arrFileSpecificMappingRulesDV,
                      BSTR* strSelectedTemplateName, VARIANT* arrFileSpecificMappingRulesOut,
                      VARIANT* arrFileSpecificMappingRulesDVOut, VARIANT_BOOL* bSuccessful) override;
  HRESULT UpdateVixObject(VARIANT strObjectType, VARIANT strDocHeader, VARIANT_BOOL* pResult) override;
  HRESULT GetPI_FileName(BSTR strPdmDocHeader, BSTR strFileName, VARIANT* pResult) override;
  HRESULT ISetWorkingPreferences(VARIANT_BOOL bPiRename, BSTR strDestinOpenDir, BSTR strDestinViewDir) override;

  // Raises MessageBox: each sink in turn sees the answer the one before it left in *answer.
  void RaiseMessageBox(const std::wstring& str1, const std::wstring& str2, const std::wstring& fileName,
                       SHORT* answer);

  // The hub client (tests).
  CHubrelay* Hubrelay() const { return hubrelay_.get(); }
  DWORD RotCookie() const { return rotCookie_; }

 private:
  // Use creates. Callers hold the returned pointer for the length of their call: an add-in may
  // disconnect (and the host let go of its client) while the call waits on the hub.
  std::shared_ptr<CHubrelay> Client();
  void RaiseStateChanged(ToolBarState state);
  // A hub call's result, handed on: when the call found the hub gone, every attached add-in hears
  // that the connection is down first (the thread's error object stays for the caller).
  HRESULT AfterHub(HRESULT hr);
  // A hub whose connection is known to have closed (no call made) is let go of as a hub call that
  // found it gone would: every attached add-in hears that the connection is down.
  void LetGoOfAHubCutOff();
  // Invokes the event on every sink advised now, in advise order; failing sinks are logged.
  void Raise(DISPID id, const wchar_t* name, std::span<const VARIANT> args);
  // Makes sure the Office application of the path runs: S_OK, or a failure with the text naming
  // the program that could not be started.
  HRESULT OpenOfficeApplication(const std::wstring& path, std::wstring* failure);
  void WaitSeconds(int seconds);

  // ---- Registration of documents and their linked files ----
  // One visit of the walk: the file's column, header and template, and the files linked into it.
  // False, with `failure` naming the file, when an Office file cannot be opened, its links cannot
  // all be read (after the box that says so) or a table is full.
  bool IterateAndAppendFilesLinks(bool isOffice, const std::wstring& path, FileTable* files, LinkTable* links,
                                  std::vector<std::wstring>* headers, std::vector<std::wstring>* templates,
                                  std::wstring* status, std::wstring* failure);
  // Brings the headers of the Office files (and mail items) of the table up to date through the hub.
  // `arrFiles` first receives the sync name of every file of the table. S_OK when done; S_FALSE, with
  // `failure` saying why (the status to hand back), when the hub refused or failed; the failure of a
  // hub found gone.
  HRESULT SyncPdmDocHeaders(const FileTable& files, VARIANT* arrFiles, std::vector<std::wstring>* headers,
                         VARIANT_BOOL checkIn, std::wstring* failure);
  // Builds the registration request of the tables with the generator and sends it through the hub.
  HRESULT CreateRegisterRequest(const FileTable& files, const LinkTable& links, VARIANT_BOOL checkIn,
                                VARIANT_BOOL completeEdit, const std::vector<std::wstring>& headers,
                                BSTR* updateResponse, VARIANT* registeredFiles, VARIANT* registeredHeaders,
                                const std::wstring& userName, const std::vector<std::wstring>& templates,
                                BSTR* strReturn, const std::wstring& docId, const std::wstring& docRev);
  // Compares (direction 4) or hands to the generator (direction 0) the document properties that the
  // rules map; empty tables do nothing. The properties are read from and written to `path`, the file
  // on disk; the generator knows the file under `registrationPath`, the name it was added under, and
  // the question to the user names the file `shownName`. A new file (`newFile`, no header yet) has no
  // values on the server: in direction 0 every rule sends the document's value it has, unasked.
  HRESULT MapFileToPdm(const std::wstring& path, const std::wstring& registrationPath, const std::wstring& shownName,
                       const VARIANT& rules, const VARIANT& values, IDependencyGen1* generator, LONG direction,
                       bool newFile = false);
  // The name under which a file is known to the PDM system (GetPI_FileName).
  HRESULT PiName(const std::wstring& header, const std::wstring& fileName, std::wstring* name);

  ConnectionPoint* events_ = nullptr;
  std::shared_ptr<CHubrelay> hubrelay_;
  DWORD rotCookie_ = 0;
  LONG userRole_ = 0;
  std::wstring userName_;
};

}  // namespace lanternhost
