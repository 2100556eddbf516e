// End to end: an add-in connects through the host program to the real hub program, which logs in
// to the stateful PDM test server; the working preferences land on the hub; the add-in disconnects
// and both programs end once it lets go. A Word document the user has open in the add-in's process
// is registered through the host program with what it links.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "Hubrelay/testsupport/HubProgramTest.h"
#include "Lanternhost/testsupport/HostOverHubTest.h"
#include "Lanternhost/testsupport/HostTest.h"
#include "Platform/Com/testsupport/LocalServerProcesses.h"
#include "Platform/Office/Office.h"
#include "Platform/Office/User.h"
#include "Platform/Office/testsupport/OfficeTest.h"
#include "Platform/Win/File.h"
#include "testing/pdmserver/PdmServer.h"

namespace {
namespace host_end_to_end_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using hosttest::HostTest;
using hosttest::SinkLog;

using localservertest::EndsWithin;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class HostEndToEnd : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    hub_.reset();  // the real hub this time
    SetEnvironmentVariable(L"PLATFORM_COM_INPROC_LOCAL_SERVERS", std::nullopt);
    root_ = fs::path(hosttest::Machine().Native("e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++runs_)));
    fs::create_directories(root_ / "tmp");
    ::setenv("TMP", (root_ / "tmp").c_str(), 1);

    ASSERT_NO_FATAL_FAILURE(hubprogramtest::StartTestServer(root_, "office", "Designer", server_));
    // The hub program in a folder of its own with the Office integration's add-in description.
    ASSERT_NO_FATAL_FAILURE(hubprogramtest::InstallHubProgram(
        root_, "Hubrelay_AddinMSOffice.xml",
        "<HubrelayAddin><MAP CallingApp=\"MSOffice\" CallingAppVersion=\"11\">OFFICE</MAP></HubrelayAddin>"));
  }

  void TearDown() override {
    office_.reset();
    SetEnvironmentVariable(L"PLATFORM_DRIVE_C", std::nullopt);
    processes_.KillRunning();
    for (const char* program : {"Lanternhost", "Hubrelay"}) {
      const std::string output = ServerOutput(program);
      EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    }
    server_->Stop();
    for (const char* name : {"TMP", "PLATFORM_CONNECT_SETTINGS"}) ::unsetenv(name);
    HostTest::TearDown();
  }

  static inline int runs_ = 0;
  fs::path root_;
  std::unique_ptr<pdmserver::PdmServer> server_;
  localservertest::StartedProcesses processes_;
  std::unique_ptr<office::ScopedOffice> office_;
};

TEST_F(HostEndToEnd, ConnectThroughTheHostPutsThePreferencesOnTheHub) {
  ComPtr<_CMain> host;
  ASSERT_EQ(CoCreateInstance(CLSID_CMain, nullptr, CLSCTX_LOCAL_SERVER, host.put()), S_OK);
  DWORD hostPid = 0;
  ASSERT_EQ(GetObjectServerProcessId(host.get(), &hostPid), S_OK);
  processes_.Add(static_cast<pid_t>(hostPid));
  SinkLog log;
  ComPtr<EventSink> sink = Attach(host.get(), &log);

  const std::string open = (root_ / "work" / "open").string() + "/";
  const std::string view = (root_ / "work" / "view").string() + "/";
  const hosttest::Connection connection =
      hosttest::ConnectAddin(host.get(), L"SW", Utf8ToWide(open), Utf8ToWide(view), VARIANT_TRUE);
  ASSERT_EQ(connection.hr, S_OK);
  EXPECT_EQ(connection.status, L"OK");
  EXPECT_EQ(log.states, std::vector<LONG>{StateConnected});
  BSTR name = nullptr;
  EXPECT_EQ(host->get_UserName(&name), S_OK);
  EXPECT_EQ(BstrToWstring(name), L"office");
  SysFreeString(name);

  VARIANT_BOOL connected = VARIANT_FALSE;
  EXPECT_EQ(host->IIsConnected(_bstr_t(L"SW"), &connected), S_OK);
  EXPECT_EQ(connected, VARIANT_TRUE);

  // The hub keeps the working preferences the host sent in its program folder.
  const std::string preferences = Read(root_ / "program" / "Hubrelay_Preferences_SW.ini");
  EXPECT_NE(preferences.find("EditDirectory"), std::string::npos) << preferences;
  EXPECT_NE(preferences.find(open.substr(0, open.size() - 1)), std::string::npos) << preferences;
  EXPECT_NE(preferences.find("ConcatenateItemIDAllFiles"), std::string::npos) << preferences;

  EXPECT_EQ(host->IDisconnect(), S_OK);
  EXPECT_EQ(log.states, (std::vector<LONG>{StateConnected, StateDisconnected}));
  EXPECT_EQ(host->IIsConnected(_bstr_t(L"SW"), &connected), S_OK);
  EXPECT_EQ(connected, VARIANT_FALSE);

  sink->Disconnect();
  sink = nullptr;
  host = nullptr;
  EXPECT_TRUE(EndsWithin(static_cast<pid_t>(hostPid), 20s));
}

// Get version leaves the hub's query window open for the add-in; once the add-in lets go, the host
// ends, and the hub too, about two seconds later, its window closed. The add-in passes an object of
// its own process as the caller, as a designer passes itself (here Word's application, an Office
// object of this process like the designers): it comes back as itself, and the host and its
// connection live on until the add-in lets go.
TEST_F(HostEndToEnd, AfterGetVersionTheHostAndTheHubEndOnceTheAddinLetsGo) {
  office_ = std::make_unique<office::ScopedOffice>();
  ASSERT_EQ(office_->Result(), S_OK);
  ComPtr<IDispatch> word;
  ASSERT_EQ(office::GetObject(L"", L"Word.Application", word.put()), S_OK);
  for (bool disconnect : {true, false}) {
    SCOPED_TRACE(disconnect ? "disconnected first" : "let go while connected");
    ComPtr<_CMain> host;
    ASSERT_EQ(CoCreateInstance(CLSID_CMain, nullptr, CLSCTX_LOCAL_SERVER, host.put()), S_OK);
    DWORD hostPid = 0;
    ASSERT_EQ(GetObjectServerProcessId(host.get(), &hostPid), S_OK);
    processes_.Add(static_cast<pid_t>(hostPid));
    const std::string work = (root_ / "work").string();
    const hosttest::Connection connection =
        hosttest::ConnectAddin(host.get(), L"MO", Utf8ToWide(work + "/open/"), Utf8ToWide(work + "/view/"));
    ASSERT_EQ(connection.hr, S_OK);
    ASSERT_EQ(connection.status, L"OK");
    const pid_t hub = localservertest::ServingProcess(comFolder_, CLSID_HubrelayApp);
    ASSERT_GT(hub, 0);
    processes_.Add(hub);

    IDispatch* caller = word.get();
    caller->AddRef();
    EXPECT_EQ(host->IOpen(&caller), S_OK);  // the query window opens and stays for the user
    EXPECT_EQ(caller, word.get());
    if (caller) caller->Release();
    EXPECT_FALSE(HasProcessEnded(static_cast<pid_t>(hostPid)));
    VARIANT_BOOL connected = VARIANT_FALSE;
    EXPECT_EQ(host->IIsConnected(_bstr_t(L"MO"), &connected), S_OK);
    EXPECT_EQ(connected, VARIANT_TRUE);
    if (disconnect) {
      EXPECT_EQ(host->IDisconnect(), S_OK);
    }
    host = nullptr;
    EXPECT_TRUE(EndsWithin(static_cast<pid_t>(hostPid), 10s));
    EXPECT_TRUE(EndsWithin(hub, 10s));
  }
}

// The hub killed under a connected host, which has seen its connection to the hub close and been
// asked nothing since: the host takes the hub as gone without calling it. Asked whether it is
// connected, it answers no, and the attached add-in hears the connection go down, once; asked to log
// in, with or without that question first, it starts a new hub and logs in through it.
TEST_F(HostEndToEnd, AHubWhoseConnectionClosedIsTakenAsGoneAndTheNextLoginStartsANewHub) {
  const std::string work = (root_ / "work").string();
  for (bool askedFirst : {true, false}) {
    SCOPED_TRACE(askedFirst ? "asked whether connected first" : "asked to log in at once");
    ComPtr<_CMain> host;
    ASSERT_EQ(CoCreateInstance(CLSID_CMain, nullptr, CLSCTX_LOCAL_SERVER, host.put()), S_OK);
    DWORD hostPid = 0;
    ASSERT_EQ(GetObjectServerProcessId(host.get(), &hostPid), S_OK);
    processes_.Add(static_cast<pid_t>(hostPid));
    SinkLog log;
    ComPtr<EventSink> sink = Attach(host.get(), &log);
    const auto connect = [&] {
      return hosttest::ConnectAddin(host.get(), L"MO", Utf8ToWide(work + "/open/"), Utf8ToWide(work + "/view/"));
    };
    hosttest::Connection connection = connect();
    ASSERT_EQ(connection.hr, S_OK);
    ASSERT_EQ(connection.status, L"OK");
    const pid_t hub = localservertest::ServingProcess(comFolder_, CLSID_HubrelayApp);
    ASSERT_GT(hub, 0);
    processes_.Add(hub);
    const std::size_t sockets = localservertest::OpenSockets(static_cast<pid_t>(hostPid));
    ASSERT_EQ(::kill(hub, SIGKILL), 0);
    ASSERT_TRUE(EndsWithin(hub, 10s));
    ASSERT_TRUE(localservertest::SocketsFallBelow(static_cast<pid_t>(hostPid), sockets, 10s))
        << "the host did not see the hub's connection close";

    log.states.clear();
    VARIANT_BOOL connected = VARIANT_TRUE;
    if (askedFirst) {
      for (int twice = 0; twice < 2; ++twice) {
        EXPECT_EQ(host->IIsConnected(_bstr_t(L"MO"), &connected), S_OK);
        EXPECT_EQ(connected, VARIANT_FALSE);
      }
      EXPECT_EQ(log.states, std::vector<LONG>{StateDisconnected});
      log.states.clear();
    }
    connection = connect();
    EXPECT_EQ(connection.hr, S_OK);
    EXPECT_EQ(connection.status, L"OK");
    EXPECT_EQ(log.states, askedFirst ? std::vector<LONG>{StateConnected}
                                     : (std::vector<LONG>{StateDisconnected, StateConnected}));
    const pid_t next = localservertest::ServingProcess(comFolder_, CLSID_HubrelayApp);
    EXPECT_GT(next, 0);
    EXPECT_NE(next, hub);
    processes_.Add(next);
    EXPECT_EQ(host->IIsConnected(_bstr_t(L"MO"), &connected), S_OK);
    EXPECT_EQ(connected, VARIANT_TRUE);

    EXPECT_EQ(host->IDisconnect(), S_OK);
    sink->Disconnect();
    sink = nullptr;
    host = nullptr;
    EXPECT_TRUE(EndsWithin(static_cast<pid_t>(hostPid), 20s));
    EXPECT_TRUE(EndsWithin(next, 20s));
  }
}

// The user's Word (this process) has the report open while the host program scans it: the host
// reaches the document in this process and reads its linked objects from here.
TEST_F(HostEndToEnd, AnOpenWordDocumentIsRegisteredWithItsLinkedWorkbookAndPicture) {
  using namespace officetest;
  SetEnvironmentVariable(L"PLATFORM_DRIVE_C", std::optional<std::wstring_view>(Utf8ToWide((root_ / "c").string())));
  fs::create_directories(root_ / "c" / "docs");
  office_ = std::make_unique<office::ScopedOffice>();
  ASSERT_EQ(office_->Result(), S_OK);
  const std::wstring doc = L"C:\\docs\\report.doc", book = L"C:\\docs\\parts list.xls",
                     picture = L"C:\\docs\\bracket.bmp";
  // Both in line with the text, linked: Insert > Object of the workbook and of the picture.
  hosttest::LinkingReport report;
  ASSERT_NO_FATAL_FAILURE(hosttest::SaveLinkingReport(doc, book, picture, false, &report));

  ComPtr<_CMain> host;
  ASSERT_EQ(CoCreateInstance(CLSID_CMain, nullptr, CLSCTX_LOCAL_SERVER, host.put()), S_OK);
  DWORD hostPid = 0;
  ASSERT_EQ(GetObjectServerProcessId(host.get(), &hostPid), S_OK);
  processes_.Add(static_cast<pid_t>(hostPid));
  ASSERT_NE(hostPid, static_cast<DWORD>(::getpid()));
  const std::string open = (root_ / "work" / "open").string() + "/";
  const std::string view = (root_ / "work" / "view").string() + "/";
  const hosttest::Connection connection =
      hosttest::ConnectAddin(host.get(), L"SW", Utf8ToWide(open), Utf8ToWide(view));
  ASSERT_EQ(connection.hr, S_OK);
  ASSERT_EQ(connection.status, L"OK");

  const hosttest::Registration r = hosttest::RegisterDocument(host.get(), doc, connection.user);
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.result, VARIANT_TRUE);
  EXPECT_EQ(r.status, L"OK");
  EXPECT_EQ(r.files, (std::vector<std::wstring>{picture, book, doc}));
  EXPECT_EQ(r.headers.size(), 3u);
  const hosttest::StoreListing stored = hosttest::ListStore(*server_);
  EXPECT_EQ(stored.datasets, (std::vector<std::string>{"BRACKET.BMP", "PARTS LIST.XLS", "REPORT.DOC"}));
  EXPECT_EQ(stored.links, (std::vector<std::string>{"DOC_TREE", "NEUTRAL_LINK"}));
  EXPECT_EQ(host->IDisconnect(), S_OK);
  Call(report.document, L"Close");
  report.document = nullptr;
  report.workbook = nullptr;
  host = nullptr;
  EXPECT_TRUE(EndsWithin(static_cast<pid_t>(hostPid), 20s));
}

}  // namespace host_end_to_end_test
}  // namespace
