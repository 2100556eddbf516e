// The suite's dispatch tables, known by interface id in every program that uses one of the
// interfaces (RegisterDispatchInterface), so that a proxy of an object in another process answers
// for them and the object's process serves them. Each header of this room includes this one; a new
// interface's tables are added to Interfaces.cpp.
#pragma once

namespace suite_interfaces {

// Registers every table of the room's headers (once; returns true).
bool RegisterAll();
inline const bool kRegistered = RegisterAll();

}  // namespace suite_interfaces
