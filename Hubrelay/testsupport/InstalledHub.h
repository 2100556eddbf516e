// Test helper for the deliverables that call the hub: the hub program installed in a folder of the
// test's own, its object made and handed out to every creation by class id.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "Hubrelay/HubrelayApp/HubrelayApp.h"
#include "Hubrelay/UserProfile/AddinModules.h"
#include "Interfaces/Hubrelay.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/OleAuto/Strings.h"

namespace hubtest {

// Installs the hub in `folder`: its "Addin Modules" folder gets the module description `moduleFile`
// holding `description`, the modules are read from there, and `hub` (a new hub object whose program
// folder is `folder`) becomes the class object of CLSID_HubrelayApp; *cookie takes that registration
// for CoRevokeClassObject. The registration's status, E_OUTOFMEMORY when no hub could be made.
inline HRESULT InstallHub(const std::filesystem::path& folder, const std::string& moduleFile,
                          const std::string& description, ComPtr<hubrelay::CHubrelayApp>& hub, DWORD* cookie) {
  const std::wstring programFolder = Utf8ToWide(folder.string()) + L"/";
  std::filesystem::create_directories(folder / "Addin Modules");
  std::ofstream(folder / "Addin Modules" / moduleFile) << description;
  hubrelay::CAddinModules::Reload(programFolder);
  hub = CreateInstance<hubrelay::CHubrelayApp>();
  if (!hub) return E_OUTOFMEMORY;
  hub->SetProgramFolder(programFolder);
  ComPtr<hubrelay::CHubrelayApp> object = hub;
  return CoRegisterClassObject(
      CLSID_HubrelayApp,
      MakeClassFactory([object](REFIID riid, void** ppv) { return object->QueryInterface(riid, ppv); }).get(),
      CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, cookie);
}

}  // namespace hubtest
