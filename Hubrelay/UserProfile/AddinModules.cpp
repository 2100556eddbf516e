/*
 * Keeps one add-in registry for the process, built on first use by reading every
 * "Hubrelay_Addin*.xml" in the program folder's "Addin Modules\" subfolder. Each MAP element maps
 * its text, the originating application, to a CAddinModule and adds its calling application and
 * version to the supported set. Instance() builds the registry from the folder last given to
 * Reload(), or from GetProgramFolder() when none was given. Reload() drops the registry, so the
 * next Instance() reads the files again.
 */
#include "Hubrelay/UserProfile/AddinModules.h"

#include "Hubrelay/Utils/HubUtils.h"
#include "Platform/Win/File.h"
#include "Platform/Xml/Dom.h"

namespace hubrelay {

namespace {
// The registry and folder are function-local statics, created on the first call.
std::unique_ptr<CAddinModules>& Loaded() {
  static std::unique_ptr<CAddinModules> registry;
  return registry;
}
std::wstring& InstanceFolder() {
  static std::wstring folder;
  return folder;
}
}  // namespace

CAddinModules& CAddinModules::Instance() {
  std::unique_ptr<CAddinModules>& registry = Loaded();
  if (!registry) {
    const std::wstring& folder = InstanceFolder();
    // make_unique throws before the assignment, so a load that raises leaves the registry null and
    // the next call loads again.
    registry = std::make_unique<CAddinModules>(folder.empty() ? GetProgramFolder() : folder);
  }
  return *registry;
}

void CAddinModules::Reload(const std::wstring& programFolder) {
  Loaded().reset();
  InstanceFolder() = programFolder;
}

CAddinModules::CAddinModules(const std::wstring& programFolder) {
  // A relative folder loads nothing, so the files are never looked for in the current folder.
  if (PathIsRelative(programFolder)) return;
  std::wstring folder = programFolder + L"Addin Modules\\";
  HANDLE search = nullptr;
  WIN32_FIND_DATA data{};
  try {
    for (;;) {
      // The find handle and data carry the search from call to call; an empty path ends it.
      std::wstring path = FindNextMatchingFile(search, data, folder, L"Hubrelay_Addin*.xml", false, nullptr);
      if (path.empty()) break;
      if (FileExists(path)) LoadFile(path);
    }
  } catch (...) {
    // The handle is closed here only when a file's load throws; the error then goes on to
    // Instance()'s caller.
    if (search != nullptr && search != INVALID_HANDLE_VALUE) FindClose(search);
    throw;
  }
}

void CAddinModules::LoadFile(const std::wstring& path) {
  Xml::Document document;
  // A file that does not load as XML adds nothing; the files before and after it are still read.
  if (!document.load(path)) return;  // not XML: skipped without a message
  for (const Xml::Node& map : document.selectNodes(L"//HubrelayAddin/MAP")) {
    std::optional<std::wstring> callingApp = map.getAttribute(L"CallingApp");
    std::optional<std::wstring> callingAppVersion = map.getAttribute(L"CallingAppVersion");
    // One MAP without both attributes fails the whole registry, including the entries taken from
    // earlier files.
    if (!callingApp || !callingAppVersion) throw _com_error(E_POINTER);
    std::wstring originatingApp = map.text();
    // A repeated originating application keeps the module of the MAP read last; a repeated pair in
    // the supported set is kept once.
    byOriginatingApp_[originatingApp] = std::make_unique<CAddinModule>(*callingApp, *callingAppVersion, originatingApp);
    supported_.insert({*callingApp, *callingAppVersion});
  }
}

bool CAddinModules::IsSupported(const std::wstring& callingApp, const std::wstring& callingAppVersion) const {
  return supported_.count({callingApp, callingAppVersion}) != 0;
}

const CAddinModule* CAddinModules::FindByOriginatingApp(const std::wstring& originatingApp) const {
  auto it = byOriginatingApp_.find(originatingApp);
  return it == byOriginatingApp_.end() ? nullptr : it->second.get();
}

}  // namespace hubrelay
