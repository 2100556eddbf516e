// The mapping rules of an application and template, and the server's values of the PDM fields they
// map for one managed file ("MAP_ATTRIBUTES_" requests, one per rule group), handed back under the
// add-in's field names, for the whole file and per design variant.
//
// A rule group is the set of rules on one PDM object (DOC, ITEM, FILE, PROJECT, a history object).
// Its request is the template "MAP_ATTRIBUTES_" + object + ".xml" (Hubrelay/xml/README.md) filled with
// the group's select list and the object's keys; a group whose template is missing asks nothing.
// During a check-in (the check-in flag of the latest metadata update, until its transfer ends) a
// few values the server cannot know yet are supplied here.
#include <cerrno>
#include <cwchar>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Addin2Xml/MemberSupport.h"
#include "Hubrelay/Addin2Xml/ObjectSupport.h"
#include "Hubrelay/Addin2Xml/ObjectTables.h"
#include "Hubrelay/PdmDocHeader/HeaderInfo.h"
#include "Hubrelay/PdmDocHeader/PdmDocHeaderRef.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Platform/Win/File.h"
#include "Shared/LocaleUtility.h"
#include "Shared/MappingRules.h"
#include "Shared/XmlElements.h"

namespace hubrelay {

namespace {

std::wstring RuleValue(const MappingRule& rule, const wchar_t* column) {
  auto found = rule.find(column);
  return found == rule.end() ? std::wstring() : found->second;
}

bool StartsWith(const std::wstring& text, std::wstring_view prefix) { return text.starts_with(prefix); }

// The PDM field without everything up to and including its second-to-last point: "DOC.DOC_NAME"
// stays whole, "X.DOC.DOC_NAME" loses "X.".
std::wstring ShortFieldName(const std::wstring& field) {
  const std::size_t last = field.rfind(L'.');
  if (last == std::wstring::npos || last == 0) return field;
  const std::size_t before = field.rfind(L'.', last - 1);
  return before == std::wstring::npos ? field : field.substr(before + 1);
}

// The rows of a design-variant table: name, item key, item revision.
struct VariantRow {
  std::wstring name, itemKey, itemRevision;
};

std::vector<VariantRow> ReadVariantRows(const VARIANT& table) {
  std::vector<VariantRow> rows;
  if (IsEmptyArgument(table)) return rows;
  CDpOleVariant2Dim view(const_cast<VARIANT*>(&table));
  if (!view.GetArrayPtr())
    RaiseWithDescription(E_INVALIDARG, L"The design variants are no table (name, item key, item revision).");
  const long count = view.GetNumElements(true);
  const LONG firstRow = view.GetLowerBound(true), firstColumn = view.GetLowerBound(false);
  auto cell = [&](long r, long c) {
    _bstr_t text(view.GetString(firstRow + r, firstColumn + c, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false);
    return text.length() ? std::wstring(text.str()) : std::wstring();
  };
  rows.reserve(count > 0 ? count : 0);
  for (long r = 0; r < count; ++r) rows.push_back({cell(r, 0), cell(r, 1), cell(r, 2)});
  return rows;
}

// The size of a file that exists and can be opened for reading by others too; nothing otherwise.
std::optional<ULONGLONG> ReadableFileSize(const std::wstring& path) {
  if (path.empty()) return std::nullopt;
  File file;
  if (!file.Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING)) return std::nullopt;
  return file.Size();
}

// A text as a value of the field's type (numbers read by the English rules). A "long" beyond the
// 32-bit range keeps its whole value (VT_I8): a file size over 2 GiB is not cut.
_variant_t TypedValue(CLocaleUtility& locale, const std::wstring& text, tagFIELDS_TYPES type) {
  if (type == FIELD_TYPE_LONG) {
    const wchar_t* begin = text.c_str();
    while (*begin == L' ' || *begin == L'\t') ++begin;
    wchar_t* end = nullptr;
    errno = 0;
    const long long whole = std::wcstoll(begin, &end, 10);
    if (end != begin && errno == 0 &&
        (whole > std::numeric_limits<int>::max() || whole < std::numeric_limits<int>::min())) {
      _variant_t big;
      big.vt = VT_I8;
      big.llVal = whole;
      return big;
    }
  }
  return locale.StringToVariant(text.c_str(), type, true);
}

// One rule group as the values are fetched for it.
struct Group {
  std::wstring select;                              // "<FIELD/>" per short field name
  std::set<std::wstring> fields;                    // short field names, ascending
  std::map<std::wstring, tagFIELDS_TYPES> types;    // short field name -> type
  std::map<std::wstring, std::set<std::wstring>> targets;  // short name + bracket -> CAD fields
  std::wstring bracket, objectA, objectB;           // the bracket part of a history object
  std::wstring lastObjectId;                        // PDM_OBJECT_ID of the group's last rule
  bool item = false, configurationSpecific = false;
};

// ---- FormatCheckInHistory ----------------------------------------------------------------------------

// Adds the row of the running check-in to a history reply: H.CHECK_TYPE "Check In", H.CHECKED_BY
// the user, H.CHECKED_DATE today (MM/DD/20YY), H.EO_ID "", H.REVISION_FROM and H.REVISION_TO the
// revision, H.CHECKED_TIME now (HH:MM). The key is not written. The row joins the reply only.
void FormatCheckInHistory(CServerResponseParser& parser, const std::wstring& user, const std::wstring& history,
                          const std::wstring& /*key*/, const std::wstring& revision) {
  Xml::Document document = parser.GetDocument();
  Xml::Node data = document.selectSingleNode(kReplyDataPath);
  if (!data) RaiseWithDescription(E_POINTER, L"The history reply holds no rs:data.");
  Xml::Node row = AddElement(document, data, _bstr_t(L"z:row"));
  auto set = [&](const wchar_t* column, const std::wstring& value) {
    AddAttributeWithValue(document, row, _bstr_t((history + L"." + column).c_str()), _variant_t(value.c_str()));
  };
  set(L"CHECK_TYPE", L"Check In");
  set(L"CHECKED_BY", user);
  set(L"CHECKED_DATE", GetDateText());
  set(L"EO_ID", L"");
  set(L"REVISION_FROM", revision);
  set(L"CHECKED_TIME", GetTimeText());
  set(L"REVISION_TO", revision);
}

}  // namespace

// ---- the members --------------------------------------------------------------------------------------

HRESULT CAddin2Xml::GetMappingRules(BSTR bstrApplicationName, BSTR bstrTemplateName, LONG nDirection,
                                    VARIANT* pvarMappingRules, VARIANT* pvarMappingRulesDV,
                                    VARIANT_BOOL* pbSuccessful) {
  CObjectLog& log = *log_;
  log.Entry(L"#### IAddin2Xml::GetMappingRules\n");
  log.Text(bstrApplicationName);
  log.Text(bstrTemplateName);
  log.Entry(std::to_wstring(nDirection) + L"\n");
  if (!pvarMappingRules || !pvarMappingRulesDV || !pbSuccessful) return E_POINTER;
  CMappingRules& pMappingMgr = CMappingRules::Instance();
  log.Entry(L"after pMappingMgr = CMappingRules::Instance();\n");
  const std::wstring key =
      UpperCase(BstrToWstring(bstrApplicationName) + L"_" + BstrToWstring(bstrTemplateName));
  log.Entry(L"after CharUpperW(bstrTEMPLATE); \n");
  pMappingMgr.GetMappingRules(_bstr_t(key.c_str()), nDirection, pvarMappingRules, pvarMappingRulesDV, pbSuccessful);
  *pbSuccessful = VARIANT_TRUE;
  log.Entry(L"#### Output\n");
  log.Table(pvarMappingRules);
  log.Table(pvarMappingRulesDV);
  log.Bool(pbSuccessful);
  log.Entry(L"END CAddin2Xml::GetMappingRules\n");
  return S_OK;
}

HRESULT CAddin2Xml::GetMappingValues(BSTR bstrFullName, BSTR bstrPdmDocHeader, VARIANT varDesignVariantItems,
                                     BSTR bstrApplicationName, BSTR bstrTemplateName, LONG nDirection,
                                     VARIANT varAdditionalMappingToIntegration, VARIANT* pvarAttributeValuesOut,
                                     VARIANT* pvarAttributeValuesOutDV, VARIANT_BOOL* pbSuccessful) {
  if (!pvarAttributeValuesOut || !pvarAttributeValuesOutDV || !pbSuccessful) return E_POINTER;
  ClearOutputs({pvarAttributeValuesOut, pvarAttributeValuesOutDV});
  LogMessage("CAddin2Xml::GetMappingValues: Entering");
  CObjectLog& log = *log_;
  log.Entry(L"#### IAddin2Xml::GetMappingValues\n");
  log.Text(bstrFullName);
  log.Text(bstrPdmDocHeader);
  log.Table(&varDesignVariantItems);
  log.Text(bstrApplicationName);
  log.Text(bstrTemplateName);
  log.Entry(std::to_wstring(nDirection) + L"\n");
  log.Table(&varAdditionalMappingToIntegration);
  *pbSuccessful = VARIANT_FALSE;
  try {
    // The keys of the file's objects.
    CPdmDocHeaderRef header(BstrToWstring(bstrPdmDocHeader));
    const std::wstring docKey = header.GetDocId(), docRevision = header.GetDocRevision();
    const std::wstring datasetKey = header.GetDatasetId(), datasetRevision = header.GetDatasetRevision();
    std::wstring itemKey = header.GetItemId(), itemRevision = header.GetItemRevision();
    const std::vector<VariantRow> variants = ReadVariantRows(varDesignVariantItems);
    std::set<std::wstring> variantNames;
    if (!IsEmptyArgument(varDesignVariantItems)) {
      itemKey = variants.empty() ? std::wstring() : variants[0].itemKey;
      itemRevision = variants.empty() ? std::wstring() : variants[0].itemRevision;
      for (const VariantRow& v : variants) variantNames.insert(v.name);
    }

    // The rule groups.
    const std::wstring key = UpperCase(BstrToWstring(bstrApplicationName) + L"_" + BstrToWstring(bstrTemplateName));
    const _bstr_t templateKey(key.c_str());
    MappingRuleMap rules;
    CMappingRules::Instance().CollectTemplateRules(templateKey, nDirection, rules);
    if (!IsEmptyArgument(varAdditionalMappingToIntegration))
      CMappingRules::CollectVariantRules(varAdditionalMappingToIntegration, templateKey, nDirection, rules);

    const bool checkIn = lastCheckIn_ == VARIANT_TRUE;
    const std::wstring fullName = BstrToWstring(bstrFullName);
    CLocaleUtility locale;
    MappingValueMap mainValues, sharedValues;
    std::map<std::wstring, MappingValueMap> variantValues;
    // The values of a CAD field fed by many rows are joined in one growing text, stored at the end.
    CMappingValueJoin join;
    std::wstring userName;  // asked for once, when a check-in row is written

    // The value read for a field of a row, after the substitutions of a check-in and of a file the
    // server has not seen.
    auto substituted = [&](const std::wstring& field, std::wstring value) {
      if (checkIn) {
        if ((field == L"DOC.STATUS" || field == L"ITEM.STATUS") && value.starts_with(L"U")) return std::wstring(L"RELEASED");
        if (value.empty() && (field == L"DOC.DATE_APPROVAL" || field == L"ITEM.DATE_APPROVAL")) return GetDateText();
        return value;
      }
      if (!value.empty()) return value;
      if (field == L"FILE.FILE_CREATED_DATE" || field == L"FILE.FILE_MODIFIED_DATE") return GetDateText();
      if (field == L"FILE.FILE_CREATED_TIME" || field == L"FILE.FILE_MODIFIED_TIME") return GetTimeText();
      if (field == L"FILE.FILE_SIZE") {
        if (std::optional<ULONGLONG> size = ReadableFileSize(fullName)) return std::to_wstring(*size);
      }
      return value;
    };

    // Posts a group's request; the rows of an Ok reply (with the check-in row when the history
    // has none). A reply that is not Ok is reported and raises, or, with `tolerant`, gives nothing.
    struct Reply {
      std::unique_ptr<CServerResponseParser> parser;
      Xml::NodeList rows;
      bool ok = false;
    };
    auto ask = [&](const Group& group, const std::wstring& request, bool tolerant, const std::wstring& historyKey,
                   const std::wstring& historyRevision) {
      Reply reply;
      reply.parser = std::make_unique<CServerResponseParser>(Post(request));
      if (!reply.parser->Ok()) {
        if (tolerant) return reply;
        CheckServerResponse(*reply.parser, __FILE__, __LINE__);
      }
      reply.ok = true;
      reply.rows = reply.parser->GetDocument().selectNodes(kReplyRowsPath);
      if (reply.rows.length() == 0 && checkIn && CMappingRules::IsDocVaultHistoryField(group.lastObjectId)) {
        if (userName.empty()) userName = GetHeaderServices().userName();
        FormatCheckInHistory(*reply.parser, userName, group.lastObjectId, historyKey, historyRevision);
        reply.rows = reply.parser->GetDocument().selectNodes(kReplyRowsPath);
      }
      return reply;
    };
    // Stores the values of the rows (or empty texts without rows) for every target of each field;
    // `place` picks the map of a CAD field (null: the value goes nowhere). Row by row, each row's
    // fields in ascending order: a CAD field fed by two PDM fields joins the values of one row
    // before those of the next.
    auto store = [&](const Group& group, CServerResponseParser& parser, const Xml::NodeList& rows, auto place) {
      // Each field with targets, its targets and type looked up once for all rows.
      struct Column {
        const std::wstring* field;
        const std::set<std::wstring>* targets;
        tagFIELDS_TYPES type;
      };
      std::vector<Column> columns;
      for (const std::wstring& field : group.fields)
        if (auto targets = group.targets.find(field + group.bracket); targets != group.targets.end())
          columns.push_back(Column{&field, &targets->second, group.types.at(field)});
      auto put = [&](const Column& column, const _variant_t& value) {
        for (const std::wstring& cad : *column.targets)
          if (MappingValueMap* values = place(cad)) join.Append(*values, cad, value);
      };
      if (rows.length() == 0) {
        for (const Column& column : columns) put(column, _variant_t(L""));
        return;
      }
      for (const Xml::Node& row : rows)
        for (const Column& column : columns) {
          const std::wstring text = substituted(*column.field, parser.GetAttributeOrEmpty(row, *column.field));
          put(column, TypedValue(locale, text, column.type));
        }
    };

    for (const auto& [groupKey, groupRules] : rules) {
      Group group;
      group.item = StartsWith(groupKey, L"ITEM");
      for (const MappingRule& rule : groupRules) {
        const std::wstring cadField = RuleValue(rule, L"CAD_FLD_ID");
        const std::wstring objectId = RuleValue(rule, L"PDM_OBJECT_ID");
        const std::wstring field = ShortFieldName(RuleValue(rule, L"PDM_FLD_ID"));
        if (CMappingRules::IsEoHistoryField(objectId))
          group.bracket = CMappingRules::SplitBracketField(objectId, &group.objectA, &group.objectB);
        if (group.fields.insert(field).second) {
          // The select list is XML the hub writes: a field must be a plain name.
          if (!IsFieldName(field))
            RaiseWithDescription(E_INVALIDARG, L"The mapping rule of \"" + cadField + L"\" names the PDM field \"" +
                                                   RuleValue(rule, L"PDM_FLD_ID") + L"\", which is no field name.");
          group.select += L"<" + field + L"/>";
          group.types.emplace(field, CMappingRules::FieldTypeFromName(RuleValue(rule, L"PDM_FLD_UI_TYPE")));
          if (group.item && !group.configurationSpecific && CMappingRules::IsConfigurationSpecific(cadField))
            group.configurationSpecific = true;
        }
        group.targets[field + group.bracket].insert(cadField);
        group.lastObjectId = objectId;
      }
      if (group.select.empty()) continue;

      const bool history = StartsWith(group.lastObjectId, L"EO_HISTOR");
      const bool onDocument = StartsWith(groupKey, L"D");
      const std::wstring object = history ? (onDocument ? L"DOC.EO_HISTORY" : L"ITEM.EO_HISTORY") : groupKey;
      // A group whose object is no plain name has no template (its name would leave the folder).
      const std::wstring templateText = IsFieldName(object) ? requestTemplates_.Load(L"MAP_ATTRIBUTES_" + object + L".xml")
                                                            : std::wstring();
      const bool perVariant = group.item && group.configurationSpecific;
      if (templateText.empty()) {
        LogMessage("\tno request template for the mapping group %s", WideToUtf8(groupKey).c_str());
        // The group asks nothing; a configuration-specific item group still names every design
        // variant, which orders the design-variant output by variant.
        if (perVariant)
          for (const VariantRow& variant : variants) variantValues[variant.name];
        continue;
      }
      // Fields: the select list, then the object's key and revision (and, for a history, the object
      // and field of its link).
      auto fill = [&](const std::wstring& objectKey, const std::wstring& objectRevision) {
        std::vector<TemplateField> fields{TemplateField::Raw(group.select), TemplateField::Text(objectKey),
                                          TemplateField::Text(objectRevision)};
        if (history) {
          fields.push_back(TemplateField::Text(group.objectA));
          fields.push_back(TemplateField::Text(group.objectB));
        }
        std::wstring request, error;
        const HRESULT hr = FillTemplate(templateText, std::span<const TemplateField>(fields), &request, &error);
        if (FAILED(hr))
          RaiseWithDescription(hr, L"The request template MAP_ATTRIBUTES_" + object + L".xml: " + error);
        return request;
      };
      // The keys of the group's object; false when the group asks nothing.
      std::wstring objectKey, objectRevision;
      bool asks = true;
      if (groupKey == L"FILE") {
        objectKey = datasetKey, objectRevision = datasetRevision;
      } else if (history) {
        objectKey = onDocument ? docKey : itemKey;
        objectRevision = onDocument ? docRevision : itemRevision;
      } else if (StartsWith(groupKey, L"DOC") || groupKey == L"PROJECT") {
        objectKey = docKey, objectRevision = docRevision;
      } else if (group.item && !itemKey.empty() && !itemRevision.empty()) {
        objectKey = itemKey, objectRevision = itemRevision;
      } else {
        asks = false;
      }

      if (perVariant) {
        // Per design variant: each row asks for its own item. Without design-variant rows the group
        // asks nothing, not even for the header's item.
        for (std::size_t r = 0; r < variants.size(); ++r) {
          const VariantRow& variant = variants[r];
          MappingValueMap& own = variantValues[variant.name];
          if (variant.name.empty() || variant.itemKey.empty()) continue;
          Reply reply = ask(group, fill(variant.itemKey, variant.itemRevision), true, variant.itemKey,
                            variant.itemRevision);
          if (!reply.ok) continue;
          store(group, *reply.parser, reply.rows, [&](const std::wstring& cad) -> MappingValueMap* {
            if (CMappingRules::IsConfigurationSpecific(cad)) return &own;
            return r == 0 ? &mainValues : nullptr;
          });
        }
        continue;
      }
      if (!asks) continue;
      Reply reply = ask(group, fill(objectKey, objectRevision), false, objectKey, objectRevision);
      store(group, *reply.parser, reply.rows, [&](const std::wstring& cad) -> MappingValueMap* {
        return CMappingRules::IsConfigurationSpecific(cad) ? &sharedValues : &mainValues;
      });
    }

    join.Finish();

    // The outputs.
    if (!mainValues.empty()) {
      CDpOleVariant2Dim table(pvarAttributeValuesOut, nullptr, static_cast<long>(mainValues.size()), 2, VT_VARIANT);
      long row = 0;
      for (const auto& [cad, value] : mainValues) {
        table.SetString(row, 0, _variant_t(cad.c_str()));
        table.SetString(row, 1, value);
        ++row;
      }
    }
    struct DvRow {
      const std::wstring* cad;
      const _variant_t* value;
      const std::wstring* variant;
    };
    std::vector<DvRow> dvRows;
    if (!variantValues.empty()) {
      for (const auto& [name, values] : variantValues) {
        for (const auto& [cad, value] : values) dvRows.push_back({&cad, &value, &name});
        for (const auto& [cad, value] : sharedValues) dvRows.push_back({&cad, &value, &name});
      }
    } else {
      for (const auto& [cad, value] : sharedValues)
        for (const std::wstring& name : variantNames) dvRows.push_back({&cad, &value, &name});
    }
    if (!dvRows.empty()) {
      CDpOleVariant2Dim table(pvarAttributeValuesOutDV, nullptr, static_cast<long>(dvRows.size()), 3, VT_VARIANT);
      for (long row = 0; row < static_cast<long>(dvRows.size()); ++row) {
        table.SetString(row, 0, _variant_t(dvRows[row].cad->c_str()));
        table.SetString(row, 1, *dvRows[row].value);
        table.SetString(row, 2, _variant_t(dvRows[row].variant->c_str()));
      }
    }
    *pbSuccessful = VARIANT_TRUE;
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSuccessful = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSuccessful = VARIANT_FALSE;
  }
  log.Entry(L"#### Output\n");
  log.Table(pvarAttributeValuesOut);
  log.Table(pvarAttributeValuesOutDV);
  log.Bool(pbSuccessful);
  LogMessage("CAddin2Xml::GetMappingValues: Leaving");
  return S_OK;
}

}  // namespace hubrelay
