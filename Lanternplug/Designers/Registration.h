// The add-in library's classes: the application designers (with the Office add-in keys that make
// their application load them) and the core's public classes, as the library registers and serves
// them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/HResult.h"

namespace designers {

// The owner line of a designer's registered description (after "Owner: VIX - ").
inline constexpr wchar_t kProductName[] = L"PDM integration suite";

struct AddInRegistration {
  const wchar_t* application;  // the key under Software\Microsoft\Office ("Word")
  const wchar_t* progId;       // "VixOfficeAddin.dsrWord"
  const wchar_t* friendlyName;
  const wchar_t* purpose;      // the description's first line
};
const std::vector<AddInRegistration>& AddIns();

// One script per class (its ProgID and class keys; a designer's also its add-in key).
std::vector<std::wstring> RegistrationScripts();
// Registers (or unregisters) every class, the classes served by `modulePath`.
HRESULT RegisterLibrary(const std::wstring& modulePath, bool doRegister);
// The creator of a class the library serves, or null.
ClassCreator CreatorOf(REFCLSID clsid);
// Makes the library's classes creatable in this process (for a program that carries the library
// instead of loading it); the cookies revoke them.
HRESULT RegisterClassObjects(std::vector<DWORD>& cookies);
void RevokeClassObjects(std::vector<DWORD>& cookies);

}  // namespace designers
