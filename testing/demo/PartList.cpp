/*
 * Builds the product structure through the CAD client's add-in. Each of the two assembly files
 * gets a root item, created from the file's current header, and the item is then named through
 * ObjectUpdate. The part's item is linked under the assembly's item with quantity 2 and find
 * number 10. The part list read back for the assembly's header is then printed as a table.
 * RootItemOf returns an empty key when creation fails, and that stops the round before any link is
 * made.
 */
#include "testing/demo/PartList.h"

#include <cstdio>
#include <string>
#include <utility>

#include "Keelbase/DpOleVariant.h"
#include "testing/demo/CadClient.h"

namespace demo {

namespace {

// Gives the file's document a root item (created now) and names the item; the item's key and
// revision, or "" when that failed.
std::pair<std::wstring, std::wstring> RootItemOf(Job& job, IAddin2Xml* addin, const wchar_t* file,
                                                 const wchar_t* name) {
  // The header goes in by address, and the document key and revision reported below are read from
  // what it holds after the call.
  BSTR header = SysAllocString(std::wstring_view(CurrentHeader(addin, file)));
  BSTR key = SysAllocString(L""), revision = SysAllocString(L"");
  VARIANT_BOOL exists = VARIANT_FALSE;
  HRESULT hr = addin->CreateRootItem(&header, &key, &revision, &exists);
  std::pair<std::wstring, std::wstring> item{BstrToWstring(key), BstrToWstring(revision)};
  DocOfHeader doc = ReadDoc(BstrToWstring(header));
  std::string what = "CreateRootItem(" + WideToUtf8(file) + ")";
  // The step counts as done only when exists comes back false, so the item must be newly created
  // rather than found.
  job.Step(what.c_str(), SUCCEEDED(hr) && exists == VARIANT_FALSE ? hr : E_FAIL,
           L"Document " + doc.key + L" revision " + doc.revision + L" linked to item " + item.first + L" revision " +
               item.second);
  SysFreeString(header);
  SysFreeString(key);
  SysFreeString(revision);
  // The empty pair makes PartListRound stop before linking.
  if (FAILED(hr)) return {};

  // The item gets its name.
  std::wstring cells[] = {L"ITEM.ITEM_KEY", item.first, L"ITEM.REVISION", item.second, L"ITEM.ITEM_NAME", name};
  VARIANT fields;
  VariantInit(&fields);
  CDpOleVariant2Dim(&fields, cells, 3, 2, VT_BSTR);
  VARIANT out;
  VariantInit(&out);
  VARIANT_BOOL ok = VARIANT_FALSE;
  hr = addin->ObjectUpdate(_bstr_t(L"ITEM"), fields, VARIANT_FALSE, &out, &ok);
  what = "ObjectUpdate(ITEM " + WideToUtf8(item.first) + ")";
  job.Step(what.c_str(), ok == VARIANT_TRUE ? hr : E_FAIL, L"ITEM_NAME " + std::wstring(name));
  VariantClear(&fields);
  VariantClear(&out);
  return item;
}

}  // namespace

void PartListRound(Job& job) {
  IAddin2Xml* addin = job.cad.addin.get();
  if (!addin) return;
  auto assembly = RootItemOf(job, addin, kAssemblyFiles[0], L"Housing");
  auto part = RootItemOf(job, addin, kAssemblyFiles[1], L"Bracket");
  // A link needs both items, and an empty key means RootItemOf failed for that file.
  if (assembly.first.empty() || part.first.empty()) return;
  std::wstring cells[] = {L"CHILD_LINKS.QUANTITY", L"2", L"CHILD_LINKS.FIND_NO", L"10"};
  VARIANT linkFields, out, none;
  VariantInit(&linkFields);
  VariantInit(&out);
  VariantInit(&none);
  CDpOleVariant2Dim(&linkFields, cells, 2, 2, VT_BSTR);
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The assembly's item is the parent end and the part's item the child end of the PART_LIST link.
  HRESULT hr = addin->CreateLink(_bstr_t(L"PART_LIST"), linkFields, _bstr_t(L"ITEM"), _bstr_t(assembly.first.c_str()),
                                 _bstr_t(assembly.second.c_str()), none, _bstr_t(L"ITEM"), _bstr_t(part.first.c_str()),
                                 _bstr_t(part.second.c_str()), none, &out, &ok);
  job.Step("CreateLink(PART_LIST, housing's item, bracket's item)", ok == VARIANT_TRUE ? hr : E_FAIL, L"quantity 2");
  VariantClear(&linkFields);
  VariantClear(&out);

  BSTR rootName = nullptr;
  VARIANT children;
  VariantInit(&children);
  // The header is read again here, after the assembly's document has been linked to its item.
  const std::wstring header = CurrentHeader(addin, kAssemblyFiles[0]);
  hr = addin->GetPartList(_bstr_t(header.c_str()), &rootName, &children);
  job.Step("GetPartList(housing.asm)", hr, L"item " + BstrToWstring(rootName));
  // Rows are printed only when an array of variants came back, each row read as five text cells in
  // the heading's order.
  if (children.vt == (VT_ARRAY | VT_VARIANT)) {
    std::printf("      %-12s %-4s %-10s %-7s %s\n", "ITEM_KEY", "REV", "ITEM_NAME", "FIND_NO", "QUANTITY");
    // upper stays -1 when the bound cannot be read, so no row is printed.
    LONG upper = -1;
    SafeArrayGetUBound(children.parray, 1, &upper);
    for (LONG i = 0; i <= upper; ++i) {
      VARIANT row;
      VariantInit(&row);
      SafeArrayGetElement(children.parray, &i, &row);
      CDpOleVariant list(&row);
      std::string cellsOut[5];
      for (int c = 0; c < 5; ++c) {
        _bstr_t cell(list.GetString(c), false);
        // An empty cell prints as empty text.
        cellsOut[c] = WideToUtf8(cell.length() ? cell.str() : L"");
      }
      std::printf("      %-12s %-4s %-10s %-7s %s\n", cellsOut[0].c_str(), cellsOut[1].c_str(), cellsOut[2].c_str(),
                  cellsOut[3].c_str(), cellsOut[4].c_str());
      VariantClear(&row);
    }
  }
  SysFreeString(rootName);
  VariantClear(&children);
}

}  // namespace demo
