// The entry points of the Glimpsa library.
#include "Controls/Common/ControlServer.h"
#include "Controls/Glimpsa/PdmPicture.h"

namespace {
// Built on the first call and shared after; each row joins a ProgID, description and CLSID to its
// class object factory.
const std::vector<controls::ControlClass>& Classes() {
  static const std::vector<controls::ControlClass> classes = {
      {kProgIdPdmPicture, L"PdmPicture Class", CLSID_PdmPicture, 103, true,
       &controls::GetControlClassObject<CPdmPicture>},
      {kProgIdPdmThumbnails, L"PdmThumbnails Class", CLSID_PdmThumbnails, 101, false,
       &controls::GetControlClassObject<CPdmThumbnails>},
  };
  return classes;
}
}  // namespace

CONTROL_LIBRARY_ENTRY_POINTS(Classes, LIBID_GLIMPSALib, L"GLIMPSALib")
