// The add-in registry files ("Addin Modules\Hubrelay_Addin*.xml" below the program folder): the input
// is read as one such file, beside a well-formed one, and every calling application it names asked
// for. A file that is not well-formed is skipped and the other file still read; a MAP without one of
// its attributes refuses the registry with E_POINTER.
#include <memory>
#include <string>

#include "Hubrelay/UserProfile/AddinModules.h"
#include "Platform/Xml/Dom.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = [] {
    fuzz::WriteFile("program/Addin Modules/Hubrelay_AddinKnown.xml",
                    "<HubrelayAddin><MAP CallingApp=\"Known\" CallingAppVersion=\"1\">KnownApp</MAP></HubrelayAddin>");
    return true;
  }();
  (void)once;
  const std::wstring path = fuzz::WriteFile("program/Addin Modules/Hubrelay_AddinFuzz.xml", fuzz::Bytes(data, size));
  std::unique_ptr<hubrelay::CAddinModules> loaded;
  try {
    loaded = std::make_unique<hubrelay::CAddinModules>(fuzz::WideFolder() + L"program/");
  } catch (const _com_error& e) {
    // A MAP without one of its attributes: the registry is refused.
    fuzz::Check(e.Error() == E_POINTER, "a file the hub cannot use fails with E_POINTER");
    return 0;
  }
  const hubrelay::CAddinModules& modules = *loaded;
  fuzz::Check(modules.IsSupported(L"Known", L"1"), "the other file is still read");

  Xml::Document doc;
  if (!doc.load(path)) return 0;
  long asked = 0;
  for (const Xml::Node& map : doc.selectNodes(L"//MAP")) {
    if (++asked > 64) break;
    const std::wstring app = map.getAttribute(L"CallingApp").value_or(L"");
    const std::wstring version = map.getAttribute(L"CallingAppVersion").value_or(L"");
    (void)modules.IsSupported(app, version);
    if (const hubrelay::CAddinModule* found = modules.FindByOriginatingApp(map.text()))
      (void)found->GetCallingApp();
  }
  return 0;
}
