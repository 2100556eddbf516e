/*
 * Serves the PdmHelp class id in this process from one process-wide script. The ScopedPdmHelp
 * constructor resets the script, points the ProgID at the class id in HKEY_CLASSES_ROOT and
 * registers a class factory; the destructor revokes the factory and deletes the ProgID key. Each
 * object the factory makes answers only Run. Run adds its two texts to the shared call list and
 * returns the scripted HRESULT and value. Every read or write of the script holds its mutex, so
 * the factory and Run may be entered from any thread.
 */
#include "testing/guidepost/PdmHelpDouble.h"

#include <mutex>

#include "Interfaces/Guidepost.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"

namespace guidepostdouble {

namespace {

// Shared by every PdmHelp object and by the ScopedPdmHelp that set it up; when `creation` is a
// failure code, the factory returns it instead of making an object.
struct Script {
  std::mutex mu;
  std::vector<RunCall> calls;
  HRESULT answer = S_OK;
  _variant_t value;
  HRESULT creation = S_OK;
};

// A function-local static, built once on first use and shared by the factory, the objects and
// ScopedPdmHelp.
Script& S() {
  static Script script;
  return script;
}

// Answers Run (dispatch id 1) by name, recording its two texts.
class PdmHelp : public ComObject<IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT* n) override {
    if (n) *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** p) override {
    if (p) *p = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    // Only a single name, Run in any letter case, is known; it maps to dispatch id 1, which Invoke
    // checks.
    if (count != 1 || !EqualsNoCase(names[0], L"Run")) return DISP_E_UNKNOWNNAME;
    ids[0] = 1;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != 1) return DISP_E_MEMBERNOTFOUND;
    // Any argument count other than two fails before anything is recorded.
    if (!params || params->cArgs != 2) return DISP_E_BADPARAMCOUNT;
    auto text = [](const VARIANT& v) {
      VARIANT scratch;
      VariantInit(&scratch);
      // A by-reference argument is followed to its value; anything that is not text after that is
      // recorded as an empty string.
      const VARIANT* r = VariantDeref(&v, &scratch);
      return r && r->vt == VT_BSTR ? BstrToWstring(r->bstrVal) : std::wstring();
    };
    std::lock_guard lock(S().mu);
    // Dispatch arguments arrive in reverse order, so rgvarg[1] is the first argument (tag) and
    // rgvarg[0] the second (folder).
    S().calls.push_back(RunCall{text(params->rgvarg[1]), text(params->rgvarg[0])});
    if (result) {
      VariantInit(result);
      // The caller gets a copy of the scripted value even when the scripted HRESULT is a failure.
      VariantCopy(result, &S().value);
    }
    return S().answer;
  }
};

}  // namespace

ScopedPdmHelp::ScopedPdmHelp() {
  {
    std::lock_guard lock(S().mu);
    S().calls.clear();
    S().answer = S_OK;
    S().value = _variant_t();
    S().creation = S_OK;
  }
  std::wstring clsid = GuidToString(CLSID_PdmHelp);
  // When the ProgID cannot be written, Result() reports the Win32 error as an HRESULT and no class
  // object is registered.
  LONG err = RegSetString(HKEY_CLASSES_ROOT, std::wstring(kProgIdPdmHelp) + L"\\CLSID", L"", clsid);
  if (err != ERROR_SUCCESS) {
    hr_ = HRESULT_FROM_WIN32(static_cast<DWORD>(err));
    return;
  }
  ComPtr<IClassFactory> factory = MakeClassFactory([](REFIID riid, void** ppv) {
    HRESULT creation;
    {
      std::lock_guard lock(S().mu);
      creation = S().creation;
    }
    // FailCreation affects only objects asked for after it is called, not ones already made.
    if (FAILED(creation)) return creation;
    return CreateInstance<PdmHelp>()->QueryInterface(riid, ppv);
  });
  DWORD cookie = 0;
  hr_ = CoRegisterClassObject(CLSID_PdmHelp, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  cookie_ = cookie;
}

ScopedPdmHelp::~ScopedPdmHelp() {
  if (cookie_) CoRevokeClassObject(static_cast<DWORD>(cookie_));
  // The ProgID key is deleted even when registration failed earlier.
  RegDeleteTree(HKEY_CLASSES_ROOT, kProgIdPdmHelp);
}

std::vector<RunCall> ScopedPdmHelp::Calls() const {
  std::lock_guard lock(S().mu);
  return S().calls;
}

void ScopedPdmHelp::Answer(HRESULT hr, const _variant_t& value) {
  std::lock_guard lock(S().mu);
  S().answer = hr;
  S().value = value;
}

void ScopedPdmHelp::FailCreation(HRESULT hr) {
  std::lock_guard lock(S().mu);
  S().creation = hr;
}

}  // namespace guidepostdouble
