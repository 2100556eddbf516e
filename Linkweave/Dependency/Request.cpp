// The registration request: the model written as a "RegisterHalvo" request, one WX_FILE per file
// (its DATASET, DOC and ITEM objects), then the file links, then the contextual and reference links.
#include <algorithm>
#include <charconv>
#include <cwchar>
#include <memory>
#include <string>
#include <string_view>

#include "Linkweave/Dependency/DependencyGen1.h"
#include "Linkweave/Viewer/RequestViewer.h"
#include "Linkweave/XmlHelpers.h"

using namespace std::string_view_literals;

namespace {

// The room the request's string starts with: the request's frame, then so much for each file and
// each link (a longer text grows the string; the room it does not use is given back).
constexpr size_t kRequestRoom = 1024;
constexpr size_t kFileRoom = 2048;
constexpr size_t kLinkRoom = 320;

// A number written into a buffer of the caller's.
struct NumberText {
  wchar_t text[400];  // the longest double in fixed notation with six decimals fits
  size_t length = 0;
  std::wstring_view View() const { return std::wstring_view(text, length); }
};

// "%f" with "." as the decimal separator whatever the process's locale: 1 is 1.000000, 2.5 is
// 2.500000.
void FormatQuantity(double quantity, NumberText& out) {
  char buffer[sizeof out.text / sizeof out.text[0]];
  std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, quantity, std::chars_format::fixed, 6);
  if (result.ec != std::errc()) _com_issue_error(E_FAIL);
  out.length = static_cast<size_t>(result.ptr - buffer);
  for (size_t i = 0; i < out.length; ++i) out.text[i] = static_cast<wchar_t>(buffer[i]);
}

// "%04d" (7 is 0007, -5 is -005, 12345 stays 12345: the sign counts in the four places); the absent
// find number -1 is written as -1.
void FormatFindNumber(long findNumber, NumberText& out) {
  out.length = 0;
  if (findNumber == -1) {
    out.text[out.length++] = L'-';
    out.text[out.length++] = L'1';
    return;
  }
  wchar_t digits[24];
  size_t count = 0;
  unsigned long magnitude = findNumber < 0 ? 0UL - static_cast<unsigned long>(findNumber)
                                           : static_cast<unsigned long>(findNumber);
  do {
    digits[count++] = static_cast<wchar_t>(L'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (findNumber < 0) out.text[out.length++] = L'-';
  const size_t width = findNumber < 0 ? 3 : 4;
  for (size_t zeros = count; zeros < width; ++zeros) out.text[out.length++] = L'0';
  while (count > 0) out.text[out.length++] = digits[--count];
}

const CAssemblyFile* FindNode(const FilesOrderMap& filesOrder, const AssemblyFileMap& files,
                              std::wstring_view fileKey) {
  auto position = filesOrder.find(fileKey);
  if (position == filesOrder.end()) return nullptr;
  auto node = files.find(position->second);
  return node == files.end() ? nullptr : node->second.get();
}

const CAssemblyFile* NodeOf(const FilesOrderMap& filesOrder, const AssemblyFileMap& files, std::wstring_view fileKey,
                           long position) {
  if (position < 0) return FindNode(filesOrder, files, fileKey);
  auto node = files.find(position);
  return node == files.end() ? nullptr : node->second.get();
}

void WritePairElement(CMarkupWriter& writer, std::wstring_view name, std::wstring_view file1,
                      std::wstring_view file2) {
  writer.StartElement(name);
  writer.Attribute(L"file1"sv, file1);
  writer.Attribute(L"file2"sv, file2);
  writer.EndEmptyElement();
}

// An object's ATTRS or PARAMS element: one ATTR per value, in the map's order.
void WriteValues(CMarkupWriter& writer, std::wstring_view name, const NameValueMap& values) {
  writer.StartElement(name);
  if (values.empty()) {
    writer.EndEmptyElement();
    return;
  }
  writer.EndStartTag();
  for (const auto& [id, value] : values) {
    // <ATTR id="..." value="..."/>, its fixed parts written whole.
    writer.Raw(L"<ATTR id=\""sv);
    writer.AttributeText(id);
    writer.Raw(L"\" value=\""sv);
    writer.AttributeText(value);
    writer.Raw(L"\"/>"sv);
  }
  writer.EndElement(name);
}

// The error information the caller finds after a failed read: the error's own description (why a
// value was refused, or the message of a model check), else a description naming the code; like every
// error this generator reports, it names IDependencyGen1 and the class's ProgID. A late-bound
// caller receives it in its EXCEPINFO.
void LeaveErrorInfo(const _com_error& err) {
  _bstr_t given = err.Description();
  std::wstring description = given.length() > 0 ? given.str() : std::wstring();
  if (description.empty()) {
    wchar_t code[16];
    std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(static_cast<ULONG>(err.Error())));
    description = L"The registration request could not be written (error " + std::wstring(code) + L").";
  }
  ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.put())) || !create) return;
  std::wstring source = kProgIdDependencyGen1;
  create->SetGUID(IID_IDependencyGen1);
  create->SetDescription(description.data());
  create->SetSource(source.data());
  create->SetHelpContext(0);
  ComPtr<IErrorInfo> made = create.As<IErrorInfo>();
  if (made) SetErrorInfo(0, made.get());
}

}  // namespace

void CPdmObject::Write(CMarkupWriter& writer) const {
  // An object without attribute values is not written, whatever parameters it holds.
  if (attributes_.empty()) return;
  writer.StartElement(elementName_);
  writer.Attribute(L"id"sv, id_);
  writer.EndStartTag();
  WriteValues(writer, L"ATTRS"sv, attributes_);
  WriteValues(writer, L"PARAMS"sv, parameters_);
  writer.EndElement(elementName_);
}

void CAssemblyFile::Write(CMarkupWriter& writer) const {
  writer.StartElement(L"WX_FILE"sv);
  // A file none of whose objects has a value is an empty element.
  const auto hasValues = [](const auto& entry) { return entry.second && !entry.second->Attributes().empty(); };
  const bool empty = file_.Attributes().empty() && doc_.Attributes().empty() &&
                     std::none_of(items_.begin(), items_.end(), hasValues);
  if (empty) {
    writer.EndEmptyElement();
    return;
  }
  writer.EndStartTag();
  file_.Write(writer);
  doc_.Write(writer);
  for (const auto& [configName, item] : items_) {
    if (item) item->Write(writer);
  }
  writer.EndElement(L"WX_FILE"sv);
}

CDocTreePairs::~CDocTreePairs() { std::allocator<Slot>().deallocate(slots_, capacity_); }

size_t CDocTreePairs::HashOf(std::wstring_view first, std::wstring_view second) {
  const size_t a = std::hash<std::wstring_view>()(first);
  const size_t hash = a ^ (std::hash<std::wstring_view>()(second) + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2));
  return hash == 0 ? 1 : hash;  // 0 marks an empty slot
}

CDocTreePairs::Slot* CDocTreePairs::Probe(std::wstring_view first, std::wstring_view second, size_t hash) const {
  const size_t mask = capacity_ - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.hash == 0 || (slot.hash == hash && slot.first == first && slot.second == second)) return &slot;
  }
}

bool CDocTreePairs::Contains(std::wstring_view first, std::wstring_view second) const {
  if (size_ == 0) return false;
  return Probe(first, second, HashOf(first, second))->hash != 0;
}

void CDocTreePairs::Add(std::wstring_view first, std::wstring_view second) {
  // At most half the slots are taken, so that a probe ends soon.
  if (2 * (size_ + 1) > capacity_) Rebuild(capacity_ == 0 ? 16 : 2 * capacity_);
  const size_t hash = HashOf(first, second);
  Slot* slot = Probe(first, second, hash);
  if (slot->hash != 0) return;
  *slot = Slot{first, second, hash};
  ++size_;
}

void CDocTreePairs::Clear() {
  if (size_ == 0) return;
  if (capacity_ > 64 && capacity_ > 8 * size_) {
    // A table far larger than its pairs is given back rather than emptied slot by slot.
    std::allocator<Slot>().deallocate(slots_, capacity_);
    slots_ = nullptr;
    capacity_ = 0;
  } else {
    for (size_t i = 0; i < capacity_; ++i) slots_[i] = Slot{{}, {}, 0};
  }
  size_ = 0;
}

void CDocTreePairs::Rebuild(size_t capacity) {
  std::allocator<Slot> allocator;
  Slot* slots = allocator.allocate(capacity);
  for (size_t i = 0; i < capacity; ++i) new (&slots[i]) Slot{{}, {}, 0};
  Slot* old = slots_;
  const size_t oldCapacity = capacity_;
  slots_ = slots;
  capacity_ = capacity;
  for (size_t i = 0; i < oldCapacity; ++i)
    if (old[i].hash != 0) *Probe(old[i].first, old[i].second, old[i].hash) = old[i];
  allocator.deallocate(old, oldCapacity);
}

void CFileLink::Write(CMarkupWriter& writer, const FilesOrderMap& filesOrder, const AssemblyFileMap& files,
                      CDocTreePairs& docTrees, bool notedPositionHolds) const {
  const std::wstring_view firstFile = FirstFile(), secondFile = SecondFile();
  const std::wstring_view parentConfig = ParentConfig(), childConfig = ChildConfig();
  auto writeItemLine = [&](std::wstring_view name, std::wstring_view secondName) {
    NumberText quantity, findNumber;
    FormatQuantity(quantity_, quantity);
    FormatFindNumber(findNumber_, findNumber);
    writer.StartElement(name);
    writer.Attribute(L"file1"sv, firstFile);
    writer.Attribute(secondName, secondFile);
    writer.Attribute(L"Quantity"sv, quantity.View());
    writer.Attribute(L"FindNo"sv, findNumber.View());
    writer.Attribute(L"ParentVariantName"sv, parentConfig);
    writer.Attribute(L"ChildVariantName"sv, childConfig);
    writer.EndEmptyElement();
  };

  switch (LinkElementOf(mask_)) {
    case LinkElement::ParentChild: {
      // One DOC_TREE per pair of files, however many configurations link them; an ITEM_TREE for
      // each configuration whose item the child has.
      if (!docTrees.Contains(firstFile, secondFile)) {
        WritePairElement(writer, L"DOC_TREE"sv, firstFile, secondFile);
        docTrees.Add(firstFile, secondFile);
      }
      // The node the child's key names now: the position the model gave the file, when the link
      // knows it and no key was added again since, finds it without its key.
      const CAssemblyFile* child =
          NodeOf(filesOrder, files, secondFile, notedPositionHolds ? secondPosition_ : -1);
      if (child && child->HasItem(childConfig)) writeItemLine(L"ITEM_TREE"sv, L"file2"sv);
      break;
    }
    case LinkElement::SuppressedParentChild:
      WritePairElement(writer, L"DOC_TREE"sv, firstFile, secondFile);
      docTrees.Add(firstFile, secondFile);
      break;
    case LinkElement::Dependency:
      WritePairElement(writer, L"LOGICAL_LINK"sv, firstFile, secondFile);
      break;
    case LinkElement::Neutral:
      WritePairElement(writer, L"NEUTRAL_LINK"sv, firstFile, secondFile);
      break;
    case LinkElement::PartList:
      writeItemLine(L"PART_LIST"sv, L"CHILD_ITEM"sv);
      break;
    case LinkElement::None:
      break;  // no element for any other mask
  }
}

void CDependencyGen1::WriteRequest(CMarkupWriter& writer) const {
  writer.StartElement(L"Request"sv);
  writer.EndStartTag();
  writer.StartElement(L"Method"sv);
  writer.EndStartTag();
  writer.StartElement(L"Name"sv);
  writer.EndStartTag();
  writer.Text(L"RegisterHalvo"sv);
  writer.EndElement(L"Name"sv);

  // Files in the order they were added (by position).
  for (const auto& [position, file] : m_mapAssemblyFiles) {
    if (file) file->Write(writer);
  }
  // The pairs of files that have their DOC_TREE: a parent-child link writes none for a pair that
  // has one, whichever link wrote it. The DOC_TREEs of a pair are written by links of its first
  // file, and a first file's links are neighbours in key order (their keys begin with its key and
  // "#"), so the pairs are kept for one first file at a time. A first file whose key holds "#"
  // could have its links among another's, and a link kept under another key could stand anywhere:
  // when the model holds one, every pair is kept from the first link on (it is looked for before
  // any link is written, as the pairs of a first file cleared before it could be wanted again).
  const auto ownKey = [](std::wstring_view key, std::wstring_view first) {
    return key.size() > first.size() && key[first.size()] == L'#' && key.compare(0, first.size(), first) == 0 &&
           first.find(L'#') == std::wstring_view::npos;
  };
  bool keepAll = false;
  for (const auto& [key, link] : m_mapFileLinks) {
    if (link && !ownKey(key, link->FirstFile())) {
      keepAll = true;
      break;
    }
  }
  CDocTreePairs docTrees;
  std::wstring_view pairsOf;  // the first file whose pairs are kept
  for (const auto& [key, link] : m_mapFileLinks) {
    if (!link) continue;
    const std::wstring_view first = link->FirstFile();
    if (!keepAll && first != pairsOf) {
      docTrees.Clear();
      pairsOf = first;
    }
    link->Write(writer, m_mapFilesOrder, m_mapAssemblyFiles, docTrees, !m_fileKeyAddedAgain);
  }
  for (const auto& link : m_vecContextualLinks) {
    if (link) link->Write(writer);
  }

  writer.EndElement(L"Method"sv);
  writer.EndElement(L"Request"sv);
  // The text of a document: its one element, then a line break.
  writer.Raw(L"\r\n"sv);
}

HRESULT CDependencyGen1::get_XML(BSTR* pVal) {
  if (!pVal) return E_INVALIDARG;
  *pVal = nullptr;
  try {
    // The model is walked once, straight into the string handed out, which grows as it is
    // written: a second walk to count the text first would read memory far beyond the processor's
    // caches again, and blocks copied into the string would be written and read once more. The
    // string starts with room for about a file of three objects and a link each.
    const size_t room = kRequestRoom + kFileRoom * m_mapAssemblyFiles.size() + kLinkRoom * m_mapFileLinks.size();
    _bstr_t text(CMarkupWriter::WriteBstr([this](CMarkupWriter& writer) { WriteRequest(writer); },
                                          BstrWriting::Growing, room),
                 false);
    if (!text) return E_OUTOFMEMORY;

    // While the marker file exists, this generator's request viewer shows every request read.
    CRequestViewer::ShowIfRequested(m_debugWindow, std::wstring_view(text.GetBSTR(), text.length()));
    *pVal = text.Detach();
    return S_OK;
  } catch (const _com_error& err) {
    // Tracing and the error information never let a second failure leave the call.
    try {
      if (m_trace.IsOpen()) {
        m_trace.WriteLine(L"ERROR: catch (_com_error& err)");
        m_trace.Write(std::to_wstring(static_cast<long>(err.Error())));
        _bstr_t description = err.Description();
        m_trace.WriteLine(!!description ? L" - " + description.str() : std::wstring(L" -  NULL"));
        m_trace.Flush();
      }
      LeaveErrorInfo(err);
    } catch (...) {
    }
    return err.Error();
  } catch (...) {
    // Never a success without a text: the caller would post an empty request.
    try {
      if (m_trace.IsOpen()) {
        m_trace.WriteLine(L"ERROR: catch(...)");
        m_trace.Flush();
      }
    } catch (...) {
    }
    return E_FAIL;
  }
}
