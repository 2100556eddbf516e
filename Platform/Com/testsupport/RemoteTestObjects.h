// A dual interface and its class for the tests of calls between processes, shared by the tests and
// the test server program (TestLocalServer.cpp).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"

inline constexpr CLSID CLSID_TestRemote = MakeGuid("{6D2B8F41-3A7C-4E19-B0D5-92C4E71A8F03}");
inline constexpr IID IID_ITestRemote = MakeGuid("{6D2B8F42-3A7C-4E19-B0D5-92C4E71A8F03}");
inline constexpr IID DIID_TestRemoteEvents = MakeGuid("{6D2B8F43-3A7C-4E19-B0D5-92C4E71A8F03}");

struct ITestRemote : IDispatch {
  static constexpr IID kIid = IID_ITestRemote;
  virtual HRESULT Echo(VARIANT value, VARIANT* copy) = 0;
  // Appends "!" to the text and adds one to the number.
  virtual HRESULT Bump(BSTR* text, LONG* number) = 0;
  // Fails with the code, setting the thread's error object to the description.
  virtual HRESULT Fail(LONG code, BSTR description) = 0;
  // Calls member 1 of `sink` with the argument and answers its result and the thread it ran on.
  virtual HRESULT CallBack(IDispatch* sink, VARIANT argument, VARIANT* answer) = 0;
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;
  // A new object of the class.
  virtual HRESULT Child(ITestRemote** child) = 0;
  // Keeps the object and gives it back.
  virtual HRESULT Keep(IUnknown* object, IUnknown** same) = 0;
  virtual HRESULT ProcessId(LONG* id) = 0;
  // Fires "Fired" with the value to every advised sink.
  virtual HRESULT Fire(LONG value) = 0;
  // Answers in an out-parameter, not as the result.
  virtual HRESULT Split(BSTR text, BSTR* head, VARIANT* rest) = 0;
  // Changes a value passed in and out: in a table of VARIANTs (any bounds), the string cells at
  // even running numbers are reversed and "!" is appended to those at odd ones, other cells stay; a
  // string gets "!"; any other value becomes the table {"a", "b"} with bounds 1 to 2.
  virtual HRESULT Mark(VARIANT* value) = 0;
  // Give back what they were given without keeping anything: in an out parameter, in a parameter
  // passed in and out (an object, or a VARIANT), and as the only element of a table of objects.
  virtual HRESULT Hand(IUnknown* object, IUnknown** out) = 0;
  virtual HRESULT Leave(IDispatch** object) = 0;
  virtual HRESULT LeaveValue(VARIANT* value) = 0;
  virtual HRESULT Gather(IUnknown* object, VARIANT* table) = 0;
  // A text of that many "x": a large answer to a small call.
  virtual HRESULT Text(LONG chars, BSTR* text) = 0;

 protected:
  ~ITestRemote() = default;
};

// An ITestRemote* sits in a VARIANT as its IDispatch.
namespace disp_detail {
template <>
struct Slot<ITestRemote*> {
  static constexpr VARTYPE vt = VT_DISPATCH;
  static ITestRemote** Ptr(VARIANT& v) { return reinterpret_cast<ITestRemote**>(&v.pdispVal); }
};
}  // namespace disp_detail

inline constexpr DispMember kTestRemoteMembers[] = {
    DispMethod<&ITestRemote::Echo>(L"Echo", 1),
    DispMethod<&ITestRemote::Bump>(L"Bump", 2).InOut(0).InOut(1),
    DispMethod<&ITestRemote::Fail>(L"Fail", 3),
    DispMethod<&ITestRemote::CallBack>(L"CallBack", 4),
    DispPropGet<&ITestRemote::get_Name>(L"Name", 5),
    DispPropPut<&ITestRemote::put_Name>(L"Name", 5),
    DispMethod<&ITestRemote::Child>(L"Child", 6),
    DispMethod<&ITestRemote::Keep>(L"Keep", 7),
    DispMethod<&ITestRemote::ProcessId>(L"ProcessId", 8),
    DispMethod<&ITestRemote::Fire>(L"Fire", 9),
    DispMethod<&ITestRemote::Split>(L"Split", 10).NoRetval(),
    DispMethod<&ITestRemote::Mark>(L"Mark", 11).InOut(0),
    DispMethod<&ITestRemote::Hand>(L"Hand", 12).NoRetval(),
    DispMethod<&ITestRemote::Leave>(L"Leave", 13).InOut(0),
    DispMethod<&ITestRemote::LeaveValue>(L"LeaveValue", 14).InOut(0),
    DispMethod<&ITestRemote::Gather>(L"Gather", 15),
    DispMethod<&ITestRemote::Text>(L"Text", 16),
};
inline constexpr DispatchTable kTestRemoteTable(IID_ITestRemote, kTestRemoteMembers);
inline const DispatchTable& DispatchTableFor(ITestRemote*) { return kTestRemoteTable; }

inline constexpr DispMember kTestRemoteEventMembers[] = {
    DispEvent<void(LONG)>(L"Fired", 1),
};
inline constexpr DispatchTable kTestRemoteEventsTable(DIID_TestRemoteEvents, kTestRemoteEventMembers);
inline const bool kTestRemoteTablesKnown =
    RegisterDispatchInterface(kTestRemoteTable) && RegisterDispatchInterface(kTestRemoteEventsTable);

// Objects of the class alive in this process.
inline std::atomic<int> g_testRemotesAlive{0};

class TestRemote : public ComObject<DispatchImpl<ITestRemote>, ConnectionPointContainerImpl> {
 public:
  TestRemote() {
    AddConnectionPoint(DIID_TestRemoteEvents);
    ++g_testRemotesAlive;
  }
  ~TestRemote() override { --g_testRemotesAlive; }

  HRESULT Echo(VARIANT value, VARIANT* copy) override { return VariantCopy(copy, &value); }
  HRESULT Bump(BSTR* text, LONG* number) override {
    std::wstring t = BstrToWstring(*text) + L"!";
    SysFreeString(*text);
    *text = SysAllocString(std::wstring_view(t));
    ++*number;
    return S_OK;
  }
  HRESULT Fail(LONG code, BSTR description) override {
    return FailWithError(static_cast<HRESULT>(code), BstrToWstring(description), L"TestRemote");
  }
  HRESULT CallBack(IDispatch* sink, VARIANT argument, VARIANT* answer) override {
    if (!sink) return E_POINTER;
    return DispatchInvoke(sink, 1, DISPATCH_METHOD, std::span<const VARIANT>(&argument, 1), answer);
  }
  HRESULT get_Name(BSTR* name) override {
    *name = SysAllocString(std::wstring_view(name_));
    return S_OK;
  }
  HRESULT put_Name(BSTR name) override {
    name_ = BstrToWstring(name);
    return S_OK;
  }
  HRESULT Child(ITestRemote** child) override {
    *child = CreateInstance<TestRemote>().Detach();
    return S_OK;
  }
  HRESULT Keep(IUnknown* object, IUnknown** same) override {
    kept_ = object;
    *same = object;
    if (object) object->AddRef();
    return S_OK;
  }
  HRESULT ProcessId(LONG* id) override {
    *id = static_cast<LONG>(::getpid());
    return S_OK;
  }
  HRESULT Fire(LONG value) override {
    return FireEvent(DIID_TestRemoteEvents, 1, {_variant_t(value)}) > 0 ? S_OK : S_FALSE;
  }
  HRESULT Split(BSTR text, BSTR* head, VARIANT* rest) override {
    std::wstring t = BstrToWstring(text);
    const std::size_t blank = t.find(L' ');
    *head = SysAllocString(std::wstring_view(t.substr(0, blank)));
    VariantClear(rest);
    if (blank != std::wstring::npos) {
      rest->vt = VT_BSTR;
      rest->bstrVal = SysAllocString(std::wstring_view(t.substr(blank + 1)));
    }
    return S_OK;
  }
  HRESULT Mark(VARIANT* value) override {
    if (value->vt == VT_BSTR) {
      std::wstring t = BstrToWstring(value->bstrVal) + L"!";
      SysFreeString(value->bstrVal);
      value->bstrVal = SysAllocString(std::wstring_view(t));
      return S_OK;
    }
    if (value->vt == (VT_ARRAY | VT_VARIANT) && value->parray) {
      std::size_t count = 1;
      for (USHORT d = 0; d < value->parray->cDims; ++d) count *= value->parray->rgsabound[d].cElements;
      auto* cells = static_cast<VARIANT*>(value->parray->pvData);
      for (std::size_t i = 0; i < count; ++i) {
        if (cells[i].vt != VT_BSTR || !cells[i].bstrVal) continue;
        std::wstring t = BstrToWstring(cells[i].bstrVal);
        if (i % 2 == 0)
          std::reverse(t.begin(), t.end());
        else
          t += L"!";
        SysFreeString(cells[i].bstrVal);
        cells[i].bstrVal = SysAllocString(std::wstring_view(t));
      }
      return S_OK;
    }
    VariantClear(value);
    SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 1, 2);
    auto* cells = static_cast<VARIANT*>(psa->pvData);
    cells[0].vt = cells[1].vt = VT_BSTR;
    cells[0].bstrVal = SysAllocString(L"a");
    cells[1].bstrVal = SysAllocString(L"b");
    value->vt = VT_ARRAY | VT_VARIANT;
    value->parray = psa;
    return S_OK;
  }
  HRESULT Hand(IUnknown* object, IUnknown** out) override {
    *out = object;
    if (object) object->AddRef();
    return S_OK;
  }
  HRESULT Leave(IDispatch**) override { return S_OK; }
  HRESULT LeaveValue(VARIANT*) override { return S_OK; }
  HRESULT Gather(IUnknown* object, VARIANT* table) override {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
    if (!psa) return E_OUTOFMEMORY;
    static_cast<IUnknown**>(psa->pvData)[0] = object;
    if (object) object->AddRef();
    VariantInit(table);
    table->vt = VT_ARRAY | VT_UNKNOWN;
    table->parray = psa;
    return S_OK;
  }
  HRESULT Text(LONG chars, BSTR* text) override {
    if (chars < 0) return E_INVALIDARG;
    *text = SysAllocString(std::wstring_view(std::wstring(static_cast<std::size_t>(chars), L'x')));
    return *text ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::wstring name_ = L"remote";
  ComPtr<IUnknown> kept_;
};

inline ComPtr<IClassFactory> TestRemoteFactory() {
  return MakeClassFactory([](REFIID riid, void** ppv) { return CreateInstance<TestRemote>()->QueryInterface(riid, ppv); });
}
