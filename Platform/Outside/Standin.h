// Scriptable stand-ins for the client product's COM components.
//
// A stand-in class is a named list of dispatch members (name, kind, argument types, result type).
// Its objects answer exactly those members by name through IDispatch and nothing else:
//   - GetIDsOfNames knows the member names (case-insensitive, as dispatch objects are);
//   - Invoke checks the invocation kind, the number of arguments and the type of each argument
//     strictly (a string must arrive as VT_BSTR, a flag as VT_I2, an object as VT_DISPATCH; a
//     VARIANT argument takes any value), answering DISP_E_MEMBERNOTFOUND, DISP_E_BADPARAMCOUNT or
//     DISP_E_TYPEMISMATCH (with the argument's position in rgvarg) when the caller got it wrong;
//   - every accepted call is appended to the class's call log with copies of its arguments and
//     the result it answered, so that a test reads what the suite asked of the component.
//
// What a member answers comes, first found, from:
//   1. a failure the test scripted for it (Fail): the call answers that HRESULT;
//   2. a handler the test set (On); else a fixed result the test set for the call's first
//      argument (SetResultFor), else for every call (SetResult);
//   3. the component's own behaviour (a handler the component's definition installed);
//   4. for a property read, the value last written to the property of the same name on that object;
//   5. the zero of the result type (VARIANT_FALSE, 0, an empty text, a null object, an empty table).
// A property write first stores its value on the object (step 4 reads it back). Scripted output
// values (SetOutArgument) are written through the by-reference arguments after a successful call.
// A member can be hidden (Hide) so that the object no longer knows its name. A write may come as
// DISPATCH_PROPERTYPUTREF when its value is an object, an array or a reference and the member
// takes a VARIANT or an object; a failure answered with an EXCEPINFO comes as DISP_E_EXCEPTION
// with the code in its scode.
//
// State is per class and process-wide, since the suite creates the components itself: tests reach
// a class through Standin(name), and ResetStandins() forgets every log and script.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"
#include "Platform/OleAuto/Wrappers.h"

namespace outside {

enum class MemberKind { Method, Read, Write, IndexedRead };

// One dispatch member of a stand-in class. `args` in the order the member receives them;
// VT_VARIANT accepts any value; VT_BYREF | t is a by-reference argument of type t.
struct MemberDecl {
  std::wstring name;
  MemberKind kind = MemberKind::Method;
  std::vector<VARTYPE> args;
  VARTYPE result = VT_EMPTY;  // VT_EMPTY: the member has no result of its own
};

// One call as the component received it. The log holds no object: an object among the arguments
// or the result, or in a table of VARIANTs, is kept as its address only (RecordedObject), and a table
// of objects keeps null ones, so that a logged call keeps nothing alive, nor the process serving it.
struct StandinCallRecord {
  int instance = 0;                 // which object of the class (1 for the first created)
  std::wstring member;
  WORD flags = 0;                   // the DISPATCH_ flags of the invocation
  std::vector<VARTYPE> types;       // the type of each argument as it came (VT_BYREF kept)
  std::vector<_variant_t> args;     // copies of the values, natural order, read through references
  _variant_t result;                // what was answered (empty for a failed call)
  HRESULT hr = S_OK;
};

// The address of the object a logged value stood for (VT_UI8 in the log), or null for any other
// value (a null object is logged as it came).
const void* RecordedObject(const VARIANT& logged);

class StandinObject;

// What a handler sees of one call: the object, its arguments in natural order (by-reference ones
// can be written through), and the result to fill.
struct StandinCall {
  StandinObject& self;
  const MemberDecl& member;
  std::span<VARIANT> args;
  _variant_t result;
  // Why a failing call failed, for the caller's error description (empty: a general text).
  std::wstring error = {};

  // The value of argument i, read through a reference.
  _variant_t Arg(std::size_t i) const;
  std::wstring ArgText(std::size_t i) const;  // a VT_BSTR argument's text, else empty
};
using StandinHandler = std::function<HRESULT(StandinCall&)>;

// A class of stand-in objects: its members, its call log and its script.
class StandinClass {
 public:
  StandinClass(std::wstring name, std::vector<MemberDecl> members, std::vector<IID> outgoing = {});

  const std::wstring& Name() const { return name_; }
  const std::vector<MemberDecl>& Members() const { return members_; }
  const std::vector<IID>& Outgoing() const { return outgoing_; }
  // The member of that name (case-insensitive) and kind, or null.
  const MemberDecl* FindMember(std::wstring_view name, MemberKind kind) const;

  // ---- the test's script ----
  void SetResult(std::wstring_view member, const _variant_t& value);
  // The result for one value of the first argument (an indexed read or a method keyed by text).
  void SetResultFor(std::wstring_view member, std::wstring_view firstArg, const _variant_t& value);
  void On(std::wstring_view member, StandinHandler handler);
  void Fail(std::wstring_view member, HRESULT hr);
  // Written through by-reference argument `index` (natural order) after the member ran.
  void SetOutArgument(std::wstring_view member, std::size_t index, const _variant_t& value);
  void Hide(std::wstring_view member);
  bool IsHidden(std::wstring_view member) const;
  // Named lists and values the component's behaviour reads (the query window's search objects...).
  void SetList(std::wstring_view name, std::vector<std::wstring> items);
  std::vector<std::wstring> List(std::wstring_view name, std::vector<std::wstring> fallback = {}) const;
  void SetValue(std::wstring_view name, const _variant_t& value);
  _variant_t Value(std::wstring_view name, const _variant_t& fallback = _variant_t()) const;

  // ---- the component's own behaviour (installed by its definition, kept across resets) ----
  void Behave(std::wstring_view member, StandinHandler handler);

  // ---- the call log ----
  std::vector<StandinCallRecord> Calls() const;
  std::vector<StandinCallRecord> CallsOf(std::wstring_view member) const;
  // Member names in call order, for a quick look at a sequence.
  std::vector<std::wstring> CallNames() const;
  void ClearCalls();

  // ---- objects ----
  int CreatedCount() const;
  // The object created last that is still alive, or null.
  ComPtr<StandinObject> LastInstance() const;

  // Forgets the log and the script (the behaviour stays).
  void Reset();

 private:
  friend class StandinObject;
  struct Script;
  int Enroll(StandinObject* object);
  void Withdraw(StandinObject* object);
  void Record(StandinCallRecord record);

  std::wstring name_;
  std::vector<MemberDecl> members_;
  std::vector<IID> outgoing_;
  mutable std::mutex mu_;
  std::unique_ptr<Script> script_;
  std::map<std::wstring, StandinHandler> behaviour_;  // by upper-case member name
  std::vector<StandinCallRecord> calls_;
  std::vector<StandinObject*> live_;
  int created_ = 0;
};

// An object of a stand-in class. It also is a connection-point container for the class's
// outgoing interfaces.
class StandinObject : public ComObject<IDispatch, ConnectionPointContainerImpl> {
 public:
  explicit StandinObject(StandinClass& cls);
  ~StandinObject() override;

  StandinClass& Class() const { return cls_; }
  int Instance() const { return instance_; }

  // The object's properties: what writes stored, and what the component set up.
  void SetProperty(std::wstring_view name, const _variant_t& value);
  _variant_t Property(std::wstring_view name) const;
  bool HasProperty(std::wstring_view name) const;
  // A dependent object kept by this one (created once, then the same one answered).
  ComPtr<StandinObject> Child(std::wstring_view name, const std::function<ComPtr<StandinObject>()>& make);

  // Fires an event of outgoing interface `iid` to the advised sinks; how many were called.
  int Fire(const IID& iid, DISPID id, std::span<const VARIANT> args);

  HRESULT GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                 VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

 private:
  HRESULT Answer(const MemberDecl& decl, StandinCall& call);

  StandinClass& cls_;
  int instance_;
  mutable std::mutex mu_;
  std::map<std::wstring, _variant_t> properties_;  // by upper-case name
  std::map<std::wstring, ComPtr<StandinObject>> children_;
};

// The stand-in class of a name (a ProgID, or the name of a dependent object such as
// "vixquery.QueryResults"); aborts the test with a clear message for an unknown name.
StandinClass& Standin(std::wstring_view name);
StandinClass* FindStandin(std::wstring_view name);
// Every class, in definition order.
std::vector<StandinClass*> AllStandins();
// Forgets every class's log and script, and the connection component's state.
void ResetStandins();

// A new object of a class.
ComPtr<StandinObject> CreateStandin(std::wstring_view name);

// The answers a program that a test starts (or has started, as a local server) gives: the file that
// the setting PLATFORM_OUTSIDE_SCRIPT names (the program's own first, GetProgramSetting in
// Platform/Win/Env.h) holds lines of tab-separated fields
//   <class name> <member> <first argument, or empty> <kind> <value>...
// each of which sets a member's result as SetResult (SetResultFor with a first argument) does; the
// kind is "text" (one value), "list" (a list of texts, the values), "flag" ("true" or "false") or
// "long". Blank lines and lines beginning "#" are skipped; a line that cannot be read changes nothing
// and is reported on the standard error. Every call of a stand-in first takes the lines added to the
// file since (whole lines only), so a test may change the answers as the program runs. Nothing
// happens without the setting.
void ApplyEnvironmentAnswers();

// ---- helpers for values the components exchange ----
// A table as the suite reads it: dimension 1 the column, dimension 2 the row, zero-based,
// VT_ARRAY | elementVt (VT_BSTR or VT_VARIANT holding texts).
_variant_t MakeTable(const std::vector<std::vector<std::wstring>>& rows, VARTYPE elementVt = VT_VARIANT);
// A one-dimensional, zero-based list of texts.
_variant_t MakeList(const std::vector<std::wstring>& items, VARTYPE elementVt = VT_BSTR);
// The rows of a two-dimensional table (cells that are not texts read as empty); empty for anything else.
std::vector<std::vector<std::wstring>> ReadTable(const VARIANT& v);
std::vector<std::wstring> ReadList(const VARIANT& v);
// A flag as the components answer it.
inline _variant_t Flag(bool value) { return _variant_t(value); }

namespace detail {
// Adds a class to the process's list (each component's file defines its own classes).
StandinClass& Define(std::wstring name, std::vector<MemberDecl> members, std::vector<IID> outgoing = {});
void DefineConnect();
void DefineQueryWindow();
void DefineClientComponents();
void DefineAttributesDialog();
void DefineStore();
void ResetConnectState();
void ResetQueryWindowState();
void ResetClientComponentsState();
}  // namespace detail

}  // namespace outside
