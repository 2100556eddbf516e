#include "testing/demo/TopDown.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Interfaces/Treesmith.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Rot.h"
#include "Platform/Office/Office.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Ui/Headless.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"
#include "testing/cadstandin/CadStandin.h"
#include "testing/pdmserver/PdmServer.h"

namespace demo {

namespace {

// Whether an Excel of this process holds the generator's report: the person asked to review it,
// and the generator opened it there.
bool ReportOpenForReview() {
  // Excel is found through the running-object table by its ProgID; if either lookup fails, no
  // Excel is running and the answer is false.
  CLSID clsid{};
  ComPtr<IUnknown> running;
  if (FAILED(CLSIDFromProgID(L"Excel.Application", &clsid)) || FAILED(GetActiveObject(clsid, nullptr, running.put())))
    return false;
  ComPtr<IDispatch> excel(running);
  _variant_t books, count;
  if (!excel || FAILED(DispatchInvoke(excel.get(), L"Workbooks", DISPATCH_PROPERTYGET, {}, &books)) ||
      books.vt != VT_DISPATCH || !books.pdispVal ||
      FAILED(DispatchInvoke(books.pdispVal, L"Count", DISPATCH_PROPERTYGET, {}, &count)))
    return false;
  // A Count that is not a VT_I4 counts as zero, so no workbook is checked. Workbooks are numbered
  // from 1, so a Count of 2 asks for Items 1 and 2.
  const long n = count.vt == VT_I4 ? count.lVal : 0;
  for (long i = 1; i <= n; ++i) {
    _variant_t book, name;
    // A workbook matches when "TopDownReport" appears anywhere in its name. A workbook whose
    // lookup fails is skipped rather than ending the search.
    if (SUCCEEDED(DispatchInvoke(books.pdispVal, L"Item", DISPATCH_PROPERTYGET, {_variant_t(i)}, &book)) &&
        book.vt == VT_DISPATCH && book.pdispVal &&
        SUCCEEDED(DispatchInvoke(book.pdispVal, L"Name", DISPATCH_PROPERTYGET, {}, &name)) && name.vt == VT_BSTR &&
        name.bstrVal && std::wstring(name.bstrVal).find(L"TopDownReport") != std::wstring::npos)
      return true;
  }
  return false;
}

}  // namespace

namespace fs = std::filesystem;

void TopDownRound(Job& job) {
  pdmserver::PdmServer& server = *job.server;
  const fs::path& work = job.work;
  std::printf("\nTop-down generation of an item structure (Treesmith.GenerateTree through the CAD stand-in):\n");
  {
    // One lock covers every store write below, including the later change to the bracket found by
    // Find. It is released before the vault file is written.
    std::lock_guard lock(server.StoreMutex());
    pdmserver::Store& store = server.GetStore();
    // Each item is at revision A with status UNDEFINED. The configuration becomes
    // CAD_INSTANCE_NAME and may be empty.
    auto item = [&](const char* key, const char* configuration) {
      pdmserver::Object o;
      o.type = "Item";
      o.key = key;
      o.revision = "A";
      o.status = "UNDEFINED";
      o.attributes = {{"CAD_FILE", "Yes"}, {"CAD_INSTANCE_NAME", configuration}, {"ORIGINATING_APP", "SW"}};
      store.Put(o);
    };
    item("TD-ASM", "Default");
    item("TD-SUB", "");
    item("TD-BRACKET", "");
    item("TD-PIN", "Short");
    item("TD-PLATE", "");
    auto use = [&](const char* parent, const char* child, const char* quantity, const char* findNo) {
      store.AddLink({"PART_LIST", parent, "A", child, "A",
                     {{"CHILD_LINKS.QUANTITY", quantity}, {"CHILD_LINKS.FIND_NO", findNo}, {"CHILD_LINKS.AS_REQUIRED", "No"}}});
    };
    // The resulting tree: TD-ASM holds 2 × TD-BRACKET (find 10) and 1 × TD-SUB (find 20); TD-SUB
    // holds 4 × TD-PIN and 1 × TD-PLATE.
    use("TD-ASM", "TD-BRACKET", "2", "10");
    use("TD-ASM", "TD-SUB", "1", "20");
    use("TD-SUB", "TD-PIN", "4", "10");
    use("TD-SUB", "TD-PLATE", "1", "20");
    // The bracket's file is on the server already.
    pdmserver::Object doc;
    doc.type = "Document";
    doc.key = "TD-DOC";
    doc.revision = "A";
    doc.status = "UNDEFINED";
    store.Put(doc);
    pdmserver::Object dataset;
    dataset.type = "Dataset";
    dataset.key = "TD-DSET";
    dataset.revision = "1";
    dataset.name = "td-bracket.prt";
    dataset.lockedBy = "demo";
    dataset.remotePath = "vault/td-bracket.prt";
    dataset.attributes = {{"doc", "TD-DOC"}, {"docRevision", "A"}, {"ORIGINATING_APP", "SW"}};
    store.Put(dataset);
    // The bracket was put above under the same lock, so Find returns it. Its doc attributes tie it
    // to TD-DOC A, which the dataset also names.
    pdmserver::Object* bracket = store.Find("Item", "TD-BRACKET", "A");
    bracket->attributes["doc"] = "TD-DOC";
    bracket->attributes["docRevision"] = "A";
    bracket->attributes["ORIGINATING_ITEM"] = "Yes";
  }
  // This is the file that the dataset's remotePath "vault/td-bracket.prt" names, placed under the
  // server's folder.
  WriteText(work / "server" / "vault" / "td-bracket.prt", "bracket: a part from the server\n");

  // Installation: the generator's library, its properties file beside it naming the CAD side, the
  // header library; the user is logged in for the generator's connection component.
  job.MadeBesideProgram(job.BesidePrograms("TopDown.properties"));
  WriteText(job.BesidePrograms("TopDown.properties"), "SW=CadStandin.IntegrationApi\r\n");
  job.WroteBesideProgram(job.BesidePrograms("TopDown.properties"));
  job.Step("register the top-down generator (Treesmith)",
           RegisterServerLibrary(WideToUtf8(job.programFolder) + "libTreesmith.so", true));
  RegisterServerLibrary(WideToUtf8(job.programFolder) + "libLinkweave.so", true);
  // The connect state is prepared, read, changed to an open session with user QK, and written back
  // as a whole.
  outside::PrepareConnectState();
  outside::ConnectSettings settings = outside::GetConnectState();
  settings.sessionOpen = true;
  settings.loggedIn = {L"QK"};
  outside::SetConnectState(settings);
  cadstandin::CadStandin cad;
  fs::create_directories(work / "cad");
  cad.GetScript().workingFolder = Utf8ToWide((work / "cad").string()) + L"/";
  // The user's answers: no look at the report in a spreadsheet (with --windowed, the person answers,
  // and so does the job's own UI script where one is named).
  auto answers = std::make_shared<ui::HeadlessBackend>();
  std::optional<ui::ScopedBackend> scope;
  // The scripted answer is used only when no person answers (not windowed) and no UI script is
  // named. The scope keeps the headless backend active until the function returns.
  if (!job.windowed && !GetProgramSetting(L"PLATFORM_UI_SCRIPT")) {
    scope.emplace(answers);
    // IDNO declines the review, so the report does not open in Excel.
    answers->Then(ui::Step::Answer(ui::Expect::Box(L"Oxa PDM Integration-Top Down Report Generated"), IDNO));
  }

  // The report opens in Excel for a person who asks to review it.
  job.Step("register the Office applications (Excel opens the report)", office::RegisterOfficeClasses());
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(L"Treesmith.GenerateTree", &clsid);
  ComPtr<IGenerateTree> tree;
  if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, tree.put());
  job.Step("CoCreateInstance(\"Treesmith.GenerateTree\")", hr, GetLastActivationError());
  if (!tree) return;
  VARIANT_BOOL ok = VARIANT_FALSE;
  hr = tree->Init(_bstr_t(L"SW"), _bstr_t(L"TD-ASM"), _bstr_t(L"A"), _bstr_t(L""), -1, &ok);
  // A false ok turns the step into E_FAIL even when hr succeeded. The same holds for Create below.
  job.Step("IGenerateTree::Init(\"SW\", \"TD-ASM\", \"A\")", ok == VARIANT_TRUE ? hr : E_FAIL);
  tree->put_AutomaticSave(VARIANT_TRUE);
  hr = tree->Create(&ok);
  job.Step("IGenerateTree::Create", ok == VARIANT_TRUE ? hr : E_FAIL);
  tree = nullptr;

  if (ReportOpenForReview())
    std::printf("  The report was opened for review in Excel, whose window shows its cells (the job goes on).\n");
  std::string report;
  // If the read fails, report stays empty and the loop below prints no lines.
  ReadFileBytes(Utf8ToWide((work / "tmp" / "TopDownReport.xls").string()), &report);
  // The generator keeps the paths of the files it handles in upper case (it compares them without
  // regard to case) and writes them so in its report and its calls to the CAD side.
  const std::string made = (work / "cad" / "TD-ASM.Asm").string();
  // For example, /tmp/w/cad/TD-ASM.Asm is printed as /TMP/W/CAD/TD-ASM.ASM.
  const std::string kept = WideToUtf8(ToUpper(Utf8ToWide(made)));  // as the generator upper-cases
  std::printf("  (Paths in upper case: the generator keeps the paths of the files it handles in upper case, as it\n"
              "   compares them without regard to case, and writes them so in its report and its calls to the CAD\n"
              "   side: %s is the file the CAD side made as\n"
              "   %s; the platform finds a file whatever the case of its path.)\n",
              kept.c_str(), made.c_str());
  std::printf("  The report (TopDownReport.xls):\n");
  std::size_t start = 0;
  // Each line loses a trailing carriage return and has its tabs shown as "|": "A\tB\r\nC" prints
  // "A|B" and then "C". A last line without a newline is still printed, because a missing newline
  // moves start to the end.
  while (start < report.size()) {
    std::size_t end = report.find('\n', start);
    std::string line = report.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (char& c : line)
      if (c == '\t') c = '|';
    std::printf("    %s\n", line.c_str());
    start = end == std::string::npos ? report.size() : end + 1;
  }
  std::printf("  The CAD calls:\n");
  for (const std::wstring& call : cad.Calls()) std::printf("    %s\n", WideToUtf8(call).c_str());
  std::printf("  The assembly the CAD side built:\n");
  // Each built file is shown by name and kind, followed by its components as quantity times child
  // file, each with its configuration.
  for (const cadstandin::FileRecord& file : cad.ReadRecord()) {
    std::printf("    %s (%s)\n", fs::path(WideToUtf8(file.path)).filename().string().c_str(),
                WideToUtf8(file.kind).c_str());
    for (const cadstandin::Component& c : file.components)
      std::printf("      [%s] %g x %s [%s]\n", WideToUtf8(c.configuration).c_str(), c.quantity,
                  fs::path(WideToUtf8(c.child)).filename().string().c_str(), WideToUtf8(c.childConfiguration).c_str());
  }
  // Only the generator's library is unregistered here; libLinkweave stays registered.
  RegisterServerLibrary(WideToUtf8(job.programFolder) + "libTreesmith.so", false);
  fs::remove(job.BesidePrograms("TopDown.properties"));
}

}  // namespace demo
