#include "Platform/Win/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Path.h"

namespace {

// Names tried by CreateUnique before it gives up: far more logs than one thread ever makes.
constexpr int kMaxUniqueNames = 100000;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The native form of a folder path, without trailing separators (a trailing "/" would make the
// system follow a link in the last component).
std::string NativeFolder(std::wstring_view folder) {
  if (folder.empty()) return {};
  std::wstring resolved = ResolvePath(folder);
  if (resolved.empty()) return {};
  std::string native = WideToUtf8(resolved);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  return native;
}

// A plain name: no separator, not "." or "..", not empty.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

int OpenFolder(const std::string& native, bool followLink) {
  if (native.empty()) return -1;
  return ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
}

bool IsPrivate(int folderFd) {
  struct stat st {};
  if (::fstat(folderFd, &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A regular file of the process's own user, reached by one name only.
bool IsOwnPlainFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

constexpr int kWriteFlags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

}  // namespace

LogFile::~LogFile() { Close(); }

LogFile::LogFile(LogFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
  other.path_.clear();
}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
    other.path_.clear();
  }
  return *this;
}

void LogFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

bool LogFile::Write(std::string_view bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

LogFile LogFile::OpenEmptied(std::wstring_view folder, std::wstring_view name) {
  const std::string native = NativeFolder(folder);
  const std::string file = WideToUtf8(name);
  if (!IsPlainName(file)) return {};
  Descriptor dir(OpenFolder(native, true));
  if (dir.get() < 0) return {};
  // A name that vanishes or appears between the two opens is tried again a few times.
  for (int attempt = 0; attempt < 4; ++attempt) {
    // O_NONBLOCK: a named pipe planted under the name must not hold the open up.
    Descriptor fd(::openat(dir.get(), file.c_str(), kWriteFlags | O_NONBLOCK));
    if (fd.get() >= 0) {
      if (!IsOwnPlainFile(fd.get())) return {};
      if (::fcntl(fd.get(), F_SETFL, 0) != 0 || ::fchmod(fd.get(), 0600) != 0 || ::ftruncate(fd.get(), 0) != 0)
        return {};
      return LogFile(fd.release(), Join(native, file));
    }
    if (errno != ENOENT) return {};  // ELOOP for a link, EACCES, ...
    Descriptor created(::openat(dir.get(), file.c_str(), kWriteFlags | O_CREAT | O_EXCL, 0600));
    if (created.get() >= 0) {
      if (!IsOwnPlainFile(created.get())) return {};
      return LogFile(created.release(), Join(native, file));
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

LogFile LogFile::CreateUnique(std::wstring_view folder, std::wstring_view stem, std::wstring_view suffix) {
  const std::string native = NativeFolder(folder);
  const std::string base = WideToUtf8(stem);
  const std::string tail = WideToUtf8(suffix);
  if (!IsPlainName(base + tail)) return {};
  Descriptor dir(OpenFolder(native, false));
  if (dir.get() < 0 || !IsPrivate(dir.get())) return {};
  for (int n = -1; n < kMaxUniqueNames; ++n) {
    const std::string file = n < 0 ? base + tail : base + "_" + std::to_string(n) + tail;
    Descriptor fd(::openat(dir.get(), file.c_str(), kWriteFlags | O_CREAT | O_EXCL, 0600));
    if (fd.get() >= 0) {
      if (!IsOwnPlainFile(fd.get())) return {};
      return LogFile(fd.release(), Join(native, file));
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

bool IsPrivateFolder(std::wstring_view folder) {
  Descriptor dir(OpenFolder(NativeFolder(folder), false));
  return dir.get() >= 0 && IsPrivate(dir.get());
}
