// The host as a local server: an add-in in another process starts it, attaches to its running
// object, receives its events, and the program ends when the last object is released.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>

#include "Lanternhost/testsupport/HostTest.h"
#include "Platform/Com/testsupport/LocalServerProcesses.h"
#include "Platform/Com/testsupport/RawPeer.h"

namespace {
namespace host_process_test {

using namespace std::chrono_literals;
using hosttest::HostTest;
using hosttest::SinkLog;

using localservertest::EndsWithin;

class HostProcess : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    SetEnvironmentVariable(L"PLATFORM_COM_INPROC_LOCAL_SERVERS", std::nullopt);
  }
  void TearDown() override {
    processes_.KillRunning();
    SetEnvironmentVariable(L"PLATFORM_COM_SEND_TIMEOUT_MS", std::nullopt);
    SetEnvironmentVariable(L"PLATFORM_COM_MAX_HELD_MB", std::nullopt);
    const std::string output = ServerOutput("Lanternhost");
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    HostTest::TearDown();
  }
  localservertest::StartedProcesses processes_;
};

TEST_F(HostProcess, AnAddinStartsTheHostAttachesAndTheHostEndsWithItsLastObject) {
  ComPtr<_CMain> host;
  ASSERT_EQ(CoCreateInstance(CLSID_CMain, nullptr, CLSCTX_LOCAL_SERVER, host.put()), S_OK);
  DWORD pid = 0;
  ASSERT_EQ(GetObjectServerProcessId(host.get(), &pid), S_OK);
  processes_.Add(static_cast<pid_t>(pid));
  EXPECT_NE(pid, GetCurrentProcessId());

  // A second attach finds the running object in the host's process.
  ComPtr<IUnknown> running;
  ASSERT_EQ(GetActiveObject(CLSID_CMain, nullptr, running.put()), S_OK);
  DWORD runningPid = 0;
  EXPECT_EQ(GetObjectServerProcessId(running.get(), &runningPid), S_OK);
  EXPECT_EQ(runningPid, pid);
  ComPtr<_CMain> second{running};
  ASSERT_TRUE(second);

  SinkLog log;
  ComPtr<EventSink> sink = Attach(second.get(), &log);
  VARIANT_BOOL connected = VARIANT_TRUE;
  EXPECT_EQ(host->IIsConnected(_bstr_t(L"VIX"), &connected), S_OK);
  EXPECT_EQ(connected, VARIANT_FALSE);
  EXPECT_EQ(host->IDisconnect(), S_OK);
  EXPECT_EQ(log.states, std::vector<LONG>{StateDisconnected});
  _variant_t name;
  EXPECT_EQ(DispatchInvoke(host.get(), L"GetPI_FileName", DISPATCH_METHOD,
                           {_variant_t(hosttest::Header(L"1").c_str()), _variant_t(L"S-1_3_report.doc")}, &name),
            S_OK);
  EXPECT_EQ(hosttest::Text(name), L"report.doc");

  sink->Disconnect();
  sink = nullptr;
  second = nullptr;
  running = nullptr;
  host = nullptr;
  EXPECT_TRUE(EndsWithin(static_cast<pid_t>(pid), 20s));
}

// Ctrl+C or SIGTERM: the host stops serving, leaves nothing of itself in the folder of endpoints,
// ends with 128 + the signal's number, and its add-ins' calls fail as with a host that is gone.
TEST_F(HostProcess, AStopSignalEndsTheHostWhichLeavesNoFilesBehind) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const pid_t pid = localservertest::StartServerByHand(WideToUtf8(hosttest::HostProgramPath()), comFolder_,
                                                         GetRegistryFolder(), CLSID_CMain);
    ASSERT_GT(pid, 0) << ServerOutput("Lanternhost");
    processes_.Add(pid);
    ComPtr<_CMain> host = NewMain();
    ASSERT_TRUE(host);
    DWORD served = 0;
    EXPECT_EQ(GetObjectServerProcessId(host.get(), &served), S_OK);
    EXPECT_EQ(served, static_cast<DWORD>(pid));
    EXPECT_FALSE(localservertest::FilesOfProcess(comFolder_, pid).empty());

    ASSERT_EQ(::kill(pid, signal), 0);
    const std::optional<int> status = localservertest::ExitStatusWithin(pid, 10s);
    ASSERT_TRUE(status.has_value()) << "the host still runs";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    if (WIFEXITED(*status)) {
      EXPECT_EQ(WEXITSTATUS(*status), 128 + signal);
    }
    EXPECT_EQ(localservertest::FilesOfProcess(comFolder_, pid), std::vector<std::string>{});
    EXPECT_EQ(host->IDisconnect(), RPC_E_DISCONNECTED);
  }
}

// A host killed without a chance to clean up leaves its socket and entries; the next host that
// starts removes them.
TEST_F(HostProcess, TheNextHostRemovesTheFilesOfAKilledOne) {
  const std::string program = WideToUtf8(hosttest::HostProgramPath());
  const pid_t killed = localservertest::StartServerByHand(program, comFolder_, GetRegistryFolder(), CLSID_CMain);
  ASSERT_GT(killed, 0) << ServerOutput("Lanternhost");
  processes_.Add(killed);
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  ASSERT_TRUE(localservertest::ExitStatusWithin(killed, 10s).has_value());
  ASSERT_FALSE(localservertest::FilesOfProcess(comFolder_, killed).empty());

  const pid_t next = localservertest::StartServerByHand(program, comFolder_, GetRegistryFolder(), CLSID_CMain);
  ASSERT_GT(next, 0) << ServerOutput("Lanternhost");
  processes_.Add(next);
  EXPECT_EQ(localservertest::FilesOfProcess(comFolder_, killed), std::vector<std::string>{});
  ::kill(next, SIGTERM);
  EXPECT_TRUE(localservertest::ExitStatusWithin(next, 10s).has_value());
}

TEST_F(HostProcess, APeerThatNeverReadsHoldsUpNoAddinAndIsDisconnected) {
  // A peer calls the host's class object as fast as the host reads and reads no reply: the host
  // queues the replies, serves the add-in meanwhile, and ends the peer's connection once it has
  // taken nothing for the time limit.
  SetEnvironmentVariable(L"PLATFORM_COM_SEND_TIMEOUT_MS", std::optional<std::wstring_view>(L"3000"));
  ComPtr<_CMain> host;
  ASSERT_EQ(CoCreateInstance(CLSID_CMain, nullptr, CLSCTX_LOCAL_SERVER, host.put()), S_OK);
  DWORD pid = 0;
  ASSERT_EQ(GetObjectServerProcessId(host.get(), &pid), S_OK);
  processes_.Add(static_cast<pid_t>(pid));
  VARIANT_BOOL connected = VARIANT_TRUE;
  const rawpeer::FloodOutcome outcome = rawpeer::ServeDuringFlood(
      CLSID_CMain, 1, [&] { return host->IIsConnected(_bstr_t(L"VIX"), &connected); }, 30s);
  ASSERT_TRUE(outcome.started);
  EXPECT_TRUE(outcome.filled);
  EXPECT_EQ(outcome.answer, S_OK);
  EXPECT_TRUE(outcome.inTime) << "the add-in's call waited for a peer that never reads";
  EXPECT_TRUE(outcome.ended) << "the host kept a peer that never reads";
  EXPECT_EQ(host->IIsConnected(_bstr_t(L"VIX"), &connected), S_OK);
  host = nullptr;
  EXPECT_TRUE(EndsWithin(static_cast<pid_t>(pid), 20s));
}

TEST_F(HostProcess, LargeFramesStalledHalfwayKeepNoAddinFromBeingServedAndAreEndedInTime) {
  // Two peers each stop more than halfway into a large call, the two of them holding all the host
  // may hold of frames: the add-in's calls are all served meanwhile, and the stalled connections are
  // ended once their frames have not come whole within the time limit.
  SetEnvironmentVariable(L"PLATFORM_COM_MAX_HELD_MB", std::optional<std::wstring_view>(L"16"));
  SetEnvironmentVariable(L"PLATFORM_COM_SEND_TIMEOUT_MS", std::optional<std::wstring_view>(L"5000"));
  ComPtr<_CMain> host;
  ASSERT_EQ(CoCreateInstance(CLSID_CMain, nullptr, CLSCTX_LOCAL_SERVER, host.put()), S_OK);
  DWORD pid = 0;
  ASSERT_EQ(GetObjectServerProcessId(host.get(), &pid), S_OK);
  processes_.Add(static_cast<pid_t>(pid));
  rawpeer::StalledFrames stalled;
  ASSERT_TRUE(stalled.Start(rawpeer::EndpointOf(CLSID_CMain), 2, (8u << 20) - wire::kFrameHeader, 6u << 20));
  ASSERT_TRUE(stalled.TakenWithin(30s));
  VARIANT_BOOL connected = VARIANT_TRUE;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(host->IIsConnected(_bstr_t(L"VIX"), &connected), S_OK) << "call " << i;
  ComPtr<IUnknown> running;
  EXPECT_EQ(GetActiveObject(CLSID_CMain, nullptr, running.put()), S_OK);
  EXPECT_EQ(stalled.Open(), 2) << "the stalled connections were ended before the time limit";
  EXPECT_TRUE(stalled.AllEndedWithin(60s)) << "a frame that stopped halfway was kept";
  EXPECT_EQ(host->IIsConnected(_bstr_t(L"VIX"), &connected), S_OK);
  running = nullptr;
  host = nullptr;
  EXPECT_TRUE(EndsWithin(static_cast<pid_t>(pid), 20s));
}

}  // namespace host_process_test
}  // namespace
