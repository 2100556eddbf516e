// What the Office applications' rounds share, and the rounds themselves. In each round the user
// starts the application, which loads its add-in (a designer of the add-in library), and clicks the
// entries of its PDM menu and toolbar; the add-in core runs the document commands through the
// Office host and the host's hub. Each check-out reopens the checked-out copy in the application
// that ran it (the host finds that application's window in this process; the hub, a process of its
// own, takes the user's pick in its file browser and the answers to its questions from files this
// job gives it), which the round checks. The header read back from each saved file is printed.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Office/Office.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Ui/Backend.h"
#include "testing/demo/Job.h"
#include "testing/demo/OfficeCalls.h"

namespace demo {

// The rounds, each in a file of its own (OfficeWord.cpp, OfficeExcel.cpp, OfficePowerPoint.cpp,
// OfficeOutlook.cpp, OfficeProject.cpp), in the order the Office host's round runs them.
void WordRound(Job& job);
void ExcelRound(Job& job);
void PowerPointRound(Job& job);
void OutlookRound(Job& job);
void ProjectRound(Job& job);

// The user starts the application (`name`), which loads its add-in: `designer` finds the add-in's
// designer once it is loaded.
ComPtr<IDispatch> StartTheApplication(Job& job, office::AppKind kind, const std::string& name,
                                      ComPtr<IDispatch> (*designer)());

// "document K revision R STATUS, editable E" of a header.
std::wstring HeaderLine(const std::wstring& header);
// The header a Word document keeps (its document variable), read from the file opened again; empty
// when it has none.
std::wstring WordHeader(const std::wstring& path);
// The header an Excel workbook keeps (its custom properties' pieces), read from the saved package
// by the layer's reader of the file opened again; empty when it has none.
std::wstring WorkbookHeader(const std::wstring& path);
// The header an open Office document keeps: a Word document's variable, else the pieces of the
// custom properties (a workbook's, a presentation's, a plan's).
std::wstring OpenDocumentHeader(IDispatch* doc);

// A click on an entry of the PDM popup or toolbar: ClickPdmEntry (OfficeCalls.h).
// The same on an application; the status bar's text afterwards.
std::wstring ClickPdm(Job& job, IDispatch* app, bool toolbar, long position);

// The file the user picks in the Save As dialog that the next click opens: answered from a script
// while the job runs headless; in a window, the person picks it (as does the job's own UI script,
// PLATFORM_UI_SCRIPT_SUITE_DEMO, where one is named), the picker offering `file`'s name in its
// folder. The person may keep that name or choose another: the round goes on with the file chosen
// (Path). A person may cancel the save: the round then skips its later steps
// (Job::SkipForCancelledSave).
class SaveAsPick {
 public:
  SaveAsPick(const Job& job, const std::wstring& file);
  // Whether the person cancelled a Save As since the pick was made.
  bool Cancelled() const;
  // The file the last Save As saved to: the one the person chose, else `file`.
  std::wstring Path() const;

 private:
  class Watch;
  std::wstring file_;
  std::shared_ptr<Watch> watch_;
  std::optional<ui::ScopedBackend> scope_;
};

// The questions the host's hub asked since the last look, as its record tells them.
void PrintHubQuestions(Job& job);

// The pick the user makes in the hub's file browser when a checked-out copy is opened: the data set
// of the header's document at the revision its check-out makes (the next of that data set's).
void PickCheckedOutCopy(Job& job, const std::wstring& header);

// Whether the Office host's process shows a main window of the class: it started the application
// itself instead of reaching the user's (the hidden instances it makes to read documents do not
// count).
bool HostHasWindowOf(const Job& job, const wchar_t* windowClass);

// The step that checks a check-out's reopening: the checked-out copy is open, writable, in this
// process's application (`collection`), and the host started no application of its own.
void CheckReopened(Job& job, const char* what, IDispatch* collection, const wchar_t* windowClass);

// The user clicks Check Out in the application's PDM menu, the checked-out copy of the header's
// document picked in the hub's file browser: the status bar says the check-out is done, and the copy
// reopens in this application, in its collection `documents`, which the step `reopened` checks
// (`windowClass`: the class of the application's main window).
void CheckOutFromTheMenu(Job& job, const std::string& name, IDispatch* app, const std::wstring& header,
                         const wchar_t* documents, const char* reopened, const wchar_t* windowClass);

// The user quits an application (`args` as its Quit takes them); closing the last one disconnects the
// add-ins, and what they hear comes under this step.
void QuitApplication(Job& job, const char* what, IDispatch* app, std::initializer_list<_variant_t> args = {});

// Closing the last open Office application disconnects the add-ins; the next one the user starts
// is connected again from its PDM menu's Connect entry (`clickConnect`).
void ConnectAgain(Job& job, const char* who, const std::function<void()>& clickConnect);

}  // namespace demo
