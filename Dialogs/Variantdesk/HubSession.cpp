/*
 * Connects callers to the hub on demand and raises their warning boxes. ConnectToHub makes the hub
 * object only while none is held and logs in only while no service is held, so callers can run it
 * before every dialog yet log in once. An empty vendor id, a failed creation or a failed login
 * leaves the service empty, and callers then work without it.
 */
#include "Dialogs/Common/ListTable.h"
#include "Dialogs/Variantdesk/Variantdesk.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ui/MessageBox.h"

namespace variantdesk {

void ConnectToHub(const std::wstring& vendorId, const std::wstring& callingApp, const std::wstring& callingAppVersion,
                  ComPtr<IHubrelayApp>& hub, ComPtr<IAddin2Xml>& service) {
  if (vendorId.empty()) return;
  if (!hub) {
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(kProgIdHubrelayApp, &clsid))) return;
    IHubrelayApp* made = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, &made)) || made == nullptr) return;
    hub.Attach(made);
  }
  if (service) return;
  // The in/out strings start empty and are not kept.
  BSTR tag = nullptr, user = nullptr, project = nullptr;
  LONG role = 0;
  IAddin2Xml* returned = nullptr;
  HRESULT hr = hub->Login(_bstr_t(vendorId), _bstr_t(callingApp), _bstr_t(callingAppVersion), _bstr_t(L"Not in Used"),
                          _bstr_t(L""), VARIANT_TRUE, VARIANT_TRUE, &tag, &user, &project, &role, &returned);
  // The three returned strings are freed whether or not Login succeeded; only the service pointer
  // is kept.
  SysFreeString(tag);
  SysFreeString(user);
  SysFreeString(project);
  if (SUCCEEDED(hr) && returned != nullptr) {
    service.Attach(returned);
  } else if (returned != nullptr) {
    returned->Release();
  }
}

void ShowWarning(const std::wstring& text, LONG captionId) {
  MessageBox(0, text, MessageText(captionId), MB_OK | MB_ICONWARNING | MB_SYSTEMMODAL | MB_SETFOREGROUND);
}

}  // namespace variantdesk
