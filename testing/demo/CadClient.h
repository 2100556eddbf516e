// What the CAD client's rounds share: the assembly's files, the login by name, what the add-in
// hears of an open, the client's windows that host controls, and the reading of the hub's headers,
// replies and kept errors.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Interfaces/Hubrelay.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/OleAuto/OleAuto.h"
#include "testing/demo/Job.h"

namespace demo {

// The assembly the CAD client registers, its root first.
inline const wchar_t* const kAssemblyFiles[] = {L"housing.asm", L"bracket.prt"};

// What a login by name handed out.
struct LoginByNameResult {
  HRESULT hr = E_FAIL;
  ComPtr<IAddin2Xml> addin;
  std::wstring user;
  LONG role = 0;
};

// Logs the client in by name ("SW", "DemoCAD", "1.0"), as the outside callers do.
LoginByNameResult LoginByName(IDispatch* app);

// A client's session of its own: the login object "Hubrelay.HubrelayApp", created by its ProgID,
// starts the hub of the session, and the client logs in by name (the user it names in `user`).
// Without a hub or a login, the session holds what it got.
CadSession StartTheHubAndLogIn(std::wstring* user);

// What a CAD add-in hears of an open: the add-in's callback object ("Hubrelay.callbackCP", created
// by its ProgID) with the client's sink on it, which notes the open's action and files.
class OpenEvents {
 public:
  OpenEvents();
  OpenEvents(const OpenEvents&) = delete;
  OpenEvents& operator=(const OpenEvents&) = delete;

  // Creates the callback object and puts the sink on it.
  HRESULT Listen();
  // Has the add-in call back through the callback object, by name; or no longer.
  HRESULT AdviseTo(IAddin2Xml* addin);
  void UnadviseFrom(IAddin2Xml* addin);
  // Takes the sink off and lets go of the callback object.
  void Stop();

  LONG action = -1;
  std::vector<std::wstring> files;

 private:
  ComPtr<EventSink> sink_;
  ComPtr<IDispatch> callback_;
};

// The add-in opens files for edit into `edit` and for view into `view` (by name).
HRESULT SetOpenFolders(IAddin2Xml* addin, const std::filesystem::path& edit, const std::filesystem::path& view);

// A control created by its ProgID in a control-hosting child window of a window of the CAD client's
// own (`caption`), `height` high.
struct HostedControl {
  HWND frame = 0, host = 0;
  ComPtr<IUnknown> control;  // null when it could not be created
};
HostedControl HostControl(const wchar_t* caption, const wchar_t* progId, int height);

// A header's document key, revision, status and owner.
struct DocOfHeader {
  std::wstring key, revision, status, owner;
};
DocOfHeader ReadDoc(const std::wstring& header);
// "Document K revision R STATUS, owned by O" of a header.
std::wstring Describe(const std::wstring& header);

// The errors the request object kept (its display is off), one line each.
std::wstring KeptErrors(IAddin2Xml* addin);

// The header the hub holds for a file of the session, empty when none.
std::wstring CurrentHeader(IAddin2Xml* addin, const wchar_t* file);

// The files of the registration: the assembly first, each with where the server keeps it.
struct RegisteredFile {
  std::wstring key, revision, name;
};
std::vector<RegisteredFile> RegisteredFiles(const std::wstring& reply);

}  // namespace demo
