// End to end: an add-in connects through the host program to the real hub program, which logs in
// to the stateful PDM test server; the working preferences land on the hub; the add-in disconnects
// and both programs end once it lets go. A Word document the user has open in the add-in's process
// is registered through the host program with what it links.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "Hubrelay/Program/HubModule.h"
#include "Lanternhost/HostOverHubTest.h"
#include "Lanternhost/HostTest.h"
#include "Platform/Office/Office.h"
#include "Platform/Office/User.h"
#include "Platform/Office/testdata/OfficeTest.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Win/File.h"
#include "Platform/Win/ProcessEnd.h"
#include "testing/pdmserver/PdmServer.h"

namespace {
namespace host_end_to_end_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using hosttest::HostTest;
using hosttest::SinkLog;

bool EndsWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!HasProcessEnded(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG msg{};
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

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

    pdmserver::Options options;
    options.mode = pdmserver::Mode::Stateful;
    options.dataDir = root_ / "server";
    server_ = std::make_unique<pdmserver::PdmServer>(options);
    server_->Start();
    Write(root_ / "Connect.settings",
          "dialog = accept\n"
          "info = <Session><User>office</User><Ticket>T-1</Ticket></Session>\n"
          "config.ServerName = 127.0.0.1\n"
          "config.PortNumber = " + std::to_string(server_->Port()) + "\n"
          "connection.USER_NAME = office\n"
          "connection.USER_TYPE = Designer\n");
    ::setenv("PLATFORM_CONNECT_SETTINGS", (root_ / "Connect.settings").c_str(), 1);

    // The hub program in a folder of its own with the Office integration's add-in description.
    program_ = root_ / "program" / "Hubrelay";
    fs::create_directories(program_.parent_path());
    fs::copy_file(HUBRELAY_PROGRAM_PATH, program_);
    // Its request templates beside it.
    fs::copy(fs::path(HUBRELAY_PROGRAM_PATH).parent_path() / "xml", program_.parent_path() / "xml",
             fs::copy_options::recursive);
    Write(root_ / "program" / "Addin Modules" / "Hubrelay_AddinMSOffice.xml",
          "<HubrelayAddin><MAP CallingApp=\"MSOffice\" CallingAppVersion=\"11\">OFFICE</MAP></HubrelayAddin>");
    ASSERT_EQ(hubrelay::RegisterHub(Utf8ToWide(program_.string()), hubrelay::HubLibraryPath()), S_OK);
    ASSERT_EQ(outside::RegisterOutsideStandinServers(true), S_OK);
    const std::string outsideLibrary =
        WideToUtf8(GetModuleFilePathOf(reinterpret_cast<const void*>(&outside::RegisterOutsideStandinServers)));
    ASSERT_EQ(RegisterServerLibrary(outsideLibrary, true), S_OK);
  }

  void TearDown() override {
    office_.reset();
    SetEnvironmentVariable(L"PLATFORM_DRIVE_C", std::nullopt);
    for (DWORD pid : processes_)
      if (!HasProcessEnded(static_cast<pid_t>(pid))) ::kill(static_cast<pid_t>(pid), SIGKILL);
    for (const char* program : {"Lanternhost", "Hubrelay"}) {
      const std::string output = ServerOutput(program);
      EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    }
    server_->Stop();
    for (const char* name : {"TMP", "PLATFORM_CONNECT_SETTINGS"}) ::unsetenv(name);
    HostTest::TearDown();
  }

  static inline int runs_ = 0;
  fs::path root_, program_;
  std::unique_ptr<pdmserver::PdmServer> server_;
  std::vector<DWORD> processes_;
  std::unique_ptr<office::ScopedOffice> office_;
};

TEST_F(HostEndToEnd, ConnectThroughTheHostPutsThePreferencesOnTheHub) {
  ComPtr<_CMain> host;
  ASSERT_EQ(CoCreateInstance(CLSID_CMain, nullptr, CLSCTX_LOCAL_SERVER, host.put()), S_OK);
  DWORD hostPid = 0;
  ASSERT_EQ(GetObjectServerProcessId(host.get(), &hostPid), S_OK);
  processes_.push_back(hostPid);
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
  ASSERT_TRUE(WriteFileBytes(picture, "BMxx"));
  CLSID clsid{};
  ComPtr<IDispatch> excel, word;
  ASSERT_EQ(CLSIDFromProgID(L"Excel.Application", &clsid), S_OK);
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(excel.put())), S_OK);
  ComPtr<IDispatch> workbook = Obj(Call(GetObj(excel, L"Workbooks"), L"Add"));
  Call(workbook, L"SaveAs", {book.c_str()});
  Call(workbook, L"Close");
  ASSERT_EQ(CLSIDFromProgID(L"Word.Application", &clsid), S_OK);
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(word.put())), S_OK);
  ComPtr<IDispatch> document = Obj(Call(GetObj(word, L"Documents"), L"Add"));
  // Both in line with the text, linked: Insert > Object of the workbook and of the picture.
  ASSERT_EQ(office::user::InsertWordObject(document.get(), book, true, false), S_OK);
  ASSERT_EQ(office::user::InsertWordObject(document.get(), picture, true, false), S_OK);
  Call(document, L"SaveAs", {doc.c_str()});

  ComPtr<_CMain> host;
  ASSERT_EQ(CoCreateInstance(CLSID_CMain, nullptr, CLSCTX_LOCAL_SERVER, host.put()), S_OK);
  DWORD hostPid = 0;
  ASSERT_EQ(GetObjectServerProcessId(host.get(), &hostPid), S_OK);
  processes_.push_back(hostPid);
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
  Call(document, L"Close");
  document = nullptr;
  workbook = nullptr;
  host = nullptr;
  EXPECT_TRUE(EndsWithin(static_cast<pid_t>(hostPid), 20s));
}

}  // namespace host_end_to_end_test
}  // namespace
