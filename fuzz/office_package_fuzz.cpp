// The Office stand-in's package reader: the input is a file that Word, Excel and PowerPoint are each
// asked to open (the zip container, its content types and relationships, the main part, the
// custom properties). A package reads or is refused as corrupt; read, it writes back its parts as
// it read them. A document that an application refuses leaves nothing open; one it opens saves
// under another name, with a custom property set, and opens again with the same sheets, slides,
// shapes, fields and custom properties.
//
// An input is the file's bytes as they are (a zip archive, or anything else), or, when it starts
// with "--- ", the parts of a package, each after a line "--- <name>", made into a zip archive here
// with correct sizes and checksums, so that changes to a part's text reach the part's reader
// instead of failing the archive's checksum.
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Office/Object.h"
#include "Platform/Office/Office.h"
#include "Platform/Office/Package.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/OleAuto/Strings.h"
#include "fuzz/FuzzSupport.h"

namespace {

// A late-bound call that must succeed.
_variant_t Must(IDispatch* object, const wchar_t* name, WORD flags, std::initializer_list<_variant_t> args = {}) {
  _variant_t result;
  DispatchFailure failure;
  const HRESULT hr = DispatchInvoke(object, name, flags, args, &result, &failure);
  if (FAILED(hr)) fuzz::Fail("a call on an open document fails", std::wstring(name) + L": " + failure.description);
  return result;
}
ComPtr<IDispatch> Object(IDispatch* object, const wchar_t* name, std::initializer_list<_variant_t> args = {}) {
  _variant_t v = Must(object, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args);
  if (v.vt != VT_DISPATCH || !v.pdispVal) fuzz::Fail("no object", name);
  return ComPtr<IDispatch>(v.pdispVal);
}
long Count(IDispatch* collection) {
  _variant_t v = Must(collection, L"Count", DISPATCH_PROPERTYGET);
  _variant_t n;
  if (FAILED(VariantChangeType(&n, &v, 0, VT_I4))) fuzz::Fail("a count that is no number");
  return n.lVal;
}
std::wstring Text(const _variant_t& v) {
  _variant_t text;
  if (FAILED(VariantChangeType(&text, &v, VARIANT_ALPHABOOL, VT_BSTR))) return L"(vt " + std::to_wstring(v.vt) + L")";
  return BstrToWstring(text.bstrVal);
}

struct App {
  const wchar_t* progId;
  const wchar_t* documents;  // the collection a file opens in
  const char* extension;
  ComPtr<IDispatch> instance;
};

std::vector<App>& Apps() {
  static std::vector<App> apps = [] {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) fuzz::Fail("no apartment");
    if (FAILED(office::RegisterOfficeClasses())) fuzz::Fail("the Office classes do not register");
    std::vector<App> list = {{L"Word.Application", L"Documents", ".docx", nullptr},
                             {L"Excel.Application", L"Workbooks", ".xlsx", nullptr},
                             {L"PowerPoint.Application", L"Presentations", ".pptx", nullptr}};
    for (App& a : list)
      if (FAILED(office::GetObject(L"", a.progId, a.instance.put()))) fuzz::Fail("an application does not start", a.progId);
    return list;
  }();
  return apps;
}

// What a document holds that the stand-in models, as text: each sheet or slide with its shapes'
// kinds, the fields, and the custom properties with their types and values.
std::wstring Contents(IDispatch* doc, const App& app) {
  std::wstring out;
  auto shapes = [&](IDispatch* owner) {
    ComPtr<IDispatch> list = Object(owner, L"Shapes");
    const long n = Count(list.get());
    out += L" shapes " + std::to_wstring(n) + L":";
    for (long i = 1; i <= n; ++i)
      out += L" " + Text(Must(Object(list.get(), L"Item", {_variant_t(i)}).get(), L"Type", DISPATCH_PROPERTYGET));
  };
  if (app.extension == std::string(".docx")) {
    shapes(doc);
    out += L"; inline";
    ComPtr<IDispatch> inlineShapes = Object(doc, L"InlineShapes");
    out += L" " + std::to_wstring(Count(inlineShapes.get()));
    out += L"; fields " + std::to_wstring(Count(Object(doc, L"Fields").get()));
  } else {
    ComPtr<IDispatch> parts = Object(doc, app.extension == std::string(".xlsx") ? L"Sheets" : L"Slides");
    const long n = Count(parts.get());
    for (long i = 1; i <= n; ++i) {
      ComPtr<IDispatch> part = Object(parts.get(), L"Item", {_variant_t(i)});
      out += L"\n" + std::to_wstring(i);
      if (app.extension == std::string(".xlsx")) out += L" " + Text(Must(part.get(), L"Name", DISPATCH_PROPERTYGET));
      shapes(part.get());
    }
  }
  ComPtr<IDispatch> custom = Object(doc, L"CustomDocumentProperties");
  const long n = Count(custom.get());
  for (long i = 1; i <= n; ++i) {
    ComPtr<IDispatch> p = Object(custom.get(), L"Item", {_variant_t(i)});
    out += L"\n" + Text(Must(p.get(), L"Name", DISPATCH_PROPERTYGET)) + L" (" +
           Text(Must(p.get(), L"Type", DISPATCH_PROPERTYGET)) + L") " + Text(Must(p.get(), L"Value", DISPATCH_PROPERTYGET));
  }
  return out;
}

// The parts every reader checks first, whose bytes a package read and written again keeps.
void CheckRoundTrip(std::string_view bytes) {
  std::optional<office::Package> read;
  try {
    read.emplace(office::Package::Read(std::string(bytes), L"input.docx"));
  } catch (const office::Error& e) {
    fuzz::Check(e.hr == office::OFFICE_E_CORRUPT, "a package is refused as corrupt", e.text);
    fuzz::Check(e.text.find(L"\"input.docx\"") != std::wstring::npos, "a refusal names the file", e.text);
    return;
  }
  std::vector<std::string> names = {"[Content_Types].xml", "_rels/.rels"};
  if (std::optional<std::string> main = read->PartOfType(office::ooxml::kOfficeDocument)) names.push_back(*main);
  std::string written;
  try {
    written = read->Write();
  } catch (const office::Error& e) {
    fuzz::Fail("a package that reads writes", e.text);
  }
  office::Package again = office::Package::Read(written, L"again.docx");
  for (const std::string& name : names)
    fuzz::Check(read->Bytes(name) == again.Bytes(name), "a part read is written back with its bytes", Utf8ToWide(name));
}

// The file an input stands for: itself, or the archive of the parts it lists.
std::string FileOf(std::string_view input) {
  constexpr std::string_view kMark = "--- ";
  if (input.substr(0, kMark.size()) != kMark) return std::string(input);
  std::vector<std::pair<std::string, std::string>> entries;
  std::size_t at = 0;
  while (at < input.size()) {
    const std::size_t nameEnd = std::min(input.find('\n', at), input.size());
    std::string name(input.substr(at + kMark.size(), nameEnd - std::min(nameEnd, at + kMark.size())));
    const std::size_t body = std::min(nameEnd + 1, input.size());
    std::size_t next = input.find("\n--- ", body);
    const std::size_t end = next == std::string_view::npos ? input.size() : next;
    entries.emplace_back(std::move(name), std::string(input.substr(body, end - body)));
    at = next == std::string_view::npos ? input.size() : next + 1;
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(target);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  if (!archive) fuzz::Fail("no archive can be made");
  for (const auto& [name, bytes] : entries) {
    zip_source_t* part = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), part, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(part);  // a name twice or an empty one: the entry is left out
      continue;
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  std::string out;
  if (zip_close(archive) != 0) {
    zip_discard(archive);
  } else if (zip_source_open(target) == 0) {
    zip_source_seek(target, 0, SEEK_END);
    out.resize(static_cast<std::size_t>(zip_source_tell(target)));
    zip_source_seek(target, 0, SEEK_SET);
    zip_source_read(target, out.data(), out.size());
    zip_source_close(target);
  }
  zip_source_free(target);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::AnswerEveryModal();
  const std::string bytes = FileOf(fuzz::Bytes(data, size));
  CheckRoundTrip(bytes);

  for (App& app : Apps()) {
    ComPtr<IDispatch> documents = Object(app.instance.get(), app.documents);
    const std::wstring file = fuzz::WriteFile(std::string("input") + app.extension, bytes);
    _variant_t opened;
    DispatchFailure failure;
    if (FAILED(DispatchInvoke(documents.get(), L"Open", DISPATCH_METHOD, {_variant_t(file.c_str())}, &opened, &failure))) {
      SetErrorInfo(0, nullptr);
      fuzz::Check(!failure.description.empty(), "a refusal says why", app.progId);
      fuzz::Check(Count(documents.get()) == 0, "a refused document leaves nothing open", failure.description);
      continue;
    }
    if (opened.vt != VT_DISPATCH || !opened.pdispVal) fuzz::Fail("Open gives no document", app.progId);
    ComPtr<IDispatch> doc(opened.pdispVal);
    // A custom property is set before the save, as a header is stored: wherever the document keeps
    // its properties, the save writes them there and nowhere else. (A property of that name from the
    // file stays as it is.)
    ComPtr<IDispatch> custom = Object(doc.get(), L"CustomDocumentProperties");
    if (FAILED(DispatchInvoke(custom.get(), L"Add", DISPATCH_METHOD,
                              {_variant_t(L"FuzzSaved"), _variant_t(false), _variant_t(4L), _variant_t(L"kept")}, nullptr,
                              &failure)))
      SetErrorInfo(0, nullptr);
    const std::wstring before = Contents(doc.get(), app);
    const std::wstring copy = fuzz::WideFolder() + L"copy" + Utf8ToWide(app.extension);
    Must(doc.get(), L"SaveAs", DISPATCH_METHOD, {_variant_t(copy.c_str())});
    Must(doc.get(), L"Close", DISPATCH_METHOD);
    doc = Object(documents.get(), L"Open", {_variant_t(copy.c_str())});
    const std::wstring after = Contents(doc.get(), app);
    fuzz::Check(after == before, "a document saved opens again with what it held", before + L"\n---\n" + after);
    Must(doc.get(), L"Close", DISPATCH_METHOD);
    fuzz::Check(Count(documents.get()) == 0, "every document is closed");
  }
  return 0;
}
