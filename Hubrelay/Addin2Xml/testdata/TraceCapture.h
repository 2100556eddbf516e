// The hub's process-wide trace turned on into a folder of the test's own while the object lives,
// read back as lines.
#pragma once

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Hubrelay/Utils/HubTestSupport.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"

namespace tracetest {

class TraceCapture {
 public:
  TraceCapture() {
    oldFlag_ = GetEnvironmentVariable(L"VIX_HUBRELAY_TRACE");
    const std::optional<std::wstring> oldTmp = GetEnvironmentVariable(L"TMP");
    folder_ = hubtest::MakeTempDir("trace");
    SetEnvironmentVariable(L"VIX_HUBRELAY_TRACE", std::optional<std::wstring_view>(L"ON"));
    const std::wstring folder = Utf8ToWide(folder_.string());
    SetEnvironmentVariable(L"TMP", std::optional<std::wstring_view>(folder));
    hubrelay::CloseTrace();
    hubrelay::InitTrace();
    // The trace file is open; TMP goes back for everything else.
    if (oldTmp) SetEnvironmentVariable(L"TMP", std::optional<std::wstring_view>(*oldTmp));
    else SetEnvironmentVariable(L"TMP", std::optional<std::wstring_view>());
  }
  ~TraceCapture() {
    hubrelay::CloseTrace();
    if (oldFlag_) SetEnvironmentVariable(L"VIX_HUBRELAY_TRACE", std::optional<std::wstring_view>(*oldFlag_));
    else SetEnvironmentVariable(L"VIX_HUBRELAY_TRACE", std::optional<std::wstring_view>());
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  bool IsOn() const { return hubrelay::IsTraceOn(); }

  // The lines written so far that begin with the prefix; the trace starts again empty.
  std::vector<std::string> Take(const std::string& prefix = "") {
    hubrelay::CloseTrace();
    const std::string text = hubtest::ReadFile(folder_ / "Hubrelay.log");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    const std::optional<std::wstring> oldTmp = GetEnvironmentVariable(L"TMP");
    SetEnvironmentVariable(L"TMP", std::optional<std::wstring_view>(Utf8ToWide(folder_.string())));
    hubrelay::InitTrace();
    if (oldTmp) SetEnvironmentVariable(L"TMP", std::optional<std::wstring_view>(*oldTmp));
    else SetEnvironmentVariable(L"TMP", std::optional<std::wstring_view>());
    return lines;
  }

 private:
  std::optional<std::wstring> oldFlag_;
  std::filesystem::path folder_;
};

}  // namespace tracetest
