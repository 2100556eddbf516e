// PdmHelp: opens the help of an integration. The host services decide between their own help page
// ("XML_HELP") and the main page of the help index "Help/webhelp.xml" under the integration's
// folder. Failures are shown in boxes; Run always succeeds.
#pragma once

#include "Interfaces/Guidepost.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"
#include "Shared/DispatchDriver.h"

// The wrapper of the host-services component "vixhostservices.clsHostServices".
class IClsHostServices : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  // "HelpType"(): its text; empty when the member is missing (no box) or the answer is no text.
  _bstr_t HelpType();
  // "XmlHelpPath"(tag): its text; empty when the member is missing (the driver's box) or no text.
  _bstr_t XmlHelpPath(const _bstr_t& tag);
};

class PdmHelp : public ComObject<DispatchImpl<IPdmHelp>, SupportErrorInfoImpl<IPdmHelp>> {
 public:
  HRESULT Run(BSTR bstrHelpTag, BSTR bstrAddinInstalledPATH) override;
};

// Caption of every box of the launcher.
inline constexpr const wchar_t* kHelpCaption = L"Oxa PLM Integration - Help";

// The file URL of a local path: "file://" and the resolved native path, with every byte outside
// the unreserved characters and "/" percent-encoded (UTF-8).
std::wstring FileUrlOf(const std::wstring& path);
