/*
 * Reads the mapping rules file into templates keyed by template name and object key, and serves
 * them as rule tables. The default constructor loads the first readable candidate path. Load files
 * each element's attributes as a rule under its TEMPLATE, cut at the first point, and under
 * ObjectKeyOf. Lookups filter by direction. RulesToVariant and ReadRuleRow convert rules to and
 * from two-dimensional BSTR tables in Columns order. CollectVariantRules merges a caller's table
 * without adding duplicates. AppendValue and CMappingValueJoin join repeated values of a name with
 * commas.
 */
#include "Shared/MappingRules.h"

#include <algorithm>
#include <memory>
#include <set>

#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"
#include "Shared/Folders.h"

namespace {

bool StartsWith(const std::wstring& s, const wchar_t* prefix) {
  return s.compare(0, std::wcslen(prefix), prefix) == 0;
}

// A name the rule lacks reads as an empty text, the same as an empty attribute.
std::wstring ValueOf(const MappingRule& rule, const std::wstring& name) {
  auto found = rule.find(name);
  return found == rule.end() ? std::wstring() : found->second;
}

// "EO.EO_ID" gives "EO", and an id without a point gives an empty key.
std::wstring UpToLastPoint(const std::wstring& id) {
  std::size_t point = id.rfind(L'.');
  return point == std::wstring::npos ? std::wstring() : id.substr(0, point);
}

// The join of a name's values: the text so far, a comma, and the added value converted to text.
void JoinValue(std::wstring& text, const VARIANT& value) {
  // The conversion throws _com_error before the text is touched, so a value with no text form
  // leaves the text as it was.
  const _bstr_t added{_variant_t(value)};
  text += L',';
  text += added.str();
}

}  // namespace

const std::vector<std::wstring>& CMappingRules::Columns() {
  // This order is the column order of every table that RulesToVariant writes and ReadRuleRow
  // reads, so changing it changes both.
  static const std::vector<std::wstring> columns = {
      L"CAD_OBJECT_ID",       L"CAD_FLD_ID",       L"CAD_FLD_UI_TYPE",     L"CAD_FLD_LEN",     L"PDM_OBJECT_ID",
      L"PDM_FLD_ID",          L"PDM_FLD_UI_TYPE",  L"PDM_FLD_LEN",         L"DIRECTION",       L"CAD_OBJECT_UI_LABEL",
      L"CAD_FLD_UI_LABEL",    L"PDM_OBJECT_UI_LABEL", L"PDM_FLD_UI_LABEL"};
  return columns;
}

CMappingRules& CMappingRules::Instance() {
  // Created on the first call, which runs the searching constructor and may show a message box,
  // and deleted at exit.
  static std::unique_ptr<CMappingRules> instance;
  if (!instance) instance = std::make_unique<CMappingRules>();
  return *instance;
}

std::vector<std::wstring> CMappingRules::CandidatePaths() {
  const std::wstring tail = std::wstring(L"\\") + kFileName;
  std::vector<std::wstring> paths;
  // A folder that is not known (an unset variable, a special folder the system lacks) is left out
  // rather than read as the current folder, where anybody may have put a file of that name.
  auto add = [&](const std::wstring& folder, const wchar_t* below) {
    // GetSpecialFolderPath and GetParentFolder end with a separator, so "C:\Suite\" gives
    // "C:\Suite\Config\download\MappingRules.xml".
    if (!PathIsRelative(folder)) paths.push_back(folder + below + tail);
  };
  add(GetEnvironmentVariable(std::wstring_view(L"VIX_CLIENT_HOME")).value_or(L""), L"Config\\download");
  add(GetSpecialFolderPath(CSIDL_APPDATA).str(), L"OXAPLM\\Config\\download");
  add(GetParentFolder(GetModuleFolder()).str(), L"Config\\download");
  paths.push_back(L"C:\\clients\\6_3\\release\\config\\download" + tail);
  return paths;
}

CMappingRules::CMappingRules() {
  for (const std::wstring& path : CandidatePaths()) {
    // Mode 4 asks for read access. A file that exists but cannot be read is passed over in favour
    // of the next location.
    if (_waccess(path.c_str(), 4) == 0) {
      Load(path);
      return;
    }
  }
  // Reached only when no location is readable, so the rule set stays empty and FilePath is empty.
  MessageBox(0, L"ERROR: Failed to find mapping rule file", L"Wrenlox Mapping Error",
             MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
}

CMappingRules::CMappingRules(const std::wstring& filePath) {
  if (_waccess(filePath.c_str(), 4) == 0) Load(filePath);
}

CMappingRules::~CMappingRules() = default;

std::wstring CMappingRules::ObjectKeyOf(const MappingRule& rule) {
  // PDM_FLD_ID "EO.EO_ID" gives the key "EO". For an EO history object such as "EO_HISTORY[2]",
  // the bracketed tail is appended to give "EO[2]", which keeps history rules apart from the plain
  // object's.
  std::wstring key = UpToLastPoint(ValueOf(rule, L"PDM_FLD_ID"));
  const std::wstring object = ValueOf(rule, L"PDM_OBJECT_ID");
  if (IsEoHistoryField(object)) {
    std::size_t bracket = object.find(L'[');
    if (bracket != std::wstring::npos) key += object.substr(bracket);
  }
  return key;
}

void CMappingRules::Load(const std::wstring& path) {
  // Set before parsing, so a file that fails to parse still reports its path while the rule set
  // stays empty.
  filePath_ = path;
  Xml::Document document;
  if (!document.load(path)) return;
  for (const Xml::Node& element : document.selectNodes(L"//MAPPING_RULES/*")) {
    if (element.nodeType() != Xml::NODE_ELEMENT) continue;
    MappingRule rule;
    LoadNodeValues(element, rule, false);
    std::wstring templateName = ValueOf(rule, L"TEMPLATE");
    // A rule without TEMPLATE belongs to no template and is dropped.
    if (templateName.empty()) continue;
    std::size_t point = templateName.find(L'.');
    // "Assembly.v2" is filed as "Assembly", so lookups must use the cut name.
    if (point != std::wstring::npos) templateName.resize(point);
    templates_[templateName][ObjectKeyOf(rule)].push_back(std::move(rule));
  }
}

void CMappingRules::CollectTemplateRules(const _bstr_t& templateName, int direction, MappingRuleMap& out) const {
  auto found = templates_.find(templateName.str());
  if (found == templates_.end()) return;
  for (const auto& [key, rules] : found->second) {
    for (const MappingRule& rule : rules) {
      // Appends to whatever `out` already holds under the key, and removes nothing.
      if (MatchesDirection(direction, ValueOf(rule, L"DIRECTION"))) out[key].push_back(rule);
    }
  }
}

void CMappingRules::GetMappingRules(const _bstr_t& templateName, int direction, VARIANT* plain,
                                    VARIANT* configurationSpecific, VARIANT_BOOL* success) const {
  // Both tables are required and `success` is optional. The check comes before any output is
  // touched.
  if (!plain || !configurationSpecific) _com_issue_error(E_POINTER);
  MappingRuleList plainRules, specificRules;
  auto found = templates_.find(templateName.str());
  if (found != templates_.end()) {
    for (const auto& entry : found->second) {
      for (const MappingRule& rule : entry.second) {
        if (!MatchesDirection(direction, ValueOf(rule, L"DIRECTION"))) continue;
        (IsConfigurationSpecific(ValueOf(rule, L"CAD_FLD_ID")) ? specificRules : plainRules).push_back(rule);
      }
    }
  }
  // Each call clears its output before filling it, so an unknown template gives two tables with
  // zero rows.
  RulesToVariant(plainRules, plain);
  RulesToVariant(specificRules, configurationSpecific);
  if (success) *success = VARIANT_TRUE;
}

void CMappingRules::RulesToVariant(const MappingRuleList& rules, VARIANT* table) {
  if (!table) _com_issue_error(E_POINTER);
  VariantClear(table);
  const std::vector<std::wstring>& columns = Columns();
  std::vector<std::wstring> cells;
  // Cells are gathered rule by rule, so rule r's column c is at index r * 13 + c of the flat list.
  cells.reserve(rules.size() * columns.size());
  for (const MappingRule& rule : rules) {
    for (const std::wstring& column : columns) cells.push_back(ValueOf(rule, column));
  }
  // An empty list passes a null data pointer and zero rows.
  CDpOleVariant2Dim(table, cells.empty() ? nullptr : cells.data(), static_cast<long>(rules.size()),
                    static_cast<long>(columns.size()), VT_BSTR);
}

MappingRule CMappingRules::ReadRuleRow(const CDpOleVariant2Dim& table, long row, const _bstr_t& templateName) {
  MappingRule rule;
  const std::vector<std::wstring>& columns = Columns();
  // A table narrower than Columns fills only its first columns, and columns past the thirteenth
  // are ignored.
  const long count = std::min<long>(table.GetNumElements(false), static_cast<long>(columns.size()));
  const long firstColumn = table.GetLowerBound(false);
  for (long c = 0; c < count; ++c) {
    // The false takes over the returned BSTR without copying it, and `cell` frees it.
    _bstr_t cell(table.GetString(row, firstColumn + c, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false);
    rule[columns[c]] = cell.str();
  }
  rule[L"TEMPLATE"] = templateName.str();
  return rule;
}

void CMappingRules::CollectVariantRules(const VARIANT& table, const _bstr_t& templateName, int direction,
                                        MappingRuleMap& out) {
  CDpOleVariant2Dim view(const_cast<VARIANT*>(&table));
  const long rows = view.GetNumElements(true);
  const long firstRow = view.GetLowerBound(true);  // a caller's table may start at any index
  // Per key, the places of its rules in the key's list ordered by the rules themselves, gathered the
  // first time a row names the key: a repeated rule is found without walking the list for every row.
  struct ByRule {
    const MappingRuleList* list;
    bool operator()(std::size_t a, std::size_t b) const { return (*list)[a] < (*list)[b]; }
  };
  std::map<std::wstring, std::set<std::size_t, ByRule>> held;
  for (long r = 0; r < rows; ++r) {
    MappingRule rule = ReadRuleRow(view, firstRow + r, templateName);
    if (!MatchesDirection(direction, ValueOf(rule, L"DIRECTION"))) continue;
    const std::wstring key = UpToLastPoint(ValueOf(rule, L"PDM_FLD_ID"));
    MappingRuleList& list = out[key];
    // The comparator points at out[key]. Elements of a std::map keep their address as other keys
    // are added, so the pointer stays valid across rows.
    auto [known, first] = held.try_emplace(key, ByRule{&list});
    if (first) {
      // The first time a key is met, the rules that `out` already held before the call are indexed
      // too, so a row equal to one of them is also dropped.
      for (std::size_t i = 0; i < list.size(); ++i) known->second.insert(i);
    }
    // Pushed first so the set can compare the new rule by its position. If the set already has an
    // equal rule, the insert fails and the rule is taken off again.
    list.push_back(std::move(rule));
    if (!known->second.insert(list.size() - 1).second) list.pop_back();  // the key holds it already
  }
}

void CMappingRules::AppendValue(MappingValueMap& values, const std::wstring& name, const VARIANT& value) {
  auto found = values.find(name);
  if (found == values.end()) {
    // The value itself, also when it comes by reference: the map outlives the caller's storage.
    _variant_t own;
    // VariantCopyInd follows a VT_BYREF value to its target and stores a copy of that target.
    const HRESULT hr = VariantCopyInd(&own, &value);
    if (FAILED(hr)) _com_issue_error(hr);
    values.emplace(name, std::move(own));
    return;
  }
  // After "A" and then "B", the stored value is the text "A,B" and no longer has its original
  // type.
  std::wstring text = _bstr_t(found->second).str();
  JoinValue(text, value);
  found->second = _variant_t(text);
}

void CMappingValueJoin::Append(MappingValueMap& values, const std::wstring& name, const VARIANT& value) {
  // Keyed by map address and name, so one joiner can serve several maps that use the same names.
  auto key = std::make_pair(&values, name);
  auto joined = joined_.find(key);
  if (joined == joined_.end()) {
    auto stored = values.find(name);
    if (stored == values.end()) {
      CMappingRules::AppendValue(values, name, value);
      return;
    }
    // The second value: the text starts with the stored value's, converted as AppendValue does.
    std::wstring text = _bstr_t(stored->second).str();
    JoinValue(text, value);
    // From here on, the map keeps the first value until Finish, and later values only grow this
    // text.
    joined_.emplace(std::move(key), std::move(text));
    return;
  }
  JoinValue(joined->second, value);
}

void CMappingValueJoin::Finish() {
  // Writes through the kept map pointers, so each map must still exist at this point. Clearing
  // afterwards lets the joiner be used again.
  for (auto& [key, text] : joined_) (*key.first)[key.second] = _variant_t(text);
  joined_.clear();
}

std::wstring CMappingRules::SplitBracketField(const std::wstring& fieldId, std::wstring* objectName,
                                              std::wstring* fieldName) {
  std::size_t open = fieldId.find(L'[');
  if (open == std::wstring::npos) return {};
  // "[EO.EO_ID]" gives object "EO" and field "EO_ID". "[EO]" gives object "EO" and leaves the
  // field alone. With no "." or "]" after "[", the whole rest of the text is the object.
  std::size_t end = fieldId.find_first_of(L".]", open + 1);
  if (objectName) objectName->assign(fieldId, open + 1, end == std::wstring::npos ? std::wstring::npos : end - open - 1);
  if (end != std::wstring::npos && fieldId[end] == L'.' && fieldName) {
    std::size_t close = fieldId.find(L']', end + 1);
    fieldName->assign(fieldId, end + 1, close == std::wstring::npos ? std::wstring::npos : close - end - 1);
  }
  // Returned from "[" onward, including anything after "]".
  return fieldId.substr(open);
}

bool CMappingRules::IsConfigurationSpecific(const std::wstring& cadFieldId) {
  return StartsWith(cadFieldId, kConfigurationSpecificPrefix);
}

tagFIELDS_TYPES CMappingRules::FieldTypeFromName(const std::wstring& word) {
  if (word == L"date") return FIELD_TYPE_DATE;
  if (word == L"long") return FIELD_TYPE_LONG;
  if (word == L"double") return FIELD_TYPE_DOUBLE;
  if (word == L"time") return FIELD_TYPE_TIME;
  return FIELD_TYPE_STRING;
}

bool CMappingRules::IsEoHistoryField(const std::wstring& id) { return StartsWith(id, L"EO_HISTOR"); }

bool CMappingRules::IsDocVaultHistoryField(const std::wstring& id) {
  return StartsWith(id, L"DOC_VAULT_HISTOR") || StartsWith(id, L"ITEM_VAULT_HISTOR");
}

bool CMappingRules::MatchesDirection(int direction, const std::wstring& text) {
  switch (direction) {
    case MAP_TO_PDM: return text == L"toPDM" || text == L"Both";
    case MAP_TO_PDM_ONLY: return text == L"toPDM";
    case MAP_TO_CAD: return text == L"toCAD" || text == L"Both";
    case MAP_TO_CAD_ONLY: return text == L"toCAD";
    case MAP_TO_BOTH_DIRECTION: return text == L"Both";
    case MAP_ANY_OPTION: return true;
    default: return false;
  }
}

void LoadNodeValues(const Xml::Node& node, std::map<std::wstring, std::wstring>& values, bool childElements) {
  values.clear();
  // `values` is cleared even when the node is null and the call throws.
  if (!node) _com_issue_error(E_POINTER);
  if (childElements) {
    for (const Xml::Node& child : node.childNodes()) {
      if (child.nodeType() == Xml::NODE_ELEMENT) values[child.nodeName()] = child.text();
    }
    return;
  }
  Xml::NamedNodeMap attributes = node.attributes();
  for (long i = 0; i < attributes.length(); ++i) {
    Xml::Node attribute = attributes.item(i);
    values[attribute.nodeName()] = attribute.text();
  }
}
