// What the add-in core's tests share: a machine of their own (registry, the user's profile with the
// Office integration's folder, "OfficeResources.xml" and "VIXOfficeConfig.xml", the library's path),
// the Office stand-in, a headless backend, the designer doubles, the host registered for activation
// in this process with the hub double, and two simulated Office processes (the first current).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Interfaces/Lanternhost.h"
#include "Lanternhost/CMain.h"
#include "Lanternhost/HostModule.h"
#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/ApplRegistration.h"
#include "Lanternplug/Core/Connections.h"
#include "Lanternplug/Core/OfficeProcess.h"
#include "Lanternplug/Core/VixOffice.h"
#include "Lanternplug/testsupport/AddinState.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/Remote.h"
#include "Platform/Office/Office.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Ui/Headless.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Path.h"
#include "Platform/Win/testsupport/ScopedVariable.h"
#include "Platform/Win/testsupport/TestFolder.h"
#include "testing/fakehub/FakeHub.h"
#include "testing/officeaddin/Designers.h"

namespace coretest {

namespace fs = std::filesystem;

// One folder for the whole test program: the host keeps its profile folder for the process.
inline TestFolder& Machine() {
  static TestFolder folder;
  return folder;
}

inline void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The Office log switched on for one test ("VixOfficeLog.WriteToLog" registered, VIX_OFFICE_LOG
// set), starting from an empty file; switched off again at the end.
class LogOn {
 public:
  LogOn() {
    EXPECT_EQ(RegisterServerLibrary(VIXOFFICELOG_MODULE_PATH, true), S_OK);
    ResetLogForTesting();
    file_ = fs::path(WideToUtf8(ResolvePath(CVixOfficeLog::LogFilePath())));
    fs::create_directories(file_.parent_path());
    Clear();
  }
  ~LogOn() {
    ResetLogForTesting();
    RegisterServerLibrary(VIXOFFICELOG_MODULE_PATH, false);
  }
  LogOn(const LogOn&) = delete;
  LogOn& operator=(const LogOn&) = delete;

  // Empties the log: the next line starts a new file.
  void Clear() {
    std::error_code ignored;
    fs::remove(file_, ignored);
  }

  // The texts of the log's lines that hold `part` (all lines for an empty one), each with its kind's
  // mark ("+" entry, "-" exit, "***" error, none for a call line) and without the writer's
  // indentation or the date after the text.
  std::vector<std::wstring> Lines(const std::wstring& part = L"") const {
    std::vector<std::wstring> out;
    std::istringstream in(ReadText(file_));
    for (std::string line; std::getline(in, line);) {
      std::wstring text = Utf8ToWide(line.substr(0, line.find('\t')));
      text.erase(0, text.find_first_not_of(L' '));
      if (text.find(part) != std::wstring::npos) out.push_back(std::move(text));
    }
    return out;
  }

 private:
  ScopedVariable logOn_{L"VIX_OFFICE_LOG", L"ON"};
  fs::path file_;
};

inline const char* kConfig =
    "<?xml version=\"1.0\"?>\n<VIXOfficeConfig>\n  <PREFRENCES>\n    <CHK_MANUAL_ID>0</CHK_MANUAL_ID>\n"
    "    <PI_RENAME_FILE>1</PI_RENAME_FILE>\n  </PREFRENCES>\n  <OFFICE_INTEG_VERSION>5.1 (build "
    "7)</OFFICE_INTEG_VERSION>\n"
    "</VIXOfficeConfig>\n";

inline _variant_t List(const std::vector<std::wstring>& items) { return testarrays::MakeList(0, items, VT_VARIANT); }

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    TestFolder& m = Machine();
    static int run = 0;
    run_ = "run" + std::to_string(++run);
    fs::create_directories(m.Native(run_ + "/registry"));
    SetRegistryFolder(m.Native(run_ + "/registry"));
    SetComRuntimeFolder(m.Native(run_ + "/com"));
    appDir_ = fs::path(m.Native("AppData/OXAPLM/ZARoderi2000"));
    fs::create_directories(appDir_);
    fs::copy_file(OFFICE_RESOURCES_PATH, appDir_ / "OfficeResources.xml", fs::copy_options::overwrite_existing);
    WriteText(appDir_ / "VIXOfficeConfig.xml", kConfig);
    SetEnvironmentVariable(L"PLATFORM_APPDATA", std::optional<std::wstring_view>(m.Wide(L"AppData")));
    SetEnvironmentVariable(L"APPDATA", std::optional<std::wstring_view>(m.Wide(L"AppData")));
    SetEnvironmentVariable(L"PLATFORM_COM_INPROC_LOCAL_SERVERS", std::optional<std::wstring_view>(L"1"));
    SetEnvironmentVariable(L"PLATFORM_USER_NAME", std::optional<std::wstring_view>(L"jdoe"));
    SetSpecialFolder(CSIDL_APPDATA, m.Wide(L"AppData"));
    fs::create_directories(m.Native("bin"));
    addintest::StartAddinState(m.Wide(L"bin/libLanternplug.so"));
    mResources::InitResources();
    backend_ = std::make_shared<ui::HeadlessBackend>();
    scope_ = std::make_unique<ui::ScopedBackend>(backend_);
    office_ = std::make_unique<office::ScopedOffice>();
    designers_ = std::make_unique<addindouble::ScopedDesigners>();
    ASSERT_EQ(designers_->Result(), S_OK);
    ASSERT_EQ(RegisterServerLibrary(LINKWEAVE_LIBRARY_PATH, true), S_OK);
    ASSERT_EQ(lanternhost::RegisterHost(Utf8ToWide(LANTERNHOST_PROGRAM_PATH), lanternhost::HostLibraryPath()), S_OK);
    hub_ = std::make_unique<fakehub::FakeHub>();
    current_ = std::make_unique<officecore::ScopedProcess>(first_);
    // The host's waits after starting an application pass at once.
    lanternhost::SetHostClock({[this] { return now_; }, [this](DWORD ms) { now_ += ms / 1000.0; }});
  }

  void TearDown() override {
    for (officecore::OfficeProcess* p : {&first_, &second_}) Forget(*p);
    current_.reset();
    office_.reset();
    lanternhost::SetHostClock({});
    hub_.reset();
    designers_.reset();
    office_.reset();
    scope_.reset();
    addintest::EndAddinState();
    SetSpecialFolder(CSIDL_APPDATA, std::nullopt);
    for (const wchar_t* v : {L"PLATFORM_COM_INPROC_LOCAL_SERVERS", L"APPDATA", L"PLATFORM_APPDATA"})
      SetEnvironmentVariable(v, std::nullopt);
    SetComRuntimeFolder("");
    SetRegistryFolder("");
    if (initialised_) CoUninitialize();
  }

  static void Forget(officecore::OfficeProcess& p) {
    officecore::ScopedProcess scope(p);
    p.mobjVixOffice = nullptr;
    p.wordDesigner = p.excelDesigner = p.powerPointDesigner = p.outlookDesigner = p.projectDesigner = nullptr;
    p.pictures.clear();
  }

  // The shared host object the first proxy made (null when none).
  ComPtr<_CMain> Host(officecore::OfficeProcess& p) {
    return p.mobjVixOffice ? ComPtr<_CMain>(p.mobjVixOffice->Host()) : nullptr;
  }

  fs::path Work(const std::string& name) const { return fs::path(Machine().Native(run_ + "/work")) / name; }
  std::wstring WorkW(const std::string& name) const { return Utf8ToWide(Work(name).string()); }

  ui::HeadlessBackend& Script() { return *backend_; }
  addindouble::ScopedDesigners& Designers() { return *designers_; }
  fakehub::FakeHub& Hub() { return *hub_; }

  // A document made through the stand-in (Word, Excel or PowerPoint by the extension), saved and
  // closed.
  std::wstring MakeDocument(const std::string& name) {
    const fs::path p = Work(name);
    fs::create_directories(p.parent_path());
    const std::string ext = p.extension().string();
    const wchar_t* progId = ext == ".xls"   ? L"Excel.Application"
                            : ext == ".ppt" ? L"PowerPoint.Application"
                                            : L"Word.Application";
    const wchar_t* collection = ext == ".xls" ? L"Workbooks" : ext == ".ppt" ? L"Presentations" : L"Documents";
    ComPtr<IDispatch> app;
    EXPECT_EQ(office::GetObject(L"", progId, app.put()), S_OK);
    _variant_t docs, doc;
    EXPECT_EQ(DispatchInvoke(app.get(), collection, DISPATCH_PROPERTYGET, {}, &docs), S_OK);
    EXPECT_EQ(DispatchInvoke(docs.pdispVal, L"Add", DISPATCH_METHOD, {}, &doc), S_OK);
    const std::wstring path = Utf8ToWide(p.string());
    EXPECT_EQ(DispatchInvoke(doc.pdispVal, L"SaveAs", DISPATCH_METHOD, {_variant_t(path.c_str())}, nullptr), S_OK);
    EXPECT_EQ(DispatchInvoke(doc.pdispVal, L"Close", DISPATCH_METHOD, {}, nullptr), S_OK);
    DispatchInvoke(app.get(), L"Quit", DISPATCH_METHOD, {}, nullptr);
    return path;
  }

  static std::wstring Header(const std::wstring& name, const std::wstring& editable = L"1") {
    return L"<PdmDocHeader><EDITABLE>" + editable +
           L"</EDITABLE><LOCKED_DATE></LOCKED_DATE><LOCKED_TIME></LOCKED_TIME>"
           L"<DOC><DOC_KEY>D-1</DOC_KEY><REVISION>A</REVISION><STATUS>IN_WORK</STATUS><AUTHOR>jdoe</AUTHOR></DOC>"
           L"<ITEM><ITEM_KEY>I-1</ITEM_KEY><REVISION>B</REVISION><STATUS>IN_WORK</STATUS></ITEM>"
           L"<DATASET><DSET_KEY>S-1</DSET_KEY><REVISION>3</REVISION><DSET_NAME>" +
           name + L"</DSET_NAME></DATASET></PdmDocHeader>";
  }

  double now_ = 100.0;
  std::string run_;
  fs::path appDir_;
  officecore::OfficeProcess first_, second_;
  std::unique_ptr<officecore::ScopedProcess> current_;
  std::shared_ptr<ui::HeadlessBackend> backend_;
  std::unique_ptr<ui::ScopedBackend> scope_;
  std::unique_ptr<office::ScopedOffice> office_;
  std::unique_ptr<addindouble::ScopedDesigners> designers_;
  std::unique_ptr<fakehub::FakeHub> hub_;
  bool initialised_ = false;
};

}  // namespace coretest
