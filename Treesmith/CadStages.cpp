// The stages that drive the CAD application through IIntegrationApi: creating and starting the CAD
// object, writing the headers of the downloaded files, regenerating design variants, creating the
// missing parts and assemblies, opening every file of the run, saving the root file and closing.
//
// A call succeeds when it returns S_OK and leaves its flag VARIANT_TRUE; a stage's flag starts
// VARIANT_TRUE and is not reset between its calls. A C++ exception out of a call is caught, written
// and fails the stage. A stage returns 0, 1 (a failure it wrote) or the failing HRESULT.
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/OleAuto/Strings.h"
#include "Treesmith/GenerateTree.h"

namespace treesmith {

namespace {

// How one CAD call ended.
struct CadOutcome {
  HRESULT hr = S_OK;
  bool thrown = false;
  bool Ok(VARIANT_BOOL flag) const { return !thrown && hr == S_OK && flag == VARIANT_TRUE; }
  bool Fault() const { return !thrown && !FAILED(hr); }  // not failed, but the flag or S_FALSE says no
};

template <class F>
CadOutcome Call(F&& call) {
  try {
    return {call(), false};
  } catch (...) {
    return {E_FAIL, true};
  }
}

std::wstring Hr(HRESULT hr) { return std::to_wstring(static_cast<long>(hr)); }

// A copy of a map's value, or an empty value.
template <class Map, class Key>
typename Map::mapped_type Lookup(const Map& map, const Key& key) {
  auto it = map.find(key);
  return it == map.end() ? typename Map::mapped_type() : it->second;
}

}  // namespace

HRESULT CGenerateTree::CreateCadObject() {
  leaveApplicationRunning_ = VARIANT_TRUE;
  auto it = properties_.find(WideToUtf8(originatingApp_));
  const std::wstring progId = it == properties_.end() ? std::wstring() : Utf8ToWide(it->second);
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(progId.c_str(), &clsid);
  if (FAILED(hr)) return hr;
  ComPtr<IIntegrationApi> created;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, created.put());
  if (SUCCEEDED(hr)) cad_ = created;
  return hr;
}

LONG CGenerateTree::StartCadObject() {
  VARIANT_BOOL flag = VARIANT_TRUE;
  CadOutcome init = Call([&] { return cad_->Init(&flag); });
  if (init.thrown) {
    Report() << L"#ERROR during CAD API Init\n";
    return 1;
  }
  if (FAILED(init.hr)) {
    Report() << L"#ERROR CAD API Init returned fault(hr = " << Hr(init.hr) << L" )\n";
    return init.hr;
  }
  if (!init.Ok(flag)) {
    Report() << L"#ERROR CAD API Init returned fault\n";
    return 1;
  }
  BSTR folder = nullptr;
  CadOutcome directory = Call([&] { return cad_->GetWorkingDirectory(&folder); });
  std::wstring text = BstrToWstring(folder);
  SysFreeString(folder);
  if (directory.thrown) {
    Report() << L"#ERROR during CAD API GetWorkingDirectory\n";
    return 1;
  }
  if (FAILED(directory.hr)) return directory.hr;
  // Files are placed in the folder by appending their names: a folder given without its trailing
  // separator gets one.
  if (!text.empty() && text.back() != L'\\' && text.back() != L'/')
    text += text.find(L'\\') != std::wstring::npos ? L'\\' : L'/';
  workingDirectory_ = text;
  return 0;
}

LONG CGenerateTree::WriteHeaderInformation() {
  VARIANT_BOOL flag = VARIANT_TRUE;
  for (const auto& [id, entry] : datasets_) {
    const std::wstring& path = entry.first;
    if (path.empty()) continue;  // a dataset of another originating application
    _variant_t linked = Lookup(linkedItemsByFile_, path);
    _variant_t fields = GetHeaderFieldList();
    _bstr_t pathText(path.c_str()), header(entry.second.c_str());
    CadOutcome set = Call([&] {
      return cad_->SetHeaderInformation(pathText, header, linked, fields, VARIANT_TRUE, &flag);
    });
    if (set.thrown) {
      Report() << L"#ERROR during CAD API SetHeaderInformation for" << path << L"\n";
      return 1;
    }
    if (FAILED(set.hr)) return set.hr;
    if (!set.Ok(flag)) {
      Report() << L"#ERROR CAD API SetHeaderInformation for" << path << L" returned fault\n";
      return 1;
    }
  }
  return 0;
}

LONG CGenerateTree::RegenerateVariants() {
  _variant_t files, links;
  if (!documentLinks_.empty()) {
    std::vector<std::wstring> cells;
    cells.reserve(documentLinks_.size() * 2);
    for (const auto& [parent, child] : documentLinks_) {
      cells.push_back(parent);
      cells.push_back(child);
    }
    VARIANT table;
    VariantInit(&table);
    CDpOleVariant2Dim(&table, cells.data(), static_cast<long>(documentLinks_.size()), 2, VT_BSTR);
    links.Attach(table);
    std::vector<std::wstring> names;
    names.reserve(downloadList_.size());
    for (const auto& entry : downloadList_) names.push_back(entry.first);
    VARIANT list;
    VariantInit(&list);
    CDpOleVariant(&list, names.data(), static_cast<int>(names.size()));
    files.Attach(list);
  }
  VARIANT_BOOL flag = VARIANT_TRUE;
  // An exception out of this call is not caught here: it ends the run through Create's handler.
  HRESULT hr = cad_->doRegenerateVariants(files, links, &flag);
  return FAILED(hr) ? hr : 0;
}

LONG CGenerateTree::CreatePartsAndAssemblies() {
  VARIANT_BOOL flag = VARIANT_TRUE;
  bool headerWritten = false;
  LONG result = 0;
  for (const auto& [id, row] : cadItems_) {
    if (itemFiles_.count(id)) continue;  // a downloaded file carries it, or it was created already
    if (!headerWritten) {
      Report() << L"Action\tFile Path\tItem Key\tItem Rev\tItem Status\tDesign Variant Name\n";
      headerWritten = true;
    }
    const std::wstring configuration = Lookup(row, std::wstring(L"ITEM.CAD_INSTANCE_NAME"));
    const std::wstring status = Lookup(row, std::wstring(L"ITEM.STATUS"));
    const bool assembly = parentItems_.count(id) != 0;
    const wchar_t* method = assembly ? L"CreateAssembly" : L"CreatePart";
    _bstr_t key(id.first.c_str()), config(configuration.c_str());
    BSTR returned = nullptr;
    CadOutcome create = Call([&] {
      return assembly ? cad_->CreateAssembly(key, config, &returned, &flag)
                      : cad_->CreatePart(key, config, &returned, &flag);
    });
    const std::wstring asReturned = BstrToWstring(returned);
    SysFreeString(returned);
    if (create.thrown) Report() << L"#ERROR during CAD API " << method << L" for" << id.first << L"\n";
    else if (!FAILED(create.hr) && !create.Ok(flag))
      Report() << L"#ERROR CAD API " << method << L" for" << id.first << L" returned fault\n";
    Report() << (assembly ? L"Create Assembly\t" : L"Create Part\t") << asReturned << L"\t";
    if (!create.Ok(flag)) {
      Report() << L"Failed\n";
      result = create.thrown || !FAILED(create.hr) ? 1 : create.hr;
      break;
    }
    const std::wstring path = ToUpper(asReturned);
    itemFiles_[id] = path;
    editableFiles_[path] = true;
    Report() << id.first << L"\t" << id.second << L"\t" << status << L"\t" << configuration << L"\n";
    _bstr_t pathText(path.c_str()), revision(id.second.c_str()), statusText(status.c_str());
    CadOutcome info = Call([&] {
      return cad_->SetTopDownItemInfo(pathText, config, key, revision, statusText, &flag);
    });
    if (info.thrown) {
      Report() << L"#ERROR during CAD API SetTopDownItemInfo for" << path << L"\n";
      result = 1;
      break;
    }
    if (FAILED(info.hr)) {
      result = info.hr;
      break;
    }
    if (!info.Ok(flag)) {
      Report() << L"#ERROR CAD API SetTopDownItemInfo for" << path << L" returned fault\n";
      result = 1;
      break;
    }
  }
  Report() << L"\n\n";
  return result;
}

std::wstring CGenerateTree::RootPath() const { return Lookup(itemFiles_, KeyPair{rootKey_, rootRevision_}); }

LONG CGenerateTree::OpenFilesInCad() {
  const std::wstring root = RootPath();
  // Each file once, the root's first.
  std::vector<std::wstring> files;
  files.reserve(editableFiles_.size() + 1);
  if (!root.empty()) files.push_back(root);
  for (const auto& [path, editable] : editableFiles_)
    if (path != root) files.push_back(path);
  const int n = static_cast<int>(files.size());

  std::vector<std::wstring> headers;
  headers.reserve(files.size());
  for (const std::wstring& path : files) headers.push_back(Lookup(headersByFile_, path));
  _variant_t names, pdmHeaders, linked;
  {
    VARIANT v;
    VariantInit(&v);
    CDpOleVariant(&v, files.data(), n);
    names.Attach(v);
    VariantInit(&v);
    CDpOleVariant(&v, headers.data(), n);
    pdmHeaders.Attach(v);
  }
  SAFEARRAY* tables = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(n));
  if (!tables) return 0;
  for (LONG i = 0; i < n; ++i) {
    _variant_t table = Lookup(linkedItemsByFile_, files[i]);
    SafeArrayPutElement(tables, &i, static_cast<VARIANT*>(&table));
  }
  {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = tables;
    linked.Attach(v);
  }
  _variant_t fields = GetHeaderFieldList();
  VARIANT_BOOL flag = VARIANT_TRUE;
  CadOutcome open = Call([&] { return cad_->doOpen(names, pdmHeaders, linked, fields, VARIANT_FALSE, VARIANT_TRUE, &flag); });
  if (open.thrown) Report() << L"#ERROR during CAD API doOpen for root file" << root << L"\n";
  else if (!FAILED(open.hr) && !open.Ok(flag))
    Report() << L"#ERROR CAD API doOpen for root file" << root << L" returned fault\n";
  return 0;
}

LONG CGenerateTree::SaveRootFile() {
  _bstr_t root(RootPath().c_str());
  VARIANT_BOOL flag = VARIANT_TRUE;
  CadOutcome save = Call([&] { return cad_->SaveToITarvoPDM(root, VARIANT_FALSE, &flag); });
  if (save.thrown) {
    Report() << L"#ERROR during CAD API SaveToITarvoPDM\n";
    return 1;
  }
  // A failing HRESULT fails the run, and says so: a root file that was not saved is no success, and
  // a failed run without its reason in the report would leave the user guessing.
  if (FAILED(save.hr)) {
    Report() << L"#ERROR CAD API SaveToITarvoPDM returned fault(hr = " << Hr(save.hr) << L" )\n";
    return save.hr;
  }
  if (!save.Ok(flag)) {
    Report() << L"#ERROR CAD API SaveToITarvoPDM returned fault\n";
    return 1;
  }
  return 0;
}

LONG CGenerateTree::CloseCadObject() {
  VARIANT_BOOL flag = VARIANT_TRUE;
  CadOutcome close = Call([&] { return cad_->Close(leaveApplicationRunning_, &flag); });
  if (close.thrown) {
    Report() << L"#ERROR during CAD API Close\n";
    return 1;
  }
  // A failing HRESULT fails the run and says so, as the save does; an integration that does not
  // implement Close (E_NOTIMPL) is no exception. The caller lets go of the CAD object either way.
  if (FAILED(close.hr)) {
    Report() << L"#ERROR CAD API Close returned fault(hr = " << Hr(close.hr) << L" )\n";
    return close.hr;
  }
  if (!close.Ok(flag)) {
    Report() << L"#ERROR CAD API Close returned fault\n";
    return 1;
  }
  return 0;
}

}  // namespace treesmith
