// The add-in request object: one per logged-in add-in (calling application and version), made by
// the login object and handed to the add-in as IAddin2Xml. This file holds its construction, its
// session, its teardown, the frame every member follows (trace lines, the object log, the handlers),
// the error reporting, the working-preference members, the table queries and the entry points
// through which the callback and query-result objects reach it; members not built yet answer
// E_NOTIMPL.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Hubrelay/Addin2Xml/ObjectLog.h"
#include "Hubrelay/Preferences/HubrelayPreferences.h"
#include "Hubrelay/Preferences/WorkingPreferences.h"
#include "Hubrelay/VixHttpPost/VixHttpPost.h"
#include "Interfaces/Hubrelay.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"

namespace hubrelay {

class CPDM2Hubrelay;
class CServerResponseParser;

// Every member of IAddin2Xml, generated from the interface's member list, answering E_NOTIMPL.
// CAddin2Xml overrides the members it implements.
class CAddin2XmlMembers : public DispatchImpl<IAddin2Xml> {
 public:
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define HUBRELAY_NOT_IMPLEMENTED(kind, name, dispName, id, params, mods) \
  HRESULT name params override { return E_NOTIMPL; }
  HUBRELAY_ADDIN2XML_MEMBERS(HUBRELAY_NOT_IMPLEMENTED)
#undef HUBRELAY_NOT_IMPLEMENTED
#pragma GCC diagnostic pop

 protected:
  ~CAddin2XmlMembers() = default;
};

class CAddin2Xml : public ComObject<CAddin2XmlMembers, SupportErrorInfoImpl<IAddin2Xml>> {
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

  // ---- members built here ----
  HRESULT AdviseAddinCallback(IDispatch* pAddinCallback) override;
  HRESULT AdviseAddinCallbackDV(IDispatch* pAddinCallback) override;
  HRESULT SetAddinPreferences(BSTR bstrEditDir, BSTR bstrViewDir, VARIANT_BOOL bActiveVersion) override;
  HRESULT BlockOpen() override;
  HRESULT UnblockOpen() override;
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

  // ---- entry points of the callback and query-result objects ----
  // Stores the add-in's callback (a counted reference; null clears it) and the DV flag.
  void SetAdviseAddinCallback(ICallbackCP* callback, bool dv);
  ComPtr<ICallbackCP> GetAddinCallback() const { return callback_; }
  bool IsDVCallback() const { return dvCallback_; }
  // The error callback of VIXInvokeAction (held with a reference while it is kept; set before and
  // cleared after its call).
  void SetErrorCallback(IDispatch* caller) { errorCallback_ = ComPtr<IDispatch>(caller); }
  IDispatch* GetErrorCallback() const { return errorCallback_.get(); }

  // The query-window and open operations; the query window and the open pipeline override them as
  // they are built.
  virtual bool IsOpenBlocked();
  virtual void GetSelectedFileInfo(std::wstring* originatingApp, std::wstring* fileName);
  virtual void HideQueryWindow();
  virtual void ShowQueryWindow();
  virtual void EndQuery();
  virtual HRESULT GetFileToOpen(const std::wstring& objectType, const std::wstring& id, const std::wstring& revision,
                                LONG action);
  virtual HRESULT OpenInternal(const std::wstring& objectType, const std::wstring& id, const std::wstring& revision,
                               const std::wstring& originatingApp, const std::wstring& fileName, LONG action);

  // ---- errors ----
  // Shows the text under the caption (message-table ids) in the hub's message box, or keeps it in
  // the error lists when display is off. The box's end code, or 0 when kept.
  int DisplayOrStoreError(long messageId, const std::wstring& text, long captionId, UINT boxType);
  // The message-table text of `messageId` filled with the arguments (at most six; a conversion
  // without an argument gives an empty text, nothing is cut) and shown or kept as above.
  int ReportError(long captionId, UINT boxType, long messageId, std::initializer_list<std::wstring> args = {});
  // Returns when the reply is successful; else reports the server's message and raises E_FAIL.
  void CheckServerResponse(CServerResponseParser& parser, const char* sourceFile, int line);
  // The same for a reply text.
  void CheckServerResponseText(const std::wstring& reply, const char* sourceFile, int line);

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
  // The server's preferences that seed the working preferences (the process-wide ones unless set).
  void SetServerPreferences(std::shared_ptr<const CHubrelayPreferences> preferences) {
    serverPreferences_ = std::move(preferences);
  }
  CWorkingPreferences* GetWorkingPreferencesObject() const { return workingPreferences_.get(); }

  // The query-result object of this request object (made by the query window's first use).
  void SetQueryResultObject(CPDM2Hubrelay* object);

 private:
  void FinalRelease();
  // The frame: the handlers' log entries for a caught error.
  void LogCaught(const _com_error& error);
  void LogCaughtUnknown();
  // Posts a request through the poster (E_UNEXPECTED when the object has none).
  std::wstring Post(const std::wstring& request);
  // The same, with the reply as the adapter made it, for replies handed back to the client whole.
  _bstr_t PostAsBstr(const std::wstring& request);

  VARIANT_BOOL lastCheckIn_ = VARIANT_FALSE;
  bool dvCallback_ = false;
  bool showSyncReport_ = true;
  HWND ownerWindow_ = 0;
  ComPtr<IDispatch> errorCallback_;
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
  HANDLE querySync_ = nullptr;
  bool openBlocked_ = false;
  VARIANT_BOOL checkOutMajorChosen_ = VARIANT_FALSE;
  bool displayErrors_ = true;
  std::vector<long> errorCodes_;
  std::vector<std::wstring> errorTexts_;
};

}  // namespace hubrelay
