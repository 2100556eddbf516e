// Everything of the Com room in one include: apartments and message queues, the module lock
// count, the registry and registration scripts, classes and their creation, the running object
// table, the object, dispatch and event machinery, and objects in other processes.
#pragma once

#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Registrar.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/Remote.h"
#include "Platform/Com/Rot.h"
#include "Platform/OleAuto/OleAuto.h"
