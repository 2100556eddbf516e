/*
 * Scans Office documents for linked files through late-bound automation, recording each linked
 * file in a FileTable and each parent-child pair in a LinkTable. mUtils classifies a path by its
 * extension, and CreateLinkScanner picks the matching scanner, which must open the file once
 * before returning. ChkIsLinkedFiles and AddLinkedFilesAndLinksToArrays each reopen the document
 * through OpenDocument, and each walks shape collections through ForEach. Both tables deduplicate
 * text through TextIndex, an open-addressing hash index kept at most half full. Each table stops
 * at kMaxTableEntries and then reports overflow. The Excel scanner also switches off Excel's
 * ask-to-update-links setting and puts it back later.
 */
#include "Lanternhost/LinkScanners.h"

#include <algorithm>
#include <functional>

#include "Lanternhost/CMain.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternhost/HostSupport.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/Rot.h"
#include "Platform/Office/Office.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Clock.h"
#include "Platform/Win/Path.h"

namespace lanternhost {

namespace {

// Prefix of this file's log lines.
const std::wstring kScannerPrefix = L"VixOffice:";

// ---- late-bound reads, errors left to the caller ----

HRESULT Read(IDispatch* object, const wchar_t* name, _variant_t* out, std::initializer_list<_variant_t> args = {}) {
  // Both the property-get and method flags are passed, so a name works whether the object exposes
  // it as a property or as a method. A null object fails with E_POINTER.
  if (!object) return E_POINTER;
  return DispatchInvoke(object, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args, out);
}

ComPtr<IDispatch> ReadObject(IDispatch* object, const wchar_t* name, std::initializer_list<_variant_t> args = {}) {
  _variant_t value;
  // Any failure or non-object value gives null. Chained calls such as ReadObject(ReadObject(...))
  // therefore pass the null along, and the outer Read fails with E_POINTER.
  if (FAILED(Read(object, name, &value, args)) || value.vt != VT_DISPATCH || !value.pdispVal) return nullptr;
  return ComPtr<IDispatch>(value.pdispVal);
}

bool ReadText(IDispatch* object, const wchar_t* name, std::wstring* text, std::initializer_list<_variant_t> args = {}) {
  _variant_t value;
  if (FAILED(Read(object, name, &value, args))) return false;
  // An empty or null value reads as empty text and still counts as a successful read.
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) {
    text->clear();
    return true;
  }
  // Numbers and other scalar values are converted to text. A value that cannot be converted fails
  // the read.
  if (FAILED(VariantChangeType(&value, &value, 0, VT_BSTR))) return false;
  *text = BstrToWstring(value.bstrVal);
  return true;
}

bool ReadLong(IDispatch* object, const wchar_t* name, LONG* number) {
  _variant_t value;
  // On failure *number is left as it was, so callers initialise it first.
  if (FAILED(Read(object, name, &value)) || FAILED(VariantChangeType(&value, &value, 0, VT_I4))) return false;
  *number = value.lVal;
  return true;
}

// For Each over a collection: its enumerator, or, where it hands out none (a collection of a
// document open in another process offers no enumerator), its items by index from 1 to Count.
// False when the collection can be walked neither way; `visit` answers false to stop.
bool ForEach(IDispatch* collection, const std::function<bool(IDispatch*)>& visit) {
  if (!collection) return false;
  _variant_t value;
  ComPtr<IEnumVARIANT> items;
  // DISPID_NEWENUM is the standard _NewEnum member. The returned value may be typed as either
  // IUnknown or IDispatch.
  if (SUCCEEDED(DispatchInvoke(collection, DISPID_NEWENUM, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &value)) &&
      (value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) && value.punkVal &&
      SUCCEEDED(value.punkVal->QueryInterface(IEnumVARIANT::kIid, reinterpret_cast<void**>(items.put())))) {
    for (;;) {
      _variant_t item;
      ULONG fetched = 0;
      // Any answer other than S_OK ends the walk as complete, including an enumerator error.
      if (items->Next(1, &item, &fetched) != S_OK || fetched == 0) return true;
      // Items that are not objects are skipped, not treated as a failure.
      if (item.vt != VT_DISPATCH || !item.pdispVal) continue;
      if (!visit(item.pdispVal)) return true;
    }
  }
  // This path is reached only when no enumerator was obtained. A walk done through the enumerator
  // has already returned.
  LONG count = 0;
  if (!ReadLong(collection, L"Count", &count)) return false;
  for (LONG i = 1; i <= count; ++i) {
    // Indexes start at 1. An item that cannot be read is skipped.
    ComPtr<IDispatch> item = ReadObject(collection, L"Item", {_variant_t(i)});
    if (item && !visit(item.get())) return true;
  }
  return true;
}

// ---- what a document keeps ----

std::wstring CustomProperty(IDispatch* document, const wchar_t* name) {
  std::wstring text;
  // A missing collection, a missing property and an unreadable value all give empty text, the same
  // as an absent property.
  ComPtr<IDispatch> property = ReadObject(ReadObject(document, L"CustomDocumentProperties").get(), L"Item", {name});
  if (!property || !ReadText(property.get(), L"Value", &text)) return std::wstring();
  return text;
}

std::wstring WordHeader(IDispatch* document) {
  std::wstring text;
  // The header is read from the document variables, not from the custom properties that
  // PiecesHeader reads.
  ComPtr<IDispatch> variable = ReadObject(ReadObject(document, L"Variables").get(), L"Item", {L"PdmDocHeader"});
  if (!variable || !ReadText(variable.get(), L"Value", &text)) return std::wstring();
  return text;
}

// The values of every custom property whose name contains "PdmDocHeader", joined in list order.
std::wstring PiecesHeader(IDispatch* document) {
  std::wstring header;
  // Example: properties "PdmDocHeader1"="ab" and "PdmDocHeader2"="cd", in that collection order,
  // join to "abcd". The visitor always returns true, so every property is seen.
  ForEach(ReadObject(document, L"CustomDocumentProperties").get(), [&](IDispatch* property) {
    std::wstring name, value;
    if (ReadText(property, L"Name", &name) && name.find(L"PdmDocHeader") != std::wstring::npos &&
        ReadText(property, L"Value", &value))
      header += value;
    return true;
  });
  return header;
}

void Append(std::vector<std::wstring>* headers, std::vector<std::wstring>* templates, std::wstring header,
            std::wstring mapping) {
  // Both lists are always pushed together, so index i of headers and index i of templates belong
  // to the same document.
  headers->push_back(std::move(header));
  templates->push_back(std::move(mapping));
}

// A linked file found in `parent`: its column (when new) and its link (when new). False when a
// table is full.
// The ends' columns go with the link (`parentColumn` is the scanned document's), so that the
// request names them without looking them up.
bool AddLink(SHORT level, const std::wstring& parent, std::uint32_t parentColumn, const std::wstring& child,
             FileTable* files, LinkTable* links) {
  std::uint32_t childColumn = TextIndex::kNone;
  // The file is added first, which sets childColumn to its existing or new column. If the file
  // table is full, the link table is not touched.
  return files->AddIfNew(level, child, &childColumn) && links->AddIfNew(parent, child, parentColumn, childColumn);
}

// A shape collection's count bounds the files and links a walk over it is about to list: the
// tables make room for that many once (they grow by at least doubling, so a walk making room per
// collection stays linear in what it lists).
void MakeRoom(LONG count, FileTable* files, LinkTable* links) {
  // A count of zero or below, for example from an unreadable collection, reserves nothing.
  if (count <= 0) return;
  files->Reserve(static_cast<std::size_t>(count));
  links->Reserve(static_cast<std::size_t>(count));
}

// The linked file a shape's LinkFormat names; nothing when it cannot be read. Word and PowerPoint
// then pass the object over and go on with the next one.
bool SourceFullName(IDispatch* shape, std::wstring* path) {
  ComPtr<IDispatch> link = ReadObject(shape, L"LinkFormat");
  // A link naming an empty path counts as no link.
  return link && ReadText(link.get(), L"SourceFullName", path) && !path->empty();
}

}  // namespace

// ---- tables ----

std::uint32_t TextIndex::Hash(std::wstring_view text) {
  const std::size_t h = std::hash<std::wstring_view>{}(text);
  // Folds the upper half of the library hash into the lower 32 bits, so both halves affect the
  // stored hash.
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

void TextIndex::Place(std::uint32_t position, std::uint32_t hash) {
  // The slot count is always a power of two, 16 doubled as needed, so masking replaces a modulo.
  // Collisions probe the next slot.
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].position != kNone) i = (i + 1) & mask;
  slots_[i] = Slot{position, hash};
}

void TextIndex::Rehash(std::size_t slots) {
  // Re-places the stored hashes without rehashing any text.
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(slots, Slot{});
  for (const Slot& slot : old)
    if (slot.position != kNone) Place(slot.position, slot.hash);
}

// Example: with 8 entries in 16 slots, the ninth insert gives (8+1)*2=18>16, so the table rehashes
// to 32 slots first.
void TextIndex::Insert(std::uint32_t position, std::uint32_t hash) {
  // At most half the slots are taken, so a probe ends soon.
  if ((count_ + 1) * 2 > slots_.size()) Rehash(slots_.empty() ? 16 : slots_.size() * 2);
  Place(position, hash);
  ++count_;
}

void TextIndex::Reserve(std::size_t count) {
  // Example: count 20 from 16 slots gives 40>16, then 32, then 64, so 64 slots. The index only
  // ever grows, because it starts from its current size.
  std::size_t slots = slots_.empty() ? 16 : slots_.size();
  while (count * 2 > slots) slots *= 2;
  if (slots != slots_.size()) Rehash(slots);
}

std::uint32_t FileTable::Find(std::wstring_view path) const {
  // The index stores only positions and hashes; PathAt supplies each stored path for the text
  // comparison.
  return index_.Find(path, TextIndex::Hash(path), PathAt());
}

namespace {
// Makes room for `count` entries, at least doubling when it grows, so that a walk making room once
// per document stays linear in what it lists.
template <typename Vector>
void ReserveGrowing(Vector& v, std::size_t count) {
  // Example: capacity 100 and count 120 reserve 200, not 120, so repeated small reservations still
  // grow geometrically.
  if (count > v.capacity()) v.reserve(std::max(count, 2 * v.capacity()));
}
}  // namespace

void FileTable::Reserve(std::size_t more) {
  // Capped at the table limit, so a large count never reserves past what Add accepts.
  const std::size_t count = std::min(files_.size() + more, kMaxTableEntries);
  ReserveGrowing(files_, count);
  index_.Reserve(count);
}

bool FileTable::Add(SHORT level, const std::wstring& path) {
  // Add appends even a path it already holds, which AddIfNew never does. The full check still
  // comes first.
  if (files_.size() >= kMaxTableEntries) {
    overflowed_ = true;
    return false;
  }
  // A path added again keeps the index at its first column.
  const std::uint32_t hash = TextIndex::Hash(path);
  if (index_.Find(path, hash, PathAt()) == TextIndex::kNone) index_.Insert(static_cast<std::uint32_t>(files_.size()), hash);
  // A new file has no separate registration path.
  files_.push_back(FileEntry{level, mUtils::KindCode(path), TextIndex::kNone, path});
  return true;
}

bool FileTable::AddIfNew(SHORT level, const std::wstring& path, std::uint32_t* column) {
  const std::uint32_t hash = TextIndex::Hash(path);
  // A known path succeeds even when the table is full, so rescanning known files is not reported
  // as overflow.
  if (const std::uint32_t found = index_.Find(path, hash, PathAt()); found != TextIndex::kNone) {
    if (column) *column = found;
    return true;
  }
  if (files_.size() >= kMaxTableEntries) {
    overflowed_ = true;
    return false;
  }
  // The new column is the file's position before the push.
  const auto added = static_cast<std::uint32_t>(files_.size());
  index_.Insert(added, hash);
  files_.push_back(FileEntry{level, mUtils::KindCode(path), TextIndex::kNone, path});
  if (column) *column = added;
  return true;
}

bool FileTable::IsOffice(std::size_t column, bool withMsg) const {
  // The column must be in range; it is not checked here.
  return mUtils::IsOfficeKind(files_[column].kind, withMsg);
}

std::uint8_t FileTable::RegistrationKind(std::size_t column) const {
  const FileEntry& file = files_[column];
  // Uses the kind of the registration path when one is set, and the file's own kind otherwise.
  return file.registration == TextIndex::kNone ? file.kind : mUtils::KindCode(registrationPaths_[file.registration]);
}

void FileTable::SetRegistrationPath(std::size_t column, std::wstring registrationPath) {
  FileEntry& file = files_[column];
  // A registration path equal to the file's own path is stored as none. An existing slot is
  // overwritten, and a new one is appended. Slots are never removed.
  if (registrationPath == file.path) {
    file.registration = TextIndex::kNone;
  } else if (file.registration != TextIndex::kNone) {
    registrationPaths_[file.registration] = std::move(registrationPath);
  } else {
    file.registration = static_cast<std::uint32_t>(registrationPaths_.size());
    registrationPaths_.push_back(std::move(registrationPath));
  }
}

SHORT FileTable::Level(const std::wstring& path) const {
  const std::uint32_t column = Find(path);
  // An unknown path has level 0.
  return column == TextIndex::kNone ? SHORT{0} : files_[column].level;
}

std::uint32_t LinkTable::Find(std::wstring_view path, std::uint32_t hash) const {
  // The link index is keyed by end number, and each end's kept text is compared through Path.
  return index_.Find(path, hash, [this](std::uint32_t number) { return Path(number); });
}

const wchar_t* LinkTable::Keep(std::wstring_view path) {
  constexpr std::size_t kBlock = 16384;
  // An empty path takes no block space.
  if (path.empty()) return L"";
  if (path.size() > kBlock) {
    // A path longer than a block is kept in one of its own, put before the block being filled.
    auto own = std::make_unique_for_overwrite<wchar_t[]>(path.size());
    std::copy(path.begin(), path.end(), own.get());
    const wchar_t* text = own.get();
    // The own block goes before the last one, so blocks_.back() stays the block being filled
    // whenever a block already exists.
    blocks_.insert(blocks_.empty() ? blocks_.end() : blocks_.end() - 1, std::move(own));
    return text;
  }
  // Example: a 16384-character block with 384 characters free, given a 400-character path, starts
  // a new block. The 384 characters left are never used. Kept texts carry no terminator; End
  // records each length.
  if (path.size() > blockFree_) {
    blocks_.push_back(std::make_unique_for_overwrite<wchar_t[]>(kBlock));
    blockFree_ = kBlock;
  }
  // The first free character sits kBlock - blockFree_ characters into the current block.
  wchar_t* at = blocks_.back().get() + (kBlock - blockFree_);
  std::copy(path.begin(), path.end(), at);
  blockFree_ -= path.size();
  return at;
}

std::uint32_t LinkTable::Number(std::wstring_view path, std::uint32_t column) {
  const std::uint32_t hash = TextIndex::Hash(path);
  std::uint32_t number = Find(path, hash);
  if (number != TextIndex::kNone) {
    // A known end takes a column only when one is given, so a later call with kNone keeps an
    // earlier column.
    if (column != TextIndex::kNone) ends_[number].column = column;
    return number;
  }
  number = static_cast<std::uint32_t>(ends_.size());
  // A new end has no parent yet.
  ends_.push_back(End{Keep(path), static_cast<std::uint32_t>(path.size()), column, TextIndex::kNone});
  index_.Insert(number, hash);
  return number;
}

namespace {
std::size_t PairSlot(std::uint64_t pair, std::size_t mask) {
  // Multiplies the pair by an odd 64-bit constant and keeps the bits above the low 32 before
  // masking. Nearby pairs therefore spread across slots.
  return static_cast<std::size_t>((pair * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}
}  // namespace

bool LinkTable::HasPair(std::uint32_t from, std::uint32_t to) const {
  // The first parent of each child is kept in the end itself. Only further parents go to pairs_.
  if (ends_[to].parent == from) return true;
  if (pairs_.empty()) return false;
  // The key puts the parent number in the high 32 bits and the child number in the low 32 bits.
  const std::uint64_t pair = std::uint64_t{from} << 32 | to;
  const std::size_t mask = pairs_.size() - 1;
  for (std::size_t i = PairSlot(pair, mask);; i = (i + 1) & mask) {
    if (pairs_[i] == pair) return true;
    // The pair table is kept at most half full, so a free slot always ends the probe.
    if (pairs_[i] == kFree) return false;
  }
}

void LinkTable::RehashPairs(std::size_t slots) {
  std::vector<std::uint64_t> old = std::move(pairs_);
  pairs_.assign(slots, kFree);
  const std::size_t mask = pairs_.size() - 1;
  for (std::uint64_t p : old) {
    if (p == kFree) continue;
    // Linear probing, the same as in InsertPair, so HasPair finds each pair again.
    std::size_t i = PairSlot(p, mask);
    while (pairs_[i] != kFree) i = (i + 1) & mask;
    pairs_[i] = p;
  }
}

void LinkTable::Reserve(std::size_t more) {
  const std::size_t count = std::min(links_.size() + more, kMaxTableEntries);
  ReserveGrowing(links_, count);
  // Each link may bring a new child end; the parent is most often one already numbered.
  const std::size_t ends = ends_.size() + std::min(more, kMaxTableEntries) + 1;
  ReserveGrowing(ends_, ends);
  // The index is sized by ends, not links, because it numbers ends.
  index_.Reserve(ends);
}

bool LinkTable::InsertPair(std::uint32_t from, std::uint32_t to) {
  std::uint32_t& first = ends_[to].parent;
  // Example: the link A to C stores A in C's parent field. A later link B to C goes into pairs_. A
  // repeated A to C returns false here, with no probe.
  if (first == from) return false;
  if (first == TextIndex::kNone) {
    first = from;
    return true;
  }
  const std::uint64_t pair = std::uint64_t{from} << 32 | to;
  // The same half-load rule and doubling from 16 slots as TextIndex::Insert.
  if ((pairCount_ + 1) * 2 > pairs_.size()) RehashPairs(pairs_.empty() ? 16 : pairs_.size() * 2);
  const std::size_t mask = pairs_.size() - 1;
  std::size_t i = PairSlot(pair, mask);
  for (; pairs_[i] != kFree; i = (i + 1) & mask)
    if (pairs_[i] == pair) return false;
  pairs_[i] = pair;
  ++pairCount_;
  return true;
}

bool LinkTable::Add(const std::wstring& parent, const std::wstring& child) {
  if (links_.size() >= kMaxTableEntries) {
    overflowed_ = true;
    return false;
  }
  const std::uint32_t from = Number(parent), to = Number(child);
  // The result is ignored: Add records a duplicate pair again in links_.
  InsertPair(from, to);
  links_.push_back(LinkEntry{from, to});
  return true;
}

bool LinkTable::AddIfNew(const std::wstring& parent, const std::wstring& child, std::uint32_t parentColumn,
                         std::uint32_t childColumn) {
  if (links_.size() >= kMaxTableEntries) {
    // A full table still answers true for a pair it already holds, so a rescan is not reported as
    // overflow.
    if (Contains(parent, child)) return true;
    overflowed_ = true;
    return false;
  }
  const std::uint32_t from = Number(parent, parentColumn), to = Number(child, childColumn);
  // A pair already held is a success that adds no second link entry.
  if (!InsertPair(from, to)) return true;
  links_.push_back(LinkEntry{from, to});
  return true;
}

bool LinkTable::Contains(const std::wstring& parent, const std::wstring& child) const {
  // Contains only looks up ends and never numbers new ones, so querying does not grow the table.
  const std::uint32_t from = Find(parent, TextIndex::Hash(parent));
  if (from == TextIndex::kNone) return false;
  const std::uint32_t to = Find(child, TextIndex::Hash(child));
  if (to == TextIndex::kNone) return false;
  return HasPair(from, to);
}

// ---- the scanners ----

ComPtr<IDispatch> LinkScanner::OpenDocument(const std::wstring& path) {
  ComPtr<IDispatch> document;
  HRESULT hr = office::GetObject(path.c_str(), nullptr, document.put());
  if (FAILED(hr) || !document) {
    // Keeps the thread's error description. Without one, it keeps the code, for example "error
    // 0x80004005". A call that succeeded but gave no document reports E_FAIL's code.
    openFailure_ = TakeErrorDescription();
    if (openFailure_.empty()) {
      wchar_t code[16];
      swprintf(code, 16, L"0x%08X", static_cast<unsigned>(FAILED(hr) ? hr : E_FAIL));
      openFailure_ = std::wstring(L"error ") + code;
    }
    return nullptr;
  }
  return document;
}

void CWord::OpenFile(const std::wstring& path, std::wstring* status) {
  *status = OpenDocument(path) ? L"OK" : L"Error";
}

bool CWord::ChkIsLinkedFiles(const std::wstring& path, std::vector<std::wstring>* headers,
                             std::vector<std::wstring>* templates, std::wstring* status) {
  ComPtr<IDispatch> document = OpenDocument(path);
  if (!document) {
    *status = L"Error";
    return false;
  }
  // The header and template are added before the scan, so a document without links still gets an
  // entry in both lists.
  Append(headers, templates, WordHeader(document.get()), CustomProperty(document.get(), L"MappingTemplate"));
  bool linked = false;
  ForEach(ReadObject(document.get(), L"Shapes").get(), [&](IDispatch* shape) {
    LONG type = 0;
    linked = ReadLong(shape, L"Type", &type) && type == 10;
    // The visitor stops at the first linked shape.
    return !linked;
  });
  // Inline shapes are walked only when the shapes held no link.
  if (!linked) {
    ForEach(ReadObject(document.get(), L"InlineShapes").get(), [&](IDispatch* shape) {
      LONG type = 0;
      linked = ReadLong(shape, L"Type", &type) && type == 2;
      return !linked;
    });
  }
  *status = L"OK";
  return linked;
}

void CWord::AddLinkedFilesAndLinksToArrays(SHORT level, const std::wstring& path, FileTable* files, LinkTable* links,
                                           std::wstring* status) {
  // Cleared first, so a scan stopped by a full table leaves the status empty, neither "OK" nor
  // "Error".
  status->clear();
  ComPtr<IDispatch> document = OpenDocument(path);
  if (!document) {
    *status = L"Error";
    return;
  }
  bool room = true;
  // kNone when the scanned path is not in the file table.
  const std::uint32_t parentColumn = files->Find(path);
  auto scan = [&](const wchar_t* collection, LONG linkedType) {
    ComPtr<IDispatch> shapes = ReadObject(document.get(), collection);
    LONG count = 0;
    // Room is reserved only when Count can be read; the walk still runs without it.
    if (shapes && ReadLong(shapes.get(), L"Count", &count)) MakeRoom(count, files, links);
    ForEach(shapes.get(), [&](IDispatch* shape) {
      LONG type = 0;
      std::wstring source;
      if (ReadLong(shape, L"Type", &type) && type == linkedType && SourceFullName(shape, &source))
        room = AddLink(level, path, parentColumn, source, files, links);
      return room;
    });
  };
  scan(L"Shapes", 10);
  // A full table also skips the inline shapes.
  if (room) scan(L"InlineShapes", 2);
  if (room) *status = L"OK";
}

// ---- Excel ----

CExcel::~CExcel() {
  // The user's "ask to update links" is put back whatever the scan met: a workbook without links, one
  // that could not be read, or a failure part way.
  if (switchedOff_) ResetAtoumaticUpdateLinks();
}

// A source with a "|" but no "!" after it keeps everything after the "|" (there is no sheet part to
// cut off).
std::wstring CExcel::ParseLinkSource(const std::wstring& source) {
  std::wstring path = source;
  std::size_t bar = source.rfind(L'|');
  if (bar != std::wstring::npos) {
    std::size_t bang = source.rfind(L'!');
    std::size_t end = bang != std::wstring::npos && bang > bar ? bang : source.size();
    // Example: "Prog|'C:\x\y.xls'!R1C1" keeps the text between the last "|" and the "!", giving
    // "'C:\x\y.xls'". The lines below strip the quotes, giving C:\x\y.xls. A source with no "|" is
    // kept whole, apart from quotes.
    path = source.substr(bar + 1, end - bar - 1);
  }
  if (!path.empty() && path.front() == L'\'') path.erase(path.begin());
  if (!path.empty() && path.back() == L'\'') path.pop_back();
  return path;
}

void CExcel::SetAtoumaticUpdateLinks() {
  ComPtr<IDispatch> excel;
  // Without an Excel application object, nothing is changed and switchedOff_ stays false.
  if (FAILED(office::GetObject(L"", L"Excel.Application", excel.put())) || !excel) return ClearError();
  _variant_t ask;
  if (SUCCEEDED(Read(excel.get(), L"AskToUpdateLinks", &ask)) &&
      SUCCEEDED(VariantChangeType(&ask, &ask, 0, VT_BOOL))) {
    // The user's value is remembered. switchedOff_ is set only when the new value was stored, so
    // the destructor restores the setting only if it was really changed.
    askToUpdateLinks_ = ask.boolVal != VARIANT_FALSE;
    if (SUCCEEDED(DispatchInvoke(excel.get(), L"AskToUpdateLinks", DISPATCH_PROPERTYPUT, {_variant_t(false)}, nullptr)))
      switchedOff_ = true;
  }
  DispatchInvoke(excel.get(), L"Quit", DISPATCH_METHOD, {}, nullptr);
  ClearError();
}

void CExcel::ResetAtoumaticUpdateLinks() {
  ComPtr<IDispatch> excel;
  if (FAILED(office::GetObject(L"", L"Excel.Application", excel.put())) || !excel) return ClearError();
  if (SUCCEEDED(DispatchInvoke(excel.get(), L"AskToUpdateLinks", DISPATCH_PROPERTYPUT,
                               {_variant_t(askToUpdateLinks_)}, nullptr)))
    switchedOff_ = false;
  DispatchInvoke(excel.get(), L"Quit", DISPATCH_METHOD, {}, nullptr);
  ClearError();
}

ComPtr<IDispatch> CExcel::OpenWorkbook(const std::wstring& path) {
  ComPtr<IDispatch> workbook = OpenDocument(path);
  // One retry after a failed open. openFailure_ then describes the second attempt.
  if (!workbook) workbook = OpenDocument(path);
  return workbook;
}

void CExcel::MarkSaved(IDispatch* workbook) {
  // A workbook that already had unsaved changes before the scan keeps its unsaved mark.
  if (!workbook || keepUnsavedMark_) return;
  DispatchInvoke(workbook, L"Saved", DISPATCH_PROPERTYPUT, {_variant_t(true)}, nullptr);
  ClearError();
}

void CExcel::OpenFile(const std::wstring& path, std::wstring* status) {
  // A workbook the user has open with unsaved changes keeps its mark.
  ComPtr<IUnknown> running;
  // A running workbook is looked up by resolved path first, then by the path as given.
  if (SUCCEEDED(GetActiveObjectByName(ResolvePath(path), running.put())) ||
      SUCCEEDED(GetActiveObjectByName(path, running.put()))) {
    ComPtr<IDispatch> open;
    _variant_t saved;
    if (SUCCEEDED(running->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(open.put()))) &&
        SUCCEEDED(Read(open.get(), L"Saved", &saved)) && SUCCEEDED(VariantChangeType(&saved, &saved, 0, VT_BOOL)))
      keepUnsavedMark_ = saved.boolVal == VARIANT_FALSE;
  }
  // Clears any error object left by a failed lookup.
  ClearError();
  // The setting is switched off before the workbook opens.
  SetAtoumaticUpdateLinks();
  ComPtr<IDispatch> workbook = OpenDocument(path);
  *status = workbook ? L"OK" : L"Error";
  MarkSaved(workbook.get());
}

bool CExcel::ChkIsLinkedFiles(const std::wstring& path, std::vector<std::wstring>* headers,
                              std::vector<std::wstring>* templates, std::wstring* status) {
  ComPtr<IDispatch> workbook = OpenWorkbook(path);
  if (!workbook) {
    *status = L"Error";
    return false;
  }
  Append(headers, templates, PiecesHeader(workbook.get()), CustomProperty(workbook.get(), L"MappingTemplate"));
  *status = L"OK";
  bool linked = false, failed = false;
  // Sheets that cannot be read at all fail the walk as a sheet that cannot be read does.
  const bool walked = ForEach(ReadObject(workbook.get(), L"Sheets").get(), [&](IDispatch* sheet) {
    ComPtr<IDispatch> shapes = ReadObject(sheet, L"Shapes");
    LONG count = 0;
    // `!(failed = true)` records the failure and returns false, which stops the sheet walk.
    if (!shapes || !ReadLong(shapes.get(), L"Count", &count)) return !(failed = true);
    // A sheet without shapes is passed over without walking it.
    if (count == 0) return true;
    ForEach(shapes.get(), [&](IDispatch* shape) {
      LONG type = 0;
      if (!ReadLong(shape, L"Type", &type)) return !(failed = true);
      linked = type == 10;
      return !linked;
    });
    // Stops at the first sheet that fails or holds a link.
    return !failed && !linked;
  });
  // False when the Sheets collection itself could not be walked.
  if (!walked) failed = true;
  ClearError();
  if (failed) {
    TheLog().Err(kScannerPrefix, L"CExcel ChkIsLinkedFiles: the sheets of ", path, L" could not be read");
    // A read failure overrides a link already found, so the answer is false.
    linked = false;
  }
  MarkSaved(workbook.get());
  return linked;
}

void CExcel::AddLinkedFilesAndLinksToArrays(SHORT level, const std::wstring& path, FileTable* files, LinkTable* links,
                                            std::wstring* status) {
  status->clear();
  ComPtr<IDispatch> workbook = OpenWorkbook(path);
  if (!workbook) {
    *status = L"Error";
    return;
  }
  bool failed = false, room = true;
  const std::uint32_t parentColumn = files->Find(path);
  const bool walked = ForEach(ReadObject(workbook.get(), L"Sheets").get(), [&](IDispatch* sheet) {
    ComPtr<IDispatch> shapes = ReadObject(sheet, L"Shapes");
    LONG count = 0;
    if (!shapes || !ReadLong(shapes.get(), L"Count", &count)) return !(failed = true);
    if (count == 0) return true;
    MakeRoom(count, files, links);
    ForEach(shapes.get(), [&](IDispatch* shape) {
      LONG type = 0;
      if (!ReadLong(shape, L"Type", &type)) return !(failed = true);
      if (type != 10) return true;
      // The linked source is read from the shape's OLE object.
      ComPtr<IDispatch> object = ReadObject(ReadObject(shape, L"OLEFormat").get(), L"Object");
      std::wstring source;
      if (!object) return !(failed = true);
      // The source is read from SourceName, and from Formula when that fails. A shape where
      // neither can be read fails the scan.
      if (!ReadText(object.get(), L"SourceName", &source) && !ReadText(object.get(), L"Formula", &source))
        return !(failed = true);
      std::wstring linkedPath = ParseLinkSource(source);
      // A source that parses to no path is skipped.
      if (!linkedPath.empty()) room = AddLink(level, path, parentColumn, linkedPath, files, links);
      return room;
    });
    // Stops at a failed sheet or at a full table.
    return !failed && room;
  });
  if (!walked) failed = true;
  ClearError();
  if (failed) {
    TheLog().Err(kScannerPrefix, L"CExcel AddLinkedFilesAndLinksToArrays: the links of ", path, L" could not be read");
  } else {
    // The setting is restored here only on success. After a failure, switchedOff_ stays set and
    // the destructor restores it.
    ResetAtoumaticUpdateLinks();
    // A full table leaves the status empty.
    if (room) *status = L"OK";
  }
  MarkSaved(workbook.get());
}

// ---- PowerPoint ----

void CPowerPoint::OpenFile(const std::wstring& path, std::wstring* status) {
  *status = OpenDocument(path) ? L"OK" : L"Error";
}

bool CPowerPoint::ChkIsLinkedFiles(const std::wstring& path, std::vector<std::wstring>* headers,
                                   std::vector<std::wstring>* templates, std::wstring* status) {
  ComPtr<IDispatch> presentation = OpenDocument(path);
  if (!presentation) {
    *status = L"Error";
    return false;
  }
  Append(headers, templates, PiecesHeader(presentation.get()), CustomProperty(presentation.get(), L"MappingTemplate"));
  bool linked = false;
  ForEach(ReadObject(presentation.get(), L"Slides").get(), [&](IDispatch* slide) {
    ForEach(ReadObject(slide, L"Shapes").get(), [&](IDispatch* shape) {
      LONG type = 0;
      // Any of three shape types counts as a link. Walking stops at the first one, which also
      // stops the slide walk.
      linked = ReadLong(shape, L"Type", &type) && (type == 10 || type == 11 || type == 16);
      return !linked;
    });
    return !linked;
  });
  ClearError();
  *status = L"OK";
  return linked;
}

void CPowerPoint::AddLinkedFilesAndLinksToArrays(SHORT level, const std::wstring& path, FileTable* files,
                                                 LinkTable* links, std::wstring* status) {
  status->clear();
  ComPtr<IDispatch> presentation = OpenDocument(path);
  if (!presentation) {
    *status = L"Error";
    return;
  }
  bool room = true;
  const std::uint32_t parentColumn = files->Find(path);
  ForEach(ReadObject(presentation.get(), L"Slides").get(), [&](IDispatch* slide) {
    ComPtr<IDispatch> shapes = ReadObject(slide, L"Shapes");
    LONG count = 0;
    if (shapes && ReadLong(shapes.get(), L"Count", &count)) MakeRoom(count, files, links);
    ForEach(shapes.get(), [&](IDispatch* shape) {
      LONG type = 0;
      std::wstring source;
      // The same three shape types count as linked as in ChkIsLinkedFiles.
      if (ReadLong(shape, L"Type", &type) && (type == 10 || type == 11 || type == 16) && SourceFullName(shape, &source))
        room = AddLink(level, path, parentColumn, source, files, links);
      return room;
    });
    // A full table stops the walk over the remaining slides.
    return room;
  });
  ClearError();
  if (room) *status = L"OK";
}

// ---- Project ----

void CMSProject::OpenFile(const std::wstring& path, std::wstring* status) {
  *status = OpenDocument(path) ? L"OK" : L"Error";
}

bool CMSProject::ChkIsLinkedFiles(const std::wstring& path, std::vector<std::wstring>* headers,
                                  std::vector<std::wstring>* templates, std::wstring* status) {
  ComPtr<IDispatch> plan = OpenDocument(path);
  if (!plan) {
    *status = L"Error";
    return false;
  }
  Append(headers, templates, PiecesHeader(plan.get()), CustomProperty(plan.get(), L"MappingTemplate"));
  ClearError();
  *status = L"OK";
  MSG msg{};
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  HostSleep(1000);
  return false;
}

// Reports "OK" without adding any file or link.
void CMSProject::AddLinkedFilesAndLinksToArrays(SHORT, const std::wstring&, FileTable*, LinkTable*,
                                                std::wstring* status) {
  *status = L"OK";
}

// ---- mUtils ----

namespace mUtils {

std::wstring GetFileExtension(const std::wstring& path) {
  std::size_t dot = path.rfind(L'.');
  // Example: "a.B.DOC" gives "doc". A path with no dot is lower-cased whole.
  return ToLower(dot == std::wstring::npos ? path : path.substr(dot + 1));
}

std::wstring GetFileName(const std::wstring& path) {
  // Office reports the native paths of the layer ("/"); users and the hub write Windows ones.
  std::size_t slash = path.find_last_of(L"\\/");
  // A path with no separator is its own file name.
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring GetFileFolder(const std::wstring& path) {
  std::size_t slash = path.find_last_of(L"\\/");
  // Keeps the trailing separator. A path with no separator gives empty text.
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

namespace {

// The enumerator's values are the codes that KindCode stores and that FormatNamesOfKind and
// IsOfficeKind read back, so reordering them changes every stored code.
enum class Kind { Word, Excel, PowerPoint, Outlook, Bmp, Project, Other };

// The extension (GetFileExtension) lower-cased into a small buffer, without a heap block: only
// extensions of up to four ASCII characters can name a kind; anything else reads as "" (no kind).
// No character beyond ASCII lower-cases to an ASCII one, so an extension holding one names no kind.
std::wstring_view ShortExtension(const std::wstring& path, wchar_t (&buffer)[4]) {
  const std::size_t dot = path.rfind(L'.');
  // Example: "Report.DOC" gives "doc". "a.docx" gives "docx", which matches no kind. A
  // five-character extension gives "".
  const std::wstring_view e = dot == std::wstring::npos ? std::wstring_view(path) : std::wstring_view(path).substr(dot + 1);
  if (e.size() > 4) return std::wstring_view();
  for (std::size_t i = 0; i < e.size(); ++i) {
    if (static_cast<std::uint32_t>(e[i]) >= 0x80) return std::wstring_view();
    buffer[i] = e[i] >= L'A' && e[i] <= L'Z' ? static_cast<wchar_t>(e[i] - L'A' + L'a') : e[i];
  }
  // The view carries the length, so the buffer needs no terminator.
  return std::wstring_view(buffer, e.size());
}

Kind KindOf(const std::wstring& path) {
  wchar_t buffer[4];
  const std::wstring_view e = ShortExtension(path, buffer);
  if (e == L"doc" || e == L"dot") return Kind::Word;
  if (e == L"xls" || e == L"xlt") return Kind::Excel;
  if (e == L"ppt" || e == L"pps" || e == L"pot") return Kind::PowerPoint;
  if (e == L"msg") return Kind::Outlook;
  if (e == L"bmp") return Kind::Bmp;
  // .mpp names Project only in the host program called Lanternhost; elsewhere it is Other.
  if (e == L"mpp" && HostProgramName() == L"Lanternhost") return Kind::Project;
  return Kind::Other;
}

}  // namespace

std::uint8_t KindCode(const std::wstring& path) { return static_cast<std::uint8_t>(KindOf(path)); }

FormatNames FormatNamesOf(const std::wstring& path) { return FormatNamesOfKind(KindCode(path)); }

FormatNames FormatNamesOfKind(std::uint8_t kind) {
  switch (static_cast<Kind>(kind)) {
    case Kind::Word: return {L"MS Word", L"MS Word", L"MSWord"};
    case Kind::Excel: return {L"MS Excel", L"MS Excel", L"MSExcel"};
    case Kind::PowerPoint: return {L"MS PowerPoint", L"MS PowerPoint", L"MSPowerPoint"};
    case Kind::Outlook: return {L"MS Outlook", L"MS Outlook", L"MSOutlook"};
    case Kind::Bmp: return {L"BMP", L"<NO VALUE>", L"<NO VALUE>"};
    case Kind::Project: return {L"MS Project", L"MS Project", L"MSProject"};
    case Kind::Other: break;
  }
  // Other, and any code outside the enumerator, falls through to the text format.
  return {L"TEXT", L"<NO VALUE>", L"<NO VALUE>"};
}

bool IsOfficeFile(const std::wstring& path, bool withMsg) { return IsOfficeKind(KindCode(path), withMsg); }

bool IsOfficeKind(std::uint8_t kind, bool withMsg) {
  switch (static_cast<Kind>(kind)) {
    case Kind::Word:
    case Kind::Excel:
    case Kind::PowerPoint:
    case Kind::Project: return true;
    // .msg counts as Office only when the caller asks for it. Bmp and Other never count.
    case Kind::Outlook: return withMsg;
    default: return false;
  }
}

bool IsInFileList(const std::wstring& path, const FileTable& files) { return files.Contains(path); }

bool IsInLinkList(const std::wstring& parent, const std::wstring& child, const LinkTable& links) {
  return links.Contains(parent, child);
}

SHORT GetFileLevel(const std::wstring& path, const FileTable& files) { return files.Level(path); }

std::wstring GetFormatName(const std::wstring& path) { return FormatNamesOf(path).format; }
std::wstring GetAppFormatType(const std::wstring& path) { return FormatNamesOf(path).appFormatType; }
std::wstring GetOriginatingApplication(const std::wstring& path) { return FormatNamesOf(path).originatingApplication; }

std::unique_ptr<LinkScanner> CreateLinkScanner(const std::wstring& path, std::wstring* failure) {
  std::unique_ptr<LinkScanner> scanner;
  // An .mpp file outside Lanternhost is Other, so it gets the failure text below.
  switch (KindOf(path)) {
    case Kind::Word: scanner = std::make_unique<CWord>(); break;
    case Kind::Excel: scanner = std::make_unique<CExcel>(); break;
    case Kind::PowerPoint: scanner = std::make_unique<CPowerPoint>(); break;
    case Kind::Project: scanner = std::make_unique<CMSProject>(); break;
    default:
      if (failure) *failure = L"no application scans this kind of file";
      return nullptr;
  }
  std::wstring status;
  // The file is opened once so that a file that cannot be opened yields no scanner. The scan
  // methods reopen it later.
  scanner->OpenFile(path, &status);
  // The open's error object is cleared; its text is already held in OpenFailure.
  ClearError();
  if (status != L"OK") {
    if (failure) *failure = scanner->OpenFailure();
    return nullptr;
  }
  return scanner;
}

}  // namespace mUtils

}  // namespace lanternhost
