#include "Linkweave/Dependency/Model.h"

#include <tuple>

#include "Interfaces/Linkweave.h"
#include "Keelbase/FileName.h"
#include "Linkweave/DocHdr/DocHdr.h"
#include "Platform/OleAuto/Strings.h"

namespace {

// The rank of a character in UTF-16 order: U+E000..U+FFFF come after every character beyond U+FFFF.
unsigned long Utf16Rank(wchar_t c) {
  unsigned long code = static_cast<unsigned long>(c);
  return (code >= 0xE000 && code <= 0xFFFF) ? code + 0x110000 : code;
}

}  // namespace

bool Utf16Less::operator()(std::wstring_view a, std::wstring_view b) const {
  // Equal characters decide nothing: the first that differs does, or else the lengths.
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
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
  std::wstring text(fullName);
  CFileName parts(text.c_str());
  clientPath = parts.GetDrive() + parts.GetDir();
  for (wchar_t& c : clientPath)
    if (c == L'\\') c = L'/';
  fileKey = ToUpper(parts.GetName() + parts.GetExt());
}

std::wstring CDepHelper::FileKeyOf(std::wstring_view fullName) {
  std::wstring clientPath, fileKey;
  GetFilePathAndName(fullName, clientPath, fileKey);
  return fileKey;
}

void CPdmObject::Set(std::wstring_view name, std::wstring_view value, bool parameter) {
  NameValueMap& map = Map(parameter);
  auto at = map.lower_bound(name);
  if (at != map.end() && !map.key_comp()(name, at->first)) {
    at->second.assign(value);
    return;
  }
  map.emplace_hint(at, std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(value));
}

void CPdmObject::Append(std::wstring_view name, std::wstring_view value, std::wstring_view separator,
                        bool parameter) {
  NameValueMap& map = Map(parameter);
  auto at = map.lower_bound(name);
  if (at == map.end() || map.key_comp()(name, at->first)) {
    map.emplace_hint(at, std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(value));
    return;
  }
  std::wstring& stored = at->second;
  if (stored.empty()) {
    stored.assign(value);
    return;
  }
  stored.append(separator).append(value);
}

std::wstring CPdmObject::Get(std::wstring_view name, bool parameter) const {
  const NameValueMap& map = Map(parameter);
  auto found = map.find(name);
  return found == map.end() ? std::wstring() : found->second;
}

bool CPdmObject::Has(std::wstring_view name, bool parameter) const {
  const NameValueMap& map = Map(parameter);
  return map.find(name) != map.end();
}

void CPdmObject::Remove(std::wstring_view name, bool parameter) {
  NameValueMap& map = Map(parameter);
  auto found = map.find(name);
  if (found != map.end()) map.erase(found);
}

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
