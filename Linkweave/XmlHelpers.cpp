#include "Linkweave/XmlHelpers.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cwchar>

#include "Platform/Xml/Names.h"
#include "Platform/Xml/XPath.h"

bool IsXmlChar(wchar_t c);

namespace {

void RequireNode(const Xml::Node& node) {
  if (!node) _com_issue_error(E_POINTER);
}

void Check(HRESULT hr) {
  if (FAILED(hr)) _com_issue_error(hr);
}

// A selection that tells "nothing found" (null node) from a failing query (raised).
Xml::Node SelectOrRaise(const Xml::Node& context, const std::wstring& query) {
  Xml::Node found;
  HRESULT hr = context.selectSingleNode(query, found);
  Check(hr);
  return found;
}

// A text value must be one a parser can read back: the document's serialiser would write any other
// character as it stands and make the whole text unreadable.
void CheckValue(const VARIANT& value) {
  const VARIANT& v = ReferencedVariant(value);
  if (v.vt != VT_BSTR || !v.bstrVal) return;
  RequireXmlValue(std::wstring_view(v.bstrVal, SysStringLen(v.bstrVal)));
}

}  // namespace

void RequireXmlValue(std::wstring_view text) {
  for (wchar_t c : text) {
    if (!IsXmlChar(c)) {
      wchar_t code[16];
      std::swprintf(code, 16, L"U+%04X", static_cast<unsigned>(c));
      std::wstring description = L"The value holds the character " + std::wstring(code) + L", which XML cannot carry.";
      ComPtr<ICreateErrorInfo> create;
      if (SUCCEEDED(CreateErrorInfo(create.put())) && create) {
        create->SetDescription(description.data());
        ComPtr<IErrorInfo> info = create.As<IErrorInfo>();
        if (info) throw _com_error(Xml::XML_E_BADVALUE, info.get(), true);
      }
      _com_issue_error(Xml::XML_E_BADVALUE);
    }
  }
}

bool IsXmlChar(wchar_t c) {
  auto u = static_cast<std::uint32_t>(c);
  return u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD) ||
         (u >= 0x10000 && u <= 0x10FFFF);
}

bool IsXmlText(std::wstring_view text) {
  for (wchar_t c : text)
    if (!IsXmlChar(c)) return false;
  return true;
}

Xml::Node AppendElement(Xml::Document& document, const Xml::Node& parent, std::wstring_view name) {
  RequireNode(document);
  RequireNode(parent);
  Xml::Node element = document.createElement(name);
  if (!element) _com_issue_error(Xml::XML_E_BADNAME);
  Xml::Node target = parent;
  Xml::Node appended = target.appendChild(element);
  if (!appended) _com_issue_error(Xml::XML_E_HIERARCHY);
  return appended;
}

Xml::Node AppendElementWithValue(Xml::Document& document, const Xml::Node& parent, std::wstring_view name,
                                 const VARIANT& value) {
  CheckValue(value);
  Xml::Node element = AppendElement(document, parent, name);
  Check(element.put_nodeTypedValue(value));
  return element;
}

Xml::Node GetOrAppendChildWithValue(Xml::Document& document, const Xml::Node& parent, std::wstring_view name,
                                    const VARIANT& value) {
  RequireNode(document);
  RequireNode(parent);
  CheckValue(value);
  Xml::Node element;
  for (Xml::Node child = parent.firstChild(); child; child = child.nextSibling()) {
    if (child.nodeType() == Xml::NODE_ELEMENT && child.nodeName() == name) {
      element = child;
      break;
    }
  }
  if (!element) element = AppendElement(document, parent, name);
  Check(element.put_nodeTypedValue(value));
  return element;
}

Xml::Node CreateAttribute(Xml::Document& document, const Xml::Node& element, std::wstring_view name) {
  RequireNode(document);
  RequireNode(element);
  Xml::Node attribute = document.createAttribute(name);
  if (!attribute) _com_issue_error(Xml::XML_E_BADNAME);
  Xml::Node owner = element;
  Xml::Node attached = owner.setAttributeNode(attribute);
  if (!attached) _com_issue_error(Xml::XML_E_HIERARCHY);
  return attached;
}

Xml::Node SetAttribute(Xml::Document& document, const Xml::Node& element, std::wstring_view name,
                       const VARIANT& value) {
  CheckValue(value);
  Xml::Node attribute = CreateAttribute(document, element, name);
  Check(attribute.put_nodeTypedValue(value));
  return attribute;
}

bool HasNoDocument(const Xml::Node& node) {
  RequireNode(node);
  return !SelectOrRaise(node, L"DOC");
}

int FileCheck(std::wstring_view nameToFind, std::wstring_view messageName, const Xml::Node& context,
              Xml::Node& found, std::wstring& message) {
  message.clear();
  RequireNode(context);
  found = SelectOrRaise(context, L"FILE[FileName = " + Xml::XPathLiteral(nameToFind) + L"]");
  return FileCheck(found, messageName, message);
}

int FileCheck(const Xml::Node& found, std::wstring_view messageName, std::wstring& message) {
  message.clear();
  if (!found) {
    message = L"Child file " + std::wstring(messageName) + L" is not defined.";
    return kFileCheckMissing;
  }
  if (SelectOrRaise(found, L"DOC")) return kFileCheckOk;
  message = L"Parent file " + std::wstring(messageName) + L" cannot be of neutral format.";
  return kFileCheckNeutral;
}

bool FileLinkExists(const Xml::Node& document, std::wstring_view file1, std::wstring_view file2) {
  if (!document) return false;
  Xml::Node found;
  HRESULT hr = document.selectSingleNode(
      L"//DOC_TREE[@file1 = " + Xml::XPathLiteral(file1) + L" and @file2 = " + Xml::XPathLiteral(file2) + L"]", found);
  return hr == S_OK && found;
}

bool DatasetExists(const Xml::Node& context, std::wstring_view fileName, std::wstring_view clientPath) {
  if (!context) return false;
  Xml::Node found;
  HRESULT hr = context.selectSingleNode(L"FILE[FileName = " + Xml::XPathLiteral(fileName) +
                                            L"]/DATASET[_CLIENT_PATH = " + Xml::XPathLiteral(clientPath) + L"]",
                                        found);
  return hr == S_OK && found;
}

bool ItemExists(const Xml::Node& context, std::wstring_view itemKey, std::wstring_view revision) {
  RequireNode(context);
  std::wstring test = L"[ITEM_KEY = " + Xml::XPathLiteral(itemKey) + L" and REVISION = " +
                      Xml::XPathLiteral(revision) + L"]";
  if (SelectOrRaise(context, L"FILE/ITEM" + test)) return true;
  return static_cast<bool>(SelectOrRaise(context, L"ITEM" + test));
}

void ReplaceAll(std::wstring& target, std::wstring_view search, std::wstring_view replacement) {
  if (search.empty()) return;
  size_t position = target.find(search);
  if (position == std::wstring::npos) return;
  // The text is written once into a new string: replacing in place would move the rest of the text
  // at every occurrence.
  std::wstring replaced;
  replaced.reserve(target.size());
  size_t done = 0;
  for (; position != std::wstring::npos; position = target.find(search, done)) {
    replaced.append(target, done, position - done).append(replacement);
    done = position + search.size();
  }
  replaced.append(target, done, std::wstring::npos);
  target.swap(replaced);
}

std::wstring EscapeXmlText(std::wstring_view value) {
  std::wstring text(value);
  ReplaceAll(text, L"&", L"&amp;");
  ReplaceAll(text, L"<", L"&lt;");
  ReplaceAll(text, L">", L"&gt;");
  ReplaceAll(text, L"\r", L"&#13;");
  return text;
}

void CXmlTextWriter::OpenElement(std::wstring_view name) {
  out_.append(L"<").append(name).append(L">");
  open_.emplace_back(name);
}

void CXmlTextWriter::Element(std::wstring_view name, std::wstring_view value) {
  OpenElement(name);
  out_ += EscapeXmlText(value);
  CloseElement();
}

void CXmlTextWriter::CloseElement() {
  if (open_.empty()) return;
  out_.append(L"</").append(open_.back()).append(L">");
  open_.pop_back();
}

// ---- CMarkupWriter -------------------------------------------------------------------------------

namespace {

// The reference a character is written as, or an empty text when it stands as it is.
std::wstring_view EntityOf(wchar_t c, bool attribute) {
  switch (c) {
    case L'&': return L"&amp;";
    case L'<': return L"&lt;";
    case L'>': return attribute ? std::wstring_view() : std::wstring_view(L"&gt;");
    case L'"': return attribute ? std::wstring_view(L"&quot;") : std::wstring_view();
    case L'\t': return attribute ? std::wstring_view(L"&#9;") : std::wstring_view();
    case L'\n': return attribute ? std::wstring_view(L"&#10;") : std::wstring_view();
    case L'\r': return L"&#13;";
    default: return {};
  }
}

// The characters that need a look: the control characters (refused, or written as references),
// those written as entities in text or in attribute values, and those past the plain range of the
// BMP. Every other character stands as it is. Comparisons only, so that a loop over a text can run
// them on several characters at once.
constexpr bool NeedsLook(wchar_t c) {
  const auto u = static_cast<std::uint32_t>(c);
  return (u < 0x20) | (u == '&') | (u == '<') | (u == '>') | (u == '"') | (u > 0xD7FF);
}

}  // namespace

void CMarkupWriter::CheckedAttribute(std::wstring_view name, std::wstring_view value) {
  if (!Xml::IsValidName(name)) _com_issue_error(Xml::XML_E_BADNAME);
  Attribute(name, value);
}

namespace {

// Whether every character of the text stands as it is (no reference, nothing to check): one pass
// of comparisons the compiler can run on several characters at once.
bool AllPlain(std::wstring_view text) {
  bool look = false;
  for (const wchar_t c : text) look |= NeedsLook(c);
  return !look;
}

}  // namespace

void CMarkupWriter::PutEscaped(std::wstring_view text, bool attribute) {
  // Most values are plain: they are copied whole.
  if (AllPlain(text)) {
    Put(text);
    return;
  }
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (!NeedsLook(c)) continue;
    if (!IsXmlChar(c)) RequireXmlValue(text);
    const std::wstring_view entity = EntityOf(c, attribute);
    if (entity.empty()) continue;
    Put(text.substr(start, i - start));
    Put(entity);
    start = i + 1;
  }
  Put(text.substr(start));
}

CMarkupWriter::~CMarkupWriter() { SysFreeString(grown_); }

void CMarkupWriter::Grow(size_t more) {
  // The string's length is its room; the characters written lie at its start.
  constexpr size_t kLongest = UINT_MAX / 2;
  const size_t room = SysStringLen(grown_);
  const size_t needed = length_ + more;
  if (needed > kLongest) _com_issue_error(E_OUTOFMEMORY);
  if (needed <= room && grown_) return;
  // Twice the room at least, so that a text written in many small pieces grows its string only as
  // many times as the logarithm of its length.
  const size_t grown = std::min(kLongest, std::max({needed, 2 * room, size_t{1024}}));
  if (!SysResizeStringForWriting(&grown_, static_cast<UINT>(grown))) _com_issue_error(E_OUTOFMEMORY);
  next_ = grown_ + length_;
  free_ = grown - length_;
}

BSTR CMarkupWriter::TakeGrown() {
  if (!SysResizeStringForWriting(&grown_, static_cast<UINT>(length_))) return nullptr;
  BSTR text = grown_;
  grown_ = nullptr;
  next_ = nullptr;
  free_ = 0;
  return text;
}

void CMarkupWriter::PutLong(std::wstring_view text) {
  if (mode_ == Mode::Counting) {
    length_ += text.size();
    return;
  }
  // A buffer is as long as the counted text: a longer text is a mistake of the caller's.
  if (mode_ == Mode::Buffer) _com_issue_error(E_UNEXPECTED);
  if (mode_ == Mode::Growing) {
    Grow(text.size());
    std::char_traits<wchar_t>::copy(next_, text.data(), text.size());
    next_ += text.size();
    free_ -= text.size();
    length_ += text.size();
    return;
  }
  while (!text.empty()) {
    if (free_ == 0) NewBlock();
    const size_t part = std::min(free_, text.size());
    std::char_traits<wchar_t>::copy(next_, text.data(), part);
    next_ += part;
    free_ -= part;
    length_ += part;
    text.remove_prefix(part);
  }
}

void CMarkupWriter::NewBlock() {
  // Left uninitialised: every character is written before it is read.
  blocks_.emplace_back(new wchar_t[kBlockSize]);
  next_ = blocks_.back().get();
  free_ = kBlockSize;
}

void CMarkupWriter::CopyTo(wchar_t* out) const {
  if (mode_ == Mode::Growing) {
    if (length_ != 0) std::char_traits<wchar_t>::copy(out, grown_, length_);
    return;
  }
  size_t left = length_;
  for (const auto& block : blocks_) {
    const size_t part = std::min(left, kBlockSize);
    std::char_traits<wchar_t>::copy(out, block.get(), part);
    out += part;
    left -= part;
  }
}

BSTR CMarkupWriter::CopyToBstr() const {
  if (length_ > UINT_MAX) return nullptr;
  // Every character is written by the copy: the string is not zeroed first.
  BSTR text = SysAllocStringForWriting(static_cast<UINT>(length_));
  if (text) CopyTo(text);
  return text;
}

std::wstring CMarkupWriter::Text() const {
  std::wstring text(length_, L'\0');
  CopyTo(text.data());
  return text;
}
