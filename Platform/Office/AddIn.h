// The COM add-in interface Office calls on the add-ins registered for an application under
// HKEY_CURRENT_USER\<AppInfo::addinsKey>\<ProgID> (LoadBehavior 3: loaded at start-up). An add-in
// object answers IDTExtensibility2 (or the same members by name through IDispatch).
#pragma once

#include "Platform/Com/DispatchTable.h"
#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/Unknown.h"

namespace office {

// ext_ConnectMode and ext_DisconnectMode.
constexpr LONG ext_cm_AfterStartup = 0;
constexpr LONG ext_cm_Startup = 1;
constexpr LONG ext_cm_External = 2;
constexpr LONG ext_cm_CommandLine = 3;
constexpr LONG ext_dm_HostShutdown = 0;
constexpr LONG ext_dm_UserClosed = 1;

struct IDTExtensibility2 : IDispatch {
  static constexpr IID kIid = MakeGuid("{B65AD801-ABAF-11D0-BB8B-00A0C90F2744}");
  // Application: the application object; AddInInst: the COMAddIn object (ProgId, Description,
  // Connect, Object); custom: an array the add-in may read (empty here).
  virtual HRESULT OnConnection(IDispatch* Application, LONG ConnectMode, IDispatch* AddInInst, SAFEARRAY** custom) = 0;
  virtual HRESULT OnDisconnection(LONG RemoveMode, SAFEARRAY** custom) = 0;
  virtual HRESULT OnAddInsUpdate(SAFEARRAY** custom) = 0;
  virtual HRESULT OnStartupComplete(SAFEARRAY** custom) = 0;
  virtual HRESULT OnBeginShutdown(SAFEARRAY** custom) = 0;

 protected:
  ~IDTExtensibility2() = default;
};

inline constexpr DispMember kDTExtensibility2Members[] = {
    DispMethod<&IDTExtensibility2::OnConnection>(L"OnConnection", 1).InOut(3),
    DispMethod<&IDTExtensibility2::OnDisconnection>(L"OnDisconnection", 2).InOut(1),
    DispMethod<&IDTExtensibility2::OnAddInsUpdate>(L"OnAddInsUpdate", 3).InOut(0),
    DispMethod<&IDTExtensibility2::OnStartupComplete>(L"OnStartupComplete", 4).InOut(0),
    DispMethod<&IDTExtensibility2::OnBeginShutdown>(L"OnBeginShutdown", 5).InOut(0),
};
inline constexpr DispatchTable kDTExtensibility2Table(IDTExtensibility2::kIid, kDTExtensibility2Members);
inline const DispatchTable& DispatchTableFor(IDTExtensibility2*) { return kDTExtensibility2Table; }

}  // namespace office
