// Building request documents and header texts: DOM functions that append elements and set
// attributes (raising _com_error when the DOM refuses), finders over the dependency description,
// the tag-stack text writer CXmlTextWriter, the markup writer CMarkupWriter that writes long
// requests as the DOM would serialise them, and a replace-all on wide strings.
#pragma once

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Xml/Dom.h"

// ---- DOM functions -------------------------------------------------------------------------------
// Every request document of this library is the platform's DOM (Platform/Xml); its selections are
// XPath 1.0, of which the finders below use only equality tests.
// A null document or parent raises E_POINTER; a name the DOM refuses raises XML_E_BADNAME; a
// refused append or value raises the DOM's code; a text value holding a character that XML cannot
// carry raises XML_E_BADVALUE with a description. Nothing appended before a failure is undone.

// A new element `name` appended as the last child of `parent`.
Xml::Node AppendElement(Xml::Document& document, const Xml::Node& parent, std::wstring_view name);
// AppendElement, then the element's typed value set from `value`.
Xml::Node AppendElementWithValue(Xml::Document& document, const Xml::Node& parent, std::wstring_view name,
                                 const VARIANT& value);
// The parent's first child element `name` (appended when there is none), its typed value set.
Xml::Node GetOrAppendChildWithValue(Xml::Document& document, const Xml::Node& parent, std::wstring_view name,
                                    const VARIANT& value);
// A new attribute node `name` attached to `element`, replacing one of the same name.
Xml::Node CreateAttribute(Xml::Document& document, const Xml::Node& element, std::wstring_view name);
// CreateAttribute, then the attribute's typed value set from `value`.
Xml::Node SetAttribute(Xml::Document& document, const Xml::Node& element, std::wstring_view name,
                       const VARIANT& value);
// True when the node has no child element DOC.
bool HasNoDocument(const Xml::Node& node);

// ---- Finders -------------------------------------------------------------------------------------
// Every value goes into the query as an XPath literal, so names holding quotes are found too.

// Outcome codes of FileCheck.
constexpr int kFileCheckOk = 0;
constexpr int kFileCheckMissing = 2;
constexpr int kFileCheckNeutral = 5;

// Looks for FILE[FileName = name] under `context`. 0 when found with a DOC child; 2 and "Child file
// <messageName> is not defined." when missing; 5 and "Parent file <messageName> cannot be of neutral
// format." when found without DOC. A failing query raises its code.
int FileCheck(std::wstring_view nameToFind, std::wstring_view messageName, const Xml::Node& context,
              Xml::Node& found, std::wstring& message);
// The same check of a FILE already found (null when there is none).
int FileCheck(const Xml::Node& found, std::wstring_view messageName, std::wstring& message);
// Whether a DOC_TREE element with file1 and file2 exists anywhere in the document; false on error.
bool FileLinkExists(const Xml::Node& document, std::wstring_view file1, std::wstring_view file2);
// Whether FILE[FileName = fileName]/DATASET[_CLIENT_PATH = clientPath] exists under `context`;
// false on error.
bool DatasetExists(const Xml::Node& context, std::wstring_view fileName, std::wstring_view clientPath);
// Whether an ITEM of that key and revision sits under a FILE child of `context` or directly under
// it. A failing query raises its code.
bool ItemExists(const Xml::Node& context, std::wstring_view itemKey, std::wstring_view revision);

// ---- Text ----------------------------------------------------------------------------------------

// Whether XML 1.0 can carry the character (tab, line feed, carriage return and everything from
// U+0020 on except the surrogates, U+FFFE and U+FFFF), and every character of a text.
bool IsXmlChar(wchar_t c);
bool IsXmlText(std::wstring_view text);

// Raises XML_E_BADVALUE, with the description "The value holds the character U+XXXX, which XML
// cannot carry.", when a character of the text is not one XML can carry.
void RequireXmlValue(std::wstring_view text);

// Replaces every occurrence of `search` in `target`, searching on after each inserted replacement,
// so that inserted text is never searched again. An empty search text changes nothing.
void ReplaceAll(std::wstring& target, std::wstring_view search, std::wstring_view replacement);

// The text of a value as element content: "&", "<" and ">" as entities and CR as a character
// reference, so that the parser reads back exactly the value.
std::wstring EscapeXmlText(std::wstring_view value);

// Writes elements as plain text: no declaration, no line breaks, every element with a start and
// an end tag. Values are escaped; names are written as given. Callers close what they open.
class CXmlTextWriter {
 public:
  void OpenElement(std::wstring_view name);
  // OpenElement, the escaped value, CloseElement.
  void Element(std::wstring_view name, std::wstring_view value);
  // Closes the innermost open element; nothing when none is open.
  void CloseElement();
  // A copy of the text written so far.
  std::wstring Text() const { return out_; }
  size_t Depth() const { return open_.size(); }

 private:
  std::wstring out_;
  std::vector<std::wstring> open_;
};

// How WriteBstr makes its string.
enum class BstrWriting {
  Blocks,      // written once into blocks, then copied into the string
  CountFirst,  // counted by a first run, then written straight into a string of that length
  Growing,     // written once straight into a string that grows as needed
};

// Writes markup as a document's `xml` text has it: no declaration, no white space between
// elements, attribute values in double quotes with "&", "<", '"', tab, line feed and carriage
// return written as references, element text with "&", "<", ">" and carriage return so written,
// elements without content in the short form "<name/>". It checks what the DOM functions check: a
// value XML cannot carry raises as RequireXmlValue does, a name taken from data that is no XML
// name raises XML_E_BADNAME. Element names and the names of Attribute are the caller's own and are
// not checked.
//
// The text is kept in blocks, so that a long text grows without being copied; CopyToBstr copies it
// once into the string handed out. WriteBstr can instead count a long text first (checking the
// values) and then write it straight into the string handed out, or write it straight into a string
// that grows as it is written: a long string's pages are remapped when it grows, not copied, and
// the room it was given beyond its text is handed back at the end, so the text is written once and
// never copied, and no second walk of the caller's data is made.
class CMarkupWriter {
 public:
  CMarkupWriter() = default;
  CMarkupWriter(const CMarkupWriter&) = delete;
  CMarkupWriter& operator=(const CMarkupWriter&) = delete;
  ~CMarkupWriter();

  // A new BSTR that the caller frees, holding what `write` writes into the writer it is given; null
  // when there is no memory for it. CountFirst calls `write` twice, which must write the same both
  // times, and a failure it raises leaves the call before the string is made. Growing starts with
  // room for `room` characters (a guess of the text's length: a longer text grows the string, a
  // shorter one gives the rest back).
  template <typename Write>
  static BSTR WriteBstr(const Write& write, BstrWriting how, size_t room = 0) {
    if (how == BstrWriting::Blocks) {
      CMarkupWriter writer;
      write(writer);
      return writer.CopyToBstr();
    }
    if (how == BstrWriting::Growing) {
      CMarkupWriter writer(Mode::Growing);
      writer.Grow(room);
      write(writer);
      return writer.TakeGrown();
    }
    CMarkupWriter counter(Mode::Counting);
    write(counter);
    if (counter.length_ > UINT_MAX) return nullptr;
    const UINT length = static_cast<UINT>(counter.length_);
    // Every character is written by the second run: the string is not zeroed first.
    BSTR text = SysAllocStringForWriting(length);
    if (!text) return nullptr;
    try {
      CMarkupWriter writer(text, length);
      write(writer);
      if (writer.length_ != length) _com_issue_error(E_UNEXPECTED);
    } catch (...) {
      SysFreeString(text);
      throw;
    }
    return text;
  }

  // "<name"; attributes may follow, then EndStartTag (content follows) or EndEmptyElement.
  void StartElement(std::wstring_view name) {
    Put(L'<');
    Put(name);
  }
  // ' name="value"'.
  void Attribute(std::wstring_view name, std::wstring_view value) {
    Put(L' ');
    Put(name);
    Put(L'=');
    Put(L'"');
    PutEscaped(value, true);
    Put(L'"');
  }
  // The same for a name taken from data.
  void CheckedAttribute(std::wstring_view name, std::wstring_view value);
  void EndStartTag() { Put(L'>'); }
  void EndEmptyElement() {
    Put(L'/');
    Put(L'>');
  }
  // "</name>".
  void EndElement(std::wstring_view name) {
    Put(L'<');
    Put(L'/');
    Put(name);
    Put(L'>');
  }
  // An attribute's value (between quotes the caller writes), escaped as Attribute escapes it.
  void AttributeText(std::wstring_view value) { PutEscaped(value, true); }
  void Text(std::wstring_view text) { PutEscaped(text, false); }  // element text
  void Raw(std::wstring_view text) { Put(text); }                  // as it stands

  // The characters written so far.
  size_t Length() const { return length_; }
  // The text written, as a new BSTR the caller frees (null when there is no memory for it).
  BSTR CopyToBstr() const;
  // The text written, as a wide string.
  std::wstring Text() const;

 private:
  static constexpr size_t kBlockSize = 16384;

  enum class Mode { Blocks, Counting, Buffer, Growing };
  explicit CMarkupWriter(Mode mode) : mode_(mode) {}
  // Writes into the caller's buffer of `capacity` characters; writing more fails.
  CMarkupWriter(wchar_t* buffer, size_t capacity) : mode_(Mode::Buffer), next_(buffer), free_(capacity) {}

  void Put(wchar_t c) {
    if (free_ == 0) {
      PutLong(std::wstring_view(&c, 1));
      return;
    }
    *next_++ = c;
    --free_;
    ++length_;
  }
  void Put(std::wstring_view text) {
    if (text.size() <= free_) {
      // Most texts are a few characters: a copy of their bytes, without a call for wide characters.
      if (!text.empty()) std::memcpy(next_, text.data(), text.size() * sizeof(wchar_t));
      next_ += text.size();
      free_ -= text.size();
      length_ += text.size();
      return;
    }
    PutLong(text);
  }
  void PutLong(std::wstring_view text);
  void PutEscaped(std::wstring_view text, bool attribute);
  void NewBlock();
  void CopyTo(wchar_t* out) const;
  // Growing: room for at least `more` characters beyond those written; the string handed out.
  void Grow(size_t more);
  BSTR TakeGrown();

  // Counting keeps no room (every text goes to PutLong, which counts it); a buffer has the room
  // it was given; blocks get a new block when one is full; a growing string grows when full.
  Mode mode_ = Mode::Blocks;
  std::vector<std::unique_ptr<wchar_t[]>> blocks_;
  BSTR grown_ = nullptr;  // Growing: the string being written, its length the room it has
  wchar_t* next_ = nullptr;
  size_t free_ = 0;
  size_t length_ = 0;
};
