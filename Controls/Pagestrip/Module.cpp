// The entry points of the Pagestrip library.
#include "Controls/Common/ControlServer.h"
#include "Controls/Pagestrip/PdmTabs.h"

namespace {
// One row: the tab control's ProgID, description and CLSID with its class object factory, built on
// the first call.
const std::vector<controls::ControlClass>& Classes() {
  static const std::vector<controls::ControlClass> classes = {
      {kProgIdPdmTabs, L"PdmTabs Class", CLSID_PdmTabs, 101, false, &controls::GetControlClassObject<CPdmTabs>},
  };
  return classes;
}
}  // namespace

CONTROL_LIBRARY_ENTRY_POINTS(Classes, LIBID_PAGESTRIPLib, L"PAGESTRIPLib")
