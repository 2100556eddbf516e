/*
 * Drives PdmHelp against standins for the host services and for the shell's start, in a fixture
 * that points the registry at a folder of its own and answers scripted boxes. The fixture's
 * RunHelp returns the one page a run started, Boxes lists every box shown so far in the test, and
 * Services reaches the host-services standin, whose values, hidden members and failures each test
 * sets. The last tests register the built module and load it directly.
 */
#include "Tools/Guidepost/PdmHelp.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/ClientComponents.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Outside/Standin.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/testsupport/UiTestFixture.h"
#include "Platform/Win/Path.h"
#include "Platform/Win/testsupport/TestFolder.h"

namespace {
namespace pdm_help_test {

void Write(const std::string& path, const std::string& text) {
  // Parent folders are made first, so an index can be written straight into a nested Help folder.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class PdmHelpTest : public ui::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    // Each test gets an empty registry folder under its test folder; the previous folder is kept
    // and put back in TearDown.
    std::filesystem::create_directories(dir_.Native("registry"));
    previous_ = GetRegistryFolder();
    SetRegistryFolder(dir_.Native("registry"));
  }
  void TearDown() override {
    standins_.reset();
    SetRegistryFolder(previous_);
    HeadlessTest::TearDown();
  }
  void Host() {
    // Only tests that call Host have a host-services component; without it the launcher finds no
    // class and does nothing.
    standins_ = std::make_unique<outside::ScopedOutsideStandins>();
    ASSERT_EQ(standins_->Result(), S_OK);
  }
  outside::StandinClass& Services() { return outside::Standin(outside::kHostServicesProgId); }
  // Runs the launcher and answers each box with OK; the page it opened (empty: none).
  std::wstring RunHelp(const std::wstring& tag, const std::wstring& folder) {
    // Starts are recorded rather than carried out, so the program of the one start is the page
    // opened.
    outside::StartRecorder starts;
    ComPtr<PdmHelp> help = CreateInstance<PdmHelp>();
    EXPECT_EQ(help->Run(_bstr_t(tag.c_str()), _bstr_t(folder.c_str())), S_OK);
    auto all = starts.Starts();
    EXPECT_LE(all.size(), 1u);
    if (all.empty()) return L"";
    EXPECT_EQ(all[0].verb, L"open");
    return all[0].program;
  }
  // Boxes accumulate over the test, so counts after several runs include earlier boxes.
  std::vector<ui::ShownRecord> Boxes() { return Script().Shown(); }

  TestFolder dir_;
  std::string previous_;
  std::unique_ptr<outside::ScopedOutsideStandins> standins_;
};

// The index most tests use: with its main page the launcher opens Help/index.htm under the folder.
const char* kIndex = "<WebHelp><URL>http://help</URL><MAINPAGE>index.htm</MAINPAGE></WebHelp>";

TEST_F(PdmHelpTest, WebHelpIndexGivesTheMainPageUnderTheFolder) {
  Host();
  Write(dir_.Native("app/Help/webhelp.xml"), kIndex);
  Write(dir_.Native("Help/webhelp.xml"), "<WebHelp><MAINPAGE>up.htm</MAINPAGE></WebHelp>");
  struct Case {
    const char* what;
    std::wstring tag;
    std::wstring folder;
    std::string page;  // native path below the test folder
  };
  // Trace: "/app" gains "/" so the index is app/Help\webhelp.xml and the page app/Help/index.htm;
  // for UG_HELP "/x/" has no index, so its parent, the test folder, gives Help/up.htm.
  const Case cases[] = {
      {"trailing separator", L"OFFICE_HELP", dir_.Wide() + L"/app/", "app/Help/index.htm"},
      {"no trailing separator", L"OFFICE_HELP", dir_.Wide() + L"/app", "app/Help/index.htm"},
      {"backslash", L"OFFICE_HELP", dir_.Wide() + L"/app\\", "app/Help/index.htm"},
      {"UG_HELP with the index stays", L"UG_HELP", dir_.Wide() + L"/app/", "app/Help/index.htm"},
      {"UG_HELP without it moves up", L"UG_HELP", dir_.Wide() + L"/x/", "Help/up.htm"},
      {"UG_HELP without it, no separator", L"UG_HELP", dir_.Wide() + L"/x", "Help/up.htm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RunHelp(c.tag, c.folder), L"file://" + Utf8ToWide(dir_.Native(c.page)));
  }
  EXPECT_TRUE(Boxes().empty());
  // The host was asked for the type each time and never for a path.
  EXPECT_EQ(Services().CallsOf(L"HelpType").size(), std::size(cases));
  EXPECT_TRUE(Services().CallsOf(L"XmlHelpPath").empty());
}

// The Office add-ins pass their library's folder as a Windows path with a trailing backslash: the
// index and the page are found under it on the mapped drive, and "UG_HELP" moves up through it.
TEST_F(PdmHelpTest, AWindowsFolderWithATrailingBackslashIsUsedAsItStands) {
  Host();
  Write(dir_.Native("Apps/Office/Help/webhelp.xml"), kIndex);
  Write(dir_.Native("Apps/Help/webhelp.xml"), "<WebHelp><MAINPAGE>up.htm</MAINPAGE></WebHelp>");
  // Drive C now maps to the test folder, so the Windows paths below resolve into it until the
  // mapping is removed at the end.
  SetDriveFolder(L'C', dir_.Wide());
  struct Case {
    const char* what;
    const wchar_t* tag;
    const wchar_t* folder;
    std::string page;  // native path below the test folder
  };
  const Case cases[] = {
      {"Office help", L"OFFICE_HELP", L"C:\\Apps\\Office\\", "Apps/Office/Help/index.htm"},
      {"UG_HELP with its index", L"UG_HELP", L"C:\\Apps\\Office\\", "Apps/Office/Help/index.htm"},
      {"UG_HELP without it moves up", L"UG_HELP", L"C:\\Apps\\UG\\", "Apps/Help/up.htm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Expected URLs come from FileUrlOf itself, so they match whatever encoding the mapped native
    // paths need.
    EXPECT_EQ(RunHelp(c.tag, c.folder), FileUrlOf(Utf8ToWide(dir_.Native(c.page))));
    EXPECT_TRUE(Boxes().empty());
  }
  // A folder whose index is missing names the Windows path it tried.
  Script().Then(ui::Step::Answer(ui::Expect::Box(kHelpCaption), IDOK));
  EXPECT_EQ(RunHelp(L"OFFICE_HELP", L"C:\\Apps\\Word\\"), L"");
  ASSERT_EQ(Boxes().size(), 1u);
  // The box names the folder exactly as passed, Windows separators and all, followed by
  // Help\webhelp.xml.
  EXPECT_EQ(Boxes()[0].text, L"Error Loading file : C:\\Apps\\Word\\Help\\webhelp.xml");
  SetDriveFolder(L'C', std::nullopt);
}

// No folder given: the index is "Help\\webhelp.xml" below the current folder, and so is the page.
TEST_F(PdmHelpTest, AnEmptyFolderLooksForTheIndexBelowTheCurrentFolder) {
  Host();
  Write(dir_.Native("cwd/Help/webhelp.xml"), kIndex);
  // A second, empty folder serves as the current folder for the run that finds no index.
  std::filesystem::create_directories(dir_.Native("empty"));
  char previous[4096];
  ASSERT_TRUE(getcwd(previous, sizeof previous));
  ASSERT_EQ(chdir(dir_.Native("cwd").c_str()), 0);
  const std::wstring page = RunHelp(L"OFFICE_HELP", L"");
  ASSERT_EQ(chdir(dir_.Native("empty").c_str()), 0);
  Script().Then(ui::Step::Answer(ui::Expect::Box(kHelpCaption), IDOK));
  const std::wstring none = RunHelp(L"OFFICE_HELP", L"");
  // The previous current folder is restored before the results are checked.
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(page, FileUrlOf(Utf8ToWide(dir_.Native("cwd/Help/index.htm"))));
  EXPECT_EQ(none, L"");
  ASSERT_EQ(Boxes().size(), 1u);
  // The relative index path shows that an empty folder gets no separator and no parent lookup.
  EXPECT_EQ(Boxes()[0].text, L"Error Loading file : Help\\webhelp.xml");
}

TEST_F(PdmHelpTest, AnOtherTagNeverMovesUp) {
  Host();
  Write(dir_.Native("Help/webhelp.xml"), kIndex);
  Script().Then(ui::Step::Answer(ui::Expect::Box(kHelpCaption), IDOK));
  // Only the test folder holds an index; with a tag other than UG_HELP the launcher stays in /app/
  // and fails to load.
  EXPECT_EQ(RunHelp(L"OTHER", dir_.Wide() + L"/app/"), L"");
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text, L"Error Loading file : " + dir_.Wide() + L"/app/Help\\webhelp.xml");
  // The mask keeps the icon bits of the box type, here the information icon.
  EXPECT_EQ(Boxes()[0].type & 0xF0u, static_cast<UINT>(MB_ICONINFORMATION));
}

TEST_F(PdmHelpTest, IndexContentDecidesWhetherAnythingOpens) {
  Host();
  struct Case {
    const char* what;
    const char* index;  // null: no file
    bool box;
    std::string page;
  };
  // Malformed: the load fails and a box is shown; both empty or no elements: nothing opens; a URL
  // alone opens the Help folder; a blank in the page name is percent-encoded as %20.
  const Case cases[] = {
      {"missing", nullptr, true, ""},
      {"malformed", "<WebHelp><MAINPAGE>x.htm</WebHelp>", true, ""},
      {"both empty", "<WebHelp><URL/><MAINPAGE></MAINPAGE></WebHelp>", false, ""},
      {"no elements", "<WebHelp/>", false, ""},
      {"only the URL: the Help folder itself", "<WebHelp><URL>u</URL></WebHelp>", false, "Help"},
      {"a page with a blank", "<WebHelp><MAINPAGE>my page.htm</MAINPAGE></WebHelp>", false, "Help/my%20page.htm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder per case keeps one case's index from reaching the next.
    TestFolder app;
    if (c.index) Write(app.Native("Help/webhelp.xml"), c.index);
    // The box count before the case, since Boxes accumulates across cases.
    std::size_t before = Boxes().size();
    if (c.box) Script().Then(ui::Step::Answer(ui::Expect::Box(kHelpCaption), IDOK));
    std::wstring page = RunHelp(L"OFFICE_HELP", app.Wide());
    // app.Wide() has no trailing separator, so the launcher adds "/" and the page sits under
    // app/Help.
    EXPECT_EQ(page, c.page.empty() ? L"" : L"file://" + app.Wide() + L"/" + Utf8ToWide(c.page));
    EXPECT_EQ(Boxes().size(), before + (c.box ? 1 : 0));
  }
}

TEST_F(PdmHelpTest, XmlHelpTakesTheHostsPathAndIgnoresTheIndex) {
  Host();
  Write(dir_.Native("app/Help/webhelp.xml"), kIndex);
  Services().SetValue(L"HelpType", _variant_t(L"XML_HELP"));
  Services().SetValue(L"XmlHelpPath", _variant_t(L"http://help.example/"));
  // In XML mode the index is ignored and the page opened is the standin's answer for the tag.
  EXPECT_EQ(RunHelp(L"UG_HELP", dir_.Wide() + L"/app/"), L"http://help.example/UG_HELP");
  // An empty path, or an answer that is no text, opens nothing and shows nothing.
  Services().SetValue(L"XmlHelpPath", _variant_t(L""));
  EXPECT_EQ(RunHelp(L"OFFICE_HELP", dir_.Wide() + L"/app/"), L"");
  // A number is no text, so the path comes back empty.
  Services().SetValue(L"XmlHelpPath", _variant_t(42L));
  EXPECT_EQ(RunHelp(L"OFFICE_HELP", dir_.Wide() + L"/app/"), L"");
  // "xml_help" is not the XML mode.
  Services().SetValue(L"HelpType", _variant_t(L"xml_help"));
  EXPECT_EQ(RunHelp(L"OFFICE_HELP", dir_.Wide() + L"/app/"), L"file://" + Utf8ToWide(dir_.Native("app/Help/index.htm")));
  EXPECT_TRUE(Boxes().empty());
  // Three XML-mode runs asked for a path; the lower-case run went to the index.
  EXPECT_EQ(Services().CallsOf(L"XmlHelpPath").size(), 3u);
}

TEST_F(PdmHelpTest, HostMembersMissingFailingOrAbsent) {
  Write(dir_.Native("app/Help/webhelp.xml"), kIndex);
  // No host component: nothing at all.
  EXPECT_EQ(RunHelp(L"OFFICE_HELP", dir_.Wide() + L"/app/"), L"");
  EXPECT_TRUE(Boxes().empty());
  Host();
  // HelpType missing: the index is used, no box.
  Services().Hide(L"HelpType");
  EXPECT_EQ(RunHelp(L"OFFICE_HELP", dir_.Wide() + L"/app/"), L"file://" + Utf8ToWide(dir_.Native("app/Help/index.htm")));
  EXPECT_TRUE(Boxes().empty());
  Services().Reset();
  // XmlHelpPath missing: the driver's box, nothing opened.
  Services().SetValue(L"HelpType", _variant_t(L"XML_HELP"));
  Services().Hide(L"XmlHelpPath");
  // The driver, not the launcher, shows this box, with its own caption.
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"CComDispatchDriverCached Error"), IDOK));
  EXPECT_EQ(RunHelp(L"OFFICE_HELP", dir_.Wide() + L"/app/"), L"");
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text, L"Failed to find method XmlHelpPath");
  Services().Reset();
  // A failing member: "catch(...)".
  Services().Fail(L"HelpType", E_FAIL);
  Script().Then(ui::Step::Answer(ui::Expect::Box(kHelpCaption, L"catch(...)"), IDOK));
  EXPECT_EQ(RunHelp(L"OFFICE_HELP", dir_.Wide() + L"/app/"), L"");
  // Two boxes: the driver's earlier one and this one.
  EXPECT_EQ(Boxes().size(), 2u);
  // Every scripted answer met the box it expected.
  EXPECT_TRUE(Script().Failures().empty());
}

TEST_F(PdmHelpTest, APageTheShellCannotOpenIsShownWithTheReason) {
  Host();
  Services().SetValue(L"HelpType", _variant_t(L"XML_HELP"));
  Services().SetValue(L"XmlHelpPath", _variant_t(L"C:\\nowhere\\"));
  Script().Then(ui::Step::Answer(ui::Expect::Box(kHelpCaption), IDOK));
  // This recorder refuses each start with ERROR_FILE_NOT_FOUND, so the shell call fails.
  outside::StartRecorder refused(ERROR_FILE_NOT_FOUND);
  ComPtr<PdmHelp> help = CreateInstance<PdmHelp>();
  EXPECT_EQ(help->Run(_bstr_t(L"T"), _bstr_t(L"")), S_OK);
  ASSERT_EQ(Boxes().size(), 1u);
  // The box opens with the page, here the path the host gave for the tag T, then a line break.
  EXPECT_EQ(Boxes()[0].text.rfind(L"C:\\nowhere\\T\n", 0), 0u);
  EXPECT_NE(Boxes()[0].text.find(L"\n\nCheck the path, and then try again."), std::wstring::npos);
  EXPECT_EQ(Boxes()[0].type & 0xF0u, static_cast<UINT>(MB_ICONERROR));
}

std::wstring Value(const std::wstring& key, const std::wstring& name = L"") {
  std::wstring out;
  // Absent keys or values read as "<missing>", so registration and removal can be checked by one
  // comparison.
  return RegGetString(HKEY_CLASSES_ROOT, key, name, &out) == ERROR_SUCCESS ? out : L"<missing>";
}

TEST_F(PdmHelpTest, IsCreatableByItsProgIdsOnceRegistered) {
  // Registers the built module into the test's registry folder; the same call with false removes
  // it again below.
  ASSERT_EQ(RegisterServerLibrary(GUIDEPOST_MODULE_PATH, true), S_OK);
  for (const wchar_t* progId : {kProgIdPdmHelp, kProgIdPdmHelp1}) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_PdmHelp);
  }
  // The class names its type library, GUIDEPOSTLib 1.0, which is registered with the module.
  const std::wstring classKey = L"CLSID\\" + GuidToString(CLSID_PdmHelp);
  const std::wstring libKey = L"TypeLib\\" + GuidToString(LIBID_GUIDEPOSTLib);
  EXPECT_EQ(Value(classKey), L"PdmHelp Class");
  EXPECT_EQ(Value(classKey + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
  EXPECT_EQ(Value(classKey + L"\\TypeLib"), GuidToString(LIBID_GUIDEPOSTLib));
  EXPECT_EQ(Value(libKey + L"\\1.0"), L"GUIDEPOSTLib");
  // The library's win32 entry must exist, whatever path it holds.
  EXPECT_NE(Value(libKey + L"\\1.0\\0\\win32"), L"<missing>");
  ComPtr<IDispatch> help;
  ASSERT_EQ(CoCreateInstance(CLSID_PdmHelp, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(help.put())), S_OK);
  ComPtr<ISupportErrorInfo> info(help);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->InterfaceSupportsErrorInfo(IPdmHelp::kIid), S_OK);
  // Rich error information is claimed for IPdmHelp only.
  EXPECT_EQ(info->InterfaceSupportsErrorInfo(IDispatch::kIid), S_FALSE);
  // Without host services, Run by name does nothing and succeeds.
  EXPECT_EQ(DispatchInvoke(help, L"Run", DISPATCH_METHOD, {_variant_t(L"OFFICE_HELP"), _variant_t(L"")}, nullptr), S_OK);
  // The object is released before the module is unregistered.
  help = nullptr;
  EXPECT_EQ(RegisterServerLibrary(GUIDEPOST_MODULE_PATH, false), S_OK);
  EXPECT_EQ(Value(classKey), L"<missing>");
  EXPECT_EQ(Value(libKey + L"\\1.0"), L"<missing>");
}

// The shared support code compiled into the library is its own: were it exported, this library and
// another module carrying the same code (the hub's classes, loaded beside it in a CAD application)
// would bind to one copy and share its message table and folder cache.
TEST(PdmHelpModule, LendsNoneOfItsSupportCodeToAnotherModule) {
  // RTLD_LOCAL keeps the library's symbols out of the global namespace; dlsym on its handle still
  // finds what it exports.
  void* library = dlopen(GUIDEPOST_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // Each listed symbol must not resolve from the library's handle.
  for (const char* symbol : {"_ZN12CResourceMsg8InstanceEv", "_Z15GetModuleFolderv",
                             "_ZN24CComDispatchDriverCached11GetIDOfNameEPKwb"}) {
    SCOPED_TRACE(symbol);
    EXPECT_EQ(dlsym(library, symbol), nullptr);
  }
  // The entry point still resolves, so the empty lookups above are not merely a handle that finds
  // nothing.
  EXPECT_NE(dlsym(library, "DllGetClassObject"), nullptr);
  dlclose(library);
}

}  // namespace pdm_help_test
}  // namespace
