/*
 * Converts one Office template into a mapping document. Start opens the template, either as a new
 * project through the Project application's dispatch interface or by binding its path, and passes
 * the document to the two property readers. Each reader adds one ATTR per property to the ClsXml
 * that Start built, and Start then saves it. Property and collection access goes through the
 * late-bound helpers below, which turn each failure into a RunError for the catch blocks in Start
 * and ReadBuiltInProperties. The four OBJ groups are made before any reader runs, because AddAttr
 * finds its group by ID.
 */
#include "Tools/Templatron/ClsTemplate.h"

#include <functional>
#include <map>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Office/Office.h"
#include "Tools/Templatron/ClsXml.h"
#include "Tools/Templatron/ModStart.h"
#include "Tools/VixOfficeLog/ClsLog.h"

namespace templatron {

namespace {

// Project's members, by dispatch id.
constexpr DISPID kProjects = 5000;   // Application.Projects
constexpr DISPID kProjectsAdd = 0xFFF6;  // Projects.Add(DisplayProjectInfo, Template, ...)

// A late-bound call; a failure is raised with the object's own description.
_variant_t Invoke(IDispatch* object, DISPID id, WORD flags, std::initializer_list<_variant_t> args = {}) {
  _variant_t result;
  DispatchFailure failure;
  // The failed call's own description is passed on; RaiseFailure falls back to the system text
  // when it is empty.
  HRESULT hr = DispatchInvoke(object, id, flags, args, &result, &failure);
  if (FAILED(hr)) RaiseFailure(hr, failure.description);
  return result;
}
_variant_t Get(IDispatch* object, const wchar_t* name) {
  _variant_t result;
  DispatchFailure failure;
  // Asking for a property-get or a method lets a name work however the object exposes it; an
  // unknown name becomes error 438 instead of the raw code.
  HRESULT hr = DispatchInvoke(object, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &result, &failure);
  if (hr == DISP_E_UNKNOWNNAME) Raise(438, L"Object doesn't support this property or method");
  if (FAILED(hr)) RaiseFailure(hr, failure.description);
  return result;
}

// The object a value holds; a value that holds none raises "Object required".
ComPtr<IDispatch> ObjectOf(const VARIANT& value) {
  // One level of by-reference variant is unwrapped; an Empty value or a null pointer ends at the
  // 424 below.
  const VARIANT* v = value.vt == (VT_VARIANT | VT_BYREF) ? value.pvarVal : &value;
  ComPtr<IDispatch> object;
  if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal)
    v->punkVal->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(object.put()));
  if (!object) Raise(424, L"Object required");
  return object;
}

long LongOf(const _variant_t& value) {
  _variant_t out;
  // VariantChangeType coerces rather than checks, so the text "3" reads as 3; only a value that
  // cannot be coerced gives 13.
  if (FAILED(VariantChangeType(&out, &value, 0, VT_I4))) Raise(13, L"Type mismatch");
  return out.lVal;
}
bool BoolOf(const _variant_t& value) {
  _variant_t out;
  if (FAILED(VariantChangeType(&out, &value, 0, VT_BOOL))) Raise(13, L"Type mismatch");
  return out.boolVal != VARIANT_FALSE;
}
std::wstring TextOf(const _variant_t& value) {
  _variant_t out;
  if (FAILED(VariantChangeType(&out, &value, 0, VT_BSTR))) Raise(13, L"Type mismatch");
  return BstrToWstring(out.bstrVal);
}

// For Each over a collection: its items in the collection's order, through its enumerator.
void ForEach(IDispatch* collection, const std::function<void(const VARIANT&)>& body) {
  _variant_t enumerator;
  DispatchFailure failure;
  HRESULT hr = DispatchInvoke(collection, DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &enumerator,
                              &failure);
  if (FAILED(hr)) RaiseFailure(hr, failure.description);
  ComPtr<IEnumVARIANT> items;
  if ((enumerator.vt == VT_UNKNOWN || enumerator.vt == VT_DISPATCH) && enumerator.punkVal)
    enumerator.punkVal->QueryInterface(IEnumVARIANT::kIid, reinterpret_cast<void**>(items.put()));
  if (!items) Raise(438, L"Object doesn't support this property or method");
  for (;;) {
    _variant_t item;
    ULONG fetched = 0;
    hr = items->Next(1, &item, &fetched);
    if (FAILED(hr)) RaiseFailure(hr, TakeErrorDescription());
    // Zero items fetched ends the loop, whatever success code Next returned.
    if (fetched == 0) return;
    // An exception from body leaves the loop and propagates, so the items handled before it stay
    // in the mapping and the rest are skipped.
    body(item);
  }
}

// The built-in properties by name: their group and whether they map to CAD.
struct BuiltIn {
  const wchar_t* group;
  bool toCad;
};
const std::map<std::wstring, BuiltIn>& BuiltIns() {
  static const std::map<std::wstring, BuiltIn> table = [] {
    std::map<std::wstring, BuiltIn> t;
    for (const wchar_t* n : {L"Title", L"Subject", L"Keywords", L"Comments", L"Author"}) t[n] = {L"Summary", true};
    for (const wchar_t* n : {L"Manager", L"Company", L"Category", L"Hyperlink base", L"Template", L"Security"})
      t[n] = {L"Summary", false};
    for (const wchar_t* n : {L"File Name", L"Number of bytes", L"Creation date", L"Created by", L"Last save time",
                             L"Last saved by", L"Last print date", L"Last author", L"Revision number",
                             L"Number of pages", L"Format"})
      t[n] = {L"FileAttributes", false};
    return t;  // every other name (the statistics among them) goes under Statistics
  }();
  return table;
}

}  // namespace

// Example: the custom property Weight, type 5, becomes "long"; type 2 and any unlisted code become
// "string".
std::wstring ClsTemplate::TypeName(long type) {
  switch (type) {
    case 4: return L"string";  // text
    case 3: return L"date";
    case 1:                    // number
    case 5: return L"long";    // floating-point number
    default: return L"string"; // yes/no and anything else
  }
}

// Lookup is exact: "Title" gives Summary and toCad true, and "Last author" gives FileAttributes
// and false. "title" or any unlisted name gives Statistics and false. *toCad is always written, so
// the pointer must not be null.
std::wstring ClsTemplate::BuiltInGroup(const std::wstring& name, bool* toCad) {
  auto it = BuiltIns().find(name);
  *toCad = it != BuiltIns().end() && it->second.toCad;
  return it != BuiltIns().end() ? it->second.group : L"Statistics";
}

// Each marker is searched anywhere in the name, with case kept: "MyMappingTemplate" and
// "PdmDocHeader_2" are left out, "Mapping" is not.
bool ClsTemplate::LeftOut(const std::wstring& name) {
  for (const wchar_t* text : {L"[-BuiltIn-]::", L"[-Custom-]::", L"PdmDocHeader", L"MappingTemplate"})
    if (name.find(text) != std::wstring::npos) return true;
  return false;
}

void ClsTemplate::Start(const std::wstring& templatePath, const std::wstring& outputPath) {
  ClsLog& log = start_.Log();
  log.WriteToLogIn(L"clsTemplate:Start");
  try {
    const std::wstring fileName = ModStart::GetFileName(templatePath);
    const std::wstring extension = ModStart::GetExtension(fileName);

    ClsXml xml(start_);
    // The document must exist first, since every later ClsXml call goes through Doc, which raises
    // 91 without one.
    xml.CreateDocument();
    xml.addObjs();
    // This order is the order of the OBJ elements in the saved file.
    for (const wchar_t* group : {L"Summary", L"FileAttributes", L"Statistics", L"Custom"}) xml.AddObj(group, fileName);
    // Added before the built-ins are read, so a built-in "File Name" property lands after it as a
    // separate ATTR.
    xml.AddAttr(L"FileAttributes", L"FileName", false, L"string");

    ComPtr<IDispatch> project;
    ComPtr<IDispatch> document;
    // The comparison is case-sensitive, so "LINE.MPT" takes the path-binding branch.
    if (extension == L"mpt") {
      HRESULT hr = CoCreateInstance(kProjectApplicationClsid, nullptr, CLSCTX_SERVER, IDispatch::kIid,
                                    reinterpret_cast<void**>(project.put()));
      if (FAILED(hr)) RaiseFailure(hr, TakeErrorDescription());
      ComPtr<IDispatch> projects = ObjectOf(Invoke(project.get(), kProjects, DISPATCH_PROPERTYGET));
      // A VT_ERROR holding DISP_E_PARAMNOTFOUND marks an omitted optional argument in automation;
      // it leaves the first parameter of Projects.Add at its default.
      const _variant_t omitted(static_cast<long>(DISP_E_PARAMNOTFOUND), VT_ERROR);
      document = ObjectOf(Invoke(projects.get(), kProjectsAdd, DISPATCH_METHOD, {omitted, _variant_t(templatePath.c_str())}));
    } else {
      HRESULT hr = office::GetObject(templatePath.c_str(), nullptr, document.put());
      if (FAILED(hr)) RaiseFailure(hr, TakeErrorDescription());
    }

    // The built-in reader reports its own failure and returns, so the save still happens.
    // ReadCustomProperties raises to this try instead, which skips the save and leaves no file.
    ReadBuiltInProperties(document.get(), xml);
    ReadCustomProperties(document.get(), xml);
    xml.Save(outputPath);
    start_.SetMappingWritten();
    // The Project application, the document and the mapping document are released here.
  } catch (const RunError& e) {
    start_.ReportCriticalError(e, L"clsTemplate:Start");
    // Returning here skips the log-out line, so the log has no "-clsTemplate:Start".
    return;
  }
  log.WriteToLogOut(L"clsTemplate:Start");
}

void ClsTemplate::ReadBuiltInProperties(IDispatch* document, ClsXml& xml) {
  ClsLog& log = start_.Log();
  log.WriteToLogIn(L"clsTemplate:ReadBuiltInProperties");
  try {
    // Raised inside the try, so a null document is reported under this method's name.
    if (!document) Raise(91, L"Object variable or With block variable not set");
    ComPtr<IDispatch> properties = ObjectOf(Get(document, L"BuiltInDocumentProperties"));
    ForEach(properties.get(), [&](const VARIANT& item) {
      ComPtr<IDispatch> property = ObjectOf(item);
      const long type = LongOf(Get(property.get(), L"Type"));
      const std::wstring name = TextOf(Get(property.get(), L"Name"));
      bool toCad = false;
      const std::wstring group = BuiltInGroup(name, &toCad);
      xml.AddAttr(group, name, toCad, TypeName(type));
    });
  } catch (const RunError& e) {
    start_.ReportCriticalError(e, L"clsTemplate:ReadBuiltInProperties");
    return;
  }
  log.WriteToLogOut(L"clsTemplate:ReadBuiltInProperties");
}

void ClsTemplate::ReadCustomProperties(IDispatch* document, ClsXml& xml) {
  ClsLog& log = start_.Log();
  log.WriteToLogIn(L"clsTemplate:ReadCustomProperties");
  // Without a try here, this raise and any failure in the loop reach Start's catch.
  if (!document) Raise(91, L"Object variable or With block variable not set");
  ComPtr<IDispatch> properties = ObjectOf(Get(document, L"CustomDocumentProperties"));
  ForEach(properties.get(), [&](const VARIANT& item) {
    ComPtr<IDispatch> property = ObjectOf(item);
    const long type = LongOf(Get(property.get(), L"Type"));
    const bool linked = BoolOf(Get(property.get(), L"LinkToContent"));
    const std::wstring name = TextOf(Get(property.get(), L"Name"));
    // A property linked to content gets TO_CAD 0, an unlinked one 1.
    if (!LeftOut(name)) xml.AddAttr(L"Custom", name, !linked, TypeName(type));
  });
  log.WriteToLogOut(L"clsTemplate:ReadCustomProperties");
}

}  // namespace templatron
