/*
 * Serves a scripted COM integration API whose calls log themselves and keep a record of CAD files
 * in memory. The constructor registers a class object under the ProgID, and each object that
 * clients create is an `Api` that reports its lifetime to the `CadStandin`. Every API method goes
 * through `Run`, which logs the call and lets the script's outcome for that method decide whether
 * the work runs and what `ok` becomes. The work edits `FileRecord`s in a map keyed by the
 * upper-cased full path. `Init` fills that map from CadRecord.xml in the working folder, `Close`
 * writes it back, and `ReadRecordFile` parses the same format.
 */
#include "testing/cadstandin/CadStandin.h"

#include <pugixml.hpp>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"

namespace cadstandin {

namespace {

std::wstring Text(BSTR b) { return BstrToWstring(b); }
// A VARIANT_BOOL is written as its integer, so VARIANT_TRUE logs as -1 and VARIANT_FALSE as 0.
std::wstring Flag(VARIANT_BOOL b) { return std::to_wstring(static_cast<int>(b)); }

std::wstring Number(double value) {
  wchar_t text[64];
  std::swprintf(text, 64, L"%.15g", value);
  return text;
}

// Files are known by their full path without regard to case. The path is formed by text alone: a
// lookup in the folder for each call would cost as much as the folder holds.
std::wstring FullPath(const std::wstring& path) {
  std::wstring full = GetFullPathName(path);
  // If the full path cannot be formed, the path is used exactly as given.
  return full.empty() ? path : full;
}
// Upper-casing after resolving the path makes paths that differ only in case map to the same
// record.
std::wstring KeyOf(const std::wstring& path) { return ToUpper(FullPath(path)); }

// The texts of a one-dimensional array (any element type that holds text).
std::vector<std::wstring> List(const VARIANT& v) {
  std::vector<std::wstring> out;
  // Anything that is not an array, VT_EMPTY included, gives an empty list.
  if (!(v.vt & VT_ARRAY)) return out;
  CDpOleVariant list(const_cast<VARIANT*>(&v));
  for (int i = 0; i < list.GetNumElements(); ++i) {
    _bstr_t s;
    // Indexing starts at the array's lower bound, so arrays that are not zero-based are read
    // whole; `Attach` takes ownership of the returned BSTR, so it is freed with `s`.
    s.Attach(list.GetString(list.GetLowerBound() + i));
    out.push_back(s.str());
  }
  return out;
}

// The rows of a linked-items table under its column names.
std::vector<std::map<std::wstring, std::wstring>> Rows(const VARIANT& table, const VARIANT& header) {
  std::vector<std::map<std::wstring, std::wstring>> rows;
  // Columns past the last header name are skipped. If a header name appears twice, the later
  // column's cell replaces the earlier one in the row's map.
  if (!(table.vt & VT_ARRAY)) return rows;
  std::vector<std::wstring> names = List(header);
  CDpOleVariant2Dim cells(const_cast<VARIANT*>(&table));
  for (long r = 0; r < cells.GetNumElements(true); ++r) {
    std::map<std::wstring, std::wstring> row;
    for (long c = 0; c < cells.GetNumElements(false) && c < static_cast<long>(names.size()); ++c) {
      _bstr_t s;
      s.Attach(cells.GetString(cells.GetLowerBound(true) + r, cells.GetLowerBound(false) + c, FIELD_TYPE_STRING,
                               LOCALE_TYPE_CURRENT));
      row[names[c]] = s.str();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Holds the `CadStandin` without owning it and reports its own creation and destruction to it, so
// the owner can count the objects that are alive.
class Api : public ComObject<DispatchImpl<IIntegrationApi>> {
 public:
  explicit Api(CadStandin* cad) : cad_(cad) { cad_->ObjectMade(); }
  ~Api() override { cad_->ObjectGone(); }

  HRESULT Init(VARIANT_BOOL* ok) override {
    return Run(L"Init", L"Init()", ok, [&] {
      // The map is replaced, not merged. A missing or unreadable record file leaves it empty, and
      // when two records share a key the later one wins.
      cad_->Files().clear();
      for (FileRecord& file : ReadRecordFile(cad_->RecordPath())) cad_->Files()[KeyOf(file.path)] = file;
    });
  }
  HRESULT Close(VARIANT_BOOL leave, VARIANT_BOOL* ok) override {
    // The record is written only when the work runs, so a failing, throwing or flag-only outcome
    // for Close leaves the file as it was.
    return Run(L"Close", L"Close(" + Flag(leave) + L")", ok, [&] { Save(); });
  }
  HRESULT CreatePart(BSTR name, BSTR configuration, BSTR* path, VARIANT_BOOL* ok) override {
    return Make(L"CreatePart", L".Prt", L"part", name, configuration, path, ok);
  }
  HRESULT CreateAssembly(BSTR name, BSTR configuration, BSTR* path, VARIANT_BOOL* ok) override {
    return Make(L"CreateAssembly", L".Asm", L"assembly", name, configuration, path, ok);
  }
  HRESULT AddComponent(BSTR parent, BSTR parentConfiguration, BSTR child, BSTR childConfiguration,
                       VARIANT_BOOL isAssembly, double quantity, VARIANT_BOOL* ok) override {
    return Run(L"AddComponent",
               L"AddComponent(" + Text(parent) + L", " + Text(parentConfiguration) + L", " + Text(child) + L", " +
                   Text(childConfiguration) + L", " + Flag(isAssembly) + L", " + Number(quantity) + L")",
               ok, [&] {
                 // An unknown parent gets a new record. The child's path is taken from its known
                 // record when one exists, so the stored path matches that record's spelling.
                 FileRecord& file = FileOf(Text(parent));
                 auto known = cad_->Files().find(KeyOf(Text(child)));
                 const std::wstring childPath =
                     known != cad_->Files().end() ? known->second.path : FullPath(Text(child));
                 // A matching parent configuration, child and child configuration adds to the
                 // existing quantity: adding 2 and then 3 gives one component with 5.
                 for (Component& c : file.components) {
                   if (c.configuration == Text(parentConfiguration) && KeyOf(c.child) == KeyOf(childPath) &&
                       c.childConfiguration == Text(childConfiguration)) {
                     c.quantity += quantity;
                     return;
                   }
                 }
                 file.components.push_back({Text(parentConfiguration), childPath, Text(childConfiguration), quantity});
               });
  }
  HRESULT GetHeaderInformation(BSTR path, BSTR* header, VARIANT* linked, VARIANT* linkedHeader,
                               VARIANT_BOOL* ok) override {
    return Run(L"GetHeaderInformation", L"GetHeaderInformation(" + Text(path) + L")", ok, [&] {
      // Asking about an unknown path creates a record for it with kind "file".
      FileRecord& file = FileOf(Text(path));
      if (header) *header = SysAllocString(file.header.c_str());
      static const std::wstring names[] = {L"ITEM.CAD_INSTANCE_NAME", L"ITEM.ORIGINATING_ITEM", L"ITEM.ITEM_KEY",
                                           L"ITEM.REVISION",          L"ITEM.STATUS",           L"ITEM.ORIGINATING_APP"};
      if (linkedHeader) CDpOleVariant(linkedHeader, names, 6);
      // `linked` is left untouched when the file has no linked items. Otherwise it becomes a rows
      // × 6 table in the order of `names`, and fields a row lacks are empty texts.
      if (linked && !file.linkedItems.empty()) {
        std::vector<std::wstring> cells;
        for (const auto& row : file.linkedItems)
          for (const std::wstring& name : names) cells.push_back(row.count(name) ? row.at(name) : L"");
        CDpOleVariant2Dim(linked, cells.data(), static_cast<long>(file.linkedItems.size()), 6, VT_BSTR);
      }
    });
  }
  HRESULT SetHeaderInformation(BSTR path, BSTR header, VARIANT linked, VARIANT linkedHeader, VARIANT_BOOL headerOnly,
                               VARIANT_BOOL* ok) override {
    // The rows are read before `Run` so the log line can count them; they are built even when the
    // outcome skips the work. `headerOnly` is only logged.
    auto rows = Rows(linked, linkedHeader);
    return Run(L"SetHeaderInformation",
               L"SetHeaderInformation(" + Text(path) + L", " + std::to_wstring(rows.size()) + L" linked items, " +
                   Flag(headerOnly) + L")",
               ok, [&] {
                 FileRecord& file = FileOf(Text(path));
                 file.header = Text(header);
                 // The new rows replace all earlier linked items of the file.
                 file.linkedItems = rows;
               });
  }
  HRESULT GetChildrenList(BSTR parent, BSTR configuration, VARIANT* files, VARIANT* header,
                          VARIANT_BOOL* ok) override {
    return Run(L"GetChildrenList", L"GetChildrenList(" + Text(parent) + L", " + Text(configuration) + L")", ok, [&] {
      std::vector<const Component*> found;
      // Unlike the other methods, this one looks the parent up without creating a record for it.
      auto it = cad_->Files().find(KeyOf(Text(parent)));
      if (it != cad_->Files().end())
        for (const Component& c : it->second.components)
          if (c.configuration == Text(configuration)) found.push_back(&c);
      static const std::wstring names[] = {L"FILE.FILENAME", L"ITEM.CAD_INSTANCE_NAME", L"QUANTITY"};
      CDpOleVariant(header, names, 3);
      // The header is always written, but `files` is left untouched when no component matches.
      if (found.empty()) return;
      CDpOleVariant2Dim(files, nullptr, static_cast<long>(found.size()), 3, VT_VARIANT);
      CDpOleVariant2Dim table(files);
      for (long r = 0; r < static_cast<long>(found.size()); ++r) {
        table.SetString(r, 0, _bstr_t(found[r]->child.c_str()));
        table.SetString(r, 1, _bstr_t(found[r]->childConfiguration.c_str()));
        // The script chooses whether a quantity goes out as a double in the VARIANT or as text
        // formatted by `Number`.
        if (cad_->GetScript().quantitiesAsNumbers) table.SetString(r, 2, _variant_t(found[r]->quantity));
        else table.SetString(r, 2, _bstr_t(Number(found[r]->quantity).c_str()));
      }
    });
  }
  HRESULT GetWorkingDirectory(BSTR* path) override {
    // This method has no `ok` out-parameter, so `Run` is given a local flag. Under a FailingHr
    // outcome the failure code is returned and `*path` is not written.
    VARIANT_BOOL unused = VARIANT_TRUE;
    return Run(L"GetWorkingDirectory", L"GetWorkingDirectory()", &unused,
               [&] { *path = SysAllocString(cad_->GetScript().workingFolder.c_str()); });
  }
  HRESULT doOpen(VARIANT names, VARIANT headers, VARIANT linked, VARIANT, VARIANT_BOOL setPdm, VARIANT_BOOL mapping,
                 VARIANT_BOOL* ok) override {
    std::wstring list;
    for (const std::wstring& name : List(names)) list += (list.empty() ? L"" : L"; ") + name;
    const int headerCount = static_cast<int>(List(headers).size());
    int tables = 0;
    if (linked.vt == (VT_ARRAY | VT_VARIANT)) {
      // If the bounds cannot be read, lower 0 and upper -1 give a count of 0 tables.
      LONG lower = 0, upper = -1;
      SafeArrayGetLBound(linked.parray, 1, &lower);
      SafeArrayGetUBound(linked.parray, 1, &upper);
      tables = upper - lower + 1;
    }
    // Only the call is logged; no record changes.
    return Run(L"doOpen",
               L"doOpen([" + list + L"], " + std::to_wstring(headerCount) + L" headers, " + std::to_wstring(tables) +
                   L" tables, " + Flag(setPdm) + L", " + Flag(mapping) + L")",
               ok, [] {});
  }
  HRESULT SetTopDownItemInfo(BSTR path, BSTR configuration, BSTR key, BSTR revision, BSTR status,
                             VARIANT_BOOL* ok) override {
    return Run(L"SetTopDownItemInfo",
               L"SetTopDownItemInfo(" + Text(path) + L", " + Text(configuration) + L", " + Text(key) + L", " +
                   Text(revision) + L", " + Text(status) + L")",
               ok, [&] {
                 // Each call appends a new row, so repeated calls for the same configuration are
                 // kept side by side.
                 FileOf(Text(path)).itemInfo.push_back({{L"configuration", Text(configuration)},
                                                        {L"key", Text(key)},
                                                        {L"revision", Text(revision)},
                                                        {L"status", Text(status)}});
               });
  }
  HRESULT SaveToITarvoPDM(BSTR path, VARIANT_BOOL complete, VARIANT_BOOL* ok) override {
    return Run(L"SaveToITarvoPDM", L"SaveToITarvoPDM(" + Text(path) + L", " + Flag(complete) + L")", ok, [] {});
  }
  HRESULT doRegenerateVariants(VARIANT files, VARIANT links, VARIANT_BOOL* ok) override {
    // Only the counts are logged: the number of texts in `files` and the number of rows in
    // `links`.
    std::wstring what = files.vt == VT_EMPTY ? L"empty" : std::to_wstring(List(files).size()) + L" files";
    what += L", ";
    if (links.vt == VT_EMPTY) {
      what += L"empty";
    } else {
      CDpOleVariant2Dim table(&links);
      what += std::to_wstring(table.GetNumElements(true)) + L" links";
    }
    return Run(L"doRegenerateVariants", L"doRegenerateVariants(" + what + L")", ok, [] {});
  }

 private:
  template <class Work>
  HRESULT Run(const wchar_t* method, std::wstring call, VARIANT_BOOL* ok, Work&& work) {
    // The call is logged before its outcome is chosen, so the log shows calls that fail or throw
    // too.
    cad_->Log(std::move(call));
    auto it = cad_->GetScript().outcomes.find(method);
    // A method the script does not mention succeeds.
    Outcome outcome = it == cad_->GetScript().outcomes.end() ? Outcome::Success : it->second;
    switch (outcome) {
      case Outcome::FailingHr:
        return cad_->GetScript().failure;
      case Outcome::Exception:
        throw std::runtime_error("the CAD application failed inside " + WideToUtf8(method));
      case Outcome::FlagOne:
        // FlagOne writes 1, not VARIANT_TRUE (-1), and skips the work.
        if (ok) *ok = 1;
        return S_OK;
      case Outcome::FlagZero:
        if (ok) *ok = VARIANT_FALSE;
        return S_OK;
      case Outcome::Success:
      // FlagUnwritten runs the work and returns S_OK but leaves `*ok` as the caller set it.
      case Outcome::FlagUnwritten:
        break;
    }
    work();
    if (outcome == Outcome::Success && ok) *ok = VARIANT_TRUE;
    return S_OK;
  }

  HRESULT Make(const wchar_t* method, const wchar_t* extension, const wchar_t* kind, BSTR name, BSTR configuration,
               BSTR* path, VARIANT_BOOL* ok) {
    return Run(method, std::wstring(method) + L"(" + Text(name) + L", " + Text(configuration) + L")", ok, [&] {
      std::wstring folder = cad_->GetScript().workingFolder;
      // A separator is added only when the folder does not already end in one. For folder "C:\w",
      // name "A" and CreatePart, the path is "C:\w/A.Prt".
      if (!folder.empty() && folder.back() != L'/' && folder.back() != L'\\') folder += L'/';
      std::wstring file = folder + Text(name) + extension;
      // The file on disk holds one line, such as "part A".
      std::ofstream(WideToUtf8(FullPath(file)), std::ios::binary)
          << WideToUtf8(std::wstring(kind) + L" " + Text(name) + L"\n");
      FileRecord& record = FileOf(file);
      record.kind = kind;
      // Creating a name again resets its kind and drops its components, so the structure is
      // rebuilt from scratch.
      record.components.clear();
      *path = SysAllocString(file.c_str());
    });
  }

  FileRecord& FileOf(const std::wstring& path) {
    // `operator[]` inserts an empty record for a new key, and the empty path is what marks it as
    // new.
    FileRecord& record = cad_->Files()[KeyOf(path)];
    if (record.path.empty()) {
      record.path = FullPath(path);
      record.kind = L"file";
    }
    return record;
  }

  void Save() {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("CadRecord");
    // The map is ordered by key, so files are written in the order of their upper-cased full
    // paths.
    for (const auto& [key, file] : cad_->Files()) {
      pugi::xml_node f = root.append_child("File");
      f.append_attribute("path") = WideToUtf8(file.path).c_str();
      f.append_attribute("kind") = WideToUtf8(file.kind).c_str();
      // The Header element is written only for a non-empty header; `ReadRecordFile` reads a
      // missing one as empty.
      if (!file.header.empty()) f.append_child("Header").text() = WideToUtf8(file.header).c_str();
      auto rows = [&](const char* name, const std::vector<std::map<std::wstring, std::wstring>>& list) {
        for (const auto& row : list) {
          pugi::xml_node n = f.append_child(name);
          for (const auto& [field, value] : row)
            n.append_attribute(WideToUtf8(field).c_str()) = WideToUtf8(value).c_str();
        }
      };
      rows("LinkedItem", file.linkedItems);
      rows("ItemInfo", file.itemInfo);
      for (const Component& c : file.components) {
        pugi::xml_node n = f.append_child("Component");
        n.append_attribute("configuration") = WideToUtf8(c.configuration).c_str();
        n.append_attribute("child") = WideToUtf8(c.child).c_str();
        n.append_attribute("childConfiguration") = WideToUtf8(c.childConfiguration).c_str();
        n.append_attribute("quantity") = WideToUtf8(Number(c.quantity)).c_str();
      }
    }
    std::wstring native = ResolvePath(cad_->RecordPath());
    // If the record path cannot be resolved, it is written at its full path.
    if (native.empty()) native = FullPath(cad_->RecordPath());
    doc.save_file(WideToUtf8(native).c_str());
  }

  CadStandin* cad_;
};

}  // namespace

std::vector<FileRecord> ReadRecordFile(const std::wstring& path) {
  std::vector<FileRecord> files;
  std::wstring native = ResolvePath(path);
  pugi::xml_document doc;
  // A path that cannot be resolved, or a file that does not load, gives an empty list.
  if (native.empty() || !doc.load_file(WideToUtf8(native).c_str())) return files;
  for (pugi::xml_node f : doc.child("CadRecord").children("File")) {
    FileRecord file;
    file.path = Utf8ToWide(f.attribute("path").as_string());
    // Missing attributes read as empty texts, and a missing quantity reads as 0.
    file.kind = Utf8ToWide(f.attribute("kind").as_string());
    file.header = Utf8ToWide(f.child("Header").text().as_string());
    auto rows = [&](const char* name, std::vector<std::map<std::wstring, std::wstring>>* list) {
      for (pugi::xml_node n : f.children(name)) {
        std::map<std::wstring, std::wstring> row;
        for (pugi::xml_attribute a : n.attributes()) row[Utf8ToWide(a.name())] = Utf8ToWide(a.value());
        list->push_back(std::move(row));
      }
    };
    rows("LinkedItem", &file.linkedItems);
    rows("ItemInfo", &file.itemInfo);
    for (pugi::xml_node n : f.children("Component"))
      file.components.push_back({Utf8ToWide(n.attribute("configuration").as_string()),
                                 Utf8ToWide(n.attribute("child").as_string()),
                                 Utf8ToWide(n.attribute("childConfiguration").as_string()),
                                 n.attribute("quantity").as_double()});
    // Records that share a path are all kept here; `Init` keeps the last of them.
    files.push_back(std::move(file));
  }
  return files;
}

CadStandin::CadStandin() {
  // The ProgID's CLSID key is written before the class object is registered, so a lookup by ProgID
  // finds the CLSID.
  RegSetString(HKEY_CLASSES_ROOT, std::wstring(kProgId) + L"\\CLSID", L"", GuidToString(CLSID_CadStandin));
  ComPtr<IClassFactory> factory = MakeClassFactory([this](REFIID iid, void** out) -> HRESULT {
    // Each creation request makes a new `Api`, which is then asked for the interface the client
    // requested.
    ComPtr<Api> api = CreateInstance<Api>(this);
    return api->QueryInterface(iid, out);
  });
  CoRegisterClassObject(CLSID_CadStandin, factory.get(), CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                        REGCLS_MULTIPLEUSE, &cookie_);
}

CadStandin::~CadStandin() {
  // The class object is revoked only when registration returned a cookie; the ProgID key is
  // removed in either case.
  if (cookie_ != 0) CoRevokeClassObject(cookie_);
  RegDeleteTree(HKEY_CLASSES_ROOT, kProgId);
}

std::wstring CadStandin::RecordPath() const {
  std::wstring folder = script_.workingFolder;
  // An empty working folder gives "CadRecord.xml" relative to the current folder; "C:\w" gives
  // "C:\w/CadRecord.xml".
  if (!folder.empty() && folder.back() != L'/' && folder.back() != L'\\') folder += L'/';
  return folder + L"CadRecord.xml";
}

std::vector<FileRecord> CadStandin::ReadRecord() const { return ReadRecordFile(RecordPath()); }

}  // namespace cadstandin
