// The answers of a started program's stand-ins, from the file its environment names.
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/Standin.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"

namespace outside {

namespace {

std::vector<std::wstring> Fields(const std::wstring& line) {
  std::vector<std::wstring> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find(L'\t', start);
    fields.push_back(line.substr(start, tab == std::wstring::npos ? std::wstring::npos : tab - start));
    if (tab == std::wstring::npos) return fields;
    start = tab + 1;
  }
}

// The value of a line's kind and values; nothing when they do not make one.
std::optional<_variant_t> ValueOf(const std::wstring& kind, const std::vector<std::wstring>& values) {
  if (kind == L"list") return MakeList(values);
  if (values.size() != 1) return std::nullopt;
  if (kind == L"text") return _variant_t(values[0].c_str());
  if (kind == L"flag" && (values[0] == L"true" || values[0] == L"false")) return Flag(values[0] == L"true");
  if (kind == L"long" && !values[0].empty() &&
      values[0].find_first_not_of(L"-0123456789") == std::wstring::npos) {
    try {
      return _variant_t(static_cast<long>(std::stol(values[0])));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void ApplyLine(std::wstring line) {
  while (!line.empty() && line.back() == L'\r') line.pop_back();
  if (line.empty() || line[0] == L'#') return;
  std::vector<std::wstring> f = Fields(line);
  StandinClass* cls = f.size() >= 5 ? FindStandin(f[0]) : nullptr;
  std::optional<_variant_t> value;
  if (cls) value = ValueOf(f[3], std::vector<std::wstring>(f.begin() + 4, f.end()));
  if (!cls || !value) {
    // A line that cannot be read leaves every answer as it was, and says so in the program's output.
    std::fprintf(stderr, "the stand-ins' script line \"%s\" cannot be read\n", WideToUtf8(line).c_str());
    return;
  }
  if (f[2].empty()) cls->SetResult(f[1], *value);
  else cls->SetResultFor(f[1], f[2], *value);
}

struct ScriptFile {
  std::mutex mu;
  std::wstring path;      // the file read last
  std::size_t consumed = 0;  // its bytes read so far
};

ScriptFile& TheScript() {
  static auto* script = new ScriptFile;
  return *script;
}

}  // namespace

void ApplyEnvironmentAnswers() {
  std::optional<std::wstring> path = GetProgramSetting(L"PLATFORM_OUTSIDE_SCRIPT");
  if (!path || path->empty()) return;
  ScriptFile& script = TheScript();
  std::vector<std::wstring> lines;
  {
    std::lock_guard lock(script.mu);
    if (script.path != *path) {  // another file: read from its start
      script.path = *path;
      script.consumed = 0;
    }
    std::string bytes;
    if (!ReadFileBytes(script.path, &bytes) || bytes.size() <= script.consumed) return;
    const std::size_t last = bytes.rfind('\n');
    if (last == std::string::npos || last < script.consumed) return;
    std::wstring text = Utf8ToWide(bytes.substr(script.consumed, last + 1 - script.consumed));
    script.consumed = last + 1;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find(L'\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  for (std::wstring& line : lines) ApplyLine(std::move(line));
}

}  // namespace outside
