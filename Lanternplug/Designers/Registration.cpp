/*
 * Registers and serves the add-in library's COM classes from one table of class ids, ProgIDs,
 * descriptions and creator functions. The table drives both the registry scripts and the class
 * objects registered in this process. RegistrationScripts yields one class script per table entry,
 * then the type library script, then one Office add-in key script per designer. RegisterLibrary
 * passes these scripts, with the MODULE and CRLF replacements, to the platform registrar in either
 * direction. CreatorOf and RegisterClassObjects use the same creators, so a class is built the
 * same way whether it is loaded or carried.
 */
#include "Lanternplug/Designers/Registration.h"

#include "Interfaces/Lanternplug.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Core/Defaults.h"
#include "Lanternplug/Core/LinkToObject.h"
#include "Lanternplug/Core/ManualId.h"
#include "Lanternplug/Core/PdmDocHeader.h"
#include "Lanternplug/Core/Prefrences.h"
#include "Lanternplug/Designers/Excel.h"
#include "Lanternplug/Designers/PowerPoint.h"
#include "Lanternplug/Designers/Project.h"
#include "Lanternplug/Designers/Outlook.h"
#include "Lanternplug/Designers/Word.h"
#include "Platform/Com/Registrar.h"
#include "Platform/Office/Object.h"

namespace designers {

namespace {

// One served class; create is the function that both CreatorOf returns and MakeClassFactory wraps.
struct ClassEntry {
  CLSID clsid;
  const wchar_t* progId;
  const wchar_t* description;
  ClassCreator create;
};

template <class T>
HRESULT CreateDesigner(REFIID riid, void** ppv) {
  ComPtr<T> made = office::Make<T>();
  // The cast makes the query go through the office::Object base's QueryInterface, not through one
  // of T's own.
  return static_cast<office::Object*>(made.get())->QueryInterface(riid, ppv);
}

template <class T>
HRESULT CreateCore(REFIID riid, void** ppv) {
  ComPtr<T> made = CreateInstance<T>();
  // A null result of CreateInstance is reported as an allocation failure.
  if (!made) return E_OUTOFMEMORY;
  return made->QueryInterface(riid, ppv);
}

const std::vector<ClassEntry>& Classes() {
  // Built once, on the first call; its order is the order of the class scripts and of the
  // class-object registrations.
  static const std::vector<ClassEntry> classes = {
      {CLSID_dsrWord, L"VixOfficeAddin.dsrWord", L"dsrWord", &CreateDesigner<WordDesigner>},
      {CLSID_dsrExcel, L"VixOfficeAddin.dsrExcel", L"dsrExcel", &CreateDesigner<ExcelDesigner>},
      {CLSID_dsrPowerPoint, L"VixOfficeAddin.dsrPowerPoint", L"dsrPowerPoint", &CreateDesigner<PowerPointDesigner>},
      {CLSID_dsrProject, L"VixOfficeAddin.dsrProject", L"dsrProject", &CreateDesigner<ProjectDesigner>},
      {CLSID_dsrOutlook, L"VixOfficeAddin.dsrOutlook", L"dsrOutlook", &CreateDesigner<OutlookDesigner>},
      {CLSID_CPdmDocHeader, kProgIdCPdmDocHeader, L"CPdmDocHeader", &CreateCore<officecore::CPdmDocHeader>},
      {CLSID_clsPrefrences, kProgIdClsPrefrences, L"clsPrefrences", &CreateCore<officecore::clsPrefrences>},
      {CLSID_clsLinkToObject, L"VixOfficeAddin.clsLinkToObject", L"clsLinkToObject",
       &CreateCore<officecore::clsLinkToObject>},
      {CLSID_clsDefultsWrapper, L"VixOfficeAddin.clsDefultsWrapper", L"clsDefultsWrapper",
       &CreateCore<officecore::clsDefultsWrapper>},
      {CLSID_clsManualId, L"VixOfficeAddin.clsManualId", L"clsManualId", &CreateCore<officecore::clsManualId>},
      // The trace log is public here as in the Office host, under the library's own class id.
      {CLSID_CVixOfficeLog, kProgIdCVixOfficeLog, L"CVixOfficeLog", &CreateCore<CVixOfficeLog>},
  };
  return classes;
}

// A designer's add-in key is written and removed by the platform's registrar from this script, in
// the same pass as the class keys; nothing else of the library touches it.
std::wstring AddInScript(const AddInRegistration& a) {
  std::wstring s = L"HKCU\n{\n    NoRemove Software\n    {\n        NoRemove Microsoft\n        {\n"
                   L"            NoRemove Office\n            {\n";
  // The application name is quoted because one of them, "MS Project", holds a space.
  s += L"                NoRemove '" + std::wstring(a.application) + L"'\n                {\n";
  s += L"                    NoRemove Addins\n                    {\n";
  s += L"                        ForceRemove " + std::wstring(a.progId) + L"\n                        {\n";
  s += L"                            val FriendlyName = s '" + std::wstring(a.friendlyName) + L"'\n";
  // %CRLF% becomes "\r\n" through RegisterLibrary's replacements, so Word's description reads
  // "Purpose: COM Add-in for Microsoft Word", a line break, then "Owner: VIX - PDM integration
  // suite".
  s += L"                            val Description = s '" + std::wstring(a.purpose) + L"%CRLF%Owner: VIX - " +
       kProductName + L"'\n";
  // In Office's add-in keys, 3 means the add-in is loaded at the application's start.
  s += L"                            val LoadBehavior = d 3\n";
  s += L"                            val CommandLineSafe = d 0\n";
  s += L"                        }\n                    }\n                }\n            }\n        }\n    }\n}\n";
  return s;
}

}  // namespace

const std::vector<AddInRegistration>& AddIns() {
  // Each progId equals a designer's ProgID in the class table, so each add-in key names a class
  // this library registers.
  static const std::vector<AddInRegistration> addIns = {
      {L"Word", L"VixOfficeAddin.dsrWord", L"VIX Word Addin", L"Purpose: COM Add-in for Microsoft Word"},
      {L"Excel", L"VixOfficeAddin.dsrExcel", L"VIX Excel Addin", L"Purpose: COM Add-in for Microsoft Excel"},
      {L"PowerPoint", L"VixOfficeAddin.dsrPowerPoint", L"VIX PowerPoint Addin",
       L"Purpose: COM Add-in for Microsoft PowerPoint "},
      {L"MS Project", L"VixOfficeAddin.dsrProject", L"VIX Project Addin", L"Purpose: COM Add-in for Microsoft Project "},
      {L"Outlook", L"VixOfficeAddin.dsrOutlook", L"VIX Outlook Addin", L"Purpose: COM Add-in for Microsoft Outlook"},
  };
  return addIns;
}

// The scripts come in this order: class scripts, then the type library they all name, then the
// add-in keys.
std::vector<std::wstring> RegistrationScripts() {
  std::vector<std::wstring> scripts;
  // Every class of the library names its type library, "VixOfficeAddin" 1.0, registered with them.
  for (const ClassEntry& c : Classes())
    scripts.push_back(InprocClassScript(c.clsid, c.description, c.progId, {}, &LIBID_VixOfficeAddin));
  scripts.push_back(TypeLibScript(LIBID_VixOfficeAddin, L"VixOfficeAddin"));
  for (const AddInRegistration& a : AddIns()) scripts.push_back(AddInScript(a));
  return scripts;
}

HRESULT RegisterLibrary(const std::wstring& modulePath, bool doRegister) {
  const std::map<std::wstring, std::wstring> replacements = {{L"MODULE", modulePath}, {L"CRLF", L"\r\n"}};
  // Both directions rebuild the scripts from the same tables, so unregistering covers exactly the
  // keys that registering writes.
  return doRegister ? RegisterScripts(RegistrationScripts(), replacements)
                    : UnregisterScripts(RegistrationScripts(), replacements);
}

ClassCreator CreatorOf(REFCLSID clsid) {
  // A linear search over the table; an unknown class id falls through to null.
  for (const ClassEntry& c : Classes())
    if (c.clsid == clsid) return c.create;
  return nullptr;
}

HRESULT RegisterClassObjects(std::vector<DWORD>& cookies) {
  for (const ClassEntry& c : Classes()) {
    ComPtr<IClassFactory> factory = MakeClassFactory(c.create);
    DWORD cookie = 0;
    // With REGCLS_MULTIPLEUSE, one factory per class serves every creation request in this
    // process.
    HRESULT hr = CoRegisterClassObject(c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    if (FAILED(hr)) {
      // On a failure, every cookie in the vector is revoked and the vector is cleared, so the
      // caller never keeps a partial set. This includes any cookies that were already in the
      // vector when the call began.
      RevokeClassObjects(cookies);
      return hr;
    }
    cookies.push_back(cookie);
  }
  return S_OK;
}

void RevokeClassObjects(std::vector<DWORD>& cookies) {
  for (DWORD cookie : cookies) CoRevokeClassObject(cookie);
  // The vector is cleared, so a second call revokes nothing.
  cookies.clear();
}

}  // namespace designers
