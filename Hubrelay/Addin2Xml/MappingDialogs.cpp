// The mapping tool ("vixmappingtool.clsmapping") in its four modes: associating a mapping template,
// displaying a template's rules, defining file-specific rules and the classification mapping of a
// category; and the classification request a client wrote.
//
// The caller holds its rules as two rule tables (one rule per row, the thirteen rule columns): the
// plain rules and the configuration-specific ones (CAD_FLD_ID beginning with
// "CONFIGURATIONSPECIFIC."). The tool works on one table turned on its side: one row per rule column,
// one column per rule, the plain rules first. What the tool hands back is split the same way by the
// CAD_FLD_ID row.
#include <algorithm>
#include <vector>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Addin2Xml/MemberSupport.h"
#include "Hubrelay/Addin2Xml/Source.h"
#include "Hubrelay/PdmDocHeader/HeaderInfo.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Platform/Outside/ClientComponents.h"
#include "Shared/ClientWrappers.h"
#include "Shared/MappingRules.h"

namespace hubrelay {

namespace {

// The owner captions of the tool's modes.
constexpr long kAssociateCaption = 14477;
constexpr long kDisplayCaption = 14478;
constexpr long kFileSpecificCaption = 14479;

// A two-dimensional table's size and first indices (all 0 for anything else).
struct TableView {
  explicit TableView(const VARIANT& value) : view(const_cast<VARIANT*>(&value)) {
    if (!view.GetArrayPtr()) return;
    rows = view.GetNumElements(true);
    columns = view.GetNumElements(false);
    firstRow = view.GetLowerBound(true);
    firstColumn = view.GetLowerBound(false);
  }
  BSTR Cell(long row, long column) const {
    return view.GetString(firstRow + row, firstColumn + column, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT);
  }
  CDpOleVariant2Dim view;
  long rows = 0, columns = 0;
  LONG firstRow = 0, firstColumn = 0;
};

// The tool's table of the two rule tables: one row per rule column, one column per rule (the plain
// rules, then the configuration-specific ones); empty when neither has a rule.
_variant_t BuildToolTable(const VARIANT& plain, const VARIANT& specific) {
  _variant_t table;
  const TableView p(plain), d(specific);
  if (p.rows == 0 && d.rows == 0) return table;
  const long rows = std::max(p.columns, d.columns);
  CDpOleVariant2Dim out(&table.GetVARIANT(), nullptr, rows, p.rows + d.rows, VT_BSTR);
  auto copy = [&](const TableView& from, long offset) {
    for (long r = 0; r < from.rows; ++r)
      for (long c = 0; c < rows && c < from.columns; ++c) {
        _bstr_t cell(from.Cell(r, c), false);
        out.SetString(c, offset + r, cell.GetBSTR());
      }
  };
  copy(p, 0);
  copy(d, p.rows);
  return table;
}

// Splits the tool's table into the plain and the configuration-specific rule tables (one rule per
// row); a table without rules of its kind is left empty.
void SplitToolTable(const VARIANT& toolTable, VARIANT* plain, VARIANT* specific) {
  VariantClear(plain);
  VariantClear(specific);
  const TableView t(toolTable);
  std::vector<bool> isSpecific(t.columns > 0 ? t.columns : 0);
  long k = 0;
  for (long n = 0; n < t.columns; ++n) {
    _bstr_t cadField(t.Cell(1, n), false);
    isSpecific[n] = CMappingRules::IsConfigurationSpecific(cadField.length() ? cadField.str() : L"");
    if (isSpecific[n]) ++k;
  }
  if (t.columns - k > 0) CDpOleVariant2Dim(plain, nullptr, t.columns - k, t.rows, VT_BSTR);
  if (k > 0) CDpOleVariant2Dim(specific, nullptr, k, t.rows, VT_BSTR);
  CDpOleVariant2Dim plainOut(plain), specificOut(specific);
  long nextPlain = 0, nextSpecific = 0;
  for (long n = 0; n < t.columns; ++n) {
    CDpOleVariant2Dim& out = isSpecific[n] ? specificOut : plainOut;
    const long row = isSpecific[n] ? nextSpecific++ : nextPlain++;
    for (long c = 0; c < t.rows; ++c) {
      _bstr_t cell(t.Cell(c, n), false);
      out.SetString(row, c, cell.GetBSTR());
    }
  }
}

// The additional text passed to the tool: the argument's string, else a null string.
_bstr_t AdditionalText(const VARIANT& value) {
  const VARIANT& v = (value.vt == (VT_BYREF | VT_VARIANT) && value.pvarVal) ? *value.pvarVal : value;
  if (v.vt == VT_BSTR) return _bstr_t(v.bstrVal);
  if (v.vt == (VT_BYREF | VT_BSTR) && v.pbstrVal) return _bstr_t(*v.pbstrVal);
  return _bstr_t();
}

// The tool, made by its ProgID (null when it cannot be made). Its creation is traced as held
// whatever happened; a tool that is missing leaves out every step that uses it.
ComPtr<IDispatch> CreateMappingTool() {
  HRESULT hr = S_OK;
  ComPtr<IDispatch> tool = CreateByProgId(outside::kMappingToolProgId, &hr);
  LogMessage("\t(SUCCEEDED(hr)) is true, File:%s, line:%d", kAddin2XmlSource, __LINE__);
  return tool;
}

}  // namespace

HRESULT CAddin2Xml::ShowMapping(BSTR bstrApplicationName, BSTR bstrTemplateName, VARIANT varAdditionalFields,
                                VARIANT varFileSpecificMappingRules, VARIANT varFileSpecificMappingRulesDV,
                                BSTR* pbstrSelectedTemplateName, VARIANT* pvarFileSpecificMappingRules,
                                VARIANT* pvarFileSpecificMappingRulesDV, VARIANT_BOOL* pbSuccessful) {
  LogMessage("CAddin2Xml::ShowMapping: Entering");
  CObjectLog& log = *log_;
  log.Entry(L"#### IAddin2Xml::ShowMapping\n");
  log.Text(bstrApplicationName);
  log.Text(bstrTemplateName);
  if (varAdditionalFields.vt == VT_BSTR) log.Text(varAdditionalFields.bstrVal);
  else log.Table(&varAdditionalFields);
  log.Table(&varFileSpecificMappingRules);
  log.Table(&varFileSpecificMappingRulesDV);
  if (!pbstrSelectedTemplateName || !pvarFileSpecificMappingRules || !pvarFileSpecificMappingRulesDV ||
      !pbSuccessful)
    return E_POINTER;
  // Nothing but the user's confirmation is success.
  *pbSuccessful = VARIANT_FALSE;
  *pbstrSelectedTemplateName = nullptr;
  try {
    ComPtr<IDispatch> tool = CreateMappingTool();
    const _bstr_t application(UpperCase(BstrToWstring(bstrApplicationName)).c_str());
    const std::wstring templateName = UpperCase(BstrToWstring(bstrTemplateName));
    if (tool) {
      IClsMapping mapping(tool.get());
      const _variant_t table = BuildToolTable(varFileSpecificMappingRules, varFileSpecificMappingRulesDV);
      if (templateName.empty()) {
        DialogOwner owner(ownerWindow_, kAssociateCaption);
        VARIANT_BOOL flag = 0;
        _bstr_t chosen = mapping.showAssociateMappingRules(application, table, &flag);
        if (flag == VARIANT_TRUE && chosen.length() > 0) {
          *pbstrSelectedTemplateName = SysAllocString(std::wstring_view(static_cast<const wchar_t*>(chosen), chosen.length()));
          ClearOutputs({pvarFileSpecificMappingRules, pvarFileSpecificMappingRulesDV});
          *pbSuccessful = VARIANT_TRUE;
        }
      } else if (IsEmptyArgument(varAdditionalFields)) {
        DialogOwner owner(ownerWindow_, kDisplayCaption);
        mapping.showDisplayMappingRules(application, _bstr_t(templateName.c_str()), table);
        ClearOutputs({pvarFileSpecificMappingRules, pvarFileSpecificMappingRulesDV});
        *pbSuccessful = VARIANT_TRUE;
      } else {
        DialogOwner owner(ownerWindow_, kFileSpecificCaption);
        VARIANT_BOOL flag = 0;
        _variant_t edited = mapping.showMapFileSpecificRules(application, _bstr_t(templateName.c_str()),
                                                             AdditionalText(varAdditionalFields), table, &flag);
        if (flag == VARIANT_TRUE) {
          *pbstrSelectedTemplateName = SysAllocString(std::wstring_view(templateName));
          *pbSuccessful = VARIANT_TRUE;
          if (!IsEmptyArgument(edited))
            SplitToolTable(edited, pvarFileSpecificMappingRules, pvarFileSpecificMappingRulesDV);
        }
      }
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSuccessful = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSuccessful = VARIANT_FALSE;
  }
  log.Entry(L"#### Output\n");
  log.Text(*pbstrSelectedTemplateName);
  log.Table(pvarFileSpecificMappingRules);
  log.Table(pvarFileSpecificMappingRulesDV);
  LogMessage("CAddin2Xml::ShowMapping: Leaving");
  return S_OK;
}

HRESULT CAddin2Xml::ShowClassifyMapping(BSTR bstrApplicationName, BSTR bstrTemplateName, BSTR bstrCategoryID,
                                        VARIANT varAdditionalFields, VARIANT varFileClassificationMappingRules,
                                        VARIANT varFileClassificationMappingRulesDV, BSTR* pbstrSelectedCategoryID,
                                        VARIANT* pvarFileClassificationMappingRules,
                                        VARIANT* pvarFileClassificationMappingRulesDV, VARIANT_BOOL* pbSuccessful) {
  LogMessage("CAddin2Xml::ShowClassifyMapping: Entering");
  if (!pbstrSelectedCategoryID || !pvarFileClassificationMappingRules || !pvarFileClassificationMappingRulesDV ||
      !pbSuccessful)
    return E_POINTER;
  *pbSuccessful = VARIANT_FALSE;
  *pbstrSelectedCategoryID = nullptr;
  ClearOutputs({pvarFileClassificationMappingRules, pvarFileClassificationMappingRulesDV});
  try {
    ComPtr<IDispatch> tool = CreateMappingTool();
    const _bstr_t application(UpperCase(BstrToWstring(bstrApplicationName)).c_str());
    const _bstr_t templateName(UpperCase(BstrToWstring(bstrTemplateName)).c_str());
    const _bstr_t category(bstrCategoryID);
    if (tool) {
      IClsMapping mapping(tool.get());
      const _variant_t table = BuildToolTable(varFileClassificationMappingRules, varFileClassificationMappingRulesDV);
      DialogOwner owner(ownerWindow_, kFileSpecificCaption);
      _variant_t edited;
      const VARIANT_BOOL flag =
          mapping.showClassifyMapping(application, templateName, category, AdditionalText(varAdditionalFields), table,
                                      pbstrSelectedCategoryID, &edited.GetVARIANT());
      if (flag == VARIANT_TRUE) {
        *pbSuccessful = VARIANT_TRUE;
        if (!IsEmptyArgument(edited))
          SplitToolTable(edited, pvarFileClassificationMappingRules, pvarFileClassificationMappingRulesDV);
      } else {
        SysFreeString(*pbstrSelectedCategoryID);
        *pbstrSelectedCategoryID = nullptr;
      }
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSuccessful = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSuccessful = VARIANT_FALSE;
  }
  LogMessage("CAddin2Xml::ShowClassifyMapping: Leaving");
  return S_OK;
}

HRESULT CAddin2Xml::ClassifyObjects(BSTR bstrClassifyRequestXml, VARIANT* pvarFailureList,
                                    VARIANT_BOOL* pbSuccessful) {
  LogMessage("CAddin2Xml::ClassifyObjects: Entering");
  if (!pvarFailureList || !pbSuccessful) return E_POINTER;
  VariantClear(pvarFailureList);
  *pbSuccessful = VARIANT_FALSE;
  HRESULT result = S_OK;
  try {
    CServerResponseParser parser(Post(BstrToWstring(bstrClassifyRequestXml)));
    // A request of one method has a reply of one method: its own result decides.
    const bool several = static_cast<bool>(parser.GetDocument().selectSingleNode(L"//Response"));
    const bool ok = several ? parser.AllMethodsOk() : parser.Ok();
    if (ok) {
      *pbSuccessful = VARIANT_TRUE;
    } else {
      ReportError(40002, 16, 40048, {parser.GetLastMessage()});
    }
  } catch (...) {
    result = CaughtStatus();
    *pbSuccessful = VARIANT_FALSE;
  }
  LogMessage("CAddin2Xml::ClassifyObjects: Leaving");
  return result;
}

}  // namespace hubrelay
