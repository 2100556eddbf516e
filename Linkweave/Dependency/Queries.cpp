// Model queries and reports: the PDM objects that carry identifiers, the files of the model and
// those that will be changed, single values set from outside, and the contextual links that tie a
// changed file to one that is only opened.
#include <unordered_set>
#include <vector>

#include "Keelbase/DpOleVariant.h"
#include "Linkweave/Dependency/DependencyGen1.h"

namespace {

// Stores the object under its identifier and revision when both are known.
void Collect(ObjectIndex& index, CPdmObject& object, const wchar_t* keyName, const wchar_t* revisionName) {
  std::wstring key = object.Get(keyName, false);
  std::wstring revision = object.Get(revisionName, false);
  if (key.empty() || revision.empty()) return;
  index.insert_or_assign(ObjectKey(std::move(key), std::move(revision)), &object);
}

_variant_t MakeList(const std::vector<std::wstring>& texts) {
  VARIANT v;
  VariantInit(&v);
  CDpOleVariant(&v, texts.data(), static_cast<int>(texts.size()));
  if (v.vt == VT_EMPTY) _com_issue_error(E_OUTOFMEMORY);
  return _variant_t(v, false);
}

// A table of two text columns, one row per pair of cells.
_variant_t MakeTwoColumnTable(const std::vector<std::wstring>& cells) {
  VARIANT v;
  VariantInit(&v);
  CDpOleVariant2Dim(&v, cells.data(), static_cast<long>(cells.size() / 2), 2, VT_BSTR);
  if (v.vt == VT_EMPTY) _com_issue_error(E_OUTOFMEMORY);
  return _variant_t(v, false);
}

_variant_t MakeIndexTable(const ObjectIndex& index) {
  std::vector<std::wstring> cells;
  cells.reserve(index.size() * 2);
  for (const auto& [pair, object] : index) {
    cells.push_back(pair.first);
    cells.push_back(pair.second);
  }
  return MakeTwoColumnTable(cells);
}

// "UNDEFINED" 1, "UNDER_CHANGE" 2, "RELEASED" 3, any other status 0.
long StatusCodeOfText(const std::wstring& status) { return GetStatusCode(1, status); }

// Stores one value on an object: names beginning with "_" are parameters, all others attribute
// values. A document's or item's status also sets the object's status code.
void SetObjectValue(CPdmObject& object, long objectType, const std::wstring& name, const std::wstring& value) {
  object.Set(name, value, name.front() == L'_');
  if ((objectType == 1 && name.find(L"DOC.STATUS") != std::wstring::npos) ||
      (objectType == 2 && name.find(L"ITEM.STATUS") != std::wstring::npos)) {
    object.SetStatusCode(StatusCodeOfText(value));
  }
}

}  // namespace

HRESULT CDependencyGen1::GetObjectsCollection(VARIANT* pvarFile, VARIANT* pvarDocuments, VARIANT* pvarItems) {
  return Run(L"GetObjectsCollection", {}, [&]() -> HRESULT {
    // All three tables are handed out together: a missing out-pointer refuses the call.
    if (pvarFile == nullptr || pvarDocuments == nullptr || pvarItems == nullptr) return E_INVALIDARG;
    VariantInit(pvarFile);
    VariantInit(pvarDocuments);
    VariantInit(pvarItems);

    ForgetRemovedObjects();
    for (auto& [position, file] : m_mapAssemblyFiles) {
      if (!file) continue;
      Collect(m_mapFileObjects, file->FileObject(), L"FILE.FILE_ID", L"FILE.VERSION");
      Collect(m_mapDocObjects, file->DocObject(), L"DOC.DOC_KEY", L"DOC.REVISION");
      for (auto& [config, item] : file->Items())
        if (item) Collect(m_mapItemObjects, *item, L"ITEM.ITEM_KEY", L"ITEM.REVISION");
    }

    // All three tables are made before any is handed over.
    _variant_t files, documents, items;
    if (!m_mapFileObjects.empty()) files = MakeIndexTable(m_mapFileObjects);
    if (!m_mapDocObjects.empty()) documents = MakeIndexTable(m_mapDocObjects);
    if (!m_mapItemObjects.empty()) items = MakeIndexTable(m_mapItemObjects);
    *pvarFile = files.Detach();
    *pvarDocuments = documents.Detach();
    *pvarItems = items.Detach();
    return S_OK;
  });
}

HRESULT CDependencyGen1::SetObjectAttribute(long nObjectType, BSTR bstrObjectKey, BSTR bstrObjectRev,
                                            BSTR bstrPropertyName, BSTR bstrValue) {
  return Run(L"SetObjectAttribute",
             [&] {
               return TraceArguments{TraceNumber(nObjectType), TraceText(bstrObjectKey), TraceText(bstrObjectRev),
                                     TraceText(bstrPropertyName), TraceText(bstrValue)};
             },
             [&]() -> HRESULT {
               const std::wstring name = BstrToWstring(bstrPropertyName);
               // A value needs a name to be stored under: an empty one is refused, nothing stored.
               if (name.empty()) return E_INVALIDARG;

               ObjectIndex* index = nullptr;
               switch (nObjectType) {
                 case 0: index = &m_mapFileObjects; break;
                 case 1: index = &m_mapDocObjects; break;
                 case 2: index = &m_mapItemObjects; break;
                 default: return S_OK;
               }
               ForgetRemovedObjects();
               auto found = index->find(ObjectKey(BstrToWstring(bstrObjectKey), BstrToWstring(bstrObjectRev)));
               if (found == index->end() || found->second == nullptr) return S_OK;
               SetObjectValue(*found->second, nObjectType, name, BstrToWstring(bstrValue));
               return S_OK;
             });
}

HRESULT CDependencyGen1::GetOpenFileCollection(VARIANT* pvarFilesNamesList, VARIANT* pvarFilesIDs) {
  return Run(L"GetOpenFileCollection", {}, [&]() -> HRESULT {
    if (pvarFilesNamesList == nullptr || pvarFilesIDs == nullptr) return E_INVALIDARG;
    VariantInit(pvarFilesNamesList);
    VariantInit(pvarFilesIDs);
    if (m_mapAssemblyFiles.empty()) return S_OK;

    std::vector<std::wstring> names;
    std::vector<std::wstring> ids;
    for (const auto& [position, file] : m_mapAssemblyFiles) {
      if (!file) continue;
      names.push_back(file->GetFileName());
      ids.push_back(file->GetFileValue(L"FILE.FILE_ID", false));
      ids.push_back(file->GetFileValue(L"FILE.VERSION", false));
    }
    _variant_t list = MakeList(names);
    _variant_t table = MakeTwoColumnTable(ids);
    *pvarFilesNamesList = list.Detach();
    *pvarFilesIDs = table.Detach();
    return S_OK;
  });
}

HRESULT CDependencyGen1::SetFileObjectAttribute(BSTR bstrFullName, long nObjectType, BSTR bstrPropertyName,
                                                BSTR bstrValue) {
  return Run(L"SetFileObjectAttribute",
             [&] {
               return TraceArguments{TraceText(bstrFullName), TraceNumber(nObjectType), TraceText(bstrPropertyName),
                                     TraceText(bstrValue)};
             },
             [&]() -> HRESULT {
               const std::wstring name = BstrToWstring(bstrPropertyName);
               // A value needs a name to be stored under: an empty one is refused, nothing stored.
               if (name.empty()) return E_INVALIDARG;
               if (nObjectType < 0 || nObjectType > 2) return S_OK;

               // A file the model does not hold: nothing to set.
               CAssemblyFile* file = FindFile(CDepHelper::FileKeyOf(BstrToWstring(bstrFullName)));
               if (file == nullptr) return S_OK;

               CPdmObject* object = nullptr;
               switch (nObjectType) {
                 case 0: object = &file->FileObject(); break;
                 case 1: object = &file->DocObject(); break;
                 default: object = &file->FindOrCreateItem(file->MainConfiguration()); break;
               }
               SetObjectValue(*object, nObjectType, name, BstrToWstring(bstrValue));
               return S_OK;
             });
}

HRESULT CDependencyGen1::GetReportForCheckIn(VARIANT* pvarNotEditableLinkedFiles) {
  return Run(L"GetReportForCheckIn", {}, [&]() -> HRESULT {
    if (pvarNotEditableLinkedFiles == nullptr) return E_INVALIDARG;
    VariantInit(pvarNotEditableLinkedFiles);

    // A link between a file that changes and one that does not: the driver, then the impacted file.
    std::vector<std::wstring> cells;
    for (const auto& link : m_vecContextualLinks) {
      if (!link) continue;
      const CAssemblyFile* driver = FindFile(link->DriverFile());
      const CAssemblyFile* impacted = FindFile(link->ImpactedFile());
      if (driver == nullptr || impacted == nullptr) continue;
      if (driver->IsModified() == impacted->IsModified()) continue;
      cells.push_back(link->DriverFile());
      cells.push_back(link->ImpactedFile());
    }
    if (cells.empty()) return S_OK;

    _variant_t table = MakeTwoColumnTable(cells);
    Trace().WriteLine(L"#### IDependencyGen1::GetReportForCheckIn Output");
    Trace().WriteLine(TraceTable(table));
    Trace().Flush();
    *pvarNotEditableLinkedFiles = table.Detach();
    return S_OK;
  });
}

HRESULT CDependencyGen1::GetEditableFiles(VARIANT_BOOL bFileNameOnly, VARIANT* pvarFilesNamesList) {
  return Run(L"GetEditableFiles",
             [&] {
               return TraceArguments{TraceNumber(bFileNameOnly)};
             }, [&]() -> HRESULT {
    if (pvarFilesNamesList == nullptr) return E_INVALIDARG;
    VariantInit(pvarFilesNamesList);
    if (m_mapAssemblyFiles.empty()) return S_OK;

    // Every file that changes, in position order; an array without elements when none does.
    std::vector<std::wstring> names;
    for (const auto& [position, file] : m_mapAssemblyFiles)
      if (file && file->IsModified()) names.push_back(file->GetFileName());
    _variant_t list = MakeList(names);
    *pvarFilesNamesList = list.Detach();
    return S_OK;
  });
}
