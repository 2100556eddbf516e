// The Office host program: registers itself ("RegServer", "UnregServer") or serves its classes
// until its last object is released.
#include "Lanternhost/HostModule.h"

int main(int argc, char** argv) { return lanternhost::RunHostProgram(argc, argv); }
