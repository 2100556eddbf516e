// mConnections: this Office process's link to the PDM system through the host proxy (connecting,
// the silent-start test, the connection test, disconnecting, releasing the proxy), and the mapping
// templates' document properties. Every operation that uses the proxy while there is none makes
// one first.
#pragma once

#include <string>
#include <vector>

#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/Wrappers.h"

namespace officecore {
class CVixOffice;
}

namespace mConnections {

// The prefix of the log lines of the module's procedures (the connection and the document commands).
inline constexpr wchar_t kModule[] = L"VixOfficeAddin:mConnections: ";

// The proxy, made when there is none (raises when the host cannot be reached).
officecore::CVixOffice& VixOffice();

// Connects this Office process through the host (vendor "MO"); never raises: a raised error shows
// one box "An Error occured when calling mobjVixOffice.IConnect" and is cleared. strReturn holds
// the host's status ("OK" on success). A silent connect without the marker file does nothing.
void Connect(const std::wstring& strCallingApp, const std::wstring& strVersion, const std::wstring& strDestinOpenDir,
             const std::wstring& strDestinViewDir, bool bSilent, std::wstring& strReturn);
// True when "IntegOpen.txt" lies in the folder of the hub's registered local server program. Only
// its presence is read: the file is made and removed by the programs that hand over an open request.
bool NeedSilentConnection();
bool IsConnected();
void Disconnect();
// Ends the hold on the host of the application whose designer is `unloading` (none: of whoever
// calls, holding nothing else): the proxy is released only when no other application of this
// process has its designer registered, so one application quitting leaves the others connected.
void UnloadOfficeExe(IDispatch* unloading = nullptr);
void ResetConnectionVars();
std::wstring UserType();
SHORT OfficeApplsCount();
// The working preferences to the host.
void SetWorkingPreferences(bool bPiRename, const std::wstring& openDir, const std::wstring& viewDir);

// ---- Mapping templates and document properties ----
void AddMappingProperties(IDispatch* objDoc);
void AddCustomProperty(IDispatch* objDoc, const std::wstring& strName);
// AddCustomProperty for each name in turn (how AddMappingProperties adds a template's labels), the
// document's custom properties read once for all of them.
void AddCustomProperties(IDispatch* objDoc, const std::vector<std::wstring>& names);
// The local path of the template fetched from the store, or empty.
std::wstring GetMappingTemplateFile(const std::wstring& strFolder, const std::wstring& strFileName);
void GetMapping(const _variant_t& strMappingTemplate, const _variant_t& strFileName, const _variant_t& strPdmDocHeader,
                LONG nDirection, ComPtr<IDispatch>* creator, VARIANT* arrMappingRules, VARIANT* arrAttributeValuesOut,
                VARIANT* arrAttributeValuesOutDV, bool bToCad);
void DisplayMapping(const std::wstring& strTemplate);
void AssociateMapping(IDispatch* objDoc);
void RemoveMapping(IDispatch* objDoc);
std::wstring GetMappingTemplateName(IDispatch* objDoc);
void SetDocumentProperty(IDispatch* objDoc, const std::wstring& strGroup, const std::wstring& strName,
                         const std::wstring& strValue);
ComPtr<IDispatch> FindBuiltInProperty(IDispatch* objDoc, const std::wstring& strName);
ComPtr<IDispatch> FindCustomProperty(IDispatch* objDoc, const std::wstring& strName);
// The rules table is the host's mapping service's: only its columns 1 (attribute), 9 (property
// group) and 10 (property name) are read here, and no column of it is changed.
// Raises (like the rows it writes before) when a values row names an attribute without a rule.
// With `keepFilled` (the synchronisation right after a document's first registration) an empty value
// of the server leaves a property that holds text as it is.
void SyncMappingProperties(IDispatch* objDoc, const std::wstring& strPdmDocHeader, bool keepFilled = false);
// The last step of SyncMappingProperties: every values row written into the property its rule
// names, as SetDocumentProperty writes it; the rules and each property collection are read once for
// all rows.
// Raises at a row whose attribute has no rule, the rows before it written.
void WriteMappedValues(IDispatch* objDoc, const VARIANT& rules, const VARIANT& values, bool keepFilled = false);
// The first row whose column 1 is the name; raises (_com_error DISP_E_BADINDEX) when none is.
SHORT FindMappingRow(const VARIANT& rules, const std::wstring& strAttributeName);

}  // namespace mConnections
