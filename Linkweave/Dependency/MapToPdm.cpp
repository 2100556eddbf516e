// Attribute values into the model: MapToPDM types the values a client read from its document and
// appends them to the file's FILE and DOC objects and to its items.
#include <optional>
#include <set>
#include <string>

#include "Keelbase/DpOleVariant.h"
#include "Linkweave/AttributeTypes.h"
#include "Linkweave/Dependency/DependencyGen1.h"

namespace {

// The VARIANT a table argument stands for (one given by reference to a VARIANT is read through).
VARIANT* TableArgument(VARIANT& argument) { return &ReferencedVariant(argument); }

bool IsEmptyTable(const VARIANT* table) { return V_VT(table) == VT_EMPTY; }

// A table argument must be VT_EMPTY (no rows) or a two-dimensional array of texts or VARIANTs.
bool IsWellFormedTable(VARIANT* table) {
  if (IsEmptyTable(table)) return true;
  SAFEARRAY* array = CDpOleVariant2Dim(table).GetArrayPtr();
  if (array == nullptr || SafeArrayGetDim(array) != 2) return false;
  VARTYPE elementType = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(array, &elementType))) return false;
  return elementType == VT_BSTR || elementType == VT_VARIANT;
}

// A cell as text; nothing for a missing (null) cell.
std::optional<std::wstring> CellText(BSTR owned) {
  _bstr_t text(owned, false);
  if (!text) return std::nullopt;
  return text.str();
}

// Rows and columns are counted from the table's lower bounds: a caller's table may start at any index.
std::optional<std::wstring> TextCell(const CDpOleVariant2Dim& table, long row, long column) {
  return CellText(table.GetString(table.GetLowerBound(true) + row, table.GetLowerBound(false) + column,
                                  FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT));
}

// Appends a value to what the object holds: "old,value", or the value alone when nothing is held
// (or when the stored value is to be replaced). The stored text grows in place, so that many values
// for one field cost no more than their length.
void AppendValue(CPdmObject& object, const std::wstring& field, const std::wstring& value, bool replace) {
  if (replace) {
    object.Set(field, value, false);
  } else {
    object.Append(field, value, L",", false);
  }
}

bool IsOpen(const CPdmObject& object) { return GetActionType(object.Get(L"_ACTION", true)) == 2; }
bool IsBeingCreated(const CPdmObject& object) { return GetActionType(object.Get(L"_ACTION", true)) == 0; }

// The value of a row typed for its field (with the suffix added to a text value). Values are read as
// the user wrote them and passed on in the server's form (month/day/year, a decimal point), whatever
// the user's locale. A value that does not convert raises the conversion's error.
std::wstring TypedValue(const CDpOleVariant2Dim& table, long row, const std::optional<std::wstring>& field,
                        CMappingPdmObjects& types, CGeneratorTrace& trace) {
  const std::wstring suffix = TextCell(table, row, 3).value_or(std::wstring());
  const int type = field ? types.GetAttributeType(*field) : FIELD_TYPE_STRING;
  const std::optional<std::wstring> read = CellText(
      table.GetStringByType(table.GetLowerBound(true) + row, table.GetLowerBound(false) + 2,
                            static_cast<tagFIELDS_TYPES>(type), LOCALE_TYPE_CURRENT, LOCALE_TYPE_ENGLISH_USA));
  std::wstring value = read.value_or(std::wstring());
  const bool suffixed = type == FIELD_TYPE_STRING && !suffix.empty();
  if (suffixed) value += suffix;

  trace.WriteLine(L"#### PDM Field = " + field.value_or(L"NULL"));
  trace.WriteLine(L"####     value = " + (read || suffixed ? value : std::wstring(L"NULL")));
  return value;
}

// The rows of the table of attribute values, written as they are read: "F" fields onto the FILE
// object, "D" onto the DOC object, "I" onto the item of the main configuration.
void MapValueRows(const CDpOleVariant2Dim& table, CAssemblyFile& file, CGeneratorTrace& trace) {
  const long rows = table.GetNumElements(true);
  if (rows <= 0) return;
  CMappingPdmObjects& types = *CMappingPdmObjects::Instance();
  // The first document name of a call, and the first item name of an item being created, replace
  // the stored name instead of being appended to it.
  bool documentNameNotSeen = true;
  bool itemNameNotSeen = true;
  for (long row = 0; row < rows; ++row) {
    const std::optional<std::wstring> field = TextCell(table, row, 1);
    const std::wstring value = TypedValue(table, row, field, types, trace);
    if (!field || field->empty()) continue;
    switch ((*field)[0]) {
      case L'F':
        AppendValue(file.FileObject(), *field, value, false);
        break;
      case L'D': {
        const bool replace = *field == L"DOC.DOC_NAME" && documentNameNotSeen;
        if (replace) documentNameNotSeen = false;
        AppendValue(file.DocObject(), *field, value, replace);
        break;
      }
      case L'I': {
        CPdmObject* item = file.FindItem(file.MainConfiguration());
        if (item == nullptr || IsOpen(*item)) break;
        const bool replace = IsBeingCreated(*item) && *field == L"ITEM.ITEM_NAME" && itemNameNotSeen;
        if (replace) itemNameNotSeen = false;
        AppendValue(*item, *field, value, replace);
        break;
      }
      default:
        break;  // only upper-case F, D and I choose an object
    }
  }
}

// The rows of the table of design-variant values, written as they are read: "I" fields onto the
// item of the row's configuration, when the file has one. Other rows are skipped before their value
// is looked at.
void MapVariantRows(const CDpOleVariant2Dim& table, CAssemblyFile& file, CGeneratorTrace& trace) {
  const long rows = table.GetNumElements(true);
  if (rows <= 0) return;
  CMappingPdmObjects& types = *CMappingPdmObjects::Instance();
  std::set<std::wstring> itemNamesSeen;  // configurations whose item name this call has replaced
  for (long row = 0; row < rows; ++row) {
    const std::optional<std::wstring> field = TextCell(table, row, 1);
    const std::wstring configName = TextCell(table, row, 4).value_or(std::wstring());
    if (!field || field->empty() || (*field)[0] != L'I') continue;
    const std::wstring value = TypedValue(table, row, field, types, trace);
    CPdmObject* item = file.FindItem(configName);  // no item is made here
    if (item == nullptr || IsOpen(*item)) continue;
    const bool replace =
        IsBeingCreated(*item) && *field == L"ITEM.ITEM_NAME" && itemNamesSeen.insert(configName).second;
    AppendValue(*item, *field, value, replace);
  }
}

// The traced text of a table argument: "NULL" for VT_EMPTY. Worked out only when there is a trace.
std::wstring TracedTable(const CGeneratorTrace& trace, const VARIANT* table) {
  if (!trace.IsOpen()) return std::wstring();
  return IsEmptyTable(table) ? std::wstring(L"NULL") : TraceTable(*table);
}

}  // namespace

HRESULT CDependencyGen1::MapToPDM(BSTR bstrFullName, VARIANT varToPdmMappingValues, VARIANT varToPdmMappingValuesDV) {
  VARIANT* values = TableArgument(varToPdmMappingValues);
  VARIANT* variantValues = TableArgument(varToPdmMappingValuesDV);
  // Nothing may escape to the caller, not even from the texts of the trace.
  std::wstring tracedValues, tracedVariantValues;
  try {
    tracedValues = TracedTable(m_trace, values);
    tracedVariantValues = TracedTable(m_trace, variantValues);
  } catch (...) {
    return E_FAIL;
  }
  const auto arguments = [&] { return TraceArguments{TraceText(bstrFullName), tracedValues, tracedVariantValues}; };
  return Run(L"MapToPDM", arguments, [&]() -> HRESULT {
    const std::wstring fileKey = CDepHelper::FileKeyOf(BstrToWstring(bstrFullName));
    auto order = m_mapFilesOrder.find(fileKey);
    if (order == m_mapFilesOrder.end()) {
      RaiseGeneratorError(E_NO_PARENT_FILE, L"File " + fileKey + L" doesn't exists in the dependency list.");
    }
    auto node = m_mapAssemblyFiles.find(order->second);
    if (node == m_mapAssemblyFiles.end() || !node->second) return S_OK;
    CAssemblyFile& file = *node->second;
    if (GetActionType(file.GetFileAction()) == 2) return S_OK;  // a file only opened is left alone

    // An argument that is no table at all is refused before anything is stored.
    if (!IsWellFormedTable(values) || !IsWellFormedTable(variantValues)) {
      m_trace.WriteLine(L"####  Error E_INVALIDARG : not a table");
      m_trace.Flush();
      return E_INVALIDARG;
    }

    if (!IsEmptyTable(values)) {
      const CDpOleVariant2Dim table(values);
      if (table.GetNumElements(false) != 4) {
        m_trace.WriteLine(L"####  Error E_INVALIDARG : max_column != 4");
        m_trace.Flush();
        return E_INVALIDARG;
      }
      MapValueRows(table, file, m_trace);
    }

    if (!IsEmptyTable(variantValues)) {
      m_trace.WriteLine(L"");
      m_trace.WriteLine(L"#### before CDpOleVariant2Dim varMapping(&varToPdmMappingValuesDV);");
      const CDpOleVariant2Dim variantTable(variantValues);
      // The rows of the first table stay stored.
      if (variantTable.GetNumElements(false) != 5) {
        m_trace.WriteLine(L"####  Error E_INVALIDARG : max_column != 5");
        m_trace.Flush();
        return E_INVALIDARG;
      }
      MapVariantRows(variantTable, file, m_trace);
    }

    m_trace.WriteLine(L"END CDependencyGen1::MapToPDM");
    m_trace.Flush();
    return S_OK;
  });
}
