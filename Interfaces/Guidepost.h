// The help launcher Guidepost: one class, PdmHelp, whose Run opens an integration's help.
#pragma once

#include "Platform/Com/DispatchTable.h"
#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/Unknown.h"

inline constexpr GUID LIBID_GUIDEPOSTLib = MakeGuid("{57B8397A-C488-41ED-9622-4E9F1640BF72}");
inline constexpr CLSID CLSID_PdmHelp = MakeGuid("{AB41C453-64D7-4A27-8007-D91900D31C17}");
inline constexpr const wchar_t* kProgIdPdmHelp = L"Guidepost.PdmHelp";
inline constexpr const wchar_t* kProgIdPdmHelp1 = L"Guidepost.PdmHelp.1";

struct IPdmHelp : IDispatch {
  static constexpr IID kIid = MakeGuid("{EA57EC5C-3440-4569-80A3-143BACA2428F}");
  // Opens the help of `bstrHelpTag` for the integration installed in `bstrAddinInstalledPATH`.
  virtual HRESULT Run(BSTR bstrHelpTag, BSTR bstrAddinInstalledPATH) = 0;

 protected:
  ~IPdmHelp() = default;
};

inline constexpr DispMember kPdmHelpMembers[] = {
    DispMethod<&IPdmHelp::Run>(L"Run", 1),
};
inline constexpr DispatchTable kPdmHelpTable(IPdmHelp::kIid, kPdmHelpMembers);
inline const DispatchTable& DispatchTableFor(IPdmHelp*) { return kPdmHelpTable; }
