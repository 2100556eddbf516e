// The hub's process-wide trace turned on into a folder of the test's own while the object lives,
// read back as lines.
#pragma once

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Hubrelay/Utils/HubUtils.h"
#include "Hubrelay/testsupport/HubTestSupport.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/testsupport/ScopedVariable.h"

namespace tracetest {

class TraceCapture {
 public:
  // By default TMP names the capture's folder only while the trace file is opened. With
  // `keepTmp` it names it for the capture's whole life, so that a request object made meanwhile
  // writes its log there too (in its "Wrenlox" folder).
  explicit TraceCapture(bool keepTmp = false)
      : folder_(hubtest::MakeTempDir("trace")), flag_(L"VIX_HUBRELAY_TRACE", L"ON") {
    if (keepTmp) {
      std::filesystem::create_directories(folder_ / "Wrenlox");
      tmp_.emplace(L"TMP", Utf8ToWide(folder_.string()));
    }
    Restart();
  }
  ~TraceCapture() {
    hubrelay::CloseTrace();
    tmp_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  bool IsOn() const { return hubrelay::IsTraceOn(); }

  // The lines written so far that begin with the prefix, in order.
  std::vector<std::string> Lines(const std::string& prefix = "") const {
    std::vector<std::string> lines;
    std::istringstream in(hubtest::ReadFile(folder_ / "Hubrelay.log"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
  }

  // The same, and the trace starts again empty.
  std::vector<std::string> Take(const std::string& prefix = "") {
    hubrelay::CloseTrace();
    std::vector<std::string> lines = Lines(prefix);
    Restart();
    return lines;
  }

 private:
  void Restart() {
    hubrelay::CloseTrace();
    ScopedVariable tmp(L"TMP", Utf8ToWide(folder_.string()));
    hubrelay::InitTrace();
  }

  std::filesystem::path folder_;
  ScopedVariable flag_;
  std::optional<ScopedVariable> tmp_;
};

// The trace lines of a request-object member's frame: its Entering line, and its Leaving line when
// it returns through the frame's end.
inline std::vector<std::string> MemberFrame(const std::string& member, bool leaves) {
  std::vector<std::string> lines{"CAddin2Xml::" + member + ": Entering"};
  if (leaves) lines.push_back("CAddin2Xml::" + member + ": Leaving");
  return lines;
}

}  // namespace tracetest
