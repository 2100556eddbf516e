// Two Office add-ins on the shared Office host: both attach to the host object "VixOffice.CMain"
// through the running object table (the first, through the add-in core's host proxy, starts the
// host program) and listen to its events, which are printed under the step that made them happen;
// the first connects through the add-in core's Connect (the host logs in to a hub of its own) and
// prints the status, the user, the role and that role's menu mask. Then each Office application's
// round runs (OfficeApplications.h), what the server stored meanwhile is printed, the add-in
// disconnects and the host ends once both let go; last, the working preferences the host sent,
// which its hub keeps beside its program, are printed.
#pragma once

#include "testing/demo/Job.h"

namespace demo {

void OfficeHostRound(Job& job);

}  // namespace demo
