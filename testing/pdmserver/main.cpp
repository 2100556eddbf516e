// pdmserver: the PDM test server as a program, for end-to-end runs and the demo.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "testing/pdmserver/PdmServer.h"

namespace {

const char kUsage[] =
    "usage: pdmserver [--port N] [--data DIR] [--mode scripted|stateful]\n"
    "\n"
    "  --port N     port on 127.0.0.1 (default 0: a free one)\n"
    "  --data DIR   data folder of the file store (default: a temporary folder, removed on exit)\n"
    "  --mode M     scripted: only the built-in failure answer; stateful (default): the in-memory\n"
    "               store and its basic requests\n"
    "\n"
    "Prints \"listening on 127.0.0.1:PORT\" once it accepts connections; ends on SIGINT or SIGTERM.\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "pdmserver: %s\n%s", message.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  pdmserver::Options options;
  options.mode = pdmserver::Mode::Stateful;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg != "--port" && arg != "--data" && arg != "--mode") return Fail("unknown option " + arg);
    if (i + 1 >= argc) return Fail("missing value after " + arg);
    std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      long port = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port < 0 || port > 65535) return Fail("bad port '" + value + "'");
      options.port = static_cast<int>(port);
    } else if (arg == "--data") {
      options.dataDir = value;
    } else {
      if (value == "scripted") options.mode = pdmserver::Mode::Scripted;
      else if (value == "stateful") options.mode = pdmserver::Mode::Stateful;
      else return Fail("bad mode '" + value + "'");
    }
  }

  // Signals are taken by sigwait below, not by handlers; block them before any thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    pdmserver::PdmServer server(options);
    server.Start();
    std::printf("listening on %s:%d\n", server.Host().c_str(), server.Port());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&signals, &sig);
    server.Stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pdmserver: %s\n", e.what());
    return 1;
  }
  return 0;
}
