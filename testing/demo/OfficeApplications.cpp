/*
 * Helpers for the Office applications' rounds, all acting through the job's steps. They start an
 * application and check that its add-in's designer loaded, and read the PDM header from a
 * document's variables or from its pieces. They click PDM menu entries and read the status bar,
 * and wrap the UI backend so that a Save As offers the job's file. They also work with the host's
 * hub through job.hostHub: PickCheckedOutCopy appends the file browser's answers before the Check
 * Out click, PrintHubQuestions prints the hub's new record lines after it, and CheckReopened then
 * looks for the copy in openFolder.
 */
#include "testing/demo/OfficeApplications.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/Connections.h"
#include "Lanternplug/Designers/HeaderStorage.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Office/Office.h"
#include "Platform/Ui/Headless.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Path.h"
#include "Platform/Win/Process.h"
#include "Platform/Xml/Dom.h"
#include "testing/demo/OfficeCalls.h"
#include "testing/pdmserver/PdmServer.h"

namespace demo {

namespace fs = std::filesystem;

namespace {

void AppendText(const fs::path& file, const std::string& text) {
  // Each call appends to the same file, so the answers of several rounds pile up in order.
  std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

// The document of an Office collection (Documents, Workbooks, Presentations, Projects) that lies in
// the folder of checked-out copies, or null.
ComPtr<IDispatch> CheckedOutCopy(Job& job, IDispatch* collection) {
  std::error_code ec;
  // Both sides are compared in canonical form, so differently spelled paths to the same folder
  // still match. Errors are ignored.
  const fs::path folder = fs::weakly_canonical(job.hostHub.openFolder, ec);
  // Office collections count from 1. The first document whose folder matches is returned.
  for (long i = 1, n = OfficeLong(job, collection, L"Count"); i <= n; ++i) {
    ComPtr<IDispatch> doc = OfficeObject(job, collection, L"Item", {_variant_t(i)});
    const fs::path file = fs::path(WideToUtf8(ResolvePath(OfficeText(job, doc.get(), L"FullName"))));
    if (fs::weakly_canonical(file.parent_path(), ec) == folder) return doc;
  }
  return nullptr;
}

}  // namespace

ComPtr<IDispatch> StartTheApplication(Job& job, office::AppKind kind, const std::string& name,
                                      ComPtr<IDispatch> (*designer)()) {
  ComPtr<IDispatch> app = office::StartApplication(kind);
  // The step checks only that the designer exists. The application is returned even when the step
  // failed.
  job.Step((name + ": the user starts " + name + ", which loads its add-in").c_str(), designer() ? S_OK : E_FAIL);
  return app;
}

// E.g. DOC_KEY 12, REVISION 2, STATUS Released and EDITABLE true give "document 12 revision 2
// Released, editable true". A missing node adds an empty string rather than failing.
std::wstring HeaderLine(const std::wstring& header) {
  Xml::Document document;
  if (!document.loadXML(header)) return L"no header";
  auto at = [&document](const wchar_t* path) {
    Xml::Node node = document.selectSingleNode(path);
    return node ? node.text() : std::wstring();
  };
  return L"document " + at(L"//DOC/DOC_KEY") + L" revision " + at(L"//DOC/REVISION") + L" " + at(L"//DOC/STATUS") +
         L", editable " + at(L"//EDITABLE");
}

std::wstring WordHeader(const std::wstring& path) {
  ComPtr<IDispatch> doc;
  // An empty header means the document could not be got or carried no "PdmDocHeader" string. The
  // document is closed in either case.
  if (FAILED(office::GetObject(path.c_str(), nullptr, doc.put())) || !doc) return L"";
  std::wstring header;
  _variant_t variables, variable, value;
  if (SUCCEEDED(DispatchInvoke(doc.get(), L"Variables", DISPATCH_PROPERTYGET, {}, &variables)) &&
      SUCCEEDED(DispatchInvoke(variables.pdispVal, L"Item", DISPATCH_PROPERTYGET, {_variant_t(L"PdmDocHeader")},
                               &variable)) &&
      SUCCEEDED(DispatchInvoke(variable.pdispVal, L"Value", DISPATCH_PROPERTYGET, {}, &value)) &&
      value.vt == VT_BSTR)
    header = BstrToWstring(value.bstrVal);
  DispatchInvoke(doc.get(), L"Close", DISPATCH_METHOD, {}, nullptr);
  return header;
}

std::wstring WorkbookHeader(const std::wstring& path) {
  ComPtr<IDispatch> book;
  if (FAILED(office::GetObject(path.c_str(), nullptr, book.put())) || !book) return L"";
  // A workbook's header is read from its pieces.
  const std::wstring header = designers::GetPiecesHeader(book.get());
  DispatchInvoke(book.get(), L"Close", DISPATCH_METHOD, {}, nullptr);
  return header;
}

std::wstring OpenDocumentHeader(IDispatch* doc) {
  _variant_t variables;
  // A document with Variables is read only through its "PdmDocHeader" variable. If that variable
  // is missing, the result is empty and pieces are never tried.
  if (SUCCEEDED(DispatchInvoke(doc, L"Variables", DISPATCH_PROPERTYGET, {}, &variables)) &&
      variables.vt == VT_DISPATCH) {
    _variant_t variable, value;
    if (SUCCEEDED(DispatchInvoke(variables.pdispVal, L"Item", DISPATCH_PROPERTYGET, {_variant_t(L"PdmDocHeader")},
                                 &variable)) &&
        variable.vt == VT_DISPATCH &&
        SUCCEEDED(DispatchInvoke(variable.pdispVal, L"Value", DISPATCH_PROPERTYGET, {}, &value)) && value.vt == VT_BSTR)
      return BstrToWstring(value.bstrVal);
    // Clears the error object the failed lookup may have left on the thread, so it isn't reported
    // by a later call.
    SetErrorInfo(0, nullptr);
    return L"";
  }
  const std::wstring header = designers::GetPiecesHeader(doc);
  SetErrorInfo(0, nullptr);
  return header;
}

std::wstring ClickPdm(Job& job, IDispatch* app, bool toolbar, long position) {
  ClickPdmEntry(job, app, toolbar, position);
  // The status bar's text is the click's result, empty when it isn't a string.
  _variant_t text = Office(job, app, L"StatusBar", DISPATCH_PROPERTYGET, {});
  return text.vt == VT_BSTR ? BstrToWstring(text.bstrVal) : L"";
}

// Hands every modal on to the backend that answers the job's questions. A Save As offers the job's
// file (its name, in its folder) instead of the application's own name for a new document; the file
// the person chose, or a cancel, is noted.
class SaveAsPick::Watch : public ui::Backend {
 public:
  Watch(ui::Backend& inner, const std::wstring& offered) : inner_(inner), offered_(offered) {}
  void RunDialog(ui::Dialog& dialog, HWND owner) override { inner_.RunDialog(dialog, owner); }
  int RunMessageBox(const ui::MessageBoxModel& box, HWND owner) override { return inner_.RunMessageBox(box, owner); }
  // Only Save dialogs are steered and recorded. The offered path is split at its last slash or
  // backslash, e.g. "C:\w\a.docx" gives the name "a.docx" in "C:\w". A path without a separator is
  // taken whole as the name, and the folder is left as it was.
  bool RunFileDialog(ui::FileDialog& dialog, HWND owner) override {
    const bool save = dialog.mode == ui::FileDialog::Mode::Save;
    if (save && !offered_.empty()) {
      const std::size_t leaf = offered_.find_last_of(L"\\/");
      dialog.fileName = leaf == std::wstring::npos ? offered_ : offered_.substr(leaf + 1);
      if (leaf != std::wstring::npos) dialog.initialFolder = offered_.substr(0, leaf);
    }
    const bool chosen = inner_.RunFileDialog(dialog, owner);
    // Once set, cancelled_ stays true even if a later save is chosen. Cancelled and Chosen read
    // both values under this same mutex.
    std::lock_guard lock(mutex_);
    if (save && !chosen) cancelled_ = true;
    if (save && chosen) chosenPath_ = dialog.Path();
    return chosen;
  }
  bool RunFolderDialog(ui::FolderDialog& dialog, HWND owner) override { return inner_.RunFolderDialog(dialog, owner); }
  int RunPopupMenu(const ui::Menu& menu, HWND owner) override { return inner_.RunPopupMenu(menu, owner); }
  void MousePointerChanged(int pointer) override { inner_.MousePointerChanged(pointer); }
  void SetWaitCursor(bool on) override { inner_.SetWaitCursor(on); }
  bool Cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }
  std::wstring Chosen() const {
    std::lock_guard lock(mutex_);
    return chosenPath_;
  }

 private:
  ui::Backend& inner_;  // the windowed backend or the default one, which live as long as the process
  const std::wstring offered_;
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::wstring chosenPath_;
};

SaveAsPick::SaveAsPick(const Job& job, const std::wstring& file) : file_(file) {
  // With windows or a UI script, the current backend is wrapped so that the person's or the
  // script's choice is seen. Otherwise a headless backend answers a single file pick with `file`,
  // whatever the dialog asks.
  if (job.windowed || GetProgramSetting(L"PLATFORM_UI_SCRIPT")) {
    watch_ = std::make_shared<Watch>(ui::CurrentBackend(), file);
    scope_.emplace(watch_);
    return;
  }
  auto answers = std::make_shared<ui::HeadlessBackend>();
  scope_.emplace(answers);
  answers->Then(ui::Step::PickFile(ui::Expect::Any(), {file}));
}

// Without a watch nothing can be cancelled.
bool SaveAsPick::Cancelled() const { return watch_ && watch_->Cancelled(); }

std::wstring SaveAsPick::Path() const {
  const std::wstring chosen = watch_ ? watch_->Chosen() : std::wstring();
  // Falls back to the job's file when nothing was chosen, a cancelled save included.
  return chosen.empty() ? file_ : chosen;
}

void PrintHubQuestions(Job& job) {
  // The record is read from its start each time, and lines already counted in recordSeen are
  // skipped, so each question prints once. Fields are split at tabs. Lines with fewer than six
  // fields are counted but not printed, e.g. "a\tb\tc\td\te\tf" prints: the hub asked "e" (b: d):
  // f.
  std::ifstream in(job.hostHub.uiRecord);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line); ++n) {
    if (n < job.hostHub.recordSeen) continue;
    std::vector<std::string> f;
    for (std::size_t at = 0;;) {
      std::size_t tab = line.find('\t', at);
      f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    if (f.size() >= 6) job.ActionLine("    the hub asked \"" + f[4] + "\" (" + f[1] + ": " + f[3] + "): " + f[5]);
  }
  job.hostHub.recordSeen = n;
}

void PickCheckedOutCopy(Job& job, const std::wstring& header) {
  Xml::Document document;
  Xml::Node key = document.loadXML(header) ? document.selectSingleNode(L"//DATASET/DSET_KEY") : Xml::Node();
  // Without a data set key in the header, or without a server (the other user's client), nothing
  // is appended and the step fails.
  if (!key || !job.server) {
    job.Step("the data set to pick in the hub's file browser", E_FAIL, L"no data set in the header");
    return;
  }
  const std::string dataset = WideToUtf8(key.text());
  long highest = 0;
  std::string name;
  {
    // The store is read under its lock. The highest revision found among the data set's objects
    // plus one is offered, e.g. revisions "1" and "3" give 4; text that isn't a number counts as
    // 0. The name is that of the last object found.
    std::lock_guard lock(job.server->StoreMutex());
    for (const pdmserver::Object* o : job.server->GetStore().FindAll("Dataset", dataset)) {
      highest = std::max(highest, std::strtol(o->revision.c_str(), nullptr, 10));
      name = o->name;
    }
  }
  // The three answer lines are appended before the click, so the hub's file browser finds them
  // when it runs.
  AppendText(job.hostHub.pick, "vixfile2.iclsfile\tGetSelectedFileValues\t\tlist\t" + dataset + "\t" +
                                   std::to_string(highest + 1) + "\n"
                                   "vixfile2.iclsfile\tGetAttributeValue\tFILE.ORIGINATING_APP\ttext\tOFFICE\n"
                                   "vixfile2.iclsfile\tGetSelectedFileName\t\ttext\t" + name + "\n");
}

bool HostHasWindowOf(const Job& job, const wchar_t* windowClass) {
  const DWORD hostProcess = job.hostHub.hostProcess;
  bool found = false;
  // The callback always returns TRUE, so every top-level window is looked at. Only a visible
  // window of the class in the host's process counts.
  EnumWindows(
      [&](HWND h, LPARAM) {
        DWORD process = 0;
        GetWindowThreadProcessId(h, &process);
        if (process == hostProcess && GetWindowClassName(h) == windowClass && IsWindowVisible(h)) found = true;
        return TRUE;
      },
      0);
  return found;
}

void CheckReopened(Job& job, const char* what, IDispatch* collection, const wchar_t* windowClass) {
  ComPtr<IDispatch> copy = CheckedOutCopy(job, collection);
  // The hub's questions are printed before the step's result line, so they come under the running
  // step's name.
  PrintHubQuestions(job);
  const bool hostStarted = HostHasWindowOf(job, windowClass);
  std::wstring detail;
  bool writable = false;
  if (copy) {
    _variant_t readOnly = Office(job, copy.get(), L"ReadOnly", DISPATCH_PROPERTYGET, {});
    _variant_t flag;
    // ReadOnly is converted to a boolean, so any form of false counts as writable. A value that
    // can't be converted counts as read-only.
    writable = SUCCEEDED(VariantChangeType(&flag, &readOnly, 0, VT_BOOL)) && flag.boolVal == VARIANT_FALSE;
    detail = L"reopened here (process " + std::to_wstring(GetCurrentProcessId()) + L"): " +
             OfficeText(job, copy.get(), L"FullName") + (writable ? L", writable; " : L", read-only; ") +
             HeaderLine(OpenDocumentHeader(copy.get()));
  } else {
    detail = L"the checked-out copy was not reopened in this application";
  }
  if (hostStarted) detail += L"; the host started an application of its own";
  // Ok only when the copy was found here, is writable, and the host opened no window of its own.
  job.Step(what, copy && writable && !hostStarted ? S_OK : E_FAIL, detail);
}

void CheckOutFromTheMenu(Job& job, const std::string& name, IDispatch* app, const std::wstring& header,
                         const wchar_t* documents, const char* reopened, const wchar_t* windowClass) {
  PickCheckedOutCopy(job, header);
  const std::string what = name + ": click Check Out in the PDM menu";
  job.BeginStep(what);
  // The step is ok only when the status bar shows exactly the SBAR_CHECKOUT_DONE resource text.
  const std::wstring bar = ClickPdm(job, app, false, 8);
  job.Step(what.c_str(), bar == mResources::Text(L"SBAR_CHECKOUT_DONE") ? S_OK : E_FAIL, bar);
  CheckReopened(job, reopened, OfficeObject(job, app, documents).get(), windowClass);
}

void QuitApplication(Job& job, const char* what, IDispatch* app, std::initializer_list<_variant_t> args) {
  // Named before Quit, so what the add-ins hear while the application closes is printed under this
  // step.
  job.BeginStep(what);
  Office(job, app, L"Quit", DISPATCH_METHOD, args, what);
}

void ConnectAgain(Job& job, const char* who, const std::function<void()>& clickConnect) {
  // Does nothing, and prints no step, while a connection is still up.
  if (mConnections::IsConnected()) return;
  const std::string what =
      std::string(who) + ": click Connect in the PDM menu (the last application's close disconnected)";
  job.BeginStep(what);
  clickConnect();
  job.Step(what.c_str(), mConnections::IsConnected() ? S_OK : E_FAIL);
  // Connected by the add-in, the host's hub puts checked-out copies into the add-in's work folder.
  job.hostHub.openFolder = fs::path(WideToUtf8(ResolvePath(mGlobals::strWorkDir())));
}

}  // namespace demo
