// The entries of folders looked up without regard to case, kept between lookups.
//
// A path whose exact name is missing is matched against the folder's entries without regard to
// case. Reading the whole folder for each such lookup would make writing n new files into one
// folder cost n^2 entry reads; instead the entries of the folders looked up lately are indexed by
// their upper-cased names and kept current by inotify events of this process's own watch, drained
// before every use. Events are exact (the kernel queues them at each change), so the index never
// trusts a stale time stamp. Where inotify is unavailable (no instance or watch left, a queue
// overflow, a folder reached under two names) the folder is read as before.
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Internal.h"

namespace winlayer {
namespace {

constexpr std::size_t kMaxFolders = 64;
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                IN_MOVE_SELF | IN_ONLYDIR;

bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }
std::wstring Key(std::string_view name) { return ToUpper(Utf8ToWide(name)); }

class FolderNames {
 public:
  // Whether the index could answer; `found` is the matching entry (smallest name when several
  // differ only in case) or empty.
  bool Find(const std::string& folder, const std::string& name, std::string* found) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Ready()) return false;
    Drain();
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    auto it = byPath_.find(folder);
    if (it != byPath_.end() && (it->second.dev != st.st_dev || it->second.ino != st.st_ino)) {
      Forget(it, true);
      it = byPath_.end();
    }
    if (it == byPath_.end()) {
      it = Load(folder, st);
      if (it == byPath_.end()) return false;
    } else {
      lru_.splice(lru_.begin(), lru_, it->second.age);
    }
    found->clear();
    auto match = it->second.names.find(Key(name));
    if (match != it->second.names.end() && !match->second.empty()) {
      *found = *std::min_element(match->second.begin(), match->second.end());
    }
    return true;
  }

  // Drops every folder (tests use it to start from a known state).
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!byPath_.empty()) Forget(byPath_.begin(), true);
  }

  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Ready()) Drain();
    return byPath_.size();
  }

 private:
  struct Folder {
    dev_t dev = 0;
    ino_t ino = 0;
    int watch = -1;
    std::list<std::string>::iterator age;
    std::unordered_map<std::wstring, std::vector<std::string>> names;
  };
  using Map = std::unordered_map<std::string, Folder>;

  bool Ready() {
    if (fd_ >= 0) return true;
    if (unavailable_) return false;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) unavailable_ = true;
    return fd_ >= 0;
  }

  static void Add(Folder& f, std::string_view name) {
    if (IsDotEntry(name)) return;
    auto& list = f.names[Key(name)];
    if (std::find(list.begin(), list.end(), name) == list.end()) list.emplace_back(name);
  }

  static void Remove(Folder& f, std::string_view name) {
    auto it = f.names.find(Key(name));
    if (it == f.names.end()) return;
    auto& list = it->second;
    list.erase(std::remove(list.begin(), list.end(), name), list.end());
    if (list.empty()) f.names.erase(it);
  }

  Map::iterator Load(const std::string& folder, const struct stat& st) {
    // The watch comes first, so an entry made while the folder is read arrives as an event.
    int watch = ::inotify_add_watch(fd_, folder.c_str(), kWatchMask);
    if (watch < 0) return byPath_.end();
    if (byWatch_.count(watch)) return byPath_.end();  // the same folder under another name
    DIR* d = ::opendir(folder.c_str());
    if (!d) {
      ::inotify_rm_watch(fd_, watch);
      return byPath_.end();
    }
    Folder f;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.watch = watch;
    while (dirent* e = ::readdir(d)) Add(f, e->d_name);
    ::closedir(d);
    lru_.push_front(folder);
    f.age = lru_.begin();
    byPath_.emplace(folder, std::move(f));
    byWatch_[watch] = folder;
    while (byPath_.size() > kMaxFolders) Forget(byPath_.find(lru_.back()), true);
    return byPath_.find(folder);
  }

  void Forget(Map::iterator it, bool removeWatch) {
    if (it == byPath_.end()) return;
    if (removeWatch) ::inotify_rm_watch(fd_, it->second.watch);
    byWatch_.erase(it->second.watch);
    lru_.erase(it->second.age);
    byPath_.erase(it);
  }

  void Drain() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        return;  // EAGAIN: nothing more queued
      }
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        if (ev->mask & IN_Q_OVERFLOW) {
          // Changes were lost: nothing kept can be trusted.
          while (!byPath_.empty()) Forget(byPath_.begin(), true);
          continue;
        }
        auto w = byWatch_.find(ev->wd);
        if (w == byWatch_.end()) continue;
        auto it = byPath_.find(w->second);
        if (ev->mask & IN_IGNORED) {
          Forget(it, false);
          continue;
        }
        if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
          Forget(it, true);
          continue;
        }
        std::string_view name = ev->len ? std::string_view(ev->name) : std::string_view();
        if (name.empty()) continue;
        if (ev->mask & (IN_CREATE | IN_MOVED_TO)) Add(it->second, name);
        if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) Remove(it->second, name);
      }
    }
  }

  std::mutex mutex_;
  int fd_ = -1;
  bool unavailable_ = false;
  Map byPath_;
  std::unordered_map<int, std::string> byWatch_;
  std::list<std::string> lru_;  // most recently used first
};

FolderNames& Names() {
  static FolderNames* names = new FolderNames();  // outlives every static user
  return *names;
}

// Reads the folder: the entry whose name equals `name` without regard to case, smallest first.
std::string ScanFolder(const std::string& folder, const std::string& name) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return {};
  std::wstring wanted = Utf8ToWide(name);
  std::string found;
  while (dirent* e = ::readdir(d)) {
    std::string_view entry = e->d_name;
    if (IsDotEntry(entry)) continue;
    if (EqualsNoCase(Utf8ToWide(entry), wanted) && (found.empty() || entry < found)) found = entry;
  }
  ::closedir(d);
  return found;
}

}  // namespace

std::string FindEntryNoCase(const std::string& folder, const std::string& name) {
  const std::string& where = folder.empty() ? std::string("/") : folder;
  std::string found;
  if (Names().Find(where, name, &found)) return found;
  return ScanFolder(where, name);
}

void ForgetFolderEntries() { Names().Clear(); }
std::size_t KeptFolderCount() { return Names().Count(); }

}  // namespace winlayer
