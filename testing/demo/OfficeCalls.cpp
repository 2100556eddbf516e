#include "testing/demo/OfficeCalls.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"

namespace demo {

_variant_t Office(Job& job, IDispatch* object, const wchar_t* name, WORD flags, std::initializer_list<_variant_t> args,
                  const char* what) {
  _variant_t result;
  DispatchFailure failure;
  HRESULT hr = object ? DispatchInvoke(object, name, flags, args, &result, &failure) : E_POINTER;
  if (what || FAILED(hr)) job.Step(what ? what : WideToUtf8(name).c_str(), hr, failure.description);
  return result;
}

ComPtr<IDispatch> OfficeObject(Job& job, IDispatch* object, const wchar_t* name,
                               std::initializer_list<_variant_t> args) {
  _variant_t v = Office(job, object, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args);
  return v.vt == VT_DISPATCH ? ComPtr<IDispatch>(v.pdispVal) : ComPtr<IDispatch>();
}

std::wstring OfficeText(Job& job, IDispatch* object, const wchar_t* name) {
  _variant_t v = Office(job, object, name, DISPATCH_PROPERTYGET, {});
  return v.vt == VT_BSTR ? BstrToWstring(v.bstrVal) : std::wstring();
}

long OfficeLong(Job& job, IDispatch* object, const wchar_t* name) {
  _variant_t v = Office(job, object, name, DISPATCH_PROPERTYGET, {}), out;
  return SUCCEEDED(VariantChangeType(&out, &v, 0, VT_I4)) ? out.lVal : -1;
}

ComPtr<IDispatch> CreateByProgId(Job& job, const wchar_t* progId) {
  CLSID clsid{};
  ComPtr<IDispatch> object;
  HRESULT hr = CLSIDFromProgID(progId, &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IidOf<IDispatch>(), reinterpret_cast<void**>(object.put()));
  job.Step(("CreateObject(\"" + WideToUtf8(progId) + "\")").c_str(), hr);
  return object;
}

}  // namespace demo
