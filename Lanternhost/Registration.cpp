// Registration of an Office document with the files linked into it (IRegisterLinkedFilesAndLinks)
// and of a single file (IRegisterFile): the walk over the links, the header synchronisation, the
// request built with the dependency generator, the mapping of document properties, and the names
// the server returns mapped back to local paths.
//
// Every file of the walk is registered under its registration path: the folder of its path
// followed by its PI name (GetPI_FileName of its header and file name; the registered document's
// comes from the caller's header). The generator, the links and the mapping back all use it, so
// both ends of a link are found; a file without a PI prefix keeps its path.
#include <cwchar>
#include <optional>
#include <unordered_map>

#include "Keelbase/DpOleVariant.h"
#include "Lanternhost/CHubrelay.h"
#include "Lanternhost/CMain.h"
#include "Lanternhost/HostSupport.h"
#include "Lanternhost/LinkScanners.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Common/Resources.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Office/Office.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"

namespace lanternhost {

namespace {

const std::wstring kRegistrationPrefix = L"VixOffice:CMain ";

// The log's lines of a member; their texts are made only while the log is on (a registration
// visits every linked file).
class RegistrationTrace {
 public:
  explicit RegistrationTrace(const wchar_t* member) : member_(member) {
    TheLog().In(kRegistrationPrefix, member_);
  }
  ~RegistrationTrace() {
    TheLog().Out(kRegistrationPrefix, member_);
  }
  void Call(std::wstring_view what) const {
    TheLog().CallSub(kRegistrationPrefix, L"Call: ", what);
  }

 private:
  const wchar_t* member_;
};

VARIANT* Target(VARIANT* v) { return v && v->vt == (VT_BYREF | VT_VARIANT) ? v->pvarVal : v; }

// The text an optional VARIANT argument holds; empty for a missing or empty one.
std::wstring OptionalText(const VARIANT& v) {
  _variant_t copy;
  if (FAILED(VariantCopyInd(&copy, &v))) return std::wstring();
  if (copy.vt == VT_EMPTY || copy.vt == VT_NULL || copy.vt == VT_ERROR) return std::wstring();
  if (FAILED(VariantChangeType(&copy, &copy, 0, VT_BSTR))) return std::wstring();
  return BstrToWstring(copy.bstrVal);
}

// A two-dimensional table of the hub (first index the field, second the record).
class Table {
 public:
  explicit Table(const VARIANT& v) {
    const VARIANT* value = v.vt == (VT_BYREF | VT_VARIANT) ? v.pvarVal : &v;
    if (!value || !(value->vt & VT_ARRAY)) return;
    psa_ = (value->vt & VT_BYREF) ? (value->pparray ? *value->pparray : nullptr) : value->parray;
    if (!psa_ || SafeArrayGetDim(psa_) != 2) {
      psa_ = nullptr;
      return;
    }
    vt_ = value->vt & VT_TYPEMASK;
    LONG upper = 0;
    SafeArrayGetLBound(psa_, 1, &fieldBase_);
    SafeArrayGetLBound(psa_, 2, &recordBase_);
    SafeArrayGetUBound(psa_, 2, &upper);
    records_ = upper - recordBase_ + 1;
  }
  LONG Records() const { return psa_ ? records_ : 0; }
  std::wstring Cell(LONG field, LONG record) const {
    LONG at[2] = {fieldBase_ + field, recordBase_ + record};
    if (vt_ == VT_BSTR) {
      BSTR s = nullptr;
      if (FAILED(SafeArrayGetElement(psa_, at, &s))) return std::wstring();
      std::wstring text = BstrToWstring(s);
      SysFreeString(s);
      return text;
    }
    _variant_t cell;
    if (FAILED(SafeArrayGetElement(psa_, at, &cell))) return std::wstring();
    return OptionalText(cell);
  }

 private:
  SAFEARRAY* psa_ = nullptr;
  VARTYPE vt_ = VT_EMPTY;
  LONG fieldBase_ = 0, recordBase_ = 0;
  LONG records_ = 0;
};

// The rule fields the mapping reads.
constexpr LONG kCadFieldId = 1, kPdmFieldId = 5, kGroupLabel = 9, kFieldLabel = 10;

ComPtr<IDispatch> Open(const std::wstring& path) {
  ComPtr<IDispatch> document;
  if (FAILED(office::GetObject(path.c_str(), nullptr, document.put()))) document = nullptr;
  ClearError();
  return document;
}

ComPtr<IDispatch> PropertyOf(IDispatch* document, const std::wstring& group, const std::wstring& name) {
  const bool custom = ToUpper(group) == L"CUSTOM" || name == L"FileName";
  _variant_t properties, property;
  if (FAILED(DispatchInvoke(document, custom ? L"CustomDocumentProperties" : L"BuiltInDocumentProperties",
                            DISPATCH_PROPERTYGET, {}, &properties)) ||
      properties.vt != VT_DISPATCH || !properties.pdispVal)
    return nullptr;
  if (FAILED(DispatchInvoke(properties.pdispVal, L"Item", DISPATCH_PROPERTYGET | DISPATCH_METHOD,
                            {_variant_t(name.c_str())}, &property)) ||
      property.vt != VT_DISPATCH || !property.pdispVal)
    return nullptr;
  return ComPtr<IDispatch>(property.pdispVal);
}

// Replaces the elements of a list that name a registered file (the file-name part of its
// registration path, in any case) by the file's local path; the first file of a name wins. Only
// the names the list holds are looked for, so a short list costs one pass over the files. A name
// that is no registered file stays as the server gave it when it is a plain file name; one that
// is a path (a separator, a drive, "." or "..") would lead the add-in to write into a file outside
// the registration: it is emptied, and the first such name is handed back in `refused`. An empty
// name stays empty.
void MapNamesBack(VARIANT* list, const FileTable& files, std::optional<std::wstring>* refused) {
  VARIANT* value = Target(list);
  if (!value || !(value->vt & VT_ARRAY)) return;
  SAFEARRAY* psa = (value->vt & VT_BYREF) ? (value->pparray ? *value->pparray : nullptr) : value->parray;
  if (!psa || SafeArrayGetDim(psa) != 1) return;
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(psa, 1, &lower);
  SafeArrayGetUBound(psa, 1, &upper);
  const VARTYPE vt = value->vt & VT_TYPEMASK;
  if (vt != VT_BSTR && vt != VT_VARIANT) return;
  struct Element {
    LONG index;
    std::wstring name;  // upper case, as the names are compared
    std::wstring given;
  };
  std::vector<Element> elements;
  for (long long i = lower; i <= upper; ++i) {
    LONG index = static_cast<LONG>(i);
    std::wstring text;
    if (vt == VT_BSTR) {
      BSTR s = nullptr;
      if (FAILED(SafeArrayGetElement(psa, &index, &s))) continue;
      text = BstrToWstring(s);
      SysFreeString(s);
    } else {
      _variant_t cell;
      if (FAILED(SafeArrayGetElement(psa, &index, &cell))) continue;
      text = OptionalText(cell);
    }
    std::wstring upper = ToUpper(text);
    elements.push_back({index, std::move(upper), std::move(text)});
  }
  if (elements.empty()) return;
  std::unordered_map<std::wstring, const FileEntry*> names;
  for (const Element& element : elements) names.emplace(element.name, nullptr);
  for (std::size_t column = 0; column < files.Count(); ++column) {
    auto found = names.find(ToUpper(mUtils::GetFileName(files.RegistrationPath(column))));
    if (found != names.end() && !found->second) found->second = &files.Files()[column];
  }
  for (Element& element : elements) {
    LONG index = element.index;
    const FileEntry* file = names[element.name];
    if (!file && (element.given.empty() || IsPlainFileName(element.given))) continue;
    if (!file && refused && !*refused) *refused = std::move(element.given);
    _bstr_t path(file ? file->path.c_str() : L"");
    if (vt == VT_BSTR) {
      SafeArrayPutElement(psa, &index, path.GetBSTR());
    } else {
      _variant_t cell(path);
      SafeArrayPutElement(psa, &index, static_cast<VARIANT*>(&cell));
    }
  }
}

// What `strReturn` says of a failure that also goes to the COM caller: "Error: " and the failure's
// description (its code when it has none). The thread's error object stays for the caller.
std::wstring FailureText(HRESULT hr) {
  std::wstring description;
  ComPtr<IErrorInfo> error;
  if (GetErrorInfo(0, error.put()) == S_OK && error) {
    BSTR text = nullptr;
    if (SUCCEEDED(error->GetDescription(&text))) description = BstrToWstring(text);
    SysFreeString(text);
    SetErrorInfo(0, error.get());
  }
  if (description.empty()) {
    wchar_t code[16];
    swprintf(code, 16, L"0x%08X", static_cast<unsigned>(hr));
    description = std::wstring(L"the registration request could not be made (error ") + code + L")";
  }
  return L"Error: " + description;
}

// The status of a failed registration: the lost connection when the hub was found gone (the
// failure itself tells the caller), else FailureText.
std::wstring StatusOfFailure(HRESULT hr) { return IsPeerGone(hr) ? std::wstring(kHubLost) : FailureText(hr); }

std::wstring CountText(const FileTable& files) {
  return files.Overflowed() ? L"more than 32767 files are linked; nothing was registered"
                            : L"more than 32767 links were found; nothing was registered";
}

}  // namespace

// ---- Document properties ----

std::wstring ReadDocumentProperty(const std::wstring& path, const std::wstring& group, const std::wstring& name) {
  ComPtr<IDispatch> document = Open(path);
  if (!document) return std::wstring();
  ComPtr<IDispatch> property = PropertyOf(document.get(), group, name);
  _variant_t value;
  std::wstring text;
  if (property && SUCCEEDED(DispatchInvoke(property.get(), L"Value", DISPATCH_PROPERTYGET, {}, &value)))
    text = OptionalText(value);
  ClearError();
  return text;
}

void WriteDocumentProperty(const std::wstring& path, const std::wstring& group, const std::wstring& name,
                           const std::wstring& value) {
  ComPtr<IDispatch> document = Open(path);
  if (!document) return;
  ComPtr<IDispatch> property = PropertyOf(document.get(), group, name);
  if (!property) return ClearError();
  if (FAILED(DispatchInvoke(property.get(), L"Value", DISPATCH_PROPERTYPUT, {_variant_t(value.c_str())}, nullptr)))
    return ClearError();
  if (ToUpper(mUtils::GetFileExtension(path)) == L"MPP") {
    // FileSave saves the active plan: this one is made active first. A plan that cannot be made
    // active is not saved (FileSave would save another plan); the log says so.
    _variant_t application;
    if (SUCCEEDED(DispatchInvoke(document.get(), L"Activate", DISPATCH_METHOD, {}, nullptr)) &&
        SUCCEEDED(DispatchInvoke(document.get(), L"Application", DISPATCH_PROPERTYGET, {}, &application)) &&
        application.vt == VT_DISPATCH && application.pdispVal)
      DispatchInvoke(application.pdispVal, L"FileSave", DISPATCH_METHOD, {}, nullptr);
    else
      TheLog().Err(kRegistrationPrefix, L"WriteDocumentProperty: ", path, L" could not be made active; not saved");
  } else {
    DispatchInvoke(document.get(), L"Save", DISPATCH_METHOD, {}, nullptr);
  }
  ClearError();
}

// ---- The walk ----

HRESULT CMain::PiName(const std::wstring& header, const std::wstring& fileName, std::wstring* name) {
  if (header.empty()) {
    // An empty header has empty data set fields: only the name "__" is a PI name (of nothing).
    *name = fileName == L"__" ? std::wstring() : fileName;
    return S_OK;
  }
  _variant_t result;
  HRESULT hr = GetPI_FileName(_bstr_t(header.c_str()), _bstr_t(fileName.c_str()), &result);
  if (FAILED(hr)) return hr;
  *name = OptionalText(result);
  return S_OK;
}

bool CMain::IterateAndAppendFilesLinks(bool isOffice, const std::wstring& path, FileTable* files, LinkTable* links,
                                       std::vector<std::wstring>* headers, std::vector<std::wstring>* templates,
                                       std::wstring* status, std::wstring* failure) {
  RegistrationTrace trace(L"IterateAndAppendFilesLinks");
  std::unique_ptr<LinkScanner> scanner;
  if (isOffice) {
    std::wstring why;
    trace.Call(L"mUtils.CreateLinkScanner");
    scanner = mUtils::CreateLinkScanner(path, &why);
    // A document that cannot be opened (the registered one included) ends the walk: the caller
    // reads "Error: " and why in strReturn, and nothing is registered.
    if (!scanner) {
      *failure = L"The document " + path + L" could not be opened: " + why;
      return false;
    }
  }
  // Only the registered document is added here (the first visit); every later visit is of a column.
  if (files->Count() == 0 && !files->AddIfNew(0, path)) {
    *failure = CountText(*files);
    return false;
  }
  if (!isOffice) {
    if (!headers->empty() && !templates->empty()) {
      headers->emplace_back();
      templates->emplace_back();
    }
    return true;
  }
  status->clear();
  trace.Call(L"ChkIsLinkedFiles");
  const bool linked = scanner->ChkIsLinkedFiles(path, headers, templates, status);
  if (*status != L"OK") {
    *failure = L"The document " + path + L" could not be opened: " + scanner->OpenFailure();
    return false;
  }
  if (!linked) return true;
  const SHORT level = static_cast<SHORT>(mUtils::GetFileLevel(path, *files) + 1);
  trace.Call(L"AddLinkedFilesAndLinksToArrays");
  scanner->AddLinkedFilesAndLinksToArrays(level, path, files, links, status);
  if (files->Overflowed() || links->Overflowed()) {
    *failure = CountText(*files);
    return false;
  }
  if (*status != L"OK") {
    // Some of the document's links may have been listed, others not: a request built from that
    // would register a structure with links missing, so the registration stops here.
    TheLog().Err(kRegistrationPrefix, L"IterateAndAppendFilesLinks: the links of ", path, L" could not be read");
    MessageBox(0, L"An Error has encountered while looking for linked files.", mResources::Text(L"LBL_OFFICE_INTEG_NAME"),
               MB_OK | MB_ICONINFORMATION);
    *failure = L"The links of " + path + L" could not be read; nothing was registered";
    return false;
  }
  return true;
}

HRESULT CMain::SyncPdmDocHeaders(const FileTable& files, VARIANT* arrFiles, std::vector<std::wstring>* headers,
                                 VARIANT_BOOL checkIn, std::wstring* failure) {
  RegistrationTrace trace(L"SyncPdmDocHeaders");
  // The sync name of a file is the file-name part of its registration path, upper-cased; arrFiles
  // holds those of every file, in table order, until the hub's reply names the registered files.
  // Only the Office documents (and "msg" files) are collected; no other file can share a sync name
  // with one: a registration name is the end of the file's own name, so one ending in an Office
  // extension belongs to an Office file.
  std::vector<std::wstring> syncNames;
  syncNames.reserve(files.Count());
  for (std::size_t i = 0; i < files.Count(); ++i)
    syncNames.push_back(ToUpper(mUtils::GetFileName(files.RegistrationPath(i))));
  if (VARIANT* target = Target(arrFiles)) {
    VariantClear(target);
    CDpOleVariant(target, syncNames.data(), static_cast<int>(syncNames.size()));
  }
  std::vector<std::wstring> names, collectedHeaders;
  std::vector<std::size_t> columns;
  for (std::size_t i = 0; i < files.Count(); ++i) {
    if (!files.IsOffice(i, true)) continue;  // Office documents and "msg" files
    names.push_back(std::move(syncNames[i]));
    collectedHeaders.push_back(i < headers->size() ? (*headers)[i] : std::wstring());
    columns.push_back(i);
  }
  VARIANT nameList, headerList;
  VariantInit(&nameList);
  VariantInit(&headerList);
  CDpOleVariant(&nameList, names.data(), static_cast<int>(names.size()));
  CDpOleVariant(&headerList, collectedHeaders.data(), static_cast<int>(collectedHeaders.size()));
  _variant_t ownedNames(nameList, false), ownedHeaders(headerList, false);
  VARIANT_BOOL ok = VARIANT_FALSE;
  trace.Call(L"CHubrelay.SyncPdmDocHeaders");
  HRESULT hr =
      AfterHub(Client()->SyncPdmDocHeaders(checkIn != VARIANT_FALSE ? 3 : 2, ownedNames, &ownedHeaders, &ok));
  if (IsPeerGone(hr)) {
    // Nobody has shown it: the caller hears the lost connection.
    *failure = kHubLost;
    TheLog().Err(kRegistrationPrefix, L"SyncPdmDocHeaders: ", *failure);
    return hr;
  }
  if (FAILED(hr)) {
    // The hub has shown its failure.
    std::wstring description = TakeErrorDescription();
    *failure = kShownFailure + std::wstring(L"the document headers could not be brought up to date") +
               (description.empty() ? std::wstring() : L": " + description);
    TheLog().Err(kRegistrationPrefix, L"SyncPdmDocHeaders: ", *failure);
    return S_FALSE;
  }
  if (ok == VARIANT_FALSE) {
    // The hub has shown why (a refusal of the server, a document another user holds) or the user
    // cancelled in its window: nothing more is shown.
    *failure = kShownFailure + std::wstring(L"the hub did not bring the document headers up to date");
    TheLog().Err(kRegistrationPrefix, L"SyncPdmDocHeaders: ", *failure);
    return S_FALSE;
  }
  std::vector<std::wstring> returned;
  hr = ListTexts(ownedHeaders, &returned);
  if (FAILED(hr) || returned.size() != names.size()) {
    ClearError();
    *failure = L"Error: the hub returned a header list that does not match the files sent";
    TheLog().Err(kRegistrationPrefix, L"SyncPdmDocHeaders: ", *failure);
    return S_FALSE;
  }
  // Each collected file's returned header goes to every file of the same sync name (the last
  // collected one of a name wins).
  std::unordered_map<std::wstring_view, std::size_t> byName;
  for (std::size_t d = 0; d < names.size(); ++d) byName[names[d]] = d;
  for (std::size_t d = 0; d < names.size(); ++d) {
    const std::size_t b = columns[d];
    if (b >= headers->size()) continue;
    const std::wstring& header = returned[byName.find(names[d])->second];
    if ((*headers)[b] != header) (*headers)[b] = header;
  }
  return S_OK;
}

HRESULT CMain::MapFileToPdm(const std::wstring& path, const std::wstring& registrationPath,
                            const std::wstring& shownName, const VARIANT& rules, const VARIANT& values,
                            IDependencyGen1* generator, LONG direction, bool newFile) {
  RegistrationTrace trace(L"MapFileToPdm");
  Table ruleTable(rules), valueTable(values);
  // A new file has no values on the server: every rule of its template sends the document's own
  // value, when it has one; there is nothing to compare it with.
  if (newFile && direction != MAP_TO_PDM) return S_OK;
  if (ruleTable.Records() <= 0 || (!newFile && valueTable.Records() <= 0)) return S_OK;
  const LONG ruleCount = ruleTable.Records();
  std::unordered_map<std::wstring, LONG> valueRow;
  for (LONG b = 0; b < valueTable.Records(); ++b) valueRow.emplace(valueTable.Cell(0, b), b);
  std::vector<std::wstring> outgoing(static_cast<std::size_t>(ruleCount) * 4);
  for (LONG a = 0; a < ruleCount; ++a) {
    const std::wstring cadId = ruleTable.Cell(kCadFieldId, a);
    auto row = valueRow.find(cadId);
    if (!newFile && row == valueRow.end()) continue;
    const std::wstring group = ruleTable.Cell(kGroupLabel, a), name = ruleTable.Cell(kFieldLabel, a);
    const std::wstring pdmId = ruleTable.Cell(kPdmFieldId, a);
    const std::wstring pdmValue = newFile ? std::wstring() : valueTable.Cell(1, row->second);
    trace.Call(L"ReadDocumentProperty");
    const std::wstring docValue = ReadDocumentProperty(path, group, name);
    if (newFile && docValue.empty()) continue;
    if (direction == MAP_TO_BOTH_DIRECTION && pdmValue != docValue) {
      SHORT answer = 0;
      RaiseMessageBox(cadId + L"=" + docValue, pdmId + L"=" + pdmValue, shownName, &answer);
      if (answer == 6) {
        trace.Call(L"WriteDocumentProperty");
        WriteDocumentProperty(path, group, name, pdmValue);
      }
    }
    if (direction == MAP_TO_PDM) {
      std::wstring* column = &outgoing[static_cast<std::size_t>(a) * 4];
      column[0] = cadId;
      column[1] = pdmId;
      column[2] = docValue;
    }
  }
  if (direction != MAP_TO_PDM) return S_OK;
  VARIANT table;
  VariantInit(&table);
  CDpOleVariant2Dim(&table, outgoing.data(), ruleCount, 4, VT_VARIANT);
  _variant_t ownedTable(table, false), noDesignVariants;
  trace.Call(L"MapToPDM");
  return generator->MapToPDM(_bstr_t(registrationPath.c_str()), ownedTable, noDesignVariants);
}

HRESULT CMain::CreateRegisterRequest(const FileTable& files, const LinkTable& links, VARIANT_BOOL checkIn,
                                     VARIANT_BOOL completeEdit, const std::vector<std::wstring>& headers,
                                     BSTR* updateResponse, VARIANT* registeredFiles, VARIANT* registeredHeaders,
                                     const std::wstring& userName, const std::vector<std::wstring>& templates,
                                     BSTR* strReturn, const std::wstring& docId, const std::wstring& docRev) {
  RegistrationTrace trace(L"CreateRegisterRequest");
  if (files.Count() == 0) return S_OK;
  const std::wstring noText;
  auto header = [&](std::size_t i) -> const std::wstring& { return i < headers.size() ? headers[i] : noText; };
  auto mappingTemplate = [&](std::size_t i) -> const std::wstring& {
    return i < templates.size() ? templates[i] : noText;
  };
  CLSID clsid{};
  trace.Call(L"CreateObject linkweave.linkweavecreator");
  HRESULT hr = CLSIDFromProgID(L"linkweave.linkweavecreator", &clsid);
  ComPtr<ILinkweaveCreator> creator;
  if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, creator.put());
  if (FAILED(hr)) return FailWithError(hr, L"The dependency generator could not be created", L"VixOffice", IID__CMain);
  _variant_t rules, values, valuesDV;
  const _variant_t emptyText(L"");
  auto getMapping = [&](std::size_t column, LONG direction) {
    rules.Clear();
    values.Clear();
    valuesDV.Clear();
    ILinkweaveCreator* dep = creator.get();
    // An empty template or header (most linked files have neither) is passed as the one empty text.
    _variant_t ownTemplate, ownHeader;
    auto text = [&](const std::wstring& value, _variant_t* own) -> const _variant_t& {
      if (value.empty()) return emptyText;
      *own = value.c_str();
      return *own;
    };
    trace.Call(L"GetMapping");
    return GetMapping(text(mappingTemplate(column), &ownTemplate),
                      _variant_t(files.RegistrationPath(column).c_str()), text(header(column), &ownHeader),
                      direction, &dep, &rules, &values, &valuesDV, VARIANT_FALSE);
  };
  // A file without a header is new to the server: GetMapping answers it nothing, so its template's
  // rules toward the server are fetched here, and no values (the server has none).
  auto newFileRules = [&](std::size_t column) -> HRESULT {
    rules.Clear();
    values.Clear();
    valuesDV.Clear();
    _variant_t rulesDV;
    VARIANT_BOOL ok = VARIANT_FALSE;
    trace.Call(L"CHubrelay.GetMappingRules");
    HRESULT result = AfterHub(Client()->GetMappingRules(_bstr_t(L"MS"), _bstr_t(mappingTemplate(column).c_str()),
                                                        MAP_TO_PDM, &rules, &rulesDV, &ok));
    if (SUCCEEDED(result) && ok == VARIANT_FALSE) rules.Clear();
    return result;
  };
  // GetMapping answers nothing for a file without a template or without a header, whatever the
  // direction (most linked files have neither): its first answer, already in the tables, stands for
  // the second, which the log still shows as it shows a call.
  auto sameMapping = [&]() -> HRESULT {
    trace.Call(L"GetMapping");
    { RegistrationTrace getMapping(L"GetMapping"); }
    return S_OK;
  };
  // The mapped values go to the generator under the name AddFile gave the file (its registration
  // path): a PI name worked out again from the header after the sync (a linked file whose revision
  // the sync changed) names a file the generator does not have, and it refuses the whole request.
  // The question to the user names the registered document by its file name and a linked file by its
  // registration name.
  auto mapFile = [&](std::size_t column, IDependencyGen1* generator) {
    const std::wstring& path = files.Files()[column].path;
    const std::wstring& registrationPath = files.RegistrationPath(column);
    const std::wstring shown = mUtils::GetFileName(column == 0 ? path : registrationPath);
    if (header(column).empty() && !mappingTemplate(column).empty()) {
      HRESULT result = newFileRules(column);
      if (SUCCEEDED(result))
        result = MapFileToPdm(path, registrationPath, shown, rules, values, generator, MAP_TO_PDM, true);
      return result;
    }
    HRESULT result = MapFileToPdm(path, registrationPath, shown, rules, values, generator, MAP_TO_BOTH_DIRECTION);
    if (SUCCEEDED(result))
      result = mappingTemplate(column).empty() || header(column).empty() ? sameMapping()
                                                                          : getMapping(column, MAP_TO_PDM);
    if (SUCCEEDED(result))
      result = MapFileToPdm(path, registrationPath, shown, rules, values, generator, MAP_TO_PDM);
    return result;
  };
  const bool mapping = !templates.empty();
  if (mapping && FAILED(hr = getMapping(0, MAP_TO_BOTH_DIRECTION))) return hr;
  ComPtr<IDependencyGen1> generator;
  trace.Call(L"NewDependency1");
  hr = creator->NewDependency1(_bstr_t(L"Register.xml"), VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE,
                               VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, _bstr_t(userName.c_str()),
                               _bstr_t(L"MSOffice"), generator.put());
  if (FAILED(hr)) return hr;
  if (!generator) return S_OK;
  // The texts every file shares are made once: the version, an empty text, the three format
  // names of each kind of file.
  const _bstr_t version(L"2000"), empty(L"");
  struct KindTexts {
    const wchar_t* format;
    _bstr_t formatText, appFormatType, originatingApplication;
  };
  std::vector<KindTexts> kinds;
  auto kindTexts = [&](std::size_t column) -> const KindTexts& {
    const mUtils::FormatNames names = mUtils::FormatNamesOfKind(files.RegistrationKind(column));
    for (const KindTexts& kind : kinds)
      if (kind.format == names.format) return kind;
    kinds.push_back(KindTexts{names.format, _bstr_t(names.format), _bstr_t(names.appFormatType),
                              _bstr_t(names.originatingApplication)});
    return kinds.back();
  };
  auto addFile = [&](std::size_t column) {
    const std::wstring& name = files.RegistrationPath(column);
    const KindTexts& kind = kindTexts(column);
    _bstr_t ownHeader;
    BSTR headerText = empty;
    if (column < headers.size() && !headers[column].empty()) {
      ownHeader = _bstr_t(headers[column].c_str());
      headerText = ownHeader;
    }
    _variant_t none;
    return generator->AddFile(_bstr_t(name.c_str()), kind.formatText, kind.appFormatType, version, headerText, none,
                              none, VARIANT_FALSE, empty, kind.originatingApplication);
  };
  trace.Call(L"AddFile");
  if (FAILED(hr = addFile(0))) return hr;
  trace.Call(L"AddManualIDs");
  hr = generator->AddManualIDs(_bstr_t(files.RegistrationPath(0).c_str()), _bstr_t(docId.c_str()),
                               _bstr_t(docRev.c_str()), _bstr_t(L""), _bstr_t(L""), _bstr_t(L""), _bstr_t(L""));
  if (FAILED(hr)) return hr;
  if (mapping && FAILED(hr = mapFile(0, generator.get()))) return hr;
  for (std::size_t o = 1; o < files.Count(); ++o) {
    if (mapping && FAILED(hr = getMapping(o, MAP_TO_BOTH_DIRECTION))) return hr;
    if (FAILED(hr = addFile(o))) return hr;
    if (mapping && FAILED(hr = mapFile(o, generator.get()))) return hr;
  }
  // Both ends of a link under their registration paths, as AddFile named them. An end (a number of
  // the link table) is looked up once: its column and whether it is an Office document are kept.
  // The names are written into two texts reused from link to link (the parent's only when it
  // changes), so no text is kept per end.
  struct End {
    std::uint32_t column = TextIndex::kNone;
    bool known = false, office = false;
  };
  std::vector<End> ends(links.PathCount());
  auto end = [&](std::uint32_t number) -> const End& {
    End& e = ends[number];
    if (!e.known) {
      e.column = links.Column(number);
      if (e.column == TextIndex::kNone) e.column = files.Find(links.Path(number));
      e.office = e.column == TextIndex::kNone ? mUtils::IsOfficeFile(std::wstring(links.Path(number)), true)
                                              : files.IsOffice(e.column, true);
      e.known = true;
    }
    return e;
  };
  auto nameOf = [&](std::uint32_t number) -> std::wstring_view {
    const End& e = end(number);
    return e.column == TextIndex::kNone ? links.Path(number) : std::wstring_view(files.RegistrationPath(e.column));
  };
  struct Names {
    BSTR parent = nullptr, child = nullptr;
    ~Names() {
      SysFreeString(parent);
      SysFreeString(child);
    }
  } names;
  auto setName = [](BSTR* text, std::wstring_view name) {
    return SysReAllocStringLen(text, name.data(), static_cast<UINT>(name.size())) != FALSE;
  };
  std::uint32_t namedParent = TextIndex::kNone;
  for (const LinkEntry& link : links.Links()) {
    if (links.Path(link.parent).empty()) continue;
    if (link.parent != namedParent) {
      if (!setName(&names.parent, nameOf(link.parent))) return E_OUTOFMEMORY;
      namedParent = link.parent;
    }
    const long mask = end(link.child).office ? LINK_PARENT_CHILD : LINK_NEUTRAL;
    if (!setName(&names.child, nameOf(link.child))) return E_OUTOFMEMORY;
    hr = generator->LinkDocs(names.parent, names.child, mask, -1.0, -1);
    if (FAILED(hr)) return hr;
  }
  _bstr_t xml;
  trace.Call(L"XML");
  if (FAILED(hr = generator->get_XML(xml.GetAddress()))) return hr;
  trace.Call(L"CHubrelay.Register");
  return AfterHub(Client()->Register(xml.GetBSTR(), checkIn, completeEdit, Target(registeredHeaders), updateResponse,
                                     Target(registeredFiles), strReturn));
}

// ---- The members ----

// The level count is accepted and not consulted: the walk follows links until no new file turns up.
HRESULT CMain::IRegisterLinkedFilesAndLinks(BSTR strParentFileFullPath, SHORT, VARIANT_BOOL bCheckIn,
                                            VARIANT_BOOL bCompleteEdit, VARIANT* arrFiles, VARIANT* arrPdmDocHeaders,
                                            BSTR* strUpdateResponse, BSTR*, BSTR* strReturn, BSTR strUserName,
                                            VARIANT strPdmDocHeader, VARIANT strDocID, VARIANT strDocRev,
                                            VARIANT_BOOL* pResult) {
  RegistrationTrace trace(L"IRegisterLinkedFilesAndLinks");
  if (!pResult) return E_POINTER;
  *pResult = VARIANT_FALSE;
  ComPtr<CMain> self(this);
  const std::wstring parent = BstrToWstring(strParentFileFullPath);
  const DWORD attributes = parent.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributes(std::wstring_view(parent));
  // A hidden or system file counts as missing, as a folder does (this platform's file attributes
  // report neither today).
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
    return S_OK;
  *pResult = VARIANT_TRUE;
  const std::wstring callerHeader = OptionalText(strPdmDocHeader);

  // The walk: every file added is visited in turn; a file already listed is never added again.
  FileTable files;
  LinkTable links;
  std::vector<std::wstring> headers, templates;
  std::wstring status, failure;
  const bool parentIsOffice = mUtils::IsOfficeFile(parent, false);
  for (std::size_t i = 0;; ++i) {
    const bool isOffice = files.Count() == 0 ? parentIsOffice : files.IsOffice(i, false);
    // An Office document's scan adds columns, which may move the table: its path is copied. Any
    // other file's visit adds none, and reads its path in place.
    std::wstring copy;
    const std::wstring& path =
        files.Count() == 0 ? parent : (isOffice ? (copy = files.Files()[i].path) : files.Files()[i].path);
    if (!IterateAndAppendFilesLinks(isOffice, path, &files, &links, &headers, &templates, &status, &failure)) {
      SetText(strReturn, L"Error: " + failure);
      return S_OK;
    }
    if (i == 0) {
      // Each file visited adds its header and template: room for those the document listed.
      headers.reserve(files.Count());
      templates.reserve(files.Count());
    }
    if (i + 1 >= files.Count()) break;
  }
  if (!parentIsOffice && headers.empty()) headers.push_back(callerHeader);

  // Registration paths: the folder, then the PI name of the file under its own header (the
  // registered document's under the caller's).
  const std::wstring noHeader;
  for (std::size_t i = 0; i < files.Count(); ++i) {
    const std::wstring& path = files.Files()[i].path;
    const std::wstring& header = i == 0 ? callerHeader : (i < headers.size() ? headers[i] : noHeader);
    // Without a header only the name "__" changes (PiName gives it an empty PI name): every other
    // file keeps its path, with nothing to compute.
    if (header.empty()) {
      const std::size_t slash = path.find_last_of(L"\\/");
      const std::wstring_view fileName = std::wstring_view(path).substr(slash == std::wstring::npos ? 0 : slash + 1);
      if (fileName != L"__") continue;
    }
    std::wstring name;
    HRESULT hr = PiName(header, mUtils::GetFileName(path), &name);
    if (FAILED(hr)) {
      SetText(strReturn, FailureText(hr));
      return hr;
    }
    // A name the PI prefix leaves as it was gives the path itself, which the table keeps once.
    files.SetRegistrationPath(i, mUtils::GetFileFolder(path) + name);
  }

  if (HRESULT synced = SyncPdmDocHeaders(files, arrFiles, &headers, bCheckIn, &failure); synced != S_OK) {
    SetText(strReturn, failure);
    return FAILED(synced) ? synced : S_OK;
  }
  SetText(strReturn, L"");
  HRESULT hr = CreateRegisterRequest(files, links, bCheckIn, bCompleteEdit, headers, strUpdateResponse, arrFiles,
                                     arrPdmDocHeaders, BstrToWstring(strUserName), templates, strReturn,
                                     OptionalText(strDocID), OptionalText(strDocRev));
  if (FAILED(hr)) {
    // The request could not be made (a mapping the generator refused, say): the caller reads why
    // in strReturn as well, never an empty text that reads as nothing to report.
    SetText(strReturn, StatusOfFailure(hr));
    return hr;
  }
  if (!strReturn || BstrToWstring(*strReturn) != L"OK") return S_OK;
  // The names the server returns, mapped back to local paths. A reply that names a path outside
  // the registration is refused: the reply came after the server registered the files, so the
  // server's registration stands; the caller is told the error, writes no header and transfers
  // nothing. The refused name is quoted cut to 400 characters, with a mark when cut.
  std::optional<std::wstring> refused;
  MapNamesBack(arrFiles, files, &refused);
  if (refused)
    SetText(strReturn, L"Error: the server's reply names the file '" + BoundText(*refused, 400) +
                           L"', which is not a plain file name and no file of this registration");
  return S_OK;
}

HRESULT CMain::IRegisterFile(BSTR* strFileName, BSTR strPdmDocHeader, BSTR* strUpdateResponse, BSTR*,
                             BSTR* strReturn, BSTR strUserName, VARIANT* arrPdmDocHeader, BSTR strMappingTemplate) {
  RegistrationTrace trace(L"IRegisterFile");
  if (!strFileName) return E_POINTER;
  ComPtr<CMain> self(this);
  SetText(strReturn, L"");
  const std::wstring path = BstrToWstring(*strFileName), header = BstrToWstring(strPdmDocHeader);
  FileTable files;
  LinkTable links;
  files.Add(0, path);
  std::wstring name;
  HRESULT hr = PiName(header, mUtils::GetFileName(path), &name);
  if (SUCCEEDED(hr)) {
    files.SetRegistrationPath(0, mUtils::GetFileFolder(path) + name);
    const std::vector<std::wstring> headers{header}, templates{BstrToWstring(strMappingTemplate)};
    _variant_t registered;
    hr = CreateRegisterRequest(files, links, VARIANT_FALSE, VARIANT_FALSE, headers, strUpdateResponse, &registered,
                               arrPdmDocHeader, BstrToWstring(strUserName), templates, strReturn, L"", L"");
  }
  if (FAILED(hr)) SetText(strReturn, StatusOfFailure(hr));
  return hr;
}

}  // namespace lanternhost
