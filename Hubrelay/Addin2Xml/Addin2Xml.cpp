#include "Hubrelay/Addin2Xml/Addin2Xml.h"

#include "Hubrelay/Callback/PDM2Hubrelay.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/UserProfile/UserProfile.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Hubrelay/Utils/MessageBoxDlg.h"
#include "Platform/Com/Apartment.h"
#include "Platform/OleAuto/Strings.h"
#include "Shared/ResourceMsg.h"

namespace hubrelay {

namespace {

constexpr const char* kSource = "Addin2Xml";

std::wstring WithSeparator(BSTR folder) {
  std::wstring text = BstrToWstring(folder);
  if (!text.empty() && text.back() != L'\\' && text.back() != L'/') text += L'\\';
  return text;
}

}  // namespace

CAddin2Xml::CAddin2Xml() = default;

CAddin2Xml::~CAddin2Xml() { FinalRelease(); }

HRESULT CAddin2Xml::FinalConstruct() {
  poster_ = std::make_unique<CVixHttpPost>();
  return S_OK;
}

HRESULT CAddin2Xml::InitSession(const std::wstring& callingApp, const std::wstring& callingAppVersion,
                                const std::wstring& connectionInfo, const std::wstring& vendorId,
                                const std::wstring& serverHost, const std::wstring& portText) {
  callingApp_ = callingApp;
  callingAppVersion_ = callingAppVersion;
  connectionInfo_ = connectionInfo;
  vendorId_ = vendorId;
  serverHost_ = serverHost;
  if (!querySync_) {
    std::wstring name = L"HubrelayQuerySync" + vendorId;
    querySync_ = CreateEvent(nullptr, TRUE, FALSE, name.c_str());
    HUBRELAY_ASSERT(querySync_ != nullptr, kSource, 310);
  }
  if (!poster_) poster_ = std::make_unique<CVixHttpPost>();
  return poster_->Init(serverHost, portText, kRequestPath, kFileTransferPath);
}

void CAddin2Xml::FinalRelease() {
  // The pair leaves the profile; its vendor id is disconnected when an entry was there.
  try {
    CUserProfile& profile = CUserProfile::Instance();
    if (profile.RemoveAddin(callingApp_, callingAppVersion_, this)) profile.Disconnect(vendorId_);
  } catch (const _com_error& e) {
    LogMessage("CAddin2Xml::FinalRelease: disconnect failed, 0x%08X", static_cast<unsigned>(e.Error()));
  } catch (...) {
    LogMessage("CAddin2Xml::FinalRelease: disconnect failed");
  }
  if (queryResults_) {
    queryResults_->SetOwner(nullptr);
    queryResults_->SetCallback(nullptr);
    queryResults_ = nullptr;
  }
  if (querySync_) {
    CloseHandle(querySync_);
    querySync_ = nullptr;
  }
  DestroyOwnerWindow(ownerWindow_);
  callback_ = nullptr;
}

void CAddin2Xml::SetQueryResultObject(CPDM2Hubrelay* object) {
  queryResults_ = ComPtr<CPDM2Hubrelay>(object);
}

// ---- members ----------------------------------------------------------------------------------------

void CAddin2Xml::SetAdviseAddinCallback(ICallbackCP* callback, bool dv) {
  callback_ = ComPtr<ICallbackCP>(callback);
  dvCallback_ = dv;
  if (queryResults_) queryResults_->SetCallback(callback);
}

namespace {
// The callback as ICallbackCP, or null (a null pointer or an object without the interface).
ComPtr<ICallbackCP> AsCallback(IDispatch* object) {
  ComPtr<ICallbackCP> callback;
  if (object) object->QueryInterface(IID_ICallbackCP, reinterpret_cast<void**>(callback.put()));
  return callback;
}
}  // namespace

HRESULT CAddin2Xml::AdviseAddinCallback(IDispatch* pAddinCallback) {
  LogMessage("CAddin2Xml::AdviseAddinCallback: Entering");
  ComPtr<ICallbackCP> callback = AsCallback(pAddinCallback);
  if (pAddinCallback && !callback) return E_NOINTERFACE;
  SetAdviseAddinCallback(callback.get(), false);
  LogMessage("CAddin2Xml::AdviseAddinCallback: Leaving");
  return S_OK;
}

HRESULT CAddin2Xml::AdviseAddinCallbackDV(IDispatch* pAddinCallback) {
  LogMessage("CAddin2Xml::AdviseAddinCallbackDV: Entering");
  ComPtr<ICallbackCP> callback = AsCallback(pAddinCallback);
  if (pAddinCallback && !callback) return E_NOINTERFACE;
  SetAdviseAddinCallback(callback.get(), true);
  LogMessage("CAddin2Xml::AdviseAddinCallbackDV: Leaving");
  return S_OK;
}

HRESULT CAddin2Xml::SetAddinPreferences(BSTR bstrEditDir, BSTR bstrViewDir, VARIANT_BOOL bActiveVersion) {
  LogMessage("CAddin2Xml::SetAddinPreferences: Entering");
  editFolder_ = WithSeparator(bstrEditDir);
  viewFolder_ = WithSeparator(bstrViewDir);
  activeVersion_ = bActiveVersion;
  LogMessage("CAddin2Xml::SetAddinPreferences: Leaving");
  return S_OK;
}

HRESULT CAddin2Xml::BlockOpen() {
  LogMessage("CAddin2Xml::BlockOpen: Entering");
  openBlocked_ = true;
  LogMessage("CAddin2Xml::BlockOpen: Leaving");
  return S_OK;
}

HRESULT CAddin2Xml::UnblockOpen() {
  LogMessage("CAddin2Xml::UnblockOpen: Entering");
  openBlocked_ = false;
  LogMessage("CAddin2Xml::UnblockOpen: Leaving");
  return S_OK;
}

HRESULT CAddin2Xml::ProcessXmlCmd(BSTR bstrXml, BSTR* pbstrResponse, VARIANT_BOOL* pbSucceded) {
  LogMessage("CAddin2Xml::ProcessXmlCmd: Entering");
  if (!pbstrResponse || !pbSucceded) return E_POINTER;
  *pbSucceded = VARIANT_FALSE;
  try {
    std::wstring reply = poster_->PostData(BstrToWstring(bstrXml), connectionInfo_);
    CServerResponseParser parser(reply);
    *pbstrResponse = SysAllocString(std::wstring_view(reply));
    if (parser.Ok()) {
      *pbSucceded = VARIANT_TRUE;
    } else {
      CheckServerResponse(parser, __FILE__, __LINE__);
    }
  } catch (const _com_error& e) {
    LogMessage("CAddin2Xml::ProcessXmlCmd: error 0x%08X", static_cast<unsigned>(e.Error()));
    *pbSucceded = VARIANT_FALSE;
  } catch (...) {
    *pbSucceded = VARIANT_FALSE;
  }
  LogMessage("CAddin2Xml::ProcessXmlCmd: Leaving");
  return S_OK;
}

HRESULT CAddin2Xml::GetLastError(VARIANT*, VARIANT*, VARIANT*) {
  errorCodes_.clear();
  errorTexts_.clear();
  return S_OK;
}

HRESULT CAddin2Xml::SetDisplayError(VARIANT_BOOL bExternal) {
  if (bExternal == VARIANT_TRUE) displayErrors_ = false;
  return S_OK;
}

HRESULT CAddin2Xml::put_ShowSyncronizationReport(LONG value) {
  LogMessage("CAddin2Xml::put_ShowSyncronizationReport: Entering");
  showSyncReport_ = value == 1;
  LogMessage("CAddin2Xml::put_ShowSyncronizationReport: Leaving");
  return S_OK;
}

// ---- query window and open (the pipeline overrides these) ------------------------------------------

bool CAddin2Xml::IsOpenBlocked() { return openBlocked_; }
void CAddin2Xml::GetSelectedFileInfo(std::wstring* originatingApp, std::wstring* fileName) {
  if (originatingApp) originatingApp->clear();
  if (fileName) fileName->clear();
}
void CAddin2Xml::HideQueryWindow() {}
void CAddin2Xml::ShowQueryWindow() {}
void CAddin2Xml::EndQuery() {}
HRESULT CAddin2Xml::GetFileToOpen(const std::wstring&, const std::wstring&, const std::wstring&, LONG) {
  return E_NOTIMPL;
}
HRESULT CAddin2Xml::OpenInternal(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&,
                                 const std::wstring&, LONG) {
  return E_NOTIMPL;
}

// ---- errors -----------------------------------------------------------------------------------------

int CAddin2Xml::DisplayOrStoreError(long messageId, const std::wstring& text, long captionId, UINT boxType) {
  if (!displayErrors_) {
    errorCodes_.push_back(messageId);
    errorTexts_.push_back(text);
    return 0;
  }
  std::wstring caption = GetResourceText(captionId);
  CreateOwnerWindow(14473, ownerWindow_);
  CMessageBoxDlg box(boxType, messageId, text, caption);
  int result = box.DoModal(ownerWindow_);
  if (box.GetCheckState() == 1) checkOutMajorChosen_ = VARIANT_TRUE;
  DestroyOwnerWindow(ownerWindow_);
  return result;
}

void CAddin2Xml::CheckServerResponse(CServerResponseParser& parser, const char* sourceFile, int line) {
  std::string file = FileNameFromPath(sourceFile ? sourceFile : "");
  LogMessage("\tChecking Server Response, File:%s, line:%d", file.c_str(), line);
  if (parser.Ok()) return;
  std::wstring description;
  if (parser.HasNode(L"//MethodResponse/Messages/Message[1]/@Desc"))
    description = parser.GetNodeValue(L"//MethodResponse/Messages/Message[1]/@Desc");
  std::wstring text = FormatResourceMessage(40048, {description});
  DisplayOrStoreError(40048, text, 40002, 16);
  LogMessage("\tServer Error, File:%s, line:%d\n%s", file.c_str(), line,
             WideToUtf8(BoundText(description)).c_str());
  throw _com_error(E_FAIL);
}

}  // namespace hubrelay
