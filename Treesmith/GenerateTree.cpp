/*
 * Holds the helpers the stages share (the process's report stream, the properties file, command
 * splitting, shell opening, quantity reading) and the two COM entry points. Init records the item,
 * clears the run's containers, reads the properties and reopens the report at a path in the
 * temporary folder. Create runs the stages in order through a wrapper that turns any escaped
 * exception into an "#ERROR" line and a failed stage. Whatever the outcome, it then closes any CAD
 * object, closes the report, offers it to the user and clears the run's containers. The report
 * path is a process-wide global that the last Init sets and Create reads.
 */
#include "Treesmith/GenerateTree.h"

#include <charconv>
#include <iterator>

#include "Keelbase/DpOleVariant.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"
#include "Platform/Win/LastError.h"
#include "Platform/Win/Path.h"
#include "Platform/Win/Process.h"

namespace treesmith {

namespace {

// Empty until the first Init. Because it is process-wide, a generator whose Create follows another
// object's Init uses that Init's path.
std::wstring g_reportPath;

// The text of an error that escaped a stage.
std::wstring DescribeComError(const _com_error& e) {
  // The error's description is preferred; when it is empty, the system message for the HRESULT is
  // used instead.
  std::wstring text = e.Description().length() ? e.Description().str() : e.ErrorMessage();
  return text + L" (hr = " + std::to_wstring(static_cast<long>(e.Error())) + L")";
}

}  // namespace

// A function-local static: the process has one report stream, made on first use and shared by
// every generator.
COFStreamSync& Report() {
  static COFStreamSync report;
  return report;
}

const std::wstring& ReportPath() { return g_reportPath; }

std::wstring LibraryFolder() {
  // The address of this function finds the module that holds it, so the folder is this library's
  // and not the host program's.
  std::wstring module = GetModuleFilePathOf(reinterpret_cast<const void*>(&LibraryFolder));
  std::size_t cut = module.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : module.substr(0, cut + 1);
}

Properties ParseTopDownProperties(const std::string& bytes) {
  Properties properties;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t lf = bytes.find('\n', start);
    std::string line = bytes.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    start = lf == std::string::npos ? bytes.size() : lf + 1;
    std::size_t equals = line.find('=');
    // Map assignment overwrites, so when a key appears twice the later line wins.
    if (line.empty() || equals == std::string::npos || equals == 0) continue;
    std::string value = line.substr(equals + 1);
    // Example: the line "k=  v \r" gives the value "v " (leading blanks cut, the CR popped below,
    // the blank before it kept). A value of only blanks becomes empty.
    value.erase(0, value.find_first_not_of(" \t\n") == std::string::npos ? value.size()
                                                                            : value.find_first_not_of(" \t\n"));
    if (!value.empty() && value.back() == '\r') value.pop_back();
    properties[line.substr(0, equals)] = value;
  }
  return properties;
}

Properties ReadTopDownProperties() {
  std::wstring path = LibraryFolder() + L"TopDown.properties";
  std::wstring native = ResolvePath(path);
  CIFStream in(native.empty() ? std::string() : WideToUtf8(native), std::ios::in | std::ios::binary);
  // Any file that cannot be opened yields no properties.
  if (!in.is_open()) return {};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseTopDownProperties(bytes);
}

std::vector<std::wstring> SplitCommandLine(const std::wstring& command) {
  std::vector<std::wstring> tokens;
  std::size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && command[i] == L' ') ++i;
    if (i >= command.size()) break;
    std::size_t begin = i;
    bool quoted = false;
    // Example: `"a b" c` splits into `a b` and `c`. An unclosed `"abc` still loses its first and
    // last character, giving `ab`. A lone `"` becomes an empty token.
    while (i < command.size() && (quoted || command[i] != L' ')) {
      if (command[i] == L'"') quoted = !quoted;
      ++i;
    }
    std::wstring token = command.substr(begin, i - begin);
    if (token.size() >= 2 && token.front() == L'"') token = token.substr(1, token.size() - 2);
    else if (token == L"\"") token.clear();
    tokens.push_back(token);
  }
  return tokens;
}

DWORD ShellOpenWithArgs(const std::wstring& command) {
  std::vector<std::wstring> tokens = SplitCommandLine(command);
  if (tokens.empty()) return 0;
  // The first token as written, its quotes kept.
  std::size_t begin = command.find_first_not_of(L' ');
  std::size_t end = begin;
  for (bool quoted = false; end < command.size() && (quoted || command[end] != L' '); ++end)
    if (command[end] == L'"') quoted = !quoted;
  std::wstring file = command.substr(begin, end - begin);
  std::wstring arguments;
  for (std::size_t t = 1; t < tokens.size(); ++t)
    arguments += L" " + (tokens[t].find(L' ') != std::wstring::npos ? L"\"" + tokens[t] + L"\"" : tokens[t]);
  INT_PTR answer = ShellExecuteW(0, L"Open", file.c_str(), tokens.size() > 1 ? arguments.c_str() : nullptr, nullptr,
                                 SW_SHOWNORMAL);
  // Only file-not-found and path-not-found count as failure; any other value ShellExecuteW returns
  // gives 0 without a box.
  if (answer != SE_ERR_FNF && answer != SE_ERR_PNF) return 0;
  // Read directly after ShellExecuteW, before building the message can change the last error.
  DWORD error = GetLastError();
  std::wstring text = L"The system was unable to run the requested action.\n" + file + L"\n" +
                      SystemMessageTextWin32(error) +
                      L"Please check your setup in file RunCad.properties or contact your System Administrator.";
  MessageBox(0, text, kLaunchCaption, MB_OK | MB_ICONERROR);
  return error;
}

double ReadQuantity(const std::wstring& text) {
  // The number is read from the leading ASCII characters.
  std::string narrow(text.size(), '\0');
  narrow.resize(NarrowAsciiPrefix(text, narrow.data()));
  double value = 0;
  // from_chars ignores the locale and parses the longest valid prefix: "2.5 pcs" gives 2.5. Text
  // with a leading blank, a "+" or no digits gives 0.
  auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  (void)end;
  return error == std::errc() ? value : 0;
}

CGenerateTree::~CGenerateTree() {
  cad_ = nullptr;
}

HRESULT CGenerateTree::Init(BSTR bstrOriginatingApp, BSTR bstrItemKey, BSTR bstrItemRevision, BSTR bstrDate,
                            LONG nLevels, VARIANT_BOOL* pbSuccessful) {
  // A null flag is refused before any state changes.
  if (!pbSuccessful) return E_POINTER;
  *pbSuccessful = VARIANT_FALSE;
  // Cleared before the try, so an Init that throws leaves variant regeneration off.
  regenerateVariants_ = false;
  try {
    originatingApp_ = BstrToWstring(bstrOriginatingApp);
    rootKey_ = BstrToWstring(bstrItemKey);
    rootRevision_ = BstrToWstring(bstrItemRevision);
    date_ = BstrToWstring(bstrDate);
    levels_ = nLevels;
    // Any put_AutomaticSave made before Init is overwritten here.
    automaticSave_ = VARIANT_FALSE;
    // The comparison is case-sensitive, so "ug" and "UG" do not regenerate.
    regenerateVariants_ = originatingApp_ == L"Ug";
    ResetRun();
    properties_ = ReadTopDownProperties();

    std::wstring folder = GetEnvironmentVariable(L"TMP").value_or(L"");
    // Without TMP the report goes to the system's temporary folder (TEMP, else /tmp).
    if (folder.empty()) folder = GetTempPath();
    // The separator added matches the folder's style: "C:\Temp" becomes "C:\Temp\", while "/tmp"
    // becomes "/tmp/".
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/')
      folder += folder.find(L'\\') != std::wstring::npos ? L'\\' : L'/';
    workingDirectory_ = folder;
    g_reportPath = folder + L"TopDownReport.xls";

    // A report that an earlier Init left open (no Create since) is closed before it is replaced.
    Report().Close();
    if (FileExists(g_reportPath)) {
      // The last error is zeroed first so that a failed delete counts only when it sets a code. In
      // that case Init returns S_OK with the flag false and the report left closed.
      SetLastError(0);
      if (!DeleteFile(g_reportPath) && GetLastError() != 0) return S_OK;
    }
    Report().Open(g_reportPath);
    *pbSuccessful = VARIANT_TRUE;
  } catch (...) {
    *pbSuccessful = VARIANT_FALSE;
  }
  return S_OK;
}

HRESULT CGenerateTree::Create(VARIANT_BOOL* pbSuccessful) {
  if (!pbSuccessful) return E_POINTER;
  *pbSuccessful = VARIANT_FALSE;

  // Runs one stage; an error escaping it is written and fails the stage.
  auto run = [](const wchar_t* name, auto&& stage) -> LONG {
    try {
      return stage();
    } catch (const StageError& e) {
      Report() << L"#ERROR " << name << L": " << e.text << L"\n";
    } catch (const _com_error& e) {
      Report() << L"#ERROR " << name << L": " << DescribeComError(e) << L"\n";
    } catch (const std::exception& e) {
      Report() << L"#ERROR " << name << L": " << Utf8ToWide(e.what()) << L"\n";
    } catch (...) {
      Report() << L"#ERROR " << name << L": unexpected failure\n";
    }
    return 1;
  };

  LONG result = run(L"connection", [&] { return ConnectStage(); });
  if (result == 0) result = run(L"adapter", [&] { return AdapterStage(); });
  if (result == 0) {
    HRESULT hr = E_FAIL;
    try {
      // This call is not wrapped by run: any exception becomes E_FAIL. A success code other than
      // S_OK, or a null CAD object, also gives the registration line.
      hr = CreateCadObject();
    } catch (...) {
      hr = E_FAIL;
    }
    if (hr != S_OK || !cad_) {
      Report() << L"#ERROR Failed to invoke CAD API - Check that the component is registered\n";
      result = 1;
    }
  }
  if (result == 0) result = run(L"CAD start", [&] { return StartCadObject(); });
  if (result == 0) {
    Report() << L"Load TopDown Report\n\n";
    result = run(L"TopDownFiles", [&] { return TopDownFilesStage(); });
  }
  if (result == 0) result = run(L"MultiSiteOpen", [&] { return MultiSiteOpenStage(); });
  if (result == 0) result = run(L"downloads", [&] { return DownloadStage(); });
  if (result == 0) result = run(L"headers", [&] { return WriteHeaderInformation(); });
  if (result == 0 && regenerateVariants_) result = run(L"variants", [&] { return RegenerateVariants(); });
  if (result == 0) result = run(L"parts and assemblies", [&] { return CreatePartsAndAssemblies(); });
  if (result == 0) result = run(L"components", [&] { return SynchroniseComponents(); });
  if (result == 0) {
    // The open stage's result is discarded, so its failure neither fails the run nor stops the
    // save.
    run(L"open", [&] { return OpenFilesInCad(); });
    // The save runs only when AutomaticSave is exactly VARIANT_TRUE.
    if (automaticSave_ == VARIANT_TRUE) result = run(L"save", [&] { return SaveRootFile(); });
  }
  if (cad_) {
    // Close runs whenever a CAD object exists, also after a failed stage. Its result counts only
    // when every earlier stage succeeded.
    LONG closed = run(L"close", [&] { return CloseCadObject(); });
    cad_ = nullptr;
    if (result == 0) result = closed;
  }

  // The report's end: closed, and offered to the user when it exists.
  Report().Flush();
  // The report is flushed and closed before the question, so the file offered holds every line
  // written.
  Report().Close();
  if (!g_reportPath.empty() && FileExists(g_reportPath)) {
    if (MessageBox(0, kReportQuestion, kReportCaption, MB_YESNO | MB_ICONQUESTION) == IDYES)
      // Quoted, so that a report path with blanks opens as one document.
      ShellOpenWithArgs(L"\"" + g_reportPath + L"\"");
  }
  // The item's key, revision, date and levels are not cleared, so a second Create without Init
  // runs the same item again.
  ResetRun();
  *pbSuccessful = result == 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// Only the run's containers and the component-header flag are cleared; the properties, the item
// fields and the cached header field list are kept.
void CGenerateTree::ResetRun() {
  cadItems_.clear();
  serverFiles_.clear();
  datasets_.clear();
  parentItems_.clear();
  childrenByParent_.clear();
  itemFiles_.clear();
  linkedItemsByFile_.clear();
  editableFiles_.clear();
  processedParents_.clear();
  headersByFile_.clear();
  documentLinks_.clear();
  downloadList_.clear();
  downloadSites_.clear();
  instanceItems_.clear();
  componentHeaderWritten_ = false;
}

_variant_t CGenerateTree::GetHeaderFieldList() {
  // Built once per object and cached; each call returns a copy of the cached variant.
  if (headerFieldList_.vt == VT_EMPTY) {
    static const std::wstring names[] = {L"ITEM.CAD_INSTANCE_NAME", L"ITEM.ORIGINATING_ITEM", L"ITEM.ITEM_KEY",
                                         L"ITEM.REVISION",          L"ITEM.STATUS",           L"ITEM.ORIGINATING_APP"};
    VARIANT v;
    VariantInit(&v);
    // The count passed must match the six names in the array above.
    CDpOleVariant(&v, names, 6);
    headerFieldList_.Attach(v);
  }
  return headerFieldList_;
}

}  // namespace treesmith
