// What the tests of the mapping members share: the rules file of the process (the rule set is read
// once per process, so every test loads the same file), and readers of the value tables.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Keelbase/DpOleVariant.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Path.h"
#include "Shared/MappingRules.h"

namespace mapping_test {

// The rules of the tests (rules file layout: one element per rule, its columns as attributes).
//   SOLIDCAD_PART   a drawing's fields of every kind of object, typed
//   SOLIDCAD_ASSY   an item group with a configuration-specific field, per design variant
//   SOLIDCAD_HIST   the vault history and the engineering-order history of a document
inline constexpr const char* kRules = R"(<CONFIG><MAPPING_RULES>
<R TEMPLATE="SOLIDCAD_PART" CAD_FLD_ID="Title" PDM_OBJECT_ID="DOC" PDM_FLD_ID="DOC.DOC_NAME" PDM_FLD_UI_TYPE="string" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_PART" CAD_FLD_ID="Description" PDM_OBJECT_ID="DOC" PDM_FLD_ID="DOC.DESCRIPTION" DIRECTION="Both"/>
<R TEMPLATE="SOLIDCAD_PART" CAD_FLD_ID="Summary" PDM_OBJECT_ID="DOC" PDM_FLD_ID="DOC.DESCRIPTION" DIRECTION="Both"/>
<R TEMPLATE="SOLIDCAD_PART" CAD_FLD_ID="Joined" PDM_OBJECT_ID="DOC" PDM_FLD_ID="DOC.AUTHOR" DIRECTION="Both"/>
<R TEMPLATE="SOLIDCAD_PART" CAD_FLD_ID="Joined" PDM_OBJECT_ID="DOC" PDM_FLD_ID="DOC.DOC_NAME" DIRECTION="Both"/>
<R TEMPLATE="SOLIDCAD_PART" CAD_FLD_ID="Status" PDM_OBJECT_ID="DOC" PDM_FLD_ID="DOC.STATUS" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_PART" CAD_FLD_ID="Approved" PDM_OBJECT_ID="DOC" PDM_FLD_ID="DOC.DATE_APPROVAL" PDM_FLD_UI_TYPE="string" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_PART" CAD_FLD_ID="Sheets" PDM_OBJECT_ID="DOC" PDM_FLD_ID="DOC.SHEETS" PDM_FLD_UI_TYPE="long" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_PART" CAD_FLD_ID="Created" PDM_OBJECT_ID="DOC" PDM_FLD_ID="DOC.CREATE_DATE" PDM_FLD_UI_TYPE="date" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_PART" CAD_FLD_ID="CONFIGURATIONSPECIFIC.DocTitle" PDM_OBJECT_ID="DOC" PDM_FLD_ID="DOC.TITLE" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_PART" CAD_FLD_ID="Weight" PDM_OBJECT_ID="ITEM" PDM_FLD_ID="ITEM.WEIGHT" PDM_FLD_UI_TYPE="double" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_PART" CAD_FLD_ID="ItemName" PDM_OBJECT_ID="ITEM" PDM_FLD_ID="ITEM.ITEM_NAME" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_PART" CAD_FLD_ID="Size" PDM_OBJECT_ID="FILE" PDM_FLD_ID="FILE.FILE_SIZE" PDM_FLD_UI_TYPE="long" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_PART" CAD_FLD_ID="FileName" PDM_OBJECT_ID="FILE" PDM_FLD_ID="FILE.FILE_NAME" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_PART" CAD_FLD_ID="Modified" PDM_OBJECT_ID="FILE" PDM_FLD_ID="FILE.FILE_MODIFIED_DATE" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_PART" CAD_FLD_ID="Project" PDM_OBJECT_ID="PROJECT" PDM_FLD_ID="PROJECT.PROJECT_NAME" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_PART" CAD_FLD_ID="Unasked" PDM_OBJECT_ID="NOPE" PDM_FLD_ID="NOPE.FIELD" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_PART" CAD_FLD_ID="ToPdmOnly" PDM_OBJECT_ID="DOC" PDM_FLD_ID="DOC.AUTHOR" DIRECTION="toPDM"/>
<R TEMPLATE="SOLIDCAD_ASSY" CAD_FLD_ID="CONFIGURATIONSPECIFIC.PartNo" PDM_OBJECT_ID="ITEM" PDM_FLD_ID="ITEM.ITEM_NAME" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_ASSY" CAD_FLD_ID="ItemDesc" PDM_OBJECT_ID="ITEM" PDM_FLD_ID="ITEM.DESCRIPTION" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_ASSY" CAD_FLD_ID="Title" PDM_OBJECT_ID="DOC" PDM_FLD_ID="DOC.DOC_NAME" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_ASSY" CAD_FLD_ID="CONFIGURATIONSPECIFIC.DocTitle" PDM_OBJECT_ID="DOC" PDM_FLD_ID="DOC.TITLE" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_HIST" CAD_FLD_ID="Status" PDM_OBJECT_ID="DOC" PDM_FLD_ID="DOC.STATUS" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_HIST" CAD_FLD_ID="Approved" PDM_OBJECT_ID="DOC" PDM_FLD_ID="DOC.DATE_APPROVAL" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_HIST" CAD_FLD_ID="CheckType" PDM_OBJECT_ID="DOC_VAULT_HISTORY" PDM_FLD_ID="DOC_VAULT_HISTORY.CHECK_TYPE" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_HIST" CAD_FLD_ID="CheckedBy" PDM_OBJECT_ID="DOC_VAULT_HISTORY" PDM_FLD_ID="DOC_VAULT_HISTORY.CHECKED_BY" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_HIST" CAD_FLD_ID="CheckedDate" PDM_OBJECT_ID="DOC_VAULT_HISTORY" PDM_FLD_ID="DOC_VAULT_HISTORY.CHECKED_DATE" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_HIST" CAD_FLD_ID="RevisionFrom" PDM_OBJECT_ID="DOC_VAULT_HISTORY" PDM_FLD_ID="DOC_VAULT_HISTORY.REVISION_FROM" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_HIST" CAD_FLD_ID="RevisionTo" PDM_OBJECT_ID="DOC_VAULT_HISTORY" PDM_FLD_ID="DOC_VAULT_HISTORY.REVISION_TO" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_HIST" CAD_FLD_ID="EoId" PDM_OBJECT_ID="DOC_VAULT_HISTORY" PDM_FLD_ID="DOC_VAULT_HISTORY.EO_ID" DIRECTION="toCAD"/>
<R TEMPLATE="SOLIDCAD_HIST" CAD_FLD_ID="Change" PDM_OBJECT_ID="EO_HISTORY[EO.EO_ID]" PDM_FLD_ID="DOC.EO_HISTORY.CHANGE_NOTE" DIRECTION="toCAD"/>
</MAPPING_RULES></CONFIG>)";

// Loads the rule set of the process from the tests' rules file (once; later calls find it loaded).
inline void LoadTestRules() {
  namespace fs = std::filesystem;
  static const bool loaded = [] {
    const fs::path home = fs::temp_directory_path() / ("pdmsuite-mapping-rules-" + std::to_string(getpid()));
    SetEnvironmentVariable(std::wstring_view(L"VIX_CLIENT_HOME"), std::wstring_view(Utf8ToWide(home.string() + "/")));
    const fs::path file = WideToUtf8(ResolvePath(CMappingRules::CandidatePaths().front()));
    fs::create_directories(file.parent_path());
    std::ofstream(file) << kRules;
    CMappingRules::Instance();
    SetEnvironmentVariable(std::wstring_view(L"VIX_CLIENT_HOME"), std::nullopt);
    fs::remove_all(home);
    return true;
  }();
  (void)loaded;
  ASSERT_FALSE(CMappingRules::Instance().FilePath().empty()) << "the rules file was not found";
}

// A value table (two or three columns) as rows of texts; a value that is no text is written with
// its type: "I4:3", "R8:1.5", "I8:3221225472".
inline std::wstring ValueText(const VARIANT& value) {
  switch (value.vt) {
    case VT_BSTR: return value.bstrVal ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal)) : L"(null)";
    case VT_I4: return L"I4:" + std::to_wstring(value.lVal);
    case VT_I8: return L"I8:" + std::to_wstring(value.llVal);
    case VT_R8: {
      std::wstring text = std::to_wstring(value.dblVal);
      while (text.size() > 1 && text.back() == L'0') text.pop_back();
      if (!text.empty() && text.back() == L'.') text.pop_back();
      return L"R8:" + text;
    }
    case VT_EMPTY: return L"(empty)";
    default: return L"vt" + std::to_wstring(value.vt);
  }
}

inline std::vector<std::vector<std::wstring>> ValueRows(const VARIANT& table) {
  std::vector<std::vector<std::wstring>> rows;
  if (table.vt != (VT_ARRAY | VT_VARIANT) || !table.parray || SafeArrayGetDim(table.parray) != 2) return rows;
  CDpOleVariant2Dim view(const_cast<VARIANT*>(&table));
  const long n = view.GetNumElements(true), columns = view.GetNumElements(false);
  for (long r = 0; r < n; ++r) {
    std::vector<std::wstring> row;
    for (long c = 0; c < columns; ++c) {
      LONG at[2] = {static_cast<LONG>(c), static_cast<LONG>(r)};
      _variant_t cell;
      SafeArrayGetElement(table.parray, at, &cell.GetVARIANT());
      row.push_back(ValueText(cell));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The main table as CAD field -> value text.
inline std::map<std::wstring, std::wstring> ValueMap(const VARIANT& table) {
  std::map<std::wstring, std::wstring> out;
  for (const auto& row : ValueRows(table))
    if (row.size() >= 2) out[row[0]] = row[1];
  return out;
}

// A design-variant table: one row per variant (name, item key, item revision).
inline _variant_t VariantTable(const std::vector<std::vector<std::wstring>>& rows) {
  std::vector<std::wstring> cells;
  for (const auto& row : rows) cells.insert(cells.end(), row.begin(), row.end());
  _variant_t v;
  CDpOleVariant2Dim(&v.GetVARIANT(), cells.data(), static_cast<long>(rows.size()), 3, VT_BSTR);
  return v;
}

}  // namespace mapping_test
