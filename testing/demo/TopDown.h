// The top-down generation: an item structure on the server (an assembly, a sub-assembly and three
// parts, one part with a file on the server already, the rest new) is built into a CAD assembly by
// the generator ("Treesmith.GenerateTree", created by its ProgID as a CAD add-in does) through the
// CAD stand-in; its report, its calls to the CAD side and the assembly the CAD side built are
// printed.
#pragma once

#include "testing/demo/Job.h"

namespace demo {

void TopDownRound(Job& job);

}  // namespace demo
