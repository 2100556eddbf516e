// The hub as a local server: clients in other processes start it, share it, and it ends when the
// last of them lets go (also when a client dies); a hub that dies fails its clients' calls cleanly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "Hubrelay/Program/HubModule.h"
#include "Hubrelay/testsupport/HubProgramTest.h"
#include "Hubrelay/testsupport/HubTestSupport.h"
#include "Interfaces/Hubrelay.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/Remote.h"
#include "Platform/Com/testsupport/LocalServerProcesses.h"
#include "Platform/Com/Wire.h"
#include "Platform/Com/testsupport/RawPeer.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "testing/pdmserver/PdmServer.h"
#include "Platform/Win/ProcessEnd.h"

extern char** environ;

namespace {
namespace hub_process_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using localservertest::EndsWithin;

bool Ended(pid_t pid) { return HasProcessEnded(pid); }

// A string array (one dimension from 0), as clients pass file lists.
_variant_t Strings(std::initializer_list<const wchar_t*> texts) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
  LONG i = 0;
  for (const wchar_t* t : texts) {
    BSTR s = SysAllocString(t);
    SafeArrayPutElement(psa, &i, s);
    SysFreeString(s);
    ++i;
  }
  VARIANT v;
  v.vt = VT_ARRAY | VT_BSTR;
  v.parray = psa;
  return _variant_t(v, false);
}

std::wstring Cell(const VARIANT& table, LONG column, LONG row) {
  if (!(table.vt & VT_ARRAY) || !table.parray) return L"<no table>";
  LONG at[2] = {column, row};
  VARIANT cell;
  VariantInit(&cell);
  if ((table.vt & VT_TYPEMASK) == VT_BSTR) {
    BSTR s = nullptr;
    if (FAILED(SafeArrayGetElement(table.parray, at, &s))) return L"<none>";
    std::wstring text = BstrToWstring(s);
    SysFreeString(s);
    return text;
  }
  if (FAILED(SafeArrayGetElement(table.parray, at, &cell))) return L"<none>";
  std::wstring text = cell.vt == VT_BSTR ? BstrToWstring(cell.bstrVal) : L"<not a text>";
  VariantClear(&cell);
  return text;
}

// A second client (hubrelay_test_client) in a process of its own.
struct ClientProcess {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
};

class HubProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
    root_ = hubtest::MakeTempDir("hub-process");
    ASSERT_FALSE(root_.empty());
    for (const char* sub : {"registry", "program", "tmp", "AppData"}) fs::create_directories(root_ / sub);
    SetRegistryFolder((root_ / "registry").string());
    SetComRuntimeFolder((root_ / "com").string());
    ::setenv("TMP", (root_ / "tmp").c_str(), 1);
    ::setenv("PLATFORM_APPDATA", (root_ / "AppData").c_str(), 1);

    ASSERT_NO_FATAL_FAILURE(hubprogramtest::StartTestServer(root_, "tester", "Designer", server_));
    pdmserver::PutKnownFiles(*server_, {"bracket.prt", "housing.asm"});
    // The installation: the hub program in a folder of its own with its add-in description, the
    // outside components and the HTTP adapter as in-process servers of the registry.
    ASSERT_NO_FATAL_FAILURE(hubprogramtest::InstallHubProgram(
        root_, "Hubrelay_AddinTestCAD.xml",
        "<HubrelayAddin><MAP CallingApp=\"TestCAD\" CallingAppVersion=\"1.0\">TEST</MAP></HubrelayAddin>"));
  }

  void TearDown() override {
    processes_.KillRunning();
    // What the hub wrote to its output (a sanitizer's report, say) shows with a failure.
    const std::string text = localservertest::ServerOutput((root_ / "com").string(), "Hubrelay");
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
    server_->Stop();
    for (const char* name : {"TMP", "PLATFORM_APPDATA", "PLATFORM_CONNECT_SETTINGS", "PLATFORM_COM_SEND_TIMEOUT_MS",
                             "PLATFORM_COM_MAX_HELD_MB"})
      ::unsetenv(name);
    SetComRuntimeFolder("");
    SetRegistryFolder("");
    CoUninitialize();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Creates the login object as a client does (the hub starts when none runs).
  HRESULT CreateHub(ComPtr<IHubrelayApp>& app, DWORD* pid) {
    HRESULT hr = CoCreateInstance(CLSID_HubrelayApp, nullptr, CLSCTX_LOCAL_SERVER, app.put());
    *pid = 0;
    if (SUCCEEDED(hr) && SUCCEEDED(GetObjectServerProcessId(app.get(), pid))) processes_.Add(static_cast<pid_t>(*pid));
    return hr;
  }

  static HRESULT Login(IHubrelayApp* app, ComPtr<IAddin2Xml>& addin, std::wstring* user = nullptr) {
    _bstr_t tag(L""), name(L""), project(L"");
    LONG role = 0;
    HRESULT hr = app->Login(_bstr_t(L"SW"), _bstr_t(L"TestCAD"), _bstr_t(L"1.0"), _bstr_t(L""), _bstr_t(L""),
                            VARIANT_FALSE, VARIANT_TRUE, tag.GetAddress(), name.GetAddress(), project.GetAddress(),
                            &role, addin.put());
    if (user) *user = name.str();
    return hr;
  }

  // Starts the second client with this process's registry and folder of endpoints (`mode`: its
  // argument, if any); waits for the hub's process id it reports.
  ClientProcess StartClient(DWORD* hub, const char* mode = nullptr) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "PLATFORM_COM_DIR=", 17) != 0 && std::strncmp(*e, "PLATFORM_REGISTRY_DIR=", 22) != 0)
        env.emplace_back(*e);
    env.push_back("PLATFORM_COM_DIR=" + (root_ / "com").string());
    env.push_back("PLATFORM_REGISTRY_DIR=" + (root_ / "registry").string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = HUBRELAY_TEST_CLIENT_PATH;
    std::string argument = mode ? mode : "";
    char* argv[] = {path.data(), mode ? argument.data() : nullptr, nullptr};
    int in[2], out[2];
    ClientProcess client;
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return client;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (::posix_spawn(&client.pid, argv[0], &actions, nullptr, argv, envp.data()) != 0) client.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    client.input = in[1];
    client.output = out[0];
    if (client.pid > 0) processes_.Add(client.pid);
    // Its first line: "hub <pid>".
    const std::string line = ReadLine(client, 30s);
    *hub = line.rfind("hub ", 0) == 0 ? static_cast<DWORD>(std::stoul(line.substr(4))) : 0;
    if (*hub) processes_.Add(static_cast<pid_t>(*hub));
    EXPECT_NE(*hub, 0u) << "the client said: " << line;
    return client;
  }

  // A line the client writes (without its end), or what came of it by the time limit.
  static std::string ReadLine(const ClientProcess& client, std::chrono::seconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{client.output, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char c;
      if (::read(client.output, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }

  static void Finish(ClientProcess& client) {
    ::close(client.input);
    int status = 0;
    ::waitpid(client.pid, &status, 0);
    ::close(client.output);
  }

  fs::path root_;
  std::unique_ptr<pdmserver::PdmServer> server_;
  localservertest::StartedProcesses processes_;
};

TEST_F(HubProcess, AClientStartsTheHubLogsInExchangesTablesAndIsCalledBackDuringACall) {
  ComPtr<IHubrelayApp> app;
  DWORD hub = 0;
  ASSERT_EQ(CreateHub(app, &hub), S_OK) << WideToUtf8(GetLastActivationError());
  EXPECT_NE(hub, static_cast<DWORD>(::getpid()));

  ComPtr<IAddin2Xml> addin;
  std::wstring user;
  ASSERT_EQ(Login(app.get(), addin, &user), S_OK);
  ASSERT_TRUE(addin);
  EXPECT_EQ(user, L"tester");
  DWORD served = 0;
  EXPECT_EQ(GetObjectServerProcessId(addin.get(), &served), S_OK);
  EXPECT_EQ(served, hub);

  // A table in (the fields), a table out (the rows) and the column names.
  _variant_t fields = Strings({L"FILE.FILE_ID", L"FILE.FILE_NAME"});
  VARIANT rows, columns;
  VariantInit(&rows);
  VariantInit(&columns);
  BSTR text = nullptr;
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(addin->QueryTable(_bstr_t(L"FILE"), _variant_t(), _variant_t(), fields, _variant_t(), &rows, &columns, &text,
                              &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ASSERT_TRUE(rows.vt & VT_ARRAY);
  ASSERT_EQ(SafeArrayGetDim(rows.parray), 2u);
  std::set<std::wstring> names;
  LONG lastRow = -1;
  SafeArrayGetUBound(rows.parray, 2, &lastRow);
  for (LONG r = 0; r <= lastRow; ++r) names.insert(Cell(rows, 1, r));
  EXPECT_EQ(names, (std::set<std::wstring>{L"bracket.prt", L"housing.asm"}));
  VariantClear(&rows);
  VariantClear(&columns);
  SysFreeString(text);

  // The callback object lives in the hub; this process's sink hears its events, also while this
  // process waits for the very call that makes the hub fire.
  ComPtr<ICallbackCP> callback;
  ASSERT_EQ(CoCreateInstance(CLSID_CallbackCP, nullptr, CLSCTX_LOCAL_SERVER, callback.put()), S_OK);
  auto sink = CreateInstance<EventSink>(DIID__ICallbackCPEvents, &kCallbackCPEventsTable);
  LONG action = -1;
  std::vector<std::wstring> files;
  DWORD heardOn = 0;
  sink->On(L"Open", [&](std::span<VARIANT> args) {
    heardOn = GetCurrentThreadId();
    action = args[0].lVal;
    const VARIANT& list = ReferencedVariant(args[1]);
    LONG last = -1;
    if (list.vt & VT_ARRAY) SafeArrayGetUBound(list.parray, 1, &last);
    for (LONG i = 0; i <= last; ++i) {
      BSTR s = nullptr;
      SafeArrayGetElement(list.parray, &i, &s);
      files.push_back(BstrToWstring(s));
      SysFreeString(s);
    }
  });
  DWORD cookie = 0;
  ASSERT_EQ(Advise(callback.get(), sink.get(), DIID__ICallbackCPEvents, &cookie), S_OK);
  ASSERT_EQ(addin->AdviseAddinCallback(callback.get()), S_OK);  // the hub gets its own object back
  EXPECT_EQ(callback->OpenFile(QUERY_VIEW, Strings({L"C:\\work\\a.prt", L"C:\\work\\b.asm"}), Strings({L"<H1/>", L"<H2/>"})),
            S_OK);
  EXPECT_EQ(action, QUERY_VIEW);
  EXPECT_EQ(files, (std::vector<std::wstring>{L"C:\\work\\a.prt", L"C:\\work\\b.asm"}));
  EXPECT_EQ(heardOn, GetCurrentThreadId());
  ASSERT_EQ(Unadvise(callback.get(), DIID__ICallbackCPEvents, cookie), S_OK);

  // Everything released: the hub ends once it stays idle.
  sink = nullptr;
  callback = nullptr;
  addin = nullptr;
  app = nullptr;
  EXPECT_TRUE(EndsWithin(static_cast<pid_t>(hub), 20s));
}

TEST_F(HubProcess, TwoClientProcessesShareOneHub) {
  DWORD hub = 0;
  ClientProcess other = StartClient(&hub);
  ASSERT_GT(other.pid, 0);
  ComPtr<IHubrelayApp> app;
  DWORD mine = 0;
  ASSERT_EQ(CreateHub(app, &mine), S_OK) << WideToUtf8(GetLastActivationError());
  EXPECT_EQ(mine, hub);
  ComPtr<IAddin2Xml> addin;
  ASSERT_EQ(Login(app.get(), addin), S_OK);
  BSTR reply = nullptr;
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(addin->ProcessXmlCmd(_bstr_t(L"<Request><Method><Name>CreateDirectory</Name></Method></Request>"), &reply, &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  SysFreeString(reply);

  Finish(other);  // the other client lets go; the hub still serves this one
  EXPECT_EQ(app->Test(), S_OK);
  addin = nullptr;
  app = nullptr;
  EXPECT_TRUE(EndsWithin(static_cast<pid_t>(hub), 20s));
}

TEST_F(HubProcess, AnAddinWhoseOpenSinkOpensAgainIsRefusedPastTheNestingBoundAndTheHubServesOn) {
  // The other client's sink answers each Open event with another OpenFile: the hub serves them one
  // inside another on its main thread up to the bound, refuses the next, and the chain unwinds.
  DWORD hub = 0;
  ClientProcess recursing = StartClient(&hub, "recurse");
  ASSERT_GT(recursing.pid, 0);
  ASSERT_NE(hub, 0u);
  const std::string line = ReadLine(recursing, 60s);
  EXPECT_EQ(line, "recursed 64 0x80010001 0x00000000");
  ASSERT_FALSE(Ended(static_cast<pid_t>(hub))) << "the client said: " << line;

  // This process, another client, is served by the same hub after it.
  ComPtr<IHubrelayApp> app;
  DWORD mine = 0;
  ASSERT_EQ(CreateHub(app, &mine), S_OK) << WideToUtf8(GetLastActivationError());
  EXPECT_EQ(mine, hub);
  ComPtr<IAddin2Xml> addin;
  ASSERT_EQ(Login(app.get(), addin), S_OK);
  EXPECT_EQ(app->Test(), S_OK);
  Finish(recursing);
  addin = nullptr;
  app = nullptr;
  EXPECT_TRUE(EndsWithin(static_cast<pid_t>(hub), 20s));
}

TEST_F(HubProcess, APeerThatNeverReadsHoldsUpNoOtherClientAndIsDisconnected) {
  // A peer calls the hub's class object as fast as the hub reads and reads no reply: the hub's main
  // thread queues the replies, serves this client meanwhile, and ends the peer's connection once it
  // has taken nothing for the time limit.
  ::setenv("PLATFORM_COM_SEND_TIMEOUT_MS", "3000", 1);
  ComPtr<IHubrelayApp> app;
  DWORD hub = 0;
  ASSERT_EQ(CreateHub(app, &hub), S_OK) << WideToUtf8(GetLastActivationError());
  const rawpeer::FloodOutcome outcome =
      rawpeer::ServeDuringFlood(CLSID_HubrelayApp, 1, [&] { return app->Test(); }, 30s);
  ASSERT_TRUE(outcome.started);
  EXPECT_TRUE(outcome.filled);
  EXPECT_EQ(outcome.answer, S_OK);
  EXPECT_TRUE(outcome.inTime) << "the hub's client waited for a peer that never reads";
  EXPECT_TRUE(outcome.ended) << "the hub kept a peer that never reads";
  EXPECT_EQ(app->Test(), S_OK);
  app = nullptr;
  EXPECT_TRUE(EndsWithin(static_cast<pid_t>(hub), 20s));
}

TEST_F(HubProcess, LargeFramesStalledHalfwayKeepNoClientFromBeingServedAndAreEndedInTime) {
  // Two peers each stop more than halfway into a large call, the two of them holding all the hub
  // may hold of frames: this client's calls are all served meanwhile, and the stalled connections
  // are ended once their frames have not come whole within the time limit.
  ::setenv("PLATFORM_COM_MAX_HELD_MB", "16", 1);
  ::setenv("PLATFORM_COM_SEND_TIMEOUT_MS", "5000", 1);
  ComPtr<IHubrelayApp> app;
  DWORD hub = 0;
  ASSERT_EQ(CreateHub(app, &hub), S_OK) << WideToUtf8(GetLastActivationError());
  rawpeer::StalledFrames stalled;
  ASSERT_TRUE(stalled.Start(rawpeer::EndpointOf(CLSID_HubrelayApp), 2, (8u << 20) - wire::kFrameHeader, 6u << 20));
  ASSERT_TRUE(stalled.TakenWithin(30s));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(app->Test(), S_OK) << "call " << i;
  ComPtr<IHubrelayApp> second;
  DWORD again = 0;
  EXPECT_EQ(CreateHub(second, &again), S_OK);  // the class object's LockServer and CreateInstance
  ComPtr<IAddin2Xml> addin;
  EXPECT_EQ(Login(app.get(), addin), S_OK);
  EXPECT_EQ(stalled.Open(), 2) << "the stalled connections were ended before the time limit";
  EXPECT_TRUE(stalled.AllEndedWithin(60s)) << "a frame that stopped halfway was kept";
  EXPECT_EQ(app->Test(), S_OK);
  addin = nullptr;
  second = nullptr;
  app = nullptr;
  EXPECT_TRUE(EndsWithin(static_cast<pid_t>(hub), 20s));
}

TEST_F(HubProcess, ALongClassNameInASparseSegmentIsRefusedBeforeItIsDecoded) {
  // A peer puts a call whose class name claims 16 million characters into a segment of its own and
  // writes only its first bytes there: the hub refuses the name before it decodes it, and serves on.
  ComPtr<IHubrelayApp> app;
  DWORD hub = 0;
  ASSERT_EQ(CreateHub(app, &hub), S_OK) << WideToUtf8(GetLastActivationError());
  const int fd = rawpeer::Connect(rawpeer::EndpointOf(CLSID_HubrelayApp));
  ASSERT_GE(fd, 0);
  const std::vector<std::uint8_t> hello = rawpeer::Hello(wire::kFeatureShared);
  ASSERT_TRUE(rawpeer::SendAll(fd, hello.data(), hello.size()));
  ASSERT_FALSE(rawpeer::ReadFrameOf(fd, wire::Kind::Hello, 30s).empty());
  for (const std::uint32_t method : {wire::method::kGetClassObject, wire::method::kGetActiveObject}) {
    SCOPED_TRACE("method " + std::to_string(method));
    std::size_t bytes = 0;
    const std::vector<std::uint8_t> head = rawpeer::LongNameCallHead(method, method, 16u << 20, &bytes);
    ASSERT_TRUE(rawpeer::SendThroughSegment(fd, head, bytes));
    EXPECT_EQ(rawpeer::ReplyStatus(rawpeer::ReadFrameOf(fd, wire::Kind::Reply, 60s)), E_INVALIDARG);
  }
  ::close(fd);
  EXPECT_EQ(app->Test(), S_OK);
  app = nullptr;
  EXPECT_TRUE(EndsWithin(static_cast<pid_t>(hub), 20s));
}

TEST_F(HubProcess, AClientHoldingItsNestedCallsOpenKeepsNoOtherClientFromBeingServed) {
  // The other client's sink answers each Open event with another OpenFile up to 64 levels and
  // leaves the last event unanswered: its next OpenFile is refused, while this client, served on the
  // hub's main thread on top of those calls, creates, logs in and calls as usual.
  DWORD hub = 0;
  ClientProcess holding = StartClient(&hub, "hold");
  ASSERT_GT(holding.pid, 0);
  ASSERT_NE(hub, 0u);
  ASSERT_EQ(ReadLine(holding, 60s), "holding 64 0x80010001");
  ComPtr<IHubrelayApp> app;
  DWORD mine = 0;
  ASSERT_EQ(CreateHub(app, &mine), S_OK) << WideToUtf8(GetLastActivationError());
  EXPECT_EQ(mine, hub);
  ComPtr<IAddin2Xml> addin;
  EXPECT_EQ(Login(app.get(), addin), S_OK);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(app->Test(), S_OK) << "call " << i;
  ASSERT_EQ(::write(holding.input, "\n", 1), 1);
  EXPECT_EQ(ReadLine(holding, 60s), "recursed 64 0x80010001 0x00000000");
  Finish(holding);
  addin = nullptr;
  app = nullptr;
  EXPECT_TRUE(EndsWithin(static_cast<pid_t>(hub), 20s));
}

TEST_F(HubProcess, AKilledClientsObjectsAreReleasedAndTheHubEndsWhenIdle) {
  DWORD hub = 0;
  ClientProcess client = StartClient(&hub);
  ASSERT_NE(hub, 0u);
  ASSERT_FALSE(Ended(static_cast<pid_t>(hub)));
  ::kill(client.pid, SIGKILL);
  int status = 0;
  ::waitpid(client.pid, &status, 0);
  ::close(client.input);
  ::close(client.output);
  EXPECT_TRUE(EndsWithin(static_cast<pid_t>(hub), 20s));
}

// Whatever members a client called (dialogs, the query window left open), the hub ends about two
// seconds after the client let go: nothing the hub made for those calls keeps it.
TEST_F(HubProcess, TheHubEndsAfterItsLastClientLetGoWhateverMembersWereCalled) {
  struct Road {
    const char* name;
    std::function<void(IAddin2Xml*)> call;
  };
  const Road roads[] = {
      {"CreateObject", [](IAddin2Xml* addin) {
         _bstr_t key(L"K-1"), revision(L"A");
         EXPECT_TRUE(SUCCEEDED(addin->CreateObject(_bstr_t(L"DOC"), key.GetAddress(), revision.GetAddress())));
       }},
      {"ObjectCreate with its dialog", [](IAddin2Xml* addin) {
         VARIANT out;
         VariantInit(&out);
         VARIANT_BOOL ok = VARIANT_FALSE;
         EXPECT_EQ(addin->ObjectCreate(_bstr_t(L"DOC"), _variant_t(), VARIANT_TRUE, &out, &ok), S_OK);
         VariantClear(&out);
       }},
      {"ObjectUpdate with its dialog", [](IAddin2Xml* addin) {
         VARIANT out;
         VariantInit(&out);
         VARIANT_BOOL ok = VARIANT_FALSE;
         EXPECT_EQ(addin->ObjectUpdate(_bstr_t(L"DOC"), _variant_t(), VARIANT_TRUE, &out, &ok), S_OK);
         VariantClear(&out);
       }},
      {"the query window, left open", [](IAddin2Xml* addin) { EXPECT_EQ(addin->Query(VARIANT_FALSE), S_OK); }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    ComPtr<IHubrelayApp> app;
    DWORD hub = 0;
    ASSERT_EQ(CreateHub(app, &hub), S_OK) << WideToUtf8(GetLastActivationError());
    ComPtr<IAddin2Xml> addin;
    ASSERT_EQ(Login(app.get(), addin), S_OK);
    road.call(addin.get());
    addin = nullptr;
    app = nullptr;
    EXPECT_TRUE(EndsWithin(static_cast<pid_t>(hub), 8s));
  }
}

// Ctrl+C or SIGTERM: the hub stops serving, leaves nothing of itself in the folder of endpoints,
// ends with 128 + the signal's number, and its clients' calls fail as with a hub that is gone.
TEST_F(HubProcess, AStopSignalEndsTheHubWhichLeavesNoFilesBehind) {
  const std::string com = (root_ / "com").string();
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const pid_t hub = localservertest::StartServerByHand((root_ / "program" / "Hubrelay").string(), com,
                                                         (root_ / "registry").string(), CLSID_HubrelayApp);
    ASSERT_GT(hub, 0) << localservertest::ServerOutput(com, "Hubrelay");
    processes_.Add(hub);
    ComPtr<IHubrelayApp> app;
    DWORD served = 0;
    ASSERT_EQ(CreateHub(app, &served), S_OK) << WideToUtf8(GetLastActivationError());
    EXPECT_EQ(served, static_cast<DWORD>(hub));
    ComPtr<IAddin2Xml> addin;
    ASSERT_EQ(Login(app.get(), addin), S_OK);
    EXPECT_FALSE(localservertest::FilesOfProcess(com, hub).empty());

    ASSERT_EQ(::kill(hub, signal), 0);
    const std::optional<int> status = localservertest::ExitStatusWithin(hub, 10s);
    ASSERT_TRUE(status.has_value()) << "the hub still runs";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    if (WIFEXITED(*status)) {
      EXPECT_EQ(WEXITSTATUS(*status), 128 + signal);
    }
    EXPECT_EQ(localservertest::FilesOfProcess(com, hub), std::vector<std::string>{});
    BSTR reply = nullptr;
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(addin->ProcessXmlCmd(_bstr_t(L"<Request/>"), &reply, &ok), RPC_E_DISCONNECTED);
    EXPECT_EQ(app->Test(), RPC_E_DISCONNECTED);
  }
}

// A hub killed without a chance to clean up leaves its socket and entries; the next hub that starts
// removes them.
TEST_F(HubProcess, TheNextHubRemovesTheFilesOfAKilledOne) {
  const std::string com = (root_ / "com").string();
  const pid_t killed = localservertest::StartServerByHand((root_ / "program" / "Hubrelay").string(), com,
                                                          (root_ / "registry").string(), CLSID_HubrelayApp);
  ASSERT_GT(killed, 0);
  processes_.Add(killed);
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  ASSERT_TRUE(localservertest::ExitStatusWithin(killed, 10s).has_value());
  ASSERT_FALSE(localservertest::FilesOfProcess(com, killed).empty());

  const pid_t next = localservertest::StartServerByHand((root_ / "program" / "Hubrelay").string(), com,
                                                        (root_ / "registry").string(), CLSID_HubrelayApp);
  ASSERT_GT(next, 0);
  processes_.Add(next);
  EXPECT_EQ(localservertest::FilesOfProcess(com, killed), std::vector<std::string>{});
  ::kill(next, SIGTERM);
  EXPECT_TRUE(localservertest::ExitStatusWithin(next, 10s).has_value());
}

TEST_F(HubProcess, AKilledHubFailsTheNextCallCleanly) {
  ComPtr<IHubrelayApp> app;
  DWORD hub = 0;
  ASSERT_EQ(CreateHub(app, &hub), S_OK) << WideToUtf8(GetLastActivationError());
  ComPtr<IAddin2Xml> addin;
  ASSERT_EQ(Login(app.get(), addin), S_OK);
  ASSERT_EQ(::kill(static_cast<pid_t>(hub), SIGKILL), 0);
  BSTR reply = nullptr;
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(addin->ProcessXmlCmd(_bstr_t(L"<Request/>"), &reply, &ok), RPC_E_DISCONNECTED);
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(app->Test(), RPC_E_DISCONNECTED);
  EXPECT_EQ(DispatchInvoke(app.get(), L"Test", DISPATCH_METHOD, {}, nullptr), RPC_E_DISCONNECTED);
}

// Connection settings the hub cannot use: the hub's assertion box comes once, and the connection
// component's reason, naming the file and the line, reaches the hub's output file. A port that is no
// port is such a line (no request is posted to it, so no server error shows); a line with a NUL byte
// is shown whole, the byte escaped.
TEST_F(HubProcess, AConnectionSettingsFileItCannotUseIsNamedInTheHubsOutput) {
  const fs::path garbled = root_ / "Garbled.settings", missing = root_ / "Missing.settings",
                 noPort = root_ / "NoPort.settings", nul = root_ / "Nul.settings";
  hubprogramtest::Write(garbled, "dialog = accept\nconfig.ServerName 127.0.0.1\n");
  hubprogramtest::Write(noPort, "dialog = accept\nconfig.ServerName = 127.0.0.1\nconfig.PortNumber = abc\n");
  hubprogramtest::Write(nul, std::string("dialog = accept\nconfig.ServerName\0 127.0.0.1\n", 45));
  const fs::path script = root_ / "hub questions.txt", record = root_ / "hub asked.txt";
  struct Case {
    const char* name;
    fs::path settings;
    std::string reason;
  } cases[] = {
      {"garbled", garbled,
       "connection settings '" + garbled.string() + "': line 2: 'key = value' expected, found 'config.ServerName "
                                                     "127.0.0.1'"},
      {"missing", missing, "connection settings '" + missing.string() + "': no such file"},
      {"a port that is no port", noPort,
       "connection settings '" + noPort.string() +
           "': line 3: 'config.PortNumber' must be a whole number from 1 to 65535, not 'abc'"},
      {"a NUL byte", nul,
       "connection settings '" + nul.string() + "': line 2: 'key = value' expected, found 'config.ServerName\\x00 "
                                                 "127.0.0.1'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hubprogramtest::Write(script, "enter\n");
    hubprogramtest::Write(record, "");
    ::setenv("PLATFORM_CONNECT_SETTINGS", c.settings.c_str(), 1);
    ::setenv("PLATFORM_UI_SCRIPT_HUBRELAY", script.c_str(), 1);
    ::setenv("PLATFORM_UI_RECORD_HUBRELAY", record.c_str(), 1);
    ComPtr<IHubrelayApp> app;
    DWORD hub = 0;
    ASSERT_EQ(CreateHub(app, &hub), S_OK) << WideToUtf8(GetLastActivationError());
    ComPtr<IAddin2Xml> addin;
    Login(app.get(), addin);
    EXPECT_FALSE(addin);
    app = nullptr;
    EXPECT_TRUE(EndsWithin(static_cast<pid_t>(hub), 20s));
    const std::string output = localservertest::ServerOutput((root_ / "com").string(), "Hubrelay");
    EXPECT_NE(output.find("Hubrelay: the connection component \"vixconn2.IConnect\" cannot be created: " + c.reason +
                          "\n"),
              std::string::npos)
        << output;
    std::ifstream in(record);
    std::vector<std::string> shown;
    for (std::string line; std::getline(in, line);) shown.push_back(line);
    ASSERT_EQ(shown.size(), 1u) << output;
    EXPECT_EQ(shown[0].rfind("box\tAssertion Failed!\t", 0), 0u) << shown[0];
    EXPECT_NE(shown[0].find("( SUCCEEDED(hRes)), UserProfile,46"), std::string::npos) << shown[0];
  }
  for (const char* name : {"PLATFORM_UI_SCRIPT_HUBRELAY", "PLATFORM_UI_RECORD_HUBRELAY"}) ::unsetenv(name);
}

}  // namespace hub_process_test
}  // namespace
