// The registrar scripts: the input is registered and unregistered as a server's script, in an empty
// registry with the replacements a server gives. A script that does not parse fails with
// ERROR_BAD_FORMAT, says why, and changes nothing; one that registers also unregisters.
#include <filesystem>
#include <string>

#include "Platform/Com/Registrar.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"
#include "fuzz/FuzzSupport.h"

namespace {

// The registry's files, as one text (empty when none is there).
std::string Files(const std::string& folder) {
  std::string all;
  for (const char* name : {"HKEY_CLASSES_ROOT.reg", "HKEY_CURRENT_USER.reg", "HKEY_LOCAL_MACHINE.reg"}) {
    FILE* f = std::fopen((folder + "/" + name).c_str(), "rb");
    if (!f) continue;
    all += name;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, n);
    std::fclose(f);
  }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string folder = fuzz::Folder() + "/registry";
  static const bool once = [&] {
    SetRegistryFolder(folder);
    return true;
  }();
  (void)once;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  RegistryDropCache();
  // A key the script may remove or keep, so that unregistration meets something of someone else.
  RegSetString(HKEY_CLASSES_ROOT, L"CLSID\\{00000000-0000-0000-0000-000000000001}", L"", L"other");
  const std::string start = Files(folder);

  Registrar registrar;
  registrar.AddReplacement(L"MODULE", L"/opt/pdmsuite/bin/Hubrelay");
  registrar.AddReplacement(L"APPID", L"{60B80CDB-0F5E-49D5-B006-D0CC341C2A09}");
  const std::wstring script = fuzz::Text(data, size);
  const HRESULT hr = registrar.Register(script);
  if (FAILED(hr)) {
    if (hr == HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)) {
      fuzz::Check(!registrar.ErrorText().empty(), "a refused script says why");
      fuzz::Check(Files(folder) == start, "a refused script changes nothing");
    }
    return 0;
  }
  fuzz::Check(registrar.ErrorText().empty(), "a script that registers leaves no error");
  const HRESULT undone = registrar.Unregister(script);
  fuzz::Check(undone != HRESULT_FROM_WIN32(ERROR_BAD_FORMAT), "a script that registers also parses to unregister");
  return 0;
}
