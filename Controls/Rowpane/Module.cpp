// The entry points of the Rowpane library.
#include "Controls/Common/ControlServer.h"
#include "Controls/Rowpane/PdmList.h"

namespace {
// The class list is a function-local static, built on the first call and shared by every later
// call.
const std::vector<controls::ControlClass>& Classes() {
  static const std::vector<controls::ControlClass> classes = {
      {kProgIdPdmList, L"PdmList Class", CLSID_PdmList, 101, false, &controls::GetControlClassObject<CPdmList>},
  };
  return classes;
}
}  // namespace

CONTROL_LIBRARY_ENTRY_POINTS(Classes, LIBID_ROWPANELib, L"ROWPANELib")
