// CPdmDocHeader: writes new PDM document headers into a list of documents. Each file is opened in
// its Office application, its designer stores the header (a fresh designer object when the
// application has none loaded here), the mapped document properties are refreshed, the file is
// saved and, unless it is the root file that stays open, closed. bInPdmProcess is set meanwhile.
#pragma once

#include <string>

#include "Interfaces/Lanternplug.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/OleAuto/Wrappers.h"

namespace officecore {

class CPdmDocHeader : public ComObject<DispatchImpl<_CPdmDocHeader>> {
 public:
  HRESULT WritePdmDocHeaderToDoc(VARIANT* ArrRegFiles, VARIANT* arrPdmDocHeader, VARIANT* bCloseFile,
                                 VARIANT* bUpdateLink, VARIANT* strRootFileFullPath, VARIANT* strReturn) override;
  HRESULT SetAtoumaticUpdateLinks() override;
  HRESULT ResetAtoumaticUpdateLinks(VARIANT* objExcelApplication) override;

  // The same for C++ callers; never raises. A file whose header was not stored or whose save
  // failed stays open and unsaved, and strReturn ends as "Error: " and its path. `newRoot`: the
  // root file was registered for the first time, and the server's empty values leave its filled
  // mapped properties as they are.
  void Write(const VARIANT& files, const VARIANT& headers, bool bCloseFile, bool bUpdateLink,
             const std::wstring& strRootFileFullPath, std::wstring& strReturn, bool newRoot = false);
  void ResetLinks(IDispatch* excelApplication);

 private:
  bool bAskToUpdateLinks_ = false;
};

// A new CPdmDocHeader's Write.
void WritePdmDocHeaderToDoc(const VARIANT& files, const VARIANT& headers, bool bCloseFile, bool bUpdateLink,
                            const std::wstring& strRootFileFullPath, std::wstring& strReturn, bool newRoot = false);

// Makes CPdmDocHeader creatable by its class id in this process (revoked with the cookie).
HRESULT RegisterCoreClasses(DWORD* cookie);

}  // namespace officecore
