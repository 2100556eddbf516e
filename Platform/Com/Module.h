// The module's lock count: live objects and LockServer locks of the process. A local server ends
// when it drops to zero and stays there; an in-process server can be unloaded only at zero.
#pragma once

#include <functional>

#include "Platform/OleAuto/Types.h"

// Returns the count after the change.
LONG ModuleLock();
LONG ModuleUnlock();
LONG ModuleLockCount();
// Called (on the thread that made the last unlock) each time the count drops to zero. One callback
// per process; setting another replaces it; an empty function removes it.
void SetModuleIdleCallback(std::function<void()> onIdle);
