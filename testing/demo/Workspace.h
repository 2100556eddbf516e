// The workspace control over the assembly the server holds: a CAD client's window hosts the
// workspace control ("Benchview.PdmWorkspace"), whose tree takes the server's files (each with its
// document); the tree's data is printed before and after its Refresh, whose asynchronous queries
// fill names and statuses from the server. Then its panel's edit command writes the skip list of
// the files the tree holds and has the hub (running again, the CAD add-in logged in and listening)
// open the assembly's file for edit, those files taken as present.
#pragma once

#include "testing/demo/Job.h"

namespace demo {

void WorkspaceRound(Job& job);

}  // namespace demo
