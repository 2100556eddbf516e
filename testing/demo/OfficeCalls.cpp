/*
 * Wraps late-bound IDispatch calls so that a failure becomes a failed job step carrying the
 * dispatch's description, and builds helpers on that wrapper. Office is the single path through
 * which OfficeObject, OfficeText and OfficeLong invoke, which is why their failures are recorded
 * too. ClickPdmEntry walks CommandBars through these helpers to reach an entry, then calls Execute
 * itself so that a failure is named after the command. QuietText reads captions and names without
 * recording any step.
 */
#include "testing/demo/OfficeCalls.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"

#include <string>

namespace demo {

namespace {

// A property's text, empty when it has none (no step either way).
std::wstring QuietText(IDispatch* object, const wchar_t* name) {
  _variant_t v;
  DispatchFailure failure;
  if (!object) return L"";
  if (FAILED(DispatchInvoke(object, name, DISPATCH_PROPERTYGET, {}, &v, &failure))) {
    // Clears the thread's COM error object, which the failed call may have set, so it does not
    // linger after this silent read.
    SetErrorInfo(0, nullptr);
    return L"";
  }
  // A value that is not a string, such as VT_EMPTY, gives empty text instead of being converted.
  if (v.vt != VT_BSTR) return L"";
  return BstrToWstring(v.bstrVal);
}

}  // namespace

_variant_t Office(Job& job, IDispatch* object, const wchar_t* name, WORD flags, std::initializer_list<_variant_t> args,
                  const char* what) {
  _variant_t result;
  DispatchFailure failure;
  // A null object gives E_POINTER without any call. The step is recorded whenever `what` is given,
  // or on failure under the member's UTF-8 name: a failing Close with no `what` records a step
  // named "Close".
  HRESULT hr = object ? DispatchInvoke(object, name, flags, args, &result, &failure) : E_POINTER;
  if (what || FAILED(hr)) job.Step(what ? what : WideToUtf8(name).c_str(), hr, failure.description);
  return result;
}

ComPtr<IDispatch> OfficeObject(Job& job, IDispatch* object, const wchar_t* name,
                               std::initializer_list<_variant_t> args) {
  // Both flags are passed so that members such as Item, Add or Workbooks work whether the server
  // exposes them as properties or as methods.
  _variant_t v = Office(job, object, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args);
  return v.vt == VT_DISPATCH ? ComPtr<IDispatch>(v.pdispVal) : ComPtr<IDispatch>();
}

std::wstring OfficeText(Job& job, IDispatch* object, const wchar_t* name) {
  _variant_t v = Office(job, object, name, DISPATCH_PROPERTYGET, {});
  return v.vt == VT_BSTR ? BstrToWstring(v.bstrVal) : std::wstring();
}

long OfficeLong(Job& job, IDispatch* object, const wchar_t* name) {
  _variant_t v = Office(job, object, name, DISPATCH_PROPERTYGET, {}), out;
  // Coerces the result to a 32-bit integer, so a VT_I2 or VT_R8 count reads as a long. The value
  // is -1 only when the coercion fails.
  return SUCCEEDED(VariantChangeType(&out, &v, 0, VT_I4)) ? out.lVal : -1;
}

void ClickPdmEntry(Job& job, IDispatch* owner, bool toolbar, long position) {
  ComPtr<IDispatch> bars = OfficeObject(job, owner, L"CommandBars");
  ComPtr<IDispatch> bar;
  if (toolbar) {
    bar = OfficeObject(job, bars.get(), L"Item", {_variant_t(L"Oxa PDM")});
  } else {
    ComPtr<IDispatch> controls =
        OfficeObject(job, OfficeObject(job, bars.get(), L"ActiveMenuBar").get(), L"Controls");
    // Items are 1-based, and the loop stops at the first control captioned "Oxa PDM". If none
    // matches, bar stays null and the next reads record E_POINTER steps.
    for (long i = 1, n = OfficeLong(job, controls.get(), L"Count"); i <= n && !bar; ++i) {
      ComPtr<IDispatch> c = OfficeObject(job, controls.get(), L"Item", {_variant_t(i)});
      if (OfficeText(job, c.get(), L"Caption") == L"Oxa PDM") bar = c;
    }
  }
  ComPtr<IDispatch> entry =
      OfficeObject(job, OfficeObject(job, bar.get(), L"Controls").get(), L"Item", {_variant_t(position)});
  // The command by its caption (without its mnemonic's "&"), else by its place.
  std::wstring caption = QuietText(entry.get(), L"Caption");
  // "Check &In" becomes "Check In".
  std::erase(caption, L'&');
  // With no caption, position 6 gives "entry 6".
  if (caption.empty()) caption = L"entry " + std::to_wstring(position);
  const std::wstring ownerName = QuietText(owner, L"Name");  // an Outlook mail's window has none
  // An owner named Excel clicking "Check In" on the toolbar gives "Excel: Check In on the PDM
  // toolbar"; with no owner name, the prefix is dropped.
  const std::string command = (ownerName.empty() ? std::string() : WideToUtf8(ownerName) + ": ") +
                              WideToUtf8(caption) + (toolbar ? " on the PDM toolbar" : " in the PDM menu");
  _variant_t result;
  DispatchFailure failure;
  const HRESULT hr =
      entry ? DispatchInvoke(entry.get(), L"Execute", DISPATCH_METHOD, {}, &result, &failure) : E_POINTER;
  // A successful click records no step.
  if (FAILED(hr)) job.Step((command + " (Execute)").c_str(), hr, failure.description);
}

ComPtr<IDispatch> CreateByProgId(Job& job, const wchar_t* progId) {
  CLSID clsid{};
  ComPtr<IDispatch> object;
  // If the ProgID has no CLSID, CoCreateInstance is skipped. The step is recorded in every case
  // with the resulting HRESULT, and CLSCTX_ALL accepts an in-process or a local server.
  HRESULT hr = CLSIDFromProgID(progId, &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IidOf<IDispatch>(), reinterpret_cast<void**>(object.put()));
  job.Step(("CreateObject(\"" + WideToUtf8(progId) + "\")").c_str(), hr);
  return object;
}

}  // namespace demo
