/*
 * Drives two late-bound components through IDispatch: a query manager, created and connected in
 * clsQueryWrapper::Init, and a store, created in clsStoreWrapper's constructor. Every query member
 * except Init reaches the manager through Manager(), which raises when no manager exists. An
 * EventSink relays the manager's two events into the wrapper's std::function members. Store
 * members build their arguments with Args, which passes strings and flags by reference through
 * copies it owns. After the call, Args copies whatever the store wrote back into the caller's
 * variables. Failures reach the caller as exceptions, except in Init, which catches _com_error and
 * shows its text in a box.
 */
#include "Lanternplug/Core/Wrappers.h"

#include <deque>
#include <vector>

#include "Lanternplug/Core/Late.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/MessageBox.h"

namespace officecore {

namespace {

// The query window's outgoing interface: 1 QueryAction (a 32-bit code), 2 DialogCompleted (the
// selected results as text).
constexpr IID kQueryEventsIid = MakeGuid("{559DCEFB-1A5C-4A05-8078-C8DE5410333C}");
constexpr DISPID kQueryActionId = 1;
constexpr DISPID kDialogCompletedId = 2;

// Either failing HRESULT raises through late::Check, so a ProgID that is not registered stops
// before CoCreateInstance is tried; CLSCTX_ALL lets the class be served in-process or by another
// process.
ComPtr<IDispatch> CreateByProgId(const wchar_t* progId) {
  CLSID clsid{};
  late::Check(CLSIDFromProgID(progId, &clsid));
  ComPtr<IDispatch> made;
  late::Check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, made.put()));
  return made;
}

// Unwraps one level of VT_BYREF|VT_VARIANT, then reads a BSTR held directly or by reference;
// anything else goes through late::Text. Example: a by-reference VARIANT pointing at a VT_BSTR
// "abc" gives "abc", and a VT_BYREF|VT_BSTR with a null pointer gives an empty string.
std::wstring TextOf(const VARIANT& v) {
  const VARIANT* value = v.vt == (VT_BYREF | VT_VARIANT) ? v.pvarVal : &v;
  if (value->vt == VT_BSTR) return BstrToWstring(value->bstrVal);
  if (value->vt == (VT_BYREF | VT_BSTR)) return value->pbstrVal ? BstrToWstring(*value->pbstrVal) : L"";
  return late::Text(*value);
}

// The arguments of one store call, by reference where the store takes references; what the store
// wrote through them goes back to the caller's variables after the call.
class Args {
 public:
  Args() = default;
  // Copying is deleted because the VARIANTs in args_ and the lambdas in back_ point into this
  // instance's strings_ and flags_.
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;
  // Frees whatever BSTR each slot holds at the end, including one the store put there through the
  // reference in place of the original copy.
  ~Args() {
    for (BSTR b : strings_) SysFreeString(b);
  }
  // The VARIANT points at the deque slot, not the caller's string, so the store may free and
  // replace the BSTR. The caller's string must outlive Call, because the write-back captures it by
  // reference.
  Args& Text(std::wstring& text) {
    BSTR& b = strings_.emplace_back(SysAllocString(text.c_str()));
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_BSTR;
    v.pbstrVal = &b;
    args_.push_back(v);
    // Runs after every successful call, even if the store left the BSTR alone; then the caller's
    // text is simply rewritten with its own value.
    back_.push_back([&text, &b] { text = BstrToWstring(b); });
    return *this;
  }
  // The bool becomes VARIANT_TRUE or VARIANT_FALSE in a slot of flags_; on the way back any
  // nonzero value counts as true.
  Args& Flag(bool& flag) {
    VARIANT_BOOL& f = flags_.emplace_back(flag ? VARIANT_TRUE : VARIANT_FALSE);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_BOOL;
    v.pboolVal = &f;
    args_.push_back(v);
    back_.push_back([&flag, &f] { flag = f != VARIANT_FALSE; });
    return *this;
  }
  // Passes a pointer to the caller's own VARIANT, so the store writes into it directly and no
  // write-back entry is needed.
  Args& Value(VARIANT& value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_VARIANT;
    v.pvarVal = &value;
    args_.push_back(v);
    return *this;
  }
  // If the call raises, no write-back runs and the caller's variables keep their old values; the
  // destructor still frees the strings.
  _variant_t Call(IDispatch* store, const wchar_t* member) {
    _variant_t result = late::CallArgs(store, member, args_);
    for (auto& write : back_) write();
    return result;
  }

 private:
  // Deques, because emplace_back on a deque never moves existing elements, so the addresses
  // already stored in args_ and back_ stay valid as more arguments are added.
  std::deque<BSTR> strings_;
  std::deque<VARIANT_BOOL> flags_;
  // Holds only pointers into the deques or into the caller's variables; these VARIANTs own nothing
  // and are never cleared.
  std::vector<VARIANT> args_;
  std::vector<std::function<void()>> back_;
};

bool IsTrue(const VARIANT& v) { return late::Bool(v); }

}  // namespace

// ---- clsQueryWrapper ----------------------------------------------------------------------------

clsQueryWrapper::~clsQueryWrapper() {
  // Disconnecting first stops the manager from calling lambdas that capture a destroyed this; both
  // ComPtrs then release on their own.
  if (sink_) sink_->Disconnect();
}

// Raises when Init never assigned a manager, for example because the ProgID could not be created;
// every query member except Init goes through here.
IDispatch* clsQueryWrapper::Manager() {
  if (!m_objQueryManager) late::Raise(E_POINTER, L"Object variable or With block variable not set");
  return m_objQueryManager.get();
}

void clsQueryWrapper::Init() {
  try {
    // Drops any earlier connection before a new manager is made, so an earlier manager's events
    // stop reaching this wrapper.
    if (sink_) sink_->Disconnect();
    sink_ = nullptr;
    m_objQueryManager = CreateByProgId(L"vixquery.iQueryManager");
    ComPtr<EventSink> sink = CreateInstance<EventSink>(kQueryEventsIid);
    // The handlers hold copies of the wrapper's handlers while they run: a handler may end the
    // wrapper.
    sink->On(kDialogCompletedId, [this](std::span<VARIANT> args) -> HRESULT {
      try {
        // A missing argument is passed to the handler as an empty string.
        std::wstring text = args.empty() ? L"" : TextOf(args[0]);
        // The local copy keeps the std::function alive while it runs even if the handler destroys
        // the wrapper; nothing touches this after the call.
        auto handler = DialogCompleted;
        if (handler) handler(text);
        return S_OK;
      } catch (const _com_error& e) {
        return e.Error();
      }
    });
    sink->On(kQueryActionId, [this](std::span<VARIANT> args) -> HRESULT {
      try {
        _variant_t code;
        // Coerces the first argument to a 32-bit integer; a missing or unconvertible argument
        // becomes 0, and a string such as "3" becomes 3.
        if (args.empty() || FAILED(VariantChangeType(&code, &args[0], 0, VT_I4))) code = _variant_t(0L);
        auto handler = QueryAction;
        if (handler) handler(code.lVal);
        return S_OK;
      } catch (const _com_error& e) {
        return e.Error();
      }
    });
    // The sink is connected before the manager's Init is called, so events raised during Init
    // already reach the handlers.
    ComPtr<IDispatch> events = late::GetObject(m_objQueryManager.get(), L"objEvents");
    late::Check(sink->Connect(events.get()));
    // Stored only after Connect succeeds, so the destructor and a later Init disconnect only a
    // sink that was connected.
    sink_ = sink;
    // The seven paths go in their declared order; unset paths are passed as empty strings.
    late::Call(m_objQueryManager.get(), L"Init",
               {_variant_t(QueryResFilePath.c_str()), _variant_t(QueryXmlFilePath.c_str()),
                _variant_t(QueryXmlMenuPath.c_str()), _variant_t(ClientPrefXmlPath.c_str()),
                _variant_t(AdminObjDefFilePath.c_str()), _variant_t(AuthFilePath.c_str()),
                _variant_t(VixHelpFilePath.c_str())});
  } catch (const _com_error& e) {
    // The error is shown and swallowed, so Init returns normally; later calls raise through
    // Manager when the manager was never created.
    const std::wstring why = late::FailureText(e);
    ::MessageBox(0, why, L"clsQueryWrapper:Init", MB_OK | MB_ICONERROR);
  }
}

// Each of the following forwards one property or method of the manager, named as the string shows.
ComPtr<IDispatch> clsQueryWrapper::CriteriaConstructor() { return late::GetObject(Manager(), L"CriteriaConstructor"); }
ComPtr<IDispatch> clsQueryWrapper::QueryResults() { return late::GetObject(Manager(), L"QueryResults"); }
void clsQueryWrapper::SetAllowMultiSelection(bool allow) {
  late::Put(Manager(), L"AllowMultiSelection", late::ShortBool(allow));
}
bool clsQueryWrapper::Visible() { return late::Bool(late::Get(Manager(), L"Visible")); }
void clsQueryWrapper::SetVisible(bool visible) { late::Put(Manager(), L"Visible", late::ShortBool(visible)); }
long clsQueryWrapper::hWnd() { return late::Long(late::Get(Manager(), L"HWnd")); }
void clsQueryWrapper::ShowDialog(const std::wstring& applicationId) {
  late::Call(Manager(), L"ShowDialog", {_variant_t(applicationId.c_str())});
}
void clsQueryWrapper::show(const std::wstring& applicationId) {
  late::Call(Manager(), L"Show", {_variant_t(applicationId.c_str())});
}
void clsQueryWrapper::StartQuery() { late::Call(Manager(), L"StartQuery"); }
bool clsQueryWrapper::OpenQuery(const std::wstring& fileName) {
  return late::Bool(late::Call(Manager(), L"OpenQuery", {_variant_t(fileName.c_str())}));
}
void clsQueryWrapper::SetFocus() { late::Call(Manager(), L"SetFocus"); }
bool clsQueryWrapper::Unload() { return late::Bool(late::Call(Manager(), L"Unload")); }

// ---- clsStoreWrapper ----------------------------------------------------------------------------

clsStoreWrapper::clsStoreWrapper() : store_(CreateByProgId(L"vixStore.IStore")) {}

// Each store method makes a fresh Args; the order of the chained calls is the order of the store's
// parameters.
_variant_t clsStoreWrapper::IGetDirList(VARIANT& dir, bool& flag) {
  Args a;
  return a.Value(dir).Flag(flag).Call(store_.get(), L"IGetDirList");
}
_variant_t clsStoreWrapper::IGetDirListWithData(VARIANT& dir, bool& flag) {
  Args a;
  return a.Value(dir).Flag(flag).Call(store_.get(), L"IGetDirListWithData");
}
_variant_t clsStoreWrapper::IGetQueryList(bool& flag, std::wstring& x, std::wstring& y) {
  Args a;
  return a.Flag(flag).Text(x).Text(y).Call(store_.get(), L"IGetQueryList");
}
_variant_t clsStoreWrapper::IGetTemplateList(bool& flag, std::wstring& x, std::wstring& y) {
  Args a;
  return a.Flag(flag).Text(x).Text(y).Call(store_.get(), L"IGetTemplateList");
}
_variant_t clsStoreWrapper::IGetUserTemplateList(bool& flag, std::wstring& x, std::wstring& y) {
  Args a;
  return a.Flag(flag).Text(x).Text(y).Call(store_.get(), L"IGetUserTemplateList");
}
_variant_t clsStoreWrapper::IGetWorkspacesList(std::wstring& x, std::wstring& y) {
  Args a;
  return a.Text(x).Text(y).Call(store_.get(), L"IGetWorkspacesList");
}
bool clsStoreWrapper::IPutFiles(VARIANT& files) {
  Args a;
  return IsTrue(a.Value(files).Call(store_.get(), L"IPutFiles"));
}
// Bypasses Args: the request goes as a single by-value argument, and nothing is written back into
// it.
_variant_t clsStoreWrapper::IGetFiles(const VARIANT& request) {
  return late::CallArgs(store_.get(), L"IGetFiles", std::span<const VARIANT>(&request, 1));
}
_variant_t clsStoreWrapper::IGetWorkSpaceFile(std::wstring& name) {
  Args a;
  return a.Text(name).Call(store_.get(), L"IGetWorkSpaceFile");
}
_variant_t clsStoreWrapper::IGetQueryFile(std::wstring& name, bool& flag) {
  Args a;
  return a.Text(name).Flag(flag).Call(store_.get(), L"IGetQueryFile");
}
_variant_t clsStoreWrapper::IGetTemplateFile(std::wstring& name, bool& flag) {
  Args a;
  return a.Text(name).Flag(flag).Call(store_.get(), L"IGetTemplateFile");
}
_variant_t clsStoreWrapper::IGetGeneralTemplateFile(std::wstring& name, bool& flag) {
  Args a;
  return a.Text(name).Flag(flag).Call(store_.get(), L"IGetGeneralTemplateFile");
}
_variant_t clsStoreWrapper::IGetUserTemplateFile(std::wstring& name, bool& flag) {
  Args a;
  return a.Text(name).Flag(flag).Call(store_.get(), L"IGetUserTemplateFile");
}
bool clsStoreWrapper::IPutWorkSpaceFile(std::wstring& x, std::wstring& y) {
  Args a;
  return IsTrue(a.Text(x).Text(y).Call(store_.get(), L"IPutWorkSpaceFile"));
}
bool clsStoreWrapper::IPutQueryFile(std::wstring& x, std::wstring& y, bool& flag) {
  Args a;
  return IsTrue(a.Text(x).Text(y).Flag(flag).Call(store_.get(), L"IPutQueryFile"));
}
bool clsStoreWrapper::IPutTemplateFile(std::wstring& x, std::wstring& y, bool& flag) {
  Args a;
  return IsTrue(a.Text(x).Text(y).Flag(flag).Call(store_.get(), L"IPutTemplateFile"));
}
// The result is discarded, but the path is still written back if the store changes it.
void clsStoreWrapper::LoadResFilePath(std::wstring& path) {
  Args a;
  a.Text(path).Call(store_.get(), L"LoadResFilePath");
}
_variant_t clsStoreWrapper::IGetModificationFile(std::wstring& name, bool& flag) {
  Args a;
  return a.Text(name).Flag(flag).Call(store_.get(), L"IGetModificationFile");
}
bool clsStoreWrapper::IPutModificationFile(std::wstring& x, std::wstring& y) {
  Args a;
  return IsTrue(a.Text(x).Text(y).Call(store_.get(), L"IPutModificationFile"));
}
_variant_t clsStoreWrapper::IDeleteFile(VARIANT& files) {
  Args a;
  return a.Value(files).Call(store_.get(), L"IDeleteFile");
}
_variant_t clsStoreWrapper::IDeleteWorkSpaceFile(std::wstring& name) {
  Args a;
  return a.Text(name).Call(store_.get(), L"IDeleteWorkSpaceFile");
}
_variant_t clsStoreWrapper::IDeleteQueryFile(std::wstring& name) {
  Args a;
  return a.Text(name).Call(store_.get(), L"IDeleteQueryFile");
}
// The store's result is converted to text through late::Text.
std::wstring clsStoreWrapper::GetDefaultsTemplate(std::wstring& name) {
  Args a;
  return late::Text(a.Text(name).Call(store_.get(), L"GetDefaultsTemplate"));
}
std::wstring clsStoreWrapper::GetUI_Def(std::wstring& name) {
  Args a;
  return late::Text(a.Text(name).Call(store_.get(), L"GetUI_Def"));
}
bool clsStoreWrapper::PutSettingFile(std::wstring& x, std::wstring& y) {
  Args a;
  return IsTrue(a.Text(x).Text(y).Call(store_.get(), L"PutSettingFile"));
}
// Both second forwarders make the same store calls as GetUI_Def and PutSettingFile.
std::wstring clsStoreWrapper::GetUI_Def2(std::wstring& name) { return GetUI_Def(name); }
bool clsStoreWrapper::PutSettingFile2(std::wstring& x, std::wstring& y) { return PutSettingFile(x, y); }
_variant_t clsStoreWrapper::IGetCopyStructureFile(std::wstring& name) {
  Args a;
  return a.Text(name).Call(store_.get(), L"IGetCopyStructureFile");
}
bool clsStoreWrapper::IPutCopyStructureFile(std::wstring& x, std::wstring& y) {
  Args a;
  return IsTrue(a.Text(x).Text(y).Call(store_.get(), L"IPutCopyStructureFile"));
}
_variant_t clsStoreWrapper::IGetFileFromServer(std::wstring& x, std::wstring& y) {
  Args a;
  return a.Text(x).Text(y).Call(store_.get(), L"IGetFileFromServer");
}
bool clsStoreWrapper::IPutFileOnServer(std::wstring& x, std::wstring& y, std::wstring& z) {
  Args a;
  return IsTrue(a.Text(x).Text(y).Text(z).Call(store_.get(), L"IPutFileOnServer"));
}

}  // namespace officecore
