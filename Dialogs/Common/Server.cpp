/*
 * Builds the text of a registrar script for a dialog library's classes and runs it, together with
 * the type library registration, through RunLibraryScripts.
 */
#include "Dialogs/Common/Server.h"

#include "Platform/Com/Registrar.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"

std::wstring ModulePathOf(const void* address) { return GetModuleFilePathOf(address); }

std::wstring ServerScript(const std::vector<ServerClass>& classes, const GUID& libid) {
  std::wstring lib = GuidToString(libid);
  std::wstring script = L"HKCR\n{\n";
  for (const ServerClass& c : classes) {
    std::wstring id = GuidToString(c.clsid);
    std::wstring progId = c.progId;
    // The versioned ProgID appends .1, so Dialogs.Good becomes Dialogs.Good.1; the plain ProgID
    // points to it through CurVer.
    std::wstring versioned = progId + L".1";
    script += L"    " + versioned + L" = s '" + c.description + L"'\n    {\n        CLSID = s '" + id +
              L"'\n    }\n";
    script += L"    " + progId + L" = s '" + c.description + L"'\n    {\n        CLSID = s '" + id +
              L"'\n        CurVer = s '" + versioned + L"'\n    }\n";
    // NoRemove keeps the shared CLSID key on unregistration, while ForceRemove deletes the class's
    // own key with its subkeys; %MODULE% is left for the registrar to replace with the module
    // path.
    script += L"    NoRemove CLSID\n    {\n        ForceRemove " + id + L" = s '" + c.description +
              L"'\n        {\n            ProgID = s '" + versioned +
              L"'\n            VersionIndependentProgID = s '" + progId +
              L"'\n            InprocServer32 = s '%MODULE%'\n";
    // A null threading model writes no ThreadingModel value at all.
    if (c.threadingModel != nullptr)
      script += L"            {\n                val ThreadingModel = s '" + std::wstring(c.threadingModel) +
                L"'\n            }\n";
    script += L"            'TypeLib' = s '" + lib + L"'\n        }\n    }\n";
  }
  script += L"}\n";
  return script;
}

HRESULT RunServerScript(const std::vector<ServerClass>& classes, const GUID& libid, std::wstring_view typeLibName,
                        const std::wstring& modulePath, bool doRegister) {
  return RunLibraryScripts({ServerScript(classes, libid)}, libid, typeLibName, modulePath, doRegister);
}
