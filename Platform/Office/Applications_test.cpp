// The applications as programs: started by the user (the launcher) or by automation, their main
// windows, the COM add-ins they load, documents reached through GetObject, and the file search.
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Office/AddIn.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Process.h"
#include "Platform/Win/testsupport/ScopedVariable.h"
#include "testsupport/OfficeTest.h"

namespace {
namespace applications_test {

using namespace officetest;

// Log that every RecordingAddIn instance appends to; SetUp clears it, and the tests clear it
// between phases so each expectation sees only the calls of that phase.
std::vector<std::wstring> gAddInCalls;

// An add-in that writes down what its application tells it.
class RecordingAddIn : public ComObject<DispatchImpl<office::IDTExtensibility2>> {
 public:
  // Builds one line from the application's Name and Visible and the instance's ProgId, e.g.
  // "connect Microsoft Excel visible=1 mode=1 as TestAddin.Recorder"; " (no array)" is added when
  // either custom or *custom is null.
  HRESULT OnConnection(IDispatch* app, LONG mode, IDispatch* instance, SAFEARRAY** custom) override {
    gAddInCalls.push_back(L"connect " + Text(Get(app, L"Name")) + L" visible=" + std::to_wstring(Bool(Get(app, L"Visible"))) +
                          L" mode=" + std::to_wstring(mode) + L" as " + Text(Get(instance, L"ProgId")) +
                          (custom && *custom ? L"" : L" (no array)"));
    return S_OK;
  }
  // Records only the mode, so a shutdown through Quit appears as "disconnect 0".
  HRESULT OnDisconnection(LONG mode, SAFEARRAY**) override {
    gAddInCalls.push_back(L"disconnect " + std::to_wstring(mode));
    return S_OK;
  }
  // Not recorded, so add-in list updates never show in the log.
  HRESULT OnAddInsUpdate(SAFEARRAY**) override { return S_OK; }
  HRESULT OnStartupComplete(SAFEARRAY**) override {
    gAddInCalls.push_back(L"startup complete");
    return S_OK;
  }
  HRESULT OnBeginShutdown(SAFEARRAY**) override {
    gAddInCalls.push_back(L"begin shutdown");
    return S_OK;
  }
};

// Class id that both the ProgId's CLSID registry value and the class factory use; RegisterAddIn
// ties the two together.
constexpr CLSID kAddInClsid = MakeGuid("{0B6A3E41-7C25-4F19-A8D3-5E2C9B704D18}");

class Applications : public OfficeTest {
 protected:
  void SetUp() override {
    OfficeTest::SetUp();
    gAddInCalls.clear();
  }
  void TearDown() override {
    // Revokes the class object registered by RegisterAddIn, so the factory does not outlive the
    // test; a zero cookie means none was registered.
    if (cookie_) CoRevokeClassObject(cookie_);
    OfficeTest::TearDown();
  }
  // Registers the recording add-in for an application with a load behaviour.
  void RegisterAddIn(office::AppKind kind, DWORD loadBehavior) {
    // The ProgId is fixed, so every call rewrites the same HKCR\TestAddin.Recorder\CLSID value
    // back to kAddInClsid, undoing any earlier override.
    const wchar_t* progId = L"TestAddin.Recorder";
    std::wstring clsid = GuidToString(kAddInClsid);
    ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, std::wstring(progId) + L"\\CLSID", L"", clsid), ERROR_SUCCESS);
    // The factory is registered once per test; later calls only write the per-application registry
    // keys.
    if (!cookie_) {
      // Every creation request makes a fresh RecordingAddIn, so each application that loads the
      // add-in gets its own instance, all writing to the shared log.
      ComPtr<IClassFactory> factory = MakeClassFactory([](REFIID riid, void** ppv) {
        return CreateInstance<RecordingAddIn>()->QueryInterface(riid, ppv);
      });
      ASSERT_EQ(CoRegisterClassObject(kAddInClsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_), S_OK);
    }
    // The add-in is listed under the application kind's add-ins key, with LoadBehavior as given;
    // the tests expect 3 to load it and 2 to load nothing.
    std::wstring key = std::wstring(office::InfoOf(kind).addinsKey) + L"\\" + progId;
    ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, key, L"LoadBehavior", loadBehavior), ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, key, L"FriendlyName", L"Recorder"), ERROR_SUCCESS);
  }
  // Visible windows whose titles name an Office application, as the host counts them.
  static int CountOfficeWindows() {
    int count = 0;
    EnumWindows(
        [&count](HWND h, LPARAM) {
          if (!IsWindowVisible(h)) return TRUE;
          wchar_t title[256];
          GetWindowText(h, title, 256);
          std::wstring t = title;
          for (const wchar_t* name : {L"Microsoft Excel", L"Microsoft Word", L"Microsoft PowerPoint"})
            if (t.find(name) != std::wstring::npos) ++count;
          return TRUE;
        },
        0);
    return count;
  }
  DWORD cookie_ = 0;
};

TEST_F(Applications, TheUserStartsAVisibleApplicationOnceItsProgramRunsInProcess) {
  // No Word window may exist yet, so the window found later belongs to the program started here.
  EXPECT_EQ(FindWindow(L"OpusApp", nullptr), 0);
  StartResult started = StartProgram(L"C:\\Program Files\\Microsoft Office\\WINWORD.EXE", {});
  ASSERT_TRUE(started.Started());
  // The started program reports this test's own process id, so the application lives in-process.
  EXPECT_EQ(started.processId, GetCurrentProcessId());
  HWND main = FindWindow(L"OpusApp", nullptr);
  ASSERT_NE(main, 0);
  EXPECT_TRUE(IsWindowVisible(main));
  EXPECT_EQ(GetWindowClassName(main), L"OpusApp");
  EXPECT_EQ(GetWindowCaption(main), L"Microsoft Word");
  // Asking for Word again returns the instance the user started rather than a second one, as the
  // count of 1 shows.
  ComPtr<IDispatch> word = office::StartApplication(office::AppKind::Word);  // the same one again
  ASSERT_EQ(office::RunningApplications(office::AppKind::Word).size(), 1u);
  EXPECT_TRUE(Bool(Get(word, L"Visible")));

  // A document opened with its associated program lands in that Word, named in the caption.
  ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
  // The document is saved and closed first, so the Count of 1 after ShellExecute proves the shell
  // reopened it in the running Word.
  std::wstring file = Path(L"Assoc.doc");
  Call(doc, L"SaveAs", {file.c_str()});
  Call(doc, L"Close");
  wchar_t program[MAX_PATH];
  // FindExecutable and ShellExecute report success with values above 32.
  EXPECT_GT(FindExecutable(file.c_str(), nullptr, program), 32);
  EXPECT_EQ(std::wstring(program), L"WINWORD.EXE");
  EXPECT_EQ(GetFileAssociation(L".doc"), L"WINWORD.EXE");
  EXPECT_GT(ShellExecute(0, L"Open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL), 32);
  EXPECT_EQ(Long(Get(GetObj(word, L"Documents"), L"Count")), 1);
  EXPECT_EQ(Text(Get(GetObj(word, L"ActiveDocument"), L"Name")), L"Assoc.doc");
  EXPECT_EQ(GetWindowCaption(main), L"Assoc.doc - Microsoft Word");

  // Automation makes a hidden Word of its own, with its own window.
  ComPtr<IDispatch> hidden = Create(L"Word.Application");
  EXPECT_FALSE(Bool(Get(hidden, L"Visible")));
  EXPECT_EQ(office::RunningApplications(office::AppKind::Word).size(), 2u);
  Call(word, L"Quit");
  EXPECT_FALSE(IsWindow(main));
  EXPECT_NE(Try(word, L"Visible", DISPATCH_PROPERTYGET, {}), S_OK);  // a Word that quit answers nothing
  EXPECT_EQ(office::RunningApplications(office::AppKind::Word).size(), 1u);
  EXPECT_NE(FindWindow(L"OpusApp", nullptr), 0);  // the hidden one's
}

// A program started with a document answers "not found" (which the shell's caller shows as a
// file it cannot find) only when the document is not there; a document that is there and does not
// open gives another answer, and a text file opens in Excel.
TEST_F(Applications, AProgramStartSaysNotFoundOnlyWhenTheDocumentIsNotThere) {
  // Points drive Q at the test folder, as the expected answers for Q:\binary.xls and Q:\report.xls
  // require.
  ScopedVariable drive(L"PLATFORM_DRIVE_Q", Path(L""));
  ASSERT_TRUE(WriteFileBytes(Path(L"binary.xls"), std::string("\xD0\xCF\x11\xE0\0\0\0\0", 8)));
  ComPtr<IDispatch> word = Create(L"Word.Application");
  ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
  Call(doc, L"SaveAs", {Path(L"letter.doc").c_str()});
  Call(doc, L"Close");
  // A Word document under an .xls name exists but cannot be read by Excel, so it must yield
  // ERROR_INVALID_DATA, not "not found".
  ASSERT_TRUE(CopyFile(Path(L"letter.doc"), Path(L"letter.xls"), false));
  // Tab-separated text whose third line is "Download File\t/work/A.PRT", so cell (3, 2) of the
  // opened sheet holds "/work/A.PRT".
  ASSERT_TRUE(WriteFileBytes(Path(L"report.xls"), "Load TopDown Report\r\n\r\nDownload File\t/work/A.PRT\r\n"));
  struct Case {
    const wchar_t* program;
    std::wstring document;
    DWORD error;
  };
  // A missing file gives ERROR_FILE_NOT_FOUND and a missing folder ERROR_PATH_NOT_FOUND; a file
  // that exists but fails to open gives ERROR_INVALID_DATA whichever program is asked.
  const Case cases[] = {
      {L"EXCEL.EXE", L"Q:\\missing.xls", ERROR_FILE_NOT_FOUND},
      {L"EXCEL.EXE", L"Q:\\no folder\\missing.xls", ERROR_PATH_NOT_FOUND},
      {L"EXCEL.EXE", L"Q:\\binary.xls", ERROR_INVALID_DATA},
      {L"EXCEL.EXE", Path(L"letter.xls"), ERROR_INVALID_DATA},
      {L"WINWORD.EXE", L"Q:\\binary.xls", ERROR_INVALID_DATA},
      {L"EXCEL.EXE", L"Q:\\report.xls", ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.program) + " " + Narrow(c.document));
    EXPECT_EQ(StartProgram(c.program, {c.document}).error, c.error);
  }
  // The text opened, read-only, in the Excel the user started.
  ComPtr<IDispatch> excel = office::StartApplication(office::AppKind::Excel);
  ComPtr<IDispatch> books = GetObj(excel, L"Workbooks");
  ASSERT_EQ(Long(Get(books, L"Count")), 1);
  ComPtr<IDispatch> report = GetObj(books, L"Item", {1L});
  EXPECT_TRUE(Bool(Get(report, L"ReadOnly")));
  ComPtr<IDispatch> sheet = GetObj(GetObj(report, L"Worksheets"), L"Item", {1L});
  EXPECT_EQ(Text(Get(GetObj(sheet, L"Cells", {3L, 2L}), L"Value")), L"/work/A.PRT");
}

TEST_F(Applications, VisibleOfficeWindowsAreCountedByTheirTitles) {
  EXPECT_EQ(CountOfficeWindows(), 0);
  ASSERT_TRUE(StartProgram(L"EXCEL.EXE", {}).Started());
  ASSERT_TRUE(StartProgram(L"WINWORD.EXE", {}).Started());
  // Created through automation and so hidden; its frame window still exists, as the PP97FrameClass
  // lookup shows.
  Create(L"PowerPoint.Application");  // hidden: not counted
  ASSERT_TRUE(StartProgram(L"OUTLOOK.EXE", {}).Started());  // not one of the three titles
  // Excel and Word are counted; PowerPoint is hidden and Outlook's title names none of the three.
  EXPECT_EQ(CountOfficeWindows(), 2);
  EXPECT_NE(FindWindow(L"XLMain", nullptr), 0);
  EXPECT_NE(FindWindow(L"PP97FrameClass", nullptr), 0);
  EXPECT_NE(FindWindow(L"rctrl_renwnd32", nullptr), 0);
  // Project was never started, so its window class is absent.
  EXPECT_EQ(FindWindow(L"JWinproj-WhimperMainClass", nullptr), 0);
}

TEST_F(Applications, RegisteredAddInsHearOfStartAndEnd) {
  // LoadBehavior 3 makes Excel connect the add-in in mode 1 at start and then report startup
  // complete.
  RegisterAddIn(office::AppKind::Excel, 3);
  ASSERT_TRUE(StartProgram(L"EXCEL.EXE", {}).Started());
  EXPECT_EQ(gAddInCalls, (std::vector<std::wstring>{L"connect Microsoft Excel visible=1 mode=1 as TestAddin.Recorder",
                                                    L"startup complete"}));
  gAddInCalls.clear();
  // An automation Excel loads the same add-in too, reporting visible=0; only the first entry is
  // checked.
  ComPtr<IDispatch> automation = Create(L"Excel.Application");  // loads them too, invisible
  EXPECT_EQ(gAddInCalls.front(), L"connect Microsoft Excel visible=0 mode=1 as TestAddin.Recorder");
  gAddInCalls.clear();
  // Quitting reports begin shutdown before the disconnect with mode 0.
  Call(automation, L"Quit");
  EXPECT_EQ(gAddInCalls, (std::vector<std::wstring>{L"begin shutdown", L"disconnect 0"}));

  // Another application's add-ins are not Excel's; a load behaviour other than 3 loads nothing.
  gAddInCalls.clear();
  // No add-in is registered for Word, and the PowerPoint add-in has LoadBehavior 2, so neither
  // start logs anything.
  Create(L"Word.Application");
  RegisterAddIn(office::AppKind::PowerPoint, 2);
  Create(L"PowerPoint.Application");
  EXPECT_TRUE(gAddInCalls.empty());
  // An add-in that cannot be created is left out; the application starts all the same.
  RegisterAddIn(office::AppKind::Project, 3);
  // Points the ProgId at a class id no factory serves, so the Project add-in cannot be created;
  // Project must still start and log nothing.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"TestAddin.Recorder\\CLSID", L"", GuidToString(MakeGuid("{11111111-2222-3333-4444-555555555555}"))),
            ERROR_SUCCESS);
  EXPECT_TRUE(Create(L"MSProject.Application"));
  EXPECT_TRUE(gAddInCalls.empty());
}

TEST_F(Applications, GetObjectReachesOpenDocumentsAndOpensOthersHidden) {
  ComPtr<IDispatch> excel = Create(L"Excel.Application");
  for (const wchar_t* name : {L"Open.xls", L"Closed.xls"}) {
    ComPtr<IDispatch> book = Obj(Call(GetObj(excel, L"Workbooks"), L"Add"));
    Call(book, L"SaveAs", {Path(name).c_str()});
    if (std::wstring(name) == L"Closed.xls") Call(book, L"Close");
  }
  ComPtr<IDispatch> open;
  // The upper-case path still finds the open workbook, and the object returned is the very
  // workbook in the Workbooks collection.
  ASSERT_EQ(office::GetObject(Path(L"OPEN.XLS").c_str(), nullptr, open.put()), S_OK);
  EXPECT_EQ(Text(Get(open, L"Name")), L"Open.xls");
  EXPECT_EQ(open.get(), Obj(Get(GetObj(excel, L"Workbooks"), L"Item", {L"Open.xls"})).get());  // not opened twice

  ComPtr<IDispatch> closed;
  ASSERT_EQ(office::GetObject(Path(L"Closed.xls").c_str(), nullptr, closed.put()), S_OK);
  // The closed workbook is opened in the already running Excel, making its count 2, and its window
  // stays hidden.
  EXPECT_EQ(Long(Get(GetObj(excel, L"Workbooks"), L"Count")), 2);  // in the running Excel
  EXPECT_FALSE(Bool(Get(GetObj(excel, L"Windows", {L"Closed.xls"}), L"Visible")));

  // With no Word running, a document's moniker starts one, hidden.
  ComPtr<IDispatch> word = Create(L"Word.Application");
  ComPtr<IDispatch> made = Obj(Call(GetObj(word, L"Documents"), L"Add"));
  Call(made, L"SaveAs", {Path(L"Letter.doc").c_str()});
  Call(word, L"Quit");
  ComPtr<IDispatch> letter;
  // Word quit first, so the moniker must start a new Word; exactly one runs afterwards and it is
  // hidden.
  ASSERT_EQ(office::GetObject(Path(L"Letter.doc").c_str(), nullptr, letter.put()), S_OK);
  ASSERT_EQ(office::RunningApplications(office::AppKind::Word).size(), 1u);
  EXPECT_FALSE(Bool(Get(office::RunningApplications(office::AppKind::Word).front(), L"Visible")));

  ComPtr<IDispatch> nothing;
  // A missing file and a class with no running instance fail with different codes.
  EXPECT_EQ(office::GetObject(Path(L"absent.doc").c_str(), nullptr, nothing.put()), office::MK_E_CANTOPENFILE);
  EXPECT_EQ(office::GetObject(nullptr, L"PowerPoint.Application", nothing.put()), MK_E_UNAVAILABLE);
  ComPtr<IDispatch> running;
  // A null path with a class name returns the running Excel itself.
  EXPECT_EQ(office::GetObject(nullptr, L"Excel.Application", running.put()), S_OK);
  EXPECT_EQ(running.get(), excel.get());
  ComPtr<IDispatch> fresh;
  // An empty path with a class name makes a new instance, separate from the running one and with
  // no workbooks.
  EXPECT_EQ(office::GetObject(L"", L"Excel.Application", fresh.put()), S_OK);
  EXPECT_NE(fresh.get(), excel.get());
  EXPECT_EQ(Long(Get(GetObj(fresh, L"Workbooks"), L"Count")), 0);
}

TEST_F(Applications, TheFileSearchFindsAFoldersFilesByName) {
  ASSERT_TRUE(EnsureDirectory(Path(L"Temp/sub")));
  // The file c has no extension yet still matches "*.*"; the sub folder and its file only count
  // once subfolders are searched.
  for (const wchar_t* name : {L"Temp/b.msg", L"Temp/A.doc", L"Temp/c", L"Temp/sub/d.xls"}) ASSERT_TRUE(WriteFileBytes(Path(name), "x"));
  ComPtr<IDispatch> word = Create(L"Word.Application");
  ComPtr<IDispatch> search = GetObj(word, L"FileSearch");
  Call(search, L"NewSearch");
  Put(search, L"LookIn", Path(L"Temp").c_str());
  Put(search, L"SearchSubFolders", false);
  Put(search, L"FileName", L"*.*");
  // Three files at the top level, listed by name: A.doc, b.msg, c.
  EXPECT_EQ(Long(Call(search, L"Execute", {1L, 1L})), 3);
  ComPtr<IDispatch> found = GetObj(search, L"FoundFiles");
  std::vector<std::wstring> names;
  for (long i = 1; i <= Long(Get(found, L"Count")); ++i) names.push_back(PathFindFileName(Text(Get(found, L"Item", {i}))));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"A.doc", L"b.msg", L"c"}));
  Put(search, L"SearchSubFolders", true);
  // Searching subfolders adds sub/d.xls, giving 4; the folder itself is not a found file.
  EXPECT_EQ(Long(Call(search, L"Execute", {1L, 1L})), 4);
  Put(search, L"LookIn", Path(L"NoSuchFolder").c_str());
  // A folder that does not exist yields 0 results rather than an error.
  EXPECT_EQ(Long(Call(search, L"Execute")), 0);
}

}  // namespace applications_test
}  // namespace
