// The workflow editor: the client program's editor shown for one business process, the call kept
// open (the thread's messages pumped) until the editor reports through its events that it closed.
#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Addin2Xml/MemberSupport.h"
#include "Hubrelay/Addin2Xml/Source.h"
#include "Hubrelay/UserProfile/UserProfile.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Shared/ClientWrappers.h"

namespace hubrelay {

namespace {

// The editor's outgoing interface; event 1 with the value 999 says that the editor was closed.
constexpr IID kWFEditorEventsIid = MakeGuid("{559DCEFB-1A5C-4A05-8078-C8DE5410333C}");
constexpr LONG kEditorClosed = 999;

// The sink on the editor's events. It points at its owner without holding it (the owner outlives
// the sink, which ShowWFEditor disconnects and lets go before it returns); Disown cuts that link
// should the source still hold the sink. Every event is answered S_OK.
class CWFEditorEventSink : public ComObject<IDispatch> {
 public:
  explicit CWFEditorEventSink(CAddin2Xml* owner) : owner_(owner) {}
  void Disown() { owner_ = nullptr; }

  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO*,
                 UINT*) override {
    if (pVarResult) VariantInit(pVarResult);
    if (!owner_ || !pDispParams || pDispParams->cArgs != 1 || !pDispParams->rgvarg) return S_OK;
    _variant_t argument(pDispParams->rgvarg[0]);
    try {
      if (dispIdMember == 1) {
        _variant_t value;
        if (SUCCEEDED(VariantChangeType(&value.GetVARIANT(), &argument.GetVARIANT(), 0, VT_I4)))
          owner_->OnWFEditorEvent(value.lVal);
      } else if (dispIdMember == 2 || dispIdMember == 3) {
        _variant_t text;
        if (SUCCEEDED(VariantChangeType(&text.GetVARIANT(), &argument.GetVARIANT(), 0, VT_BSTR)))
          owner_->OnWFEditorTextEvent(BstrToWstring(text.GetVARIANT().bstrVal));
      }
    } catch (...) {
      // An event cannot fail the editor that fires it; a failed check has shown its box.
    }
    return S_OK;
  }

 protected:
  HRESULT QueryExtraInterface(REFIID riid, void** ppv) override {
    if (riid != kWFEditorEventsIid) return E_NOINTERFACE;
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }

 private:
  CAddin2Xml* owner_;
};

}  // namespace

void CAddin2Xml::OnWFEditorEvent(LONG value) {
  if (value == kEditorClosed) SetWFEditorEvent();
}

void CAddin2Xml::OnWFEditorTextEvent(const std::wstring& /*text*/) {}

void CAddin2Xml::CreateWFEditorEvent() {
  // Unnamed: only this object can set it. Under a name made of the vendor id, two request objects of
  // one vendor id would share it, and the close of one's editor would end the other's wait too.
  wfEditorEvent_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  bool m_eventWFEditor = wfEditorEvent_ != nullptr;
  HUBRELAY_ASSERT(m_eventWFEditor, kAddin2XmlSource, __LINE__);
}

void CAddin2Xml::ResetWFEditorEvent() {
  bool m_eventWFEditor = wfEditorEvent_ != nullptr;
  HUBRELAY_ASSERT(m_eventWFEditor, kAddin2XmlSource, __LINE__);
  bool bReset = ResetEvent(wfEditorEvent_) != FALSE;
  HUBRELAY_ASSERT(bReset, kAddin2XmlSource, __LINE__);
}

void CAddin2Xml::SetWFEditorEvent() {
  bool m_eventWFEditor = wfEditorEvent_ != nullptr;
  HUBRELAY_ASSERT(m_eventWFEditor, kAddin2XmlSource, __LINE__);
  bool bSet = SetEvent(wfEditorEvent_) != FALSE;
  HUBRELAY_ASSERT(bSet, kAddin2XmlSource, __LINE__);
}

bool CAddin2Xml::WaitWFEditorEvent() {
  bool m_eventWFEditor = wfEditorEvent_ != nullptr;
  HUBRELAY_ASSERT(m_eventWFEditor, kAddin2XmlSource, __LINE__);
  for (;;) {
    MSG msg{};
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // The quit belongs to the loop outside the wait: it is posted again for it.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
      }
      DispatchMessage(&msg);
      // The message may have been the editor's close.
      if (WaitForSingleObject(wfEditorEvent_, 0) == WAIT_OBJECT_0) return true;
    }
    DWORD wait = MsgWaitForMultipleObjects(1, &wfEditorEvent_, FALSE, INFINITE, QS_ALLEVENTS);
    if (wait == WAIT_OBJECT_0) return true;
    wait -= WAIT_OBJECT_0;
    HUBRELAY_ASSERT(wait == 1, kAddin2XmlSource, __LINE__);
  }
}

void CAddin2Xml::CloseWFEditorEvent() {
  if (!wfEditorEvent_) return;
  HANDLE event = wfEditorEvent_;
  wfEditorEvent_ = nullptr;
  bool bClose = CloseHandle(event) != FALSE;
  HUBRELAY_ASSERT(bClose, kAddin2XmlSource, __LINE__);
}

HRESULT CAddin2Xml::ShowWFEditor(BSTR bstrEoID, BSTR bstrRouteID, VARIANT_BOOL* pbSuccessful) {
  LogMessage("CAddin2Xml::ShowWFEditor: Entering");
  if (!pbSuccessful) return E_POINTER;
  CObjectLog& log = *log_;
  log.Entry(L"#### IAddin2Xml::ShowWFEditor\n");
  log.Text(bstrEoID);
  log.Text(bstrRouteID);
  *pbSuccessful = VARIANT_FALSE;
  if (wfEditorWaiting_) {
    // Calls arrive while the editor is open; a second editor would take over the close event
    // that the first wait is on.
    LogMessage("CAddin2Xml::ShowWFEditor: refused, the workflow editor is open");
    log.Entry(L"ERROR: the workflow editor is open\n");
  } else {
    // What the wait leaves behind whichever way it ends: the sink disconnected and let go, the
    // close event closed, the object free for the next editor.
    struct WaitScope {
      CAddin2Xml& self;
      ComPtr<IUnknown> source;
      ComPtr<CWFEditorEventSink> sink;
      DWORD cookie = 0;
      ~WaitScope() {
        if (cookie) Unadvise(source.get(), kWFEditorEventsIid, cookie);
        if (sink) sink->Disown();
        self.wfEditorWaiting_ = false;
        try {
          self.CloseWFEditorEvent();
        } catch (...) {
        }
      }
    };
    try {
      BSTR route = nullptr, stepId = nullptr, user = nullptr;
      LONG status = 0, stepType = 0;
      GetCurrentTask(bstrEoID, &route, &status, &stepId, &stepType, &user, pbSuccessful);
      _bstr_t routeHolder(route, false), stepHolder(stepId, false), userHolder(user, false);

      wfEditor_ = CreateByProgId(L"vixwfeditor.IclswfEditor");
      if (wfEditor_) {
        IClsWfEditor editor(wfEditor_.get());
        if (editor.Init(_bstr_t(CUserProfile::Instance().GetRoleName().c_str()), 0) == VARIANT_TRUE) {
          editor.IShowWFEditor(_bstr_t(L""), _bstr_t(bstrEoID), routeHolder, _bstr_t(L"UNDEFINED"));
          wfEditorEvents_ = editor.objEvents();
          if (!wfEditorEvents_) {
            *pbSuccessful = VARIANT_TRUE;
          } else {
            WaitScope scope{*this, ComPtr<IUnknown>(wfEditorEvents_.get()), CreateInstance<CWFEditorEventSink>(this)};
            wfEditorWaiting_ = true;
            if (SUCCEEDED(Advise(wfEditorEvents_.get(), static_cast<IDispatch*>(scope.sink.get()),
                                 kWFEditorEventsIid, &scope.cookie))) {
              CreateWFEditorEvent();
              ResetWFEditorEvent();
              const bool closed = WaitWFEditorEvent();
              CloseWFEditorEvent();
              // Ended by a quit, the wait did not see the editor close.
              *pbSuccessful = closed ? VARIANT_TRUE : VARIANT_FALSE;
            }
          }
        }
      }
    } catch (const _com_error& e) {
      LogCaught(e);
      *pbSuccessful = VARIANT_FALSE;
    } catch (...) {
      LogCaughtUnknown();
      *pbSuccessful = VARIANT_FALSE;
    }
  }
  log.Entry(L"#### Output\n");
  log.Bool(pbSuccessful);
  LogMessage("CAddin2Xml::ShowWFEditor: Leaving");
  return S_OK;
}

}  // namespace hubrelay
