// What the host's tests share: a machine of their own (registry, profile folder, the generator and
// the host registered, in-process activation of local servers), the hub double, and add-in sinks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Interfaces/Lanternhost.h"
#include "Interfaces/VixOfficeLog.h"
#include "Lanternhost/CHubrelay.h"
#include "Lanternhost/CMain.h"
#include "Lanternhost/HostModule.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/Remote.h"
#include "Platform/Com/Rot.h"
#include "Platform/Com/testsupport/LocalServerProcesses.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/testsupport/TestFolder.h"
#include "testing/fakehub/FakeHub.h"

#define EXPECT_FAILED(expr) EXPECT_TRUE(FAILED(expr))

namespace hosttest {

// One folder for the whole test program: the host keeps its profile folder for the process.
inline TestFolder& Machine() {
  static TestFolder folder;
  return folder;
}

// The host's lines of the Office log ("VixOffice:CMain ..."), each cut before its date and time.
inline std::vector<std::string> HostLogLines() {
  std::ifstream in(Machine().Native("AppData/OXAPLM/ZARoderi2000/Log/VIXOfficeLog.txt"), std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.find("VixOffice:CMain ") == std::string::npos) continue;
    lines.push_back(line.substr(0, line.find("\t Date:")));
  }
  return lines;
}

// The host program beside this test program: each test runs from a program folder of its own, with
// the programs it starts linked beside it, so that what a program keeps beside itself is that test's.
inline std::wstring HostProgramPath() {
  const std::wstring self = GetProgramFilePath();
  return self.substr(0, self.find_last_of(L'/') + 1) + L"Lanternhost";
}

inline std::wstring Header(const std::wstring& editable, const std::wstring& status = L"IN_WORK",
                           const std::wstring& datasetName = L"report.doc") {
  return L"<PdmDocHeader><EDITABLE>" + editable +
         L"</EDITABLE><LOCKED_DATE></LOCKED_DATE><LOCKED_TIME></LOCKED_TIME>"
         L"<DOC><DOC_KEY>D-1</DOC_KEY><REVISION>A</REVISION><STATUS>" + status +
         L"</STATUS><AUTHOR>jdoe</AUTHOR></DOC>"
         L"<ITEM><ITEM_KEY>I-1</ITEM_KEY><REVISION>B</REVISION><STATUS>IN_WORK</STATUS></ITEM>"
         L"<DATASET><DSET_KEY>S-1</DSET_KEY><REVISION>3</REVISION><DSET_NAME>" + datasetName +
         L"</DSET_NAME></DATASET></PdmDocHeader>";
}

inline _variant_t List(const std::vector<std::wstring>& items) { return testarrays::MakeList(0, items, VT_VARIANT); }

inline std::wstring Text(const VARIANT& v) {
  _variant_t copy;
  if (FAILED(VariantChangeType(&copy, &v, 0, VT_BSTR))) return L"<not a text>";
  return BstrToWstring(copy.bstrVal);
}

inline std::wstring Element(const VARIANT& list, LONG index) {
  const VARIANT* v = list.vt == (VT_BYREF | VT_VARIANT) ? list.pvarVal : &list;
  if (!(v->vt & VT_ARRAY)) return L"<no list>";
  if ((v->vt & VT_TYPEMASK) == VT_BSTR) {
    BSTR s = nullptr;
    if (FAILED(SafeArrayGetElement(v->parray, &index, &s))) return L"<none>";
    std::wstring t = BstrToWstring(s);
    SysFreeString(s);
    return t;
  }
  VARIANT cell;
  VariantInit(&cell);
  if (FAILED(SafeArrayGetElement(v->parray, &index, &cell))) return L"<none>";
  std::wstring t = Text(cell);
  VariantClear(&cell);
  return t;
}

inline std::wstring Cell(const VARIANT& table, LONG first, LONG second) {
  LONG at[2] = {first, second};
  VARIANT cell;
  VariantInit(&cell);
  if (!(table.vt & VT_ARRAY) || FAILED(SafeArrayGetElement(table.parray, at, &cell))) return L"<none>";
  std::wstring t = Text(cell);
  VariantClear(&cell);
  return t;
}

// What an add-in's sink received.
struct SinkLog {
  std::vector<LONG> states;
  struct Open {
    LONG action;
    std::vector<std::wstring> files;
    bool readOnly, excel;
  };
  std::vector<Open> opens;
  std::vector<SHORT> messageAnswersSeen;
  int closeReleasedFiles = 0;  // the host declares this event and never raises it
};

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each case's log object is made under its own settings and registry.
    lanternhost::ResetHostLogForTesting();
    initialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    TestFolder& m = Machine();
    static int run = 0;
    const std::string sub = "run" + std::to_string(++run);
    std::filesystem::create_directories(m.Native(sub + "/registry"));
    std::filesystem::create_directories(m.Native("AppData/OXAPLM/ZARoderi2000"));
    SetRegistryFolder(m.Native(sub + "/registry"));
    comFolder_ = m.Native(sub + "/com");
    SetComRuntimeFolder(comFolder_);
    SetEnvironmentVariable(L"PLATFORM_APPDATA", std::optional<std::wstring_view>(m.Wide(L"AppData")));
    SetEnvironmentVariable(L"PLATFORM_COM_INPROC_LOCAL_SERVERS", std::optional<std::wstring_view>(L"1"));
    SetEnvironmentVariable(L"PLATFORM_USER_NAME", std::optional<std::wstring_view>(L"jdoe"));
    SetSpecialFolder(CSIDL_APPDATA, m.Wide(L"AppData"));
    ASSERT_EQ(RegisterServerLibrary(LINKWEAVE_LIBRARY_PATH, true), S_OK);
    ASSERT_EQ(lanternhost::RegisterHost(HostProgramPath(), lanternhost::HostLibraryPath()), S_OK);
    hub_ = std::make_unique<fakehub::FakeHub>();
  }

  void TearDown() override {
    hub_.reset();
    lanternhost::ResetHostLogForTesting();
    lanternhost::SetHostClock({});
    lanternhost::SetHostProgramNameForTesting(std::nullopt);
    SetSpecialFolder(CSIDL_APPDATA, std::nullopt);
    SetEnvironmentVariable(L"PLATFORM_COM_INPROC_LOCAL_SERVERS", std::nullopt);
    SetComRuntimeFolder("");
    SetRegistryFolder("");
    if (initialised_) CoUninitialize();
  }

  ComPtr<_CMain> NewMain() {
    ComPtr<_CMain> made;
    EXPECT_EQ(CoCreateInstance(CLSID_CMain, nullptr, CLSCTX_LOCAL_SERVER, made.put()), S_OK);
    return made;
  }

  // An add-in's sink advised on the host object, logging what it receives.
  ComPtr<EventSink> Attach(_CMain* host, SinkLog* log, SHORT answer = 6) {
    ComPtr<EventSink> sink = CreateInstance<EventSink>(DIID___CMain, &kCMainEventsTable);
    sink->On(DISPID_CMAIN_STATECHANGED, [log](std::span<VARIANT> args) { log->states.push_back(args[0].lVal); });
    sink->On(DISPID_CMAIN_OPENFILE, [log](std::span<VARIANT> args) {
      SinkLog::Open open{args[0].lVal, {}, args[3].boolVal != VARIANT_FALSE, args[4].boolVal != VARIANT_FALSE};
      const VARIANT& files = args[1];
      if (files.vt & VT_ARRAY) {
        LONG lower = 0, upper = -1;
        SafeArrayGetLBound(files.parray, 1, &lower);
        SafeArrayGetUBound(files.parray, 1, &upper);
        for (LONG i = lower; i <= upper; ++i) open.files.push_back(Element(files, i));
      }
      log->opens.push_back(open);
    });
    sink->On(DISPID_CMAIN_MESSAGEBOX, [log, answer](std::span<VARIANT> args) {
      log->messageAnswersSeen.push_back(*args[3].piVal);
      *args[3].piVal = answer;
    });
    sink->On(DISPID_CMAIN_CLOSERELEASEDFILES, [log](std::span<VARIANT>) { ++log->closeReleasedFiles; });
    EXPECT_EQ(sink->Connect(host), S_OK);
    return sink;
  }

  // IConnect with the usual arguments.
  HRESULT Connect(_CMain* host, std::wstring* status, const wchar_t* change = L"False", bool piRename = false) {
    BSTR tag = SysAllocString(L"T"), user = SysAllocString(L"jdoe"), project = SysAllocString(L"P");
    BSTR result = SysAllocString(L"unchanged");
    LONG role = 0;
    HRESULT hr = host->IConnect(_bstr_t(L"VIX"), _bstr_t(L"MSOffice"), _bstr_t(L"11"), _bstr_t(L"pdm-host"),
                                _bstr_t(L"secret"), _bstr_t(change), &tag, &user, &project, &role,
                                _bstr_t(L"C:\\Work\\Open"), _bstr_t(L"C:\\Work\\View"), VARIANT_TRUE, &result,
                                piRename ? VARIANT_TRUE : VARIANT_FALSE);
    if (status) *status = BstrToWstring(result);
    for (BSTR b : {tag, user, project, result}) SysFreeString(b);
    return hr;
  }

  fakehub::FakeHub& Hub() { return *hub_; }

  // What a local server started from here wrote to its output (a sanitizer's report, say).
  std::string ServerOutput(const std::string& program) const {
    return localservertest::ServerOutput(comFolder_, program);
  }

  std::unique_ptr<fakehub::FakeHub> hub_;
  std::string comFolder_;
  bool initialised_ = false;
};

}  // namespace hosttest
