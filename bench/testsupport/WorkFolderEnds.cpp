// Makes a benchmark's work folder (bench/WorkFolder.h), puts a file and a server's data folder in it,
// and ends as its argument says: "return", "exit", "abort", "throw" (an exception nobody catches) or
// "kill" (SIGKILL). The test then looks whether the folder is gone.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "bench/WorkFolder.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path work = bench::MakeWorkFolder("bench-work-folder-check");
  std::ofstream(work / "file.bin") << "bytes";
  // What the process puts in its temporary folder meanwhile lies in the work folder too.
  std::filesystem::create_directories(std::filesystem::temp_directory_path() / "pdmserver-data");
  const char* how = argv[1];
  if (std::strcmp(how, "exit") == 0) std::exit(1);
  if (std::strcmp(how, "abort") == 0) std::abort();
  if (std::strcmp(how, "throw") == 0) throw std::runtime_error("a failed check");
  if (std::strcmp(how, "kill") == 0) ::kill(::getpid(), SIGKILL);
  return 0;
}
