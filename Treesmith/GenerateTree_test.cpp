// Top-down runs against the stateful PDM test server and the CAD stand-in: what the CAD side is
// asked, in which order, what the report says and what the assembly holds afterwards.
#include <functional>

#include "Platform/Com/Dispatch.h"
#include "Platform/Office/Office.h"
#include "Treesmith/testsupport/TreesmithTestSupport.h"

namespace treesmith_test {
namespace {
namespace generate_tree_test {

using cadstandin::Outcome;

// The structure of the full run: an assembly whose file is on the server, a part with a file, a
// new part, a part used twice (two find numbers) and an item that is no CAD file.
class FullRunTest : public TreesmithTest {
 protected:
  void SetUp() override {
    TreesmithTest::SetUp();
    Item("ASM-1", {{"CAD_FILE", "Yes"}, {"CAD_INSTANCE_NAME", "Default"}});
    Item("PRT-1", {{"CAD_FILE", "Yes"}});
    Item("PRT-2", {{"CAD_FILE", "Yes"}, {"CAD_INSTANCE_NAME", "Long"}});
    Item("NOTE-1", {{"CAD_FILE", "No"}});
    PartOf("ASM-1", "PRT-1", "2");
    PartOf("ASM-1", "PRT-2", "1", "20");
    PartOf("ASM-1", "PRT-2", "1.5", "30");
    PartOf("ASM-1", "NOTE-1", "1", "40");
    FileOf("DOC-1", "DS-1", "top.asm", {"ASM-1"});
    FileOf("DOC-2", "DS-2", "Bolt.prt", {"PRT-1"}, "");
  }
};

TEST_F(FullRunTest, BuildsTheAssemblyAndReportsEachStep) {
  ASSERT_TRUE(Run(L"SW", L"ASM-1", -1, true));
  EXPECT_EQ(Report(),
            "Load TopDown Report\n"
            "\n"
            "#INFO Item ID [NOTE-1] Revision [A] isn't a cad file item and will be ignored\n"
            "Download File\t<WORK>BOLT.PRT\n"
            "Download File\t<WORK>TOP.ASM\n"
            "Action\tFile Path\tItem Key\tItem Rev\tItem Status\tDesign Variant Name\n"
            "Create Part\t<work>PRT-2.Prt\tPRT-2\tA\tUNDEFINED\tLong\n"
            "\n\n"
            "Action\tParent File\tParent Variant Name\tChild File\tChild Variant Name\tCAD Quantity\tPDM Quantity\t"
            "Remarks\n"
            "Added Component\t<WORK>TOP.ASM\tDefault\t<WORK>BOLT.PRT\t\t\t2\t\n"
            "Added Component\t<WORK>TOP.ASM\tDefault\t<WORK>PRT-2.PRT\tLong\t\t2.5\t\n"
            "\n\n");
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "Init()",
                         "GetWorkingDirectory()",
                         "SetHeaderInformation(<WORK>TOP.ASM, 1 linked items, -1)",
                         "SetHeaderInformation(<WORK>BOLT.PRT, 1 linked items, -1)",
                         "CreatePart(PRT-2, Long)",
                         "SetTopDownItemInfo(<WORK>PRT-2.PRT, Long, PRT-2, A, UNDEFINED)",
                         "GetChildrenList(<WORK>TOP.ASM, Default)",
                         "AddComponent(<WORK>TOP.ASM, Default, <WORK>BOLT.PRT, , 0, 2)",
                         "AddComponent(<WORK>TOP.ASM, Default, <WORK>PRT-2.PRT, Long, 0, 2.5)",
                         "GetChildrenList(<WORK>BOLT.PRT, )",
                         "doOpen([<WORK>TOP.ASM; <WORK>BOLT.PRT; <WORK>PRT-2.PRT], 3 headers, 3 tables, 0, -1)",
                         "SaveToITarvoPDM(<WORK>TOP.ASM, 0)",
                         "Close(-1)",
                     }));
  // The downloaded files are there, the one the user holds writable, the other read-only.
  EXPECT_EQ(ReadBytes(dir_ / "work" / "TOP.ASM"), "bytes of top.asm");
  EXPECT_TRUE(fs::exists(dir_ / "work" / "BOLT.PRT"));
  EXPECT_EQ(fs::status(dir_ / "work" / "BOLT.PRT").permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_NE(fs::status(dir_ / "work" / "TOP.ASM").permissions() & fs::perms::owner_write, fs::perms::none);
  // The assembly as the CAD side keeps it.
  std::map<std::string, cadstandin::FileRecord> files;
  for (auto& f : cad_->ReadRecord()) files[fs::path(WideToUtf8(f.path)).filename().string()] = f;
  ASSERT_EQ(files.count("TOP.ASM"), 1u);
  const cadstandin::FileRecord& top = files["TOP.ASM"];
  EXPECT_NE(top.header.find(L"DS-1"), std::wstring::npos);
  ASSERT_EQ(top.linkedItems.size(), 1u);
  EXPECT_EQ(top.linkedItems[0].at(L"ITEM.ITEM_KEY"), L"ASM-1");
  ASSERT_EQ(top.components.size(), 2u);
  EXPECT_EQ(top.components[0].configuration, L"Default");
  EXPECT_EQ(top.components[0].quantity, 2);
  EXPECT_EQ(top.components[1].childConfiguration, L"Long");
  EXPECT_EQ(top.components[1].quantity, 2.5);
  ASSERT_EQ(files.count("PRT-2.Prt"), 1u);
  EXPECT_EQ(files["PRT-2.Prt"].kind, L"part");
  ASSERT_EQ(files["PRT-2.Prt"].itemInfo.size(), 1u);
  EXPECT_EQ(files["PRT-2.Prt"].itemInfo[0].at(L"key"), L"PRT-2");
  // The prompt was offered and declined: nothing was opened.
  EXPECT_TRUE(started_.empty());
}

// The session block of the connection component travels in every request; the run's trace of its
// connection, requests and replies writes it nowhere, not even to the debugger's output of a debug
// build.
TEST_F(FullRunTest, TheSessionBlockIsTracedNowhere) {
  LogIn(server_->Port(), L"session-secret-4711");
  ::testing::internal::CaptureStderr();
  const bool ran = Run(L"SW", L"ASM-1");
  const std::string traced = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ran);
  EXPECT_EQ(traced.find("session-secret-4711"), std::string::npos) << traced.substr(0, 2000);
  EXPECT_EQ(traced.find("<Session>"), std::string::npos);
}

TEST_F(FullRunTest, ASecondRunSeesTheFirstOnesComponentsAndAddsNothingTwice) {
  ASSERT_TRUE(Run(L"SW", L"ASM-1"));
  cad_->ClearCalls();
  // The files are there already: the user lets them be overwritten.
  Script().Then(ui::Step::Answer(ui::Expect::Box(treesmith::kDownloadCaption), IDYES))
      .Then(ui::Step::Answer(ui::Expect::Box(treesmith::kDownloadCaption), IDYES));
  ASSERT_TRUE(Run(L"SW", L"ASM-1", -1, false, IDYES));
  std::string report = Report();
  // The bolt the first run left read-only was replaced all the same, and is read-only again; the
  // file the user holds stays writable.
  EXPECT_EQ(report.find("#ERROR: Failed to download file"), std::string::npos) << report;
  EXPECT_EQ(fs::status(dir_ / "work" / "BOLT.PRT").permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_NE(fs::status(dir_ / "work" / "TOP.ASM").permissions() & fs::perms::owner_write, fs::perms::none);
  // The part made in the first run is no file of the server: the CAD side names a component PDM
  // does not know, and the part is made and added again.
  EXPECT_NE(report.find("#ERROR: GetChildrenList return a configuration that is not in PDM\n"
                        "#ERROR\t<WORK>TOP.ASM\tDefault\t<WORK>PRT-2.PRT\tLong\t2.5\t?\t\n"),
            std::string::npos)
      << report;
  // The bolt, downloaded, is held twice already: nothing is added for it.
  EXPECT_EQ(report.find("<WORK>BOLT.PRT\t\t2"), std::string::npos) << report;
  for (const std::string& call : Calls()) EXPECT_EQ(call.find("AddComponent(<WORK>TOP.ASM, Default, <WORK>BOLT"), std::string::npos);
  // The report was offered and opened through the shell, its path quoted.
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_NE(started_[0].program.find(L"TopDownReport.xls"), std::wstring::npos);
}

// Reviewing the report: the shell's open (not intercepted here) reaches the Office stand-in's
// Excel, which reads the tab-separated report into one read-only sheet, its lines as rows and its
// fields as cells; no box says the report cannot be found. A file of the report's kind that is
// neither text nor a package is refused without that box too.
TEST_F(FullRunTest, TheReviewedReportOpensInExcelWithItsLinesAndFields) {
  office::ScopedOffice office;
  ASSERT_EQ(office.Result(), S_OK);
  interceptor_.reset();
  ASSERT_TRUE(Run(L"SW", L"ASM-1", -1, false, IDYES));
  const auto launchBoxes = [&] {
    int n = 0;
    for (const ui::ShownRecord& r : backend_->Shown()) n += r.caption == treesmith::kLaunchCaption;
    return n;
  };
  EXPECT_EQ(launchBoxes(), 0);
  const std::vector<ComPtr<IDispatch>> excel = office::RunningApplications(office::AppKind::Excel);
  ASSERT_EQ(excel.size(), 1u);
  const auto get = [](IDispatch* object, const wchar_t* name, std::initializer_list<_variant_t> args = {}) {
    _variant_t result;
    EXPECT_EQ(DispatchInvoke(object, name, DISPATCH_PROPERTYGET, args, &result), S_OK) << WideToUtf8(name);
    return result;
  };
  _variant_t books = get(excel[0].get(), L"Workbooks");
  ASSERT_EQ(get(books.pdispVal, L"Count").lVal, 1);
  _variant_t book = get(books.pdispVal, L"Item", {_variant_t(1L)});
  EXPECT_EQ(get(book.pdispVal, L"ReadOnly").boolVal, VARIANT_TRUE);
  _variant_t sheets = get(book.pdispVal, L"Worksheets");
  _variant_t sheet = get(sheets.pdispVal, L"Item", {_variant_t(1L)});
  const auto cell = [&](long row, long column) {
    _variant_t c = get(sheet.pdispVal, L"Cells", {_variant_t(row), _variant_t(column)});
    _variant_t value = get(c.pdispVal, L"Value");
    return value.vt == VT_BSTR ? WideToUtf8(BstrToWstring(value.bstrVal)) : std::string("<empty>");
  };
  const std::string work = WideToUtf8(ToUpper(Utf8ToWide((dir_ / "work").string()) + L"/"));
  EXPECT_EQ(cell(1, 1), "Load TopDown Report");
  EXPECT_EQ(cell(2, 1), "<empty>");
  EXPECT_EQ(cell(3, 1), "#INFO Item ID [NOTE-1] Revision [A] isn't a cad file item and will be ignored");
  EXPECT_EQ(cell(4, 1), "Download File");
  EXPECT_EQ(cell(4, 2), work + "BOLT.PRT");
  EXPECT_EQ(cell(6, 6), "Design Variant Name");
  EXPECT_EQ(cell(7, 3), "PRT-2");
  EXPECT_EQ(cell(7, 6), "Long");

  const fs::path binary = dir_ / "tmp" / "Binary.xls";
  std::ofstream(binary, std::ios::binary) << std::string("\xD0\xCF\x11\xE0\0\0\0\0", 8);
  EXPECT_EQ(treesmith::ShellOpenWithArgs(L"\"" + Utf8ToWide(binary.string()) + L"\""), 0u);
  EXPECT_EQ(launchBoxes(), 0);
  EXPECT_EQ(get(books.pdispVal, L"Count").lVal, 1);
}

TEST_F(FullRunTest, ARootThatIsNoCadFileStopsTheRunAfterTheStructureIsRead) {
  Item("ASM-1", {{"CAD_FILE", "No"}});
  EXPECT_FALSE(Run(L"SW", L"ASM-1"));
  EXPECT_EQ(Report(),
            "Load TopDown Report\n\n"
            "#INFO Item ID [ASM-1] Revision [A] must be a cad file.\n"
            "#INFO Item ID [NOTE-1] Revision [A] isn't a cad file item and will be ignored\n");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Init()", "GetWorkingDirectory()", "Close(-1)"}));
}

// An item that is no CAD file is no assembly to add components to: the line that says it is
// ignored is all the report says of it, whether it has no file or is carried by another item's file.
// Its children (one counted, one as required) are made as any CAD item is, but no component row is
// written against it and the CAD side is neither asked for its components nor given any.
TEST_F(FullRunTest, AParentThatIsNoCadFileGetsOnlyTheLineThatItIsIgnored) {
  Item("SUB-1", {{"CAD_FILE", "Yes"}});
  Item("SUB-2", {{"CAD_FILE", "Yes"}});
  PartOf("NOTE-1", "SUB-1", "3");
  PartOf("NOTE-1", "SUB-2", "0", "20", "Yes");
  struct Case {
    const char* what;
    std::vector<std::string> assemblyItems;  // the items the assembly's file carries
  } cases[] = {
      {"without a file", {"ASM-1"}},
      {"carried by the assembly's file", {"ASM-1", "NOTE-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileOf("DOC-1", "DS-1", "top.asm", c.assemblyItems);
    fs::remove_all(dir_ / "work");  // each case downloads afresh
    fs::create_directories(dir_ / "work");
    cad_->ClearCalls();
    ASSERT_TRUE(Run(L"SW", L"ASM-1"));
    EXPECT_EQ(Report(),
              "Load TopDown Report\n"
              "\n"
              "#INFO Item ID [NOTE-1] Revision [A] isn't a cad file item and will be ignored\n"
              "Download File\t<WORK>BOLT.PRT\n"
              "Download File\t<WORK>TOP.ASM\n"
              "Action\tFile Path\tItem Key\tItem Rev\tItem Status\tDesign Variant Name\n"
              "Create Part\t<work>PRT-2.Prt\tPRT-2\tA\tUNDEFINED\tLong\n"
              "Create Part\t<work>SUB-1.Prt\tSUB-1\tA\tUNDEFINED\t\n"
              "Create Part\t<work>SUB-2.Prt\tSUB-2\tA\tUNDEFINED\t\n"
              "\n\n"
              "Action\tParent File\tParent Variant Name\tChild File\tChild Variant Name\tCAD Quantity\tPDM Quantity\t"
              "Remarks\n"
              "Added Component\t<WORK>TOP.ASM\tDefault\t<WORK>BOLT.PRT\t\t\t2\t\n"
              "Added Component\t<WORK>TOP.ASM\tDefault\t<WORK>PRT-2.PRT\tLong\t\t2.5\t\n"
              "\n\n");
    std::vector<std::string> components;
    for (const std::string& call : Calls())
      if (call.rfind("GetChildrenList(", 0) == 0 || call.rfind("AddComponent(", 0) == 0) components.push_back(call);
    EXPECT_EQ(components, (std::vector<std::string>{
                              "GetChildrenList(<WORK>TOP.ASM, Default)",
                              "AddComponent(<WORK>TOP.ASM, Default, <WORK>BOLT.PRT, , 0, 2)",
                              "AddComponent(<WORK>TOP.ASM, Default, <WORK>PRT-2.PRT, Long, 0, 2.5)",
                              "GetChildrenList(<WORK>BOLT.PRT, )",
                          }));
  }
}

TEST_F(FullRunTest, LevelsLimitTheDepthOfTheStructure) {
  Item("SUB-1", {{"CAD_FILE", "Yes"}});
  PartOf("PRT-1", "SUB-1", "4");
  ASSERT_TRUE(Run(L"SW", L"ASM-1", 1));
  EXPECT_EQ(Report().find("SUB-1"), std::string::npos);
  cad_->ClearCalls();
  Script().Then(ui::Step::Answer(ui::Expect::Box(treesmith::kDownloadCaption), IDYES))
      .Then(ui::Step::Answer(ui::Expect::Box(treesmith::kDownloadCaption), IDYES));
  ASSERT_TRUE(Run(L"SW", L"ASM-1", -1));
  EXPECT_NE(Report().find("Create Part\t<work>SUB-1.Prt\tSUB-1"), std::string::npos) << Report();
}

TEST_F(FullRunTest, AWorkingFolderWithoutItsSeparatorGetsOne) {
  cad_->GetScript().workingFolder = Utf8ToWide((dir_ / "work").string());
  ASSERT_TRUE(Run(L"SW", L"ASM-1"));
  EXPECT_EQ(ReadBytes(dir_ / "work" / "TOP.ASM"), "bytes of top.asm");
  EXPECT_NE(Report().find("Download File\t<WORK>TOP.ASM\n"), std::string::npos) << Report();
}

TEST_F(FullRunTest, AnOriginatingApplicationThePropertiesDoNotNameMakesNoCadCall) {
  EXPECT_FALSE(Run(L"NoSuchCad", L"ASM-1"));
  EXPECT_EQ(Report(), "#ERROR Failed to invoke CAD API - Check that the component is registered\n");
  EXPECT_TRUE(cad_->Calls().empty());
}

TEST_F(FullRunTest, TheEmptyIntegrationClassFailsInitAndIsStillClosed) {
  EXPECT_FALSE(Run(L"EMPTY", L"ASM-1"));
  // Close's E_NOTIMPL is reported as Init's is.
  EXPECT_EQ(Report(),
            "#ERROR CAD API Init returned fault(hr = -2147467263 )\n"
            "#ERROR CAD API Close returned fault(hr = -2147467263 )\n");
}

// Only the originating application "Ug", written so, regenerates variants: it gets the downloaded
// files and the links between their documents, or two empty arguments when there are no links.
TEST_F(FullRunTest, TheVariantRegenerationGetsTheDownloadedFilesAndTheirLinks) {
  struct Case {
    const wchar_t* app;
    bool links;
    const char* call;  // the regeneration call, or null when there is none
  } cases[] = {
      {L"Ug", true, "doRegenerateVariants(2 files, 1 links)"},
      {L"Ug", false, "doRegenerateVariants(empty, empty)"},
      {L"ug", true, nullptr},
      {L"UG", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.app) + (c.links ? " with links" : " without links"));
    {
      std::lock_guard lock(server_->StoreMutex());
      pdmserver::Store& store = server_->GetStore();
      store.RemoveLinks([](const pdmserver::Link& l) { return l.type == "DOC_TREE"; });
      if (c.links) store.AddLink({"DOC_TREE", "DS-1", "", "DS-2", "", {}});
      for (const char* ds : {"DS-1", "DS-2"}) store.Find("Dataset", ds, "1")->attributes["ORIGINATING_APP"] = WideToUtf8(c.app);
    }
    fs::remove_all(dir_ / "work");  // each case downloads afresh
    fs::create_directories(dir_ / "work");
    cad_->ClearCalls();
    ASSERT_TRUE(Run(c.app, L"ASM-1"));
    std::vector<std::string> calls = Calls();
    std::vector<std::string> regenerations;
    for (const std::string& call : calls)
      if (call.rfind("doRegenerateVariants(", 0) == 0) regenerations.push_back(call);
    EXPECT_EQ(regenerations, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
  }
}

// Links between documents but no file to download (each is of another application): the
// regeneration gets a list of no files.
TEST_F(FullRunTest, TheVariantRegenerationWithLinksAndNothingDownloadedGetsAnEmptyList) {
  server_->Answer("MultiSiteOpen",
                  "<MethodResponse><ResultCode>Ok</ResultCode><UvoResult><FILE Server=\"127.0.0.1\" Port=\"1\" "
                  "FullPath=\"vault/DS-1\" AllowDocDatasetEdit=\"true\"><DATASET DSET_KEY=\"DS-1\" REVISION=\"1\" "
                  "ORIGINATING_APP=\"Other\" DSET_NAME=\"top.asm\" LOCKED_BY=\"ann\"/></FILE>"
                  "<DOC_PS parent=\"top.asm\" child=\"Bolt.prt\"/></UvoResult></MethodResponse>");
  ASSERT_TRUE(Run(L"Ug", L"ASM-1"));
  std::vector<std::string> calls = Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "doRegenerateVariants(0 files, 1 links)"), calls.end())
      << ::testing::PrintToString(calls);
  EXPECT_EQ(Report().find("Download File"), std::string::npos) << Report();
}

TEST_F(FullRunTest, AnErrorEscapingAStageIsReportedAndTheRunStillEnds) {
  // A reply without a result code.
  server_->Answer("MultiSiteOpen", "<MethodResponse><UvoResult/></MethodResponse>");
  EXPECT_FALSE(Run(L"SW", L"ASM-1"));
  EXPECT_NE(Report().find("#ERROR MultiSiteOpen: the server's reply has no result code\n"), std::string::npos)
      << Report();
  EXPECT_EQ(Calls().back(), "Close(-1)");
  // The report was closed: the next Init replaces it.
  server_->ClearScripts();
  EXPECT_TRUE(Run(L"SW", L"ASM-1"));
  EXPECT_EQ(Report().rfind("Load TopDown Report\n", 0), 0u);
}

// The report lies in the temporary folder, where others may plant a link under its name: the run
// never writes through one.
TEST_F(FullRunTest, TheReportIsNeverWrittenThroughALinkPlantedUnderItsName) {
  const fs::path report = dir_ / "tmp" / "TopDownReport.xls";
  const fs::path victim = dir_ / "victim.xls";
  struct Case {
    const char* what;
    bool targetExists;
  } cases[] = {{"a link to nothing yet", false}, {"a link to a file of the user", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "work");  // each case downloads afresh
    fs::create_directories(dir_ / "work");
    fs::remove(victim);
    if (c.targetExists) std::ofstream(victim) << "precious";
    fs::create_symlink(victim, report);
    if (c.targetExists) Script().Then(ui::Step::Answer(ui::Expect::Box(treesmith::kReportCaption), IDNO));
    ComPtr<treesmith::CGenerateTree> tree = NewGenerator();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(tree->Init(_bstr_t(L"SW"), _bstr_t(L"ASM-1"), _bstr_t(L"A"), _bstr_t(L"01/02/2026"), -1, &ok), S_OK);
    ASSERT_EQ(tree->Create(&ok), S_OK);
    if (c.targetExists) {
      EXPECT_EQ(ReadBytes(victim), "precious");
      EXPECT_FALSE(fs::is_symlink(report)) << "the planted link is gone, the report is a file of its own";
      EXPECT_EQ(ReportText().rfind("Load TopDown Report\r\n", 0), 0u);
    } else {
      EXPECT_FALSE(fs::exists(victim)) << "nothing was made through the link";
    }
    std::error_code ignored;
    fs::remove(report, ignored);
  }
  EXPECT_TRUE(Script().Failures().empty());
}

TEST_F(FullRunTest, TheGeneratorIsCreatedByItsProgIdAndCalledByName) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(kProgIdGenerateTree, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_GenerateTree);
  ComPtr<IDispatch> tree;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, tree.put()), S_OK) << WideToUtf8(GetLastActivationError());
  ComPtr<IGenerateTree> typed = tree.As<IGenerateTree>();
  ASSERT_TRUE(typed);
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(typed->Init(nullptr, nullptr, nullptr, nullptr, 0, nullptr), E_POINTER);
  EXPECT_EQ(typed->Init(_bstr_t(L"SW"), _bstr_t(L"ASM-1"), _bstr_t(L"A"), _bstr_t(L""), -1, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ComPtr<IIntegrationApi> empty;
  ASSERT_EQ(CoCreateInstance(CLSID_IntegrationApi, nullptr, CLSCTX_ALL, empty.put()), S_OK);
  BSTR folder = nullptr;
  EXPECT_EQ(empty->GetWorkingDirectory(&folder), E_NOTIMPL);
  EXPECT_EQ(folder, nullptr);
}

// The library registers both classes for a CAD add-in to create by ProgID, with the type library
// they name; unregistering removes them all.
TEST_F(FullRunTest, TheLibraryRegistersItsClassesAndTheirTypeLibrary) {
  const std::string library =
      WideToUtf8(GetModuleFilePathOf(reinterpret_cast<const void*>(&treesmith::LibraryFolder)));
  auto value = [](const std::wstring& key, const std::wstring& name = L"") {
    std::wstring out;
    return RegGetString(HKEY_CLASSES_ROOT, key, name, &out) == ERROR_SUCCESS ? out : L"<missing>";
  };
  const std::wstring module = Utf8ToWide(library);
  const std::wstring libKey = L"TypeLib\\" + GuidToString(LIBID_TREESMITHLib);
  struct Case {
    const wchar_t* progId;
    CLSID clsid;
    const wchar_t* description;
  };
  for (const Case& c : {Case{L"Treesmith.GenerateTree", CLSID_GenerateTree, L"GenerateTree Class"},
                        Case{L"Treesmith.IntegrationApi", CLSID_IntegrationApi, L"IntegrationApi Class"}}) {
    const std::wstring progId = c.progId, key = L"CLSID\\" + GuidToString(c.clsid);
    EXPECT_EQ(value(progId + L".1"), c.description);
    EXPECT_EQ(value(progId + L"\\CurVer"), progId + L".1");
    EXPECT_EQ(value(key + L"\\ProgID"), progId + L".1");
    EXPECT_EQ(value(key + L"\\VersionIndependentProgID"), progId);
    EXPECT_EQ(value(key + L"\\InprocServer32"), module);
    EXPECT_EQ(value(key + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
    EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, key + L"\\Programmable"));
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, key + L"\\Control"));
    EXPECT_EQ(value(key + L"\\TypeLib"), GuidToString(LIBID_TREESMITHLib));
    EXPECT_EQ(value(key + L"\\Version"), L"1.0");
  }
  EXPECT_EQ(value(libKey + L"\\1.0"), L"TREESMITHLib");
  EXPECT_EQ(value(libKey + L"\\1.0\\0\\win32"), module);

  ASSERT_EQ(RegisterServerLibrary(library, false), S_OK);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(kProgIdGenerateTree, &clsid), CO_E_CLASSSTRING);
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToString(CLSID_GenerateTree)));
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, libKey));
  ASSERT_EQ(RegisterServerLibrary(library, true), S_OK) << "registered again for the cases that follow";
}

// A late-bound call whose last argument is the by-reference success flag; the flag as the member
// left it (7 when it was not written).
VARIANT_BOOL CallForFlag(IDispatch* d, const wchar_t* name, std::vector<_variant_t> args) {
  VARIANT_BOOL flag = 7;
  std::vector<VARIANT> all;
  for (const _variant_t& a : args) all.push_back(a);
  VARIANT out;
  out.vt = VT_BYREF | VT_BOOL;
  out.pboolVal = &flag;
  all.push_back(out);
  EXPECT_EQ(DispatchInvoke(d, name, DISPATCH_METHOD, all, nullptr), S_OK) << WideToUtf8(name);
  return flag;
}

void PutFlag(IDispatch* d, const wchar_t* name, VARIANT_BOOL value) {
  VARIANT v;
  v.vt = VT_BOOL;
  v.boolVal = value;
  EXPECT_EQ(DispatchInvoke(d, name, DISPATCH_PROPERTYPUT, std::span<const VARIANT>(&v, 1), nullptr), S_OK)
      << WideToUtf8(name);
}

bool Has(const std::vector<std::string>& calls, const std::string& prefix) {
  for (const std::string& c : calls)
    if (c.rfind(prefix, 0) == 0) return true;
  return false;
}

// A CAD add-in drives runs by name: AutomaticSave put before Init is lost and put after it saves
// the root file; LeaveApplicationRunning put false still closes with true.
TEST_F(FullRunTest, ACadAddInDrivesRunsByNameAndThePutsCountOnlyAfterInit) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(kProgIdGenerateTree, &clsid), S_OK);
  ComPtr<IDispatch> tree;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, tree.put()), S_OK) << WideToUtf8(GetLastActivationError());
  const std::vector<_variant_t> item = {_variant_t(L"SW"), _variant_t(L"ASM-1"), _variant_t(L"A"),
                                        _variant_t(L"01/02/2026"), _variant_t(-1L)};

  PutFlag(tree.get(), L"AutomaticSave", VARIANT_TRUE);
  EXPECT_EQ(CallForFlag(tree.get(), L"Init", item), VARIANT_TRUE);
  PutFlag(tree.get(), L"LeaveApplicationRunning", VARIANT_FALSE);
  Script().Then(ui::Step::Answer(ui::Expect::Box(treesmith::kReportCaption), IDNO));
  EXPECT_EQ(CallForFlag(tree.get(), L"Create", {}), VARIANT_TRUE);
  EXPECT_FALSE(Has(Calls(), "SaveToITarvoPDM(")) << "the put before Init was reset by it";
  ASSERT_FALSE(Calls().empty());
  EXPECT_EQ(Calls().back(), "Close(-1)");

  // The same object again: Init, then the put.
  cad_->ClearCalls();
  Script().Then(ui::Step::Answer(ui::Expect::Box(treesmith::kDownloadCaption), IDYES))
      .Then(ui::Step::Answer(ui::Expect::Box(treesmith::kDownloadCaption), IDYES))
      .Then(ui::Step::Answer(ui::Expect::Box(treesmith::kReportCaption), IDNO));
  EXPECT_EQ(CallForFlag(tree.get(), L"Init", item), VARIANT_TRUE);
  PutFlag(tree.get(), L"AutomaticSave", VARIANT_TRUE);
  PutFlag(tree.get(), L"LeaveApplicationRunning", VARIANT_FALSE);
  EXPECT_EQ(CallForFlag(tree.get(), L"Create", {}), VARIANT_TRUE);
  EXPECT_TRUE(Has(Calls(), "SaveToITarvoPDM(<WORK>TOP.ASM, 0)")) << ::testing::PrintToString(Calls());
  EXPECT_EQ(Calls().back(), "Close(-1)");
  EXPECT_TRUE(Script().Failures().empty());
}

// A new assembly: its item has no file on the server yet. It is created as an assembly, its children
// are added to it in full (no GetChildrenList for a file made in this run), and it is opened first
// and saved under the path the CAD side returned, in upper case.
TEST_F(FullRunTest, ANewAssemblyIsCreatedFilledOpenedFirstAndSaved) {
  Item("ASM-2", {{"CAD_FILE", "Yes"}, {"CAD_INSTANCE_NAME", "Main"}});
  Item("PRT-3", {{"CAD_FILE", "Yes"}});
  PartOf("ASM-2", "PRT-1", "3", "10");
  PartOf("ASM-2", "PRT-3", "1", "20", "Yes");
  ASSERT_TRUE(Run(L"SW", L"ASM-2", -1, true));
  EXPECT_EQ(Report(),
            "Load TopDown Report\n"
            "\n"
            "Download File\t<WORK>BOLT.PRT\n"
            "Action\tFile Path\tItem Key\tItem Rev\tItem Status\tDesign Variant Name\n"
            "Create Assembly\t<work>ASM-2.Asm\tASM-2\tA\tUNDEFINED\tMain\n"
            "Create Part\t<work>PRT-3.Prt\tPRT-3\tA\tUNDEFINED\t\n"
            "\n\n"
            "Action\tParent File\tParent Variant Name\tChild File\tChild Variant Name\tCAD Quantity\tPDM Quantity\t"
            "Remarks\n"
            "Added Component\t<WORK>ASM-2.ASM\tMain\t<WORK>BOLT.PRT\t\t\t3\t\n"
            "Added Component\t<WORK>ASM-2.ASM\tMain\t<WORK>PRT-3.PRT\t\t\t1\t"
            "Adding only 1 Component due to As required = 'Yes'\n"
            "\n\n");
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "Init()",
                         "GetWorkingDirectory()",
                         "SetHeaderInformation(<WORK>BOLT.PRT, 1 linked items, -1)",
                         "CreateAssembly(ASM-2, Main)",
                         "SetTopDownItemInfo(<WORK>ASM-2.ASM, Main, ASM-2, A, UNDEFINED)",
                         "CreatePart(PRT-3, )",
                         "SetTopDownItemInfo(<WORK>PRT-3.PRT, , PRT-3, A, UNDEFINED)",
                         "AddComponent(<WORK>ASM-2.ASM, Main, <WORK>BOLT.PRT, , 0, 3)",
                         "AddComponent(<WORK>ASM-2.ASM, Main, <WORK>PRT-3.PRT, , 0, 1)",
                         "GetChildrenList(<WORK>BOLT.PRT, )",
                         "doOpen([<WORK>ASM-2.ASM; <WORK>BOLT.PRT; <WORK>PRT-3.PRT], 3 headers, 3 tables, 0, -1)",
                         "SaveToITarvoPDM(<WORK>ASM-2.ASM, 0)",
                         "Close(-1)",
                     }));
}

// The server fails the opening of the structure's files: a refusal with its message, a reply that is
// no reply, a cut connection, an HTTP error. Each ends the run before anything is downloaded or
// made, with its line in the report, and the CAD side is still closed.
TEST_F(FullRunTest, AFailedOpeningOfTheFilesEndsTheRunBeforeAnyDownload) {
  struct Case {
    const char* what;
    std::function<void()> script;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"refused", [&] { server_->Fail("MultiSiteOpen", "E-9", "The dataset is locked"); },
       "#ERROR MethodResponse E-9\n"},
      {"no result code", [&] { server_->Answer("MultiSiteOpen", "<html><body>Gateway</body></html>"); },
       "#ERROR MultiSiteOpen: the server's reply has no result code\n"},
      {"connection cut", [&] { server_->CloseConnection("MultiSiteOpen"); },
       "#ERROR Server request MultiSiteOpen failed"},
      {"HTTP error", [&] { server_->AnswerHttpError("MultiSiteOpen", 500, "down"); },
       "#ERROR Server request MultiSiteOpen failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_->ClearScripts();
    c.script();
    cad_->ClearCalls();
    EXPECT_FALSE(Run(L"SW", L"ASM-1"));
    const std::string report = Report();
    EXPECT_NE(report.find(c.line), std::string::npos) << report;
    EXPECT_EQ(report.find("Download File"), std::string::npos) << report;
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Init()", "GetWorkingDirectory()", "Close(-1)"}));
    EXPECT_FALSE(fs::exists(dir_ / "work" / "TOP.ASM"));
  }
  EXPECT_TRUE(Script().Failures().empty());
}

// The same calls twice in a row: a second Init replaces the report of the first; a second Create
// without its own Init runs the item of the last Init again, its lines lost with the closed report.
TEST_F(FullRunTest, InitTwiceAndCreateTwiceInARow) {
  ComPtr<treesmith::CGenerateTree> tree = NewGenerator();
  VARIANT_BOOL ok = VARIANT_FALSE;
  const _bstr_t app(L"SW"), key(L"ASM-1"), revision(L"A"), date(L"");
  ASSERT_EQ(tree->Init(app, key, revision, date, -1, &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);
  ok = VARIANT_FALSE;
  ASSERT_EQ(tree->Init(app, key, revision, date, -1, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE) << "the report the first Init opened is replaced";
  Script().Then(ui::Step::Answer(ui::Expect::Box(treesmith::kReportCaption), IDNO));
  ASSERT_EQ(tree->Create(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  const std::string first = ReportText();
  EXPECT_EQ(first.rfind("Load TopDown Report\r\n", 0), 0u);

  cad_->ClearCalls();
  Script().Then(ui::Step::Answer(ui::Expect::Box(treesmith::kDownloadCaption), IDYES))
      .Then(ui::Step::Answer(ui::Expect::Box(treesmith::kDownloadCaption), IDYES))
      .Then(ui::Step::Answer(ui::Expect::Box(treesmith::kReportCaption), IDNO));
  ASSERT_EQ(tree->Create(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ASSERT_FALSE(Calls().empty());
  EXPECT_EQ(Calls().front(), "Init()");
  EXPECT_EQ(Calls().back(), "Close(-1)");
  EXPECT_EQ(ReportText(), first) << "the closed report is left as the first run wrote it";
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_TRUE(Script().Failures().empty());
}

// TMP given with or without its trailing separator names the same report, which Init creates empty.
TEST_F(FullRunTest, TheReportLiesInTheTemporaryFolderWhetherOrNotItEndsInASeparator) {
  const std::wstring folder = Utf8ToWide((dir_ / "tmp").string());
  for (const std::wstring& tmp : {folder, folder + L"/"}) {
    SCOPED_TRACE(WideToUtf8(tmp));
    tmp_.reset();
    tmp_.emplace(L"TMP", tmp);
    std::ofstream(dir_ / "tmp" / "TopDownReport.xls") << "an old report";
    ComPtr<treesmith::CGenerateTree> tree = NewGenerator();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(tree->Init(_bstr_t(L"SW"), _bstr_t(L"ASM-1"), _bstr_t(L"A"), _bstr_t(L""), -1, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(treesmith::ReportPath(), folder + L"/TopDownReport.xls");
    EXPECT_EQ(ReportText(), "") << "the old report is replaced";
  }
  ComPtr<treesmith::CGenerateTree> tree = NewGenerator();
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(tree->Create(nullptr), E_POINTER);
  Script().Then(ui::Step::Answer(ui::Expect::Box(treesmith::kReportCaption), IDNO));
  EXPECT_EQ(tree->Create(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE) << "a Create without Init of its own has no CAD application to call";
  EXPECT_TRUE(Calls().empty());
  // The report of the process is one: the last Init's, which this run ends.
  EXPECT_EQ(Report(), "#ERROR Failed to invoke CAD API - Check that the component is registered\n");
  EXPECT_EQ(Script().PendingSteps(), 0u);
}

// Without TMP the report lies in the system's temporary folder (TEMP here).
TEST_F(FullRunTest, WithoutTmpTheReportLiesInTheSystemsTemporaryFolder) {
  fs::create_directories(dir_ / "temp");
  const std::wstring folder = Utf8ToWide((dir_ / "temp").string());
  tmp_.reset();
  tmp_.emplace(L"TMP", std::nullopt);
  ScopedVariable temp(L"TEMP", folder);
  ComPtr<treesmith::CGenerateTree> tree = NewGenerator();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(tree->Init(_bstr_t(L"SW"), _bstr_t(L"ASM-1"), _bstr_t(L"A"), _bstr_t(L""), -1, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(treesmith::ReportPath(), folder + L"/TopDownReport.xls");
  EXPECT_TRUE(fs::exists(dir_ / "temp" / "TopDownReport.xls"));
}

// A report in a folder whose name has blanks is opened as one document when the user says yes.
TEST_F(FullRunTest, AReportInAFolderWithBlanksOpensAsOneDocument) {
  fs::create_directories(dir_ / "my temp folder");
  const std::wstring folder = Utf8ToWide((dir_ / "my temp folder").string());
  tmp_.reset();
  tmp_.emplace(L"TMP", folder);
  ASSERT_TRUE(Run(L"SW", L"ASM-1", -1, false, IDYES));
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0].program, folder + L"/TopDownReport.xls");
  EXPECT_TRUE(started_[0].arguments.empty());
  EXPECT_TRUE(started_[0].document);
}

// A run whose connection component or HTTP adapter cannot be created stops before anything is
// written, and the user is still offered the (empty) report.
TEST_F(FullRunTest, ARunWithoutTheConnectionComponentOrTheAdapterOffersAnEmptyReport) {
  for (const wchar_t* progId : {L"vixconn2.IConnect", kWininetPostProgId}) {
    SCOPED_TRACE(WideToUtf8(progId));
    const std::wstring key = ClassIdKeyOf(progId);
    std::wstring clsid;
    ASSERT_EQ(RegGetString(HKEY_CLASSES_ROOT, key, L"", &clsid), ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, key, L"", L"{00000000-0000-0000-0000-00000000DEAD}"), ERROR_SUCCESS);
    const bool ran = Run(L"SW", L"ASM-1");
    RegSetString(HKEY_CLASSES_ROOT, key, L"", clsid);
    EXPECT_FALSE(ran);
    EXPECT_EQ(ReportText(), "");
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(server_->Requests().empty());
    EXPECT_TRUE(Script().Failures().empty());
    EXPECT_EQ(Script().PendingSteps(), 0u) << "the report was offered";
  }
}

}  // namespace
}  // namespace generate_tree_test
}  // namespace treesmith_test
