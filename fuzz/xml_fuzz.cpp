// The XML parser: the input loaded as text and, as bytes, from a file (every encoding the file load
// accepts: UTF-8, UTF-16 LE and BE, ISO-8859-1, windows-1252, by byte order mark or declaration).
// A document that loads is searched with XPath selections and written out as its `xml` text, and
// that text must load again and give back the same text. Every path of the well-formedness checks
// the processor can run must give what reading each tag by itself gives, and so must the load of
// wide text that is converted while it is checked, a few bytes ahead of the reading.
#include <sstream>
#include <string>

#include <pugixml.hpp>

#include "Platform/Xml/Dom.h"
#include "Platform/Xml/Internal.h"
#include "fuzz/FuzzSupport.h"

namespace {

// Selections of the kinds the suite makes: every element, attribute and text, by position, by
// attribute and by name.
const wchar_t* const kSelections[] = {
    L"//*",
    L"//@*",
    L"//text()",
    L"/*/*[1]",
    L"//*[@*][last()]",
    L"//comment() | //processing-instruction()",
    L"//*[local-name()='row']/@*[1]",
    L"(//*)[position() > 1 and position() < 4]",
};

// A node's text and markup are taken for the first few nodes of each selection: the markup of every
// node of a deeply nested document would be quadratic in its size and find nothing new.
constexpr long kNodesRead = 8;

void Exercise(Xml::Document& doc) {
  for (const wchar_t* xpath : kSelections) {
    Xml::NodeList list;
    const HRESULT hr = doc.selectNodes(xpath, list);
    fuzz::Check(SUCCEEDED(hr), "a fixed selection is valid", xpath);
    for (long i = 0; i < list.length() && i < kNodesRead; ++i) {
      Xml::Node node = list.item(i);
      (void)node.nodeName();
      (void)node.text();
      (void)node.xml();
      (void)node.nodeTypedValue();
    }
    Xml::Node single = doc.selectSingleNode(xpath);
    fuzz::Check(static_cast<bool>(single) == (list.length() > 0), "selectSingleNode agrees with selectNodes", xpath);
  }

  // The markup reads back as itself.
  const std::wstring text = doc.xml();
  Xml::Document again;
  if (!again.loadXML(text)) fuzz::Fail("the xml text of a loaded document does not load", again.parseError().reason + L"\n" + text);
  fuzz::Check(again.xml() == text, "the xml text of a reloaded document differs", text);
}

// The checks' verdict, place, reason and expanded text on one path.
std::wstring Verdict(std::string_view path, const std::string& text) {
  Xml::detail::UseCheckPath(path);
  std::string expanded;
  bool expands = false;
  std::size_t offset = 0;
  std::wstring reason;
  const bool ok = Xml::detail::CheckWellFormed(text, expanded, expands, offset, reason);
  return (ok ? L"loaded" : L"refused at " + std::to_wstring(offset) + L": " + reason) +
         (expands ? L", expanded to " + Xml::detail::Wide(expanded) : std::wstring());
}

// The verdict of a load with its place and the tree's text: of the UTF-8 text, or of the wide text
// converted while it is checked, `step` bytes ahead.
std::wstring LoadVerdict(std::string_view path, const std::wstring& wide, std::size_t step) {
  Xml::detail::UseCheckPath(path);
  pugi::xml_document doc;
  Xml::ParseError error;
  const bool ok = step ? Xml::detail::ParseWideText(wide, doc, error, step)
                       : Xml::detail::ParseText(Xml::detail::ParseBuffer::Copy(Xml::detail::Utf8(wide)), doc, error);
  if (!ok)
    return L"refused at " + std::to_wstring(error.line) + L":" + std::to_wstring(error.linepos) + L": " + error.reason;
  std::ostringstream tree;
  doc.save(tree, "", pugi::format_raw | pugi::format_no_declaration);
  return L"loaded " + Xml::detail::Wide(tree.str());
}

void PathsAgree(const std::wstring& wide) {
  const std::string text = Xml::detail::Utf8(wide);
  const std::wstring reference = Verdict("bytewise", text);
  const std::wstring loaded = LoadVerdict("bytewise", wide, 0);
  const auto paths = Xml::detail::CheckPaths();
  for (const std::string_view path : paths) {
    const std::wstring verdict = Verdict(path, text);
    fuzz::Check(verdict == reference, "a path of the checks differs from reading each tag by itself",
                Xml::detail::Wide(path) + L": " + verdict + L"\nbytewise: " + reference);
    for (const std::size_t step : {std::size_t(16), std::size_t(200)}) {
      const std::wstring converted = LoadVerdict(path, wide, step);
      fuzz::Check(converted == loaded, "wide text checked while converted differs from its UTF-8 text",
                  Xml::detail::Wide(path) + L", a step of " + std::to_wstring(step) + L": " + converted +
                      L"\nUTF-8: " + loaded);
    }
  }
  Xml::detail::UseCheckPath(paths.front());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring text = fuzz::Text(data, size);
  PathsAgree(text);
  Xml::Document doc;
  if (doc.loadXML(text)) {
    Exercise(doc);
  } else {
    fuzz::Check(doc.parseError().errorCode != 0 && !doc.parseError().reason.empty(), "a failed load says why");
  }

  Xml::Document fromFile;
  if (fromFile.load(fuzz::WriteFile("input.xml", fuzz::Bytes(data, size)))) {
    Exercise(fromFile);
  } else {
    fuzz::Check(fromFile.parseError().errorCode != 0 && !fromFile.parseError().reason.empty(), "a failed load says why");
  }
  return 0;
}
