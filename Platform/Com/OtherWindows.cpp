// The lists of top-level windows that the user's processes keep in the folder of endpoints.
#include "Platform/Com/OtherWindows.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "Platform/Com/Endpoint.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Replace.h"

namespace otherwindows {

namespace {

// When a process started, in clock ticks since boot (field 22 of /proc/<pid>/stat); nothing for a
// process that is gone or a zombie.
std::optional<unsigned long long> StartTime(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[1024];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  // The command name (field 2) is in parentheses and may hold anything: the fields after it
  // follow its last closing one.
  const char* at = std::strrchr(text, ')');
  if (!at || at[1] != ' ') return std::nullopt;
  const char state = at[2];
  if (state == 'Z' || state == 'X' || state == 'x') return std::nullopt;
  at += 2;
  for (int field = 3; field < 22; ++field) {
    at = std::strchr(at, ' ');
    if (!at) return std::nullopt;
    ++at;
  }
  char* end = nullptr;
  const unsigned long long start = std::strtoull(at, &end, 10);
  if (end == at) return std::nullopt;
  return start;
}

std::string Escaped(const std::wstring& text) { return WideToUtf8(EscapeField(text)); }

std::wstring Unescaped(const std::string& text) { return UnescapeField(Utf8ToWide(text)); }

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = line.find(separator, start);
    parts.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// A list read from its file: the process, its start time and its windows (handles of their own
// process).
struct List {
  pid_t pid = 0;
  unsigned long long start = 0;
  std::vector<Shown> windows;
};

constexpr std::size_t kMaxListBytes = 4 << 20;

bool ReadAll(const std::string& path, std::string* text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      static_cast<std::size_t>(st.st_size) > kMaxListBytes) {
    ::close(fd);
    return false;
  }
  text->clear();
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text->append(buffer, static_cast<std::size_t>(n));
    if (text->size() > kMaxListBytes) break;
  }
  ::close(fd);
  return text->size() <= kMaxListBytes;
}

// The list of a file; false when it cannot be read or is not well formed.
bool Parse(const std::string& text, List* list) {
  std::size_t lineStart = 0;
  bool first = true;
  while (lineStart < text.size()) {
    std::size_t end = text.find('\n', lineStart);
    if (end == std::string::npos) return false;  // a list is written whole: a torn one is no list
    const std::string line = text.substr(lineStart, end - lineStart);
    lineStart = end + 1;
    if (first) {
      unsigned long long pid = 0, start = 0;
      char rest = 0;
      if (std::sscanf(line.c_str(), "%llu %llu%c", &pid, &start, &rest) != 2 || pid == 0) return false;
      list->pid = static_cast<pid_t>(pid);
      list->start = start;
      first = false;
      continue;
    }
    std::vector<std::string> parts = Split(line, '\t');
    if (parts.size() != 5 || parts[2].size() != 3) return false;
    Shown w;
    char* stop = nullptr;
    const long hwnd = std::strtol(parts[0].c_str(), &stop, 10);
    if (*stop != '\0' || hwnd <= 0 || hwnd >= kFirstOtherHandle) return false;
    w.hwnd = static_cast<HWND>(hwnd);
    w.threadId = static_cast<DWORD>(std::strtoul(parts[1].c_str(), nullptr, 10));
    w.visible = parts[2][0] == 'v';
    w.minimized = parts[2][1] == 'm';
    w.maximized = parts[2][2] == 'z';
    w.className = Unescaped(parts[3]);
    w.caption = Unescaped(parts[4]);
    list->windows.push_back(std::move(w));
  }
  return !first;
}

std::string ListName(pid_t pid) { return "windows-" + std::to_string(pid); }

// The list of a process as it is now, when the process still lives; a list left by a process that
// ended is removed.
bool ReadLive(const std::string& folder, pid_t pid, List* list) {
  const std::string path = folder + "/" + ListName(pid);
  std::string text;
  if (!ReadAll(path, &text)) return false;
  if (!Parse(text, list) || list->pid != pid) return false;
  std::optional<unsigned long long> start = StartTime(pid);
  if (start && *start == list->start) return true;
  // Gone: the list goes too, unless a new process of the id wrote its own meanwhile.
  std::string again;
  if (ReadAll(path, &again) && again == text) ::unlink(path.c_str());
  return false;
}

struct Key {
  pid_t pid;
  unsigned long long start;
  HWND hwnd;
  auto operator<=>(const Key&) const = default;
};

struct State {
  std::mutex mu;  // the handles given out
  std::map<Key, HWND> handles;
  std::map<HWND, Key> keys;
  HWND next = kFirstOtherHandle;
  std::mutex publishMu;  // one list written at a time
  std::string published;  // the path of this process's list, empty when none
  std::vector<Shown> last;
  bool cleanup = false;
};

State& S() {
  static auto* state = new State;
  return *state;
}

HWND HandleOf(const Key& key) {
  std::lock_guard lock(S().mu);
  auto [it, added] = S().handles.try_emplace(key, 0);
  if (added) {
    it->second = S().next++;
    S().keys.emplace(it->second, key);
  }
  return it->second;
}

void RemoveOwnList() {
  std::lock_guard lock(S().publishMu);
  if (!S().published.empty()) ::unlink(S().published.c_str());
  S().published.clear();
}

}  // namespace

void Publish(const std::function<std::vector<Shown>()>& current) {
  std::lock_guard lock(S().publishMu);
  const std::vector<Shown> windows = current();
  std::string folder;
  std::wstring why;
  const bool usable = !windows.empty() && remote::RuntimeFolder(true, &folder, &why) == S_OK;
  const std::string path = usable ? folder + "/" + ListName(::getpid()) : std::string();
  if (path == S().published && windows == S().last) return;
  // A list in a folder of before (the registry folder changed) goes.
  if (!S().published.empty() && S().published != path) ::unlink(S().published.c_str());
  S().published.clear();
  S().last = windows;
  if (!usable) return;
  static const std::optional<unsigned long long> start = StartTime(::getpid());
  if (!start) return;
  std::string text = std::to_string(::getpid()) + " " + std::to_string(*start) + "\n";
  for (const Shown& w : windows)
    text += std::to_string(w.hwnd) + "\t" + std::to_string(w.threadId) + "\t" + (w.visible ? "v" : "-") +
            (w.minimized ? "m" : "-") + (w.maximized ? "z" : "-") + "\t" + Escaped(w.className) + "\t" +
            Escaped(w.caption) + "\n";
  // Put in place whole: a reader sees the old list or the new one.
  ReplaceOptions options;
  options.newFileMode = 0600;
  options.mode = 0600;
  if (!ReplaceFileDurably(Utf8ToWide(path), text, options)) return;
  S().published = path;
  if (!S().cleanup) {
    S().cleanup = true;
    std::atexit(RemoveOwnList);
  }
}

std::vector<Shown> Others() {
  std::vector<Shown> out;
  std::string folder;
  std::wstring why;
  if (remote::RuntimeFolder(false, &folder, &why) != S_OK) return out;
  std::vector<pid_t> pids;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const char* name = entry->d_name;
      if (std::strncmp(name, "windows-", 8) != 0) continue;
      char* end = nullptr;
      const long pid = std::strtol(name + 8, &end, 10);
      if (end == name + 8 || *end != '\0' || pid <= 0 || pid == ::getpid()) continue;
      pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(dir);
  }
  std::sort(pids.begin(), pids.end());
  for (pid_t pid : pids) {
    List list;
    if (!ReadLive(folder, pid, &list)) continue;
    for (Shown& w : list.windows) {
      w.hwnd = HandleOf(Key{pid, list.start, w.hwnd});
      w.processId = static_cast<DWORD>(pid);
      out.push_back(std::move(w));
    }
  }
  return out;
}

bool Lookup(HWND hwnd, Shown* window) {
  if (!IsOtherHandle(hwnd)) return false;
  Key key{};
  {
    std::lock_guard lock(S().mu);
    auto it = S().keys.find(hwnd);
    if (it == S().keys.end()) return false;
    key = it->second;
  }
  std::string folder;
  std::wstring why;
  if (remote::RuntimeFolder(false, &folder, &why) != S_OK) return false;
  List list;
  if (!ReadLive(folder, key.pid, &list) || list.start != key.start) return false;
  for (Shown& w : list.windows) {
    if (w.hwnd != key.hwnd) continue;
    *window = std::move(w);
    window->hwnd = hwnd;
    window->processId = static_cast<DWORD>(key.pid);
    return true;
  }
  return false;
}

}  // namespace otherwindows
