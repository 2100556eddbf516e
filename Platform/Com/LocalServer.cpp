// Activation of local servers: the running server's class object, or the server's program started
// and waited for.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "Platform/Com/Endpoint.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/Remote.h"
#include "Platform/OleAuto/Setting.h"
#include "Platform/OleAuto/Strings.h"

extern char** environ;

namespace remote {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds ServerTimeout() {
  // A mistyped value is named on the standard error and the default is used.
  return std::chrono::milliseconds(setting::PositiveNumber("PLATFORM_COM_SERVER_TIMEOUT_MS", 30000));
}

// The class object of the server an entry names: kNotRunning when no server of the class answers
// there (none, a socket left behind, a process that no longer serves the class).
HRESULT RunningClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  std::string endpoint;
  bool own = false;
  if (!ReadEntry("class-" + WideToUtf8(GuidToString(clsid)), &endpoint, &own) || own) return kNotRunning;
  std::shared_ptr<Channel> channel;
  HRESULT hr = Connect(endpoint, &channel);
  if (FAILED(hr)) return hr == E_ACCESSDENIED ? hr : kNotRunning;
  ComPtr<IUnknown> object;
  hr = CallProcess(*channel, wire::method::kGetClassObject, GuidToString(clsid), object);
  if (hr == CLASS_E_CLASSNOTAVAILABLE || IsPeerGone(hr)) return kNotRunning;  // going away
  if (FAILED(hr)) return hr;
  hr = object->QueryInterface(riid, ppv);
  if (IsPeerGone(hr)) return kNotRunning;  // gone meanwhile
  return hr;
}

// Held while this process starts a class's server, so that two clients start one server.
class ActivationLock {
 public:
  ActivationLock(const std::string& path, Clock::time_point deadline) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || Clock::now() >= deadline) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    held_ = true;
  }
  ~ActivationLock() {
    if (fd_ >= 0) ::close(fd_);  // lets the lock go
  }
  bool Held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// A started server program; a thread of this process reaps it when it ends.
struct Started {
  std::atomic<bool> ended{false};
  int status = 0;
};

std::string EnvironmentEntry(const char* name, const std::string& value) { return std::string(name) + "=" + value; }

// Starts the program with "-Embedding", in a session of its own, with the layer's folders in effect
// here (the registry's and the endpoints'). Its input is /dev/null; its output, which no client
// should hold open, goes to "<program file name>.log" in the folder of endpoints.
HRESULT StartServer(const std::string& program, const std::string& runtimeFolder,
                    std::shared_ptr<Started>* started, std::wstring* why) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "PLATFORM_COM_DIR=", 17) == 0 || std::strncmp(*e, "PLATFORM_REGISTRY_DIR=", 22) == 0) continue;
    env.emplace_back(*e);
  }
  env.push_back(EnvironmentEntry("PLATFORM_COM_DIR", runtimeFolder));
  env.push_back(EnvironmentEntry("PLATFORM_REGISTRY_DIR", GetRegistryFolder()));
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program;
  std::string embedding = "-Embedding";
  char* argv[] = {path.data(), embedding.data(), nullptr};

  const std::string log = runtimeFolder + "/" + program.substr(program.rfind('/') + 1) + ".log";
  const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_adddup2(&actions, output, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (output >= 0) ::close(output);
  if (rc != 0) {
    *why = L"cannot start the server " + Utf8ToWide(program) + L": " + Utf8ToWide(std::strerror(rc));
    return CO_E_SERVER_EXEC_FAILURE;
  }
  auto state = std::make_shared<Started>();
  std::thread([pid, state] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    state->status = status;
    state->ended = true;
  }).detach();
  *started = std::move(state);
  return S_OK;
}

std::wstring EndText(int status) {
  if (WIFEXITED(status)) return L"ended with exit code " + std::to_wstring(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return L"was ended by signal " + std::to_wstring(WTERMSIG(status));
  return L"ended";
}

}  // namespace

HRESULT LocalServerClassObject(REFCLSID clsid, const std::string* program, REFIID riid, void** ppv,
                               std::wstring* why) {
  HRESULT hr = RunningClassObject(clsid, riid, ppv);
  if (hr != kNotRunning) return hr;
  if (!program) return REGDB_E_CLASSNOTREG;

  const auto timeout = ServerTimeout();
  const auto deadline = Clock::now() + timeout;
  std::string folder;
  if (FAILED(hr = RuntimeFolder(true, &folder, why))) return hr;
  const std::string classText = WideToUtf8(GuidToString(clsid));
  ActivationLock lock(folder + "/class-" + classText + ".lock", deadline);
  if (!lock.Held()) {
    *why = L"another process kept starting the server of " + GuidToString(clsid) + L" too long";
    return CO_E_SERVER_EXEC_FAILURE;
  }
  hr = RunningClassObject(clsid, riid, ppv);  // started meanwhile by another client
  if (hr != kNotRunning) return hr;

  std::shared_ptr<Started> started;
  if (FAILED(hr = StartServer(*program, folder, &started, why))) return hr;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    hr = RunningClassObject(clsid, riid, ppv);
    if (hr != kNotRunning) return hr;
    if (started->ended) {
      *why = L"the server " + Utf8ToWide(*program) + L" " + EndText(started->status) + L" before it registered " +
             GuidToString(clsid);
      return CO_E_SERVER_EXEC_FAILURE;
    }
    if (Clock::now() >= deadline) {
      *why = L"the server " + Utf8ToWide(*program) + L" did not register " + GuidToString(clsid) + L" within " +
             std::to_wstring(timeout.count()) + L" ms";
      return CO_E_SERVER_EXEC_FAILURE;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace remote
