// The Office stand-in: Word, Excel, PowerPoint, Project and Outlook as in-process programs with the
// object models the suite's Office add-ins and host use, over real files (Office Open XML packages
// for Word, Excel and PowerPoint; small XML formats of our own for Project plans and mail items,
// described in PlanFormat.md and MailFormat.md beside this file).
//
// Loading this library makes the programs startable: "WINWORD.EXE", "EXCEL.EXE", "POWERPNT.EXE",
// "WINPROJ.EXE" and "OUTLOOK.EXE" run inside the process that starts them (StartProgram, the
// shell), and documents of their extensions (".doc", ".dot", ".docx", ".xls", ".xlt", ".xlsx",
// ".ppt", ".pps", ".pot", ".pptx", ".mpp", ".mpt", ".msg") are associated with them. A program started so
// is visible and loads the COM add-ins registered for its application; an instance made by
// automation (CreateObject, GetObject with an empty path) is hidden. Each application keeps a main
// window of its class ("OpusApp", "XLMain", "PP97FrameClass", "JWinproj-WhimperMainClass",
// "rctrl_renwnd32") whose caption names it.
//
// RegisterOfficeClasses() makes the applications and "Scripting.FileSystemObject" creatable by
// ProgID in this process (as Office's setup would); ScopedOffice does it for a test and ends every
// application afterwards.
#pragma once

#include <string>
#include <vector>

#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/HResult.h"
#include "Platform/OleAuto/Unknown.h"

namespace office {

enum class AppKind { Word, Excel, PowerPoint, Project, Outlook };

struct AppInfo {
  AppKind kind;
  const wchar_t* progId;        // "Word.Application"
  CLSID clsid;
  const wchar_t* program;       // "WINWORD.EXE"
  const wchar_t* windowClass;   // "OpusApp"
  const wchar_t* name;          // "Microsoft Word"
  const wchar_t* addinsKey;     // "Software\Microsoft\Office\Word\Addins" under HKEY_CURRENT_USER
};
const AppInfo& InfoOf(AppKind kind);
const std::vector<AppInfo>& AllApps();
// The application whose documents carry that extension (with or without its dot, any case).
bool AppOfExtension(std::wstring_view extension, AppKind* kind);

// ---- Creation ------------------------------------------------------------------------------------
// Writes the ProgIDs and class ids of the applications and of "Scripting.FileSystemObject" into
// the registry and registers their class objects in this process. Idempotent.
HRESULT RegisterOfficeClasses();
HRESULT RevokeOfficeClasses();
// Makes the applications creatable by class id in this process only, as Office is for a program
// on a machine where it is installed: the registry is left as it is and nothing is offered to
// other processes. For the life of the process; idempotent.
HRESULT ProvideOfficeInProcess();
// Ends every application of the process (as Quit does, without questions: unsaved changes are
// dropped), for tests and for process end.
void EndAllApplications();

class ScopedOffice {
 public:
  ScopedOffice();
  ~ScopedOffice();
  ScopedOffice(const ScopedOffice&) = delete;
  ScopedOffice& operator=(const ScopedOffice&) = delete;
  HRESULT Result() const { return hr_; }

 private:
  HRESULT hr_;
};

// VB's GetObject: with a path, the open document of that path (from the running object table),
// or the file opened, hidden, in the application of its extension (its running instance, or a new
// one); with an empty path and a class (a ProgID), a new instance of the class; with no path
// (null) and a class, the running instance. MK_E_CANTOPENFILE for a missing file, MK_E_UNAVAILABLE
// when no instance runs, and the opening's own failure otherwise (its description on the thread).
constexpr HRESULT MK_E_CANTOPENFILE = static_cast<HRESULT>(0x800401EA);
HRESULT GetObject(const wchar_t* path, const wchar_t* className, IDispatch** object);

// The running instances of an application, the earliest first.
std::vector<ComPtr<IDispatch>> RunningApplications(AppKind kind);
// Starts the program as the user does (StartProgram of its name): the running instance started
// so, else a new visible one; returns it.
ComPtr<IDispatch> StartApplication(AppKind kind);

// ---- The scripting runtime ----------------------------------------------------------------------
// While unavailable, creating "Scripting.FileSystemObject" fails with REGDB_E_CLASSNOTREG, as on a
// machine where the runtime is missing or unregistered.
void SetScriptingRuntimeAvailable(bool available);

// ---- the installed Project ----------------------------------------------------------------------
// The version text Project reports (its Version, dispatch id 5020): "10.0" until set otherwise, as
// on a machine where another Project is installed; ScopedOffice sets it back.
void SetProjectVersion(std::wstring version);

}  // namespace office
