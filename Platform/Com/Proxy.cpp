// Proxies of objects in other processes: their faces, vtables built from dispatch tables, and the
// calls they send.
#include "Platform/Com/Proxy.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/Channel.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Enum.h"
#include "Platform/OleAuto/Locale.h"
#include "Platform/OleAuto/Wrappers.h"

namespace remote {

namespace {

// Answered by every face of a proxy with the proxy's identity; what tells a proxy from an object.
constexpr IID kIidProxyFace = MakeGuid("{2F0C4A8E-6D1B-4E37-9C55-8A1F0B3D7E62}");
// Slot count of a bare IDispatch face. LayoutOf rejects any member entry whose slot falls below
// it, because these seven slots always hold the shared entries below.
constexpr int kDispatchSlots = 7;  // IUnknown's three and IDispatch's four

// Every face carries a pointer back to its proxy, so each slot of each face forwards to one object
// with one reference count and one identity.
Proxy& Owner(Face* face) { return *face->proxy; }

// ---- The slots every face shares ------------------------------------------------------------------

HRESULT FaceQueryInterface(Face* self, const IID& riid, void** ppv) { return Owner(self).QueryInterface(riid, ppv); }
ULONG FaceAddRef(Face* self) { return Owner(self).AddRef(); }
ULONG FaceRelease(Face* self) { return Owner(self).Release(); }
// Reports that no type information exists. GetTypeInfo below agrees by returning E_NOTIMPL; a null
// pointer here gives E_POINTER.
HRESULT FaceGetTypeInfoCount(Face*, UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}
// Clears the out pointer first, so a caller that tests it after failure sees null.
HRESULT FaceGetTypeInfo(Face*, UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}
// IDispatch requires riid to be IID_NULL. The face's own iid is sent, so the server resolves names
// against the interface this face presents, not against the object's default.
HRESULT FaceGetIDsOfNames(Face* self, const IID& riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  return Owner(self).GetIDsOfNames(self->iid, names, count, lcid, ids);
}
// The face's iid goes with the call for the same reason as in GetIDsOfNames. A non-null riid is
// refused before anything is sent.
HRESULT FaceInvoke(Face* self, DISPID id, const IID& riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  return Owner(self).Invoke(self->iid, id, flags, lcid, params, result, excep, argErr);
}

// The seven entries in IDispatch's vtable order. MakeLayout copies them into slots 0 to 6 of every
// layout, so all faces share the same IUnknown and IDispatch behaviour.
const void* const kDispatchEntries[kDispatchSlots] = {
    reinterpret_cast<const void*>(&FaceQueryInterface), reinterpret_cast<const void*>(&FaceAddRef),
    reinterpret_cast<const void*>(&FaceRelease),        reinterpret_cast<const void*>(&FaceGetTypeInfoCount),
    reinterpret_cast<const void*>(&FaceGetTypeInfo),    reinterpret_cast<const void*>(&FaceGetIDsOfNames),
    reinterpret_cast<const void*>(&FaceInvoke),
};

}  // namespace

// The vtable of a face and the members behind its slots. The two words before the slots are those
// the C++ ABI keeps there (the offset to the object's top, and its type).
struct FaceLayout {
  // Two ABI words followed by one entry per slot. Vtable() points past the first two.
  std::vector<const void*> words;
  // Null for slots 0 to 6, which the shared entries serve. Set by LayoutOf for each later slot,
  // and read by CallMember.
  std::vector<const DispMember*> members;  // by slot
  const void* const* Vtable() const { return words.data() + 2; }
};

namespace {

// Builds a layout with `slots` entries, the first seven filled and the rest null. For example,
// slots 10 gives 12 words: null, &type, seven entries and three nulls for LayoutOf to fill.
// Layouts are heap objects that live as long as the process.
FaceLayout* MakeLayout(const std::type_info& type, int slots) {
  auto* layout = new FaceLayout;
  layout->words.reserve(2 + slots);
  layout->words.push_back(nullptr);  // the offset to the top: a face is a whole object
  // The type_info sits in the word the ABI reads just before the first slot.
  layout->words.push_back(&type);
  layout->words.insert(layout->words.end(), std::begin(kDispatchEntries), std::end(kDispatchEntries));
  // Pads the slots beyond IDispatch's with null. LayoutOf overwrites them, or discards the layout
  // if any stay null.
  layout->words.resize(2 + slots, nullptr);
  layout->members.assign(slots, nullptr);
  return layout;
}

// Built once on first use (a function-local static, so its initialisation is thread-safe). It is
// the layout of every proxy's base face.
const FaceLayout& DispatchLayout() {
  static const FaceLayout* layout = MakeLayout(typeid(IDispatch), kDispatchSlots);
  return *layout;
}

// The layout of an interface from its table, made once and kept; null when the table's entries do
// not cover the interface's slots (members bound to a class rather than an interface). A table
// without bound members (an outgoing interface) gives IDispatch's layout.
const FaceLayout* LayoutOf(const DispatchTable& table) {
  // The mutex guards the map. The map is allocated and never destroyed, so lookups stay valid even
  // late in the process's exit.
  static std::mutex mu;
  static auto* layouts = new std::unordered_map<const DispatchTable*, const FaceLayout*>;
  std::lock_guard<std::mutex> lock(mu);
  // A cached null is returned too, so an unusable table is examined only once.
  if (auto it = layouts->find(&table); it != layouts->end()) return it->second;
  std::vector<std::pair<DispProxyEntry, const DispMember*>> entries;
  int slots = kDispatchSlots;
  const std::type_info* type = &typeid(IDispatch);
  bool sound = true;
  // Members without a proxy entry are skipped; only bound members shape the vtable.
  for (const DispMember& m : table.Members()) {
    if (!m.proxy) continue;
    DispProxyEntry e = m.proxy();
    // A slot among IDispatch's seven, or an entry with no function, would overwrite or leave empty
    // a slot that is called through. The whole table is refused.
    if (e.slot < kDispatchSlots || !e.entry) {
      sound = false;
      break;
    }
    // The member with the highest slot sets both the slot count and the recorded type. For
    // example, entries at slots 7, 9 and 8 give 10 slots and the type of the slot-9 entry.
    if (e.slot + 1 > slots) {
      slots = e.slot + 1;
      type = e.type;
    }
    entries.emplace_back(e, &m);
  }
  FaceLayout* layout = nullptr;
  if (sound) {
    layout = MakeLayout(*type, slots);
    // Places each entry and its member. If two members share a slot, the later one in the table
    // wins.
    for (auto& [e, m] : entries) {
      layout->words[2 + e.slot] = e.entry;
      layout->members[e.slot] = m;
    }
    // Every slot from 7 up to the highest must be filled. Entries at 7 and 9 with none at 8 leave
    // a null slot, so the layout is dropped. With no bound members the loop does not run, and a
    // seven-slot layout results.
    for (int i = kDispatchSlots; i < slots && sound; ++i) sound = layout->members[i] != nullptr;
    if (!sound) {
      delete layout;
      layout = nullptr;
    }
  }
  (*layouts)[&table] = layout;
  return layout;
}

// The VARIANT a by-reference argument finally refers to: a VT_BYREF | VT_VARIANT that wraps
// another reference is followed to it (a bounded walk).
VARIANT* FinalReference(VARIANT* arg) {
  // Follows a VT_BYREF|VT_VARIANT only while the VARIANT it points at is itself a non-null
  // reference, and gives up after 8 hops. For example, one pointing at a VT_BYREF|VT_I4 with
  // storage yields that inner VARIANT, but one pointing at a plain VT_I4 stays put.
  for (int depth = 0; depth < 8 && arg->vt == (VT_BYREF | VT_VARIANT) && arg->pvarVal &&
                      (arg->pvarVal->vt & VT_BYREF) && arg->pvarVal->byref;
       ++depth)
    arg = arg->pvarVal;
  return arg;
}

// Bytes of the fixed-size scalar types. It returns 0 for strings, objects, arrays and DECIMAL,
// which callers handle on their own paths.
std::size_t ScalarSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    default: return 0;
  }
}

// Stores `value` (owned, left empty) through the reference `ref`. What the reference held before
// is freed unless the parameter is out only (the caller's storage then holds nothing to free); a
// VARIANT is cleared either way, as the callee of an in-process call clears it. An empty value
// stores the type's zero.
void StoreBack(VARIANT* ref, VARIANT& value, bool outOnly) {
  const VARTYPE base = static_cast<VARTYPE>(ref->vt & ~VT_BYREF);
  // A VARIANT target takes the value whole whatever outOnly says; its old content is cleared
  // first.
  if (base == VT_VARIANT) {
    VariantClear(ref->pvarVal);
    *ref->pvarVal = value;
    VariantInit(&value);
    return;
  }
  if (value.vt != base && value.vt != VT_EMPTY) {  // cannot be: the object's storage had the type
    VariantClear(&value);
    return;
  }
  // For an array reference the base carries the VT_ARRAY bit. An empty value stores a null
  // SAFEARRAY pointer.
  if (base & VT_ARRAY) {
    if (!outOnly && *ref->pparray) SafeArrayDestroy(*ref->pparray);
    *ref->pparray = value.vt == VT_EMPTY ? nullptr : value.parray;
  } else if (base == VT_BSTR) {
    if (!outOnly) SysFreeString(*ref->pbstrVal);
    *ref->pbstrVal = value.vt == VT_EMPTY ? nullptr : value.bstrVal;
  } else if (base == VT_UNKNOWN || base == VT_DISPATCH) {
    if (!outOnly && *ref->ppunkVal) (*ref->ppunkVal)->Release();
    *ref->ppunkVal = value.vt == VT_EMPTY ? nullptr : value.punkVal;
  } else if (base == VT_DECIMAL) {
    if (value.vt == VT_EMPTY) std::memset(static_cast<void*>(&value.decVal), 0, sizeof(DECIMAL));
    *ref->pdecVal = value.decVal;
  } else if (std::size_t n = ScalarSize(base)) {
    // All eight bytes are zeroed, so every scalar size reads as zero.
    if (value.vt == VT_EMPTY) value.llVal = 0;
    std::memcpy(ref->byref, &value.llVal, n);
  }
  // Leaves `value` empty, so Outcome's destructor does not free what the reference now owns.
  VariantInit(&value);
}

// An object of `value` asked for an interface; E_NOINTERFACE (and an empty value) when it lacks it.
HRESULT AsInterface(VARIANT& value, const IID& iid) {
  // A non-object or null value passes unchanged. Otherwise the old reference is always released
  // and replaced by the queried one. On failure the value stays VT_DISPATCH with a null pointer,
  // which StoreBack stores as null.
  if (value.vt != VT_DISPATCH || !value.pdispVal) return S_OK;
  void* typed = nullptr;
  HRESULT hr = value.pdispVal->QueryInterface(iid, &typed);
  value.pdispVal->Release();
  value.pdispVal = nullptr;
  if (FAILED(hr) || !typed) return E_NOINTERFACE;
  value.pdispVal = static_cast<IDispatch*>(typed);  // an interface derived from IDispatch starts with it
  return S_OK;
}

// Holds one reply's results until they are handed over. The destructor frees anything not moved
// out, so each early return in Invoke or CallMember frees the reply's values.
struct Outcome {
  HRESULT hr = S_OK;
  UINT argErr = 0;
  VARIANT result;
  std::vector<VARIANT> outs;
  std::vector<bool> stored;  // by out: read straight into the caller's storage
  bool hasExcep = false;
  EXCEPINFO excep{};
  ComPtr<IErrorInfo> error;

  // Makes the destructor's VariantClear valid even when no result was read.
  Outcome() { VariantInit(&result); }
  ~Outcome() {
    VariantClear(&result);
    for (VARIANT& v : outs) VariantClear(&v);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
  }
};

// Reads the GUID, the three strings and the help context in that order. It returns whether they
// could be read; if the error object cannot be made, it still returns true and leaves `out` empty.
bool ReadErrorInfo(wire::Reader& r, ComPtr<IErrorInfo>& out) {
  GUID guid{};
  BSTR source = nullptr, description = nullptr, helpFile = nullptr;
  std::uint32_t context = 0;
  bool ok = r.Guid(&guid) && r.Bstr(&source) && r.Bstr(&description) && r.Bstr(&helpFile) && r.U32(&context);
  if (ok) {
    ComPtr<ICreateErrorInfo> made;
    if (SUCCEEDED(CreateErrorInfo(made.put())) && made) {
      made->SetGUID(guid);
      made->SetSource(source);
      made->SetDescription(description);
      made->SetHelpFile(helpFile);
      made->SetHelpContext(context);
      made->QueryInterface(IErrorInfo::kIid, reinterpret_cast<void**>(out.put()));
    }
  }
  // The strings are freed on every path, whether or not reading succeeded.
  SysFreeString(source);
  SysFreeString(description);
  SysFreeString(helpFile);
  return ok;
}

// Gives a reply's memory back to its connection once it has been read, and closes its call (the
// objects it named are the caller's by then).
class ReplyBuffer {
 public:
  // Made right after BeginCall and before Transact, so each return path, early or not, recycles
  // the reply and ends the call.
  ReplyBuffer(Channel& channel, std::uint64_t callId) : channel_(channel), callId_(callId) {}
  ~ReplyBuffer() {
    // Recycle runs before CallOver; the reply's memory is handed back before the call is closed.
    channel_.Recycle(std::move(bytes));
    channel_.CallOver(callId_);
  }
  wire::Bytes bytes;

 private:
  Channel& channel_;
  std::uint64_t callId_;
};

// Whether a by-reference value of a reply comes back unchanged (kUnchanged: the caller keeps its
// own); the marker is passed over.
bool CameBackUnchanged(wire::Reader& r) {
  // Peeks at two bytes without advancing, and consumes them only when they are the marker. With
  // fewer than two bytes left it answers false, so the following read reports the short reply.
  std::uint16_t vt = 0;
  if (r.Left() < 2) return false;
  std::memcpy(&vt, r.Position(), 2);
  if (vt != wire::kUnchanged) return false;
  r.U16(&vt);
  return true;
}

// Whether the results of an Invoke's reply can be read whole (they are then read over the caller's
// references, which a reply broken halfway would leave half-written). Only a value passed in and
// out may come back unchanged.
bool WellFormedResults(wire::Reader r, bool wantResult, const std::vector<bool>& outOnly) {
  // Scans a copy of the reader, since it is taken by value, so the real reading can start again
  // from the same place once the whole reply has proved readable.
  std::uint32_t argErr = 0, count = 0, help = 0;
  std::uint16_t code = 0;
  std::int32_t scode = 0;
  std::uint8_t has = 0;
  GUID guid{};
  // Layout: argErr, the result if one was asked for, then a count that must equal the number of
  // by-reference targets sent.
  if (!r.U32(&argErr) || (wantResult && !r.SkipVariant()) || !r.U32(&count) || count != outOnly.size()) return false;
  for (std::uint32_t k = 0; k < count; ++k) {
    // The unchanged marker is accepted only for in-out values; an out-only value has no caller
    // value to keep.
    if (CameBackUnchanged(r)) {
      if (outOnly[k]) return false;
      continue;
    }
    if (!r.SkipVariant()) return false;
  }
  // Exception block: wCode, scode, source, description, help file and help context.
  if (!r.U8(&has)) return false;
  if (has && !(r.U16(&code) && r.I32(&scode) && r.Skip(VT_BSTR) && r.Skip(VT_BSTR) && r.Skip(VT_BSTR) && r.U32(&help)))
    return false;
  // Error-info block, in the same order ReadErrorInfo reads it.
  if (!r.U8(&has)) return false;
  if (has && !(r.Guid(&guid) && r.Skip(VT_BSTR) && r.Skip(VT_BSTR) && r.Skip(VT_BSTR) && r.U32(&help))) return false;
  // Trailing bytes make the reply malformed.
  return r.AtEnd();
}

// Reads the HRESULT and whether results follow; a reply that cannot be read ends the connection.
bool ReadStatus(wire::Reader& r, HRESULT* hr, bool* complete) {
  // The flag must be 0 or 1. Flag 0 means nothing follows, so a status of hr plus flag 0 at the
  // end gives true with complete false.
  std::uint8_t flag = 0;
  if (!r.I32(hr) || !r.U8(&flag) || flag > 1) return false;
  *complete = flag == 1;
  return *complete || r.AtEnd();
}

}  // namespace

// ---- Proxy ---------------------------------------------------------------------------------------

// A face of a proxy that is a C++ object of its own, for an interface without dispatch table.
// It shares the proxy's reference count and goes with the proxy.
class TearOffBase {
 public:
  // A virtual destructor lets Extra's unique_ptrs delete the concrete tear-offs.
  virtual ~TearOffBase() = default;
  virtual IUnknown* Face() = 0;
};

// Faces are keyed by IID and tear-offs are made once each, all on first query. They are kept until
// the proxy is deleted, so repeated queries return the same pointer.
struct Proxy::Extra {
  std::unordered_map<IID, std::unique_ptr<Face>> faces;
  std::unique_ptr<TearOffBase> factory;
  std::unique_ptr<TearOffBase> container;
  std::unique_ptr<TearOffBase> point;
};

// The base face uses IDispatch's layout and answers IUnknown, IDispatch and the proxy-face query.
// Passing dispatch as true records IDispatch as supported, so no round trip is needed for it.
Proxy::Proxy(std::shared_ptr<Channel> channel, std::uint64_t id, bool dispatch)
    : channel_(std::move(channel)), id_(id), extra_(std::make_unique<Extra>()) {
  base_ = Face{DispatchLayout().Vtable(), this, IDispatch::kIid, &DispatchLayout()};
  if (dispatch) answers_[IDispatch::kIid] = S_OK;
}

Proxy::~Proxy() = default;

Proxy* Proxy::Create(std::shared_ptr<Channel> channel, std::uint64_t id, bool dispatch) {
  return new Proxy(std::move(channel), id, dispatch);
}

// The thread whose decrement reaches zero tells the channel, passing the lent count (taken and
// zeroed at once), and then deletes. The returned count is a local, so no member is read after the
// delete.
ULONG Proxy::Release() {
  const ULONG left = refs_.fetch_sub(1) - 1;
  if (left == 0) {
    channel_->ProxyGone(id_, this, lent_.exchange(0));
    delete this;
  }
  return left;
}

// Raises the count only while it is non-zero, so a proxy already on its way to deletion is never
// revived. A failed compare_exchange_weak reloads `current`, and the loop retries.
bool Proxy::TryAddRef() {
  ULONG current = refs_.load();
  while (current != 0)
    if (refs_.compare_exchange_weak(current, current + 1)) return true;
  return false;
}

// Counts references the other side has lent. Release hands the total to ProxyGone. Passing
// dispatch as true also records IDispatch support.
void Proxy::AddLent(bool dispatch) {
  lent_.fetch_add(1);
  if (dispatch) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[IDispatch::kIid] = S_OK;
  }
}

// Answers from the cache, or else asks the server with the lock released during the call.
// Transport failures and CO_E_OBJNOTCONNECTED are not cached, so a later query asks again. Any
// other failure is cached as E_NOINTERFACE and any success as S_OK.
HRESULT Proxy::Supports(const IID& iid) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = answers_.find(iid); it != answers_.end()) return it->second;
  }
  Marshaler objects(*channel_, GetCurrentThreadId());
  wire::Writer w(&objects);
  const std::uint64_t callId = channel_->BeginCall(w, id_, wire::Op::QueryInterface, iid);
  ReplyBuffer buffer(*channel_, callId);
  wire::Bytes& reply = buffer.bytes;
  HRESULT hr = channel_->Transact(w, callId, &reply);
  if (FAILED(hr)) return hr;
  wire::Reader r(reply.data() + wire::kReplyResults, reply.size() - wire::kReplyResults);
  r.ReadImages(channel_->Shares(wire::kFeatureImages));
  HRESULT answer = S_OK;
  bool complete = false;
  // A query's reply carries only its status. Anything unreadable or extra closes the channel.
  if (!ReadStatus(r, &answer, &complete) || !r.AtEnd()) {
    channel_->Close();
    return RPC_E_DISCONNECTED;
  }
  if (answer == CO_E_OBJNOTCONNECTED) return answer;
  answer = SUCCEEDED(answer) ? S_OK : E_NOINTERFACE;
  std::lock_guard<std::mutex> lock(mu_);
  answers_[iid] = answer;
  return answer;
}

// The tear-offs for the layer's interfaces without dispatch table (defined below).
TearOffBase* NewRemoteClassFactory(Proxy& proxy);
TearOffBase* NewRemoteContainer(Proxy& proxy);
TearOffBase* NewRemotePoint(Proxy& proxy);

HRESULT Proxy::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Answered locally with the base face, so every query for IUnknown gives the same pointer, which
  // is the identity of the proxy.
  if (riid == IUnknown::kIid || riid == kIidProxyFace) {
    *ppv = &base_;
    AddRef();
    return S_OK;
  }
  const bool factory = riid == IClassFactory::kIid;
  const bool container = riid == IConnectionPointContainer::kIid;
  const bool point = riid == IConnectionPoint::kIid;
  const DispatchTable* table = nullptr;
  const FaceLayout* layout = nullptr;
  // Before asking the server, this process must have a dispatch table with a usable layout for the
  // IID; otherwise it fails without a round trip.
  if (riid != IDispatch::kIid && !factory && !container && !point) {
    table = FindDispatchInterface(riid);
    layout = table ? LayoutOf(*table) : nullptr;
    if (!layout) return E_NOINTERFACE;  // no interface this process could present
  }
  if (HRESULT hr = Supports(riid); FAILED(hr)) return hr;
  if (riid == IDispatch::kIid) {
    *ppv = &base_;
    AddRef();
    return S_OK;
  }
  // Faces are created under the lock, so concurrent queries for one IID get the same face.
  std::lock_guard<std::mutex> lock(mu_);
  IUnknown* made = nullptr;
  auto tearOff = [&](std::unique_ptr<TearOffBase>& slot, TearOffBase* (*make)(Proxy&)) {
    if (!slot) slot.reset(make(*this));
    return slot->Face();
  };
  if (factory) {
    made = tearOff(extra_->factory, &NewRemoteClassFactory);
  } else if (container) {
    made = tearOff(extra_->container, &NewRemoteContainer);
  } else if (point) {
    made = tearOff(extra_->point, &NewRemotePoint);
  } else {
    auto& face = extra_->faces[riid];
    // Each face lives in its own heap allocation, so its address stays fixed while the map
    // rehashes.
    if (!face) face = std::make_unique<Face>(Face{layout->Vtable(), this, riid, layout});
    made = reinterpret_cast<IUnknown*>(face.get());
  }
  *ppv = made;
  // Whichever face is returned, the reference counted is the proxy's.
  AddRef();
  return S_OK;
}

HRESULT Proxy::GetIDsOfNames(const IID& iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  // Zero names are answered without a call. Each name is copied into a BSTR for the writer, and a
  // null name is sent as a null BSTR.
  if (count == 0) return S_OK;
  if (!names || !ids) return E_INVALIDARG;
  Marshaler objects(*channel_, GetCurrentThreadId());
  wire::Writer w(&objects);
  const std::uint64_t callId = channel_->BeginCall(w, id_, wire::Op::GetIDsOfNames, iid);
  w.U32(lcid);
  w.U32(count);
  for (UINT i = 0; i < count; ++i) {
    BSTR name = names[i] ? SysAllocString(names[i]) : nullptr;
    w.Bstr(name);
    SysFreeString(name);
  }
  ReplyBuffer buffer(*channel_, callId);
  wire::Bytes& reply = buffer.bytes;
  if (HRESULT hr = channel_->Transact(w, callId, &reply); FAILED(hr)) return hr;
  wire::Reader r(reply.data() + wire::kReplyResults, reply.size() - wire::kReplyResults);
  r.ReadImages(channel_->Shares(wire::kFeatureImages));
  HRESULT hr = S_OK;
  bool complete = false;
  std::uint32_t n = 0;
  bool ok = ReadStatus(r, &hr, &complete);
  // An incomplete reply returns its HRESULT with `ids` untouched. A complete one must hold exactly
  // `count` ids.
  if (ok && complete) {
    ok = r.U32(&n) && n == count;
    for (UINT i = 0; ok && i < count; ++i) ok = r.I32(&ids[i]);
    ok = ok && r.AtEnd();
  }
  if (!ok) {
    channel_->Close();
    return RPC_E_DISCONNECTED;
  }
  return hr;
}

namespace {

// Sends an Invoke and reads its outcome. `outOnly` marks (by rgvarg index) the by-reference
// arguments whose value is not sent; `targets` receives the references the outcome's `outs` go to.
HRESULT Transmit(Channel& channel, std::uint64_t object, const IID& iid, DISPID id, WORD flags, LCID lcid,
                 const DISPPARAMS& params, const std::vector<bool>* outOnly, bool wantResult, bool wantExcep,
                 std::vector<VARIANT*>* targets, std::vector<bool>* targetOutOnly, Outcome* out) {
  // Arguments are written in rgvarg order, each with a mode byte. A failure to write reports its
  // rgvarg index through argErr and sends nothing.
  Marshaler objects(channel, GetCurrentThreadId());
  wire::Writer w(&objects);
  const std::uint64_t callId = channel.BeginCall(w, object, wire::Op::Invoke, iid);
  w.I32(id);
  w.U16(flags);
  w.U32(lcid);
  // Bit 1 asks for the result, bit 2 for exception information.
  w.U8(static_cast<std::uint8_t>((wantResult ? 1 : 0) | (wantExcep ? 2 : 0)));
  w.U32(params.cArgs);
  for (UINT i = 0; i < params.cArgs; ++i) {
    VARIANT* arg = &params.rgvarg[i];
    if (!(arg->vt & VT_BYREF)) {
      w.U8(static_cast<std::uint8_t>(wire::ArgMode::Value));
      if (!w.Variant(*arg)) {
        out->argErr = i;
        return DISP_E_BADVARTYPE;
      }
      continue;
    }
    VARIANT* target = FinalReference(arg);
    const VARTYPE base = static_cast<VARTYPE>(target->vt & ~VT_BYREF);
    // Empty and null types cannot be referred to, and neither can a type that cannot cross, so
    // either is refused before sending.
    if (!wire::CanCross(base) || base == VT_EMPTY || base == VT_NULL) {
      out->argErr = i;
      return DISP_E_BADVARTYPE;
    }
    const bool onlyOut = outOnly && (*outOnly)[i];
    // A null reference is sent with its type but is not a target. The target list is therefore
    // shorter than the by-reference arguments whenever one is null.
    if (!target->byref) {
      w.U8(static_cast<std::uint8_t>(wire::ArgMode::NullRef));
      w.U16(base);
      continue;
    }
    // An out-only value is announced but its current content is not sent.
    w.U8(static_cast<std::uint8_t>(onlyOut ? wire::ArgMode::OutOnly : wire::ArgMode::InOut));
    w.U16(base);
    if (!onlyOut && !w.Value(base, target->byref)) {
      out->argErr = i;
      return DISP_E_BADVARTYPE;
    }
    // Targets follow rgvarg order. For example, rgvarg[0] by value, rgvarg[1] a BSTR reference and
    // rgvarg[2] a null VT_I4 reference give one target, rgvarg[1].
    targets->push_back(target);
    targetOutOnly->push_back(onlyOut);
  }
  w.U32(params.cNamedArgs);
  for (UINT i = 0; i < params.cNamedArgs; ++i) w.I32(params.rgdispidNamedArgs[i]);

  ReplyBuffer buffer(channel, callId);
  wire::Bytes& reply = buffer.bytes;
  // A transport failure returns before the reply is read; out->hr keeps S_OK and the failure is
  // what the caller gets.
  if (HRESULT hr = channel.Transact(w, callId, &reply); FAILED(hr)) return hr;
  wire::Reader r(reply.data() + wire::kReplyResults, reply.size() - wire::kReplyResults, &objects);
  r.ReadImages(channel.Shares(wire::kFeatureImages));
  // A reply taken out of the server's segment lies in frame memory: the strings of a large result
  // are made where they lie (the by-reference values are read over the caller's own storage).
  if (reply.Borrowed()) r.MakeStringsInPlace(reply.data(), reply.data() + wire::kReplyResults);
  bool complete = false;
  // The whole reply is validated before any value is read, because refills write over the caller's
  // storage and must not stop halfway.
  bool ok = ReadStatus(r, &out->hr, &complete) && (!complete || WellFormedResults(r, wantResult, *targetOutOnly));
  if (ok && complete) {
    std::uint32_t count = 0;
    ok = r.U32(&out->argErr) && (!wantResult || r.Variant(&out->result)) && r.U32(&count) &&
         count == targets->size();
    out->outs.resize(ok ? count : 0);
    out->stored.assign(out->outs.size(), false);
    for (VARIANT& v : out->outs) VariantInit(&v);
    for (std::uint32_t k = 0; ok && k < count; ++k) {
      // The value of a string, an array or a VARIANT passed in and out is read over the caller's
      // own (the cells of a table that comes back with its bounds keep their storage).
      VARIANT* target = (*targets)[k];
      const VARTYPE base = static_cast<VARTYPE>(target->vt & ~VT_BYREF);
      // outs[k] stays empty; `stored` tells callers not to store it.
      if (CameBackUnchanged(r)) {
        out->stored[k] = true;  // the caller's own value stands
        continue;
      }
      // Out-only values and in-out scalars or objects land in outs, and the caller moves them with
      // StoreBack.
      if ((*targetOutOnly)[k] || (base != VT_VARIANT && base != VT_BSTR && !(base & VT_ARRAY))) {
        ok = r.Variant(&out->outs[k]);
        continue;
      }
      // In-out strings, arrays and VARIANTs are refilled in place and marked stored.
      ok = base == VT_VARIANT ? r.RefillVariant(target->pvarVal) : r.RefillReference(base, target->byref);
      out->stored[k] = true;
    }
    std::uint8_t has = 0;
    ok = ok && r.U8(&has);
    if (ok && has) {
      out->hasExcep = true;
      std::int32_t scode = 0;
      ok = r.U16(&out->excep.wCode) && r.I32(&scode) && r.Bstr(&out->excep.bstrSource) &&
           r.Bstr(&out->excep.bstrDescription) && r.Bstr(&out->excep.bstrHelpFile) &&
           r.U32(&out->excep.dwHelpContext);
      // scode is read as signed and then assigned to the EXCEPINFO field.
      out->excep.scode = scode;
    }
    ok = ok && r.U8(&has);
    if (ok && has) ok = ReadErrorInfo(r, out->error);
    ok = ok && r.AtEnd();
  }
  // Any unreadable part closes the channel, and the partial outs are freed by Outcome.
  if (!ok) {
    channel.Close();
    return RPC_E_DISCONNECTED;
  }
  // An incomplete reply returns S_OK here; the remote HRESULT is left in out->hr for the caller to
  // return.
  if (!complete) out->outs.clear();
  return S_OK;
}

}  // namespace

HRESULT Proxy::Invoke(const IID& iid, DISPID id, WORD flags, LCID lcid, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, UINT* argErr) {
  // A null params is treated as a call without arguments.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params) params = &none;
  // Named arguments name positions in rgvarg, so there can be no more of them than arguments.
  if ((params->cArgs && !params->rgvarg) || (params->cNamedArgs && !params->rgdispidNamedArgs) ||
      params->cNamedArgs > params->cArgs)
    return E_INVALIDARG;
  Outcome out;
  std::vector<VARIANT*> targets;
  std::vector<bool> targetOutOnly;
  // Without an out-only list, every by-reference argument is sent in and out, which is why
  // StoreBack below frees the caller's old values.
  HRESULT hr = Transmit(*channel_, id_, iid, id, flags, lcid, *params, nullptr, result != nullptr, excep != nullptr,
                        &targets, &targetOutOnly, &out);
  // Written on every path, including success, where it holds what the reply gave (0 by default).
  if (argErr) *argErr = out.argErr;
  if (FAILED(hr)) return hr;
  for (std::size_t k = 0; k < out.outs.size(); ++k)
    if (!out.stored[k]) StoreBack(targets[k], out.outs[k], false);
  if (result) {
    *result = out.result;
    // The result and exception are moved to the caller and emptied here, so Outcome's destructor
    // does not free them.
    VariantInit(&out.result);
  }
  if (excep && out.hasExcep) {
    *excep = out.excep;
    out.excep = EXCEPINFO{};
  }
  // The reply's error information becomes this thread's.
  if (out.error) SetErrorInfo(0, out.error.get());
  return out.hr;
}

namespace {

// Bytes a value of the type occupies in a VARIANT's storage.
std::size_t StorageSize(VARTYPE vt) {
  // Size of the bytes CallMember copies from an [in] pointer into a VARIANT's storage.
  if (std::size_t n = ScalarSize(vt)) return n;
  if (vt == VT_DECIMAL) return sizeof(DECIMAL);
  return sizeof(void*);  // BSTR, objects, arrays
}

}  // namespace

HRESULT Proxy::CallMember(const Face& face, int slot, VARIANT* args, const DispProxyParam* cparams) {
  // Only slots that LayoutOf bound to a member can be called.
  if (slot < 0 || static_cast<std::size_t>(slot) >= face.layout->members.size() || !face.layout->members[slot])
    return E_UNEXPECTED;
  const DispMember& m = *face.layout->members[slot];
  const int retval = m.RetvalIndex();
  // The retval parameter is not sent; it receives the result. For example, (a, b, [out,retval] r)
  // has retval 2 and count 2.
  const int count = m.paramCount - (retval >= 0 ? 1 : 0);
  // rgvarg holds the arguments last first; a property put's value is its named argument.
  std::vector<VARIANT> rg(count);
  std::vector<bool> outOnly(count, false);
  std::vector<int> byRef;  // the parameters sent by reference, in rgvarg order once reversed
  for (int p = 0, natural = 0; p < m.paramCount; ++p) {
    if (p == retval) continue;
    const DispParam& param = m.params[p];
    // Natural position 0 goes to rgvarg[count-1]; in the example, a lands at rg[1] and b at rg[0].
    const int at = count - 1 - natural++;
    VARIANT& v = rg[at];
    if (cparams[p].pointer) {
      // Checked before anything is sent, so a null pointer makes no call at all.
      if (!args[p].byref) return RPC_X_NULL_REF_POINTER;  // a null reference cannot cross
      VariantInit(&v);
      // An out parameter becomes a by-reference VARIANT pointing at the caller's storage. It is
      // out-only when it is not also [in].
      if (param.IsOut()) {
        v.vt = static_cast<VARTYPE>(VT_BYREF | param.vt);
        v.byref = args[p].byref;
        outOnly[at] = !param.IsIn();
        byRef.push_back(p);
      } else if (param.vt == VT_VARIANT) {
        v = *static_cast<VARIANT*>(args[p].byref);  // an [in] VARIANT* is sent as what it points at
      } else {
        v.vt = param.vt;
        // Copies only the bytes the type occupies; the VARIANT's vt now tells Transmit how to send
        // them.
        std::memcpy(&v.llVal, args[p].byref, StorageSize(param.vt));
      }
    } else if (param.vt == VT_VARIANT) {
      // These VARIANTs are shallow copies that rg never clears, so nothing of the caller's is
      // freed.
      v = args[p];  // the caller's VARIANT as it stands (not owned here)
    } else {
      v = args[p];
      v.vt = param.vt;
    }
  }
  // byRef is built in parameter order, while Transmit walks rgvarg from index 0, which is the last
  // parameter. Reversing lines them up, so out parameters 1 and 3 give byRef [3, 1]. Nulls were
  // refused above, so targets and byRef match k by k.
  std::reverse(byRef.begin(), byRef.end());
  if (retval >= 0 && !args[retval].byref) return RPC_X_NULL_REF_POINTER;
  // The single named argument DISPID_PROPERTYPUT names rgvarg[0], the last parameter sent.
  DISPID putId = DISPID_PROPERTYPUT;
  const bool put = m.PutValueIndex() >= 0;
  DISPPARAMS params{rg.data(), put ? &putId : nullptr, static_cast<UINT>(count), put ? 1u : 0u};

  Outcome out;
  std::vector<VARIANT*> targets;
  std::vector<bool> targetOutOnly;
  // The call kind becomes the Invoke flags. The user's default locale is used and no exception
  // information is asked for.
  HRESULT hr = Transmit(*channel_, id_, face.iid, m.id, static_cast<WORD>(m.kind), LOCALE_USER_DEFAULT, params,
                        &outOnly, retval >= 0, false, &targets, &targetOutOnly, &out);
  if (FAILED(hr)) return hr;
  HRESULT result = out.hr;
  for (std::size_t k = 0; k < out.outs.size(); ++k) {
    if (out.stored[k]) continue;
    const DispProxyParam& cp = cparams[byRef[k]];
    // An object that lacks the declared interface turns a successful call into E_NOINTERFACE, but
    // a null is still stored so the out parameter holds something defined.
    if (cp.outInterface && FAILED(AsInterface(out.outs[k], *cp.outInterface)) && SUCCEEDED(result))
      result = E_NOINTERFACE;
    // For an out-only parameter the caller's storage is not freed first.
    StoreBack(targets[k], out.outs[k], targetOutOnly[k]);
  }
  if (retval >= 0) {
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = static_cast<VARTYPE>(VT_BYREF | m.params[retval].vt);
    ref.byref = args[retval].byref;
    // After a failed call the retval receives its type's zero rather than any value the reply
    // carried.
    if (FAILED(out.hr)) VariantClear(&out.result);
    const IID* itf = cparams[retval].outInterface;
    if (itf && FAILED(AsInterface(out.result, *itf)) && SUCCEEDED(result)) result = E_NOINTERFACE;
    // The retval is always treated as out-only, so the caller's earlier content is never freed.
    StoreBack(&ref, out.result, true);
  }
  if (out.error) SetErrorInfo(0, out.error.get());
  return result;
}

HRESULT Proxy::CallMethod(const IID& iid, std::uint32_t method, std::initializer_list<VARIANT> args,
                          std::vector<VARIANT>* outs) {
  return remote::CallMethod(*channel_, id_, iid, method, args, outs);
}

// Sends the method number, the argument count and each argument. On an incomplete reply `outs` is
// left untouched and the remote HRESULT is returned.
HRESULT CallMethod(Channel& channel, std::uint64_t object, const IID& iid, std::uint32_t method,
                   std::initializer_list<VARIANT> args, std::vector<VARIANT>* outs) {
  Marshaler objects(channel, GetCurrentThreadId());
  wire::Writer w(&objects);
  const std::uint64_t callId = channel.BeginCall(w, object, wire::Op::Method, iid);
  w.U32(method);
  w.U32(static_cast<std::uint32_t>(args.size()));
  for (const VARIANT& a : args)
    if (!w.Variant(a)) return DISP_E_BADVARTYPE;
  ReplyBuffer buffer(channel, callId);
  wire::Bytes& reply = buffer.bytes;
  if (HRESULT hr = channel.Transact(w, callId, &reply); FAILED(hr)) return hr;
  wire::Reader r(reply.data() + wire::kReplyResults, reply.size() - wire::kReplyResults, &objects);
  r.ReadImages(channel.Shares(wire::kFeatureImages));
  HRESULT hr = S_OK;
  bool complete = false;
  bool ok = ReadStatus(r, &hr, &complete);
  if (ok && complete) {
    std::uint32_t n = 0;
    // n may not exceed one value per two bytes left, which bounds the resize against a corrupt
    // count.
    ok = r.U32(&n) && n <= r.Left() / 2;
    if (ok) {
      outs->resize(n);
      for (VARIANT& v : *outs) VariantInit(&v);
    }
    for (std::uint32_t k = 0; ok && k < n; ++k) ok = r.Variant(&(*outs)[k]);
    ok = ok && r.AtEnd();
  }
  // Values read before the failure are cleared, so the caller gets an empty list.
  if (!ok) {
    for (VARIANT& v : *outs) VariantClear(&v);
    outs->clear();
    channel.Close();
    return RPC_E_DISCONNECTED;
  }
  return hr;
}

}  // namespace remote

// The member of a face's slot, called from an interface's entry (DispatchTable.h).

HRESULT CallThroughProxy(IDispatch* self, int slot, VARIANT* args, const DispProxyParam* params) {
  // `self` is the face itself, whose first word is its vtable, so the cast recovers the face and
  // its proxy.
  auto* face = reinterpret_cast<remote::Face*>(self);
  return face->proxy->CallMember(*face, slot, args, params);
}

namespace remote {

// Only proxy faces answer kIidProxyFace, with their base face. `hold` keeps that reference, so the
// proxy lives while the caller uses the pointer. Any other object gives null.
Proxy* ProxyOf(IUnknown* object, ComPtr<IUnknown>& hold) {
  if (!object) return nullptr;
  if (FAILED(object->QueryInterface(kIidProxyFace, reinterpret_cast<void**>(hold.put()))) || !hold) return nullptr;
  return reinterpret_cast<Face*>(hold.get())->proxy;
}

// ---- The layer's interfaces without dispatch table -----------------------------------------------

namespace {

// IIDs cross as their string form.
_variant_t IidText(const IID& iid) { return _variant_t(GuidToString(iid)); }

// Takes the object of a method's outs (index 0) as an interface; the outs are cleared.
HRESULT TakeObject(std::vector<VARIANT>& outs, const IID& iid, void** ppv) {
  HRESULT hr = E_UNEXPECTED;
  if (!outs.empty() && (outs[0].vt == VT_UNKNOWN || outs[0].vt == VT_DISPATCH) && outs[0].punkVal)
    hr = outs[0].punkVal->QueryInterface(iid, ppv);
  for (VARIANT& v : outs) VariantClear(&v);
  outs.clear();
  return hr;
}

// The IUnknown methods forward to the proxy, so identity and count are the proxy's. Face() gives
// the Itf subobject, whose address differs from the TearOffBase one under multiple inheritance.
template <class Itf>
class TearOff : public Itf, public TearOffBase {
 public:
  explicit TearOff(Proxy& proxy) : proxy_(proxy) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return proxy_.QueryInterface(riid, ppv); }
  ULONG AddRef() override { return proxy_.AddRef(); }
  ULONG Release() override { return proxy_.Release(); }
  IUnknown* Face() override { return static_cast<Itf*>(this); }

 protected:
  Proxy& proxy_;
};

class RemoteClassFactory final : public TearOff<IClassFactory> {
 public:
  using TearOff::TearOff;
  // Aggregation is refused locally. The created object is queried for riid again here, and a
  // mismatch fails through TakeObject.
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    std::vector<VARIANT> outs;
    HRESULT hr = proxy_.CallMethod(IClassFactory::kIid, wire::method::kCreateInstance, {IidText(riid)}, &outs);
    if (FAILED(hr)) {
      for (VARIANT& v : outs) VariantClear(&v);
      return hr;
    }
    return TakeObject(outs, riid, ppv);
  }
  HRESULT LockServer(BOOL lock) override {
    std::vector<VARIANT> outs;
    return proxy_.CallMethod(IClassFactory::kIid, wire::method::kLockServer, {_variant_t(static_cast<LONG>(lock))},
                             &outs);
  }
};

// Each copy handed out by the enumerator carries its own reference, released by Destroy.
struct PointCopy {
  static HRESULT Copy(IConnectionPoint** dest, const ComPtr<IConnectionPoint>* src) {
    *dest = src->get();
    if (*dest) (*dest)->AddRef();
    return S_OK;
  }
  static void Destroy(IConnectionPoint** p) {
    if (*p) (*p)->Release();
    *p = nullptr;
  }
};
using PointsEnum = SnapshotEnum<IEnumConnectionPoints, IConnectionPoint*, ComPtr<IConnectionPoint>, PointCopy>;

struct Connection {
  ComPtr<IUnknown> sink;
  DWORD cookie;
};
struct ConnectionCopy {
  static HRESULT Copy(CONNECTDATA* dest, const Connection* src) {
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
using ConnectionsEnum = SnapshotEnum<IEnumConnections, CONNECTDATA, Connection, ConnectionCopy>;

// The elements of a VT_ARRAY | VT_UNKNOWN out value.
std::vector<ComPtr<IUnknown>> Objects(const VARIANT& v) {
  std::vector<ComPtr<IUnknown>> list;
  // Only a one-dimensional array of IUnknown gives elements; any other shape gives an empty list.
  if (v.vt != (VT_ARRAY | VT_UNKNOWN) || !v.parray) return list;
  auto** items = static_cast<IUnknown**>(v.parray->pvData);
  const UINT n = v.parray->cDims == 1 ? v.parray->rgsabound[0].cElements : 0;
  for (UINT i = 0; i < n; ++i) list.emplace_back(items[i]);
  return list;
}

class RemoteContainer final : public TearOff<IConnectionPointContainer> {
 public:
  using TearOff::TearOff;
  // Each object becomes a connection point through As, and the list is a snapshot taken at the
  // call. A failed call returns its HRESULT after the outs are cleared.
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    std::vector<VARIANT> outs;
    HRESULT hr = proxy_.CallMethod(IConnectionPointContainer::kIid, wire::method::kEnumConnectionPoints, {}, &outs);
    auto items = std::make_shared<PointsEnum::Items>();
    if (SUCCEEDED(hr) && !outs.empty())
      for (ComPtr<IUnknown>& object : Objects(outs[0])) items->push_back(object.As<IConnectionPoint>());
    for (VARIANT& v : outs) VariantClear(&v);
    if (FAILED(hr)) return hr;
    *ppEnum = CreateInstance<PointsEnum>(items).Detach();
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    std::vector<VARIANT> outs;
    HRESULT hr =
        proxy_.CallMethod(IConnectionPointContainer::kIid, wire::method::kFindConnectionPoint, {IidText(riid)}, &outs);
    if (FAILED(hr)) {
      for (VARIANT& v : outs) VariantClear(&v);
      return hr;
    }
    return TakeObject(outs, IConnectionPoint::kIid, reinterpret_cast<void**>(ppCP));
  }
};

class RemotePoint final : public TearOff<IConnectionPoint> {
 public:
  using TearOff::TearOff;
  HRESULT GetConnectionInterface(IID* pIID) override {
    if (!pIID) return E_POINTER;
    std::vector<VARIANT> outs;
    HRESULT hr = proxy_.CallMethod(IConnectionPoint::kIid, wire::method::kGetConnectionInterface, {}, &outs);
    // The IID comes back as text; a missing value or unparseable text gives E_UNEXPECTED.
    if (SUCCEEDED(hr) && (outs.empty() || outs[0].vt != VT_BSTR || !GuidFromString(BstrToWstring(outs[0].bstrVal), pIID)))
      hr = E_UNEXPECTED;
    for (VARIANT& v : outs) VariantClear(&v);
    return hr;
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override {
    if (!ppCPC) return E_POINTER;
    *ppCPC = nullptr;
    std::vector<VARIANT> outs;
    HRESULT hr = proxy_.CallMethod(IConnectionPoint::kIid, wire::method::kGetConnectionPointContainer, {}, &outs);
    if (FAILED(hr)) {
      for (VARIANT& v : outs) VariantClear(&v);
      return hr;
    }
    return TakeObject(outs, IConnectionPointContainer::kIid, reinterpret_cast<void**>(ppCPC));
  }
  HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override {
    // The cookie is zeroed first, so every failure leaves it 0.
    if (pdwCookie) *pdwCookie = 0;
    if (!pUnkSink || !pdwCookie) return E_POINTER;
    // The VARIANT only borrows the caller's sink and is never cleared here.
    VARIANT sink;
    sink.vt = VT_UNKNOWN;
    sink.punkVal = pUnkSink;
    std::vector<VARIANT> outs;
    HRESULT hr = proxy_.CallMethod(IConnectionPoint::kIid, wire::method::kAdvise, {sink}, &outs);
    if (SUCCEEDED(hr)) {
      // The cookie must come back as the first out, typed VT_I4; anything else turns success into
      // E_UNEXPECTED.
      if (!outs.empty() && outs[0].vt == VT_I4)
        *pdwCookie = static_cast<DWORD>(outs[0].lVal);
      else
        hr = E_UNEXPECTED;
    }
    for (VARIANT& v : outs) VariantClear(&v);
    return hr;
  }
  HRESULT Unadvise(DWORD dwCookie) override {
    std::vector<VARIANT> outs;
    return proxy_.CallMethod(IConnectionPoint::kIid, wire::method::kUnadvise,
                             {_variant_t(static_cast<LONG>(dwCookie))}, &outs);
  }
  HRESULT EnumConnections(IEnumConnections** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    std::vector<VARIANT> outs;
    HRESULT hr = proxy_.CallMethod(IConnectionPoint::kIid, wire::method::kEnumConnections, {}, &outs);
    auto items = std::make_shared<ConnectionsEnum::Items>();
    // The reply holds the sinks in outs[0] and the cookies in outs[1], paired by index up to the
    // shorter. Any other shape still yields an empty enumerator with S_OK.
    if (SUCCEEDED(hr) && outs.size() == 2 && outs[1].vt == (VT_ARRAY | VT_I4) && outs[1].parray) {
      std::vector<ComPtr<IUnknown>> sinks = Objects(outs[0]);
      const auto* cookies = static_cast<const LONG*>(outs[1].parray->pvData);
      for (std::size_t i = 0; i < sinks.size() && i < outs[1].parray->rgsabound[0].cElements; ++i)
        items->push_back(Connection{sinks[i], static_cast<DWORD>(cookies[i])});
    }
    for (VARIANT& v : outs) VariantClear(&v);
    if (FAILED(hr)) return hr;
    *ppEnum = CreateInstance<ConnectionsEnum>(items).Detach();
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
  }
};

}  // namespace

// These factories feed QueryInterface's tear-off slots, where Extra's unique_ptrs take ownership.
TearOffBase* NewRemoteClassFactory(Proxy& proxy) { return new RemoteClassFactory(proxy); }
TearOffBase* NewRemoteContainer(Proxy& proxy) { return new RemoteContainer(proxy); }
TearOffBase* NewRemotePoint(Proxy& proxy) { return new RemotePoint(proxy); }

}  // namespace remote
