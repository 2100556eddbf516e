// The thread's error object and the object CreateErrorInfo hands out.
#include <atomic>

#include "Bstr.h"
#include "Unknown.h"

namespace {

// One object serves both the writing and reading interfaces. QueryInterface casts to the requested
// base, and both views share one count, so either pointer keeps the object alive.
class ErrorObject final : public IErrorInfo, public ICreateErrorInfo {
 public:
  ErrorObject() = default;
  ~ErrorObject() {
    SysFreeString(source_);
    SysFreeString(description_);
    SysFreeString(helpFile_);
  }
  ErrorObject(const ErrorObject&) = delete;
  ErrorObject& operator=(const ErrorObject&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IUnknown::kIid || riid == IErrorInfo::kIid) {
      *ppv = static_cast<IErrorInfo*>(this);
    } else if (riid == ICreateErrorInfo::kIid) {
      *ppv = static_cast<ICreateErrorInfo*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  // The decrement and the read are one atomic step, so exactly one caller sees zero and deletes.
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT GetGUID(GUID* pGUID) override {
    if (!pGUID) return E_INVALIDARG;
    *pGUID = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* p) override { return CopyOut(source_, p); }
  HRESULT GetDescription(BSTR* p) override { return CopyOut(description_, p); }
  HRESULT GetHelpFile(BSTR* p) override { return CopyOut(helpFile_, p); }
  HRESULT GetHelpContext(DWORD* p) override {
    if (!p) return E_INVALIDARG;
    *p = helpContext_;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID rguid) override {
    guid_ = rguid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR s) override { return Store(&source_, s); }
  HRESULT SetDescription(LPOLESTR s) override { return Store(&description_, s); }
  HRESULT SetHelpFile(LPOLESTR s) override { return Store(&helpFile_, s); }
  HRESULT SetHelpContext(DWORD c) override {
    helpContext_ = c;
    return S_OK;
  }

 private:
  // The caller receives its own copy and must free it. A null field gives null with S_OK, and a
  // failed copy of a non-null field gives E_OUTOFMEMORY. The length-based copy keeps embedded
  // nulls.
  static HRESULT CopyOut(BSTR value, BSTR* out) {
    if (!out) return E_INVALIDARG;
    *out = value ? SysAllocStringLen(value, SysStringLen(value)) : nullptr;
    if (value && !*out) return E_OUTOFMEMORY;
    return S_OK;
  }
  // The new string is allocated before the old one is freed, so on out-of-memory the previous
  // value stays. Null text clears the field.
  static HRESULT Store(BSTR* slot, LPOLESTR text) {
    BSTR fresh = nullptr;
    if (text) {
      fresh = SysAllocString(text);
      if (!fresh) return E_OUTOFMEMORY;
    }
    SysFreeString(*slot);
    *slot = fresh;
    return S_OK;
  }

  // Starts at one, so the creator owns the first reference without calling AddRef.
  std::atomic<ULONG> refs_{1};
  GUID guid_ = GUID_NULL;
  BSTR source_ = nullptr;
  BSTR description_ = nullptr;
  BSTR helpFile_ = nullptr;
  DWORD helpContext_ = 0;
};

// The calling thread's error object, released when the thread ends.
struct ThreadErrorSlot {
  IErrorInfo* info = nullptr;
  ~ThreadErrorSlot() {
    if (info) info->Release();
  }
};
thread_local ThreadErrorSlot t_error;

}  // namespace

// The new object is AddRef'd before the old one is released, so storing the object already held
// cannot destroy it. Null empties the slot.
HRESULT SetErrorInfo(ULONG /*reserved*/, IErrorInfo* perrinfo) {
  if (perrinfo) perrinfo->AddRef();
  IErrorInfo* old = t_error.info;
  t_error.info = perrinfo;
  if (old) old->Release();
  return S_OK;
}

// Reading empties the slot, so a second call returns null with S_FALSE until something is stored
// again.
HRESULT GetErrorInfo(ULONG /*reserved*/, IErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  *pperrinfo = t_error.info;  // handed over with the slot's reference
  t_error.info = nullptr;
  return *pperrinfo ? S_OK : S_FALSE;
}

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  // The count starts at one, and that reference passes to the caller, who must Release it.
  auto* obj = new ErrorObject();
  *pperrinfo = static_cast<ICreateErrorInfo*>(obj);
  return S_OK;
}

// Returns hr unchanged on every path, and the setters' results are ignored. Count trace: 1 after
// creation, 2 after QueryInterface, 3 after SetErrorInfo, then the two Releases leave 1, held by
// the thread slot.
HRESULT ReportComError(HRESULT hr, const wchar_t* description, const wchar_t* source, REFIID iid) {
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create))) return hr;
  create->SetGUID(iid);
  create->SetDescription(const_cast<LPOLESTR>(description));
  create->SetSource(const_cast<LPOLESTR>(source));
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(create->QueryInterface(IErrorInfo::kIid, reinterpret_cast<void**>(&info)))) {
    SetErrorInfo(0, info);
    info->Release();
  }
  create->Release();
  return hr;
}
