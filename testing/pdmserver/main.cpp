// pdmserver: the PDM test server as a program, for end-to-end runs and the demo.
#include <signal.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "testing/pdmserver/PdmServer.h"

namespace {

const char kUsage[] =
    "Usage: pdmserver [--port N] [--data DIR] [--mode scripted|stateful] [--kept-bodies MIB]\n"
    "                 [--upload-pace B] [--upload-span S] [--max-uploads N] [--held-bodies MIB]\n"
    "\n"
    "The PDM test server, for tests on loopback only; no authentication: any user of the machine\n"
    "reaches it.\n"
    "\n"
    "  --port N           port on 127.0.0.1 (default 0: a free one)\n"
    "  --data DIR         data folder of the file store (default: a temporary folder, removed on exit)\n"
    "  --mode M           scripted: only the built-in failure answer; stateful (default): the in-memory\n"
    "                     store and its basic requests\n"
    "  --kept-bodies MIB  MiB of XML request bodies the request log keeps, the oldest dropped first\n"
    "                     (default 64); the method names, path and size of every request are kept\n"
    "  --upload-pace B    bytes a second an upload must bring over each span of its body, else it is\n"
    "                     closed and its partial file removed (default 1024; 0: no pace)\n"
    "  --upload-span S    seconds of that span (default 30)\n"
    "  --max-uploads N    uploads read at once, 1 to 511 (default 256)\n"
    "  --held-bodies MIB  MiB of XML request bodies held at once (default 256)\n"
    "  --help, -h, /?     this text\n"
    "\n"
    "What one peer may cost it is bounded: an XML request whose body passes 256 MiB is refused with\n"
    "HTTP 413 (from its Content-Length before it is read, a chunked one as soon as it passes); a\n"
    "request's head, and an XML request's body, must arrive within 30 seconds of the request's first\n"
    "byte, else the connection is closed; each connection is served on a thread of its own (up to 512\n"
    "at once), so a slow or silent peer keeps no other waiting. File uploads are streamed to disk, of\n"
    "any size, but one slower than its pace is closed and its partial file removed.\n"
    "What all peers may cost it at once is bounded too: past the uploads read at once, or the bytes of\n"
    "XML request bodies held at once, a request is answered HTTP 503 (an upload before its body is\n"
    "read, an XML request from its Content-Length, a chunked one as it passes).\n"
    "\n"
    "Prints \"listening on 127.0.0.1:PORT\" once it accepts connections; ends on SIGINT or SIGTERM.\n";

// Writes the message and then the whole usage text to stderr, and returns exit status 2, which
// main returns for every argument error; a thrown exception gives 1 and help gives 0.
int Fail(const std::string& message) {
  std::fprintf(stderr, "pdmserver: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// "--help", "-h" or "/?", in any letter case.
bool AsksForHelp(std::string arg) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127. The argument is
  // taken by copy, so lowering it leaves the caller's string unchanged.
  for (char& c : arg) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return arg == "--help" || arg == "-h" || arg == "/?";
}

// A whole number from 0 to `max`, or -1.
long long WholeNumber(const std::string& value, long long max) {
  // A sign, spaces or any other non-digit gives -1. At most 18 digits stay below the long long
  // maximum, so std::stoll cannot overflow. Leading zeros are accepted: "007" gives 7. A value
  // past `max` is rejected rather than clamped: "65536" for the port gives -1.
  if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) return -1;
  const long long number = std::stoll(value);
  return number <= max ? number : -1;
}

}  // namespace

int main(int argc, char** argv) {
  pdmserver::Options options;
  // Later options overwrite earlier ones, so a repeated option keeps its last value.
  options.mode = pdmserver::Mode::Stateful;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (AsksForHelp(arg)) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Every accepted option takes a value. Checking the name first reports an unknown option
    // before any missing-value error.
    if (arg != "--port" && arg != "--data" && arg != "--mode" && arg != "--kept-bodies" && arg != "--upload-pace" &&
        arg != "--upload-span" && arg != "--max-uploads" && arg != "--held-bodies")
      return Fail("unknown option " + arg);
    if (i + 1 >= argc) return Fail("missing value after " + arg);
    std::string value = argv[++i];
    if (arg == "--port") {
      const long long port = WholeNumber(value, 65535);
      if (port < 0) return Fail("bad port '" + value + "'");
      options.port = static_cast<int>(port);
    } else if (arg == "--kept-bodies") {
      // The cap of 2^40 MiB keeps the shift below 2^60, inside a 64-bit uintmax_t. For example, 64
      // becomes 64 << 20 = 67108864 bytes.
      const long long mib = WholeNumber(value, 1LL << 40);
      if (mib < 0) return Fail("bad size in MiB '" + value + "'");
      options.keptBodyBytes = static_cast<std::uintmax_t>(mib) << 20;
    } else if (arg == "--upload-pace") {
      const long long bytes = WholeNumber(value, 1LL << 40);
      if (bytes < 0) return Fail("bad number of bytes '" + value + "'");
      options.uploadMinBytesPerSecond = static_cast<std::uintmax_t>(bytes);
    } else if (arg == "--upload-span") {
      const long long seconds = WholeNumber(value, 86400);
      // Unlike --upload-pace, where 0 is allowed, a span of 0 is refused. The cap of 86400 seconds
      // gives at most 86,400,000 ms, which fits in int.
      if (seconds < 1) return Fail("bad number of seconds '" + value + "'");
      options.uploadPaceSpanMs = static_cast<int>(seconds * 1000);
    } else if (arg == "--max-uploads") {
      // The upper bound is one less than options.servingThreads. No option sets that field, so its
      // default value applies here.
      const long long uploads = WholeNumber(value, static_cast<long long>(options.servingThreads) - 1);
      if (uploads < 1) return Fail("bad number of uploads '" + value + "'");
      options.maxUploads = static_cast<std::size_t>(uploads);
    } else if (arg == "--held-bodies") {
      const long long mib = WholeNumber(value, 1LL << 40);
      // Unlike --kept-bodies, which accepts 0, the held-bodies limit must be at least 1 MiB.
      if (mib < 1) return Fail("bad size in MiB '" + value + "'");
      options.maxHeldXmlBytes = static_cast<std::uintmax_t>(mib) << 20;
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
  // Threads started later inherit this mask. SIGINT and SIGTERM then stay pending for sigwait
  // instead of ending the process or reaching a serving thread.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    pdmserver::PdmServer server(options);
    server.Start();
    // Printed only after Start returns and flushed at once, so a process reading this output
    // through a pipe sees the line as soon as connections are accepted.
    std::printf("listening on %s:%d\n", server.Host().c_str(), server.Port());
    std::fflush(stdout);
    int sig = 0;
    // Blocks until one of the two masked signals arrives. The signal number and the return value
    // are not used.
    sigwait(&signals, &sig);
    server.Stop();
  } catch (const std::exception& e) {
    // A throw from the constructor, Start or Stop lands here. It prints the message without the
    // usage text and exits with 1.
    std::fprintf(stderr, "pdmserver: %s\n", e.what());
    return 1;
  }
  return 0;
}
