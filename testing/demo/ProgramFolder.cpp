#include "testing/demo/ProgramFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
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
  // SHA-256 through OpenSSL's digest interface.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::uint64_t size = 0;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    if (EVP_DigestUpdate(digest.get(), buffer, static_cast<std::size_t>(in.gcount())) != 1) return std::nullopt;
    size += static_cast<std::uint64_t>(in.gcount());
  }
  if (in.bad()) return std::nullopt;
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest.get(), bytes, &length) != 1) return std::nullopt;
  std::string hex;
  for (unsigned int k = 0; k < length; ++k) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(bytes[k]));
    hex += text;
  }
  return std::to_string(size) + " " + hex;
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
