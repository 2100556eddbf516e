// Serving the peer's calls: each operation decoded, made on the object, and answered.
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/Channel.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Endpoint.h"
#include "Platform/OleAuto/Setting.h"
#include "Platform/OleAuto/Wrappers.h"

namespace remote {

namespace {

// How many calls of each peer process the thread serves one inside another: a call served while
// the thread waits (for a reply, in a box, in any loop that dispatches its messages) runs on top of
// the call that waits. Once a peer process has PLATFORM_COM_MAX_NESTED_CALLS of its calls nested on
// the thread (over however many connections), its next call there is answered at once without
// being made, so that a peer that answers each callback with a new call cannot take the thread's
// stack, nor keep the calls of other processes from being served while it holds its calls open.
struct PeerCalls {
  DWORD peer;
  int count;
};
thread_local std::vector<PeerCalls> t_nestedCalls;  // one entry per peer with calls on the thread

int MostNestedCalls() {
  static const int most = static_cast<int>(setting::PositiveNumber("PLATFORM_COM_MAX_NESTED_CALLS", 64));
  return most;
}

// A call of the peer served on this thread, counted while it runs.
class Nested {
 public:
  explicit Nested(DWORD peer) : peer_(peer) {
    for (PeerCalls& p : t_nestedCalls)
      if (p.peer == peer) {
        count_ = ++p.count;
        return;
      }
    t_nestedCalls.push_back({peer, 1});
  }
  ~Nested() {
    for (std::size_t i = 0; i < t_nestedCalls.size(); ++i)
      if (t_nestedCalls[i].peer == peer_) {
        if (--t_nestedCalls[i].count == 0) {
          t_nestedCalls[i] = t_nestedCalls.back();
          t_nestedCalls.pop_back();
        }
        return;
      }
  }
  Nested(const Nested&) = delete;
  Nested& operator=(const Nested&) = delete;
  // The peer's calls on the thread, this one included.
  int Count() const { return count_; }

 private:
  DWORD peer_;
  int count_ = 1;
};

// Whether the thread's stack has less than a safe margin left below this frame: a quarter of the
// stack, at least 1 MiB (half the stack where that is less), measured from the thread's own bounds,
// so that whatever the nested calls of all peers take, a call is never begun where it could run out.
bool StackRunsShort() {
  thread_local const auto bounds = [] {
    std::pair<std::uintptr_t, std::size_t> b{0, 0};  // lowest address, size
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
      void* low = nullptr;
      std::size_t size = 0;
      if (::pthread_attr_getstack(&attr, &low, &size) == 0) b = {reinterpret_cast<std::uintptr_t>(low), size};
      ::pthread_attr_destroy(&attr);
    }
    return b;
  }();
  const auto [low, size] = bounds;
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (size == 0 || here < low || here - low > size) return false;  // bounds unknown
  const std::size_t margin = std::max(size / 4, std::min<std::size_t>(std::size_t{1} << 20, size / 2));
  return here - low < margin;
}

// The longest class, interface or member name the layer's own operations decode (characters); a
// longer one is refused before it is decoded. The most arguments one of its methods takes.
constexpr std::uint32_t kMostName = 64u << 10;
constexpr std::uint32_t kMostMethodArguments = 4;
constexpr std::uint32_t kNullName = 0xFFFFFFFFu;  // a null string's length on the wire

// What a value the call decoded holds of memory beyond the bytes it came as: a string's characters
// take no more than they did in the frame (the frame's bytes are counted for them), its header and
// the allocator's share do; an array's descriptor and element slots do, and so do the values nested
// in its cells. Found from the values' types alone, without a look at each string.
constexpr std::size_t kStringEntry = 32;

std::size_t ShapeCost(const VARIANT& v, int depth = 0) {
  if (v.vt == VT_BSTR) return v.bstrVal ? kStringEntry : 0;
  if (!(v.vt & VT_ARRAY) || (v.vt & VT_BYREF) || !v.parray || depth > wire::kMaxNesting) return 0;
  const SAFEARRAY* psa = v.parray;
  std::size_t count = 1;
  for (USHORT d = 0; d < psa->cDims; ++d) count *= psa->rgsabound[d].cElements;
  std::size_t cost = sizeof(SAFEARRAY) + psa->cDims * sizeof(SAFEARRAYBOUND) + count * psa->cbElements + 32;
  if (psa->vt == VT_BSTR) {
    cost += count * kStringEntry;
  } else if (psa->vt == VT_VARIANT) {
    const auto* cells = static_cast<const VARIANT*>(psa->pvData);
    for (std::size_t i = 0; i < count; ++i)
      if (cells[i].vt == VT_BSTR)
        cost += kStringEntry;
      else if (cells[i].vt & VT_ARRAY)
        cost += ShapeCost(cells[i], depth + 1);
  }
  return cost;
}

// What the layer holds for a call while it is served, counted against what the process holds: its
// frame (counted when it was read), the arguments decoded from it, and the reply. The frame goes
// once the arguments are decoded, unless something still refers to it.
class CallWork {
 public:
  CallWork(wire::Bytes& frame, SegmentHold& origin, std::size_t& frameHeld)
      : frame_(frame), origin_(origin), frameHeld_(frameHeld), small_(frame.size() <= kSmallFrame) {}
  ~CallWork() {
    LetGo(arguments_ + reply_);
    if (freed_ >= kSmallFrame) Freed(freed_);  // the memory of a large call goes back to the system
  }
  CallWork(const CallWork&) = delete;
  CallWork& operator=(const CallWork&) = delete;
  // Counts the decoded arguments; false (nothing counted) past the bound. The work of a small frame
  // counts against the reserve beyond it.
  bool CountArguments(std::size_t bytes) {
    if (!Hold(bytes, small_)) return false;
    arguments_ += bytes;
    freed_ += bytes;
    return true;
  }
  // The frame's memory goes (strings made in it keep what is theirs), and so does the hold on the
  // peer's segment.
  // Whether the call came in a frame of at most kSmallFrame bytes.
  bool Small() const { return small_; }
  void LetFrameGo() {
    if (!frame_.Borrowed()) freed_ += frame_.capacity();
    frame_.GiveBack();
    wire::Bytes().swap(frame_);
    origin_.Release();
    LetGo(std::exchange(frameHeld_, 0));
  }
  // Counts the reply written; false (nothing counted) past the bound, a reply beyond a small frame
  // being refused by the bound itself.
  bool CountReply(std::size_t bytes) {
    if (!Hold(bytes, bytes <= kSmallFrame)) return false;
    reply_ += bytes;
    freed_ += bytes;
    return true;
  }

 private:
  wire::Bytes& frame_;
  SegmentHold& origin_;
  std::size_t& frameHeld_;
  const bool small_;
  std::size_t arguments_ = 0, reply_ = 0, freed_ = 0;
};

// A call that did not reach the object: the HRESULT and nothing else.
void Unreached(wire::Writer& w, HRESULT hr) {
  w.I32(hr);
  w.U8(0);
}

void Reached(wire::Writer& w, HRESULT hr) {
  w.I32(hr);
  w.U8(1);
}

// The IDispatch the peer's call goes to: the interface's own when it is a dual interface whose
// table is known here (*dual then gives the table, whose members reach the object's C++ members),
// else the object's IDispatch.
HRESULT DispatchOf(Channel& channel, std::uint64_t object, const IID& iid, IDispatch** out,
                   const DispatchTable** dual = nullptr) {
  // The thread's last interface found, and whether its table reaches C++ members (a table, once
  // registered, stays for the life of the process).
  thread_local struct {
    IID iid{};
    const DispatchTable* table = nullptr;
    bool bound = false;
  } last;
  const DispatchTable* table = nullptr;
  bool bound = false;
  if (iid != IDispatch::kIid && last.table && last.iid == iid) {
    table = last.table;
    bound = last.bound;
  } else if (iid != IDispatch::kIid && (table = FindDispatchInterface(iid))) {
    for (const DispMember& m : table->Members()) bound = bound || m.thunk != nullptr;
    last = {iid, table, bound};
  }
  ComPtr<IUnknown> itf;
  HRESULT hr = channel.ExportedInterface(object, bound ? iid : IDispatch::kIid, itf);
  if (FAILED(hr)) return hr;
  *out = reinterpret_cast<IDispatch*>(itf.Detach());  // a dual interface starts with IDispatch
  if (dual) *dual = bound ? table : nullptr;
  return S_OK;
}

void WriteErrorInfo(wire::Writer& w, IErrorInfo* error) {
  GUID guid{};
  BSTR source = nullptr, description = nullptr, helpFile = nullptr;
  DWORD context = 0;
  error->GetGUID(&guid);
  error->GetSource(&source);
  error->GetDescription(&description);
  error->GetHelpFile(&helpFile);
  error->GetHelpContext(&context);
  w.Guid(guid);
  w.Bstr(source);
  w.Bstr(description);
  w.Bstr(helpFile);
  w.U32(context);
  SysFreeString(source);
  SysFreeString(description);
  SysFreeString(helpFile);
}

// Whether a value holds an interface pointer, at any depth (a value nested too deep counts as one).
bool HoldsObjects(const VARIANT& v, int depth = 0) {
  if (depth > wire::kMaxNesting) return true;
  if (v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH) return v.punkVal != nullptr;
  if (!(v.vt & VT_ARRAY) || (v.vt & VT_BYREF) || !v.parray) return false;
  const SAFEARRAY* psa = v.parray;
  if (psa->vt == VT_UNKNOWN || psa->vt == VT_DISPATCH) return true;
  if (psa->vt != VT_VARIANT) return false;
  std::size_t count = 1;
  for (USHORT d = 0; d < psa->cDims; ++d) count *= psa->rgsabound[d].cElements;
  const auto* cells = static_cast<const VARIANT*>(psa->pvData);
  for (std::size_t i = 0; i < count; ++i)
    if (HoldsObjects(cells[i], depth + 1)) return true;
  return false;
}

// The arguments of an Invoke as the object receives them, the storage its references point at, and
// the result it gave.
struct Arguments {
  std::vector<VARIANT> rgvarg;
  std::vector<VARIANT> storage;
  std::vector<wire::ArgMode> modes;
  // Of an argument passed in and out: its type and the bytes its value came as (within the call's
  // frame).
  struct Sent {
    VARTYPE vt = VT_EMPTY;
    const std::uint8_t* begin = nullptr;
    const std::uint8_t* end = nullptr;
  };
  std::vector<Sent> sent;
  // The frame the call was read from; where the strings of its images were made in place
  // (Reader::MakeStringsInPlace), the same frame as it came (in the peer's segment).
  const std::uint8_t* frame = nullptr;
  const std::uint8_t* original = nullptr;
  std::vector<DISPID> named;
  VARIANT result;
  // The reply holds every value the call left (its result and references), so that the values
  // hold objects only when objects crossed in the call or its reply.
  bool replied = false;

  Arguments() { VariantInit(&result); }
  ~Arguments() { Clear(); }

  void Clear() {
    for (std::size_t i = 0; i < modes.size(); ++i) {
      if (modes[i] == wire::ArgMode::Value) VariantClear(&rgvarg[i]);
      VariantClear(&storage[i]);
    }
    modes.clear();
    VariantClear(&result);
  }

  // Whether freeing the values may release objects (whose references then go back before the
  // reply, as the object let go of them during the call; those of the peer's objects the reply
  // names go back after it, Marshaler).
  bool HoldObjects() const {
    if (HoldsObjects(result)) return true;
    for (std::size_t i = 0; i < modes.size(); ++i)
      if (HoldsObjects(modes[i] == wire::ArgMode::Value ? rgvarg[i] : storage[i])) return true;
    return false;
  }

  bool Read(wire::Reader& r) {
    std::uint32_t n = 0;
    if (!r.U32(&n) || n > r.Left() / 3) return false;  // an argument takes three bytes at least
    rgvarg.resize(n);
    storage.resize(n);
    sent.assign(n, Sent{});
    for (std::uint32_t i = 0; i < n; ++i) {
      VariantInit(&rgvarg[i]);
      VariantInit(&storage[i]);
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint8_t mode = 0;
      if (!r.U8(&mode) || mode > static_cast<std::uint8_t>(wire::ArgMode::NullRef)) return false;
      modes.push_back(static_cast<wire::ArgMode>(mode));
      if (modes.back() == wire::ArgMode::Value) {
        if (!r.Variant(&rgvarg[i])) return false;
        continue;
      }
      std::uint16_t vt = 0;
      if (!r.U16(&vt) || !wire::CanCross(vt) || vt == VT_EMPTY || vt == VT_NULL) return false;
      VARIANT& arg = rgvarg[i];
      arg.vt = static_cast<VARTYPE>(VT_BYREF | vt);
      if (modes.back() == wire::ArgMode::NullRef) {
        arg.byref = nullptr;
        continue;
      }
      VARIANT& store = storage[i];
      const std::uint8_t* begin = r.Position();
      if (vt == VT_VARIANT) {
        if (modes.back() == wire::ArgMode::InOut && !r.Variant(&store)) return false;
        arg.pvarVal = &store;
      } else {
        if (modes.back() == wire::ArgMode::InOut && !r.Value(vt, &store.llVal)) return false;
        store.vt = vt;
        arg.byref = &store.llVal;
      }
      sent[i] = Sent{vt, begin, r.Position()};
    }
    std::uint32_t m = 0;
    if (!r.U32(&m) || m > n || m > r.Left() / 4) return false;
    named.resize(m);
    for (std::uint32_t i = 0; i < m; ++i)
      if (!r.I32(&named[i])) return false;
    return true;
  }
};

// Whether the object left an argument passed in and out as it came: what would be written back is
// the bytes it came as.
bool Unchanged(const Arguments& args, std::size_t i, bool images) {
  const Arguments::Sent& sent = args.sent[i];
  const std::size_t size = static_cast<std::size_t>(sent.end - sent.begin);
  const auto at = static_cast<std::size_t>(sent.begin - args.frame);
  const std::uint8_t* original = args.original ? args.original + at : nullptr;
  return sent.vt == VT_VARIANT ? wire::Matches(args.storage[i], sent.begin, size, images, original, at)
                               : wire::MatchesReference(sent.vt, args.storage[i], sent.begin, size, images, original, at);
}

// False for a malformed call. The values of `args` are left to the caller, who frees them once the
// reply has gone, or before it when they hold objects.
bool ServeInvoke(Channel& channel, std::uint64_t object, const IID& iid, std::uint64_t callId, wire::Reader& r,
                 wire::Writer& w, Arguments& args, CallWork& work) {
  std::int32_t id = 0;
  std::uint16_t flags = 0;
  std::uint32_t lcid = 0;
  std::uint8_t wanted = 0;
  if (!r.I32(&id) || !r.U16(&flags) || !r.U32(&lcid) || !r.U8(&wanted)) return false;
  const std::uint8_t* argumentsAt = r.Position();
  if (!args.Read(r) || !r.AtEnd()) return false;
  // The decoded arguments count while they live (their bytes in the frame and what their values
  // take beyond them); past the bound the call is not made. The frame goes once they are decoded,
  // unless a value passed in and out is compared with it later.
  std::size_t cost = static_cast<std::size_t>(r.Position() - argumentsAt) +
                     args.rgvarg.size() * 2 * sizeof(VARIANT) + args.named.size() * sizeof(DISPID);
  for (std::size_t i = 0; i < args.modes.size(); ++i)
    cost += ShapeCost(args.modes[i] == wire::ArgMode::Value ? args.rgvarg[i] : args.storage[i]);
  if (!work.CountArguments(cost)) {
    args.Clear();
    Unreached(w, E_OUTOFMEMORY);
    return true;
  }
  // A small frame stays for the call, to go back to its connection as the buffer of the next one.
  if (!work.Small() &&
      std::none_of(args.sent.begin(), args.sent.end(), [](const Arguments::Sent& s) { return s.begin != nullptr; }))
    work.LetFrameGo();
  ComPtr<IDispatch> dispatch;
  const DispatchTable* dual = nullptr;
  if (HRESULT hr = DispatchOf(channel, object, iid, dispatch.put(), &dual); FAILED(hr)) {
    Unreached(w, hr);
    return true;
  }
  DISPPARAMS params{args.rgvarg.data(), args.named.data(), static_cast<UINT>(args.rgvarg.size()),
                    static_cast<UINT>(args.named.size())};
  VARIANT& result = args.result;
  EXCEPINFO excep{};
  UINT argErr = 0;
  SetErrorInfo(0, nullptr);
  VARIANT* wantResult = (wanted & 1) ? &result : nullptr;
  EXCEPINFO* wantExcep = (wanted & 2) ? &excep : nullptr;
  // A dual interface's own table takes the arguments, which are this call's to give.
  const HRESULT hr = dual ? dual->InvokeTaking(dispatch.get(), id, lcid, flags, &params, wantResult, wantExcep, &argErr)
                          : dispatch->Invoke(id, IID_NULL, lcid, flags, &params, wantResult, wantExcep, &argErr);
  ComPtr<IErrorInfo> error;
  if (FAILED(hr)) GetErrorInfo(0, error.put());
  if ((wanted & 2) && hr == DISP_E_EXCEPTION && excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);

  Reached(w, hr);
  w.U32(argErr);
  bool sent = !(wanted & 1) || w.Variant(result);
  std::uint32_t refs = 0;
  for (wire::ArgMode mode : args.modes) refs += mode == wire::ArgMode::InOut || mode == wire::ArgMode::OutOnly;
  w.U32(refs);
  const bool answerUnchanged = channel.Shares(wire::kFeatureUnchanged);
  const bool images = channel.Shares(wire::kFeatureImages);  // as the reply writes them
  for (std::size_t i = 0; i < args.modes.size() && sent; ++i) {
    if (args.modes[i] == wire::ArgMode::InOut && answerUnchanged && Unchanged(args, i, images)) {
      w.U16(wire::kUnchanged);  // the caller keeps its own
    } else if (args.modes[i] == wire::ArgMode::InOut || args.modes[i] == wire::ArgMode::OutOnly) {
      sent = w.Variant(args.storage[i]);
    }
  }
  if (sent) {
    const bool hasExcep = (wanted & 2) && hr == DISP_E_EXCEPTION;
    w.U8(hasExcep ? 1 : 0);
    if (hasExcep) {
      w.U16(excep.wCode);
      w.I32(excep.scode);
      w.Bstr(excep.bstrSource);
      w.Bstr(excep.bstrDescription);
      w.Bstr(excep.bstrHelpFile);
      w.U32(excep.dwHelpContext);
    }
    w.U8(error ? 1 : 0);
    if (error) WriteErrorInfo(w, error.get());
  }
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  args.replied = sent;
  if (!sent) {
    // A value the object left cannot cross: the reply says only that. (References to objects of
    // this side already written into it stay lent until the connection ends.)
    channel.BeginReply(w, callId);
    Unreached(w, DISP_E_BADVARTYPE);
  }
  return true;
}

bool ServeGetIDsOfNames(Channel& channel, std::uint64_t object, const IID& iid, wire::Reader& r, wire::Writer& w,
                        CallWork& work) {
  std::uint32_t lcid = 0, n = 0;
  if (!r.U32(&lcid) || !r.U32(&n) || n > r.Left() / 4) return false;
  // The names' lengths are read before any is decoded: a name beyond the bound refuses the call,
  // and what the names take counts against what the process holds.
  std::size_t cost = std::size_t{n} * (sizeof(BSTR) + sizeof(DISPID));
  {
    wire::Reader look = r;
    for (std::uint32_t i = 0; i < n; ++i) {
      wire::Reader at = look;
      std::uint32_t length = 0;
      if (!at.U32(&length) || !look.Skip(VT_BSTR)) return false;
      if (length == kNullName) continue;
      if (length > kMostName) {
        Unreached(w, E_INVALIDARG);
        return true;
      }
      cost += std::size_t{length} * sizeof(OLECHAR) + 32;
    }
  }
  if (!work.CountArguments(cost)) {
    Unreached(w, E_OUTOFMEMORY);
    return true;
  }
  std::vector<BSTR> names(n, nullptr);
  bool ok = true;
  for (std::uint32_t i = 0; i < n && ok; ++i) ok = r.Bstr(&names[i]);
  ok = ok && r.AtEnd();
  if (ok) {
    ComPtr<IDispatch> dispatch;
    if (HRESULT hr = DispatchOf(channel, object, iid, dispatch.put()); FAILED(hr)) {
      Unreached(w, hr);
    } else {
      std::vector<DISPID> ids(n, DISPID_UNKNOWN);
      const HRESULT answer = dispatch->GetIDsOfNames(IID_NULL, names.data(), n, lcid, ids.data());
      Reached(w, answer);
      w.U32(n);
      for (DISPID id : ids) w.I32(id);
    }
  }
  for (BSTR name : names) SysFreeString(name);
  return ok;
}

// ---- Methods of the interfaces without dispatch table --------------------------------------------

bool IidArgument(const std::vector<VARIANT>& args, std::size_t i, IID* iid) {
  return args.size() > i && args[i].vt == VT_BSTR && GuidFromString(BstrToWstring(args[i].bstrVal), iid);
}

VARIANT ObjectValue(IUnknown* object) {  // takes the reference
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = object;
  return v;
}

// A VT_ARRAY | VT_UNKNOWN of the objects (references added).
VARIANT ObjectArray(const std::vector<ComPtr<IUnknown>>& objects) {
  VARIANT v;
  VariantInit(&v);
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UNKNOWN, 0, static_cast<ULONG>(objects.size()));
  if (!psa) return v;
  auto** items = static_cast<IUnknown**>(psa->pvData);
  for (std::size_t i = 0; i < objects.size(); ++i) {
    items[i] = objects[i].get();
    if (items[i]) items[i]->AddRef();
  }
  v.vt = VT_ARRAY | VT_UNKNOWN;
  v.parray = psa;
  return v;
}

HRESULT CallClassFactory(IUnknown* itf, std::uint32_t method, const std::vector<VARIANT>& args,
                         std::vector<VARIANT>* outs) {
  auto* factory = static_cast<IClassFactory*>(itf);
  if (method == wire::method::kCreateInstance) {
    IID iid{};
    if (!IidArgument(args, 0, &iid)) return E_INVALIDARG;
    IUnknown* made = nullptr;
    HRESULT hr = factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&made));
    if (SUCCEEDED(hr)) outs->push_back(ObjectValue(made));
    return hr;
  }
  if (method == wire::method::kLockServer) {
    if (args.size() != 1 || args[0].vt != VT_I4) return E_INVALIDARG;
    return factory->LockServer(args[0].lVal ? TRUE : FALSE);
  }
  return E_NOTIMPL;
}

HRESULT CallContainer(IUnknown* itf, std::uint32_t method, const std::vector<VARIANT>& args,
                      std::vector<VARIANT>* outs) {
  auto* container = static_cast<IConnectionPointContainer*>(itf);
  if (method == wire::method::kFindConnectionPoint) {
    IID iid{};
    if (!IidArgument(args, 0, &iid)) return E_INVALIDARG;
    IConnectionPoint* point = nullptr;
    HRESULT hr = container->FindConnectionPoint(iid, &point);
    if (SUCCEEDED(hr)) outs->push_back(ObjectValue(point));
    return hr;
  }
  if (method == wire::method::kEnumConnectionPoints) {
    ComPtr<IEnumConnectionPoints> points;
    HRESULT hr = container->EnumConnectionPoints(points.put());
    if (FAILED(hr) || !points) return FAILED(hr) ? hr : E_UNEXPECTED;
    std::vector<ComPtr<IUnknown>> list;
    IConnectionPoint* point = nullptr;
    ULONG fetched = 0;
    while (points->Next(1, &point, &fetched) == S_OK && fetched == 1) {
      list.emplace_back(point);
      point->Release();
    }
    outs->push_back(ObjectArray(list));
    return S_OK;
  }
  return E_NOTIMPL;
}

HRESULT CallPoint(IUnknown* itf, std::uint32_t method, const std::vector<VARIANT>& args, std::vector<VARIANT>* outs) {
  auto* point = static_cast<IConnectionPoint*>(itf);
  switch (method) {
    case wire::method::kGetConnectionInterface: {
      IID iid{};
      HRESULT hr = point->GetConnectionInterface(&iid);
      if (SUCCEEDED(hr)) {
        _variant_t text(GuidToString(iid));
        outs->push_back(text.Detach());
      }
      return hr;
    }
    case wire::method::kGetConnectionPointContainer: {
      IConnectionPointContainer* container = nullptr;
      HRESULT hr = point->GetConnectionPointContainer(&container);
      if (SUCCEEDED(hr)) outs->push_back(ObjectValue(container));
      return hr;
    }
    case wire::method::kAdvise: {
      if (args.size() != 1 || args[0].vt != VT_UNKNOWN) return E_INVALIDARG;
      DWORD cookie = 0;
      HRESULT hr = point->Advise(args[0].punkVal, &cookie);
      if (SUCCEEDED(hr)) outs->push_back(_variant_t(static_cast<LONG>(cookie)).Detach());
      return hr;
    }
    case wire::method::kUnadvise:
      if (args.size() != 1 || args[0].vt != VT_I4) return E_INVALIDARG;
      return point->Unadvise(static_cast<DWORD>(args[0].lVal));
    case wire::method::kEnumConnections: {
      ComPtr<IEnumConnections> connections;
      HRESULT hr = point->EnumConnections(connections.put());
      if (FAILED(hr) || !connections) return FAILED(hr) ? hr : E_UNEXPECTED;
      std::vector<ComPtr<IUnknown>> sinks;
      std::vector<LONG> cookies;
      CONNECTDATA data{};
      ULONG fetched = 0;
      while (connections->Next(1, &data, &fetched) == S_OK && fetched == 1) {
        sinks.emplace_back(data.pUnk);
        if (data.pUnk) data.pUnk->Release();
        cookies.push_back(static_cast<LONG>(data.dwCookie));
      }
      outs->push_back(ObjectArray(sinks));
      VARIANT list;
      VariantInit(&list);
      if (SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(cookies.size()))) {
        if (!cookies.empty()) std::memcpy(psa->pvData, cookies.data(), cookies.size() * sizeof(LONG));
        list.vt = VT_ARRAY | VT_I4;
        list.parray = psa;
      }
      outs->push_back(list);
      return S_OK;
    }
    default:
      return E_NOTIMPL;
  }
}

// The process's own methods: what it registered for other processes. The object found is lent for
// calls on the thread that registered it.
HRESULT CallProcess(std::uint32_t method, const std::vector<VARIANT>& args, std::vector<VARIANT>* outs,
                    DWORD* thread) {
  if (args.size() != 1 || args[0].vt != VT_BSTR) return E_INVALIDARG;
  ComPtr<IUnknown> object;
  HRESULT hr = E_NOTIMPL;
  if (method == wire::method::kGetClassObject) {
    CLSID clsid{};
    if (!GuidFromString(BstrToWstring(args[0].bstrVal), &clsid)) return E_INVALIDARG;
    hr = ClassObjectForPeer(clsid, object, thread);
  } else if (method == wire::method::kGetActiveObject) {
    hr = ActiveObjectForPeer(BstrToWstring(args[0].bstrVal), object, thread);
  }
  if (SUCCEEDED(hr)) outs->push_back(ObjectValue(object.Detach()));
  return hr;
}

// False for a malformed call. The reply is written into *w with objects lent for calls on the
// thread that owns them (the registering thread, for what the process itself hands out); the
// proxies it names are handed to `sender`, which holds them until the reply is sent.
bool ServeMethod(Channel& channel, std::uint64_t object, const IID& iid, std::uint64_t callId, wire::Reader& r,
                 wire::Writer* w, Marshaler& sender) {
  std::uint32_t method = 0, n = 0;
  if (!r.U32(&method) || !r.U32(&n) || n > r.Left() / 2) return false;
  // The layer's methods take a name or a number or two: a call that passes more, an array, or a name
  // beyond the bound is refused before any of it is decoded.
  bool refused = n > kMostMethodArguments;
  {
    wire::Reader look = r;
    for (std::uint32_t i = 0; i < n && !refused; ++i) {
      wire::Reader at = look;
      std::uint16_t vt = 0;
      std::uint32_t length = 0;
      if (!at.U16(&vt) || !look.SkipVariant()) return false;  // a malformed call ends the connection
      refused = (vt & VT_ARRAY) || (vt == VT_BSTR && at.U32(&length) && length != kNullName && length > kMostName);
    }
  }
  if (refused) {
    Marshaler objects(channel, GetCurrentThreadId());
    wire::Writer reply(&objects);
    channel.BeginReply(reply, callId);
    Unreached(reply, E_INVALIDARG);
    *w = std::move(reply);
    return true;
  }
  std::vector<VARIANT> args(n);
  for (VARIANT& v : args) VariantInit(&v);
  bool ok = true;
  for (std::uint32_t i = 0; i < n && ok; ++i) ok = r.Variant(&args[i]);
  ok = ok && r.AtEnd();
  std::vector<VARIANT> outs;
  HRESULT hr = S_OK;
  bool reached = true;
  DWORD thread = GetCurrentThreadId();
  if (ok && object == 0) {
    hr = iid == GUID_NULL ? CallProcess(method, args, &outs, &thread) : E_NOINTERFACE;
  } else if (ok) {
    ComPtr<IUnknown> itf;
    hr = channel.ExportedInterface(object, iid, itf);
    if (FAILED(hr))
      reached = false;
    else if (iid == IClassFactory::kIid)
      hr = CallClassFactory(itf.get(), method, args, &outs);
    else if (iid == IConnectionPointContainer::kIid)
      hr = CallContainer(itf.get(), method, args, &outs);
    else if (iid == IConnectionPoint::kIid)
      hr = CallPoint(itf.get(), method, args, &outs);
    else
      hr = E_NOINTERFACE, reached = false;
  }
  for (VARIANT& v : args) VariantClear(&v);
  if (ok) {
    Marshaler objects(channel, thread);
    wire::Writer reply(&objects);
    channel.BeginReply(reply, callId);
    bool sent = true;
    if (!reached) {
      Unreached(reply, hr);
    } else {
      Reached(reply, hr);
      reply.U32(static_cast<std::uint32_t>(outs.size()));
      for (const VARIANT& v : outs) sent = sent && reply.Variant(v);
    }
    if (!sent) {
      channel.BeginReply(reply, callId);
      Unreached(reply, DISP_E_BADVARTYPE);
    }
    *w = std::move(reply);  // the marshaler is not needed to send it
    objects.HandTo(sender);
  }
  for (VARIANT& v : outs) VariantClear(&v);
  return ok;
}

}  // namespace

void ServeCall(Channel& channel, wire::Bytes& call, ComPtr<IUnknown> target, SegmentHold& origin, std::size_t& held) {
  Marshaler objects(channel, GetCurrentThreadId());
  wire::Reader r(call.data() + wire::kFrameHeader, call.size() - wire::kFrameHeader, &objects);
  r.ReadImages(channel.Shares(wire::kFeatureImages));
  // A call in frame memory that is still held as it came in the peer's segment has the strings of
  // its large images made where they lie; what it sent is then compared with the segment.
  const bool inPlace = call.Borrowed() && origin.Frame();
  if (inPlace) r.MakeStringsInPlace(call.data(), call.data() + wire::kFrameHeader);
  std::uint64_t callId = 0, object = 0;
  std::uint8_t op = 0;
  IID iid{};
  if (!r.U64(&callId) || !r.U64(&object) || !r.U8(&op) || !r.Guid(&iid)) {
    channel.Close();
    return;
  }
  wire::Writer w(&objects);
  channel.BeginReply(w, callId);
  CallWork work(call, origin, held);  // let go of after the arguments
  Arguments args;  // of an Invoke: what is left of them goes after the reply
  args.frame = call.data();
  if (inPlace) args.original = origin.Frame();
  bool ok = true;
  const Nested nested(channel.PeerProcessId());
  if (object != 0 && !target) {
    Unreached(w, CO_E_OBJNOTCONNECTED);  // the peer no longer holds it, or never did
  } else if (nested.Count() > MostNestedCalls() || StackRunsShort()) {
    // The peer has too many calls nested on the thread already, or the thread's stack runs short.
    Unreached(w, RPC_E_CALL_REJECTED);
  } else {
    switch (static_cast<wire::Op>(op)) {
      case wire::Op::QueryInterface:
        ok = r.AtEnd() && object != 0;
        if (ok) {
          ComPtr<IUnknown> itf;
          Reached(w, SUCCEEDED(channel.ExportedInterface(object, iid, itf)) ? S_OK : E_NOINTERFACE);
        }
        break;
      case wire::Op::GetIDsOfNames:
        ok = object != 0 && ServeGetIDsOfNames(channel, object, iid, r, w, work);
        break;
      case wire::Op::Invoke:
        ok = object != 0 && ServeInvoke(channel, object, iid, callId, r, w, args, work);
        break;
      case wire::Op::Method:
        ok = ServeMethod(channel, object, iid, callId, r, &w, objects);
        break;
      default:
        ok = false;
    }
  }
  if ((!args.replied || objects.Crossed()) && args.HoldObjects()) args.Clear();
  origin.Release();  // the reply is written: the peer may write its segment again
  // The reply counts until it has gone (or been queued, which counts its copy); past the bound the
  // call is answered with that alone. (Objects of this side already written into it stay lent until
  // the connection ends.)
  if (ok && !work.CountReply(w.Size())) {
    channel.BeginReply(w, callId);
    Unreached(w, E_OUTOFMEMORY);
  }
  if (!ok || !channel.Send(w)) channel.Close();
}

}  // namespace remote
