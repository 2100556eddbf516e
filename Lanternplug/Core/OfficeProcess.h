// The add-in core's process-wide state: one copy per Office process (the host proxy, the designer
// registry, the connection variables, the flags the designers share, the command-bar captions and
// pictures). The core reaches the current copy through Process(); an Office process has one, and
// tests that play two Office processes in one make a second and switch with ScopedProcess. The host
// proxy's event handlers run with the copy of the process that made the proxy.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/Types.h"
#include "Platform/OleAuto/Unknown.h"
#include "Platform/Ui/Clipboard.h"

namespace officecore {

class CVixOffice;

struct OfficeProcess {
  OfficeProcess();
  ~OfficeProcess();
  OfficeProcess(const OfficeProcess&) = delete;
  OfficeProcess& operator=(const OfficeProcess&) = delete;

  // mApplRegistration: the designer loaded per application, or none.
  ComPtr<IDispatch> wordDesigner, excelDesigner, powerPointDesigner, outlookDesigner, projectDesigner;

  // mConnections: the host proxy (made on first use) and what the host fills in at connect.
  std::shared_ptr<CVixOffice> mobjVixOffice;
  // The proxies of hosts that were found gone: no longer used, only kept while a call through a proxy
  // runs (`hostCalls` of them, nested), so that the call that found the host gone can still unwind
  // through its proxy; they go once the outermost call has returned.
  std::vector<std::shared_ptr<CVixOffice>> lostVixOffice;
  int hostCalls = 0;
  std::wstring strConnectionTag, strUserName, strProjectId, strPassword;
  LONG lngUserRole = 0;

  // True while headers are written into documents or the host's open request is served: the
  // designers ignore their document events then.
  bool bInPdmProcess = false;
  // Set by a designer's Get version command: the host's open request may then open a workbook.
  bool bApplAskedForGetVersion = false;

  // mCommandBars: captions by key, and the loaded button pictures by key.
  std::map<std::wstring, std::wstring> captions;
  std::map<std::wstring, ui::Picture> pictures;
};

// The current process's state (a default one until a test switches).
OfficeProcess& Process();

// Makes `process` current for a scope; puts the previous one back.
class ScopedProcess {
 public:
  explicit ScopedProcess(OfficeProcess& process);
  ~ScopedProcess();
  ScopedProcess(const ScopedProcess&) = delete;
  ScopedProcess& operator=(const ScopedProcess&) = delete;

 private:
  OfficeProcess* previous_;
};

}  // namespace officecore
