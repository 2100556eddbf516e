/*
 * Generates the registrar script that registers each control class of a library, and runs it
 * through RunLibraryScripts together with the type library. It also finds the folder of a loaded
 * module. For each class the script holds a versioned ProgID, a version-independent ProgID that
 * points to it through CurVer, and the CLSID key with the control entries. RunControlServerScript
 * runs that one script for both registration and removal.
 */
#include "Controls/Common/ControlServer.h"

#include "Platform/Com/Registrar.h"
#include "Platform/Win/Env.h"

namespace controls {

std::wstring ControlServerScript(const std::vector<ControlClass>& classes, const GUID& libid) {
  // An empty class list still yields a well-formed script, "HKCR\n{\n}\n".
  std::wstring script = L"HKCR\n{\n";
  for (const ControlClass& c : classes) {
    const std::wstring clsid = GuidToString(c.clsid);
    const std::wstring progId = c.progId;
    // The versioned ProgID is the given one plus ".1", so "Rowpane.PdmList" becomes
    // "Rowpane.PdmList.1".
    const std::wstring versioned = progId + L".1";
    const std::wstring description = c.description;
    script += L"    " + versioned + L" = s '" + description + L"'\n    {\n";
    script += L"        CLSID = s '" + clsid + L"'\n";
    if (c.versionedInsertable) script += L"        'Insertable'\n";
    script += L"    }\n";
    script += L"    " + progId + L" = s '" + description + L"'\n    {\n";
    script += L"        CLSID = s '" + clsid + L"'\n";
    script += L"        CurVer = s '" + versioned + L"'\n    }\n";
    // NoRemove keeps the shared CLSID key on unregistration, while ForceRemove deletes the class's
    // own key with all its subkeys.
    script += L"    NoRemove CLSID\n    {\n";
    script += L"        ForceRemove " + clsid + L" = s '" + description + L"'\n        {\n";
    script += L"            ProgID = s '" + versioned + L"'\n";
    script += L"            VersionIndependentProgID = s '" + progId + L"'\n";
    script += L"            ForceRemove 'Programmable'\n";
    // %MODULE% is left for the registrar to replace with the module path.
    script += L"            InprocServer32 = s '%MODULE%'\n            {\n";
    script += L"                val ThreadingModel = s 'Apartment'\n            }\n";
    script += L"            ForceRemove 'Control'\n";
    script += L"            ForceRemove 'Insertable'\n";
    // The bitmap's resource number follows the module path after a comma, so toolboxBitmap 3 gives
    // '%MODULE%, 3'.
    script += L"            ForceRemove 'ToolboxBitmap32' = s '%MODULE%, " + std::to_wstring(c.toolboxBitmap) + L"'\n";
    script += L"            'MiscStatus' = s '0'\n            {\n";
    script += L"                '1' = s '131473'\n            }\n";
    script += L"            'TypeLib' = s '" + GuidToString(libid) + L"'\n";
    script += L"            'Version' = s '1.0'\n";
    script += L"        }\n    }\n";
  }
  script += L"}\n";
  return script;
}

HRESULT RunControlServerScript(const std::vector<ControlClass>& classes, const GUID& libid,
                               std::wstring_view libName, const std::wstring& modulePath, bool doRegister) {
  // The single generated script is wrapped in a list, and libName and modulePath are passed
  // straight through.
  return RunLibraryScripts({ControlServerScript(classes, libid)}, libid, libName, modulePath, doRegister);
}

std::wstring ModuleFolderOf(const void* address) {
  const std::wstring path = GetModuleFilePathOf(address);
  // Both kinds of separator count, so "C:\dir\lib.dll" gives "C:\dir\" with its trailing
  // separator. A path with no separator, including an empty one, gives an empty folder.
  const std::size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

}  // namespace controls
