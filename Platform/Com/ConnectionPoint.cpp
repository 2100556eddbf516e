/*
 * Lets an object fire events to sinks that clients advise, and lets a client receive such events.
 * Each ConnectionPoint keeps its cookie and sink pairs under a mutex and passes AddRef/Release to
 * its container. ConnectionPointContainerImpl owns the points and finds them by IID. The free
 * Advise/Unadvise reach a point through QueryInterface for the container and FindConnectionPoint.
 * EventSink uses those helpers to connect itself, and its Invoke hands each event to the handler
 * registered for that DISPID. Fire copies the cookie list under the lock and then calls each sink
 * with no lock held.
 */
#include "Platform/Com/ConnectionPoint.h"

#include <algorithm>
#include <atomic>

#include "Platform/OleAuto/Locale.h"

namespace {

// Cookies are unique in the process, so a cookie from one point never unadvises on another.
DWORD NextCookie() {
  // fetch_add returns the old value, so the first cookie is 1. On wrap, old 0xFFFFFFFF plus 1
  // gives 0, which the loop skips, so the next cookie is 1. Zero stays free to mean "no
  // connection" for Advise and Unadvise.
  static std::atomic<DWORD> next{0};
  DWORD c;
  do {
    c = next.fetch_add(1) + 1;
  } while (c == 0);
  return c;
}

// Copy policy for SnapshotEnum. Copy gives each CONNECTDATA its own reference on the sink. Destroy
// releases it and nulls the pointer, so a second Destroy does nothing.
struct ConnectDataCopy {
  struct Stored {
    ComPtr<IUnknown> sink;
    DWORD cookie;
  };
  static HRESULT Copy(CONNECTDATA* dest, const Stored* src) {
    dest->pUnk = src->sink.get();
    if (dest->pUnk) dest->pUnk->AddRef();
    dest->dwCookie = src->cookie;
    return S_OK;
  }
  static void Destroy(CONNECTDATA* d) {
    if (d->pUnk) d->pUnk->Release();
    d->pUnk = nullptr;
  }
};
using EnumConnectionsImpl = SnapshotEnum<IEnumConnections, CONNECTDATA, ConnectDataCopy::Stored, ConnectDataCopy>;

// Copy policy for handing out points. Each AddRef or Release here reaches the point's container,
// since the point forwards them.
struct ConnectionPointCopy {
  static HRESULT Copy(IConnectionPoint** dest, IConnectionPoint* const* src) {
    *dest = *src;
    if (*dest) (*dest)->AddRef();
    return S_OK;
  }
  static void Destroy(IConnectionPoint** p) {
    if (*p) (*p)->Release();
    *p = nullptr;
  }
};
// The points are not counted separately: the enumerator holds the container, which owns them.
using EnumPointsImpl = SnapshotEnum<IEnumConnectionPoints, IConnectionPoint*, IConnectionPoint*, ConnectionPointCopy>;

}  // namespace

// ---- ConnectionPoint ------------------------------------------------------------------------

ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, const IID& iid)
    : container_(container), iid_(iid) {}

ConnectionPoint::~ConnectionPoint() = default;

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IUnknown::kIid || riid == IConnectionPoint::kIid) {
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The point has no count of its own and lives as long as the container's points_ does. A client
// holding the point therefore holds the whole source.
ULONG ConnectionPoint::AddRef() { return container_->AddRef(); }
ULONG ConnectionPoint::Release() { return container_->Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* pIID) {
  if (!pIID) return E_POINTER;
  *pIID = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  if (!ppCPC) return E_POINTER;
  *ppCPC = container_;
  container_->AddRef();
  return S_OK;
}

// The cookie is zeroed first, so the caller sees 0 after any failure. The stored pointer is
// whatever the sink answers for iid_, and Fire later treats it as an IDispatch.
HRESULT ConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  if (pdwCookie) *pdwCookie = 0;
  if (!pUnkSink || !pdwCookie) return E_POINTER;
  ComPtr<IUnknown> sink;
  if (FAILED(pUnkSink->QueryInterface(iid_, reinterpret_cast<void**>(sink.put()))) || !sink)
    return CONNECT_E_CANNOTCONNECT;
  DWORD cookie = NextCookie();
  {
    std::lock_guard<std::mutex> lock(mu_);
    connections_.push_back({cookie, std::move(sink)});
    // peak_ is updated under the same lock as the push, so it never lags behind the connection
    // list.
    peak_ = std::max(peak_, connections_.size());
  }
  *pdwCookie = cookie;
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD dwCookie) {
  ComPtr<IUnknown> released;  // released after the lock is left: the sink's destructor may call back
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = std::find_if(connections_.begin(), connections_.end(),
                           [&](const Connection& c) { return c.cookie == dwCookie; });
    // Erasing keeps the other entries in advise order, which Fire and Sinks depend on.
    if (dwCookie == 0 || it == connections_.end()) return CONNECT_E_NOCONNECTION;
    released = std::move(it->sink);
    connections_.erase(it);
  }
  return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
  if (!ppEnum) return E_POINTER;
  auto items = std::make_shared<EnumConnectionsImpl::Items>();
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The snapshot takes its own sink references, so later Advise or Unadvise calls leave an
    // enumerator's contents unchanged.
    for (const Connection& c : connections_) items->push_back({c.sink, c.cookie});
  }
  *ppEnum = CreateInstance<EnumConnectionsImpl>(std::shared_ptr<const EnumConnectionsImpl::Items>(items)).Detach();
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

std::size_t ConnectionPoint::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_.size();
}

std::size_t ConnectionPoint::PeakConnectionCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return peak_;
}

std::vector<ComPtr<IUnknown>> ConnectionPoint::Sinks() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<ComPtr<IUnknown>> sinks;
  for (const Connection& c : connections_) sinks.push_back(c.sink);
  return sinks;
}

int ConnectionPoint::Fire(DISPID id, std::span<const VARIANT> args, bool withResult) {
  std::vector<DWORD> cookies;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the cookies are copied, so a sink advised during this firing is not called until the
    // next one.
    for (const Connection& c : connections_) cookies.push_back(c.cookie);
  }
  // Shallow copies in reverse order: the sinks read them, references reach the caller's storage.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  int called = 0;
  for (DWORD cookie : cookies) {
    ComPtr<IUnknown> sink;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The sink is looked up again by cookie for each call, so a sink unadvised by an earlier
      // handler is skipped. The ComPtr copy keeps it alive even if it unadvises during its own
      // call. With cookies 4, 7 and 9, if sink 4 unadvises 7, Fire returns 2.
      for (const Connection& c : connections_)
        if (c.cookie == cookie) sink = c.sink;
    }
    if (!sink) continue;  // unadvised while an earlier sink ran
    // The pointer answered for a dispatch interface's IID is that interface's IDispatch.
    IDispatch* disp = reinterpret_cast<IDispatch*>(sink.get());
    // rgvarg expects the last argument first. For args (a, b, c), reversed holds [c, b, a].
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    VARIANT result;
    VariantInit(&result);
    // Invoke's HRESULT is not checked, so a failing sink is still counted and the loop goes on.
    disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, withResult ? &result : nullptr,
                 nullptr, nullptr);
    // result starts as VT_EMPTY, so clearing it is harmless when no result was requested.
    VariantClear(&result);
    ++called;
  }
  return called;
}

// A missing member, or arguments that fail to coerce, return 0 with the error in *hr. Otherwise
// *hr stays S_OK even when no sink is advised.
int ConnectionPoint::Fire(const DispatchTable& events, DISPID id, std::span<const VARIANT> args, HRESULT* hr) {
  if (hr) *hr = S_OK;
  const DispMember* member = events.Find(id, DispKind::Method);
  if (!member) {
    if (hr) *hr = DISP_E_MEMBERNOTFOUND;
    return 0;
  }
  std::vector<VARIANT> coerced(args.size());
  HRESULT result = CoerceEventArguments(*member, args, coerced);
  if (FAILED(result)) {
    if (hr) *hr = result;
    return 0;
  }
  // A result VARIANT is passed only when the member declares a result type. The converted copies
  // belong to this call and are cleared afterwards.
  int called = Fire(id, coerced, member->ResultType() != VT_EMPTY);
  for (VARIANT& v : coerced) VariantClear(&v);
  return called;
}

// ---- ConnectionPointContainerImpl --------------------------------------------------------------

ConnectionPoint& ConnectionPointContainerImpl::AddConnectionPoint(const IID& iid) {
  // The point gets the IConnectionPointContainer view of this object, so its AddRef/Release reach
  // the ComObject's count. unique_ptr keeps each point's address fixed while points_ grows.
  points_.push_back(std::make_unique<ConnectionPoint>(static_cast<IConnectionPointContainer*>(this), iid));
  return *points_.back();
}

ConnectionPoint* ConnectionPointContainerImpl::FindPoint(const IID& iid) const {
  // A linear search that returns the first match, so a second point added for the same IID is
  // never found.
  for (const auto& p : points_)
    if (p->Iid() == iid) return p.get();
  return nullptr;
}

HRESULT ConnectionPointContainerImpl::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  if (!ppEnum) return E_POINTER;
  auto items = std::make_shared<EnumPointsImpl::Items>();
  // Raw pointers are stored. The enumerator also receives a reference to the container, which
  // keeps these points alive.
  for (const auto& p : points_) items->push_back(p.get());
  *ppEnum = CreateInstance<EnumPointsImpl>(std::shared_ptr<const EnumPointsImpl::Items>(items),
                                           ComPtr<IUnknown>(static_cast<IConnectionPointContainer*>(this)))
                .Detach();
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

HRESULT ConnectionPointContainerImpl::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (!ppCP) return E_POINTER;
  *ppCP = nullptr;
  ConnectionPoint* p = FindPoint(riid);
  if (!p) return CONNECT_E_NOCONNECTION;
  // This counts on the container, since the point forwards AddRef.
  p->AddRef();
  *ppCP = p;
  return S_OK;
}

int ConnectionPointContainerImpl::FireEvent(const IID& iid, DISPID id, std::span<const VARIANT> args,
                                            bool withResult) {
  ConnectionPoint* p = FindPoint(iid);
  // An unknown IID gives 0, the same as a point with no sinks.
  return p ? p->Fire(id, args, withResult) : 0;
}

// ---- helpers ----------------------------------------------------------------------------------

namespace {

// The source's connection point for the outgoing interface `iid`.
HRESULT PointOf(IUnknown* source, REFIID iid, IConnectionPoint** point) {
  ComPtr<IConnectionPointContainer> container;
  // A source that is not a container returns its QueryInterface failure. A missing point returns
  // FindConnectionPoint's CONNECT_E_NOCONNECTION.
  HRESULT hr = source->QueryInterface(IConnectionPointContainer::kIid, reinterpret_cast<void**>(container.put()));
  if (FAILED(hr)) return hr;
  return container->FindConnectionPoint(iid, point);
}

}  // namespace

HRESULT Advise(IUnknown* source, IUnknown* sink, REFIID iid, DWORD* cookie) {
  if (cookie) *cookie = 0;
  if (!source || !sink || !cookie) return E_POINTER;
  ComPtr<IConnectionPoint> point;
  HRESULT hr = PointOf(source, iid, point.put());
  if (FAILED(hr)) return hr;
  // The point reference is dropped on return. The connection list holds the sink from here on.
  return point->Advise(sink, cookie);
}

HRESULT Unadvise(IUnknown* source, REFIID iid, DWORD cookie) {
  if (!source) return E_POINTER;
  ComPtr<IConnectionPoint> point;
  HRESULT hr = PointOf(source, iid, point.put());
  if (FAILED(hr)) return hr;
  return point->Unadvise(cookie);
}

// ---- EventSink --------------------------------------------------------------------------------

EventSink::EventSink(const IID& outgoing, const DispatchTable* events) : outgoing_(outgoing), events_(events) {}

void EventSink::SetHandler(DISPID id, Handler handler) {
  // Handlers are stored as shared_ptr so Invoke can copy one out and run it unlocked. A replaced
  // handler stays alive until any call already running it returns.
  auto shared = std::make_shared<Handler>(std::move(handler));
  std::lock_guard<std::mutex> lock(mu_);
  handlers_[id] = std::move(shared);
}

HRESULT EventSink::Connect(IUnknown* source) {
  if (!source) return E_POINTER;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (source_) return E_UNEXPECTED;  // already connected
  }
  DWORD cookie = 0;
  // The source asks Identity() for outgoing_, which QueryExtraInterface answers.
  HRESULT hr = ::Advise(source, Identity(), outgoing_, &cookie);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> lock(mu_);
  source_ = source;
  cookie_ = cookie;
  return S_OK;
}

HRESULT EventSink::Disconnect() {
  ComPtr<IUnknown> source;
  DWORD cookie = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The state is taken out under the lock, so a second Disconnect finds no source and returns
    // S_FALSE.
    source = std::move(source_);
    source_ = nullptr;
    cookie = std::exchange(cookie_, 0);
  }
  if (!source) return S_FALSE;
  // Keep this sink alive until Unadvise has returned: the source drops its reference inside.
  ComPtr<IUnknown> self(Identity());
  return ::Unadvise(source.get(), outgoing_, cookie);
}

DWORD EventSink::Cookie() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cookie_;
}

HRESULT EventSink::QueryExtraInterface(REFIID riid, void** ppv) {
  // Only outgoing_ is answered here, with the IDispatch pointer that Fire casts the stored sink
  // to.
  if (riid != outgoing_) return E_NOINTERFACE;
  *ppv = static_cast<IDispatch*>(this);
  AddRef();
  return S_OK;
}

HRESULT EventSink::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo) return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}

HRESULT EventSink::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  // There is no type information: the count is 0 and GetTypeInfo returns E_NOTIMPL.
  if (ppTInfo) *ppTInfo = nullptr;
  return E_NOTIMPL;
}

HRESULT EventSink::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
  if (!events_) {
    // Without a table, every requested name maps to DISPID_UNKNOWN.
    for (UINT i = 0; rgDispId && i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  return events_->GetIDsOfNames(riid, rgszNames, cNames, rgDispId);
}

HRESULT EventSink::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                          EXCEPINFO*, UINT*) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  // The result is set to VT_EMPTY before the later early returns. Handlers never fill it.
  if (pVarResult) VariantInit(pVarResult);
  DISPPARAMS empty{nullptr, nullptr, 0, 0};
  // Null parameters are treated as a call with no arguments.
  if (!pDispParams) pDispParams = &empty;
  if (pDispParams->cNamedArgs > 0) return DISP_E_NONAMEDARGS;
  if (pDispParams->cArgs > 0 && !pDispParams->rgvarg) return E_INVALIDARG;
  std::shared_ptr<Handler> handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = handlers_.find(dispIdMember);
    if (it != handlers_.end()) handler = it->second;
  }
  if (!handler) return DISP_E_MEMBERNOTFOUND;
  // The handler sees the arguments in natural order; the VARIANTs are the caller's (shallow), so a
  // by-reference argument written through reaches the caller.
  std::vector<VARIANT> natural(pDispParams->rgvarg, pDispParams->rgvarg + pDispParams->cArgs);
  // This undoes the reversal made by Fire: rgvarg [c, b, a] reaches the handler as (a, b, c).
  std::reverse(natural.begin(), natural.end());
  try {
    // The handler's HRESULT, or S_OK for a void handler wrapped by On, becomes Invoke's result.
    return (*handler)(std::span<VARIANT>(natural));
  } catch (...) {
    return E_FAIL;  // an exception never crosses back into the source
  }
}
