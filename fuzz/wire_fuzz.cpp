// The frame decoder of the calls between processes: the input is read as the payload of a Call frame
// (call id, object id, operation, interface id, the operation's arguments) and, from its first byte
// on, as a Reply's results (where a value passed in and out may come back unchanged), with the value
// reader a connection uses; as a Hello; and as a Shared frame's payload (its first 12 bytes)
// followed by the segment it points into, whose frame, when it is taken, is read as a call and a
// reply in turn. Each is read twice: as ends read that did not name images, and as ends that did
// (tables of strings may then come as images of their strings). Every value read must write again,
// and what is written must read back to the same bytes; the comparison that finds a value unchanged
// must agree with writing it; a value read is passed over to the same place, and read over a copy
// of itself (as a reply's values are read over the caller's own) it writes the same bytes. Objects
// are not known to this end, as a connection refuses an id it never handed out.
#include <cstring>
#include <vector>

#include "Platform/Com/Wire.h"
#include "Platform/OleAuto/BstrBlock.h"
#include "Platform/OleAuto/OleAuto.h"
#include "fuzz/FuzzSupport.h"

namespace {

class NoObjects : public wire::ObjectMarshaler {
 public:
  void WriteObject(wire::Writer& w, IUnknown*) override { w.U8(0); }
  bool ReadObject(wire::Reader& r, wire::ObjectTag, VARTYPE, IUnknown**) override {
    std::uint64_t id = 0;
    (void)r.U64(&id);
    return false;
  }
};

NoObjects objects;

// Whether the ends named images (the readers read them, the writers write them).
bool images = false;

// The start of the payload of the frame being read: an image is aligned from its frame's start, so
// a value is written again where it lay (as far as alignment tells).
const std::uint8_t* payloadStart = nullptr;

// The bytes of a value written alone, as if `at` bytes into its frame's payload (the frame's header
// and the bytes before it cut off).
std::vector<std::uint8_t> Written(const VARIANT& v, std::size_t at) {
  wire::Writer w(&objects);
  w.BeginFrame(wire::Kind::Reply);
  w.WriteImages(images);
  const std::size_t before = at % wire::kImageAlign;
  for (std::size_t i = 0; i < before; ++i) w.U8(0);
  fuzz::Check(w.Variant(v), "a value read writes again");
  const wire::Bytes& frame = w.Finish();
  return std::vector<std::uint8_t>(frame.data() + wire::kFrameHeader + before, frame.data() + frame.size());
}

// Reads a variant and checks that it travels unchanged, and that it is found unchanged against
// exactly the bytes it is written as.
bool Variant(wire::Reader& r) {
  VARIANT v;
  const std::uint8_t* start = r.Position();
  if (!r.Variant(&v)) return false;
  const std::size_t at = static_cast<std::size_t>(start - payloadStart);
  const std::vector<std::uint8_t> once = Written(v, at);
  const std::vector<std::uint8_t> came(start, r.Position());
  const std::size_t inFrame = wire::kFrameHeader + at;
  fuzz::Check(wire::Matches(v, once.data(), once.size(), images, nullptr, inFrame),
              "a value matches the bytes it is written as");
  fuzz::Check(wire::Matches(v, came.data(), came.size(), images, nullptr, inFrame) == (came == once),
              "a value matches the bytes it came as exactly when it is written as them");
  wire::Reader again(once.data(), once.size(), &objects);
  again.ReadImages(images);
  VARIANT w;
  fuzz::Check(again.Variant(&w) && again.AtEnd(), "a value written reads back");
  fuzz::Check(Written(w, at) == once, "a value written, read and written again gives the same bytes");
  // As a reply's value: passed over first, then read over the caller's own (here a copy of it).
  wire::Reader skip(came.data(), came.size(), &objects);
  skip.ReadImages(images);
  fuzz::Check(skip.SkipVariant() && skip.AtEnd(), "a value read is passed over to its end");
  wire::Reader over(came.data(), came.size(), &objects);
  over.ReadImages(images);
  fuzz::Check(over.RefillVariant(&w) && over.AtEnd(), "a value read is read over a copy of itself");
  fuzz::Check(Written(w, at) == once, "a value read over a copy of itself writes the same bytes");
  VariantClear(&w);
  VariantClear(&v);
  return true;
}

bool Bstr(wire::Reader& r) {
  BSTR s = nullptr;
  if (!r.Bstr(&s)) return false;
  SysFreeString(s);
  return true;
}

// One argument of an Invoke, in the modes a caller sends.
bool Argument(wire::Reader& r) {
  std::uint8_t mode = 0;
  if (!r.U8(&mode) || mode > static_cast<std::uint8_t>(wire::ArgMode::NullRef)) return false;
  if (mode == static_cast<std::uint8_t>(wire::ArgMode::Value)) return Variant(r);
  std::uint16_t vt = 0;
  if (!r.U16(&vt) || !wire::CanCross(vt) || vt == VT_EMPTY || vt == VT_NULL) return false;
  if (mode != static_cast<std::uint8_t>(wire::ArgMode::InOut)) return true;
  if (vt == VT_VARIANT) return Variant(r);
  VARIANT store;
  VariantInit(&store);
  const std::uint8_t* start = r.Position();
  if (!r.Value(vt, &store.llVal)) return false;
  store.vt = vt;
  // A server finds it unchanged when writing it gives its type and the bytes it came as.
  std::vector<std::uint8_t> came(2);
  std::memcpy(came.data(), &vt, 2);
  came.insert(came.end(), start, r.Position());
  // Written with its type before it, two bytes earlier.
  const std::vector<std::uint8_t> once = Written(store, static_cast<std::size_t>(start - payloadStart) + wire::kImageAlign - 2);
  const std::size_t inFrame = wire::kFrameHeader + static_cast<std::size_t>(start - payloadStart);
  fuzz::Check(wire::MatchesReference(vt, store, came.data() + 2, came.size() - 2, images, nullptr, inFrame) ==
                  (came == once),
              "a reference matches the bytes it came as exactly when it is written as its type and them");
  VariantClear(&store);
  return true;
}

void Call(wire::Reader& r) {
  std::uint64_t callId = 0, object = 0;
  std::uint8_t op = 0;
  GUID iid{};
  if (!r.U64(&callId) || !r.U64(&object) || !r.U8(&op) || !r.Guid(&iid)) return;
  std::uint32_t n = 0;
  switch (static_cast<wire::Op>(op)) {
    case wire::Op::QueryInterface:
      return;
    case wire::Op::GetIDsOfNames: {
      std::uint32_t lcid = 0;
      if (!r.U32(&lcid) || !r.U32(&n)) return;
      for (std::uint32_t i = 0; i < n; ++i)
        if (!Bstr(r)) return;
      return;
    }
    case wire::Op::Invoke: {
      std::int32_t dispid = 0;
      std::uint16_t flags = 0;
      std::uint32_t lcid = 0;
      std::uint8_t wanted = 0;
      if (!r.I32(&dispid) || !r.U16(&flags) || !r.U32(&lcid) || !r.U8(&wanted) || !r.U32(&n)) return;
      for (std::uint32_t i = 0; i < n; ++i)
        if (!Argument(r)) return;
      std::uint32_t m = 0;
      if (!r.U32(&m)) return;
      for (std::uint32_t i = 0; i < m; ++i) {
        std::int32_t id = 0;
        if (!r.I32(&id)) return;
      }
      return;
    }
    case wire::Op::Method: {
      std::uint32_t method = 0;
      if (!r.U32(&method) || !r.U32(&n)) return;
      for (std::uint32_t i = 0; i < n; ++i)
        if (!Variant(r)) return;
      return;
    }
  }
}

// A Reply's results of an Invoke: argErr, the result, the by-reference arguments, the exception.
void Reply(wire::Reader& r) {
  std::int32_t hr = 0;
  std::uint8_t reached = 0, has = 0;
  std::uint32_t argErr = 0, k = 0;
  if (!r.I32(&hr) || !r.U8(&reached) || !r.U32(&argErr) || !Variant(r) || !r.U32(&k)) return;
  for (std::uint32_t i = 0; i < k; ++i) {
    std::uint16_t vt = 0;
    if (r.Left() >= 2) std::memcpy(&vt, r.Position(), 2);
    if (vt == wire::kUnchanged) {
      r.U16(&vt);
      continue;
    }
    if (!Variant(r)) return;
  }
  if (!r.U8(&has)) return;
  if (has) {
    std::uint16_t code = 0;
    std::int32_t scode = 0;
    std::uint32_t context = 0;
    if (!r.U16(&code) || !r.I32(&scode) || !Bstr(r) || !Bstr(r) || !Bstr(r) || !r.U32(&context)) return;
  }
  if (!r.U8(&has) || !has) return;
  GUID guid{};
  std::uint32_t context = 0;
  if (!r.Guid(&guid) || !Bstr(r) || !Bstr(r) || !Bstr(r) || !r.U32(&context)) return;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::Bytes(data, size);
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (bool named : {false, true}) {
    images = named;
    payloadStart = p;
    wire::Reader call(p, bytes.size(), &objects);
    call.ReadImages(images);
    Call(call);
    wire::Reader reply(p, bytes.size(), &objects);
    reply.ReadImages(images);
    Reply(reply);
  }
  // The bytes as a value in a frame's memory, the strings of a large image made where they lie:
  // compared with the bytes as they came, and living on once the frame's memory has gone back.
  std::size_t capacity = 0;
  if (std::uint8_t* lent = BstrFrameMemory::Lend(wire::kFrameHeader + bytes.size(), &capacity)) {
    std::uint8_t* at = lent + wire::kFrameHeader;
    std::memcpy(at, p, bytes.size());
    images = true;
    payloadStart = at;
    wire::Reader r(at, bytes.size(), &objects);
    r.ReadImages(true);
    r.MakeStringsInPlace(lent, at);
    VARIANT v;
    if (r.Variant(&v)) {
      const std::vector<std::uint8_t> came(p, p + (r.Position() - at));
      const bool matches = wire::Matches(v, at, came.size(), true, p);
      BstrFrameMemory::Return(lent);
      fuzz::Check(matches == (Written(v, 0) == came),
                  "a value made in place matches the bytes it came as exactly when it is written as them");
      VariantClear(&v);
    } else {
      BstrFrameMemory::Return(lent);
    }
  }
  std::uint32_t features = 0;
  (void)wire::ReadHello(p, bytes.size(), &features);
  // A Shared frame's payload and its segment (kept apart, as a segment is in memory of its own).
  constexpr std::size_t kShared = 12;
  if (bytes.size() >= kShared) {
    const std::vector<std::uint8_t> payload(p, p + kShared);
    const std::vector<std::uint8_t> segment(p + kShared, p + bytes.size());
    wire::Bytes frame;
    std::uint64_t sequence = 0;
    if (wire::TakeShared(payload.data(), payload.size(), segment.data(), segment.size(), &frame, &sequence)) {
      std::uint32_t announced = 0;
      std::memcpy(&announced, payload.data() + 8, 4);
      fuzz::Check(frame.size() == announced && frame.size() + wire::kSegmentHeader <= segment.size(),
                  "a frame taken out of a segment is the size announced, within the segment");
      for (bool named : {false, true}) {
        images = named;
        payloadStart = frame.data() + wire::kFrameHeader;
        wire::Reader takenCall(frame.data() + wire::kFrameHeader, frame.size() - wire::kFrameHeader, &objects);
        takenCall.ReadImages(images);
        Call(takenCall);
        if (frame.size() >= wire::kReplyResults) {
          wire::Reader takenReply(frame.data() + wire::kReplyResults, frame.size() - wire::kReplyResults, &objects);
          takenReply.ReadImages(images);
          Reply(takenReply);
        }
      }
    }
  }
  return 0;
}
