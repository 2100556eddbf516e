// Objects for the tests of this room: a counted IDispatch whose default member answers a value,
// and which may say it supports error info.
#pragma once

#include "Platform/OleAuto/OleAuto.h"

class FakeObject final : public IDispatch, public ISupportErrorInfo {
 public:
  ULONG refs = 1;
  VARIANT value{};        // what DISPID_VALUE answers
  HRESULT invokeResult = S_OK;
  bool supportsErrorInfo = false;
  int invokes = 0;

  FakeObject() { VariantInit(&value); }
  ~FakeObject() { VariantClear(&value); }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IUnknown::kIid || riid == IDispatch::kIid) {
      *ppv = static_cast<IDispatch*>(this);
    } else if (riid == ISupportErrorInfo::kIid) {
      *ppv = static_cast<ISupportErrorInfo*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }  // lives on the test's stack
  HRESULT GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    ++invokes;
    if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    if (FAILED(invokeResult)) return invokeResult;
    return VariantCopy(result, &value);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return supportsErrorInfo && riid == IDispatch::kIid ? S_OK : S_FALSE;
  }
};

// A plain IUnknown with no IDispatch.
class FakeUnknown final : public IUnknown {
 public:
  ULONG refs = 1;
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IUnknown::kIid) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
};
