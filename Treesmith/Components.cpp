// The component stage: the CAD files' assembly structure is made to agree with the item structure.
// For every parent of the structure that is a CAD item (any other is passed over) its file's
// components (GetChildrenList, downloaded files only) are compared with its PDM children: what is
// missing or too few is added (AddComponent), a quantity that differs is reported, and components the
// PDM structure lacks are reported as rows to remove (nothing is ever removed). The downloaded files
// that are no parents are reported the same way afterwards.
//
// The PDM rows of one child under one parent (one per find number) share one CAD count: their
// quantities are added up and compared with it once. Quantities are read as they were written: a
// numeric CAD cell as its number, a text (CAD cell or server quantity) with a point.
#include <cstdio>

#include "Keelbase/DpOleVariant.h"
#include "Platform/OleAuto/Strings.h"
#include "Treesmith/GenerateTree.h"

namespace treesmith {

namespace {

std::wstring FieldOf(const Row& row, const wchar_t* name) {
  auto it = row.find(name);
  return it == row.end() ? std::wstring() : it->second;
}

std::wstring NumberText(double value) {
  wchar_t text[64];
  std::swprintf(text, 64, L"%.15g", value);
  return text;
}

// The number a cell holds when it is numeric.
std::optional<double> NumericCell(SAFEARRAY* table, VARTYPE elementType, LONG row, LONG column) {
  if (elementType != VT_VARIANT) return std::nullopt;
  const LONG indices[2] = {column, row};
  VARIANT cell;
  VariantInit(&cell);
  if (FAILED(SafeArrayGetElement(table, indices, &cell))) return std::nullopt;
  std::optional<double> value;
  switch (cell.vt) {
    case VT_R8: case VT_R4: case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_UI1: case VT_UI2:
    case VT_UI4: case VT_UI8: case VT_INT: case VT_UINT: case VT_DECIMAL: case VT_CY: {
      VARIANT number;
      VariantInit(&number);
      if (SUCCEEDED(VariantChangeType(&number, &cell, 0, VT_R8))) value = number.dblVal;
      VariantClear(&number);
      break;
    }
    default:
      break;
  }
  VariantClear(&cell);
  return value;
}

}  // namespace

LONG CGenerateTree::ReadCadChildren(const std::wstring& parentPath, const std::wstring& parentConfiguration,
                                    std::map<KeyPair, CadChild>* children) {
  children->clear();
  if (!linkedItemsByFile_.count(parentPath)) return 0;  // not downloaded: it holds nothing yet
  VARIANT files, header;
  VariantInit(&files);
  VariantInit(&header);
  VARIANT_BOOL flag = VARIANT_TRUE;
  _bstr_t path(parentPath.c_str()), configuration(parentConfiguration.c_str());
  HRESULT hr = S_OK;
  try {
    hr = cad_->GetChildrenList(path, configuration, &files, &header, &flag);
  } catch (...) {
    VariantClear(&files);
    VariantClear(&header);
    Report() << L"#ERROR during CAD API GetChildrenList for" << parentPath << L"\n";
    return 1;
  }
  LONG result = 0;
  if (FAILED(hr)) {
    result = hr;
  } else if (hr != S_OK || flag != VARIANT_TRUE) {
    Report() << L"#ERROR CAD API GetChildrenList for" << parentPath << L" returned fault\n";
    result = 1;
  } else if (files.vt != VT_EMPTY) {
    CDpOleVariant2Dim table(&files);
    CDpOleVariant names(&header);
    SAFEARRAY* array = table.GetArrayPtr();
    VARTYPE elementType = VT_EMPTY;
    if (array) SafeArrayGetVartype(array, &elementType);
    const long rows = table.GetNumElements(true), columns = table.GetNumElements(false);
    const LONG rowBase = table.GetLowerBound(true), columnBase = table.GetLowerBound(false);
    std::vector<std::wstring> columnNames;
    for (long c = 0; c < columns; ++c) {
      _bstr_t name;
      name.Attach(names.GetString(static_cast<int>(names.GetLowerBound() + c)));
      columnNames.push_back(name.str());
    }
    for (long r = 0; r < rows; ++r) {
      CadChild child;
      std::optional<double> number;
      for (long c = 0; c < columns; ++c) {
        _bstr_t cell;
        cell.Attach(table.GetString(rowBase + r, columnBase + c, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT));
        child.fields[columnNames[c]] = cell.str();
        if (columnNames[c] == L"QUANTITY") number = NumericCell(array, elementType, rowBase + r, columnBase + c);
      }
      child.quantity = number ? *number : ReadQuantity(FieldOf(child.fields, L"QUANTITY"));
      const std::wstring file = ToUpper(FieldOf(child.fields, L"FILE.FILENAME"));
      child.fields[L"FILE.FILENAME"] = file;
      const std::wstring instance = FieldOf(child.fields, L"ITEM.CAD_INSTANCE_NAME");
      auto item = instanceItems_.find({file, instance});
      if (item != instanceItems_.end()) {
        child.fields[L"ITEM.ITEM_KEY"] = item->second.first;
        child.fields[L"ITEM.REVISION"] = item->second.second;
        (*children)[item->second] = std::move(child);
        continue;
      }
      auto editable = editableFiles_.find(parentPath);
      Report() << L"#ERROR: GetChildrenList return a configuration that is not in PDM\n"
               << L"#ERROR\t" << parentPath << L"\t" << parentConfiguration << L"\t" << file << L"\t" << instance
               << L"\t" << FieldOf(child.fields, L"QUANTITY") << L"\t?\t"
               << (editable != editableFiles_.end() && editable->second ? L"\n" : L"PARENT NOT EDITABLE\n");
    }
  }
  VariantClear(&files);
  VariantClear(&header);
  return result;
}

void CGenerateTree::WriteComponentHeader() {
  if (componentHeaderWritten_) return;
  Report() << L"Action\tParent File\tParent Variant Name\tChild File\tChild Variant Name\tCAD Quantity\t"
              L"PDM Quantity\tRemarks\n";
  componentHeaderWritten_ = true;
}

LONG CGenerateTree::AddMissing(const std::wstring& parentPath, const std::wstring& parentConfiguration,
                               bool editable, const std::vector<const Row*>& rows, std::map<KeyPair, CadChild>* cad) {
  const Row& first = *rows.front();
  const KeyPair key{FieldOf(first, L"ITEM.ITEM_KEY"), FieldOf(first, L"ITEM.REVISION")};
  const std::wstring childConfiguration = FieldOf(first, L"ITEM.CAD_INSTANCE_NAME");
  double pdm = 0;
  bool asRequired = false;
  for (const Row* row : rows) {
    pdm += ReadQuantity(FieldOf(*row, L"CHILD_LINKS.QUANTITY"));
    asRequired = asRequired || FieldOf(*row, L"CHILD_LINKS.AS_REQUIRED") == L"Yes";
  }
  const std::wstring pdmText = rows.size() == 1 ? FieldOf(first, L"CHILD_LINKS.QUANTITY") : NumberText(pdm);
  const std::wstring childPath = [&] {
    auto it = itemFiles_.find(key);
    return it == itemFiles_.end() ? std::wstring() : it->second;
  }();
  std::wstring cadText;
  double inCad = 0;
  double add = pdm;
  auto writeRow = [&](const wchar_t* action) {
    WriteComponentHeader();
    Report() << action << L"\t" << parentPath << L"\t" << parentConfiguration << L"\t" << childPath << L"\t"
             << childConfiguration << L"\t" << cadText << L"\t" << pdmText << L"\t";
  };

  auto held = cad->find(key);
  if (held != cad->end()) {
    cadText = FieldOf(held->second.fields, L"QUANTITY");
    inCad = held->second.quantity;
    if (inCad == pdm) {
      add = 0;
    } else if (inCad < pdm) {
      add = pdm - inCad;
      if (asRequired) {
        writeRow(L"Quantity Mismatch");
        Report() << (editable ? L"Ignored due to As required = 'Yes'\n"
                              : L"Ignored due to As required = 'Yes' And PARENT NOT EDITABLE\n");
        add = 0;
      }
    } else {
      add = 0;
      if (pdm != 0 && !asRequired) {
        writeRow(L"Quantity Mismatch");
        Report() << (editable ? L"\n" : L"PARENT NOT EDITABLE\n");
      }
    }
    cad->erase(held);
  } else if (asRequired) {
    add = 1;
  }
  if (add <= 0) return 0;

  writeRow(L"Added Component");
  if (!editable) {
    Report() << L"PARENT NOT EDITABLE\n";
    return 0;
  }
  Report() << (pdm != inCad && asRequired ? L"Adding only 1 Component due to As required = 'Yes'\n" : L"\n");
  VARIANT_BOOL flag = VARIANT_TRUE;
  _bstr_t parent(parentPath.c_str()), parentConfig(parentConfiguration.c_str()), child(childPath.c_str()),
      childConfig(childConfiguration.c_str());
  HRESULT hr = S_OK;
  try {
    hr = cad_->AddComponent(parent, parentConfig, child, childConfig, VARIANT_FALSE, add, &flag);
  } catch (...) {
    Report() << L"#ERROR during CAD API AddComponent for" << parentPath << L" component " << childPath << L"\n";
    return 1;
  }
  if (FAILED(hr)) return hr;
  if (hr != S_OK || flag != VARIANT_TRUE) {
    Report() << L"#ERROR CAD API AddComponent for" << parentPath << L" component " << childPath
             << L" returned fault\n";
    return 1;
  }
  return 0;
}

void CGenerateTree::WriteRemovals(const std::wstring& parentPath, const std::wstring& parentConfiguration,
                                  bool editable, const std::map<KeyPair, CadChild>& cad) {
  for (const auto& [key, child] : cad) {
    WriteComponentHeader();
    Report() << L"Remove Component\t" << parentPath << L"\t" << parentConfiguration << L"\t"
             << FieldOf(child.fields, L"FILE.FILENAME") << L"\t" << FieldOf(child.fields, L"ITEM.CAD_INSTANCE_NAME")
             << L"\t" << FieldOf(child.fields, L"QUANTITY") << L"\t?\t"
             << (editable ? L"\n" : L"PARENT NOT EDITABLE\n");
  }
}

LONG CGenerateTree::SynchroniseComponents() {
  LONG result = 0;
  auto isEditable = [&](const std::wstring& path) {
    auto it = editableFiles_.find(path);
    return it != editableFiles_.end() && it->second;
  };
  for (const auto& [parent, rows] : childrenByParent_) {
    if (result != 0) break;
    if (parent.first == L"**ROOT**") continue;
    // A parent that is no CAD item is no assembly: the structure stage has said that it is ignored,
    // and nothing else is written or asked for it. Its file, when another item's file carries it, is
    // that item's, and must not get its children.
    auto item = cadItems_.find(parent);
    if (item == cadItems_.end()) continue;
    const std::wstring configuration = FieldOf(item->second, L"ITEM.CAD_INSTANCE_NAME");
    auto file = itemFiles_.find(parent);
    const std::wstring path = file == itemFiles_.end() ? std::wstring() : file->second;
    processedParents_.insert(path);
    const bool editable = !path.empty() && isEditable(path);
    std::map<KeyPair, CadChild> cad;
    LONG parentResult = ReadCadChildren(path, configuration, &cad);
    if (parentResult == 0) {
      // The rows of one child, in the order the set gives their first row.
      std::vector<KeyPair> order;
      std::map<KeyPair, std::vector<const Row*>> groups;
      for (const Row& row : rows) {
        KeyPair child{FieldOf(row, L"ITEM.ITEM_KEY"), FieldOf(row, L"ITEM.REVISION")};
        std::vector<const Row*>& group = groups[child];
        if (group.empty()) order.push_back(child);
        group.push_back(&row);
      }
      for (const KeyPair& child : order) {
        parentResult = AddMissing(path, configuration, editable, groups[child], &cad);
        if (parentResult != 0) break;
      }
    }
    WriteRemovals(path, configuration, editable, cad);
    result = parentResult;
  }
  for (const auto& [id, entry] : datasets_) {
    const std::wstring& path = entry.first;
    if (path.empty() || !processedParents_.insert(path).second) continue;
    std::map<KeyPair, CadChild> cad;
    LONG read = ReadCadChildren(path, L"", &cad);
    if (read != 0 && result == 0) result = read;
    WriteRemovals(path, L"", isEditable(path), cad);
  }
  Report() << L"\n\n";
  return result;
}

}  // namespace treesmith
