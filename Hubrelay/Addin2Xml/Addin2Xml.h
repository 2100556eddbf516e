// The add-in request object: one per logged-in add-in (calling application and version), made by
// the login object and handed to the add-in as IAddin2Xml. This file holds its construction, its
// session, its teardown and the entry points through which the callback and query-result objects
// reach it; members not built yet answer E_NOTIMPL.
#pragma once

#include <string>
#include <vector>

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

  // ---- entry points of the callback and query-result objects ----
  // Stores the add-in's callback (a counted reference; null clears it) and the DV flag.
  void SetAdviseAddinCallback(ICallbackCP* callback, bool dv);
  ComPtr<ICallbackCP> GetAddinCallback() const { return callback_; }
  bool IsDVCallback() const { return dvCallback_; }
  // The error callback of VIXInvokeAction (not counted; set before and cleared after its call).
  void SetErrorCallback(IDispatch* caller) { errorCallback_ = caller; }
  IDispatch* GetErrorCallback() const { return errorCallback_; }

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
  // Returns when the reply is successful; else reports the server's message and raises E_FAIL.
  void CheckServerResponse(CServerResponseParser& parser, const char* sourceFile, int line);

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

  // The query-result object of this request object (made by the query window's first use).
  void SetQueryResultObject(CPDM2Hubrelay* object);

 private:
  void FinalRelease();

  VARIANT_BOOL lastCheckIn_ = VARIANT_FALSE;
  bool dvCallback_ = false;
  bool showSyncReport_ = true;
  HWND ownerWindow_ = 0;
  IDispatch* errorCallback_ = nullptr;  // not counted
  std::wstring editFolder_;
  std::wstring viewFolder_;
  std::wstring callingApp_;
  std::wstring callingAppVersion_;
  std::wstring connectionInfo_;
  std::wstring vendorId_;
  std::wstring serverHost_;
  VARIANT_BOOL activeVersion_ = VARIANT_FALSE;
  std::unique_ptr<CVixHttpPost> poster_;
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
