// The entry points through which this library serves its classes: the class object by class id
// (the HTTP adapters', and the stand-ins' of Registration.h), and registration of the HTTP adapters
// under HKCR (class id, ProgIDs, InprocServer32 naming this library).
#include <dlfcn.h>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Registrar.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/HttpAdapter.h"
#include "Platform/Outside/HttpAsyncAdapter.h"
#include "Platform/Outside/Registration.h"

namespace {

constexpr const wchar_t kHttpAdapterScript[] = LR"(HKCR
{
    MorvHttpAdapter.WininetPost.1 = s 'WininetPost Class'
    {
        CLSID = s '{A805CDFD-5DA3-49F3-B2E4-903CF386DCB2}'
    }
    MorvHttpAdapter.WininetPost = s 'WininetPost Class'
    {
        CLSID = s '{A805CDFD-5DA3-49F3-B2E4-903CF386DCB2}'
        CurVer = s 'MorvHttpAdapter.WininetPost.1'
    }
    MorvHttpAdapter.WininetPostAsync.1 = s 'WininetPostAsync Class'
    {
        CLSID = s '{5E0A4C3B-7D21-4F6A-9B38-C2E15D9A0F47}'
    }
    MorvHttpAdapter.WininetPostAsync = s 'WininetPostAsync Class'
    {
        CLSID = s '{5E0A4C3B-7D21-4F6A-9B38-C2E15D9A0F47}'
        CurVer = s 'MorvHttpAdapter.WininetPostAsync.1'
    }
    NoRemove CLSID
    {
        ForceRemove {5E0A4C3B-7D21-4F6A-9B38-C2E15D9A0F47} = s 'WininetPostAsync Class'
        {
            ProgID = s 'MorvHttpAdapter.WininetPostAsync.1'
            VersionIndependentProgID = s 'MorvHttpAdapter.WininetPostAsync'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
        }
        ForceRemove {A805CDFD-5DA3-49F3-B2E4-903CF386DCB2} = s 'WininetPost Class'
        {
            ProgID = s 'MorvHttpAdapter.WininetPost.1'
            VersionIndependentProgID = s 'MorvHttpAdapter.WininetPost'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
        }
    }
}
)";

// The path of this shared library.
std::wstring ModulePath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return {};
  return Utf8ToWide(info.dli_fname);
}

HRESULT RunScript(bool doRegister) {
  std::wstring module = ModulePath();
  if (module.empty()) return E_UNEXPECTED;
  return RunRegistrationScript(kHttpAdapterScript, doRegister, {{L"MODULE", module}});
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid == CLSID_WininetPostAsync) {
    ComPtr<IClassFactory> factory = MakeClassFactory(&CreateHttpAsyncAdapter);
    return factory->QueryInterface(riid, ppv);
  }
  // Every other class id is a stand-in's (CLASS_E_CLASSNOTAVAILABLE for one that is not).
  if (clsid != CLSID_WininetPost) return outside::GetStandinClassObject(clsid, riid, ppv);
  ComPtr<IClassFactory> factory = MakeClassFactory(&CreateHttpAdapter);
  return factory->QueryInterface(riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() { return RunScript(true); }

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return RunScript(false); }
