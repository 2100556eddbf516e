// Starting Office applications for the hub's open requests, and counting their windows.
#include <fstream>

#include "Lanternhost/testsupport/HostTest.h"
#include "Platform/Office/Office.h"
#include "Platform/Office/testsupport/OfficeTest.h"
#include "Platform/Win/Process.h"

namespace {
namespace office_apps_test {

using hosttest::Header;
using hosttest::HostTest;
using hosttest::List;
using hosttest::SinkLog;

// A clock that moves only when the host sleeps, starting just before midnight.
struct FakeClock {
  // The clock starts 1500 ms before 86400000, the number of milliseconds in a day. A sleep that
  // passes that point wraps to the start of the day: eight 200 ms sleeps give 86398500 + 1600 =
  // 86400100, which becomes 100.
  long long nowMs = 86398500;
  int sleeps = 0;
  // Both functions capture this, so the clock is only valid while the fixture that owns clock_ is
  // alive.
  lanternhost::HostClock Make() {
    return {[this] { return nowMs / 1000.0; },
            [this](DWORD ms) {
              ++sleeps;
              nowMs = (nowMs + ms) % 86400000;
            }};
  }
};

class OfficeApps : public HostTest {
 protected:
  // The fake clock is installed before the host is made. The host's events then reach log_ through
  // sink_.
  void SetUp() override {
    HostTest::SetUp();
    lanternhost::SetHostClock(clock_.Make());
    host_ = NewMain();
    sink_ = Attach(host_.get(), &log_);
  }
  // The sink is disconnected and released before the host, and the test windows are destroyed only
  // after both are gone. The check on closeReleasedFiles runs after every test of this fixture.
  void TearDown() override {
    EXPECT_EQ(log_.closeReleasedFiles, 0) << "the host never raises CloseReleasedFiles";
    sink_->Disconnect();
    sink_ = nullptr;
    host_ = nullptr;
    for (HWND w : windows_) DestroyWindow(w);
    HostTest::TearDown();
  }
  // Makes a window whose procedure does nothing and shows it unless visible is false, since the
  // window count depends on visibility. Each window is recorded in windows_ so that TearDown
  // destroys it.
  HWND Window(const wchar_t* className, const wchar_t* caption, bool visible = true) {
    HWND w = CreateWindowHandle(className, caption, 0, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    if (visible) ShowWindow(w, SW_SHOW);
    windows_.push_back(w);
    return w;
  }

  FakeClock clock_;
  ComPtr<_CMain> host_;
  SinkLog log_;
  ComPtr<EventSink> sink_;
  std::vector<HWND> windows_;
};

TEST_F(OfficeApps, CallApp2OpenFileStartsWaitsAndRaises) {
  struct Case {
    const char* name;
    std::vector<std::wstring> files;
    const wchar_t* runningClass;  // a main window already there
    bool startFails;
    const wchar_t* programName;   // the host program's name
    std::vector<std::wstring> started;
    // Twenty sleeps of 200 ms each come to 4000 ms of waiting; Project's thirty come to 6000 ms.
    int sleeps;                   // 200 ms each
    bool raised;
  };
  const Case cases[] = {
      {"word", {L"C:\\d\\a.doc"}, nullptr, false, L"Lanternhost", {L"WINWORD.EXE"}, 20, true},
      {"word running", {L"C:\\d\\a.DOC"}, L"OpusApp", false, L"Lanternhost", {}, 0, true},
      {"mixed list starts only Word", {L"C:\\d\\a.dot", L"C:\\d\\b.xls"}, nullptr, false, L"Lanternhost",
       {L"WINWORD.EXE"}, 20, true},
      {"excel", {L"C:\\d\\b.xlt"}, nullptr, false, L"Lanternhost", {L"EXCEL.EXE"}, 20, true},
      {"powerpoint", {L"C:\\d\\c.pps"}, nullptr, false, L"Lanternhost", {L"POWERPNT.EXE"}, 20, true},
      {"outlook", {L"C:\\d\\m.msg"}, nullptr, false, L"Lanternhost", {L"OUTLOOK.EXE"}, 20, true},
      {"project", {L"C:\\d\\p.mpp"}, nullptr, false, L"Lanternhost", {L"WINPROJ.EXE"}, 30, true},
      {"project in another program", {L"C:\\d\\p.mpp"}, nullptr, false, L"Lanternplug", {}, 0, true},
      {"other extension", {L"C:\\d\\n.txt"}, nullptr, false, L"Lanternhost", {}, 0, true},
      {"word cannot start", {L"C:\\d\\a.doc"}, nullptr, true, L"Lanternhost", {L"WINWORD.EXE"}, 0, false},
  };
  // The host's own file name is the library's ("libLanternhost.so").
  EXPECT_EQ(lanternhost::HostProgramName(), L"Lanternhost");
  // The open events and the sleep count are reset for each case, so every expectation below sees
  // only that case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.opens.clear();
    clock_.sleeps = 0;
    // The program name decides the Project cases: under Lanternplug a .mpp file starts nothing.
    lanternhost::SetHostProgramNameForTesting(std::wstring(c.programName));
    // An existing window of class OpusApp stands for a Word that is already running, so nothing is
    // started and the host does not sleep.
    HWND running = c.runningClass ? Window(c.runningClass, L"Document - Word") : 0;
    std::vector<std::wstring> started;
    // Records the program of each start request. When startFails is set, the start reports
    // ERROR_FILE_NOT_FOUND.
    ScopedStartInterceptor starts([&](const StartRequest& r) {
      started.push_back(r.program);
      StartResult result;
      result.error = c.startFails ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
      return result;
    });
    // Every file gets the header "1", so no open may be read-only.
    std::vector<std::wstring> headers(c.files.size(), Header(L"1"));
    HRESULT hr = host_->CallApp2OpenFile(QUERY_CHECKOUT, List(c.files), List(headers));
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(clock_.sleeps, c.sleeps);
    // On success exactly one open event is expected, carrying the given action and file list. The
    // event is expected to carry excel as true in every case.
    if (c.raised) {
      EXPECT_EQ(hr, S_OK);
      ASSERT_EQ(log_.opens.size(), 1u);
      EXPECT_EQ(log_.opens[0].action, QUERY_CHECKOUT);
      EXPECT_EQ(log_.opens[0].files, c.files);
      EXPECT_FALSE(log_.opens[0].readOnly);
      EXPECT_TRUE(log_.opens[0].excel);
    } else {
      EXPECT_FAILED(hr);
      // A failed start is reported through the error description, which must name the program that
      // could not be started.
      EXPECT_NE(TakeErrorDescription().find(L"WINWORD.EXE"), std::wstring::npos);
      EXPECT_TRUE(log_.opens.empty());
    }
    // The running window was the last one pushed, so it is popped after being destroyed. Otherwise
    // TearDown would destroy it a second time.
    if (running) {
      DestroyWindow(running);
      windows_.pop_back();
    }
  }
}

TEST_F(OfficeApps, ProjectFallsBackOnTheAssociatedProgram) {
  lanternhost::SetHostProgramNameForTesting(std::wstring(L"Lanternhost"));
  const std::string plan = hosttest::Machine().Native("plan.mpp");
  // The plan must exist on disk under the machine's native path before the association can be
  // tried.
  std::ofstream(plan) << "plan";
  SetFileAssociation(L".mpp", L"/opt/planner/planner");
  std::vector<std::wstring> started;
  ScopedStartInterceptor starts([&](const StartRequest& r) {
    started.push_back(r.program);
    StartResult result;
    // Only WINPROJ.EXE fails to start, so the host goes on to the associated program, and both
    // start requests are recorded in order.
    result.error = r.program == L"WINPROJ.EXE" ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
    return result;
  });
  EXPECT_EQ(host_->CallApp2OpenFile(QUERY_OPEN, List({Utf8ToWide(plan)}), List({Header(L"1")})), S_OK);
  EXPECT_EQ(started, (std::vector<std::wstring>{L"WINPROJ.EXE", L"/opt/planner/planner"}));
  EXPECT_EQ(log_.opens.size(), 1u);

  // No program associated either: nothing is opened, and the failure names the program.
  SetFileAssociation(L".mpp", L"");
  // The recorded starts and opens are cleared so that the second half checks only the call made
  // with no associated program.
  started.clear();
  log_.opens.clear();
  HRESULT hr = host_->CallApp2OpenFile(QUERY_OPEN, List({Utf8ToWide(plan)}), List({Header(L"1")}));
  EXPECT_FAILED(hr);
  EXPECT_NE(TakeErrorDescription().find(L"WINPROJ.EXE"), std::wstring::npos);
  EXPECT_TRUE(log_.opens.empty());
  // Removes the plan file created at the start of the test.
  std::remove(plan.c_str());
}

TEST_F(OfficeApps, HeaderZeroDecidesReadOnlyForTheWholeList) {
  ScopedStartInterceptor starts([](const StartRequest&) { return StartResult{}; });
  // The first header is "0", so the whole list opens read-only even though the second header is
  // "1".
  EXPECT_EQ(host_->CallApp2OpenFile(QUERY_VIEW, List({L"a.txt", L"b.txt"}), List({Header(L"0"), Header(L"1")})), S_OK);
  ASSERT_EQ(log_.opens.size(), 1u);
  EXPECT_TRUE(log_.opens[0].readOnly);
  // The header "x" is not "0", so the open is not read-only. This event is opens[1] because the
  // log was not cleared after the first call.
  EXPECT_EQ(host_->CallApp2OpenFile(QUERY_VIEW, List({L"a.txt"}), List({Header(L"x")})), S_OK);
  EXPECT_FALSE(log_.opens[1].readOnly);
  // No first file: an error to the caller.
  EXPECT_EQ(host_->CallApp2OpenFile(QUERY_VIEW, List({}), List({Header(L"1")})), lanternhost::kSubscriptOutOfRange);
}

TEST_F(OfficeApps, TheHubsOpenCallbackReachesTheSinksAlsoDuringAHubCall) {
  std::wstring status;
  ASSERT_EQ(Connect(host_.get(), &status), S_OK);
  ScopedStartInterceptor starts([](const StartRequest&) { return StartResult{}; });
  // An empty list does nothing.
  EXPECT_EQ(Hub().FireOpen(QUERY_OPEN, _variant_t(), List({})), S_OK);
  EXPECT_EQ(Hub().FireOpen(QUERY_OPEN, List({}), List({})), S_OK);
  EXPECT_TRUE(log_.opens.empty());

  // The user opens a document from the query window while the host waits in IOpen.
  Hub().Script().answers[L"Query"] = fakehub::Answer::Ok().During([this] {
    EXPECT_EQ(Hub().FireOpenDV(QUERY_OPEN, List({L"C:\\d\\n.txt"}), List({Header(L"0")})), S_OK);
  });
  IDispatch* caller = nullptr;
  EXPECT_EQ(host_->IOpen(&caller), S_OK);
  ASSERT_EQ(log_.opens.size(), 1u);
  EXPECT_EQ(log_.opens[0].files, std::vector<std::wstring>{L"C:\\d\\n.txt"});
  EXPECT_TRUE(log_.opens[0].readOnly);

  // A program that cannot be started: the hub's callback gets a failure naming it.
  ScopedStartInterceptor fails([](const StartRequest&) {
    StartResult r;
    r.error = ERROR_FILE_NOT_FOUND;
    return r;
  });
  // The failed start leaves the log at the single earlier event, and the hub's callback error
  // names EXCEL.EXE.
  EXPECT_FAILED(Hub().FireOpen(QUERY_OPEN, List({L"C:\\d\\a.xls"}), List({Header(L"1")})));
  EXPECT_NE(Hub().LastCallbackError().find(L"EXCEL.EXE"), std::wstring::npos);
  EXPECT_EQ(log_.opens.size(), 1u);
}

TEST_F(OfficeApps, CountsVisibleWordExcelAndPowerPointWindows) {
  SHORT count = -1;
  EXPECT_EQ(host_->OfficeApplsCount(&count), S_OK);
  // Windows already on the machine are counted into before; each later count is taken relative to
  // it.
  const SHORT before = count;
  Window(L"OpusApp", L"a.doc - Microsoft Word");
  Window(L"OpusApp", L"b.doc - Microsoft Word");
  Window(L"OpusApp", L"c.doc - Microsoft Word");
  Window(L"XLMain", L"Microsoft Excel - Book1", false);           // hidden
  Window(L"X", L"Microsoft Excel and Microsoft PowerPoint");       // counts twice
  Window(L"rctrl_renwnd32", L"Inbox - Microsoft Outlook");         // counts
  Window(L"X", L"microsoft word");                                 // case counts
  EXPECT_EQ(host_->OfficeApplsCount(&count), S_OK);
  EXPECT_EQ(count - before, 6);
  // TrimAtNull cuts at the first embedded null: the 5-character string "ab\0cd" becomes "ab".
  EXPECT_EQ(lanternhost::TrimAtNull(std::wstring(L"ab\0cd", 5)), L"ab");
}

// The Office applications themselves: each one's main window counts while the application is
// visible, whatever its own Visible property takes (a boolean, or PowerPoint's tri-state number);
// Outlook and Project count too, for their add-ins share the connection.
TEST_F(OfficeApps, CountsTheMainWindowsOfTheVisibleOfficeApplications) {
  // The test needs the Office applications available; it stops if ScopedOffice fails.
  office::ScopedOffice office;
  ASSERT_EQ(office.Result(), S_OK);
  SHORT count = -1;
  ASSERT_EQ(host_->OfficeApplsCount(&count), S_OK);
  const SHORT before = count;
  struct Case {
    const wchar_t* progId;
    _variant_t shown, hidden;  // what the application's Visible is set to
    int counted;               // while it is visible
  } cases[] = {
      {L"Word.Application", _variant_t(true), _variant_t(false), 1},
      {L"Excel.Application", _variant_t(true), _variant_t(false), 1},
      {L"PowerPoint.Application", _variant_t(-1L), _variant_t(0L), 1},  // msoTrue, msoFalse
      {L"PowerPoint.Application", _variant_t(true), _variant_t(false), 1},
      {L"MSProject.Application", _variant_t(true), _variant_t(false), 1},
      {L"Outlook.Application", _variant_t(), _variant_t(), 1},  // started by the user, no Visible of its own
  };
  lanternhost::SetHostProgramNameForTesting(L"Lanternhost");
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.progId));
    CLSID clsid{};
    ComPtr<IDispatch> app;
    // The Outlook case has no Visible value, so Outlook is started as a program first, and its
    // automation object is then created.
    if (c.shown.vt == VT_EMPTY) {
      ASSERT_TRUE(StartProgram(L"OUTLOOK.EXE", {}).Started());
    }
    ASSERT_EQ(CLSIDFromProgID(c.progId, &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(app.put())), S_OK);
    // An application started by automation is not counted until its Visible property is set to the
    // shown value.
    if (c.shown.vt != VT_EMPTY) {
      ASSERT_EQ(host_->OfficeApplsCount(&count), S_OK);
      EXPECT_EQ(count - before, 0) << "started by automation, hidden";
      officetest::Put(app.get(), L"Visible", c.shown);
    }
    ASSERT_EQ(host_->OfficeApplsCount(&count), S_OK);
    EXPECT_EQ(count - before, c.counted) << "visible";
    // Hiding the application again brings the count back to the baseline. Outlook skips this check
    // because it has no hidden value.
    if (c.hidden.vt != VT_EMPTY) {
      officetest::Put(app.get(), L"Visible", c.hidden);
      ASSERT_EQ(host_->OfficeApplsCount(&count), S_OK);
      EXPECT_EQ(count - before, 0) << "hidden again";
    }
    // Once the application quits, its window no longer counts.
    officetest::Call(app.get(), L"Quit");
    ASSERT_EQ(host_->OfficeApplsCount(&count), S_OK);
    EXPECT_EQ(count - before, 0) << "ended";
  }

  // Project's windows count only where the host serves Project documents.
  lanternhost::SetHostProgramNameForTesting(L"Lanternplug");
  Window(L"JWinproj-WhimperMainClass", L"Microsoft Project - plan.mpp");
  ASSERT_EQ(host_->OfficeApplsCount(&count), S_OK);
  EXPECT_EQ(count - before, 0);
  lanternhost::SetHostProgramNameForTesting(L"Lanternhost");
  ASSERT_EQ(host_->OfficeApplsCount(&count), S_OK);
  EXPECT_EQ(count - before, 1);
}

}  // namespace office_apps_test
}  // namespace
