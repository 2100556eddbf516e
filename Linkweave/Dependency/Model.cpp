#include "Linkweave/Dependency/Model.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>

#include "Interfaces/Linkweave.h"
#include "Linkweave/DocHdr/DocHdr.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Path.h"

namespace {

// The rank of a character in UTF-16 order: U+E000..U+FFFF come after every character beyond U+FFFF.
unsigned long Utf16Rank(wchar_t c) {
  unsigned long code = static_cast<unsigned long>(c);
  return (code >= 0xE000 && code <= 0xFFFF) ? code + 0x110000 : code;
}

}  // namespace

bool Utf16Less::operator()(std::wstring_view a, std::wstring_view b) const {
  // Equal characters decide nothing: the first that differs does, or else the lengths. Names share
  // long beginnings ("FILE.", "DOC."): they are passed over two characters at a time.
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  static_assert(sizeof(wchar_t) == 4);
  while (i + 2 <= n) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, sizeof x);
    std::memcpy(&y, b.data() + i, sizeof y);
    if (x != y) break;
    i += 2;
  }
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return a.size() < b.size();
  return Utf16Rank(a[i]) < Utf16Rank(b[i]);
}

bool Utf16PairLess::operator()(const std::pair<std::wstring, std::wstring>& a,
                               const std::pair<std::wstring, std::wstring>& b) const {
  Utf16Less less;
  if (less(a.first, b.first)) return true;
  if (less(b.first, a.first)) return false;
  return less(a.second, b.second);
}

// ---- Codes -------------------------------------------------------------------------------------

long GetActionType(std::wstring_view action) {
  if (action == L"Update") return 1;
  if (action == L"Open") return 2;
  return 0;
}

std::wstring GetActionText(long actionCode) {
  switch (actionCode) {
    case 0: return L"Create";
    case 1: return L"Update";
    case 2: return L"Open";
    default: return std::wstring();
  }
}

long GetStatusCode(long actionCode, std::wstring_view status) {
  if (actionCode == 0) return 0;
  if (status == L"UNDEFINED") return 1;
  if (status == L"UNDER_CHANGE") return 2;
  if (status == L"RELEASED") return 3;
  return 0;
}

long GetDocumentTypeCode(std::wstring_view appFormatType) {
  if (appFormatType.find(L"Drawing") != std::wstring_view::npos) return 0;
  if (appFormatType.find(L"Assembly") != std::wstring_view::npos) return 2;
  if (appFormatType.find(L"Part") != std::wstring_view::npos) return 1;
  return 3;
}

std::wstring GetLinkTypeName(unsigned short mask) {
  // Rows: none, optional, suppressed, optional and suppressed (hidden repeats them); columns:
  // neither dependency nor neutral, dependency, neutral.
  static const wchar_t* const kNames[4][3] = {
      {L"parent-child", L"logical", L"neutral"},
      {L"parent-child", L"logical", L"neutral-optional"},
      {L"parent-child-suppressed", L"dependency-suppressed", L"neutral"},
      {L"parent-child-suppressed-optional", L"dependency-suppressed-optional", L"neutral-optional"},
  };
  unsigned column = (mask >> 1) & 7;
  unsigned row = (mask >> 4) & 15;
  // Masks outside the table (dependency and neutral together, bit 3, bits above hidden) are read
  // by their dependency and neutral bits alone, neutral first, and by their optional and
  // suppressed bits.
  if (column > 2) column = (column & 2) ? 2 : 1;
  row &= 3;
  return kNames[row][column];
}

LinkElement LinkElementOf(long mask) {
  if (mask == kItemLinkMask) return LinkElement::PartList;
  switch (mask & 0xF) {
    case LINK_PARENT_CHILD:
      return (mask & LINK_SUPPRESSED) != 0 ? LinkElement::SuppressedParentChild : LinkElement::ParentChild;
    case LINK_DEPENDENCY: return LinkElement::Dependency;
    case LINK_NEUTRAL: return LinkElement::Neutral;
    default: return LinkElement::None;
  }
}

bool IsNeutralLinkMask(long mask) { return (mask & 0xF) == LINK_NEUTRAL; }

std::wstring ConfigOrDefault(std::wstring_view configName) {
  return configName.empty() ? std::wstring(L"Default") : std::wstring(configName);
}

std::wstring MakeLinkKey(std::wstring_view firstFileKey, std::wstring_view parentConfig,
                         std::wstring_view secondFileKey, std::wstring_view childConfig) {
  std::wstring key(firstFileKey);
  key += L"#";
  key += ConfigOrDefault(parentConfig);
  key += L"#";
  key += secondFileKey;
  key += L"#";
  key += ConfigOrDefault(childConfig);
  return key;
}

// ---- Files -------------------------------------------------------------------------------------

void CDepHelper::GetFilePathAndName(std::wstring_view fullName, std::wstring& clientPath, std::wstring& fileKey) {
  // Split as CFileName splits the name (a C string: it ends at the first null character): the
  // drive ("C:"), the folder up to the last separator, then the name with its extension.
  std::wstring_view path = fullName.substr(0, fullName.find(L'\0'));
  const size_t drive = path.size() >= 2 && path[1] == L':' ? 2 : 0;
  size_t folderEnd = drive;  // the end of drive and folder, after the last separator
  for (size_t i = path.size(); i-- > drive;) {
    if (IsPathSeparator(path[i])) {
      folderEnd = i + 1;
      break;
    }
  }
  clientPath.assign(path.substr(0, folderEnd));
  for (wchar_t& c : clientPath)
    if (c == L'\\') c = L'/';
  fileKey = ToUpper(path.substr(folderEnd));
}

std::wstring CDepHelper::FileKeyOf(std::wstring_view fullName) {
  std::wstring clientPath, fileKey;
  GetFilePathAndName(fullName, clientPath, fileKey);
  return fileKey;
}

// ---- Name-value lists ----------------------------------------------------------------------------

namespace {

// The store is indexed by 32-bit numbers.
void RequireStoreRoom(size_t size) {
  if (size > UINT32_MAX) _com_issue_error(E_OUTOFMEMORY);
}

// Room left behind is taken back only past this many characters.
constexpr size_t kSmallestCompaction = 1024;

}  // namespace

bool NameValueList::InStore(std::wstring_view text) const {
  if (text.empty() || store_.empty()) return false;
  std::less<const wchar_t*> before;
  return !before(text.data(), store_.data()) && before(text.data(), store_.data() + store_.size());
}

void NameValueList::clear() {
  entries_.clear();
  store_.clear();
  unused_ = 0;
}

size_t NameValueList::LowerBound(std::wstring_view name) const {
  Utf16Less less;
  size_t low = 0, high = entries_.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (less(NameOf(entries_[middle]), name)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

const NameValueList::Entry* NameValueList::Find(std::wstring_view name) const {
  const size_t at = LowerBound(name);
  if (at == entries_.size() || NameOf(entries_[at]) != name) return nullptr;
  return &entries_[at];
}

bool NameValueList::Lookup(std::wstring_view name, std::wstring_view& value) const {
  const Entry* e = Find(name);
  if (!e) return false;
  value = std::wstring_view(store_.data() + e->value, e->valueLength);
  return true;
}

uint32_t NameValueList::Store(std::wstring_view text, size_t room) {
  const size_t start = store_.size();
  RequireStoreRoom(start + room);
  if (store_.capacity() == 0) store_.reserve(std::max<size_t>(firstRoom_, room));
  store_.insert(store_.end(), text.begin(), text.end());
  if (room > text.size()) store_.resize(start + room);
  return static_cast<uint32_t>(start);
}

void NameValueList::Reserve(Entry& e, size_t length, size_t keep) {
  if (length <= e.valueRoom) return;
  if (static_cast<size_t>(e.value) + e.valueRoom == store_.size()) {
    // The value ends the store: it grows where it stands.
    const size_t room = std::max(length, 2 * static_cast<size_t>(e.valueRoom));
    RequireStoreRoom(static_cast<size_t>(e.value) + room);
    store_.resize(store_.size() + (room - e.valueRoom));
    e.valueRoom = static_cast<uint32_t>(room);
    return;
  }
  // It moves to the end, with as much room again as it needs, so that a value that keeps growing
  // moves a number of times that grows only with the logarithm of its length.
  const size_t room = keep == 0 ? length : std::max(length, 2 * keep);
  const size_t start = store_.size();
  RequireStoreRoom(start + room);
  store_.resize(start + room);
  std::char_traits<wchar_t>::copy(store_.data() + start, store_.data() + e.value, keep);
  unused_ += e.valueRoom;
  e.value = static_cast<uint32_t>(start);
  e.valueRoom = static_cast<uint32_t>(room);
}

void NameValueList::CompactIfWasteful() {
  if (unused_ < kSmallestCompaction || unused_ * 2 < store_.size()) return;
  std::vector<wchar_t> compact;
  compact.reserve(store_.size() - unused_);
  for (Entry& e : entries_) {
    const size_t name = compact.size();
    compact.insert(compact.end(), store_.begin() + e.name, store_.begin() + e.name + e.nameLength);
    const size_t value = compact.size();
    compact.insert(compact.end(), store_.begin() + e.value, store_.begin() + e.value + e.valueLength);
    e.name = static_cast<uint32_t>(name);
    e.value = static_cast<uint32_t>(value);
    e.valueRoom = e.valueLength;
  }
  store_.swap(compact);
  unused_ = 0;
}

void NameValueList::Set(std::wstring_view name, std::wstring_view value) {
  // A text taken from this list would move with the store: it is copied first.
  if (InStore(name) || InStore(value)) {
    const std::wstring nameCopy(name), valueCopy(value);
    Set(nameCopy, valueCopy);
    return;
  }
  const size_t at = LowerBound(name);
  if (at < entries_.size() && NameOf(entries_[at]) == name) {
    Entry& e = entries_[at];
    if (value.size() > e.valueRoom) {
      // Too long for where it stands: it is stored anew at the end.
      unused_ += e.valueRoom;
      e.value = Store(value, value.size());
      e.valueRoom = static_cast<uint32_t>(value.size());
    } else {
      std::char_traits<wchar_t>::copy(store_.data() + e.value, value.data(), value.size());
    }
    e.valueLength = static_cast<uint32_t>(value.size());
    CompactIfWasteful();
    return;
  }
  Entry e{};
  e.name = Store(name, name.size());
  e.nameLength = static_cast<uint32_t>(name.size());
  e.value = Store(value, value.size());
  e.valueLength = static_cast<uint32_t>(value.size());
  e.valueRoom = e.valueLength;
  if (entries_.capacity() == 0) entries_.reserve(firstEntries_);
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at), e);
}

void NameValueList::Append(std::wstring_view name, std::wstring_view value, std::wstring_view separator) {
  std::wstring_view stored;
  if (!Lookup(name, stored) || stored.empty()) {
    Set(name, value);
    return;
  }
  if (InStore(value) || InStore(separator)) {
    const std::wstring valueCopy(value), separatorCopy(separator);
    Append(name, valueCopy, separatorCopy);
    return;
  }
  Entry& e = entries_[LowerBound(name)];
  const size_t length = static_cast<size_t>(e.valueLength) + separator.size() + value.size();
  RequireStoreRoom(length);
  Reserve(e, length, e.valueLength);
  wchar_t* out = store_.data() + e.value + e.valueLength;
  std::char_traits<wchar_t>::copy(out, separator.data(), separator.size());
  std::char_traits<wchar_t>::copy(out + separator.size(), value.data(), value.size());
  e.valueLength = static_cast<uint32_t>(length);
  CompactIfWasteful();
}

bool NameValueList::Remove(std::wstring_view name) {
  const size_t at = LowerBound(name);
  if (at == entries_.size() || NameOf(entries_[at]) != name) return false;
  unused_ += entries_[at].nameLength + static_cast<size_t>(entries_[at].valueRoom);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  if (entries_.empty()) {
    store_.clear();
    unused_ = 0;
    return true;
  }
  CompactIfWasteful();
  return true;
}

bool NameValueList::operator==(const NameValueList& other) const {
  if (entries_.size() != other.entries_.size()) return false;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (At(i) != other.At(i)) return false;
  }
  return true;
}

// ---- PDM objects ---------------------------------------------------------------------------------

void CPdmObject::Set(std::wstring_view name, std::wstring_view value, bool parameter) {
  Map(parameter).Set(name, value);
}

void CPdmObject::Append(std::wstring_view name, std::wstring_view value, std::wstring_view separator,
                        bool parameter) {
  Map(parameter).Append(name, value, separator);
}

std::wstring CPdmObject::Get(std::wstring_view name, bool parameter) const {
  std::wstring_view value;
  return Map(parameter).Lookup(name, value) ? std::wstring(value) : std::wstring();
}

bool CPdmObject::Has(std::wstring_view name, bool parameter) const {
  std::wstring_view value;
  return Map(parameter).Lookup(name, value);
}

void CPdmObject::Remove(std::wstring_view name, bool parameter) { Map(parameter).Remove(name); }

namespace {
std::atomic<uint64_t> g_releasedObjects{0};
}  // namespace

CPdmObject::~CPdmObject() { g_releasedObjects.fetch_add(1, std::memory_order_relaxed); }

uint64_t CPdmObject::ReleasedCount() { return g_releasedObjects.load(std::memory_order_relaxed); }

void CPdmObject::Clear() {
  attributes_.clear();
  parameters_.clear();
}

CPdmObject& CAssemblyFile::FindOrCreateItem(const std::wstring& configName) {
  auto found = items_.find(configName);
  if (found != items_.end()) return *found->second;
  auto item = std::make_unique<CPdmObject>(L"ITEM", L"ITEM");
  CPdmObject& result = *item;
  items_.emplace(configName, std::move(item));
  return result;
}

CPdmObject* CAssemblyFile::FindItem(const std::wstring& configName) const {
  auto found = items_.find(configName);
  return found == items_.end() ? nullptr : found->second.get();
}

void CAssemblyFile::Clear() {
  items_.clear();
  doc_.Clear();
}

std::wstring CAssemblyFile::HeaderText() const {
  CDocHdr header;
  auto copy = [](const CPdmObject& object, const wchar_t* name, auto setter, CDocHdr& target) {
    std::wstring value = object.Get(name, false);
    if (!value.empty()) (target.*setter)(std::move(value));
  };
  copy(file_, L"FILE.FILE_ID", &CDocHdr::SetDatasetId, header);
  copy(file_, L"FILE.VERSION", &CDocHdr::SetDatasetRevision, header);
  copy(file_, L"FILE.FILE_NAME", &CDocHdr::SetDatasetName, header);
  copy(doc_, L"DOC.DOC_KEY", &CDocHdr::SetDocId, header);
  copy(doc_, L"DOC.REVISION", &CDocHdr::SetDocRevision, header);
  copy(doc_, L"DOC.STATUS", &CDocHdr::SetDocStatus, header);
  if (!mainConfiguration_.empty()) {
    if (const CPdmObject* item = FindItem(mainConfiguration_)) {
      copy(*item, L"ITEM.ITEM_KEY", &CDocHdr::SetItemId, header);
      copy(*item, L"ITEM.REVISION", &CDocHdr::SetItemRevision, header);
      copy(*item, L"ITEM.STATUS", &CDocHdr::SetItemStatus, header);
    }
  }
  header.SetFileEditable(L"0");
  return header.Write();
}

// ---- Links -------------------------------------------------------------------------------------

CContextualLink::CContextualLink(std::wstring contextFile, std::wstring driverFile, std::wstring impactedFile,
                                 long linkType, std::wstring fromElement, std::wstring toElement,
                                 const VARIANT& additionalFields, long kind)
    : contextFile_(std::move(contextFile)),
      driverFile_(std::move(driverFile)),
      impactedFile_(std::move(impactedFile)),
      linkType_(linkType),
      fromElement_(std::move(fromElement)),
      toElement_(std::move(toElement)),
      kind_(kind) {
  VariantInit(&additionalFields_);
  // A by-reference value is copied by its value: the caller's variable does not outlive the call.
  HRESULT hr = VariantCopyInd(&additionalFields_, &additionalFields);
  if (FAILED(hr)) _com_issue_error(hr);
}

CContextualLink::~CContextualLink() { VariantClear(&additionalFields_); }

// ---- The model ---------------------------------------------------------------------------------

CAssemblyFile* CDependencyModel::FindFile(const std::wstring& fileKey) const {
  auto position = m_mapFilesOrder.find(fileKey);
  if (position == m_mapFilesOrder.end()) return nullptr;
  auto file = m_mapAssemblyFiles.find(position->second);
  return file == m_mapAssemblyFiles.end() ? nullptr : file->second.get();
}

long CDependencyModel::PositionOf(const std::wstring& fileKey) const {
  auto position = m_mapFilesOrder.find(fileKey);
  return position == m_mapFilesOrder.end() ? -1 : position->second;
}

void CDependencyModel::ClearFile(CAssemblyFile& file) {
  for (auto entry = m_mapItemObjects.begin(); entry != m_mapItemObjects.end();) {
    bool ownedByFile = false;
    for (const auto& [config, item] : file.Items()) ownedByFile = ownedByFile || item.get() == entry->second;
    entry = ownedByFile ? m_mapItemObjects.erase(entry) : std::next(entry);
  }
  file.Clear();
}

void CDependencyModel::ClearModel() {
  // The indexes point into the file nodes: they go first.
  m_mapFileObjects.clear();
  m_mapDocObjects.clear();
  m_mapItemObjects.clear();
  m_mapFileChildren.clear();
  m_vecContextualLinks.clear();
  m_mapFileLinks.clear();
  m_mapFilesOrder.clear();
  m_mapAssemblyFiles.clear();
}
