/*
 * Collects the CAD client rounds' late-bound steps with the hub: logging in by name, starting a
 * session, hearing an open through the add-in's callback object, setting the open folders and
 * hosting a control in a window. It also reads the hub's XML: a header's document fields, the
 * request object's kept errors and the files of a registration reply.
 */
#include "testing/demo/CadClient.h"

#include <span>
#include <utility>

#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Remote.h"
#include "Platform/Ui/ControlHost.h"
#include "Platform/Xml/Dom.h"

namespace demo {

LoginByNameResult LoginByName(IDispatch* app) {
  LoginByNameResult login;
  // The by-reference strings start as allocated empty strings. Only the user is read back, and all
  // three are freed here.
  BSTR tag = SysAllocString(L""), user = SysAllocString(L""), project = SysAllocString(L"");
  VARIANT outAddin;
  VariantInit(&outAddin);
  DispatchFailure failure;
  login.hr = DispatchInvoke(app, L"Login", DISPATCH_METHOD,
                            {_variant_t(L"SW"), _variant_t(L"DemoCAD"), _variant_t(L"1.0"), _variant_t(L""),
                             _variant_t(L""), _variant_t(false), _variant_t(true), ByRef(&tag), ByRef(&user),
                             ByRef(&project), ByRef(&login.role)},
                            &outAddin, &failure);
  // The add-in comes back as a dispatch value. If it is not one, or it does not offer IAddin2Xml,
  // `login.addin` stays null even when `login.hr` shows success.
  if (outAddin.vt == VT_DISPATCH && outAddin.pdispVal)
    outAddin.pdispVal->QueryInterface(IidOf<IAddin2Xml>(), reinterpret_cast<void**>(login.addin.put()));
  VariantClear(&outAddin);
  login.user = BstrToWstring(user);
  SysFreeString(tag);
  SysFreeString(user);
  SysFreeString(project);
  return login;
}

CadSession StartTheHubAndLogIn(std::wstring* user) {
  CadSession session;
  CLSID clsid{};
  if (SUCCEEDED(CLSIDFromProgID(L"Hubrelay.HubrelayApp", &clsid)))
    CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IidOf<IDispatch>(), reinterpret_cast<void**>(session.app.put()));
  user->clear();
  // Without the login object there is no hub to ask, so the session comes back empty with `user`
  // cleared.
  if (!session.app) return session;
  GetObjectServerProcessId(session.app.get(), &session.hubProcess);
  LoginByNameResult login = LoginByName(session.app.get());
  session.addin = std::move(login.addin);
  *user = login.user;
  return session;
}

OpenEvents::OpenEvents() : sink_(new EventSink(DIID__ICallbackCPEvents, &kCallbackCPEventsTable)) {
  // Event 1 carries the action and an array of file names; each name is appended to `files` and
  // does not replace earlier ones.
  sink_->On(1, [this](std::span<VARIANT> args) {
    action = args[0].lVal;
    CDpOleVariant names(&args[1]);
    for (int i = 0; i < names.GetNumElements(); ++i) {
      // The string is attached without copying, so what GetString returned is freed with `name`.
      _bstr_t name(names.GetString(i), false);
      files.push_back(name.str());
    }
  });
}

// This must run before AdviseTo, which hands over `callback_` and would otherwise pass a null
// object.
HRESULT OpenEvents::Listen() {
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(L"Hubrelay.callbackCP", &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IidOf<IDispatch>(), reinterpret_cast<void**>(callback_.put()));
  if (SUCCEEDED(hr)) hr = sink_->Connect(callback_.get());
  return hr;
}

HRESULT OpenEvents::AdviseTo(IAddin2Xml* addin) {
  return DispatchInvoke(addin, L"AdviseAddinCallback", DISPATCH_METHOD, {_variant_t(callback_.get())}, nullptr);
}

void OpenEvents::UnadviseFrom(IAddin2Xml* addin) {
  DispatchInvoke(addin, L"AdviseAddinCallback", DISPATCH_METHOD, {_variant_t(static_cast<IDispatch*>(nullptr))},
                 nullptr);
}

void OpenEvents::Stop() {
  // The sink comes off the callback object before the object is let go.
  sink_->Disconnect();
  callback_ = nullptr;
}

HRESULT SetOpenFolders(IAddin2Xml* addin, const std::filesystem::path& edit, const std::filesystem::path& view) {
  // Each folder gets a trailing '/', so /tmp/w/edit is sent as "/tmp/w/edit/".
  return DispatchInvoke(addin, L"SetAddinPreferences", DISPATCH_METHOD,
                        {_variant_t((edit.string() + "/").c_str()), _variant_t((view.string() + "/").c_str()),
                         _variant_t(false)},
                        nullptr);
}

HostedControl HostControl(const wchar_t* caption, const wchar_t* progId, int height) {
  HostedControl hosted;
  hosted.frame = CreateWindowHandle(L"DemoCAD", caption, 0, nullptr);
  // The ProgID is the host window's text, from which the hosting class creates the control; the
  // window sits at the frame's origin and is 640 wide.
  hosted.host = CreateWindowEx(0, kAxWinClassName, progId, WS_CHILD | WS_VISIBLE, 0, 0, 640, height, hosted.frame, 1,
                               nullptr, nullptr);
  // A failed lookup clears `control`, so callers can test it for null.
  if (FAILED(AtlAxGetControl(hosted.host, hosted.control.put()))) hosted.control = nullptr;
  return hosted;
}

DocOfHeader ReadDoc(const std::wstring& header) {
  DocOfHeader doc;
  Xml::Document document;
  // An empty or unparsable header leaves all four fields empty.
  if (header.empty() || !document.loadXML(header)) return doc;
  auto at = [&document](const wchar_t* path) {
    Xml::Node node = document.selectSingleNode(path);
    return node ? node.text() : std::wstring();
  };
  doc.key = at(L"//DOC/DOC_KEY");
  doc.revision = at(L"//DOC/REVISION");
  doc.status = at(L"//DOC/STATUS");
  doc.owner = at(L"//DOC/AUTHOR");
  return doc;
}
std::wstring Describe(const std::wstring& header) {
  // For example, key D1, revision A, status Released and no author give "Document D1 revision A
  // Released".
  DocOfHeader doc = ReadDoc(header);
  return L"Document " + doc.key + L" revision " + doc.revision + L" " + doc.status +
         (doc.owner.empty() ? L"" : L", owned by " + doc.owner);
}

// The errors the request object kept (its display is off), one line each.
std::wstring KeptErrors(IAddin2Xml* addin) {
  _variant_t codes, texts, params;  // every out-parameter given: a null one cannot cross
  // Its result is not checked. Only an array of texts is read; codes and parameters go unused.
  addin->GetLastError(&codes.GetVARIANT(), &texts.GetVARIANT(), &params.GetVARIANT());
  std::wstring out;
  if (texts.vt & VT_ARRAY) {
    CDpOleVariant list(&texts.GetVARIANT());
    for (int i = 0; i < list.GetNumElements(); ++i) {
      _bstr_t text(list.GetString(i), false);
      std::wstring line = text.str();
      // Newlines become blanks and errors are joined by " / ", so "a\nb" and "c" give "a b / c".
      for (wchar_t& c : line)
        if (c == L'\n') c = L' ';
      out += (out.empty() ? L"" : L" / ") + line;
    }
  }
  return out;
}

std::wstring CurrentHeader(IAddin2Xml* addin, const wchar_t* file) {
  _bstr_t header;
  // A failing call and an empty header both give the empty string.
  if (FAILED(addin->GetCurrentPdmDocHeader(_bstr_t(file), _bstr_t(L""), header.GetAddress()))) return {};
  return header.length() ? std::wstring(header.str()) : std::wstring();
}

std::vector<RegisteredFile> RegisteredFiles(const std::wstring& reply) {
  std::vector<RegisteredFile> files;
  Xml::Document document;
  if (!document.loadXML(reply)) return files;
  // Files come in the reply's order, and a field is empty where its node is missing. An unparsable
  // reply gives no files.
  for (const Xml::Node& file : document.selectNodes(L"//MethodResponse/UvoResult/FILE")) {
    auto text = [&](const wchar_t* path) {
      Xml::Node node = file.selectSingleNode(path);
      return node ? node.text() : std::wstring();
    };
    files.push_back({text(L"DATASET/DSET_KEY"), text(L"DATASET/REVISION"), text(L"DATASET/DSET_NAME")});
  }
  return files;
}

}  // namespace demo
