// The add-in request object: one per logged-in add-in (calling application and version), made by
// the login object and handed to the add-in as IAddin2Xml. This file holds its construction, its
// session, its teardown, the frame every member follows (trace lines, the object log, the handlers),
// the error reporting and the entry points through which the callback and query-result objects
// reach it. The members live in files by theme (the query window, the open pipeline, the working
// preferences, the table queries, the header synchronisation, the current header, ownership,
// check-out and check-in, the selective check-out, table fields and title blocks, objects, links,
// object-level requests, the part list, the metadata update, the file transfer, the single-file
// transfer, the mapping values, the mapping dialogs and classification, the impact summary and
// report).
#pragma once

#include <array>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Hubrelay/Addin2Xml/FileTransfer.h"
#include "Hubrelay/Addin2Xml/ObjectLog.h"
#include "Hubrelay/Preferences/HubrelayPreferences.h"
#include "Hubrelay/Preferences/WorkingPreferences.h"
#include "Hubrelay/RequestTemplates/RequestTemplates.h"
#include "Hubrelay/VixHttpPost/VixHttpPost.h"
#include "Interfaces/Hubrelay.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"

namespace hubrelay {

class CHeaderInfo;
class CPDM2Hubrelay;
class CServerResponseParser;

// Hands a header record back to the header cache (which destroys it) when its holder goes.
struct HeaderRecordRelease {
  std::wstring name;
  void operator()(CHeaderInfo* record) const;
};
using HeaderRecord = std::unique_ptr<CHeaderInfo, HeaderRecordRelease>;

// One object offered in the selective check-out: its fields OBJECT_TYPE, OBJECT_ID,
// OBJECT_REVISION, DESCRIPTION, STATUS, CAD_INSTANCE_NAME and CHECK_OUT_MAJOR, and the position of
// its file (in the caller's list, or in the check-out report).
struct SelectiveCandidate {
  std::array<std::wstring, 7> fields;
  long file = 0;
};
// The file name and header text of each file position of a selective check-out.
using SelectiveFiles = std::map<long, std::pair<std::wstring, std::wstring>>;

// Every member of IAddin2Xml is declared here and defined in the file of its theme: a member left
// out leaves the class abstract (see the check after it), one declared and not defined fails the
// link.
class CAddin2Xml : public ComObject<DispatchImpl<IAddin2Xml>, SupportErrorInfoImpl<IAddin2Xml>> {
 public:
  CAddin2Xml();
  ~CAddin2Xml() override;

  // Creates the poster (not initialised yet).
  HRESULT FinalConstruct();

  // Called by the login right after construction and again on every later login of the same
  // pair: stores the strings, makes the query-synchronisation event once, initialises the poster.
  HRESULT InitSession(const std::wstring& callingApp, const std::wstring& callingAppVersion,
                      const std::wstring& connectionInfo, const std::wstring& vendorId,
                      const std::wstring& serverHost, const std::wstring& portText);

  // ---- the query window (QueryMembers.cpp) ----
  // Each stores the callback (and whether it wants the design-variant events); an object that is no
  // callback is refused with E_NOINTERFACE. A pending open of "IntegOpen.txt" that belongs to this
  // add-in is carried out then.
  HRESULT AdviseAddinCallback(IDispatch* pAddinCallback) override;
  HRESULT AdviseAddinCallbackDV(IDispatch* pAddinCallback) override;
  HRESULT SetAddinPreferences(BSTR bstrEditDir, BSTR bstrViewDir, VARIANT_BOOL bActiveVersion) override;
  // Shows the query window; a modal query returns when the user has closed it. A query while a
  // modal one of this object is open only brings its window to the front and answers
  // HRESULT_FROM_WIN32(ERROR_BUSY).
  HRESULT Query(VARIANT_BOOL bModal) override;
  HRESULT BlockOpen() override;
  HRESULT UnblockOpen() override;

  // ---- the open pipeline (OpenPipeline.cpp) ----
  // Opens a FILE, or lets the user pick the file of a DOC or ITEM; any other table does nothing
  // (S_OK). A failure answers a failing HRESULT (E_FAIL, or the failing call's).
  HRESULT Open(BSTR bstrTable, BSTR bstrId, BSTR bstrRevision, BSTR bstrOriginatingApp, LONG action) override;

  // ---- members built here ----
  HRESULT ProcessXmlCmd(BSTR bstrXml, BSTR* pbstrResponse, VARIANT_BOOL* pbSucceded) override;
  HRESULT GetLastError(VARIANT* pvarErrorCode, VARIANT* pvarErrorDescription, VARIANT* pvarErrorParams) override;
  HRESULT SetDisplayError(VARIANT_BOOL bExternal) override;
  HRESULT put_ShowSyncronizationReport(LONG value) override;
  HRESULT SetError(LONG nError, BSTR bstrDebugDescription, BSTR bstrSource) override;
  HRESULT GetWorkingPreferences(VARIANT* pvarPreferences, VARIANT_BOOL* pbSuccessful) override;
  HRESULT SetWorkingPreferences(VARIANT varPreferences, VARIANT_BOOL* pbSuccessful) override;
  HRESULT GetWorkingPreferencesByName(BSTR bstrPreferenceName, BSTR* pbstrPreferenceValue,
                                      VARIANT_BOOL* pbSuccessful) override;
  // Runs a "HalvoQuery". Values are placed by attribute name: the first row's attributes give the
  // columns (an attribute only a later row has adds one at the end), a missing attribute is a null
  // cell. S_FALSE at once when pvarResultArray,
  // pvarResultColumnNames, pbstrResult or pbSuccessful is null.
  HRESULT QueryTable(BSTR bstrSearchObject, VARIANT varQUERIED_OBJECTS_LINKS, VARIANT varCriteria,
                     VARIANT varSelectedFields, VARIANT varQueryControl, VARIANT* pvarResultArray,
                     VARIANT* pvarResultColumnNames, BSTR* pbstrResult, VARIANT_BOOL* pbSuccessful) override;
  // Every FILE of every released area (optionally of one originating application). The rows of all
  // areas are merged by column name; *pbSuccessful is true only when every query succeeded.
  HRESULT QueryForAllReleasedFiles(BSTR bstrORIGINATING_APP, VARIANT varSelectFields,
                                   VARIANT varAdditionalCriteriaForReleasedFiles, VARIANT* pvarQueryResult,
                                   VARIANT* pvarQueryResultHeader, VARIANT_BOOL* pbSuccessful) override;

  // ---- header synchronisation (HeaderSyncMembers.cpp) ----
  HRESULT SyncPdmDocHeaders(LONG SyncType, VARIANT varFilesNamesList, VARIANT* pvarPdmDocHeaders,
                            VARIANT_BOOL* pbSuccessful) override;
  HRESULT SyncPdmDocHeadersWithConfigurations(LONG SyncType, VARIANT varFilesNamesList, VARIANT* pvarPdmDocHeaders,
                                              VARIANT* pvarLinkedItems, VARIANT* pvarLinkedItemsHeader,
                                              VARIANT_BOOL* pbSuccessful) override;
  // Fails (E_POINTER) at once when pvarPdmDocHeaders or pbSuccessful is null. A file whose header
  // record cannot be made fails the sync with the error's HRESULT.
  HRESULT SyncPdmDocHeadersWithConfigurations1(LONG SyncType, VARIANT varFilesNamesList, VARIANT* pvarPdmDocHeaders,
                                               VARIANT* pvarLinkedItems, VARIANT* pvarLinkedItemsHeader,
                                               VARIANT* pvarAdditionalAttributes, VARIANT_BOOL* pbSuccessful) override;
  HRESULT SyncHeaderROModified(VARIANT_BOOL bSave, BSTR bstrFileName, BSTR* pPdmDocHeader,
                               VARIANT_BOOL* pbSuccessful) override;
  HRESULT SyncHeaderROModifiedWithConfigurations(VARIANT_BOOL bSave, BSTR bstrFileName, BSTR* pPdmDocHeader,
                                                 VARIANT* pvarLinkedItems, VARIANT* pvarLinkedItemsHeader,
                                                 VARIANT_BOOL* pbSuccessful) override;
  // Fails (E_POINTER) at once when pPdmDocHeader or pbSuccessful is null; the header is replaced
  // only when the member succeeds.
  HRESULT SyncHeaderROModifiedWithConfigurations1(VARIANT_BOOL bSave, BSTR bstrFileName, BSTR* pPdmDocHeader,
                                                  VARIANT* pvarLinkedItems, VARIANT* pvarLinkedItemsHeader,
                                                  VARIANT* pvarAdditionalAttributes, VARIANT_BOOL* pbSuccessful) override;

  // ---- the current header, check-out marking (CurrentHeaderMembers.cpp) ----
  HRESULT GetCurrentPdmDocHeader(BSTR bstrFileName, BSTR bstrHeaderInfo, BSTR* pPdmDocHeader) override;
  HRESULT GetCurrentPdmDocHeaderWithConfigurations(BSTR bstrFileName, BSTR bstrHeaderInfo, VARIANT* pvarLinkedItems,
                                                   VARIANT* pvarLinkedItemsHeader, BSTR* pPdmDocHeader) override;
  // A failed synchronisation gives a null header and E_FAIL (E_ABORT when the user cancelled a
  // choice), never a null header with S_OK.
  HRESULT GetCurrentPdmDocHeaderWithConfigurations1(BSTR bstrFileName, BSTR bstrHeaderInfo, VARIANT* pvarLinkedItems,
                                                    VARIANT* pvarLinkedItemsHeader, VARIANT* pvarAdditionalAttributes,
                                                    BSTR* pPdmDocHeader) override;
  HRESULT MarkCheckedOut(VARIANT_BOOL bMajorChange, BSTR* pPdmDocHeader, VARIANT_BOOL* pbSuccessful) override;
  HRESULT MarkCheckedOutWithConfigurations(VARIANT_BOOL bMajorChange, BSTR* pPdmDocHeader, VARIANT* pvarLinkedItems,
                                           VARIANT* pvarLinkedItemsHeader, VARIANT_BOOL* pbSuccessful) override;
  HRESULT MarkCheckedOutWithConfigurations1(VARIANT_BOOL bMajorChange, BSTR* pPdmDocHeader, VARIANT* pvarLinkedItems,
                                            VARIANT* pvarLinkedItemsHeader, VARIANT* pvarAdditionalAttributes,
                                            VARIANT_BOOL* pbSuccessful) override;
  HRESULT IsFileReadOnly(BSTR bstrFileName, BSTR bstrHeaderInfo, VARIANT_BOOL* pbReadOnly) override;
  HRESULT GetDesignVariantItems(BSTR bstrFileName, BSTR bstrHeaderInfo, VARIANT* pvarOutColumnNames,
                                VARIANT* pvarOutDesignVariants) override;

  // ---- ownership and workspaces (OwnershipMembers.cpp) ----
  // A refused ownership change is reported (40048) and answered with E_FAIL.
  HRESULT ChangeOwner(BSTR bstrFileName, BSTR bstrHeaderInfo, BSTR bstrNewOwner, BSTR* pbstrNewHeaderInfo,
                      VARIANT_BOOL* pbSucceded) override;
  HRESULT ReleaseOwnership(BSTR bstrFileName, BSTR bstrHeaderInfo, BSTR* pbstrNewHeaderInfo,
                           VARIANT_BOOL* pbSucceded) override;
  HRESULT OpenWorkspace(BSTR bstrFileName, BSTR bstrHeaderInfo, VARIANT_BOOL* pbSucceded) override;
  HRESULT OpenWorkspaceForObject(BSTR bstrObjectType, BSTR bstrObjectKey, BSTR bstrObjectRevision,
                                 BSTR bstrObjectStatus, VARIANT_BOOL* pbSucceded) override;

  // ---- selective check-out (SelectiveCheckOut.cpp) ----
  HRESULT SelectiveCheckOut(VARIANT varFilesNamesList, VARIANT varPdmDocHeaders, VARIANT* pvarFilesNamesList,
                            VARIANT* pvarPdmDocHeaders, VARIANT* pvarLinkedItems, VARIANT* pvarLinkedItemsHeader,
                            VARIANT_BOOL* pbSuccessful) override;
  HRESULT SelectiveCheckOut1(VARIANT varFilesNamesList, VARIANT varPdmDocHeaders, VARIANT* pvarFilesNamesList,
                             VARIANT* pvarPdmDocHeaders, VARIANT* pvarLinkedItems, VARIANT* pvarLinkedItemsHeader,
                             VARIANT* pvarAdditionalAttributes, VARIANT_BOOL* pbSuccessful) override;
  HRESULT SelectiveCheckOutTree(VARIANT_BOOL bMajorChange, BSTR bstrPdmDocHeader, VARIANT* pvarFilesNamesList,
                                VARIANT* pvarPdmDocHeaders, VARIANT* pvarLinkedItems, VARIANT* pvarLinkedItemsHeader,
                                VARIANT_BOOL* pbSuccessful) override;
  HRESULT SelectiveCheckOutTree1(VARIANT_BOOL bMajorChange, BSTR bstrPdmDocHeader, VARIANT* pvarFilesNamesList,
                                 VARIANT* pvarPdmDocHeaders, VARIANT* pvarLinkedItems, VARIANT* pvarLinkedItemsHeader,
                                 VARIANT* pvarAdditionalAttributes, VARIANT_BOOL* pbSuccessful) override;

  // ---- business processes (BusinessProcesses.cpp) and the workflow editor (WorkflowEditor.cpp) ----
  // Each fails (E_POINTER) at once when an out-parameter is null; an error raised inside is caught
  // at the end and answered with S_OK and the flag false.
  HRESULT AttachToBusinessProcess(BSTR bstrFileName, BSTR bstrHeaderInfo, BSTR bstrEoID, VARIANT_BOOL bAttachItem,
                                  VARIANT_BOOL bAttachDoc, VARIANT_BOOL bLaunch, VARIANT_BOOL* pbSucceded) override;
  HRESULT SetUserForBusinessProcessFirstStep(BSTR bstrEoID, BSTR bstrRouteID, VARIANT_BOOL* pbSucceded) override;
  HRESULT LaunchBusinessProcess(BSTR bstrEoID, VARIANT_BOOL* pbSucceded) override;
  HRESULT GetCurrentTask(BSTR bstrEoID, BSTR* pbstrRouteID, LONG* pnStatus, BSTR* pbstrStepID, LONG* pnStepType,
                         BSTR* pbstrAssignedToUser, VARIANT_BOOL* pbSucceded) override;
  HRESULT OpenTaskList(VARIANT_BOOL* pbSucceded) override;
  HRESULT AssignTask(BSTR bstrEoID, BSTR bstrRouteID, BSTR bstrStepID, BSTR bstrUserID, LONG nStepType,
                     VARIANT_BOOL* pbSucceded) override;
  HRESULT PutBackGroupTask(BSTR bstrEoID, BSTR bstrRouteID, BSTR bstrStepID, VARIANT_BOOL* pbSucceded) override;
  HRESULT ApproveTask(BSTR bstrEoID, BSTR bstrRouteID, BSTR bstrStepID, VARIANT_BOOL* pbSucceded) override;
  HRESULT OpenWorkspaceStepAttachedItem(BSTR bstrEoID, BSTR bstrRouteID, BSTR bstrStepID,
                                        VARIANT_BOOL* pbSucceded) override;
  // The rows' values are placed by column name (as QueryTable places them).
  HRESULT QueryTaskRelatedObjects(BSTR bstrEoID, BSTR bstrRouteID, BSTR bstrStepID, VARIANT_BOOL bObjectItem,
                                  VARIANT* pvarObjectValues, VARIANT* pvarObjectHeader,
                                  VARIANT_BOOL* pbSucceded) override;
  // A call made while an earlier one waits for its editor is refused (the flag false).
  HRESULT ShowWFEditor(BSTR bstrEoID, BSTR bstrRouteID, VARIANT_BOOL* pbSuccessful) override;

  // The process requests: each posts its template and returns the reply text.
  ServerReply QueryEOMap(const std::wstring& eoId);
  ServerReply GetEOAttributes(const std::wstring& eoId);
  ServerReply GetEOStepAttrs(const std::wstring& eoId, const std::wstring& routeId, const std::wstring& stepId);
  bool UpdateEOUserStep(const std::wstring& eoId, const std::wstring& routeId, const std::wstring& stepId,
                        const std::wstring& user);
  bool IsUserInGroup(const std::wstring& group, const std::wstring& user);
  // The attributes of the reply's first row (none: empty).
  static std::map<std::wstring, std::wstring> ReadFirstRow(CServerResponseParser& parser);
  // 1 to 7 for a status name, 1 to 9 for a step-type name (without regard to case); an unknown
  // name fails "bFound".
  static LONG EOStatusFromName(const std::wstring& name);
  static LONG StepTypeFromName(const std::wstring& name);
  // The step type reported for a user (1) or group (2) step and its performer and group.
  LONG GetStepAssignment(const std::wstring& eoId, const std::wstring& routeId, const std::wstring& stepId,
                         LONG position, std::wstring* stepUser, std::wstring* group);
  // The editor's events (called by its sink) and its close event.
  void OnWFEditorEvent(LONG value);
  void OnWFEditorTextEvent(const std::wstring& text);
  void CreateWFEditorEvent();
  void ResetWFEditorEvent();
  void SetWFEditorEvent();
  // Pumps the thread's messages until the close event is set (true) or WM_QUIT arrives (false; the
  // quit is posted again for the outer loop).
  bool WaitWFEditorEvent();
  void CloseWFEditorEvent();
  HANDLE GetWFEditorEvent() const { return wfEditorEvent_; }
  IDispatch* GetTaskList() const { return taskList_.get(); }
  // ---- table fields and title blocks (TitleBlockMembers.cpp) ----
  // E_POINTER at once for a null out-pointer. A reply that is not Ok is reported (40048) and then
  // fails the assertion "respParser.Ok()" (E_FAIL).
  HRESULT GetTableFields(BSTR tableNameIn, LONG attrTypeIn, VARIANT* pFieldNamesOut) override;
  // E_POINTER at once for a null out-pointer. A field that is no server field name fails the call
  // (E_INVALIDARG) before anything is sent; a row without one of the fields gives an empty value.
  HRESULT ReadTitleBlockInfo(BSTR fileName, BSTR pdmDocHeader, VARIANT attributeNamesIn,
                             VARIANT* pAttributeValuesOut) override;
  // S_OK, also when the document is not this user's to write (nothing is sent); a failed reply
  // is reported and answered with E_FAIL.
  HRESULT WriteTitleBlockInfo(BSTR fileName, BSTR pdmDocHeader, VARIANT attributeNamesValuesIn, BSTR titleBlockTypeIn,
                              BSTR pageSizeIn, BSTR drawingScaleIn) override;
  HRESULT IsFieldReadOnly(BSTR bstrTable, BSTR bstrField, VARIANT_BOOL* pbReadOnly) override;

  // ---- objects (ObjectMembers.cpp) ----
  // E_POINTER at once for a null out-pointer; the HRESULT of a caught error (no session, a refused
  // request) otherwise, never "exists" with it.
  HRESULT DoesObjectExist(BSTR tableNameIn, BSTR objectIdIn, BSTR objectRevisionIn, VARIANT_BOOL* pbExists) override;
  HRESULT tmpDoesObjectExist(BSTR tableNameIn, BSTR objectIdIn, BSTR objectRevisionIn, BSTR* pbstrStatus,
                             VARIANT_BOOL* pbExists) override;
  HRESULT CreatePdmObject(BSTR tableNameIn, BSTR* pObjectIdIn, BSTR* pRevisionIdIn, VARIANT_BOOL* pbExists) override;
  // A failed creation of the item ends the member with its HRESULT before the document is linked;
  // a header that names no document is refused (E_INVALIDARG) before anything is created.
  HRESULT CreateRootItem(BSTR* pPdmDocHeader, BSTR* pItemId, BSTR* pItemRevision, VARIANT_BOOL* pbExists) override;
  HRESULT CreateObject(BSTR tableNameIn, BSTR* pObjectIdIn, BSTR* pRevisionIdIn) override;
  // The dialog road of ObjectCreate and ObjectUpdate reports failure when the server refused.
  HRESULT ObjectCreate(BSTR bstrObjectLogicName, VARIANT varFields, VARIANT_BOOL bShowDialog, VARIANT* pvarOutFields,
                       VARIANT_BOOL* pbSuccessful) override;
  HRESULT ObjectUpdate(BSTR bstrObjectLogicName, VARIANT varFields, VARIANT_BOOL bShowDialog, VARIANT* pvarOutFields,
                       VARIANT_BOOL* pbSuccessful) override;
  HRESULT ObjectDelete(BSTR bstrObjectLogicName, VARIANT varFields, VARIANT_BOOL bDeleteAllVersions,
                       VARIANT_BOOL* pbSuccessful) override;
  HRESULT ObjectDisplay(BSTR bstrObjectLogicName, VARIANT varFields, VARIANT_BOOL bShowDialog, VARIANT* pvarOutFields,
                        VARIANT_BOOL* pbSuccessful) override;
  // The field table of a reply's result element "//MethodResponse/UvoResult/" + name (one row per
  // child element, in ascending order of the names; of two children of one name the later wins),
  // empty when it has no children. E_POINTER when the reply has no such element.
  static void ReplyNodeToFieldTable(CServerResponseParser& parser, const std::wstring& name, VARIANT* out);

  // ---- links (LinkMembers.cpp) ----
  HRESULT CreateLink(BSTR bstrLinkName, VARIANT varAdditionalLinkFields, BSTR bstrObjectType1, BSTR bstrKey1,
                     BSTR bstrRevision1, VARIANT varAdditionalFields1, BSTR bstrObjectType2, BSTR bstrKey2,
                     BSTR bstrRevision2, VARIANT varAdditionalFields2, VARIANT* pvarOutFields,
                     VARIANT_BOOL* pbSuccessful) override;
  HRESULT UpdateLink(BSTR bstrLinkName, VARIANT varAdditionalLinkFields, BSTR bstrObjectType1, BSTR bstrKey1,
                     BSTR bstrRevision1, VARIANT varAdditionalFields1, BSTR bstrObjectType2, BSTR bstrKey2,
                     BSTR bstrRevision2, VARIANT varAdditionalFields2, VARIANT* pvarOutFields,
                     VARIANT_BOOL* pbSuccessful) override;
  HRESULT DeleteLink(BSTR bstrLinkName, VARIANT varAdditionalLinkFields, BSTR bstrObjectType1, BSTR bstrKey1,
                     BSTR bstrRevision1, VARIANT varAdditionalFields1, BSTR bstrObjectType2, BSTR bstrKey2,
                     BSTR bstrRevision2, VARIANT varAdditionalFields2, VARIANT_BOOL* pbSuccessful) override;

  // ---- object-level requests by logical name (ObjectRequests.cpp) ----
  // A logical name other than letters, digits and "_" is refused before a template is looked for.
  HRESULT ObjectDeleteChildren(BSTR bstrObjectLogicName, BSTR bstrKey, BSTR bstrRevision,
                               VARIANT_BOOL* pbSuccessful) override;
  HRESULT ObjectCheckIn(BSTR bstrObjectLogicName, BSTR bstrKey, BSTR bstrRevision, VARIANT_BOOL bUnlockDataset,
                        VARIANT_BOOL* pbSuccessful) override;
  HRESULT ObjectCheckOut(BSTR bstrObjectLogicName, BSTR bstrKey, BSTR bstrRevision, VARIANT_BOOL bCheckOutMajor,
                         VARIANT_BOOL bLockDataset, VARIANT_BOOL bManualRevision, VARIANT_BOOL* pbSuccessful) override;
  HRESULT ObjectAuthorizeToProject(BSTR bstrObjectLogicName, BSTR bstrKey, BSTR bstrRevision, BSTR bstrProjectID,
                                   VARIANT_BOOL bRecursive, VARIANT_BOOL* pbSuccessful) override;

  // ---- part list (PartList.cpp) ----
  // E_POINTER at once when pChildItems is null; pRootItemDesc may be null (no name is asked for).
  // A child row without one of the five fields gives an empty text there.
  HRESULT GetPartList(BSTR pdmDocHeader, BSTR* pRootItemDesc, VARIANT* pChildItems) override;

  // ---- header records and the check-out road, for the members ----
  // The header record of a file: a fresh one (the cache holds none) made from this object's poster,
  // connection information and vendor id and the header text. Raises what the record's making
  // raises (a text that is not a PdmDocHeader, the dependency generator missing).
  HeaderRecord GetHeaderInfo(const std::wstring& fileName, const std::wstring& header);
  // Checks the header's document out ("HalvoCheckOut"), refreshes the header and takes ownership
  // for the logged-in user. The header is replaced only by a complete check-out; a failed reply
  // that is not one of the two handled here raises E_FAIL after reporting it
  // (CheckOutRequests.cpp).
  void Checkout(BSTR* header, VARIANT_BOOL bMajorChange, VARIANT* pvarLinkedItems, VARIANT* pvarLinkedItemsHeader,
                VARIANT* pvarAdditionalAttributes, VARIANT_BOOL* pbSuccessful);
  // Asks the server for the document's latest released revision ("DOC_LatestReleased") and, when the
  // header names another one, the user whether to go on (40060). S_OK or the caught error's HRESULT.
  HRESULT PermissingForCheckOutForLatestReleased(const std::wstring& fileName, const std::wstring& docKey,
                                                 const std::wstring& docRevision, std::wstring* latestRevision,
                                                 bool* continueCheckOut, VARIANT_BOOL* pbSuccessful);
  // Ends an edit: "HalvoCheckIn" with the files unlocked. A failed reply is reported and raises E_FAIL.
  void Checkin(const std::wstring& docKey, const std::wstring& docRevision);
  // Shows the candidates in the outside selective check-out list, checks the chosen documents and
  // items out and re-synchronises the files concerned. The status of creating or showing the list,
  // or of a caught error.
  HRESULT PerformSelectiveCheckOut(const std::vector<SelectiveCandidate>& candidates, const SelectiveFiles& files,
                                   VARIANT* pvarFilesNamesList, VARIANT* pvarPdmDocHeaders, VARIANT* pvarLinkedItems,
                                   VARIANT* pvarLinkedItemsHeader, VARIANT* pvarAdditionalAttributes,
                                   VARIANT_BOOL* pbSuccessful);
  // The "SelectiveCheckOut" request for the user's choice (the candidate table and the list's
  // selection): one Method for the major choices, one for the others. *chosen receives the chosen
  // candidate positions. "" when nothing can be built, also when the selection names a candidate
  // that was not offered.
  static std::wstring BuildSelectiveCheckOutRequest(const VARIANT& candidates, const VARIANT& selection,
                                                    std::vector<long>* chosen);
  // The major-change flag the selective check-out reads (set by the check-out marking around its
  // call of SelectiveCheckOut1).
  VARIANT_BOOL GetSelectiveMajorChange() const { return selectiveMajorChange_; }

  // ---- metadata update (MetadataUpdate.cpp) ----
  // Posts the update request and hands back the reply, the dataset names and the new headers (the
  // headers of a check-in marked released). E_POINTER at once when an out-pointer is null.
  HRESULT UpdateMetaDataCompleteEdit(BSTR bstrUpdateXml, VARIANT_BOOL checkInFlagIn, VARIANT_BOOL completeEditFlagIn,
                                     BSTR* pbstrUpdateResponse, VARIANT* pFileNames,
                                     VARIANT* pPdmDocHeaders) override;
  HRESULT UpdateMetaData(BSTR bstrUpdateXml, VARIANT_BOOL checkInFlagIn, BSTR* pbstrUpdateResponse,
                         VARIANT* pFileNames, VARIANT* pPdmDocHeaders) override;
  // The update, then the transfer of its files and (with check-in) the root's check-in. When the
  // transfer or the check-in fails, the headers go back as the server returned them, not marked
  // released, with the failure.
  HRESULT UpdateCompleteEdit(BSTR bstrUpdateXml, VARIANT_BOOL checkInFlagIn, VARIANT_BOOL completeEditFlagIn,
                             VARIANT* pFileNames, VARIANT* pPdmDocHeaders) override;
  HRESULT Update(BSTR bstrUpdateXml, VARIANT_BOOL checkInFlagIn, VARIANT* pFileNames,
                 VARIANT* pPdmDocHeaders) override;

  // ---- file transfer (FileTransfer.cpp) ----
  // Uploads the files of an update reply and registers them; with check-in, checks the root in
  // when every file went up. Only files that an update request of this object listed are sent: a
  // reply naming another local file is refused (E_ACCESSDENIED) before anything moves. A failed
  // upload answers a failing HRESULT (E_FAIL for an adapter status that is an HTTP code).
  HRESULT TransferFilesCompleteEdit(BSTR bstrUpdateResponse, BSTR bstrRootPdmDocHeaders, VARIANT_BOOL checkInFlagIn,
                                    VARIANT_BOOL completeEditFlagIn) override;
  HRESULT TransferFiles(BSTR bstrUpdateResponse, BSTR bstrRootPdmDocHeaders, VARIANT_BOOL checkInFlagIn) override;

  // ---- single-file upload and download (SingleFileTransfer.cpp) ----
  // S_OK; *pbSuccessful tells the outcome (E_POINTER at once for a null pbSuccessful). A location
  // reply that is not successful is reported and ends the member with *pbSuccessful false and
  // nothing more sent.
  HRESULT UploadFile(BSTR bstrFileKey, BSTR bstrFileRev, BSTR bstrFileName, BSTR bstrFullPath,
                     VARIANT_BOOL completeEditFlagIn, VARIANT_BOOL* pbSuccessful) override;
  HRESULT DownloadFile(BSTR bstrFileKey, BSTR bstrFileRev, BSTR bstrFileName, BSTR bstrFullPath,
                       VARIANT_BOOL* pbSuccessful) override;

  // ---- mapping rules and values (MappingMembers.cpp) ----
  // Always S_OK with *pbSuccessful true (E_POINTER at once for a null out-pointer): an application
  // or template without rules gives two empty tables.
  HRESULT GetMappingRules(BSTR bstrApplicationName, BSTR bstrTemplateName, LONG nDirection, VARIANT* pvarMappingRules,
                          VARIANT* pvarMappingRulesDV, VARIANT_BOOL* pbSuccessful) override;
  // S_OK (E_POINTER at once for a null out-pointer); *pbSuccessful tells whether every value could
  // be read. A "long" value beyond 32 bits comes back whole (VT_I8).
  HRESULT GetMappingValues(BSTR bstrFullName, BSTR bstrPdmDocHeader, VARIANT varDesignVariantItems,
                           BSTR bstrApplicationName, BSTR bstrTemplateName, LONG nDirection,
                           VARIANT varAdditionalMappingToIntegration, VARIANT* pvarAttributeValuesOut,
                           VARIANT* pvarAttributeValuesOutDV, VARIANT_BOOL* pbSuccessful) override;

  // ---- mapping dialogs and classification (MappingDialogs.cpp) ----
  // S_OK (E_POINTER at once for a null out-pointer); *pbSuccessful is false unless the user
  // confirmed (the display mode always confirms).
  HRESULT ShowMapping(BSTR bstrApplicationName, BSTR bstrTemplateName, VARIANT varAdditionalFields,
                      VARIANT varFileSpecificMappingRules, VARIANT varFileSpecificMappingRulesDV,
                      BSTR* pbstrSelectedTemplateName, VARIANT* pvarFileSpecificMappingRules,
                      VARIANT* pvarFileSpecificMappingRulesDV, VARIANT_BOOL* pbSuccessful) override;
  HRESULT ShowClassifyMapping(BSTR bstrApplicationName, BSTR bstrTemplateName, BSTR bstrCategoryID,
                              VARIANT varAdditionalFields, VARIANT varFileClassificationMappingRules,
                              VARIANT varFileClassificationMappingRulesDV, BSTR* pbstrSelectedCategoryID,
                              VARIANT* pvarFileClassificationMappingRules,
                              VARIANT* pvarFileClassificationMappingRulesDV, VARIANT_BOOL* pbSuccessful) override;
  // Posts the client's classification request; *pbSuccessful true when every method succeeded (a
  // failure is reported). The failure list stays empty.
  HRESULT ClassifyObjects(BSTR bstrClassifyRequestXml, VARIANT* pvarFailureList, VARIANT_BOOL* pbSuccessful) override;

  // ---- impact summary and report (ImpactMembers.cpp) ----
  HRESULT ImpactSummary(BSTR pdmDocHeader, BSTR* pDocDescription, VARIANT* pReportArray) override;
  // S_OK; S_FALSE (with *pbSuccessful false) when the user cancelled while a file's header was
  // built; the dialog's creation status when it cannot be made; a caught error's HRESULT.
  HRESULT ImpactReport(VARIANT_BOOL bCheckIn, BSTR bstrRootPdmDocHeaders, VARIANT varNotEditableLinkedFiles,
                       VARIANT_BOOL* pbSuccessful) override;

  // ---- the transfer's steps, for the members ----
  // The check-in flag of the latest metadata update.
  VARIANT_BOOL GetLastCheckIn() const { return lastCheckIn_; }
  // Asks the server for a folder of its file store for one transfer; the folder followed by a
  // backslash. A failed reply is reported and raises E_FAIL; so does a reply without a usable folder.
  std::wstring RequestCreateDirectory();
  // Registers files uploaded into the folder ("HalvoFileUpdate", or "HalvoFileUpdateAndUnlock" when
  // the flag is non-zero). A failed reply is reported and raises E_FAIL; S_OK otherwise.
  HRESULT FilesUpdate(const std::wstring& directory, std::span<const TransferRow> rows,
                      VARIANT_BOOL completeEditFlagIn);
  // Registers files uploaded to their sites ("SetUpToDateFile", UNLOCK "Yes" when the flag is
  // non-zero). As FilesUpdate.
  HRESULT FilesUpdateToSite(std::span<const TransferRow> rows, VARIANT_BOOL completeEditFlagIn);
  // Whether files are kept locally under their concatenated names: working preferences loaded, the
  // vendor id "MO" and the preference ConcatenateItemIDAllFiles beginning with "1".
  bool IsConcatenateItemIDAllFiles();
  // The rows of the files to transfer from an update reply (datasets merely opened are skipped).
  // E_POINTER for a FILE without a DATASET.
  std::vector<TransferRow> ParseTransferRows(const std::wstring& updateReply);
  // Whether an update request of this object listed the local file.
  bool IsListedLocalFile(const std::wstring& localPath) const;

  // ---- entry points of the callback and query-result objects ----
  // Stores the add-in's callback (a counted reference; null clears it) and the DV flag.
  void SetAdviseAddinCallback(ICallbackCP* callback, bool dv);
  ComPtr<ICallbackCP> GetAddinCallback() const { return callback_; }
  bool IsDVCallback() const { return dvCallback_; }
  // The error callback of VIXInvokeAction (held with a reference while it is kept; set before and
  // cleared after its call).
  void SetErrorCallback(IDispatch* caller) { errorCallback_ = ComPtr<IDispatch>(caller); }
  IDispatch* GetErrorCallback() const { return errorCallback_.get(); }

  // The query-window and open operations (virtual, so that tests of the callers can record them).
  // Whether opening is blocked (the user is told so when it is).
  virtual bool IsOpenBlocked();
  // The originating application and the file name of the query window's current pick ("" without
  // a window).
  virtual void GetSelectedFileInfo(std::wstring* originatingApp, std::wstring* fileName);
  virtual void HideQueryWindow();
  virtual void ShowQueryWindow();
  // The window was closed: ends the modal wait, or lets go of a non-modal window.
  virtual void EndQuery();
  // Lets the user pick the file of a DOC or ITEM in the file browser and opens it. S_OK when the
  // user picked nothing or the browser's selected values are empty; DISP_E_BADINDEX, opening
  // nothing, when those values hold a key but no revision; S_FALSE, doing nothing, for another table; the
  // creation's failure when the browser cannot be made.
  virtual HRESULT GetFileToOpen(const std::wstring& objectType, const std::wstring& id, const std::wstring& revision,
                                LONG action);
  // The pipeline proper: asks the server for the object's files, downloads them into the edit
  // (view) folder and hands them to the add-in's callback, or hands the request to the add-in of
  // the file's application. S_OK, or a failing HRESULT; a failed reply raises _com_error(E_FAIL).
  virtual HRESULT OpenInternal(const std::wstring& objectType, const std::wstring& id, const std::wstring& revision,
                               const std::wstring& originatingApp, const std::wstring& fileName, LONG action);
  // The modal wait on the query-synchronisation event.
  void ResetQuerySync();
  void WaitQuerySync();

  // ---- errors ----
  // Shows the text under the caption (message-table ids) in the hub's message box, or keeps it in
  // the error lists when display is off. The box's end code, or 0 when kept.
  int DisplayOrStoreError(long messageId, const std::wstring& text, long captionId, UINT boxType);
  // The message-table text of `messageId` filled with the arguments (at most six; a conversion
  // without an argument gives an empty text, nothing is cut) and shown or kept as above.
  int ReportError(long captionId, UINT boxType, long messageId, std::initializer_list<std::wstring> args = {});
  // Returns when the reply is successful; else reports the server's message (the login hidden in
  // it, MaskServerText) and raises E_FAIL.
  void CheckServerResponse(CServerResponseParser& parser, const char* sourceFile, int line);
  // The same for a reply text, and for a reply as the poster handed its bytes over.
  void CheckServerResponseText(const std::wstring& reply, const char* sourceFile, int line);
  void CheckServerResponseText(ServerReply reply, const char* sourceFile, int line);

  // ---- session ----
  const std::wstring& GetCallingApp() const { return callingApp_; }
  const std::wstring& GetCallingAppVersion() const { return callingAppVersion_; }
  const std::wstring& GetConnectionInfo() const { return connectionInfo_; }
  const std::wstring& GetVendorId() const { return vendorId_; }
  const std::wstring& GetServerHost() const { return serverHost_; }
  const std::wstring& GetEditFolder() const { return editFolder_; }
  const std::wstring& GetViewFolder() const { return viewFolder_; }
  VARIANT_BOOL GetActiveVersion() const { return activeVersion_; }
  bool GetShowSyncReport() const { return showSyncReport_; }
  bool GetDisplayErrors() const { return displayErrors_; }
  const std::vector<long>& GetErrorCodes() const { return errorCodes_; }
  const std::vector<std::wstring>& GetErrorTexts() const { return errorTexts_; }
  HANDLE GetQuerySyncEvent() const { return querySync_; }
  CVixHttpPost* GetPoster() const { return poster_.get(); }
  VARIANT_BOOL GetCheckOutMajorChosen() const { return checkOutMajorChosen_; }
  // The object log (never null; not open when no log is written).
  CObjectLog& GetObjectLog() const { return *log_; }

  // The folder of the working-preference file (the program folder unless set; ends in a separator).
  void SetProgramFolder(std::wstring folder) { programFolder_ = std::move(folder); }
  const std::wstring& GetProgramFolder() const { return programFolder_; }
  // The folder whose "xml/" holds the request templates (the program's folder unless set; ends in a
  // separator).
  void SetTemplateFolder(std::wstring folder) { requestTemplates_ = CRequestTemplates(std::move(folder)); }
  // The server's preferences that seed the working preferences (the process-wide ones unless set).
  void SetServerPreferences(std::shared_ptr<const CHubrelayPreferences> preferences) {
    serverPreferences_ = std::move(preferences);
  }
  CWorkingPreferences* GetWorkingPreferencesObject() const { return workingPreferences_.get(); }

  // The query-result object of this request object (made by the query window's first use).
  void SetQueryResultObject(CPDM2Hubrelay* object);
  CPDM2Hubrelay* GetQueryResultObject() const { return queryResults_.get(); }
  // The query window while one is open, and whether it is modal.
  IDispatch* GetQueryWindow() const { return queryWindow_.get(); }
  bool IsModalQuery() const { return modalQuery_; }

 private:
  void FinalRelease();
  // The frame: the handlers' log entries for a caught error.
  void LogCaught(const _com_error& error);
  void LogCaughtUnknown();
  // Inside a handler's catch (...): the failure being handled is logged as above, and its status
  // returned (a _com_error's code, E_FAIL for anything else).
  HRESULT CaughtStatus();
  // The end of the log entry of a member that hands back a header with its linked items and
  // additional attributes, and of a selective check-out member (the lists it hands back).
  void LogHeaderOutputs(BSTR header, const VARIANT* linkedItems, const VARIANT* linkedItemsHeader,
                        const VARIANT* additionalAttributes, const VARIANT_BOOL* successful);
  void LogSelectiveOutputs(const VARIANT* filesNames, const VARIANT* headers, const VARIANT* linkedItems,
                           const VARIANT* linkedItemsHeader, const VARIANT* additionalAttributes,
                           const VARIANT_BOOL* successful);
  // Posts a request through the poster (E_UNEXPECTED when the object has none). The reply comes
  // as its bytes, for the reply parser; a member that hands its text out converts it (to
  // std::wstring, or ServerReply::TextAsBstr).
  ServerReply Post(std::wstring_view request);
  // The same, with the reply as the adapter made it, for replies handed back to the client whole.
  _bstr_t PostAsBstr(const std::wstring& request);
  // The request template filled with the fields; a template that is missing or does not fill
  // raises its error, so that no empty or broken request is sent.
  std::wstring FillRequest(const std::wstring& name, std::initializer_list<TemplateField> fields);
  // The server's preferences (the process-wide ones unless set).
  const CHubrelayPreferences& ServerPreferences() const;
  // Posts "ChangeOwnership" for the record's dataset and, when the server agrees, records the owner
  // and hands back the rebuilt header. A refusal is reported and raises E_FAIL.
  HRESULT PostOwnership(CHeaderInfo& record, const std::wstring& owner, BSTR* pbstrNewHeaderInfo,
                        VARIANT_BOOL* pbSucceded);
  // A process request whose failure is reported (the server's message) and not raised: whether the
  // reply is successful.
  bool PostReported(const std::wstring& templateName, const std::wstring& eoId, const std::wstring& routeId,
                    const std::wstring& stepId);
  bool CheckReported(CServerResponseParser& parser, const char* sourceFile, int line);
  // Closes the task list and the editor's close event (the object's final release).
  void ReleaseProcessComponents();
  // DoesObjectExist and tmpDoesObjectExist (status: null for the first).
  HRESULT AskObjectExists(BSTR tableNameIn, BSTR objectIdIn, BSTR objectRevisionIn, BSTR* pbstrStatus,
                          VARIANT_BOOL* pbExists);
  // ObjectCreate and ObjectUpdate (update: false for the first).
  HRESULT WriteObject(bool update, BSTR bstrObjectLogicName, VARIANT varFields, VARIANT_BOOL bShowDialog,
                      VARIANT* pvarOutFields, VARIANT_BOOL* pbSuccessful);
  // The dialog road of ObjectCreate (mode 1), ObjectUpdate (2) and ObjectDisplay (3).
  void ShowObjectDialog(int mode, const std::wstring& logicalName, VARIANT& varFields, VARIANT* pvarOutFields,
                        VARIANT_BOOL* pbSuccessful);
  // The three link members (kind 0 create, 1 update, 2 delete).
  HRESULT WriteLink(int kind, BSTR bstrLinkName, VARIANT varAdditionalLinkFields, BSTR bstrObjectType1, BSTR bstrKey1,
                    BSTR bstrRevision1, VARIANT varAdditionalFields1, BSTR bstrObjectType2, BSTR bstrKey2,
                    BSTR bstrRevision2, VARIANT varAdditionalFields2, VARIANT* pvarOutFields,
                    VARIANT_BOOL* pbSuccessful);
  // Posts the object-level request of the logical name's template (name + suffix) filled with the
  // fields; the reply, parsed. Refuses a name that is not plain (E_INVALIDARG).
  std::unique_ptr<CServerResponseParser> PostObjectRequest(const std::wstring& logicalName, const wchar_t* suffix,
                                                           std::initializer_list<TemplateField> fields);
  // An object-level request whose answer is only success: *pbSuccessful says whether the server
  // accepted it (a refusal is reported); an error raised inside is logged and answered with S_OK and
  // the flag false. `member` names the member in the log.
  HRESULT PostObjectRequestReported(const char* member, BSTR logicalName, const wchar_t* suffix,
                                    std::initializer_list<TemplateField> fields, VARIANT_BOOL* pbSuccessful);
  // The selective check-out's list, choice, request and re-synchronisation (SelectiveCheckOut.cpp).
  HRESULT RunSelectiveCheckOut(const std::vector<SelectiveCandidate>& candidates, const SelectiveFiles& files,
                               VARIANT* pvarFilesNamesList, VARIANT* pvarPdmDocHeaders, VARIANT* pvarLinkedItems,
                               VARIANT* pvarLinkedItemsHeader, VARIANT* pvarAdditionalAttributes,
                               VARIANT_BOOL* pbSuccessful, bool* completed);
  // Query window and open pipeline helpers.
  void SetUpQueryWindow(HRESULT* result);
  void ReplayPendingOpen();
  void ReportOpenError(long code, const std::wstring& text);

  // The update's parts (MetadataUpdate.cpp).
  // What the update reply says of one registered file besides its header.
  struct UpdatedFile {
    std::wstring action;    // DATASET/_ACTION
    std::wstring lockedBy;  // DATASET/LOCKED_BY
  };
  void ParseFilesAndHeaders(const std::wstring& updateReply, VARIANT* fileNames, VARIANT* headers,
                            std::vector<UpdatedFile>* updated = nullptr);
  void ReleaseOwnedFiles(VARIANT* fileNames, VARIANT* headers, const std::vector<UpdatedFile>& updated);
  // The headers of the files a transfer gave up (every file of the reply not merely opened): not
  // editable, held by nobody.
  void MarkHeadersGivenUp(const std::wstring& updateReply, VARIANT* headers);
  void MarkHeadersReleased(VARIANT* headers);
  std::wstring FindHeaderForFile(const std::wstring& rootName, const VARIANT& fileNames, const VARIANT& headers);
  // Keeps the local files (_CLIENT_PATH and the file's name) an update request lists.
  void RememberListedFiles(std::wstring_view updateRequest);
  // The transfer of a reply's rows on either road; the result code.
  HRESULT TransferRows(const std::vector<TransferRow>& rows, VARIANT_BOOL completeEditFlagIn);
  // The site of a registered file ("GetFileLocation") into the row's server, port and full path. A
  // failed reply is reported and raises E_FAIL; a reply without one of the three, E_POINTER.
  void RequestFileLocation(const std::wstring& key, const std::wstring& revision, TransferRow* row);
  // The local path of a single-file transfer: the concatenated name when the rule holds and it exists.
  std::wstring SingleFileLocalPath(const std::wstring& key, const std::wstring& revision, const std::wstring& name,
                                   const std::wstring& fullPath);

  VARIANT_BOOL lastCheckIn_ = VARIANT_FALSE;
  bool dvCallback_ = false;
  bool showSyncReport_ = true;
  HWND ownerWindow_ = 0;
  ComPtr<IDispatch> errorCallback_;
  CRequestTemplates requestTemplates_;
  ComPtr<IDispatch> listForm_;  // the outside list form of ChangeOwner, made on first use
  std::wstring editFolder_;
  std::wstring viewFolder_;
  std::wstring callingApp_;
  std::wstring callingAppVersion_;
  std::wstring connectionInfo_;
  std::wstring vendorId_;
  std::wstring serverHost_;
  VARIANT_BOOL activeVersion_ = VARIANT_FALSE;
  std::wstring programFolder_;
  std::shared_ptr<const CHubrelayPreferences> serverPreferences_;
  std::unique_ptr<CWorkingPreferences> workingPreferences_;
  std::unique_ptr<CVixHttpPost> poster_;
  std::unique_ptr<CObjectLog> log_;
  ComPtr<ICallbackCP> callback_;
  ComPtr<CPDM2Hubrelay> queryResults_;
  ComPtr<IDispatch> queryWindow_;
  HWND queryWindowHandle_ = 0;
  bool modalQuery_ = false;
  bool replayingPendingOpen_ = false;
  HANDLE querySync_ = nullptr;
  bool openBlocked_ = false;
  VARIANT_BOOL checkOutMajorChosen_ = VARIANT_FALSE;
  VARIANT_BOOL selectiveMajorChange_ = VARIANT_FALSE;
  bool displayErrors_ = true;
  ComPtr<IDispatch> taskList_;        // the task list opened by OpenTaskList
  ComPtr<IDispatch> wfEditor_;        // the workflow editor of the last ShowWFEditor
  ComPtr<IDispatch> wfEditorEvents_;  // its event source
  HANDLE wfEditorEvent_ = nullptr;    // the close event, while ShowWFEditor waits
  bool wfEditorWaiting_ = false;
  std::vector<long> errorCodes_;
  std::vector<std::wstring> errorTexts_;
  std::set<std::wstring> listedLocalFiles_;  // native paths of the files update requests listed
};

static_assert(!std::is_abstract_v<CAddin2Xml>, "every member of IAddin2Xml is declared");

}  // namespace hubrelay
