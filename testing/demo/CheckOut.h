// The check-out and check-in: the CAD client checks the rest of the assembly in; another user (a
// second client process, "suite_demo --another-user", with a registry, settings and a hub of its
// own) checks it out while the first user is refused with the server's text, and checks it back in;
// the documents' revisions and statuses on the server are printed.
#pragma once

#include <filesystem>
#include <string>

#include "testing/demo/Job.h"

namespace demo {

void CheckOutRound(Job& job);

// The other user's client, run as "suite_demo --another-user <port> <work folder> <action>": it
// checks the assembly out (the tree below its root, every object as the list offers it) when the
// action is "check-out", else back in. Its exit status: 0 when every step went through.
int AnotherUser(int port, const std::filesystem::path& work, const std::string& action);

}  // namespace demo
