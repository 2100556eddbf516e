// The objects, their links and the part list: the CAD client creates a root item for the assembly
// and one for its part (linking each file's document to its item) and names them, links the
// part's item into the assembly's twice, and prints the part list the server returns for the
// assembly.
#pragma once

#include "testing/demo/Job.h"

namespace demo {

void PartListRound(Job& job);

}  // namespace demo
