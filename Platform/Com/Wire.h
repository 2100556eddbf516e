// The encoding of calls between processes: frames and the values inside them.
//
// The format is internal: both ends of a connection are built from this source, so it may change
// with it. A connection (Channel.h) carries frames both ways. Every frame is
//
//   u32 size    bytes of the payload after the kind, at most kMaxFramePayload
//   u8  kind    1 Hello, 2 Call, 3 Reply, 4 Release, 5 Segment, 6 Shared
//   payload
//
// Integers and characters are written in the machine's byte order: both ends run on one machine.
//
//   Hello    u32 magic "PCOM" (kMagic), u16 version, then (optional) u32 features: what this end
//            understands beyond the frames and values below (kFeature*). The first frame of the side
//            that connected; any other first frame ends the connection. The side connected to
//            answers a Hello that names features with its own (and only such a Hello), before any
//            other frame. A feature is used on a connection only when both ends named it.
//   Call     u64 call id, u64 object id (0: the receiving process itself), u8 operation,
//            GUID interface id, then the operation's arguments.
//   Reply    u64 call id, i32 HRESULT, then the operation's results.
//   Release  u64 object id, u32 count: the sender gives back that many references it held to an
//            object of the receiver.
//   Segment  (kFeatureShared) no payload; the frame carries a descriptor (SCM_RIGHTS): the memory
//            segment in which the sender puts its large frames from now on (the last one it sent
//            goes). The segment is a memfd sealed against shrinking and growing, of at most
//            kMaxSegment bytes: its first kSegmentHeader bytes hold, as a u64, the sequence number
//            of the last frame the receiver has taken out of it (the receiver writes it); its frames
//            start after them.
//   Shared   (kFeatureShared) u64 sequence number, u32 size: a frame of that size (header
//            included, a Call or a Reply) lies at the start of the segment's frames. The receiver
//            copies it out before it reads it (the sender may write the segment at any time) and
//            then stores the sequence number in the segment: for a Reply at once, for a Call once
//            its reply is written (the server compares the values passed in and out with the call
//            as it lies there); the sender puts the next frame there only once that number is in
//            (until then its frames go through the socket).
//
// Operations (arguments -> results):
//   1 QueryInterface  -                                           -> -
//   2 GetIDsOfNames   u32 lcid, u32 n, n bstr                     -> u32 n, n i32
//   3 Invoke          i32 dispid, u16 flags, u32 lcid, u8 wanted (1 the result, 2 the exception),
//                     u32 n, n argument (in rgvarg order: the last argument first),
//                     u32 m, m i32 (the named argument ids)
//                                                                 -> u32 argErr, the result
//                     (variant, when wanted), u32 k, k variant (the by-reference arguments after
//                     the call, in the order sent), u8 has exception, then u16 wCode, i32 scode,
//                     bstr source, bstr description, bstr help file, u32 help context; u8 has error
//                     info, then GUID, bstr source, bstr description, bstr help file, u32 context
//   4 Method          u32 method, u32 n, n variant                -> u32 n, n variant
//                     (the layer's interfaces that have no dispatch table, and the process itself;
//                     the methods are listed in `namespace method` below)
// A reply's HRESULT is followed by u8 1 and the results, or by u8 0 and nothing when the call did
// not reach the object (an object the peer no longer holds, an interface it does not have, a
// value that could not be sent back). Where the caller named kFeatureUnchanged, a by-reference
// value that was passed in and out and that the object left as it came (it would be written as the
// same bytes) is sent back as the u16 kUnchanged alone: the caller keeps its own.
//
//   argument  u8 mode, then: 0 by value: variant; 1 by reference, in and out: u16 vt, value;
//             2 by reference, out only: u16 vt; 3 a null reference: u16 vt
//   variant   u16 vt (never VT_BYREF: a reference is sent as what it refers to), value
//   value     VT_EMPTY, VT_NULL: nothing. Scalars: their bytes (VT_BOOL, VT_I2, VT_UI2: 2;
//             VT_I4, VT_UI4, VT_INT, VT_UINT, VT_R4, VT_ERROR: 4; VT_I8, VT_UI8, VT_R8, VT_CY,
//             VT_DATE: 8; VT_I1, VT_UI1: 1). VT_DECIMAL: u16 reserved, u8 scale, u8 sign, u32
//             high, u64 low. VT_BSTR: u32 length in characters (0xFFFFFFFF for a null BSTR), then
//             the characters as u32. VT_UNKNOWN, VT_DISPATCH: u8 0 null, 1 an object of the sender
//             or 2 an object of the receiver, then (1, 2) u64 object id. VT_VARIANT: variant.
//             VT_ARRAY | t: u16 dimensions (0: a null array), per dimension, the first first, u32
//             count and i32 lower bound, then the elements as values of t, the first index
//             varying fastest; or, where the dimensions carry kImageForm, the elements as an image.
//   image     (kFeatureImages; an array of strings, or of VARIANTs that hold strings, scalars or
//             nothing, of kImageFrom elements or more) count x u32 code, one per element:
//             kImageString | its length in characters for a string, kNullString a null string, and
//             in an array of VARIANTs VT_EMPTY, VT_NULL or a scalar type; then u32 size, u8 gap
//             and that many clear bytes (kImageGap or up to kImageAlign - 1 more, so that the
//             image starts kImageAlign-aligned from the frame's start), the strings' image
//             (BstrBlock.h: per string its place in a block made of the image, its length in bytes,
//             its characters and a NUL); then the scalars' bytes, in the order of their elements.
//             A string's length stands in its code as in its record: the reader finds each
//             record's place from the codes, not from the record before.
//
// An object of the sender travels with one reference for the receiver, who gives it back with
// Release when its proxy goes; an object sent back to the process it lives in arrives as itself.
// Every count is checked against the bytes left in its frame before anything is allocated for it,
// and values nest at most kMaxNesting deep. A frame that breaks a rule ends its connection only.
//
// A frame is built in one buffer and sent with one write; a large one, once both ends named
// kFeatureShared, is built in the sender's segment itself when the segment is free (Room), so that
// the table it carries is copied once on each side: written there, and taken out by the receiver
// into memory of its own (FrameMemory) where the strings of a large image are then made in place,
// the head of their block written into the gap before it.
// An array of strings (or of VARIANTs that hold strings, scalars or nothing) is written in one
// pass. Where both ends named kFeatureImages, a table travels as an image: its strings laid out as
// the strings of a block of memory lie (BstrImageBlock), so that the receiver makes them all by one
// copy of the image into a block and a walk that checks each record there (in its own memory: the
// sender can no longer change what is checked) and hands it out; a frame taken out of a segment is
// itself copied into frame memory, where the strings of an image that makes up half of it or more
// are made in place, without a second copy. The server, to find whether the object left a table as
// it came, checks that each cell still holds a string of the length it came with, lying where the
// image laid it (a string replaced lies elsewhere), and compares the whole image with the block's
// memory in one comparison, which also catches characters written in place; strings made in place
// are compared with the frame as it still lies in the sender's segment, which the server holds
// until its reply is written (Shared). Strings that lie elsewhere (replaced, perhaps by equal ones) are compared one by one. A
// table of few cells, or without the feature, travels as values one after another, read back in
// one pass that checks it and makes its strings in a few blocks of memory (BstrBlock), the first
// sized by a guess of their length, a later one by the length seen. The values a reply sends back
// for by-reference arguments are read over the caller's own storage once the whole reply has been
// checked: a table that comes back with its bounds keeps its array and the memory of every string
// whose length is unchanged, so that only the side that must own new strings makes them; one the
// object left as it came does not come back at all.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/Unknown.h"
#include "Platform/OleAuto/Variant.h"

namespace wire {

constexpr std::uint32_t kMaxFramePayload = 256u << 20;
constexpr std::uint32_t kMagic = 0x4D4F4350;  // "PCOM"
constexpr std::uint16_t kVersion = 1;
constexpr int kMaxNesting = 32;
constexpr int kMaxDimensions = 32;
constexpr std::size_t kFrameHeader = 5;  // u32 size, u8 kind

enum class Kind : std::uint8_t { Hello = 1, Call = 2, Reply = 3, Release = 4, Segment = 5, Shared = 6 };

// The features a Hello names.
constexpr std::uint32_t kFeatureUnchanged = 1;  // by-reference values answered kUnchanged
constexpr std::uint32_t kFeatureShared = 2;     // Segment and Shared frames
// Arrays of strings as images. (4 named images without their gap, as earlier builds wrote them: not
// understood, so that such a peer and this one send their tables as values.)
constexpr std::uint32_t kFeatureImages = 8;
constexpr std::uint32_t kFeatures = kFeatureUnchanged | kFeatureShared | kFeatureImages;  // those of this build
// A by-reference value of a reply that stands for the one the caller sent.
constexpr std::uint16_t kUnchanged = 0xFFFF;
// The segment of large frames: its header, its largest size, and the frames that go through it
// (larger than kSharedFrom, at most kSharedUpTo; a larger one goes through the socket).
constexpr std::size_t kSegmentHeader = 64;
constexpr std::size_t kMaxSegment = kSegmentHeader + kFrameHeader + kMaxFramePayload;
constexpr std::size_t kSharedFrom = 64u << 10;
constexpr std::size_t kSharedUpTo = 64u << 20;
// Arrays written as images: the mark in their dimension count; among their elements' codes, the
// mark of a string (its length in the other bits) and the code of a null string (a reference never
// travels, so no value has this type); and the fewest elements an array has to be written so.
constexpr std::uint16_t kImageForm = 0x8000;
constexpr std::uint32_t kImageString = 0x80000000u;
constexpr std::uint32_t kNullString = VT_BYREF | VT_BSTR;
constexpr std::size_t kImageFrom = 16;
// The gap before an image: room for the head of a block made in place (bstr_image::kImageStart
// bytes), and the alignment of the image from the frame's start.
constexpr std::size_t kImageGap = 16;
constexpr std::size_t kImageAlign = 8;
enum class Op : std::uint8_t { QueryInterface = 1, GetIDsOfNames = 2, Invoke = 3, Method = 4 };
enum class ArgMode : std::uint8_t { Value = 0, InOut = 1, OutOnly = 2, NullRef = 3 };
enum class ObjectTag : std::uint8_t { Null = 0, Sender = 1, Receiver = 2 };

// The methods of Op::Method, per interface (interface ids in ClassRegistry.h and ConnectionPoint.h;
// GUID_NULL for the process). Interface ids travel as their braced text (VT_BSTR).
namespace method {
// IClassFactory: CreateInstance(iid) -> object; LockServer(VT_I4 lock).
constexpr std::uint32_t kCreateInstance = 1;
constexpr std::uint32_t kLockServer = 2;
// IConnectionPointContainer: EnumConnectionPoints() -> VT_ARRAY|VT_UNKNOWN; FindConnectionPoint(iid) -> object.
constexpr std::uint32_t kEnumConnectionPoints = 1;
constexpr std::uint32_t kFindConnectionPoint = 2;
// IConnectionPoint: GetConnectionInterface() -> iid; GetConnectionPointContainer() -> object;
// Advise(sink) -> VT_I4 cookie; Unadvise(VT_I4 cookie); EnumConnections() -> VT_ARRAY|VT_UNKNOWN
// sinks, VT_ARRAY|VT_I4 cookies.
constexpr std::uint32_t kGetConnectionInterface = 1;
constexpr std::uint32_t kGetConnectionPointContainer = 2;
constexpr std::uint32_t kAdvise = 3;
constexpr std::uint32_t kUnadvise = 4;
constexpr std::uint32_t kEnumConnections = 5;
// The process: GetClassObject(clsid) -> the class object registered for other processes;
// GetActiveObject(key) -> the object registered in the running object table under the key
// ("{clsid}" or "name:" and the display name).
constexpr std::uint32_t kGetClassObject = 1;
constexpr std::uint32_t kGetActiveObject = 2;
}  // namespace method

// Memory a frame's buffer moves into once it grows beyond kSharedFrom, so that a large frame is
// written where its peer takes it from (a connection's segment, Channel.h) instead of being copied
// there. The buffer asks once; what it borrows it gives back when it is done with it, or when it
// outgrows it (it then moves to memory of its own).
class Room {
 public:
  // At least `size` bytes (their number in *capacity), or null: the buffer then grows as usual.
  virtual std::uint8_t* Lend(std::size_t size, std::size_t* capacity) = 0;
  virtual void Return(std::uint8_t* memory) = 0;

 protected:
  ~Room() = default;
};

// The bytes of a frame. Growing leaves the new bytes as they are (they are written at once), so
// that a large frame costs no clearing, and bytes move as whole blocks.
class Bytes {
 public:
  Bytes() = default;
  Bytes(Bytes&& o) noexcept { swap(o); }
  Bytes& operator=(Bytes&& o) noexcept {
    Bytes gone(std::move(o));
    swap(gone);
    return *this;
  }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  ~Bytes() {
    GiveBack();
    std::free(data_);
  }

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  void clear() { size_ = 0; }
  void reserve(std::size_t n) {
    if (n > capacity_) Reallocate(n);
  }
  // The bytes added are not cleared.
  void resize(std::size_t n) {
    if (n > capacity_) Reallocate(std::max(n, capacity_ * 2));
    size_ = n;
  }
  void append(const void* p, std::size_t n) {
    if (n == 0) return;
    const std::size_t at = size_;
    resize(at + n);
    std::memcpy(data_ + at, p, n);
  }
  void swap(Bytes& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
    std::swap(room_, o.room_);
    std::swap(lender_, o.lender_);
    std::swap(own_, o.own_);
    std::swap(ownCapacity_, o.ownCapacity_);
    std::swap(heldBack_, o.heldBack_);
  }

  // The room the buffer may move into once it holds more than kSharedFrom bytes (null: none). Its
  // own memory is offered only up to that size meanwhile, so that a buffer kept from a large frame
  // moves all the same.
  void LendFrom(Room* room) {
    if (lender_) return;  // already in a room's memory
    room_ = room;
    if (room && capacity_ > kSharedFrom) {
      heldBack_ = capacity_;
      capacity_ = kSharedFrom;
    } else if (!room && heldBack_) {
      capacity_ = heldBack_;
      heldBack_ = 0;
    }
  }
  // Whether the bytes are in memory a room lent.
  bool Borrowed() const { return lender_ != nullptr; }
  // Gives borrowed memory back (the bytes go with it) and takes the buffer's own memory again.
  void GiveBack() {
    if (!lender_) return;
    lender_->Return(data_);
    lender_ = nullptr;
    data_ = own_;
    capacity_ = ownCapacity_;
    size_ = 0;
    own_ = nullptr;
    ownCapacity_ = 0;
  }

 private:
  void Reallocate(std::size_t n) {
    if (lender_) {  // outgrown: the bytes move back to memory of the buffer's own
      std::uint8_t* lent = data_;
      void* grown = std::realloc(own_, n);
      if (!grown) throw std::bad_alloc();
      std::memcpy(grown, lent, size_);
      lender_->Return(lent);
      lender_ = nullptr;
      own_ = nullptr;
      ownCapacity_ = 0;
      data_ = static_cast<std::uint8_t*>(grown);
      capacity_ = n;
      return;
    }
    if (room_ && n > kSharedFrom) {
      Room* room = room_;
      room_ = nullptr;
      const std::size_t ownCapacity = heldBack_ ? heldBack_ : capacity_;
      heldBack_ = 0;
      std::size_t lentCapacity = 0;
      if (std::uint8_t* lent = room->Lend(n, &lentCapacity)) {
        if (size_ != 0) std::memcpy(lent, data_, size_);  // a buffer that never had memory has no bytes
        own_ = data_;  // kept for when the lent memory goes back
        ownCapacity_ = ownCapacity;
        data_ = lent;
        capacity_ = lentCapacity;
        lender_ = room;
        return;
      }
      capacity_ = ownCapacity;  // no room: the buffer's own memory, all of it
      if (n <= capacity_) return;
    }
    void* grown = std::realloc(data_, n);
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(grown);
    capacity_ = n;
  }

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  Room* room_ = nullptr;
  Room* lender_ = nullptr;  // of data_, when borrowed
  std::uint8_t* own_ = nullptr;  // meanwhile, the buffer's own memory
  std::size_t ownCapacity_ = 0;
  std::size_t heldBack_ = 0;  // the capacity not offered while a room waits (0: none held back)
};

// Where the results of a Reply frame start (after its header and call id).
constexpr std::size_t kReplyResults = kFrameHeader + 8;

class Writer;
class Reader;

// How interface pointers cross a connection; each end supplies its own (Channel.h).
class ObjectMarshaler {
 public:
  // Writes the tag and id of a non-null object.
  virtual void WriteObject(Writer& w, IUnknown* object) = 0;
  // Reads a tag and id (the tag already read); *object receives an AddRef'd pointer, an IDispatch*
  // for VT_DISPATCH. False for an id this end does not know.
  virtual bool ReadObject(Reader& r, ObjectTag tag, VARTYPE vt, IUnknown** object) = 0;

 protected:
  ~ObjectMarshaler() = default;
};

class Writer {
 public:
  // A writer takes the buffer the thread's last writer left, so that frames reuse their memory.
  explicit Writer(ObjectMarshaler* objects = nullptr);
  ~Writer();
  Writer(Writer&& o) noexcept : buf_(std::move(o.buf_)), objects_(o.objects_), depth_(o.depth_), images_(o.images_) {}
  Writer& operator=(Writer&& o) noexcept {
    buf_.swap(o.buf_);
    objects_ = o.objects_;
    depth_ = o.depth_;
    images_ = o.images_;
    return *this;
  }

  // Starts a frame of the kind; Finish fills its size and hands out the whole frame.
  void BeginFrame(Kind kind);
  // Whether arrays of strings are written as images (both ends named kFeatureImages); not at first.
  void WriteImages(bool images) { images_ = images; }
  const Bytes& Finish();

  void U8(std::uint8_t v) { Raw(&v, 1); }
  void U16(std::uint16_t v) { Raw(&v, 2); }
  void U32(std::uint32_t v) { Raw(&v, 4); }
  void I32(std::int32_t v) { Raw(&v, 4); }
  void U64(std::uint64_t v) { Raw(&v, 8); }
  void Guid(const GUID& g) { Raw(&g, sizeof g); }
  void Bstr(BSTR s);
  void Raw(const void* data, std::size_t size) { buf_.append(data, size); }

  // A VARIANT as vt and value; a reference is written as what it refers to. False (the frame is
  // then unusable) for a type that cannot cross: VT_VOID, VT_HRESULT, an unknown type, a null
  // reference, an array of a type arrays cannot hold, or nesting beyond kMaxNesting.
  bool Variant(const VARIANT& v);
  // The value of type vt stored at `at` (a VARIANT's union, a reference's target, an element).
  bool Value(VARTYPE vt, const void* at);

  std::size_t Size() const { return buf_.size(); }
  // The room the frame moves into should it grow large (Room), and the memory it lent given back.
  void LendFrom(Room* room) { buf_.LendFrom(room); }
  void GiveBack() { buf_.GiveBack(); }

 private:
  bool Array(VARTYPE elementVt, const SAFEARRAY* psa);
  // Strings, and VARIANTs that hold strings, scalars or nothing, written in one pass straight into
  // the buffer; false (nothing written) for an element of another kind.
  bool FlatElements(VARTYPE elementVt, const std::uint8_t* data, std::size_t count, std::size_t stride);
  // The same elements as an image (the dimensions' mark is the caller's); false (nothing written)
  // for an element of another kind.
  bool ImageElements(VARTYPE elementVt, const std::uint8_t* data, std::size_t count, std::size_t stride);

  Bytes buf_;
  ObjectMarshaler* objects_;
  int depth_ = 0;
  bool images_ = false;
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size, ObjectMarshaler* objects = nullptr)
      : p_(data), end_(data + size), begin_(data), objects_(objects) {}

  // Whether arrays written as images are read (both ends named kFeatureImages); else they are
  // refused as any value of an unknown form. Not at first.
  void ReadImages(bool images) { images_ = images; }
  // The bytes read lie in frame memory (FrameMemory; `frame` as it lent it), this side's own, and
  // the first of them at `at` (the same bytes, writable): the strings of an image that makes up
  // half of them or more are made where they lie, its gap taking their block's head. Those bytes
  // then are the strings: what compares them with what came needs the bytes as they came
  // (Matches' `original`).
  void MakeStringsInPlace(std::uint8_t* frame, std::uint8_t* at) {
    frame_ = frame;
    writable_ = at;
  }

  bool U8(std::uint8_t* v) { return Raw(v, 1); }
  bool U16(std::uint16_t* v) { return Raw(v, 2); }
  bool U32(std::uint32_t* v) { return Raw(v, 4); }
  bool I32(std::int32_t* v) { return Raw(v, 4); }
  bool U64(std::uint64_t* v) { return Raw(v, 8); }
  bool Guid(GUID* g) { return Raw(g, sizeof *g); }
  // A newly allocated BSTR (null for a null BSTR).
  bool Bstr(BSTR* s);
  bool Raw(void* out, std::size_t size) {
    if (Left() < size) return false;
    std::memcpy(out, p_, size);  // as bytes: the frame keeps no alignment
    p_ += size;
    return true;
  }

  // Into an empty VARIANT; on failure it is left VT_EMPTY and nothing is kept.
  bool Variant(VARIANT* out);
  // A value of type vt into zeroed storage of that type; on failure the storage owns nothing.
  bool Value(VARTYPE vt, void* at);

  // Reading over what a by-reference argument already holds (the caller's own storage, when its
  // value comes back): an array whose element type and bounds are those that arrive keeps its
  // descriptor and storage and has its elements read over in turn, a BSTR of the length that
  // arrives keeps its memory, anything else is freed and replaced. Read only bytes that Skip has
  // passed: the reading then fails only when memory runs out or an object id is unknown, and the
  // storage holds a whole value throughout (after a failure, partly the new one).
  //   A variant over a VARIANT that owns its value.
  bool RefillVariant(VARIANT* v);
  //   A variant over storage of type vt (VT_BSTR or an array) that owns its value: VT_EMPTY stores
  //   the type's null, a value of another type is read and dropped (the storage keeps its value).
  bool RefillReference(VARTYPE vt, void* at);

  // Passes over a variant, or a value of type vt, as Variant and Value would read it, allocating
  // nothing; false for bytes they would refuse (of an object, only its form is checked).
  bool SkipVariant();
  bool Skip(VARTYPE vt);

  std::size_t Left() const { return static_cast<std::size_t>(end_ - p_); }
  bool AtEnd() const { return p_ == end_; }
  // Where the next byte is read from.
  const std::uint8_t* Position() const { return p_; }

 private:
  bool VariantOfType(std::uint16_t vt, VARIANT* out);
  bool Array(VARTYPE elementVt, SAFEARRAY** out);
  // An array's dimensions (0: a null array) and bounds in the API order, checked against the bytes
  // left and against what an array can hold; *count is the number of elements, *image whether they
  // come as an image (never for a null or empty array).
  bool ArrayHeader(VARTYPE elementVt, std::uint16_t* dims, SAFEARRAYBOUND* bounds, std::uint64_t* count, bool* image);
  // The elements of `psa` (of `count` elements), read into zeroed storage or, with `refill`, over
  // the elements it holds.
  bool Elements(VARTYPE elementVt, SAFEARRAY* psa, std::uint64_t count, bool refill, bool image);
  // The elements of an image into zeroed storage, checked as they are made (the strings' records in
  // the block they are copied into); false, with nothing kept, for bytes that break the layout or
  // end first, or no memory.
  bool ReadImage(bool variants, std::uint8_t* data, std::size_t count, std::size_t stride);
  // Over the elements the storage holds, as RefillStrings does; only for an image Skip passed.
  bool RefillImage(bool variants, std::uint8_t* data, std::size_t count, std::size_t stride);
  // Strings, and VARIANTs that hold strings, scalars or nothing, into zeroed storage, checked as
  // they are made. False, with nothing read or kept, for an element of another kind, bytes that end
  // first, no memory, or strings whose lengths outgrow the blocks' guesses.
  bool ReadFlat(VARTYPE elementVt, std::uint8_t* data, std::size_t count, std::size_t stride);
  bool RefillBstr(BSTR* s);
  // A cell of an array of VARIANTs read over what it holds: a string, nothing, null or a plain
  // value without a level of nesting (as ReadFlat reads them), anything else as RefillVariant.
  bool RefillCell(VARIANT* v);
  // The elements of an array of strings (kVariants: of VARIANTs) read over those it holds.
  template <bool kVariants>
  bool RefillStrings(std::uint8_t* data, std::size_t count, std::size_t stride);
  bool RefillArray(VARTYPE elementVt, SAFEARRAY** psa);
  bool SkipBstr();
  bool Advance(std::size_t size);

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  const std::uint8_t* begin_;
  ObjectMarshaler* objects_;
  std::uint8_t* frame_ = nullptr;  // MakeStringsInPlace
  std::uint8_t* writable_ = nullptr;
  int depth_ = 0;
  bool images_ = false;
};

// Whether a value of the type can cross (the types Writer::Value accepts).
bool CanCross(VARTYPE vt);

// Whether Writer::Variant would write `v` as exactly these bytes, found without writing (`images`:
// a writer that writes images): a value that holds an object (whose writing lends it) never
// matches, nor one that cannot be written. `original`: the same bytes as they came, where strings
// were made in place in `bytes` (Reader::MakeStringsInPlace); its images are compared with them
// (it may be memory the peer can write: it is read within its `size` bytes, and what it says
// decides only the answer). Without it, an image whose strings were made in place never matches
// (its gap holds their block's head). `at`: where the bytes lie in their frame (an image's gap
// depends on it).
bool Matches(const VARIANT& v, const std::uint8_t* bytes, std::size_t size, bool images = false,
             const std::uint8_t* original = nullptr, std::size_t at = kFrameHeader);
// The same for a by-reference argument of type vt (not VT_VARIANT) whose value was sent as `bytes`
// (without its type) and is now held by `v`: whether Writer::Variant(v) writes u16 vt and them.
bool MatchesReference(VARTYPE vt, const VARIANT& v, const std::uint8_t* bytes, std::size_t size,
                      bool images = false, const std::uint8_t* original = nullptr, std::size_t at = kFrameHeader);

// Memory for frames taken from a peer's segment (a Room whose memory lends itself to strings made
// in place: BstrFrameMemory).
Room& FrameMemory();

// The features a Hello's payload names (0 when it names none); false when it is no Hello of this
// format.
bool ReadHello(const std::uint8_t* payload, std::size_t size, std::uint32_t* features);

// What the header of a frame in a peer's segment says, read where it lies before the frame is
// copied: its kind, its size (header included) and the call it is or answers (a Reply's object 0).
struct SharedHeader {
  Kind kind = Kind::Call;
  std::uint32_t bytes = 0;
  std::uint64_t callId = 0;
  std::uint64_t object = 0;
};

// Decides whether a frame in a segment whose header decoded is copied out (false refuses it).
class SharedAdmission {
 public:
  virtual bool Admit(const SharedHeader& header) = 0;

 protected:
  ~SharedAdmission() = default;
};

// Takes the frame a Shared frame announces (`payload`, its payload) out of a segment of
// `segmentSize` bytes into `frame`, which may be the buffer that holds the payload. The announced
// size is checked against the segment, and the frame's header read where it lies (its size, its
// kind, and a Call's or Reply's own header), before anything is allocated or copied; `admission`,
// when given, then decides. The header of the copy is checked again against its size (the peer may
// write its segment meanwhile): false for a frame that does not lie whole within the segment's
// frames, that is no Call or Reply of the size it was announced with, whose own header does not
// decode, or that the admission refused. *sequence: what the receiver stores in the segment once the
// frame is out.
bool TakeShared(const std::uint8_t* payload, std::size_t size, const std::uint8_t* segment, std::size_t segmentSize,
                Bytes* frame, std::uint64_t* sequence, SharedAdmission* admission = nullptr);

}  // namespace wire
