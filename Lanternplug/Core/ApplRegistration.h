// mApplRegistration: the designer each Office application of this process has loaded, so that
// shared code reaches the right one (by file extension), and the switch of every loaded designer
// between connected and disconnected mode. The Project slot is used only in the Project build.
#pragma once

#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/Unknown.h"

namespace mApplRegistration {

void SetWordDesigner(IDispatch* designer);
void SetExcelDesigner(IDispatch* designer);
void SetPowerPointDesigner(IDispatch* designer);
void SetOutlookDesigner(IDispatch* designer);
void SetProjectDesigner(IDispatch* designer);
void UnsetWordDesigner();
void UnsetExcelDesigner();
void UnsetPowerPointDesigner();
void UnsetOutlookDesigner();
void UnsetProjectDesigner();
ComPtr<IDispatch> GetWordDesigner();
ComPtr<IDispatch> GetExcelDesigner();
ComPtr<IDispatch> GetPowerPointDesigner();
ComPtr<IDispatch> GetOutlookDesigner();
ComPtr<IDispatch> GetProjectDesigner();

// DisconnectSequent on every stored designer (Word, Excel, PowerPoint, Outlook, then Project). Every
// designer is switched even when one fails; the first failure is then raised (_com_error).
void SetDisconnectModeForOpenAppls();
// ConnectSequent on every stored designer; a failing designer is skipped.
void SetConnectModeForOpenAppls();

}  // namespace mApplRegistration
