// The entry points of the Benchview library.
#include "Controls/Benchview/PdmWorkspace.h"
#include "Controls/Common/ControlServer.h"

namespace {
// Built once, on the first call. The entry points read this table for the rest of the library's
// life.
const std::vector<controls::ControlClass>& Classes() {
  // 101 is written as the ToolboxBitmap32 resource number when the library registers.
  static const std::vector<controls::ControlClass> classes = {
      {kProgIdPdmWorkspace, L"PdmWorkspace Class", CLSID_PdmWorkspace, 101, false,
       &controls::GetControlClassObject<CPdmWorkspace>},
  };
  return classes;
}
}  // namespace

CONTROL_LIBRARY_ENTRY_POINTS(Classes, LIBID_BENCHVIEWLib, L"BENCHVIEWLib")
