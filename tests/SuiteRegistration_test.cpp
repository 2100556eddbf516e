// The whole suite installed into one empty registry: every in-process server registers itself
// (DllRegisterServer), the hub and the Office host by their "RegServer" switch. The registry then
// lists every class of the suite, each under the ProgID "<library>.<class>" with its class id and a
// type library that is registered too; the native classes also carry the version-dependent ProgID
// "<library>.<class>.1", and the in-process ones the apartment threading model; created, an
// in-process class starts no thread of its own. Unregistering every module leaves no class of the
// suite behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Process.h"
#include "Platform/Win/testsupport/TestFolder.h"

namespace {
namespace suite_registration_test {

namespace fs = std::filesystem;

// The in-process servers of the suite, by the file the build makes of each.
const char* const kLibraries[] = {
    "libLinkweave.so",   "libVariantdesk.so", "libAccordial.so", "libMainpick.so", "libHubrelayAttrs.so",
    "libBenchview.so",   "libPagestrip.so",   "libRowpane.so",   "libGlimpsa.so",  "libTreesmith.so",
    "libCreditpane.so",  "libGuidepost.so",   "libLanternplug.so", "libVixOfficeLog.so",
};
// The local servers, which register themselves when started with the switch.
const char* const kPrograms[] = {"Hubrelay", "Lanternhost"};

// Office: the classes of the Office host, the Office add-in library and the about box, which have
// one ProgID only.
enum class Kind { Native, Office };

struct ExpectedClass {
  const wchar_t* progId;  // version-independent
  Kind kind;
  bool localServer;
  // In-process: the threading model its registration declares. The dialog classes of Accordial,
  // Mainpick and HubrelayAttrs and the generator DependencyGen1 declare none, so that they live in
  // the process's main single-threaded apartment.
  const wchar_t* threading = L"Apartment";
};

// Every COM class the suite offers, with the component library that registers it.
const ExpectedClass kExpected[] = {
    {L"Hubrelay.HubrelayApp", Kind::Native, true},
    {L"Hubrelay.Addin2Xml", Kind::Native, true},
    {L"Hubrelay.callbackCP", Kind::Native, true},
    {L"Hubrelay.PDM2Hubrelay", Kind::Native, true},
    {L"Linkweave.LinkweaveCreator", Kind::Native, false},
    {L"Linkweave.DependencyGen", Kind::Native, false},
    {L"Linkweave.DependencyGen1", Kind::Native, false, L""},
    {L"Linkweave.PdmDocHeader", Kind::Native, false},
    {L"Linkweave.PdmObjectGen", Kind::Native, false},
    {L"Linkweave.PdmTree", Kind::Native, false},
    {L"Variantdesk.VariantsOccurrences", Kind::Native, false},
    {L"Variantdesk.PdmObjectID", Kind::Native, false},
    {L"Accordial.TakeOwnershipList", Kind::Native, false, L""},
    {L"Accordial.SyncReport", Kind::Native, false, L""},
    {L"Accordial.SelectiveCheckOutList", Kind::Native, false, L""},
    {L"Mainpick.SelectMainItem", Kind::Native, false, L""},
    {L"HubrelayAttrs.CadHeaderList", Kind::Native, false, L""},
    {L"Benchview.PdmWorkspace", Kind::Native, false},
    {L"Pagestrip.PdmTabs", Kind::Native, false},
    {L"Rowpane.PdmList", Kind::Native, false},
    {L"Glimpsa.PdmPicture", Kind::Native, false},
    {L"Glimpsa.PdmThumbnails", Kind::Native, false},
    {L"Treesmith.GenerateTree", Kind::Native, false},
    {L"Treesmith.IntegrationApi", Kind::Native, false},
    {L"Guidepost.PdmHelp", Kind::Native, false},
    {L"Creditpane.ICreditpane", Kind::Office, false},
    {L"VixOffice.CMain", Kind::Office, true},
    {L"VixOffice.CVixOfficeLog", Kind::Office, true},
    {L"VixOfficeAddin.dsrWord", Kind::Office, false},
    {L"VixOfficeAddin.dsrExcel", Kind::Office, false},
    {L"VixOfficeAddin.dsrPowerPoint", Kind::Office, false},
    {L"VixOfficeAddin.dsrProject", Kind::Office, false},
    {L"VixOfficeAddin.dsrOutlook", Kind::Office, false},
    {L"VixOfficeAddin.CPdmDocHeader", Kind::Office, false},
    {L"VixOfficeAddin.clsPrefrences", Kind::Office, false},
    {L"VixOfficeAddin.clsLinkToObject", Kind::Office, false},
    {L"VixOfficeAddin.clsManualId", Kind::Office, false},
    {L"VixOfficeAddin.clsDefultsWrapper", Kind::Office, false},
    {L"VixOfficeAddin.CVixOfficeLog", Kind::Office, false},
};
// Registered beside them: the stand-in of the outside log writer that the Office deliverables
// create by this name.
const wchar_t* const kOutsideStandIns[] = {L"VixOfficeLog.WriteToLog"};

std::wstring Value(const std::wstring& key, const std::wstring& name = L"") {
  std::wstring out;
  return RegGetString(HKEY_CLASSES_ROOT, key, name, &out) == ERROR_SUCCESS ? out : L"";
}

std::vector<std::wstring> SubKeys(const std::wstring& key) {
  std::vector<std::wstring> names;
  HKEY opened = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    DWORD size = 512;
    if (RegEnumKeyEx(opened, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  RegCloseKey(opened);
  return names;
}

// What the registry says of one class id.
struct ClassEntry {
  std::wstring clsid;
  std::wstring progId;       // CLSID\{...}\ProgID
  std::wstring independent;  // CLSID\{...}\VersionIndependentProgID
  std::wstring inproc;       // the library's path
  std::wstring local;        // the program's path
  std::wstring threading;
  std::wstring typeLib;
};

std::map<std::wstring, ClassEntry> ClassesByIndependentProgId() {
  std::map<std::wstring, ClassEntry> classes;
  for (const std::wstring& clsid : SubKeys(L"CLSID")) {
    const std::wstring key = L"CLSID\\" + clsid;
    ClassEntry e;
    e.clsid = clsid;
    e.progId = Value(key + L"\\ProgID");
    e.independent = Value(key + L"\\VersionIndependentProgID");
    e.inproc = Value(key + L"\\InprocServer32");
    e.local = Value(key + L"\\LocalServer32");
    e.threading = Value(key + L"\\InprocServer32", L"ThreadingModel");
    e.typeLib = Value(key + L"\\TypeLib");
    const std::wstring name = e.independent.empty() ? e.progId : e.independent;
    classes[name.empty() ? L"(no ProgID) " + clsid : name] = e;
  }
  return classes;
}

// The threads of this process.
std::size_t ThreadCount() {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/task", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

class SuiteRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    initialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    folder_ = fs::path(WideToUtf8(GetModuleFileName(nullptr))).parent_path();
    // The programs started below read the same registry as this process.
    ::setenv("PLATFORM_REGISTRY_DIR", registry_.Native().c_str(), 1);
    SetRegistryFolder(registry_.Native());
  }
  void TearDown() override {
    SetRegistryFolder("");
    ::unsetenv("PLATFORM_REGISTRY_DIR");
    if (initialised_) CoUninitialize();
  }

  // Registers or unregisters every module of the suite; each must succeed.
  void RegisterEverything(bool doRegister) {
    for (const char* library : kLibraries) {
      SCOPED_TRACE(library);
      EXPECT_EQ(RegisterServerLibrary((folder_ / library).string(), doRegister), S_OK)
          << WideToUtf8(GetLastActivationError());
    }
    for (const char* program : kPrograms) {
      SCOPED_TRACE(program);
      StartOptions options;
      options.wait = true;
      options.waitTimeoutMs = 30000;
      const StartResult run = StartProgram(Utf8ToWide((folder_ / program).string()),
                                           {doRegister ? L"/RegServer" : L"/UnregServer"}, options);
      ASSERT_TRUE(run.Started()) << run.error;
      EXPECT_FALSE(run.timedOut);
      EXPECT_EQ(run.exitCode.value_or(~0u), 0u);
    }
  }

  fs::path folder_;
  TestFolder registry_;
  bool initialised_ = false;
};

TEST_F(SuiteRegistration, EveryClassIsRegisteredUnderItsLibrarysNameWithClassIdAndTypeLibrary) {
  RegisterEverything(true);
  const std::map<std::wstring, ClassEntry> classes = ClassesByIndependentProgId();

  // The listing, for whoever reads the test's output.
  std::wcout << L"classes in the registry (" << classes.size() << L"):\n";
  for (const auto& [name, e] : classes)
    std::wcout << L"  " << name << L"  " << e.clsid << L"  ProgID " << e.progId << L"  "
               << (e.local.empty() ? L"in-process, " + (e.threading.empty() ? L"no threading model" : e.threading)
                                   : std::wstring(L"local server"))
               << L"  TypeLib " << (e.typeLib.empty() ? L"-" : e.typeLib) << L"\n";

  std::set<std::wstring> expected;
  for (const ExpectedClass& c : kExpected) {
    const std::wstring progId = c.progId;
    expected.insert(progId);
    SCOPED_TRACE(WideToUtf8(progId));
    auto found = classes.find(progId);
    ASSERT_NE(found, classes.end()) << "not registered";
    const ClassEntry& e = found->second;
    // The library's name, a point and the class name, and back to the class id.
    EXPECT_EQ(Value(progId + L"\\CLSID"), e.clsid);
    CLSID fromProgId{};
    EXPECT_EQ(CLSIDFromProgID(progId.c_str(), &fromProgId), S_OK);
    EXPECT_EQ(GuidToString(fromProgId), e.clsid);
    // Native classes: the version-dependent ProgID too, as the current version.
    if (c.kind == Kind::Native) {
      EXPECT_EQ(e.independent, progId);
      EXPECT_EQ(e.progId, progId + L".1");
      EXPECT_EQ(Value(progId + L".1\\CLSID"), e.clsid);
      EXPECT_EQ(Value(progId + L"\\CurVer"), progId + L".1");
    } else {
      EXPECT_EQ(e.progId, progId);
    }
    // A type library, registered with a path for its code.
    ASSERT_FALSE(e.typeLib.empty()) << "no type library";
    const std::vector<std::wstring> versions = SubKeys(L"TypeLib\\" + e.typeLib);
    EXPECT_FALSE(versions.empty()) << "type library " << WideToUtf8(e.typeLib) << " is not registered";
    for (const std::wstring& version : versions)
      EXPECT_FALSE(Value(L"TypeLib\\" + e.typeLib + L"\\" + version + L"\\0\\win32").empty());
    // Where it is served: the hub and the Office host by their programs, the rest in-process with
    // the apartment threading model.
    if (c.localServer) {
      EXPECT_FALSE(e.local.empty());
      EXPECT_TRUE(e.inproc.empty());
    } else {
      EXPECT_TRUE(e.local.empty());
      EXPECT_FALSE(e.inproc.empty());
      EXPECT_EQ(e.threading, c.threading);
      // Created through its ProgID, it answers by name, on the caller's thread: it starts none.
      const std::size_t threadsBefore = ThreadCount();
      ComPtr<IDispatch> made;
      EXPECT_EQ(CoCreateInstance(fromProgId, nullptr, CLSCTX_INPROC_SERVER, IDispatch::kIid,
                                 reinterpret_cast<void**>(made.put())),
                S_OK)
          << WideToUtf8(GetLastActivationError());
      EXPECT_EQ(ThreadCount(), threadsBefore);
    }
  }
  // Nothing else: every class in the registry is one of the suite's, or a stand-in of an outside
  // component.
  for (const wchar_t* standIn : kOutsideStandIns) expected.insert(standIn);
  for (const auto& [name, e] : classes) EXPECT_TRUE(expected.count(name)) << WideToUtf8(name) << " is not expected";
}

// The installation folder is found through the registered program of two class ids: the message
// tables of the hub and the dialog libraries through the one under which the hub registers
// PDM2Hubrelay, the Office add-ins' pending-open file through that of Addin2Xml. Both name the hub
// program in the folder it was installed in.
TEST_F(SuiteRegistration, TheHubsRegisteredProgramNamesTheInstallationFolder) {
  RegisterEverything(true);
  for (const wchar_t* clsid : {L"{3023F0A5-17CB-11D5-8E9C-005056A6C598}", L"{55420D6F-4437-4EFC-9C21-CA25696A3251}"}) {
    SCOPED_TRACE(WideToUtf8(clsid));
    const fs::path program = WideToUtf8(Value(L"CLSID\\" + std::wstring(clsid) + L"\\LocalServer32"));
    EXPECT_EQ(program.filename(), "Hubrelay");
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(program.parent_path(), folder_, ec)) << program;
  }
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(L"Hubrelay.PDM2Hubrelay", &clsid), S_OK);
  EXPECT_EQ(GuidToString(clsid), L"{3023F0A5-17CB-11D5-8E9C-005056A6C598}");
  ASSERT_EQ(CLSIDFromProgID(L"Hubrelay.Addin2Xml", &clsid), S_OK);
  EXPECT_EQ(GuidToString(clsid), L"{55420D6F-4437-4EFC-9C21-CA25696A3251}");
}

TEST_F(SuiteRegistration, UnregisteringEveryModuleLeavesNoClassOfTheSuite) {
  RegisterEverything(true);
  RegisterEverything(false);
  for (const ExpectedClass& c : kExpected) {
    SCOPED_TRACE(WideToUtf8(c.progId));
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid), CO_E_CLASSSTRING);
  }
  EXPECT_TRUE(SubKeys(L"CLSID").empty());
  EXPECT_TRUE(SubKeys(L"TypeLib").empty());
}

}  // namespace suite_registration_test
}  // namespace
