// The add-in registry: which add-ins (calling application and version) may log in, and which
// add-in serves the files of an originating (CAD) application. Read once from the description
// files "Hubrelay_Addin*.xml" in the folder "Addin Modules\" below the hub's program folder:
//
//   <HubrelayAddin>
//     <MAP CallingApp="..." CallingAppVersion="...">originating application</MAP>
//   </HubrelayAddin>
//
// Files that are not well-formed XML are skipped silently. Keys compare exactly (case-sensitive).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace hubrelay {

class CAddinModule {
 public:
  CAddinModule(std::wstring callingApp, std::wstring callingAppVersion, std::wstring originatingApp)
      : callingApp_(std::move(callingApp)),
        callingAppVersion_(std::move(callingAppVersion)),
        originatingApp_(std::move(originatingApp)) {}
  virtual ~CAddinModule() = default;

  const std::wstring& GetCallingApp() const { return callingApp_; }
  const std::wstring& GetCallingAppVersion() const { return callingAppVersion_; }
  const std::wstring& GetOriginatingApp() const { return originatingApp_; }

 private:
  std::wstring callingApp_;
  std::wstring callingAppVersion_;
  std::wstring originatingApp_;
};

class CAddinModules {
 public:
  // The registry of the program folder, loaded on the first call. A load that fails (a MAP element
  // without its attributes: _com_error E_POINTER) is not kept, and the next call loads again.
  static CAddinModules& Instance();
  // Forgets the loaded registry: the next Instance() loads from this program folder (ending in a
  // separator) instead of the program's own folder.
  static void Reload(const std::wstring& programFolder);

  // Loads the description files of programFolder + "Addin Modules\" (programFolder ends in a
  // separator); none when the folder is not known (empty or relative: the current folder is never
  // looked in). Raises _com_error(E_POINTER) for a MAP element without CallingApp or
  // CallingAppVersion.
  explicit CAddinModules(const std::wstring& programFolder);
  virtual ~CAddinModules() = default;
  CAddinModules(const CAddinModules&) = delete;
  CAddinModules& operator=(const CAddinModules&) = delete;

  bool IsSupported(const std::wstring& callingApp, const std::wstring& callingAppVersion) const;
  // The module of the originating application, or null.
  const CAddinModule* FindByOriginatingApp(const std::wstring& originatingApp) const;

 private:
  void LoadFile(const std::wstring& path);

  std::map<std::wstring, std::unique_ptr<CAddinModule>> byOriginatingApp_;
  std::set<std::pair<std::wstring, std::wstring>> supported_;
};

}  // namespace hubrelay
