// Proxies: this process's stand-ins for objects of another process.
//
// A proxy is an object of its own (one identity, its own reference count) whose every call goes
// to the object it stands for as a dispatch call (Channel.h). It answers QueryInterface as that
// object does, asking it once per interface, and hands out a face per interface:
//  - IUnknown and IDispatch: Invoke and GetIDsOfNames travel as they are;
//  - an interface whose dispatch table is known here (RegisterDispatchInterface): a face whose
//    vtable is laid out from the table's entries, so that C++ callers call the interface's members
//    directly; each member travels as an Invoke of its DISPID with its arguments as VARIANTs;
//  - the layer's own interfaces of activation and events, which have no dispatch table:
//    IClassFactory, IConnectionPointContainer and IConnectionPoint.
// Other interfaces are not offered (E_NOINTERFACE), even when the object has them.
//
// A face's vtable follows the Itanium C++ ABI (GCC and Clang on Linux): the slots in declaration
// order, the type's information before them. An interface must have external linkage: a compiler
// that sees every class of a hierarchy with internal linkage may call their members directly, past
// the vtable.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <initializer_list>
#include <vector>

#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/Unknown.h"
#include "Platform/OleAuto/Variant.h"

struct DispProxyParam;

namespace remote {

class Channel;
struct FaceLayout;
class Proxy;
class TearOffBase;

// The face of one interface: what an interface pointer of a proxy points at. Its vtable is the
// interface's, built from its dispatch table (or IDispatch's).
struct Face {
  const void* const* vtable;
  Proxy* proxy;
  IID iid;
  const FaceLayout* layout;
};

class Proxy {
 public:
  // A proxy of the peer's object `id` with one reference, holding the one reference the peer lent.
  // `dispatch`: the object is known to have IDispatch.
  static Proxy* Create(std::shared_ptr<Channel> channel, std::uint64_t id, bool dispatch);

  // The IUnknown (and IDispatch) face; no reference is added.
  IUnknown* Identity() { return reinterpret_cast<IUnknown*>(&base_); }
  Channel& GetChannel() const { return *channel_; }
  std::uint64_t Id() const { return id_; }

  HRESULT QueryInterface(REFIID riid, void** ppv);
  ULONG AddRef() { return refs_.fetch_add(1) + 1; }
  ULONG Release();
  // A reference unless the proxy is already going (for the channel's table).
  bool TryAddRef();
  // The peer lent one more reference with the object.
  void AddLent(bool dispatch);

  // ---- Calls -------------------------------------------------------------------------------------
  HRESULT GetIDsOfNames(const IID& iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);
  // IDispatch::Invoke through the face of `iid`: by-reference arguments get the values the
  // object left in them.
  HRESULT Invoke(const IID& iid, DISPID id, WORD flags, LCID lcid, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* argErr);
  // A call of a C++ member through a face (DispatchTable.h, CallThroughProxy).
  HRESULT CallMember(const Face& face, int slot, VARIANT* args, const DispProxyParam* params);
  // A method of an interface without dispatch table: `args` in, `outs` back.
  HRESULT CallMethod(const IID& iid, std::uint32_t method, std::initializer_list<VARIANT> args,
                     std::vector<VARIANT>* outs);

 private:
  struct Extra;

  Proxy(std::shared_ptr<Channel> channel, std::uint64_t id, bool dispatch);
  ~Proxy();
  // Whether the object has the interface (asked once).
  HRESULT Supports(const IID& iid);

  std::atomic<ULONG> refs_{1};
  std::atomic<std::uint32_t> lent_{1};
  std::shared_ptr<Channel> channel_;
  std::uint64_t id_;
  Face base_;
  std::mutex mu_;
  std::unordered_map<IID, HRESULT> answers_;
  std::unique_ptr<Extra> extra_;  // faces made on demand
};

// The proxy behind an interface pointer of this process, or null when it is not a proxy. `hold`
// keeps it alive for the caller.
Proxy* ProxyOf(IUnknown* object, ComPtr<IUnknown>& hold);

// Calls a method of an interface without dispatch table of the peer's object `object` (0: the peer
// process itself): `args` in, `outs` back (the caller clears them).
HRESULT CallMethod(Channel& channel, std::uint64_t object, const IID& iid, std::uint32_t method,
                   std::initializer_list<VARIANT> args, std::vector<VARIANT>* outs);

}  // namespace remote
