// Attribute mapping rules: which document field maps to which PDM field, in which direction, with
// which type, length and labels, grouped in named templates and read once from "MappingRules.xml".
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Keelbase/DpOleVariant.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Xml/Dom.h"

// Directions of a mapping request, and the DIRECTION texts each accepts (case-sensitive):
// MAP_TO_PDM "toPDM" and "Both"; MAP_TO_PDM_ONLY "toPDM"; MAP_TO_CAD "toCAD" and "Both";
// MAP_TO_CAD_ONLY "toCAD"; MAP_TO_BOTH_DIRECTION "Both"; MAP_ANY_OPTION every text, also an empty
// one; any other value nothing.
#ifndef SUITE_MAPPING_DIRECTION_TYPES_DEFINED
#define SUITE_MAPPING_DIRECTION_TYPES_DEFINED
enum MAPPING_DIRECTION_TYPES {
  MAP_TO_PDM = 0,
  MAP_TO_PDM_ONLY = 1,
  MAP_TO_CAD = 2,
  MAP_TO_CAD_ONLY = 3,
  MAP_TO_BOTH_DIRECTION = 4,
  MAP_ANY_OPTION = 5,
};
#endif

// One rule: attribute name to text value (the thirteen columns, TEMPLATE, and whatever else the
// file gives it).
using MappingRule = std::map<std::wstring, std::wstring>;
using MappingRuleList = std::vector<MappingRule>;
// Rules by object key, each list in file order; keys in code-unit order.
using MappingRuleMap = std::map<std::wstring, MappingRuleList>;
// Values collected per attribute name.
using MappingValueMap = std::map<std::wstring, _variant_t>;

class CMappingRules {
 public:
  // The columns of every rule table, in order.
  static const std::vector<std::wstring>& Columns();

  // The rule set of the process, read on first use, deleted at exit.
  static CMappingRules& Instance();

  // Reads the first readable of CandidatePaths(); when none is, shows "ERROR: Failed to find
  // mapping rule file" and keeps an empty rule set.
  CMappingRules();
  // Reads the given file; an unreadable or malformed file gives an empty rule set, no message.
  explicit CMappingRules(const std::wstring& filePath);
  virtual ~CMappingRules();
  CMappingRules(const CMappingRules&) = delete;
  CMappingRules& operator=(const CMappingRules&) = delete;

  // Where the rules file is looked for, in order: VIX_CLIENT_HOME + "Config\download", the
  // application-data folder + "OXAPLM\Config\download", the parent of the program's folder +
  // "Config\download", and "C:\clients\6_3\release\config\download", each + "\MappingRules.xml".
  // A location whose folder is not known (unset, or a relative path) is left out: the current
  // folder is never looked in.
  static std::vector<std::wstring> CandidatePaths();
  // The path the rules were read from; empty when none was found.
  const std::wstring& FilePath() const { return filePath_; }

  // The template's rules that the direction accepts: plain ones into `plain`, those whose
  // CAD_FLD_ID begins with "CONFIGURATIONSPECIFIC." into `configurationSpecific`, both as rule
  // tables (keys ascending, file order within a key). The flag is set to VARIANT_TRUE in every
  // case, also for an unknown template (two empty tables). The outputs are cleared first.
  void GetMappingRules(const _bstr_t& templateName, int direction, VARIANT* plain, VARIANT* configurationSpecific,
                       VARIANT_BOOL* success) const;
  // The template's rules that the direction accepts, by object key.
  void CollectTemplateRules(const _bstr_t& templateName, int direction, MappingRuleMap& out) const;
  // Everything read, by template name (cut at its first point) and object key.
  const std::map<std::wstring, MappingRuleMap>& Templates() const { return templates_; }

  // A rule table: a two-dimensional VT_BSTR array, one row per rule, the thirteen columns; a
  // missing column is an empty cell. `table` must be empty (or is cleared).
  static void RulesToVariant(const MappingRuleList& rules, VARIANT* table);
  // The rows of a caller's rule table that the direction accepts, added under the key of their
  // PDM_FLD_ID (up to its last point) unless an identical rule is there already.
  static void CollectVariantRules(const VARIANT& table, const _bstr_t& templateName, int direction,
                                  MappingRuleMap& out);
  // One row of a rule table (the row's own index): its i-th column into the column of index i,
  // TEMPLATE the given name.
  static MappingRule ReadRuleRow(const CDpOleVariant2Dim& table, long row, const _bstr_t& templateName);

  // Stores the value under the name, or, when the name has one, the text: stored, ",", new.
  // Throws _com_error when either value has no text form.
  static void AppendValue(MappingValueMap& values, const std::wstring& name, const VARIANT& value);
  // The bracketed part of a field id ("[EO.EO_ID]"), empty when there is none. The object is the
  // text after "[" up to the next point or "]"; the field the text after that point up to "]". An
  // output is left untouched when its part does not exist. Ids of any length are split whole.
  static std::wstring SplitBracketField(const std::wstring& fieldId, std::wstring* objectName,
                                        std::wstring* fieldName);

  static bool IsConfigurationSpecific(const std::wstring& cadFieldId);
  // "string" 0, "date" 1, "long" 2, "double" 3, "time" 4; any other word 0.
  static tagFIELDS_TYPES FieldTypeFromName(const std::wstring& word);
  static bool IsEoHistoryField(const std::wstring& id);
  static bool IsDocVaultHistoryField(const std::wstring& id);
  static bool MatchesDirection(int direction, const std::wstring& directionText);
  // The object key of a rule read from the file.
  static std::wstring ObjectKeyOf(const MappingRule& rule);

  static constexpr const wchar_t* kFileName = L"MappingRules.xml";
  static constexpr const wchar_t* kConfigurationSpecificPrefix = L"CONFIGURATIONSPECIFIC.";

 private:
  void Load(const std::wstring& path);

  std::wstring filePath_;
  std::map<std::wstring, MappingRuleMap> templates_;
};

// Appends values as CMappingRules::AppendValue does, for any number of value maps, with the text of
// a name that has several values grown in place: AppendValue copies the whole stored text for each
// value, so that a name fed by the n rows of a reply costs time quadratic in n; here it costs time
// linear in the texts. A name's first value goes into its map at once; the joined text of a name
// with several values goes there when Finish is called (until then the map holds its first value).
// The maps must outlive the joiner's use of them.
class CMappingValueJoin {
 public:
  // As AppendValue: throws _com_error when a value has no text form, and then leaves the name as it was.
  void Append(MappingValueMap& values, const std::wstring& name, const VARIANT& value);
  // Stores each joined text in its map (as a VT_BSTR value) and forgets it.
  void Finish();

 private:
  std::map<std::pair<MappingValueMap*, std::wstring>, std::wstring> joined_;
};

// Fills `values` (emptied first) from a node: with `childElements`, one entry per child element
// (name to text content); without, one per attribute (name to value). A later entry of the same
// name replaces an earlier one. A null node raises E_POINTER as _com_error.
void LoadNodeValues(const Xml::Node& node, std::map<std::wstring, std::wstring>& values, bool childElements);
