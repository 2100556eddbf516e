// Registration scripts: the keys and values a server writes on registration and removes on
// unregistration, in the registrar's script form:
//
//   HKCR
//   {
//       Example.Widget.1 = s 'Widget Class'
//       {
//           CLSID = s '{8BF1B2AF-0E77-405A-B9C7-7B00A255C191}'
//       }
//       NoRemove CLSID
//       {
//           ForceRemove {8BF1B2AF-0E77-405A-B9C7-7B00A255C191} = s 'Widget Class'
//           {
//               LocalServer32 = s '%MODULE%'
//               val AppID = s '%APPID%'
//           }
//       }
//   }
//
// Roots: HKCR, HKCU, HKLM (or their long names). A key is a bare word or a 'quoted' name ('' stands
// for a quote), optionally `= <type> <value>` for its default value, then optionally a block of
// subkeys and `val Name = <type> <value>` named values. Types: s (text), e (text to expand), d (a
// number, decimal or 0x hex), b (hex bytes). `%NAME%` is replaced by the replacement of that name
// (`%%` is a percent sign), inside names and values alike.
//
// Register: a ForceRemove key is deleted with everything under it before it is written again;
// other keys are created or opened. Unregister: a ForceRemove key is deleted whole; a NoRemove key
// is kept but its contents are processed; any other key is deleted after its contents when nothing
// else (no subkey, no named value of someone else) is left in it.
//
// The whole script is parsed before anything is written: a malformed script, or one that names an
// unknown replacement, changes nothing and fails with HRESULT_FROM_WIN32(ERROR_BAD_FORMAT).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/HResult.h"

class Registrar {
 public:
  // Replacement names are matched without regard to letter case.
  void AddReplacement(const std::wstring& name, const std::wstring& value);
  HRESULT Register(std::wstring_view script);
  HRESULT Unregister(std::wstring_view script);
  // Why the last call failed ("line 4: '{' or a key name expected"); empty after a success.
  const std::wstring& ErrorText() const { return error_; }

 private:
  HRESULT Run(std::wstring_view script, bool doRegister);
  std::map<std::wstring, std::wstring> replacements_;  // by upper-case name
  std::wstring error_;
};

// One-call form.
HRESULT RunRegistrationScript(std::wstring_view script, bool doRegister,
                              const std::map<std::wstring, std::wstring>& replacements,
                              std::wstring* errorText = nullptr);

// Runs one script of RegisterScripts in place of the registrar (tests use one to make a script fail,
// before or after it writes its keys).
using RegistrationScriptRunner =
    std::function<HRESULT(std::wstring_view script, bool doRegister,
                          const std::map<std::wstring, std::wstring>& replacements, std::wstring* errorText)>;

// A module's classes, one script each. Registering parses them all (a malformed one writes nothing),
// reads what every key they name holds, then runs them in order. When one fails, the registry is put
// back as it was: keys the run made are removed (and the keys above them it made, when they are left
// empty), values it set get their former content back or go, a ForceRemove key gets back everything
// it held; keys it did not change are not written again. The failure is returned and, with
// `errorText`, said there (emptied after a success). Unregistering runs every script and returns the
// first failure, with why it happened in `errorText`.
HRESULT RegisterScripts(const std::vector<std::wstring>& scripts,
                        const std::map<std::wstring, std::wstring>& replacements, std::wstring* errorText = nullptr,
                        const RegistrationScriptRunner& runner = {});
HRESULT UnregisterScripts(const std::vector<std::wstring>& scripts,
                          const std::map<std::wstring, std::wstring>& replacements, std::wstring* errorText = nullptr,
                          const RegistrationScriptRunner& runner = {});

// The exit status of a program's registration run: its HRESULT, except that a failure whose low byte
// is 0 ends with 1 (the system keeps only the low 8 bits of a status, which would make it 0, a success).
int ExitStatusOf(HRESULT hr);

// The script of one in-process class of the apartment model served by the module (%MODULE%): its
// ProgID and class id named `description`; with `versionedProgId`, the ProgID is the version-
// independent one (CurVer) and the versioned one is the class's own; with `typeLib`, the class
// names its type library (TypeLib under the class id).
std::wstring InprocClassScript(const GUID& clsid, std::wstring_view description, std::wstring_view progId,
                               std::wstring_view versionedProgId = {}, const GUID* typeLib = nullptr);

// The script of a module's type library (%MODULE%): TypeLib\{libId}\version named `name`, its
// locale 0 in the module.
std::wstring TypeLibScript(const GUID& libId, std::wstring_view name, std::wstring_view version = L"1.0");

// Registers (or unregisters) an in-process library at `modulePath` (%MODULE%): its class scripts,
// then its type library `libId` named `libName` (TypeLibScript), which the classes name and which
// lives in the library itself. A failing registration leaves the registry as it was (an earlier
// registration of the classes included). Without a module path nothing is run and the answer is
// E_FAIL: the keys would name no file.
HRESULT RunLibraryScripts(std::vector<std::wstring> classScripts, const GUID& libId, std::wstring_view libName,
                          const std::wstring& modulePath, bool doRegister);

// The class object of the class `clsid` among a library's classes, each of which has its `clsid`
// and its `getClassObject` (HRESULT (*)(REFIID, void**); null: the class has none to give).
template <class Class>
HRESULT GetClassObjectOf(const std::vector<Class>& classes, REFCLSID clsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  for (const Class& c : classes)
    if (c.clsid == clsid) return c.getClassObject ? c.getClassObject(riid, ppv) : CLASS_E_CLASSNOTAVAILABLE;
  return CLASS_E_CLASSNOTAVAILABLE;
}
