// What the tests of the object, link, part-list and title-block members share: the check-out road's
// fixture (the stateful server with every handler, the stand-ins, request objects per user) with
// the connection component pointed at the server for the attribute dialog, field tables, and
// readers of the requests the server received.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Hubrelay/Utils/HubUtils.h"
#include "Hubrelay/testsupport/CheckOutTestSupport.h"
#include "Hubrelay/testsupport/HubTestSupport.h"
#include "Hubrelay/testsupport/TraceCapture.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Outside/Connect.h"

namespace object_test {

using hubrelay::CAddin2Xml;
using Rows = std::vector<std::vector<std::wstring>>;

// A field table: one row per (name, value).
inline _variant_t FieldTable(const std::vector<std::pair<std::wstring, std::wstring>>& fields) {
  std::vector<std::wstring> cells;
  for (const auto& [name, value] : fields) {
    cells.push_back(name);
    cells.push_back(value);
  }
  _variant_t v;
  CDpOleVariant2Dim(&v.GetVARIANT(), cells.data(), static_cast<long>(fields.size()), 2, VT_BSTR);
  return v;
}

inline Rows TableRows(const _variant_t& v) { return header_test::Rows(v); }

// The value of a field in a field table ("(none)" when it has no such row).
inline std::wstring FieldOf(const _variant_t& table, const std::wstring& name) {
  for (const auto& row : TableRows(table))
    if (row.size() >= 2 && row[0] == name) return row[1];
  return L"(none)";
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
inline bool Contains(const std::wstring& text, const std::wstring& part) {
  return text.find(part) != std::wstring::npos;
}

// An in-and-out BSTR that frees itself (Out() for an out-parameter).
struct Text {
  explicit Text(const std::wstring& text = L"") : bstr(SysAllocString(std::wstring_view(text))) {}
  ~Text() { SysFreeString(bstr); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  std::wstring Str() const { return BstrToWstring(bstr); }
  // The place for an out-parameter: empty, as the callee does not free what it finds there.
  BSTR* Out() {
    SysFreeString(bstr);
    bstr = nullptr;
    return &bstr;
  }
  BSTR bstr;
};

// A request object's log as text (its units below 0x100 only; the tests write no others).
inline std::string ObjectLogText(CAddin2Xml* object) {
  const std::string bytes = hubtest::ReadFile(WideToUtf8(object->GetObjectLog().Path()));
  std::string text;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i];
  return text;
}

// While it lives, the class cannot be made in this process: its creation fails with `status`
// (a class object registered in the process is asked before the registry).
struct RefusedClass {
  RefusedClass(REFCLSID clsid, HRESULT status) {
    ComPtr<IClassFactory> factory = MakeClassFactory([status](REFIID, void** ppv) {
      *ppv = nullptr;
      return status;
    });
    registered = CoRegisterClassObject(clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }
  ~RefusedClass() {
    if (cookie) CoRevokeClassObject(cookie);
  }
  RefusedClass(const RefusedClass&) = delete;
  RefusedClass& operator=(const RefusedClass&) = delete;
  HRESULT registered = E_FAIL;
  DWORD cookie = 0;
};

class ObjectTest : public checkout_test::CheckOutTest {
 protected:
  void SetUp() override {
    CheckOutTest::SetUp();
    if (HasFatalFailure()) return;
    // The attribute dialog sends its requests to this server, for the user jsmith.
    outside::ConnectSettings settings;
    settings.sessionOpen = true;
    settings.info = L"<Session><User>jsmith</User></Session>";
    settings.configDetails = {{L"ServerName", Host()}, {L"PortNumber", PortText()}};
    outside::SetConnectState(settings);
  }

  // The bodies of the requests of a method the server received, in order.
  std::vector<std::string> BodiesOf(const std::string& method) const {
    std::vector<std::string> out;
    for (const pdmserver::ReceivedRequest& r : server_.Requests())
      for (const std::string& m : r.methodNames)
        if (m == method) out.push_back(r.body);
    return out;
  }

  void PutObject(pdmserver::Object object) {
    std::lock_guard lock(server_.StoreMutex());
    server_.GetStore().Put(std::move(object));
  }
  void AddLink(pdmserver::Link link) {
    std::lock_guard lock(server_.StoreMutex());
    server_.GetStore().AddLink(std::move(link));
  }
  std::vector<pdmserver::Link> LinksFrom(const std::string& key, const std::string& revision) {
    std::lock_guard lock(server_.StoreMutex());
    std::vector<pdmserver::Link> out;
    for (const pdmserver::Link* l : server_.GetStore().LinksFrom(key, revision)) out.push_back(*l);
    return out;
  }
  std::string Attribute(const std::string& type, const std::string& key, const std::string& revision,
                        const std::string& name) {
    auto object = Stored(type, key, revision);
    if (!object) return "(no object)";
    auto it = object->attributes.find(name);
    return it == object->attributes.end() ? "(none)" : it->second;
  }
};

}  // namespace object_test
