// The hub program: registers itself ("RegServer", "UnregServer") or serves its classes until idle.
#include "Hubrelay/Program/HubModule.h"

int main(int argc, char** argv) { return hubrelay::RunHubProgram(argc, argv); }
