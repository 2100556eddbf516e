// The user's folder of endpoints, this process's listening socket, connections to other
// processes, and the entries that name them.
#include "Platform/Com/Endpoint.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/Proxy.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/Remote.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/OleAuto/Wrappers.h"
#include "Platform/Win/ProcessEnd.h"
#include "Platform/Win/Replace.h"

namespace remote {

namespace {

struct Listener {
  int fd = -1;
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

struct State {
  std::mutex mu;
  std::string folderOverride;
  Listener listener;
  bool cleanupRegistered = false;
  std::unordered_map<std::string, std::weak_ptr<Channel>> connections;
};

State& S() {
  static auto* state = new State;
  return *state;
}

std::wstring Text(const std::string& s) { return Utf8ToWide(s); }

std::wstring ErrnoText(int error) { return Text(std::strerror(error)); }

std::string Hex64(std::uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

std::uint64_t Fnv1a(const std::string& s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// A folder of this user only: made (mode 0700) when missing and `create`; refused when it is a
// link, not a folder, another user's, or open to others.
HRESULT PrivateFolder(const std::string& path, bool create, std::wstring* why) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT || !create) {
      *why = L"the folder " + Text(path) + L" cannot be used: " + ErrnoText(errno);
      return errno == ENOENT ? S_FALSE : E_ACCESSDENIED;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      *why = L"the folder " + Text(path) + L" cannot be made: " + ErrnoText(errno);
      return E_ACCESSDENIED;
    }
    if (::lstat(path.c_str(), &st) != 0) {
      *why = L"the folder " + Text(path) + L" cannot be used: " + ErrnoText(errno);
      return E_ACCESSDENIED;
    }
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = L"" + Text(path) + L" is not a folder";
    return E_ACCESSDENIED;
  }
  if (st.st_uid != ::geteuid()) {
    *why = L"the folder " + Text(path) + L" belongs to another user";
    return E_ACCESSDENIED;
  }
  if (st.st_mode & 077) {
    *why = L"the folder " + Text(path) + L" can be opened by other users";
    return E_ACCESSDENIED;
  }
  return S_OK;
}

// Makes the parents of a folder that a setting names (as `mkdir -p` would, mode 0700).
void MakeParents(const std::string& path) {
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    ::mkdir(path.substr(0, at).c_str(), 0700);
}

std::string SettingFolder() {  // mutex held
  if (!S().folderOverride.empty()) return S().folderOverride;
  if (const char* dir = std::getenv("PLATFORM_COM_DIR"); dir && *dir) return dir;
  return {};
}

void RemoveSocket() {
  std::lock_guard<std::mutex> lock(S().mu);
  if (!S().listener.path.empty()) ::unlink(S().listener.path.c_str());
}

// Accepts connections until the socket is shut down; a peer of another user is turned away.
void Accept(int fd) {
  for (;;) {
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      break;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
      ::close(c);
      continue;
    }
    Channel::Start(c, static_cast<DWORD>(peer.pid), false);
  }
  ::close(fd);
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

// Whether a process listens at the endpoint (a connection made and dropped at once).
bool Listening(const std::string& path) {
  sockaddr_un address;
  if (!FillAddress(path, &address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

std::string EntryPath(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// ---- Endpoints of processes that are gone ---------------------------------------------------------
//
// A process killed without a chance to clean up leaves its socket ("<pid>.sock") and the entries
// that name it. The endpoint of such a process is gone when both hold:
//   - the process whose id names the socket no longer runs on this machine: no process has the id,
//     or only a zombie (HasProcessEnded);
//   - nothing listens at the socket: a connection is refused, or the socket file is missing.
// Neither alone is enough. A live process refuses connections between making its socket and
// listening on it; and processes of another pid namespace may share the folder, whose ids mean
// nothing here while their sockets answer. An id that a new process took since counts as running:
// that endpoint stays until a later look finds the id free (a new process of the layer with the id
// makes its own socket in place of the old one anyway). The id is looked at first, so that a
// running process's endpoint costs no connection.
//
// Whoever finds such an endpoint removes it: a process when it begins to listen looks through the
// whole folder (sockets, and the entries naming a gone endpoint), and a lookup that reads an entry
// naming one removes that entry and the socket. A file is removed only if it is still the one
// judged (RemoveFileIfSame): an entry that a new server wrote meanwhile stays.

// The process id of an endpoint path ("<folder>/<pid>.sock"), or 0.
pid_t EndpointProcess(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.size() < 6 || name.size() > 5 + 9 || name.compare(name.size() - 5, 5, ".sock") != 0) return 0;
  pid_t pid = 0;
  for (std::size_t i = 0; i + 5 < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}

bool EndpointGone(const std::string& path) {
  const pid_t pid = EndpointProcess(path);
  if (pid <= 0 || pid == ::getpid() || !HasProcessEnded(pid)) return false;
  sockaddr_un address;
  if (!FillAddress(path, &address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
                       (errno == ECONNREFUSED || errno == ENOENT);
  ::close(fd);
  return refused;
}

// Removes the file at `path` if it is still the file `id` names.
void RemoveIfSame(const std::string& path, const FileIdentity& id) {
  const DWORD saved = GetLastError();
  RemoveFileIfSame(Text(path), id);
  SetLastError(saved);
}

// Removes the socket file at `path` when it is one and its endpoint is gone.
void RemoveSocketIfGone(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
  if (EndpointGone(path))
    RemoveIfSame(path, FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
}

constexpr std::size_t kMaxEntryBytes = 4096;

// The endpoint an entry file names, and the file's identity; false when it names none.
bool ReadEntryFile(const std::string& path, std::string* socketPath, FileIdentity* id) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char text[kMaxEntryBytes];
  const ssize_t n = ::read(fd, text, sizeof text);
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (n <= 0 || !known) return false;
  *id = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  const std::string content(text, static_cast<std::size_t>(n));
  const std::size_t end = content.find('\n');
  if (end == std::string::npos || end == 0 || content[0] != '/') return false;
  *socketPath = content.substr(0, end);
  return true;
}

bool IsEntryName(const std::string& name) {
  const bool lock = name.size() >= 5 && name.compare(name.size() - 5, 5, ".lock") == 0;
  return !lock && (name.rfind("class-", 0) == 0 || name.rfind("rot-", 0) == 0);
}

// Looks through the folder for the endpoints of processes that are gone and the entries naming them.
void RemoveGoneEndpoints(const std::string& folder, const std::string& own) {
  std::vector<std::string> sockets, entries;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (EndpointProcess(name) > 0)
        sockets.push_back(EntryPath(folder, name));
      else if (IsEntryName(name))
        entries.push_back(EntryPath(folder, name));
    }
    ::closedir(dir);
  }
  for (const std::string& entry : entries) {
    std::string endpoint;
    FileIdentity id;
    if (ReadEntryFile(entry, &endpoint, &id) && endpoint != own && EndpointGone(endpoint)) RemoveIfSame(entry, id);
  }
  for (const std::string& socket : sockets)
    if (socket != own) RemoveSocketIfGone(socket);
}

}  // namespace

HRESULT RuntimeFolder(bool create, std::string* folder, std::wstring* why) {
  std::string setting;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    setting = SettingFolder();
  }
  if (!setting.empty()) {
    if (create) MakeParents(setting);
    *folder = setting;
    return PrivateFolder(setting, create, why);
  }
  std::string base = "/tmp/pdmsuite-com-" + std::to_string(::geteuid());
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
    base = std::string(runtime) + "/pdmsuite-com";
  HRESULT hr = PrivateFolder(base, create, why);
  *folder = base + "/" + Hex64(Fnv1a(GetRegistryFolder()));
  if (hr != S_OK) return hr;
  return PrivateFolder(*folder, create, why);
}

HRESULT LocalEndpoint(std::string* socketPath, std::wstring* why) {
  std::string folder;
  HRESULT hr = RuntimeFolder(true, &folder, why);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> lock(S().mu);
  Listener& l = S().listener;
  struct stat st;
  if (l.fd >= 0 && ::stat(l.path.c_str(), &st) == 0 && st.st_dev == l.device && st.st_ino == l.inode) {
    *socketPath = l.path;
    return S_OK;
  }
  // None yet, or its socket was removed with its folder: listen anew in the folder of now.
  const std::string path = folder + "/" + std::to_string(::getpid()) + ".sock";
  sockaddr_un address;
  if (!FillAddress(path, &address)) {
    *why = L"the endpoint path " + Text(path) + L" is too long for a socket";
    return E_INVALIDARG;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = L"no socket: " + ErrnoText(errno);
    return E_FAIL;
  }
  ::unlink(path.c_str());  // a socket left by an earlier process of this id
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
      ::stat(path.c_str(), &st) != 0) {
    *why = L"cannot listen at " + Text(path) + L": " + ErrnoText(errno);
    ::close(fd);
    return E_FAIL;
  }
  if (l.fd >= 0) ::shutdown(l.fd, SHUT_RDWR);  // its thread closes it
  l = Listener{fd, path, st.st_dev, st.st_ino};
  std::thread(Accept, fd).detach();
  RemoveGoneEndpoints(folder, path);
  if (!S().cleanupRegistered) {
    S().cleanupRegistered = true;
    std::atexit(RemoveSocket);
  }
  *socketPath = path;
  return S_OK;
}

void RemoveOwnEndpoint() {
  Listener own;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    own = S().listener;
  }
  if (own.path.empty()) return;
  const std::string folder = own.path.substr(0, own.path.rfind('/'));
  std::vector<std::string> entries;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(dir))
      if (IsEntryName(e->d_name)) entries.push_back(EntryPath(folder, e->d_name));
    ::closedir(dir);
  }
  for (const std::string& entry : entries) {
    std::string endpoint;
    FileIdentity id;
    if (ReadEntryFile(entry, &endpoint, &id) && endpoint == own.path) RemoveIfSame(entry, id);
  }
  RemoveIfSame(own.path, FileIdentity{static_cast<std::uint64_t>(own.device), static_cast<std::uint64_t>(own.inode)});
}

HRESULT Connect(const std::string& socketPath, std::shared_ptr<Channel>* channel) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto& known = S().connections[socketPath];
  if (auto open = known.lock(); open && open->IsOpen()) {
    *channel = std::move(open);
    return S_OK;
  }
  sockaddr_un address;
  if (!FillAddress(socketPath, &address)) return kNotRunning;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return E_FAIL;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return kNotRunning;
  }
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
    ::close(fd);
    return E_ACCESSDENIED;
  }
  *channel = Channel::Start(fd, static_cast<DWORD>(peer.pid), true);
  known = *channel;
  return S_OK;
}

// ---- Entries ------------------------------------------------------------------------------------

bool ReadEntry(const std::string& name, std::string* socketPath, bool* own) {
  std::string folder;
  std::wstring why;
  if (RuntimeFolder(false, &folder, &why) != S_OK) return false;
  const std::string path = EntryPath(folder, name);
  FileIdentity id;
  if (!ReadEntryFile(path, socketPath, &id)) return false;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    *own = *socketPath == S().listener.path;
  }
  // An entry left by a process that is gone: it goes, with the socket, and names nothing.
  if (!*own && EndpointGone(*socketPath)) {
    RemoveIfSame(path, id);
    if (socketPath->rfind(folder + "/", 0) == 0) RemoveSocketIfGone(*socketPath);
    return false;
  }
  return true;
}

HRESULT PublishEntry(const std::string& name, bool onlyIfFree, std::wstring* why) {
  std::string endpoint;
  HRESULT hr = LocalEndpoint(&endpoint, why);
  if (FAILED(hr)) return hr;
  std::string existing;
  bool own = false;
  if (onlyIfFree && ReadEntry(name, &existing, &own) && !own && Listening(existing)) return S_FALSE;
  std::string folder;
  if (FAILED(hr = RuntimeFolder(true, &folder, why))) return hr;
  // The entry is put in place whole (a reader never sees half a line), private to the user.
  ReplaceOptions options;
  options.newFileMode = 0600;
  options.mode = 0600;
  if (!ReplaceFileDurably(Text(EntryPath(folder, name)), endpoint + "\n", options)) {
    *why = L"cannot write the entry " + Text(name) + L" in " + Text(folder);
    return E_FAIL;
  }
  return S_OK;
}

void WithdrawEntry(const std::string& name) {
  std::string endpoint;
  bool own = false;
  if (!ReadEntry(name, &endpoint, &own) || !own) return;
  std::string folder;
  std::wstring why;
  if (RuntimeFolder(false, &folder, &why) == S_OK) ::unlink(EntryPath(folder, name).c_str());
}

HRESULT CallProcess(Channel& channel, std::uint32_t method, const std::wstring& key, ComPtr<IUnknown>& object) {
  std::vector<VARIANT> outs;
  HRESULT hr = CallMethod(channel, 0, GUID_NULL, method, {_variant_t(key)}, &outs);
  if (SUCCEEDED(hr)) {
    if (outs.size() == 1 && outs[0].vt == VT_UNKNOWN && outs[0].punkVal)
      object.Attach(std::exchange(outs[0].punkVal, nullptr));
    else
      hr = E_UNEXPECTED;
  }
  for (VARIANT& v : outs) VariantClear(&v);
  return hr;
}

}  // namespace remote

// ---- Remote.h ------------------------------------------------------------------------------------

HRESULT GetObjectServerProcessId(IUnknown* object, DWORD* processId) {
  if (!processId) return E_POINTER;
  *processId = 0;
  ComPtr<IUnknown> hold;
  remote::Proxy* proxy = remote::ProxyOf(object, hold);
  if (!proxy) return E_INVALIDARG;
  *processId = proxy->GetChannel().PeerProcessId();
  return S_OK;
}

BOOL CoIsHandlerConnected(IUnknown* object) {
  if (!object) return FALSE;
  ComPtr<IUnknown> hold;
  remote::Proxy* proxy = remote::ProxyOf(object, hold);
  if (!proxy) return TRUE;
  return proxy->GetChannel().IsOpen() ? TRUE : FALSE;
}

void SetComRuntimeFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(remote::S().mu);
  remote::S().folderOverride = folder;
}

HRESULT GetComEndpoint(std::string* socketPath) {
  std::wstring why;
  return remote::LocalEndpoint(socketPath, &why);
}

HRESULT CoGetClassObjectAt(const std::string& socketPath, REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::shared_ptr<remote::Channel> channel;
  HRESULT hr = remote::Connect(socketPath, &channel);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> object;
  hr = remote::CallProcess(*channel, wire::method::kGetClassObject, GuidToString(clsid), object);
  if (FAILED(hr)) return hr;
  return object->QueryInterface(riid, ppv);
}
