// Test double of an outside component: an IDispatch that knows a configured set of member names
// (resolved without regard to case, as automation objects do), records every name lookup and every
// invocation with its arguments and their VARIANT types, and answers with a configured result.
// For tests only.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Platform/Com/Object.h"
#include "Platform/OleAuto/OleAuto.h"

struct RecordedCall {
  std::wstring name;
  DISPID id = 0;
  WORD flags = 0;
  std::vector<VARTYPE> types;    // natural order (first argument first)
  std::vector<_variant_t> args;  // copies, natural order (by-reference arguments as references)
  VARTYPE lastFirstType = 0;     // the type in rgvarg[0]: the callee's view of the last argument
  UINT namedCount = 0;
  DISPID namedId = 0;
  bool wantsResult = false;
};

class RecordingDispatch : public ComObject<IDispatch> {
 public:
  using Handler = std::function<void(DISPPARAMS*)>;

  // A member the object knows.
  RecordingDispatch& Member(const std::wstring& name) {
    if (IdOf(name) < 0) names_.push_back(name);
    return *this;
  }
  // The result (and status) of a member, for every kind of invocation.
  RecordingDispatch& Returns(const std::wstring& name, const _variant_t& result, HRESULT hr = S_OK) {
    Member(name);
    answers_[IdOf(name)] = {result, hr};
    return *this;
  }
  // A status for one kind of invocation of a member (DISPATCH_PROPERTYPUTREF, say).
  RecordingDispatch& FailsFor(const std::wstring& name, WORD flags, HRESULT hr) {
    Member(name);
    failures_[{IdOf(name), flags}] = hr;
    return *this;
  }
  // Code run with the arguments (the callee writing its by-reference arguments).
  RecordingDispatch& OnCall(const std::wstring& name, Handler handler) {
    Member(name);
    handlers_[IdOf(name)] = std::move(handler);
    return *this;
  }
  // What GetIDsOfNames answers for a known name (S_FALSE to test a success that is not S_OK).
  RecordingDispatch& LookupAnswers(HRESULT hr) {
    lookupAnswer_ = hr;
    return *this;
  }

  int LookupsOf(const std::wstring& exactName) const {
    auto found = lookups_.find(exactName);
    return found == lookups_.end() ? 0 : found->second;
  }
  const std::vector<RecordedCall>& Calls() const { return calls_; }
  ULONG Refs() const { return RefCount(); }

  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1 || !names || !ids) return E_INVALIDARG;
    std::wstring name = names[0] ? names[0] : L"";
    ++lookups_[name];
    DISPID id = IdOf(name);
    ids[0] = id < 0 ? DISPID_UNKNOWN : id;
    if (id < 0) return DISP_E_UNKNOWNNAME;
    return lookupAnswer_;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    if (id < 0 || id >= static_cast<DISPID>(names_.size())) return DISP_E_MEMBERNOTFOUND;
    RecordedCall call;
    call.name = names_[id];
    call.id = id;
    call.flags = flags;
    call.wantsResult = result != nullptr;
    call.namedCount = params->cNamedArgs;
    if (params->cNamedArgs) call.namedId = params->rgdispidNamedArgs[0];
    if (params->cArgs) call.lastFirstType = params->rgvarg[0].vt;
    for (UINT i = params->cArgs; i-- > 0;) {
      call.types.push_back(params->rgvarg[i].vt);
      call.args.emplace_back(params->rgvarg[i]);
    }
    calls_.push_back(call);
    auto handler = handlers_.find(id);
    if (handler != handlers_.end()) handler->second(params);
    auto failure = failures_.find({id, flags});
    if (failure != failures_.end()) return failure->second;
    auto answer = answers_.find(id);
    if (answer == answers_.end()) return S_OK;
    if (result && SUCCEEDED(answer->second.hr)) VariantCopy(result, &answer->second.result);
    return answer->second.hr;
  }

 private:
  DISPID IdOf(const std::wstring& name) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (EqualsNoCase(names_[i], name)) return static_cast<DISPID>(i);
    }
    return -1;
  }

  struct Answer {
    _variant_t result;
    HRESULT hr = S_OK;
  };
  std::vector<std::wstring> names_;
  std::map<DISPID, Answer> answers_;
  std::map<std::pair<DISPID, WORD>, HRESULT> failures_;
  std::map<DISPID, Handler> handlers_;
  std::map<std::wstring, int> lookups_;
  std::vector<RecordedCall> calls_;
  HRESULT lookupAnswer_ = S_OK;
};
