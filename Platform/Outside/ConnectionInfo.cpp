// The connection-information object over the connection component's state.
#include "Platform/Outside/ConnectionInfo.h"

#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/Standin.h"

namespace outside {

namespace {

using SettingPairs = std::vector<std::pair<std::wstring, std::wstring>>;

// The fixed rows of ConnectionDetails, in this order. A name without a matching row still appears
// with "", and rows not listed here are left out.
constexpr const wchar_t* kDetailNames[] = {L"USER_NAME",      L"USER_TYPE",     L"PROJECT_ID",
                                           L"CONNECTION_NAME", L"DATABASE_NAME", L"DATABASE_TYPE",
                                           L"SERVER_VERSION",  L"MANTEL_VERSION", L"DATABASE_INFO"};
// The fixed rows of ClientInformation, taken from the config rows.
constexpr const wchar_t* kClientNames[] = {L"ClientVersion", L"ClientHome", L"PortNumber", L"ServerName"};

// Returns the first row whose name matches exactly, case included, and "" when none does.
std::wstring ValueOf(const SettingPairs& rows, std::wstring_view name) {
  for (const auto& [n, v] : rows)
    if (n == name) return v;
  return {};
}

template <std::size_t N>
std::vector<std::vector<std::wstring>> Pick(const SettingPairs& rows, const wchar_t* const (&names)[N]) {
  std::vector<std::vector<std::wstring>> table;
  table.reserve(N);
  for (const wchar_t* name : names) table.push_back({name, ValueOf(rows, name)});
  return table;
}

HRESULT PutTable(const std::vector<std::vector<std::wstring>>& rows, VARIANT* out) {
  if (!out) return E_POINTER;
  // `out` is initialised before the table is attached, so it is a valid VARIANT on every path past
  // the null check.
  VariantInit(out);
  // Detach hands ownership of the table to the caller's VARIANT.
  _variant_t table = MakeTable(rows, VT_VARIANT);
  *out = table.Detach();
  return S_OK;
}

HRESULT PutText(const std::wstring& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocString(std::wstring_view(text));
  // A null BSTR is accepted when the text is empty, since a null BSTR is the usual empty string in
  // COM. For non-empty text, null means the allocation failed.
  return *out || text.empty() ? S_OK : E_OUTOFMEMORY;
}

// A null BSTR reads as "", which asks for any session.
std::wstring Text(BSTR b) { return b ? std::wstring(b) : std::wstring(); }

class ConnectionInfo : public ComObject<DispatchImpl<IConnectionInfo>> {
 public:
  HRESULT LoggedInIds(VARIANT* ids) override {
    if (!ids) return E_POINTER;
    VariantInit(ids);
    // The logged-in ids as a list, in login order.
    _variant_t list = MakeList(GetConnectState().loggedIn, VT_VARIANT);
    *ids = list.Detach();
    return S_OK;
  }
  HRESULT IsClientSessionOpen(VARIANT_BOOL* open) override {
    if (!open) return E_POINTER;
    *open = GetConnectState().sessionOpen ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT SessionBlock(BSTR vendorId, BSTR* block) override {
    // The info block is returned only when the id (or "" for any session) is connected. Otherwise
    // the result is "".
    return PutText(ConnectStateIsConnected(Text(vendorId)) ? GetConnectState().info : std::wstring(), block);
  }
  HRESULT ConfigDetails(VARIANT* details) override {
    std::vector<std::vector<std::wstring>> rows;
    // Every config row, in settings order, unlike ClientInformation's fixed four.
    for (const auto& [n, v] : GetConnectState().configDetails) rows.push_back({n, v});
    return PutTable(rows, details);
  }
  HRESULT IsConnected(BSTR vendorId, VARIANT_BOOL* connected) override {
    if (!connected) return E_POINTER;
    *connected = ConnectStateIsConnected(Text(vendorId)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // Both return "" when the state has no such row.
  HRESULT ServerName(BSTR* name) override { return PutText(ValueOf(GetConnectState().configDetails, L"ServerName"), name); }
  HRESULT PortNumber(BSTR* port) override { return PutText(ValueOf(GetConnectState().configDetails, L"PortNumber"), port); }
  HRESULT ConnectionDetails(VARIANT* details) override {
    return PutTable(Pick(GetConnectState().connectionDetails, kDetailNames), details);
  }
  HRESULT ClientInformation(VARIANT* info) override {
    return PutTable(Pick(GetConnectState().configDetails, kClientNames), info);
  }
};

}  // namespace

HRESULT CreateConnectionInfo(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Reads the settings before making the object, so a missing named file or a malformed file fails
  // the creation with that reason.
  HRESULT hr = PrepareConnectState();
  if (FAILED(hr)) return hr;
  ComPtr<ConnectionInfo> info = CreateInstance<ConnectionInfo>();
  if (!info) return E_OUTOFMEMORY;
  // The result of QueryInterface is returned as it is, so an unsupported interface fails the
  // creation.
  return info->QueryInterface(riid, ppv);
}

}  // namespace outside
