// Connection points: how an object fires events to the sinks its clients advise.
//
// A source mixes ConnectionPointContainerImpl into its ComObject, declares its outgoing interfaces
// in its constructor (AddConnectionPoint) and fires by DISPID:
//
//   class Callback : public ComObject<DispatchImpl<ICallback>, ConnectionPointContainerImpl> {
//    public:
//     Callback() { AddConnectionPoint(DIID_ICallbackEvents); }
//     HRESULT OpenFile(...) override { FireEvent(DIID_ICallbackEvents, 1, args); ... }
//   };
//
// A client advises a sink (any object answering the outgoing interface's IID with an IDispatch;
// EventSink below is a ready one) with Advise(source, sink, iid, &cookie).
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/Object.h"

struct IConnectionPointContainer;
struct IConnectionPoint;

struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};

struct IEnumConnections : IUnknown {
  static constexpr IID kIid = MakeGuid("{B196B287-BAB4-101A-B69C-00AA00341D07}");
  virtual HRESULT Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) = 0;
  virtual HRESULT Skip(ULONG cConnections) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnections** ppEnum) = 0;

 protected:
  ~IEnumConnections() = default;
};

struct IConnectionPoint : IUnknown {
  static constexpr IID kIid = MakeGuid("{B196B286-BAB4-101A-B69C-00AA00341D07}");
  virtual HRESULT GetConnectionInterface(IID* pIID) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
  virtual HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
  virtual HRESULT Unadvise(DWORD dwCookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;

 protected:
  ~IConnectionPoint() = default;
};

struct IEnumConnectionPoints : IUnknown {
  static constexpr IID kIid = MakeGuid("{B196B285-BAB4-101A-B69C-00AA00341D07}");
  virtual HRESULT Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) = 0;
  virtual HRESULT Skip(ULONG cConnections) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** ppEnum) = 0;

 protected:
  ~IEnumConnectionPoints() = default;
};

struct IConnectionPointContainer : IUnknown {
  static constexpr IID kIid = MakeGuid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
  virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

// One outgoing interface of a source. It lives inside its container and shares its reference
// count, so a client holding the point keeps the source alive.
class ConnectionPoint final : public IConnectionPoint {
 public:
  ConnectionPoint(IConnectionPointContainer* container, const IID& iid);
  ~ConnectionPoint();
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  // IUnknown: references go to the container.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IConnectionPoint. Advise asks the sink for the outgoing interface (CONNECT_E_CANNOTCONNECT
  // when it has none) and hands out a cookie that is non-zero and unique in the process; Unadvise
  // of an unknown cookie is CONNECT_E_NOCONNECTION.
  HRESULT GetConnectionInterface(IID* pIID) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
  HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
  HRESULT Unadvise(DWORD dwCookie) override;
  HRESULT EnumConnections(IEnumConnections** ppEnum) override;

  const IID& Iid() const { return iid_; }
  // Sinks advised now.
  std::size_t ConnectionCount() const;
  // The most sinks that were ever advised at the same time (sources that answer differently once
  // several clients have listened read it).
  std::size_t PeakConnectionCount() const;
  // The sinks advised now, in advise order (AddRef'd, as the outgoing interface's pointer).
  std::vector<ComPtr<IUnknown>> Sinks() const;

  // Fires an event: Invoke(id, DISPATCH_METHOD) on every sink advised when the firing starts, in
  // advise order, with `args` in natural order (not consumed). No lock is held while a sink runs:
  // a sink may unadvise itself or another sink (which is then not called) or advise a new one
  // (called from the next firing on). A failing sink does not stop the others. `withResult` passes
  // a result VARIANT to each sink, cleared after it. Returns how many sinks were called.
  int Fire(DISPID id, std::span<const VARIANT> args, bool withResult = false);
  int Fire(DISPID id, std::initializer_list<_variant_t> args, bool withResult = false) {
    std::vector<VARIANT> plain(args.begin(), args.end());
    return Fire(id, std::span<const VARIANT>(plain), withResult);
  }
  // The same, with the arguments checked and converted against the member of the outgoing
  // interface's table (DISP_E_BADPARAMCOUNT / DISP_E_TYPEMISMATCH in *hr; nothing fired then).
  int Fire(const DispatchTable& events, DISPID id, std::span<const VARIANT> args, HRESULT* hr = nullptr);

 private:
  struct Connection {
    DWORD cookie;
    ComPtr<IUnknown> sink;
  };
  IConnectionPointContainer* container_;  // not counted: the container owns this point
  IID iid_;
  mutable std::mutex mu_;
  std::vector<Connection> connections_;
  std::size_t peak_ = 0;
};

// The IConnectionPointContainer mix-in for ComObject<...>.
class ConnectionPointContainerImpl : public IConnectionPointContainer {
 public:
  using Interface = IConnectionPointContainer;

  HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

  // The point of an outgoing interface, or null.
  ConnectionPoint* FindPoint(const IID& iid) const;
  // Fires on the point of `iid` (see ConnectionPoint::Fire); 0 when there is no such point.
  int FireEvent(const IID& iid, DISPID id, std::span<const VARIANT> args, bool withResult = false);
  int FireEvent(const IID& iid, DISPID id, std::initializer_list<_variant_t> args, bool withResult = false) {
    std::vector<VARIANT> plain(args.begin(), args.end());
    return FireEvent(iid, id, std::span<const VARIANT>(plain), withResult);
  }

 protected:
  ConnectionPointContainerImpl() = default;
  ~ConnectionPointContainerImpl() = default;
  // Declares an outgoing interface; call from the constructor.
  ConnectionPoint& AddConnectionPoint(const IID& iid);

 private:
  std::vector<std::unique_ptr<ConnectionPoint>> points_;
};

// Advises `sink` on the connection point of `iid` of `source` (QueryInterface for the container,
// FindConnectionPoint, Advise); Unadvise undoes it.
HRESULT Advise(IUnknown* source, IUnknown* sink, REFIID iid, DWORD* cookie);
HRESULT Unadvise(IUnknown* source, REFIID iid, DWORD cookie);

// A sink on another object's outgoing interface: an IDispatch whose handlers are registered per
// DISPID and that answers QueryInterface for the outgoing interface's IID. A handler receives the
// arguments in natural order (by-reference ones can be written through) and returns S_OK or void.
// An event without a handler answers DISP_E_MEMBERNOTFOUND; named arguments DISP_E_NONAMEDARGS.
// With a table of the outgoing interface, names resolve too (GetIDsOfNames, On(name, ...)).
class EventSink : public ComObject<IDispatch> {
 public:
  using Handler = std::function<HRESULT(std::span<VARIANT> args)>;

  explicit EventSink(const IID& outgoing, const DispatchTable* events = nullptr);

  // Registers (or replaces) the handler of an event. Callable while events arrive.
  template <class F>
  void On(DISPID id, F&& handler) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&, std::span<VARIANT>>>) {
      SetHandler(id, [h = std::forward<F>(handler)](std::span<VARIANT> args) mutable {
        h(args);
        return S_OK;
      });
    } else {
      SetHandler(id, Handler(std::forward<F>(handler)));
    }
  }
  // By event name, through the table; false when the table does not know the name.
  template <class F>
  bool On(std::wstring_view name, F&& handler) {
    DISPID id = events_ ? events_->IdOfName(name) : DISPID_UNKNOWN;
    if (id == DISPID_UNKNOWN) return false;
    On(id, std::forward<F>(handler));
    return true;
  }

  // Connects to / disconnects from a source. While connected the sink holds the source; call
  // Disconnect (a handler may) to break the cycle.
  HRESULT Connect(IUnknown* source);
  HRESULT Disconnect();
  DWORD Cookie() const;

  const IID& Outgoing() const { return outgoing_; }

  HRESULT GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                 VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

 protected:
  HRESULT QueryExtraInterface(REFIID riid, void** ppv) override;

 private:
  void SetHandler(DISPID id, Handler handler);

  IID outgoing_;
  const DispatchTable* events_;
  mutable std::mutex mu_;
  std::map<DISPID, std::shared_ptr<Handler>> handlers_;
  ComPtr<IUnknown> source_;
  DWORD cookie_ = 0;
};
