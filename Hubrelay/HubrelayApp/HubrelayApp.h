// The login object: the hub's entry class ("Hubrelay.HubrelayApp"), one per process, shared by all
// clients. Login hands out the add-in request object that serves the calling add-in; the object
// also starts the client program, opens an object in the CAD application that owns it, tells
// whether a vendor id is connected and shows the about box.
//
// Every outside reference to the object holds a module lock (taken by AddRef, given back by
// Release); the object itself holds none, so that the class object that keeps it does not keep the
// program alive.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Interfaces/Hubrelay.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"

namespace hubrelay {

class CHubrelayApp : public ComObject<DispatchImpl<IHubrelayApp>, SupportErrorInfoImpl<IHubrelayApp>> {
 public:
  CHubrelayApp();
  ~CHubrelayApp() override;

  // Creates the user profile and, for the first login object of the process, starts the trace.
  HRESULT FinalConstruct();

  // References from outside: each holds a module lock.
  ULONG AddRef() override;
  ULONG Release() override;
  // The class object's own reference: no lock.
  ULONG InternalAddRef();
  ULONG InternalRelease();

  HRESULT Login(BSTR bstrVendorId, BSTR bstrCallingApp, BSTR bstrCallingAppVersion, BSTR bstrServerHost,
                BSTR bstrPassword, VARIANT_BOOL bChange, VARIANT_BOOL bSilent, BSTR* pbstrConnectionTagInOut,
                BSTR* pbstrUserNameInOut, BSTR* pbstrProjectIdInOut, LONG* pnUserRole,
                IAddin2Xml** ppUvoInterfaceOut) override;
  HRESULT IsConnected(BSTR bstrVendorId, VARIANT_BOOL* pbConnectedOut) override;
  HRESULT InvokeVIX() override;
  HRESULT VIXInvokeAction(BSTR bstrObjectName, BSTR bstrObjectKey, BSTR bstrObjectRevision,
                          BSTR bstrOriginationApplication, LONG nAction, IDispatch* pICallingApp) override;
  HRESULT AboutDialog(BSTR bstrCallingApp, BSTR bstrCallingAppVersion) override;
  HRESULT Test() override;

  // Starts the program with its argument vector (never through a shell). Every failure of the
  // start shows "Failed to run " + path under "Wrenlox Error" and answers E_FAIL.
  HRESULT LaunchProgram(const std::wstring& path, const std::vector<std::wstring>& arguments);
  // Lets the user pick the file of a document or item. S_OK with empty outs when the user
  // cancelled or the browser's selected values are empty; DISP_E_BADINDEX with empty outs when those
  // values hold a key but no revision; S_FALSE for an object name other than "DOC" and "ITEM"; the
  // creation's failure when the file browser cannot be made.
  HRESULT GetFileToOpen(const std::wstring& objectName, const std::wstring& key, const std::wstring& revision,
                        LONG action, std::wstring* outKey, std::wstring* outRevision, std::wstring* originatingApp,
                        std::wstring* fileName);

  // The folder (ending in a separator) of "Hubrelay_Preferences.xml", "IntegOpen.txt" and
  // "RunCAD.exe"; the program's folder unless set.
  const std::wstring& GetProgramFolder() const { return programFolder_; }
  void SetProgramFolder(std::wstring folder) { programFolder_ = std::move(folder); }

  // Maps a file extension to its originating application (the server preference
  // EXT_TO_ORIGINATING_APP). Until a source is set, the originating application stays "PDM".
  using ExtensionMapper = std::function<std::wstring(const std::wstring& extension)>;
  static void SetOriginatingAppForExtension(ExtensionMapper mapper);

  const std::wstring& GetVendorId() const { return vendorId_; }

  // The request text of the first-login preference fetch.
  static constexpr const wchar_t* kPreferencesRequest =
      L"<Request><Method><Name>ClientStorage</Name><Action>GetFiles</Action><File Directory=\"Wrenlox\" "
      L"FileName=\"Hubrelay_Preferences.xml\"/></Method></Request>";

 private:
  HRESULT FetchPreferences();
  HRESULT QueryFile(const std::wstring& key, const std::wstring& revision, std::wstring* fileName,
                    std::wstring* originatingApp);
  HRESULT WriteIntegOpen(const std::wstring& objectName, const std::wstring& key, const std::wstring& revision,
                         const std::wstring& originatingApp, LONG action);

  HWND ownerWindow_ = 0;
  std::wstring vendorId_;
  std::wstring programFolder_;
};

}  // namespace hubrelay
