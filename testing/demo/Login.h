// The login and the queries: a CAD client creates "Hubrelay.HubrelayApp" by its ProgID (which
// starts the hub program as a process of its own), logs in by name through IDispatch, as the
// outside callers do, and sends a request and a table query through the request object it got
// back. Once the client lets go of what the login handed out, the hub ends by itself.
#pragma once

#include "testing/demo/Job.h"

namespace demo {

// The client starts the hub, logs in and queries; the session is kept in `job.cad`.
void LoginRound(Job& job);

// The client lets go of the session: the hub ends.
void LetGoOfTheHub(Job& job);

}  // namespace demo
