/*
 * Exposes an in-process COM class reachable through its prog id for as long as a ScopedStore
 * lives. Each object made from it answers one automation method that reads a folder and a file
 * name from a request table, records them, and returns a one-row array naming the matching file
 * under a root folder. The root and the recorded requests sit in one process-wide state behind a
 * mutex, shared by every object and read back through ScopedStore. The constructor sets that state
 * before it registers the class, so every object created afterwards sees the new root.
 */
#include "testing/officeaddin/Store.h"

#include <filesystem>
#include <mutex>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Registry.h"
#include "Platform/Office/Object.h"
#include "Platform/OleAuto/SafeArray.h"
#include "Platform/OleAuto/Strings.h"

namespace addindouble {

namespace {

constexpr CLSID kStoreClass = MakeGuid("{5D8C0A7E-3B41-4C2A-9F17-6E0B2D4C8A31}");
constexpr wchar_t kProgId[] = L"vixStore.IStore";

// One instance for the process, created on first use; every Store object and every ScopedStore
// read and write it only while holding mu.
struct State {
  std::mutex mu;
  std::wstring root;
  std::vector<StoreRequest> requests;
};
State& S() {
  static State state;
  return state;
}

// Accepts the table either directly or behind one VT_BYREF|VT_VARIANT level, and either as an
// array of BSTR or as an array of VARIANT, in which a cell that is not a string reads as empty.
std::wstring Cell(const VARIANT& table, LONG row, LONG column) {
  const VARIANT* v = table.vt == (VT_BYREF | VT_VARIANT) ? table.pvarVal : &table;
  if (!(v->vt & VT_ARRAY)) office::Fail(DISP_E_TYPEMISMATCH, L"IGetFiles: not a table");
  // The array itself may also come by reference, so it is taken through pparray in that case.
  SAFEARRAY* a = (v->vt & VT_BYREF) ? *v->pparray : v->parray;
  LONG at[2] = {row, column};
  if ((v->vt & VT_TYPEMASK) == VT_BSTR) {
    BSTR b = nullptr;
    if (FAILED(SafeArrayGetElement(a, at, &b))) office::Fail(DISP_E_BADINDEX, L"IGetFiles: no such cell");
    std::wstring out = BstrToWstring(b);
    SysFreeString(b);
    return out;
  }
  VARIANT cell;
  VariantInit(&cell);
  if (FAILED(SafeArrayGetElement(a, at, &cell))) office::Fail(DISP_E_BADINDEX, L"IGetFiles: no such cell");
  // A non-string cell, such as a number or VT_EMPTY, gives L"" rather than a conversion.
  std::wstring out = cell.vt == VT_BSTR ? BstrToWstring(cell.bstrVal) : L"";
  VariantClear(&cell);
  return out;
}

class Store : public office::Object {
 public:
  const office::ClassInfo& Info() const override {
    static const office::ClassInfo& info = office::Members<Store>(L"IStore")
                                               .Method(L"IGetFiles",
                                                       [](Store&, office::Call& c) {
                                                         const _variant_t request = c.Value(0);
                                                         StoreRequest r{Cell(request, 0, 2), Cell(request, 0, 4)};
                                                         std::wstring root;
                                                         {
                                                           std::lock_guard lock(S().mu);
                                                           S().requests.push_back(r);
                                                           root = S().root;
                                                         }
                                                         // For example, folder L"Parts\\Bolts" and file
                                                         // L"m8.dwg" become L"Parts/Bolts/m8.dwg", which is
                                                         // then appended to the root.
                                                         std::wstring rel = r.folder + L"/" + r.file;
                                                         for (wchar_t& ch : rel)
                                                           if (ch == L'\\') ch = L'/';
                                                         const std::filesystem::path local =
                                                             std::filesystem::path(WideToUtf8(root)) / WideToUtf8(rel);
                                                         // When no regular file exists at that path, the
                                                         // method returns without setting c.result.
                                                         if (!std::filesystem::is_regular_file(local)) return;
                                                         // Each bound is {element count, lower bound}: one
                                                         // row starting at 0 and seven columns numbered 0 to
                                                         // 6; only cell (0, 2) is filled, and the other cells
                                                         // stay VT_EMPTY.
                                                         SAFEARRAYBOUND bounds[2] = {{1, 0}, {7, 0}};
                                                         SAFEARRAY* answer = SafeArrayCreate(VT_VARIANT, 2, bounds);
                                                         LONG at[2] = {0, 2};
                                                         _variant_t path(Utf8ToWide(local.string()).c_str());
                                                         SafeArrayPutElement(answer, at, &path);
                                                         _variant_t out;
                                                         out.vt = VT_ARRAY | VT_VARIANT;
                                                         out.parray = answer;
                                                         c.result = out;
                                                       })
                                               .Done();
    return info;
  }
};

}  // namespace

// The root is set and old requests are cleared before the class is registered, so a new scope
// never reports requests left over from an earlier one.
ScopedStore::ScopedStore(std::wstring root) {
  {
    std::lock_guard lock(S().mu);
    S().root = std::move(root);
    S().requests.clear();
  }
  // If the prog id cannot be written, the class is not registered and cookie_ stays 0, but the
  // destructor still deletes the key.
  LONG err = RegSetString(HKEY_CLASSES_ROOT, std::wstring(kProgId) + L"\\CLSID", L"", GuidToString(kStoreClass));
  if (err != ERROR_SUCCESS) {
    hr_ = HRESULT_FROM_WIN32(static_cast<DWORD>(err));
    return;
  }
  // The factory builds a new Store for each creation request and hands back the interface that was
  // asked for.
  ComPtr<IClassFactory> factory = MakeClassFactory([](REFIID riid, void** ppv) {
    ComPtr<Store> made = office::Make<Store>();
    return made->QueryInterface(riid, ppv);
  });
  DWORD cookie = 0;
  hr_ = CoRegisterClassObject(kStoreClass, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  cookie_ = cookie;
}

ScopedStore::~ScopedStore() {
  if (cookie_) CoRevokeClassObject(static_cast<DWORD>(cookie_));
  RegDeleteTree(HKEY_CLASSES_ROOT, kProgId);
}

// Returns a copy taken under the lock, so callers can read it while further calls keep adding
// requests.
std::vector<StoreRequest> ScopedStore::Requests() const {
  std::lock_guard lock(S().mu);
  return S().requests;
}

}  // namespace addindouble
