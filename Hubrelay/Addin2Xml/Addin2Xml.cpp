#include "Hubrelay/Addin2Xml/Addin2Xml.h"

#include "Hubrelay/Addin2Xml/Source.h"
#include "Hubrelay/Callback/PDM2Hubrelay.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/UserProfile/UserProfile.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Hubrelay/Utils/MessageBoxDlg.h"
#include "Platform/Com/Apartment.h"
#include "Platform/OleAuto/Strings.h"
#include "Keelbase/DpOleVariant.h"
#include "Shared/ClientWrappers.h"
#include "Shared/MessageFormat.h"
#include "Shared/ResourceMsg.h"

namespace hubrelay {

CAddin2Xml::CAddin2Xml()
    : programFolder_(::hubrelay::GetProgramFolder()), log_(std::make_unique<CObjectLog>(std::wstring())) {}

CAddin2Xml::~CAddin2Xml() { FinalRelease(); }

HRESULT CAddin2Xml::FinalConstruct() {
  try {
    poster_ = std::make_unique<CVixHttpPost>();
    log_ = std::make_unique<CObjectLog>();
    log_->Entry(L"####  IAddin2Xml::FinalConstruct\n");
  } catch (...) {
    return CaughtStatus();
  }
  return S_OK;
}

void CAddin2Xml::LogCaught(const _com_error& error) {
  // The error's own description (empty when it carries none), not the system's text for its code.
  const std::wstring description = error.Description().str();
  log_->Entry(L"ERROR: catch (_com_error& err)\n");
  log_->Entry(std::to_wstring(static_cast<long>(error.Error())) + L" - " + MaskSessionBlocks(description) + L"\n");
}

void CAddin2Xml::LogCaughtUnknown() { log_->Entry(L"ERROR: catch(...)\n"); }

HRESULT CAddin2Xml::CaughtStatus() {
  try {
    throw;
  } catch (const _com_error& e) {
    LogCaught(e);
    return e.Error();
  } catch (...) {
    LogCaughtUnknown();
    return E_FAIL;
  }
}

void CAddin2Xml::LogHeaderOutputs(BSTR header, const VARIANT* linkedItems, const VARIANT* linkedItemsHeader,
                                  const VARIANT* additionalAttributes, const VARIANT_BOOL* successful) {
  CObjectLog& log = *log_;
  log.Entry(L"#### Output\n");
  log.Text(header);
  log.Table(linkedItems);
  log.List(linkedItemsHeader);
  log.List(additionalAttributes);
  log.Bool(successful);
}

void CAddin2Xml::LogSelectiveOutputs(const VARIANT* filesNames, const VARIANT* headers, const VARIANT* linkedItems,
                                     const VARIANT* linkedItemsHeader, const VARIANT* additionalAttributes,
                                     const VARIANT_BOOL* successful) {
  log_->Entry(L"#### Output\n");
  for (const VARIANT* list : {filesNames, headers, linkedItems, linkedItemsHeader, additionalAttributes})
    log_->List(list);
  log_->Bool(successful);
}

ServerReply CAddin2Xml::Post(std::wstring_view request) {
  // An object whose construction failed has no poster: every request fails cleanly.
  if (!poster_) _com_issue_error(E_UNEXPECTED);
  return poster_->PostReply(request, connectionInfo_);
}

_bstr_t CAddin2Xml::PostAsBstr(const std::wstring& request) {
  if (!poster_) _com_issue_error(E_UNEXPECTED);
  return poster_->PostDataAsBstr(request, connectionInfo_);
}

HRESULT CAddin2Xml::InitSession(const std::wstring& callingApp, const std::wstring& callingAppVersion,
                                const std::wstring& connectionInfo, const std::wstring& vendorId,
                                const std::wstring& serverHost, const std::wstring& portText) {
  callingApp_ = callingApp;
  callingAppVersion_ = callingAppVersion;
  connectionInfo_ = connectionInfo;
  RememberLoginBlock(connectionInfo_);
  vendorId_ = vendorId;
  serverHost_ = serverHost;
  if (!querySync_) {
    std::wstring name = L"HubrelayQuerySync" + vendorId;
    querySync_ = CreateEvent(nullptr, TRUE, FALSE, name.c_str());
    HubAssert(querySync_ != nullptr, "m_QuerySync", kAddin2XmlSource, 310);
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
  if (queryWindow_) {
    // The window is told to go before it is let go.
    try {
      IQueryManager window(queryWindow_.get());
      window.SetFocus();
      window.Unload();
    } catch (...) {
      LogMessage("CAddin2Xml::FinalRelease: the query window did not unload");
    }
    queryWindow_ = nullptr;
    queryWindowHandle_ = 0;
  }
  ReleaseProcessComponents();
  if (querySync_) {
    BOOL bClose = CloseHandle(querySync_);
    querySync_ = nullptr;
    // The check is traced like every other; a failed one shows its box, and its error ends here.
    try {
      HubAssert(bClose != FALSE, "bClose", kAddin2XmlSource, __LINE__);
    } catch (...) {
    }
  }
  DestroyOwnerWindow(ownerWindow_);
  callback_ = nullptr;
  errorCallback_ = nullptr;
  if (log_ && log_->IsOpen()) log_->Entry(L"####  IAddin2Xml::FinalRelease\n");
}

void CAddin2Xml::SetQueryResultObject(CPDM2Hubrelay* object) {
  queryResults_ = ComPtr<CPDM2Hubrelay>(object);
}

// ---- members ----------------------------------------------------------------------------------------

HRESULT CAddin2Xml::ProcessXmlCmd(BSTR bstrXml, BSTR* pbstrResponse, VARIANT_BOOL* pbSucceded) {
  LogMessage("CAddin2Xml::ProcessXmlCmd: Entering");
  if (!pbstrResponse || !pbSucceded) return E_POINTER;
  *pbSucceded = VARIANT_FALSE;
  *pbstrResponse = nullptr;
  try {
    ServerReply reply = Post(BstrToWstring(bstrXml));
    // The reply's text is handed back: its one wide copy.
    *pbstrResponse = reply.TextAsBstr();
    CServerResponseParser parser(std::move(reply));
    if (parser.Ok()) {
      *pbSucceded = VARIANT_TRUE;
    } else {
      CheckServerResponse(parser, __FILE__, __LINE__);
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSucceded = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSucceded = VARIANT_FALSE;
  }
  LogMessage("CAddin2Xml::ProcessXmlCmd: Leaving");
  return S_OK;
}

HRESULT CAddin2Xml::GetLastError(VARIANT* pvarErrorCode, VARIANT* pvarErrorDescription, VARIANT* pvarErrorParams) {
  // The kept errors go out (codes as VT_I4, texts as BSTR, in the order they were reported) before
  // the lists are emptied; nothing is kept that would fill the parameters.
  try {
    if (pvarErrorCode) {
      VariantClear(pvarErrorCode);
      SAFEARRAY* codes = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(errorCodes_.size()));
      if (!codes) _com_issue_error(E_OUTOFMEMORY);
      for (LONG i = 0; i < static_cast<LONG>(errorCodes_.size()); ++i) {
        LONG code = static_cast<LONG>(errorCodes_[i]);
        SafeArrayPutElement(codes, &i, &code);
      }
      pvarErrorCode->vt = VT_ARRAY | VT_I4;
      pvarErrorCode->parray = codes;
    }
    if (pvarErrorDescription) {
      VariantClear(pvarErrorDescription);
      CDpOleVariant texts(pvarErrorDescription, errorTexts_.data(), static_cast<int>(errorTexts_.size()));
    }
    if (pvarErrorParams) VariantClear(pvarErrorParams);
  } catch (const _com_error& e) {
    LogCaught(e);
    return e.Error();
  }
  errorCodes_.clear();
  errorTexts_.clear();
  return S_OK;
}

HRESULT CAddin2Xml::SetDisplayError(VARIANT_BOOL bExternal) {
  if (bExternal == VARIANT_TRUE) displayErrors_ = false;
  return S_OK;
}

HRESULT CAddin2Xml::SetError(LONG nError, BSTR bstrDebugDescription, BSTR bstrSource) {
  // Without a caller the message of the code is reported through this object (shown or kept);
  // 70005 and 70008 are not reported.
  struct Reporter : CErrorReporter {
    explicit Reporter(CAddin2Xml& owner) : owner_(owner) {}
    void ReportError(long captionId, UINT boxType, long messageId) override {
      owner_.ReportError(captionId, boxType, messageId);
    }
    CAddin2Xml& owner_;
  } reporter(*this);
  try {
    ReportErrorToCaller(nullptr, nError, BstrToWstring(bstrDebugDescription), BstrToWstring(bstrSource), &reporter);
  } catch (const _com_error& e) {
    LogCaught(e);
  } catch (...) {
    LogCaughtUnknown();
  }
  return S_OK;
}

HRESULT CAddin2Xml::put_ShowSyncronizationReport(LONG value) {
  LogMessage("CAddin2Xml::put_ShowSyncronizationReport: Entering");
  showSyncReport_ = value == 1;
  LogMessage("CAddin2Xml::put_ShowSyncronizationReport: Leaving");
  return S_OK;
}

// ---- errors -----------------------------------------------------------------------------------------

int CAddin2Xml::DisplayOrStoreError(long messageId, const std::wstring& text, long captionId, UINT boxType) {
  if (!displayErrors_) {
    errorCodes_.push_back(messageId);
    errorTexts_.push_back(text);
    return 0;
  }
  std::wstring caption = GetResourceText(captionId);
  // Calls can arrive while the box waits, and one of them may show a box of its own: each box gets
  // an owner window of its own, and the field holds the owner of the innermost box, so that a nested
  // box never destroys the owner of the box still open beneath it. The owner goes with its box, also
  // when the box fails.
  struct OwnerScope {
    explicit OwnerScope(HWND& field) : field_(field), outer_(field) {
      field_ = 0;
      CreateOwnerWindow(14473, field_);
      mine_ = field_;
    }
    ~OwnerScope() {
      DestroyOwnerWindow(mine_);
      field_ = outer_;
    }
    HWND& field_;
    HWND outer_;
    HWND mine_ = 0;
  } owner(ownerWindow_);
  CMessageBoxDlg box(boxType, messageId, text, caption);
  int result = box.DoModal(owner.mine_);
  if (box.GetCheckState() == 1) checkOutMajorChosen_ = VARIANT_TRUE;
  return result;
}

void CAddin2Xml::CheckServerResponse(CServerResponseParser& parser, const char* sourceFile, int line) {
  std::string file = FileNameFromPath(sourceFile ? sourceFile : "");
  LogMessage("\tChecking Server Response, File:%s, line:%d", file.c_str(), line);
  if (parser.Ok()) return;
  // The server may quote the request it refused: the login is hidden before its text is shown, kept
  // or traced.
  std::wstring description;
  if (parser.HasNode(L"//MethodResponse/Messages/Message[1]/@Desc"))
    description = MaskServerText(parser.GetNodeValue(L"//MethodResponse/Messages/Message[1]/@Desc"), connectionInfo_);
  ReportError(40002, 16, 40048, {description});
  LogMessage("\tServer Error, File:%s, line:%d\n%s", file.c_str(), line,
             WideToUtf8(BoundText(description)).c_str());
  throw _com_error(E_FAIL);
}

void CAddin2Xml::CheckServerResponseText(const std::wstring& reply, const char* sourceFile, int line) {
  CServerResponseParser parser(reply);
  CheckServerResponse(parser, sourceFile, line);
}

void CAddin2Xml::CheckServerResponseText(ServerReply reply, const char* sourceFile, int line) {
  CServerResponseParser parser(std::move(reply));
  CheckServerResponse(parser, sourceFile, line);
}

int CAddin2Xml::ReportError(long captionId, UINT boxType, long messageId, std::initializer_list<std::wstring> args) {
  std::vector<keelbase::FormatArg> packed;
  for (const std::wstring& arg : args) {
    if (packed.size() == 6) break;
    packed.emplace_back(std::wstring_view(arg));
  }
  std::wstring format = GetResourceText(messageId);
  std::wstring text = FormatMessageText(format.c_str(), std::span<const keelbase::FormatArg>(packed));
  return DisplayOrStoreError(messageId, text, captionId, boxType);
}

}  // namespace hubrelay
