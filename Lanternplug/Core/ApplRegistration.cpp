/*
 * Keeps one designer dispatch pointer per Office application in the slots of the current
 * OfficeProcess, and walks the stored designers to switch them between connected and disconnected
 * mode through late-bound calls. The setters, getters and unsetters all go through Process(), so
 * the slots they touch belong to whichever process is current at the call. The Project slot is
 * written and read only while IsProjectBuild() is true. Both walks work on a copy taken by
 * Stored(), in the order Word, Excel, PowerPoint, Outlook, Project, and log their entry and exit
 * around it.
 */
#include "Lanternplug/Core/ApplRegistration.h"

#include <optional>
#include <vector>

#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Core/Late.h"
#include "Lanternplug/Core/OfficeProcess.h"

namespace mApplRegistration {

using officecore::Process;

void SetWordDesigner(IDispatch* designer) { Process().wordDesigner = ComPtr<IDispatch>(designer); }
void SetExcelDesigner(IDispatch* designer) { Process().excelDesigner = ComPtr<IDispatch>(designer); }
void SetPowerPointDesigner(IDispatch* designer) { Process().powerPointDesigner = ComPtr<IDispatch>(designer); }
void SetOutlookDesigner(IDispatch* designer) { Process().outlookDesigner = ComPtr<IDispatch>(designer); }
// In any other build the designer is dropped without being stored.
void SetProjectDesigner(IDispatch* designer) {
  if (officecore::IsProjectBuild()) Process().projectDesigner = ComPtr<IDispatch>(designer);
}
void UnsetWordDesigner() { Process().wordDesigner = nullptr; }
void UnsetExcelDesigner() { Process().excelDesigner = nullptr; }
void UnsetPowerPointDesigner() { Process().powerPointDesigner = nullptr; }
void UnsetOutlookDesigner() { Process().outlookDesigner = nullptr; }
void UnsetProjectDesigner() { Process().projectDesigner = nullptr; }
ComPtr<IDispatch> GetWordDesigner() { return Process().wordDesigner; }
ComPtr<IDispatch> GetExcelDesigner() { return Process().excelDesigner; }
ComPtr<IDispatch> GetPowerPointDesigner() { return Process().powerPointDesigner; }
ComPtr<IDispatch> GetOutlookDesigner() { return Process().outlookDesigner; }
// The build is checked again on read, so the slot stays invisible whenever IsProjectBuild() is
// false, even if it holds a designer.
ComPtr<IDispatch> GetProjectDesigner() {
  if (!officecore::IsProjectBuild()) return nullptr;
  return Process().projectDesigner;
}

namespace {

// The stored designers in walking order (copies: a designer's call may change the slots).
std::vector<ComPtr<IDispatch>> Stored() {
  // Null slots are left out, so the walks call only stored designers; with none stored, both walks
  // only log.
  std::vector<ComPtr<IDispatch>> out;
  for (ComPtr<IDispatch> d :
       {GetWordDesigner(), GetExcelDesigner(), GetPowerPointDesigner(), GetOutlookDesigner(), GetProjectDesigner()})
    if (d) out.push_back(d);
  return out;
}

}  // namespace

void SetDisconnectModeForOpenAppls() {
  CVixOfficeLog& log = TheLog();
  log.In(L"VixOfficeAddin:mApplRegistration: SetDisconnectModeForOpenAppls");
  // Only the first _com_error is kept. Later failures are dropped, but the walk still calls every
  // remaining designer.
  std::optional<_com_error> first;
  for (const ComPtr<IDispatch>& designer : Stored()) {
    try {
      officecore::late::Call(designer.get(), L"DisconnectSequent");
    } catch (const _com_error& e) {
      if (!first) first = e;
    }
  }
  log.Out(L"VixOfficeAddin:mApplRegistration: SetDisconnectModeForOpenAppls");
  // The error is raised after the exit log line, so the log's in and out lines still pair up on
  // failure.
  if (first) throw *first;
}

void SetConnectModeForOpenAppls() {
  CVixOfficeLog& log = TheLog();
  log.In(L"VixOfficeAddin:mApplRegistration: SetConnectModeForOpenAppls");
  for (const ComPtr<IDispatch>& designer : Stored()) {
    try {
      officecore::late::Call(designer.get(), L"ConnectSequent");
    } catch (const _com_error&) {
      // A failing designer is skipped. Clearing the thread's COM error info keeps that designer's
      // error object from being picked up by a later caller.
      SetErrorInfo(0, nullptr);
    }
  }
  log.Out(L"VixOfficeAddin:mApplRegistration: SetConnectModeForOpenAppls");
}

}  // namespace mApplRegistration
