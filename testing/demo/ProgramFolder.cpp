#include "testing/demo/ProgramFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"
#include "Platform/Win/LastError.h"

namespace demo {

namespace fs = std::filesystem;

namespace {

// The names under which the job (or the hub or a control it drives) writes beside the programs.
const char* const kLaidBesideProgram[] = {"Addin Modules/Hubrelay_AddinDemoCAD.xml",
                                          "Addin Modules/Hubrelay_AddinMSOffice.xml", "Hubrelay_Preferences_MO.ini",
                                          "TopDown.properties", "Wrenlox_SkipFileList.txt"};

// Renames `from` to `to` (over what stands at `to` when `over`): the entry is at one name or the
// other, whole. Empty when done, else why not (a move to another file system is refused).
std::string MoveEntry(const fs::path& from, const fs::path& to, bool over) {
  if (MoveFileEx(Utf8ToWide(from.string()), Utf8ToWide(to.string()), over ? MOVEFILE_REPLACE_EXISTING : 0))
    return {};
  const std::string text = WideToUtf8(GetLastErrorText());
  return text.empty() ? "error " + std::to_string(GetLastError()) : text;
}

// SHA-256 over bytes given piecewise.
class Sha256 {
 public:
  void Add(const unsigned char* data, std::size_t size) {
    length_ += size;
    while (size > 0) {
      const std::size_t take = std::min(size, sizeof block_ - used_);
      std::memcpy(block_ + used_, data, take);
      used_ += take;
      data += take;
      size -= take;
      if (used_ == sizeof block_) {
        Compress();
        used_ = 0;
      }
    }
  }
  std::string HexDigest() {
    const std::uint64_t bits = length_ * 8;
    const unsigned char one = 0x80, zero = 0;
    Add(&one, 1);
    while (used_ != 56) Add(&zero, 1);
    unsigned char end[8];
    for (int i = 0; i < 8; ++i) end[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    Add(end, 8);
    std::string hex;
    for (std::uint32_t word : state_) {
      char text[9];
      std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(word));
      hex += text;
    }
    return hex;
  }

 private:
  static std::uint32_t Rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
  void Compress() {
    static const std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = static_cast<std::uint32_t>(block_[4 * i]) << 24 | static_cast<std::uint32_t>(block_[4 * i + 1]) << 16 |
             static_cast<std::uint32_t>(block_[4 * i + 2]) << 8 | block_[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4], f = state_[5],
                  g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const std::uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    const std::uint32_t add[8] = {a, b, c, d, e, f, g, h};
    for (int i = 0; i < 8; ++i) state_[i] += add[i];
  }

  std::uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char block_[64] = {};
  std::size_t used_ = 0;
  std::uint64_t length_ = 0;
};

// The process id the holder of a build folder's lock wrote, which it does just after it took the
// lock: read again for a moment while the file is still empty. Empty when none came.
std::string LockHolder(int fd) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    std::string pid(text, got > 0 ? static_cast<std::size_t>(got) : 0);
    pid.erase(std::find_if(pid.begin(), pid.end(), [](char c) { return c < '0' || c > '9'; }), pid.end());
    if (!pid.empty()) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

// The notes a run left in the lock file it held: a run that ends removes the file, so notes found
// there when the lock is had are a killed run's. None for a new or empty file, or one without notes.
std::optional<KilledRun> NotesOfAKilledRun(int fd) {
  std::string text;
  char buffer[4096];
  for (off_t at = 0; text.size() < (1u << 20);) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  KilledRun killed;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    if (at == 0)
      killed.pid = line;
    else if (line.rfind("work ", 0) == 0)
      killed.work = line.substr(5);
    else if (line.rfind("made ", 0) == 0)
      killed.made.emplace_back(line.substr(5));
    else if (line.rfind("wrote ", 0) == 0) {
      // "wrote <size> <digest> <path>"
      const std::size_t size = line.find(' ', 6), digest = size == std::string::npos ? size : line.find(' ', size + 1);
      if (digest != std::string::npos) killed.written[fs::path(line.substr(digest + 1))] = line.substr(6, digest - 6);
    }
  }
  if (killed.pid.empty() || killed.pid.find_first_not_of("0123456789") != std::string::npos || killed.work.empty())
    return std::nullopt;
  return killed;
}

}  // namespace

std::optional<std::string> FileFingerprint(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Sha256 digest;
  std::uint64_t size = 0;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    digest.Add(reinterpret_cast<const unsigned char*>(buffer), static_cast<std::size_t>(in.gcount()));
    size += static_cast<std::uint64_t>(in.gcount());
  }
  if (in.bad()) return std::nullopt;
  return std::to_string(size) + " " + digest.HexDigest();
}

std::wstring TheProgramFolder() {
  const std::wstring self = GetProgramFilePath();
  return self.substr(0, self.find_last_of(L"/\\") + 1);
}

fs::path AddinModulesFolder(const std::wstring& programFolder) {
  return fs::path(WideToUtf8(programFolder)) / "Addin Modules";
}

std::string CannotInstallBesideTheHub() {
  const std::wstring programFolder = TheProgramFolder();
  const fs::path modules = AddinModulesFolder(programFolder);
  std::error_code ec;
  const bool made = !fs::exists(fs::symlink_status(modules, ec));
  if (made && !fs::create_directory(modules, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
  if (ec) return "cannot install the hub's add-in descriptions in " + modules.string() + ": " + ec.message();
  if (!made && !fs::is_directory(modules, ec))
    return "cannot install the hub's add-in descriptions in " + modules.string() + ": it is not a folder";
  std::string why;
  for (const fs::path& folder : {modules, fs::path(WideToUtf8(programFolder))}) {
    const fs::path probe = folder / (".suite_demo-" + std::to_string(::getpid()));
    errno = 0;
    const bool written = static_cast<bool>(std::ofstream(probe, std::ios::binary));
    if (!written) {
      why = "cannot write in " + folder.string() + ": " + std::strerror(errno != 0 ? errno : EACCES);
      break;
    }
    fs::remove(probe, ec);
  }
  if (made) fs::remove(modules, ec);
  return why;
}

std::string KeptBesideProgram::Keep(std::vector<std::string>* putBack, const KilledRun* killed,
                                    std::vector<std::string>* removed, std::vector<std::string>* usersOwn) {
  static const std::vector<fs::path> none;
  const std::vector<fs::path>& leftByAKilledRun = killed ? killed->made : none;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(folder_, ec);
  if (fs::exists(status)) {
    if (!fs::is_directory(status))
      return "cannot keep the user's files aside: " + folder_.string() + " is not a folder";
    for (const char* name : kLaidBesideProgram)
      if (fs::exists(fs::symlink_status(folder_ / name, ec))) kept_.push_back(name);
    const std::vector<std::string> found = kept_;
    const std::string why = MoveBack();
    for (const std::string& name : found)
      if (std::find(kept_.begin(), kept_.end(), name) == kept_.end()) putBack->push_back(name);
    if (!why.empty())
      return "cannot put back what a run that was killed kept aside in " + folder_.string() + ": " + why;
    if (fs::exists(fs::symlink_status(folder_, ec)))
      return "cannot keep the user's files aside: " + folder_.string() +
             " holds what is none of the job's files (look at it, then remove it)";
  }
  // What a killed run made beside the programs is its own, not the user's: it goes, but for the
  // user's files just put back over it. A folder goes only while empty, after what it held; a file
  // only while it is what that run noted it wrote there. Any other file under those names is the
  // user's (written after the kill, or while the run had not yet noted what it wrote): it stays, and
  // is kept aside below as the user's others are.
  for (auto it = leftByAKilledRun.rbegin(); it != leftByAKilledRun.rend(); ++it) {
    const fs::path relative = it->lexically_relative(programFolder_);
    const std::string name = relative.generic_string();
    const bool laid = std::any_of(std::begin(kLaidBesideProgram), std::end(kLaidBesideProgram),
                                  [&](const char* n) { return name == n; });
    const bool folderOfLaid = std::any_of(std::begin(kLaidBesideProgram), std::end(kLaidBesideProgram), [&](const char* n) {
      return fs::path(n).has_parent_path() && fs::path(n).parent_path().generic_string() == name;
    });
    if (!(laid || folderOfLaid || name == "TabsDefinition.xml") ||
        std::find(putBack->begin(), putBack->end(), name) != putBack->end())
      continue;
    const fs::file_status status = fs::symlink_status(*it, ec);
    if (!fs::exists(status) || (folderOfLaid && !fs::is_directory(status))) continue;
    if (!folderOfLaid) {
      const auto noted = killed->written.find(*it);
      const std::optional<std::string> now =
          fs::is_regular_file(status) && noted != killed->written.end() ? FileFingerprint(*it) : std::nullopt;
      if (!now || *now != noted->second) {
        if (usersOwn && std::find(usersOwn->begin(), usersOwn->end(), name) == usersOwn->end())
          usersOwn->push_back(name);
        continue;
      }
    }
    if (fs::remove(*it, ec) && !ec && removed) removed->push_back(name);
  }
  for (const char* name : kLaidBesideProgram) {
    const fs::path place = programFolder_ / name, aside = folder_ / name;
    if (!fs::exists(fs::symlink_status(place, ec))) continue;
    fs::create_directories(aside.parent_path(), ec);
    if (std::string error = ec ? ec.message() : MoveEntry(place, aside, false); !error.empty()) {
      const std::string why =
          "cannot keep the user's " + place.string() + " aside in " + folder_.string() + ": " + error;
      MoveBack();
      return why;
    }
    kept_.push_back(name);
  }
  return {};
}

void KeptBesideProgram::PutBack() {
  if (const std::string why = MoveBack(); !why.empty())
    std::fprintf(stderr, "suite_demo: the user's files stay kept aside in %s: %s\n", folder_.string().c_str(),
                 why.c_str());
}

std::string KeptBesideProgram::MoveBack() {
  std::string why;
  std::vector<std::string> left;
  std::error_code ec;
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
    const fs::path place = programFolder_ / *it, aside = folder_ / *it;
    // A rename puts a file over the job's at once; a folder of the user's needs the place empty.
    if (fs::is_directory(fs::symlink_status(aside, ec))) fs::remove(place, ec);
    ec.clear();
    fs::create_directories(place.parent_path(), ec);
    if (std::string error = ec ? ec.message() : MoveEntry(aside, place, true); !error.empty()) {
      why += (why.empty() ? "" : "; ") + place.string() + ": " + error;
      left.push_back(*it);
    }
  }
  kept_.assign(left.rbegin(), left.rend());
  if (kept_.empty()) {
    for (const char* name : kLaidBesideProgram)
      if (fs::path(name).has_parent_path()) fs::remove(folder_ / fs::path(name).parent_path(), ec);
    fs::remove(folder_, ec);
  }
  return why;
}

bool BuildFolderLock::Take(const fs::path& folder, std::string* why) {
  file_ = folder / "suite_demo.lock";
  // The run that holds the lock removes the file at its end: a file opened just before that is no
  // longer the one the folder names once its lock is had, and is opened again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      *why = "cannot write in " + folder.string() + ": " + std::strerror(errno) +
             " (run it from a build folder the user can write)";
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error != EWOULDBLOCK) {
        ::close(fd);
        *why = "cannot lock " + file_.string() + ": " + std::strerror(error);
        return false;
      }
      const std::string holder = LockHolder(fd);
      ::close(fd);
      *why = "another run of the main job" + (holder.empty() ? std::string() : " (process " + holder + ")") +
             " is using this build folder (" + folder.string() +
             "): wait for it to end, or run the job from another build folder";
      return false;
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0 || ::stat(file_.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
      ::close(fd);
      continue;
    }
    killed_ = NotesOfAKilledRun(fd);
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      *why = "cannot write " + file_.string() + ": " + std::strerror(errno);
      ::unlink(file_.c_str());
      ::close(fd);
      return false;
    }
    fd_ = fd;
    return true;
  }
  *why = "cannot lock " + file_.string() + ": it is removed and made again all the time";
  return false;
}

void BuildFolderLock::Note(const std::string& line) {
  if (fd_ < 0) return;
  const std::string text = line + "\n";
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end >= 0) [[maybe_unused]] const ssize_t written = ::pwrite(fd_, text.data(), text.size(), end);
}

void RemoveTheWorkFolderOf(const KilledRun& killed) {
  std::error_code ec;
  if (killed.pid.empty() || killed.work.filename() != "pdmsuite-demo-" + killed.pid ||
      !fs::is_directory(fs::symlink_status(killed.work, ec)))
    return;
  if (fs::remove_all(killed.work, ec) > 0 && !ec)
    std::printf("suite_demo: removed the work folder %s of a run that was killed (process %s)\n",
                killed.work.string().c_str(), killed.pid.c_str());
}

void BuildFolderLock::Release() {
  if (fd_ < 0) return;
  ::unlink(file_.c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace demo
