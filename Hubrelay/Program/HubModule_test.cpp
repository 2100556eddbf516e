#include "Hubrelay/Program/HubModule.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "Hubrelay/VixHttpPost/VixHttpPost.h"
#include "Hubrelay/testsupport/HubTestSupport.h"
#include "Interfaces/Hubrelay.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Registrar.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/testsupport/RegistryDump.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Clock.h"
#include "Platform/Win/FileFaults.h"

extern char** environ;

namespace {
namespace hub_module_test {

namespace fs = std::filesystem;

// ---- Registration -------------------------------------------------------------------------------------

class HubRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = hubtest::MakeTempDir("hub-registry");
    ASSERT_FALSE(folder_.empty());
    SetRegistryFolder(folder_.string());
    initialised_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) >= 0;
  }
  void TearDown() override {
    if (initialised_) CoUninitialize();
    SetRegistryFolder("");
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  static std::wstring Value(const std::wstring& key, const std::wstring& name = L"") {
    std::wstring value;
    if (RegGetString(HKEY_CLASSES_ROOT, key, name, &value) != ERROR_SUCCESS) return L"<missing>";
    return value;
  }
  static std::wstring Clsid(const CLSID& id) { return L"CLSID\\" + GuidToString(id); }

  fs::path folder_;
  bool initialised_ = false;
};

TEST_F(HubRegistrationTest, RegServerWritesTheApplicationAndEveryClass) {
  const std::wstring program = L"/opt/suite/bin/Hubrelay";
  const std::wstring library = L"/opt/suite/bin/libHubrelay.so";
  ASSERT_EQ(hubrelay::RegisterHub(program, library), S_OK);
  const std::wstring appId = GuidToString(APPID_Hubrelay);
  EXPECT_EQ(Value(L"AppID\\" + appId), L"Hubrelay");
  EXPECT_EQ(Value(L"AppID\\Hubrelay.EXE", L"AppID"), appId);
  EXPECT_EQ(Value(L"TypeLib\\" + GuidToString(LIBID_HUBRELAYLib) + L"\\1.0"), L"HUBRELAYLib");

  struct Case {
    const wchar_t* progId;
    const wchar_t* description;
    CLSID clsid;
  } cases[] = {
      {L"Hubrelay.HubrelayApp", L"HubrelayApp Class", CLSID_HubrelayApp},
      {L"Hubrelay.Addin2Xml", L"Addin2Xml Class", CLSID_Addin2Xml},
      {L"Hubrelay.callbackCP", L"callbackCP Class", CLSID_CallbackCP},
      {L"Hubrelay.PDM2Hubrelay", L"PDM2Hubrelay Class", CLSID_PDM2HubrelayRegistered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.progId));
    const std::wstring progId = c.progId;
    const std::wstring id = GuidToString(c.clsid);
    EXPECT_EQ(Value(progId + L".1"), c.description);
    EXPECT_EQ(Value(progId + L".1\\CLSID"), id);
    EXPECT_EQ(Value(progId), c.description);
    EXPECT_EQ(Value(progId + L"\\CLSID"), id);
    EXPECT_EQ(Value(progId + L"\\CurVer"), progId + L".1");
    const std::wstring key = Clsid(c.clsid);
    EXPECT_EQ(Value(key), c.description);
    EXPECT_EQ(Value(key + L"\\ProgID"), progId + L".1");
    EXPECT_EQ(Value(key + L"\\VersionIndependentProgID"), progId);
    EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, key + L"\\Programmable"));
    EXPECT_EQ(Value(key + L"\\LocalServer32"), program);
    EXPECT_EQ(Value(key + L"\\LocalServer32", L"Library"), library);
    EXPECT_EQ(Value(key + L"\\TypeLib"), GuidToString(LIBID_HUBRELAYLib));
    EXPECT_EQ(Value(key + L"\\Version"), L"1.0");
    EXPECT_EQ(Value(key, L"AppID"), appId);
  }
  // The class object's id of PDM2Hubrelay is not the one its registration uses.
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, Clsid(CLSID_PDM2Hubrelay)));
}

TEST_F(HubRegistrationTest, UnregServerRemovesWhatRegistrationWroteAndNothingElse) {
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"CLSID\\{11111111-2222-3333-4444-555555555555}", L"", L"neighbour"),
            ERROR_SUCCESS);
  ASSERT_EQ(hubrelay::RegisterHub(L"/a/Hubrelay", L"/a/libHubrelay.so"), S_OK);
  // A stale key under a class is dropped by the next registration.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, Clsid(CLSID_HubrelayApp) + L"\\InprocServer32", L"", L"stale"),
            ERROR_SUCCESS);
  ASSERT_EQ(hubrelay::RegisterHub(L"/b/Hubrelay", L"/b/libHubrelay.so"), S_OK);
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, Clsid(CLSID_HubrelayApp) + L"\\InprocServer32"));
  EXPECT_EQ(Value(Clsid(CLSID_HubrelayApp) + L"\\LocalServer32"), L"/b/Hubrelay");

  ASSERT_EQ(hubrelay::UnregisterHub(L"/b/Hubrelay", L"/b/libHubrelay.so"), S_OK);
  for (const wchar_t* key : {L"Hubrelay.HubrelayApp", L"Hubrelay.HubrelayApp.1", L"Hubrelay.Addin2Xml",
                             L"Hubrelay.callbackCP.1", L"Hubrelay.PDM2Hubrelay", L"AppID\\Hubrelay.EXE"}) {
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, key)) << WideToUtf8(key);
  }
  for (const CLSID* id : {&CLSID_HubrelayApp, &CLSID_Addin2Xml, &CLSID_CallbackCP, &CLSID_PDM2HubrelayRegistered})
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, Clsid(*id)));
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"TypeLib\\" + GuidToString(LIBID_HUBRELAYLib)));
  EXPECT_EQ(Value(L"CLSID\\{11111111-2222-3333-4444-555555555555}"), L"neighbour");
}

// The registry file cannot be written part-way through the registration (a full disk, say): what
// was written before is taken back, so no class points at the program half-described.
TEST_F(HubRegistrationTest, ARegistrationThatFailsPartWayLeavesNothingOfTheHub) {
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"CLSID\\{11111111-2222-3333-4444-555555555555}", L"", L"neighbour"),
            ERROR_SUCCESS);
  for (int passes : {1, 5, 12}) {
    SCOPED_TRACE(passes);
    FailFileOperationAfter(FileOperation::Write, passes, EIO);
    EXPECT_TRUE(FAILED(hubrelay::RegisterHub(L"/opt/Hubrelay", L"/opt/libHubrelay.so")));
    ClearFileFaults();
    for (const wchar_t* key : {L"Hubrelay.HubrelayApp", L"Hubrelay.HubrelayApp.1", L"Hubrelay.callbackCP",
                               L"Hubrelay.PDM2Hubrelay", L"Hubrelay.Addin2Xml", L"AppID\\Hubrelay.EXE"})
      EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, key)) << WideToUtf8(key);
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"AppID\\" + GuidToString(APPID_Hubrelay)));
    for (const CLSID* id : {&CLSID_HubrelayApp, &CLSID_Addin2Xml, &CLSID_CallbackCP, &CLSID_PDM2HubrelayRegistered})
      EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, Clsid(*id)));
    EXPECT_EQ(Value(L"CLSID\\{11111111-2222-3333-4444-555555555555}"), L"neighbour");
  }
  // The disk writes again: the registration is whole.
  ASSERT_EQ(hubrelay::RegisterHub(L"/opt/Hubrelay", L"/opt/libHubrelay.so"), S_OK);
  EXPECT_EQ(Value(Clsid(CLSID_Addin2Xml) + L"\\LocalServer32"), L"/opt/Hubrelay");
}

TEST_F(HubRegistrationTest, TheProgramRegistersAndUnregistersByItsSwitches) {
  EXPECT_EQ(hubrelay::RunHub(L"/opt/Hubrelay /RegServer", L"/opt/Hubrelay"), 0);
  EXPECT_EQ(Value(Clsid(CLSID_PDM2HubrelayRegistered) + L"\\LocalServer32"), L"/opt/Hubrelay");
  EXPECT_EQ(Value(Clsid(CLSID_PDM2HubrelayRegistered) + L"\\LocalServer32", L"Library"), hubrelay::HubLibraryPath());
  EXPECT_EQ(hubrelay::RunHub(L"/opt/Hubrelay -unregserver", L"/opt/Hubrelay"), 0);
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, Clsid(CLSID_PDM2HubrelayRegistered)));
}

// Makes the registration's script number `failAt` (0 the application's, 1 to 4 the classes', 5 the
// type library's) fail with `failure`, after writing what it writes when `afterWriting` (as a
// registry that fails part-way through a script leaves it), before writing anything otherwise.
void FailScript(int failAt, bool afterWriting, HRESULT failure) {
  auto seen = std::make_shared<int>(0);
  hubrelay::SetRegistrationScriptRunner([=](std::wstring_view script, bool doRegister,
                                            const std::map<std::wstring, std::wstring>& replacements,
                                            std::wstring* error) -> HRESULT {
    if ((*seen)++ != failAt) return RunRegistrationScript(script, doRegister, replacements, error);
    if (afterWriting) RunRegistrationScript(script, doRegister, replacements, error);
    if (error) *error = L"the registry gave up";
    return failure;
  });
}

TEST_F(HubRegistrationTest, AFailedRegistrationLeavesTheRegistryAsItWas) {
  struct Restore {
    ~Restore() { hubrelay::SetRegistrationScriptRunner({}); }
  } restore;
  const std::wstring neighbour = L"CLSID\\{11111111-2222-3333-4444-555555555555}";
  // What the registry holds before: nothing; a neighbour; an earlier registration of the hub from
  // elsewhere, with a key of its own under a class and a value someone added beside its ProgID.
  struct Before {
    const char* what;
    std::function<void()> make;
  } befores[] = {
      {"an empty registry", [] {}},
      {"a neighbour", [&] { ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, neighbour, L"", L"neighbour"), ERROR_SUCCESS); }},
      {"an earlier registration",
       [&] {
         ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, neighbour, L"", L"neighbour"), ERROR_SUCCESS);
         ASSERT_EQ(hubrelay::RegisterHub(L"/old/Hubrelay", L"/old/libHubrelay.so"), S_OK);
         ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, Clsid(CLSID_CallbackCP) + L"\\InprocServer32", L"", L"kept"),
                   ERROR_SUCCESS);
         ASSERT_EQ(RegSetDword(HKEY_CLASSES_ROOT, L"Hubrelay.PDM2Hubrelay", L"Extra", 7), ERROR_SUCCESS);
       }},
  };
  struct Failure {
    int script;
    bool afterWriting;
  } failures[] = {{1, false}, {1, true}, {3, false}, {3, true}, {4, true}, {5, true}};
  for (const Before& before : befores) {
    for (const Failure& failure : failures) {
      SCOPED_TRACE(std::string(before.what) + ", script " + std::to_string(failure.script) +
                   (failure.afterWriting ? " fails after writing" : " fails before writing"));
      RegDeleteTree(HKEY_CLASSES_ROOT, nullptr);
      before.make();
      const std::string dump = DumpKey(HKEY_CLASSES_ROOT);
      FailScript(failure.script, failure.afterWriting, HRESULT_FROM_WIN32(ERROR_CANTWRITE));
      EXPECT_EQ(hubrelay::RegisterHub(L"/new/Hubrelay", L"/new/libHubrelay.so"), HRESULT_FROM_WIN32(ERROR_CANTWRITE));
      hubrelay::SetRegistrationScriptRunner({});
      EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT), dump);
    }
  }
  // Once the registry works again, the registration goes through.
  ASSERT_EQ(hubrelay::RegisterHub(L"/new/Hubrelay", L"/new/libHubrelay.so"), S_OK);
  EXPECT_EQ(Value(Clsid(CLSID_CallbackCP) + L"\\LocalServer32"), L"/new/Hubrelay");
}

// Keys the failed registration did not change are not written again: when it fails before writing
// anything, no file of the registry is replaced.
TEST_F(HubRegistrationTest, AFailedRegistrationWritesNothingItDidNotChange) {
  struct Restore {
    ~Restore() { hubrelay::SetRegistrationScriptRunner({}); }
  } restore;
  ASSERT_EQ(hubrelay::RegisterHub(L"/old/Hubrelay", L"/old/libHubrelay.so"), S_OK);
  auto files = [this] {
    std::map<std::string, ino_t> inodes;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
      struct stat st {};
      if (::stat(entry.path().c_str(), &st) == 0) inodes[entry.path().filename().string()] = st.st_ino;
    }
    return inodes;
  };
  const auto before = files();
  ASSERT_FALSE(before.empty());
  FailScript(0, false, HRESULT_FROM_WIN32(ERROR_CANTWRITE));
  EXPECT_EQ(hubrelay::RegisterHub(L"/new/Hubrelay", L"/new/libHubrelay.so"), HRESULT_FROM_WIN32(ERROR_CANTWRITE));
  EXPECT_EQ(files(), before);
  EXPECT_EQ(Value(Clsid(CLSID_HubrelayApp) + L"\\LocalServer32"), L"/old/Hubrelay");
}

// The program ends with the HRESULT of its registration; a failure the system would cut to status 0
// (its low byte is 0) ends with 1 instead.
TEST_F(HubRegistrationTest, AFailedRegistrationNeverEndsTheProgramWithStatusZero) {
  struct Restore {
    ~Restore() { hubrelay::SetRegistrationScriptRunner({}); }
  } restore;
  struct Case {
    HRESULT result;
    int status;  // the status the process ends with (the low 8 bits of what the program returns)
  } cases[] = {
      {static_cast<HRESULT>(0x80070100), 1},
      {static_cast<HRESULT>(0x80040200), 1},
      {static_cast<HRESULT>(0x80000000), 1},
      {HRESULT_FROM_WIN32(ERROR_CANTWRITE), 0xF5},
      {E_ACCESSDENIED, 0x05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<unsigned>(c.result)));
    EXPECT_EQ(ExitStatusOf(c.result) & 0xFF, c.status);
    FailScript(2, true, c.result);
    EXPECT_EQ(hubrelay::RunHub(L"/opt/Hubrelay -RegServer", L"/opt/Hubrelay") & 0xFF, c.status);
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, Clsid(CLSID_HubrelayApp)));
  }
  EXPECT_EQ(ExitStatusOf(S_OK), 0);
  hubrelay::SetRegistrationScriptRunner({});
  EXPECT_EQ(hubrelay::RunHub(L"/opt/Hubrelay -RegServer", L"/opt/Hubrelay"), 0);
}

TEST_F(HubRegistrationTest, WithTheTestSettingTheClassesActivateInTheCallersProcessThroughTheLibrary) {
  ASSERT_EQ(hubrelay::RegisterHub(L"/opt/Hubrelay", hubrelay::HubLibraryPath()), S_OK);
  ::setenv("PLATFORM_COM_INPROC_LOCAL_SERVERS", "1", 1);
  struct Unset {
    ~Unset() { ::unsetenv("PLATFORM_COM_INPROC_LOCAL_SERVERS"); }
  } unset;
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(L"Hubrelay.callbackCP", &clsid), S_OK);
  ComPtr<ICallbackCP> callback;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, callback.put()), S_OK) << WideToUtf8(GetLastActivationError());
  EXPECT_EQ(callback->OpenFile(QUERY_OPEN, _variant_t(L"f"), _variant_t(L"h")), S_FALSE);

  // One login object per process, whoever asks.
  ASSERT_EQ(CLSIDFromProgID(L"Hubrelay.HubrelayApp", &clsid), S_OK);
  ComPtr<IHubrelayApp> first, second;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, first.put()), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_HubrelayApp, nullptr, CLSCTX_LOCAL_SERVER, second.put()), S_OK);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(first->Test(), S_OK);

  // Neither the request object nor the registered id of PDM2Hubrelay can be created.
  ComPtr<IUnknown> none;
  EXPECT_TRUE(FAILED(CoCreateInstance(CLSID_Addin2Xml, nullptr, CLSCTX_ALL, IUnknown::kIid,
                                 reinterpret_cast<void**>(none.put()))));
  EXPECT_TRUE(FAILED(CoCreateInstance(CLSID_PDM2HubrelayRegistered, nullptr, CLSCTX_ALL, IUnknown::kIid,
                                 reinterpret_cast<void**>(none.put()))));
  EXPECT_EQ(hubrelay::GetHubClassObject(CLSID_PDM2Hubrelay, IClassFactory::kIid, reinterpret_cast<void**>(none.put())),
            S_OK);
}

// ---- The program's failures ------------------------------------------------------------------------

struct ProgramRun {
  int status = -1;     // the exit status, -1 when it did not end by itself
  std::string errors;  // what it wrote to its standard error
};

// Runs the hub program with `argument`, the settings `settings` ("NAME=value") in place of the
// same-named ones of this process, its standard error kept in `errorFile`.
ProgramRun RunHubProgram(const std::string& argument, const std::vector<std::string>& settings,
                         const fs::path& errorFile) {
  std::vector<std::string> env = settings;
  for (char** e = environ; *e; ++e) {
    const char* equals = std::strchr(*e, '=');
    const std::string name(*e, equals ? static_cast<std::size_t>(equals - *e) : std::strlen(*e));
    bool replaced = false;
    for (const std::string& s : settings) replaced = replaced || s.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) env.push_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = HUBRELAY_PROGRAM_PATH;
  std::string arg = argument;
  char* argv[] = {program.data(), arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ProgramRun run;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  // A server that does not end by itself is stopped after a minute.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    Sleep(20);
  }
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  std::ifstream in(errorFile, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  run.errors = text.str();
  return run;
}

// A registration that cannot be written, or class objects that cannot be offered (where the user's
// processes meet cannot be made), end the program with a failure and a line that says what failed.
TEST(HubProgramFailures, AFailureEndsTheProgramWithAFailureAndSaysWhat) {
  const fs::path folder = hubtest::MakeTempDir("hub-failures");
  ASSERT_FALSE(folder.empty());
  hubtest::WriteFile(folder / "a-file", "");
  const std::string underAFile = (folder / "a-file" / "below").string();
  const std::string registry = "PLATFORM_REGISTRY_DIR=" + (folder / "registry").string();
  fs::create_directories(folder / "registry");
  struct Case {
    const char* what;
    std::string argument;
    std::vector<std::string> settings;
    std::string errors;
  } cases[] = {
      // Each line names the file or folder and the system's reason.
      {"registration", "-RegServer", {"PLATFORM_REGISTRY_DIR=" + underAFile},
       "Hubrelay registration failed: the keys the registration writes cannot be read: cannot read the registry "
       "file '" + underAFile + "/HKEY_CLASSES_ROOT.reg': Not a directory\n"},
      {"unregistration", "/UnregServer", {"PLATFORM_REGISTRY_DIR=" + underAFile},
       "Hubrelay unregistration failed: cannot read the registry file '" + underAFile +
           "/HKEY_CLASSES_ROOT.reg': Not a directory (at key 'AppID')\n"},
      {"class objects", "-Embedding", {registry, "PLATFORM_COM_DIR=" + underAFile},
       "Hubrelay: the class objects could not be registered: the folder " + underAFile +
           " cannot be used: Not a directory (0x80070005)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRun run = RunHubProgram(c.argument, c.settings, folder / "errors.txt");
    EXPECT_GT(run.status, 0);
    EXPECT_EQ(run.errors, c.errors);
  }
  // Registration that works says nothing and succeeds.
  ProgramRun run = RunHubProgram("-RegServer", {registry}, folder / "errors.txt");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// ---- Monitor ------------------------------------------------------------------------------------------

// Runs the thread's messages until WM_QUIT arrives or the time is up; whether it arrived.
bool QuitWithin(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    MSG msg{};
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return true;
      DispatchMessage(&msg);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
  }
}

class HubMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = hubtest::MakeTempDir("hub-program");
    ASSERT_FALSE(folder_.empty());
    initialised_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) >= 0;
  }
  void TearDown() override {
    hubrelay::SetHttp63AdapterMode(false);
    if (initialised_) CoUninitialize();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  std::wstring Folder() const { return Utf8ToWide(folder_.string()) + L"/"; }

  fs::path folder_;
  bool initialised_ = false;
};

TEST_F(HubMonitorTest, TheProgramEndsAfterTheLastLockOnlyOnceItStaysIdle) {
  ASSERT_EQ(ModuleLockCount(), 0);
  hubrelay::CExeModule module;
  module.SetMainThreadId(GetCurrentThreadId());
  ASSERT_TRUE(module.StartMonitor(Folder()));
  // The last lock goes, and a client comes back within the second: the program stays.
  module.Lock();
  module.Unlock();
  Sleep(200);
  module.Lock();
  EXPECT_FALSE(QuitWithin(std::chrono::milliseconds(1300)));
  // Released for good: the quit message follows, and not before a full second has passed idle.
  module.Unlock();
  EXPECT_FALSE(QuitWithin(std::chrono::milliseconds(900)));
  EXPECT_TRUE(QuitWithin(std::chrono::milliseconds(5000)));
  // The monitor's procedure ends with 0 once it has posted the quit message.
  EXPECT_EQ(module.JoinMonitor(), 0u);
}

// Clients come and go on several threads at once while the monitor watches, the count dropping to
// zero again and again on any of them: the program stays while they keep coming, and ends only once
// a full second has passed after the last of them went.
TEST_F(HubMonitorTest, ClientsComingAndGoingOnSeveralThreadsAtOnceEndTheProgramOnlyAfterTheLast) {
  ASSERT_EQ(ModuleLockCount(), 0);
  hubrelay::CExeModule module;
  module.SetMainThreadId(GetCurrentThreadId());
  ASSERT_TRUE(module.StartMonitor(Folder()));
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c)
    clients.emplace_back([&module] {
      for (int i = 0; i < 300; ++i) {
        module.Lock();
        module.Unlock();
      }
    });
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(ModuleLockCount(), 0);
  EXPECT_FALSE(QuitWithin(std::chrono::milliseconds(800)));
  EXPECT_TRUE(QuitWithin(std::chrono::milliseconds(5000)));
  EXPECT_EQ(module.JoinMonitor(), 0u);
}

TEST_F(HubMonitorTest, TheAdapterLayoutFollowsHttp63EvenWithoutAMonitor) {
  {
    hubrelay::CExeModule module;
    EXPECT_TRUE(module.StartMonitor(Folder()));
    EXPECT_FALSE(module.Http63());
    EXPECT_FALSE(hubrelay::IsHttp63AdapterMode());
    // The file made while the program runs changes nothing until the next start.
    hubtest::WriteFile(folder_ / "Http63.txt", "");
    EXPECT_FALSE(module.Http63());
    EXPECT_FALSE(hubrelay::IsHttp63AdapterMode());
  }
  hubrelay::CExeModule module;
  module.SetMainThreadId(GetCurrentThreadId());
  module.SetEventFactory([] { return static_cast<HANDLE>(nullptr); });
  EXPECT_FALSE(module.StartMonitor(Folder()));
  EXPECT_TRUE(module.Http63());
  EXPECT_TRUE(hubrelay::IsHttp63AdapterMode());
  // Without the event nothing watches for idleness: the last unlock ends nothing.
  module.Lock();
  module.Unlock();
  EXPECT_FALSE(QuitWithin(std::chrono::milliseconds(1500)));
}

// A program folder that is not known is never taken as the current folder: "Http63.txt" planted
// there does not change the adapter's layout.
TEST_F(HubMonitorTest, Http63InTheCurrentFolderIsNeverLookedAt) {
  hubtest::WriteFile(folder_ / "Http63.txt", "");
  hubtest::WriteFile(folder_ / "bin" / "Http63.txt", "");
  const fs::path saved = fs::current_path();
  fs::current_path(folder_);
  for (const wchar_t* programFolder : {L"", L"bin\\", L"./"}) {
    hubrelay::CExeModule module;
    module.SetEventFactory([] { return static_cast<HANDLE>(nullptr); });
    module.StartMonitor(programFolder);
    EXPECT_FALSE(module.Http63()) << WideToUtf8(programFolder);
    EXPECT_FALSE(hubrelay::IsHttp63AdapterMode()) << WideToUtf8(programFolder);
  }
  fs::current_path(saved);
}

}  // namespace hub_module_test
}  // namespace
