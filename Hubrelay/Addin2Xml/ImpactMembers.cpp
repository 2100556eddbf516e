// The impact of a change: the server's impact analysis of one document ("ImpactAnalysis"), and,
// before a check-in, the report of the files the checked-in files drive whose editability or owner
// differ from their driver's ("FILE_OpenReport"), shown in the report dialog "Accordial.SyncReport".
//
// "ImpactAnalysis" is written here: <Request><Method><Name>ImpactAnalysis</Name><DOC_KEY/><REVISION/>
// </Method></Request>; its reply lists "//MethodResponse/UvoResult/IMPACT-ANALYSIS/Document" nodes
// with the attributes DOC_KEY, REVISION, DOC_NAME, DSET_NAME (may be missing), LINK_TYPE, LOCK_BY,
// IS_LATEST_CREATED and STATUS. "FILE_OpenReport" is a template (Hubrelay/xml/README.md).
#include <map>
#include <memory>
#include <vector>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Addin2Xml/MemberSupport.h"
#include "Hubrelay/PdmDocHeader/HeaderInfo.h"
#include "Hubrelay/PdmDocHeader/PdmDocHeaderRef.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Interfaces/Dialogs.h"
#include "Keelbase/DpOleVariant.h"

namespace hubrelay {

namespace {

constexpr const wchar_t* kImpactAnalysis =
    L"<Request><Method><Name>ImpactAnalysis</Name><DOC_KEY>%s</DOC_KEY><REVISION>%s</REVISION></Method></Request>";

// The attributes of one impact row, in order; DSET_NAME may be missing.
constexpr const wchar_t* kImpactAttributes[] = {L"DOC_KEY",   L"REVISION", L"DOC_NAME",          L"DSET_NAME",
                                                L"LINK_TYPE", L"LOCK_BY",  L"IS_LATEST_CREATED", L"STATUS"};

constexpr const wchar_t* kReportColumns[] = {L"LBL_DRIVER",          L"LBL_DRIVER_STATUS",   L"LBL_DRIVER_OWNER",
                                             L"LBL_DRIVER_EDITABLE", L"LBL_IMPACTED",        L"LBL_IMPACTED_STATUS",
                                             L"LBL_IMPACTED_OWNER",  L"LBL_IMPACTED_EDITABLE"};

}  // namespace

HRESULT CAddin2Xml::ImpactSummary(BSTR pdmDocHeader, BSTR* pDocDescription, VARIANT* pReportArray) {
  LogMessage("CAddin2Xml::ImpactSummary: Entering");
  if (!pDocDescription || !pReportArray) return E_POINTER;
  HRESULT result = S_OK;
  try {
    CPdmDocHeaderRef header(BstrToWstring(pdmDocHeader));
    const std::wstring docKey = header.GetDocId(), docRevision = header.GetDocRevision();
    // Fields: the document's key and revision.
    std::wstring request, error;
    const HRESULT filled =
        FillTemplate(kImpactAnalysis, {TemplateField::Text(docKey), TemplateField::Text(docRevision)}, &request, &error);
    if (FAILED(filled)) _com_issue_error(filled);
    CServerResponseParser parser(Post(request));
    if (!parser.Ok()) CheckServerResponse(parser, __FILE__, __LINE__);

    Xml::NodeList documents = parser.GetDocument().selectNodes(L"//MethodResponse/UvoResult/IMPACT-ANALYSIS/Document");
    std::vector<std::wstring> report;
    report.reserve(static_cast<std::size_t>(documents.length()) * 8);
    for (const Xml::Node& document : documents)
      for (const wchar_t* attribute : kImpactAttributes)
        report.push_back(std::wstring_view(attribute) == L"DSET_NAME" ? parser.GetAttributeOrEmpty(document, attribute)
                                                                     : parser.GetAttribute(document, attribute));
    PutStringList(pReportArray, report);

    // The document's own description, through the title block of its file.
    _variant_t names, values;
    PutStringList(&names.GetVARIANT(), {L"DOC:DOC_NAME"});
    const HRESULT read = ReadTitleBlockInfo(_bstr_t(header.GetDatasetName().c_str()), pdmDocHeader, names,
                                            &values.GetVARIANT());
    if (FAILED(read)) _com_issue_error(read);
    *pDocDescription = SysAllocString(std::wstring_view(ListText(values.GetVARIANT(), 0)));
  } catch (...) {
    result = CaughtStatus();
  }
  LogMessage("CAddin2Xml::ImpactSummary: Leaving");
  return result;
}

HRESULT CAddin2Xml::ImpactReport(VARIANT_BOOL bCheckIn, BSTR bstrRootPdmDocHeaders, VARIANT varNotEditableLinkedFiles,
                                 VARIANT_BOOL* pbSuccessful) {
  LogMessage("CAddin2Xml::ImpactReport: Entering");
  if (!pbSuccessful) return E_POINTER;
  *pbSuccessful = VARIANT_TRUE;
  // Nothing to report outside a check-in: the member returns at once.
  if (bCheckIn != VARIANT_TRUE) return S_OK;
  HRESULT status = S_OK;
  try {
    // The values the dialog shows: the caller's, unless the report gives its own.
    _variant_t values(varNotEditableLinkedFiles);
    _variant_t columnHeader;
    const std::wstring me = GetHeaderServices().userName();
    CPdmDocHeaderRef root(BstrToWstring(bstrRootPdmDocHeaders));
    // Fields: the root dataset's key and revision, today's date.
    const std::wstring request =
        FillRequest(L"FILE_OpenReport.xml", {TemplateField::Text(root.GetDatasetId()),
                                             TemplateField::Text(root.GetDatasetRevision()),
                                             TemplateField::Text(GetHeaderServices().today())});
    ServerReply reply = Post(request);
    bool cancelled = false;
    bool enableAction = true;
    if (!reply.empty()) {
      CServerResponseParser parser(std::move(reply));
      if (!parser.Ok()) CheckServerResponse(parser, __FILE__, __LINE__);
      Xml::Document document = parser.GetDocument();
      if (document.selectNodes(L"//MethodResponse/UvoResult/FILE/WHY[@type = 'IMPACTED']").length() > 0) {
        // One record per file, in order; files of the same name are all kept.
        Xml::NodeList files = document.selectNodes(L"//MethodResponse/UvoResult/FILE");
        std::vector<std::unique_ptr<CHeaderInfo>> records;
        std::multimap<std::wstring, CHeaderInfo*> byName;
        for (const Xml::Node& file : files) {
          auto record = std::make_unique<CHeaderInfo>(poster_.get(), connectionInfo_, vendorId_, file, false);
          if (record->GetCancelCode() == 1) {
            cancelled = true;
            break;
          }
          byName.emplace(record->GetDatasetName(), record.get());
          records.push_back(std::move(record));
        }
        if (!cancelled) {
          std::vector<std::wstring> cells;
          long rows = 0;
          auto editable = [&](const CHeaderInfo& r) {
            return std::wstring(r.IsDocDatasetEditAllowed() && r.GetLockedByUser() == me ? L"Yes" : L"No");
          };
          auto report = [&](const CHeaderInfo& driver, const CHeaderInfo& impacted, const std::wstring& driverName,
                            const std::wstring& impactedName) {
            for (const std::wstring& cell :
                 {driverName, driver.GetDocStatus(), driver.GetLockedByUser(), editable(driver), impactedName,
                  impacted.GetDocStatus(), impacted.GetLockedByUser(), editable(impacted)})
              cells.push_back(cell);
            ++rows;
          };
          auto examine = [&](const CHeaderInfo* driver, const CHeaderInfo* impacted, const std::wstring& driverName,
                             const std::wstring& impactedName) {
            if (driver && impacted) {
              const bool driverEditable = driver->IsDocDatasetEditAllowed();
              const bool impactedEditable = impacted->IsDocDatasetEditAllowed();
              if (driverEditable != impactedEditable) {
                report(*driver, *impacted, driverName, impactedName);
              } else if (driverEditable) {
                // Two editable files of one owner: nothing to tell.
                if (driver->GetLockedByUser() == impacted->GetLockedByUser()) return;
                report(*driver, *impacted, driverName, impactedName);
                enableAction = false;
              }
            }
            for (const CHeaderInfo* r : {driver, impacted})
              if (r && !r->IsDocDatasetEditAllowed() && r->GetDocStatusKind() == 0) enableAction = false;
          };
          // Each IMPACTED WHY of a file, in order: the file itself drives the file the WHY names.
          for (std::size_t i = 0; i < records.size(); ++i) {
            const Xml::Node file = files.item(static_cast<long>(i));
            const std::wstring driverName = parser.GetNodeValueOrEmpty(file, L"DATASET/@DSET_NAME");
            for (const Xml::Node& why : file.selectNodes(L"WHY[@type = 'IMPACTED']")) {
              const std::wstring impactedName = why.getAttribute(L"file").value_or(std::wstring());
              auto [first, last] = byName.equal_range(impactedName);
              if (first == last) examine(records[i].get(), nullptr, driverName, impactedName);
              for (auto it = first; it != last; ++it) examine(records[i].get(), it->second, driverName, impactedName);
            }
          }
          values.Clear();
          if (rows > 0) {
            CDpOleVariant2Dim(&values.GetVARIANT(), cells.data(), rows, 8, VT_BSTR);
            PutStringList(&columnHeader.GetVARIANT(),
                          std::vector<std::wstring>(std::begin(kReportColumns), std::end(kReportColumns)));
          }
        }
      }
    }
    if (cancelled) {
      // The user cancelled while a file's header was built: no dialog, no success; the result (1)
      // tells it from "nothing to report".
      status = S_FALSE;
      *pbSuccessful = VARIANT_FALSE;
    } else if (IsEmptyArgument(values)) {
      *pbSuccessful = VARIANT_FALSE;
    } else {
      HRESULT hr = S_OK;
      ComPtr<IDispatch> made = CreateByProgId(kProgIdSyncReport, &hr);
      ComPtr<ISyncReport> dialog;
      if (made) hr = made->QueryInterface(ISyncReport::kIid, reinterpret_cast<void**>(dialog.put()));
      if (!dialog) {
        *pbSuccessful = VARIANT_FALSE;
        status = FAILED(hr) ? hr : E_NOINTERFACE;
      } else {
        dialog->put_ColumnHeader(columnHeader);
        dialog->put_ColumnValues(values);
        VARIANT_BOOL accepted = VARIANT_FALSE;
        hr = dialog->Show1(enableAction ? VARIANT_TRUE : VARIANT_FALSE, &accepted);
        if (FAILED(hr)) _com_issue_error(hr);
        *pbSuccessful = accepted == VARIANT_TRUE ? VARIANT_TRUE : VARIANT_FALSE;
      }
    }
  } catch (...) {
    status = CaughtStatus();
    *pbSuccessful = VARIANT_FALSE;
  }
  LogMessage("CAddin2Xml::ImpactReport: Leaving");
  return status;
}

}  // namespace hubrelay
