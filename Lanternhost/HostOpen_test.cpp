// End to end inside one process (the test setting for in-process local servers): the host over the
// real hub's classes and the PDM test server's store. An add-in asks the host to open a checked-out
// Word document; the hub lets the user pick its file, downloads it and calls the host back, which
// starts Word (once) and raises OpenFile to the add-in with the downloaded file.
#include "Lanternhost/testsupport/HostOverHubTest.h"
#include "Platform/Office/Office.h"
#include "Platform/Outside/Standin.h"

namespace {
namespace host_open_test {

using hosttest::SinkLog;

class HostOpen : public hosttest::HostOverHub {
 protected:
  void SetUp() override {
    HostOverHub::SetUp();
    // The waits after starting an application pass at once.
    lanternhost::SetHostClock({[this] { return now_; }, [this](DWORD ms) { now_ += ms / 1000.0; }});
  }
  void TearDown() override {
    lanternhost::SetHostClock({});
    HostOverHub::TearDown();
  }

  double now_ = 100.0;
};

ComPtr<EventSink> OpenSink(SinkLog* log) {
  ComPtr<EventSink> sink = CreateInstance<EventSink>(DIID___CMain, &kCMainEventsTable);
  sink->On(DISPID_CMAIN_STATECHANGED, [log](std::span<VARIANT> args) { log->states.push_back(args[0].lVal); });
  sink->On(DISPID_CMAIN_OPENFILE, [log](std::span<VARIANT> args) {
    log->opens.push_back({args[0].lVal, opentest::ListOf(args[1]), args[3].boolVal != VARIANT_FALSE,
                          args[4].boolVal != VARIANT_FALSE});
  });
  return sink;
}

TEST_F(HostOpen, OpenCheckedOutBringsTheDownloadedFileToTheAddinAndStartsWordOnce) {
  Store({.name = "report.doc", .key = "K-DOC", .bytes = "report", .lockedBy = "jdoe", .appFormat = "Document"});
  // The user picks the document's file in the hub's file browser.
  outside::Standin(outside::kFileBrowserProgId).SetResult(L"GetSelectedFileValues", outside::MakeList({L"K-DOC", L"1"}));
  outside::Standin(outside::kFileBrowserProgId).SetResultFor(L"GetAttributeValue", L"FILE.ORIGINATING_APP",
                                                             _variant_t(L"OFFICE"));
  outside::Standin(outside::kFileBrowserProgId).SetResult(L"GetSelectedFileName", _variant_t(L"report.doc"));

  ComPtr<_CMain> host;
  ASSERT_EQ(CoCreateInstance(CLSID_CMain, nullptr, CLSCTX_LOCAL_SERVER, host.put()), S_OK);
  SinkLog log;
  ComPtr<EventSink> sink = OpenSink(&log);
  ASSERT_EQ(sink->Connect(host.get()), S_OK);

  const hosttest::Connection connection = Connect(host.get());
  ASSERT_EQ(connection.hr, S_OK);
  ASSERT_EQ(connection.status, L"OK");

  const std::wstring header = hosttest::Header(L"1", L"IN_WORK", L"report.doc");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(host->IOpenCheckedOut(_bstr_t(header.c_str())), S_OK);
    ASSERT_EQ(log.opens.size(), static_cast<std::size_t>(round + 1));
    EXPECT_EQ(log.opens.back().action, QUERY_OPEN);
    EXPECT_EQ(log.opens.back().files, std::vector<std::wstring>{EditPath("report.doc")});
    EXPECT_EQ(hubtest::ReadFile(edit_ / "report.doc"), "report");
    EXPECT_EQ(office::RunningApplications(office::AppKind::Word).size(), 1u);
    ClearFolder(edit_);
  }
  EXPECT_EQ(Posts("FILE_Open").size(), 2u);
  EXPECT_EQ(host->IDisconnect(), S_OK);
  sink->Disconnect();
}

}  // namespace host_open_test
}  // namespace
