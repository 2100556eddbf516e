// The CAD registration: a CAD add-in has the dependency generator describe an assembly and its
// part, registers them through the hub (the metadata update), uploads their files and checks the
// root in (the file transfer), printing the keys the server gave, the released headers and what
// the server stored; then it opens the assembly from the server into a fresh work folder, as a CAD
// add-in does (a callback object whose open event the client hears), and lists the files that
// arrived.
#pragma once

#include "testing/demo/Job.h"

namespace demo {

// Registers the assembly through the session's request object; the reply is kept in
// `job.cad.registered`.
void RegistrationRound(Job& job);

// Opens the registered assembly into a work folder of the client's.
void OpenRound(Job& job);

}  // namespace demo
