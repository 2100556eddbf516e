// Small helpers the part readers and writers of the Office documents share: texts between the
// object model's wide strings and the parts' UTF-8, elements by namespace and local name, a new
// package and one read with its main part, free part names and the targets that name them.
#pragma once

#include <pugixml.hpp>

#include <optional>
#include <string>

#include "Platform/Office/Object.h"
#include "Platform/Office/Package.h"
#include "Platform/OleAuto/Strings.h"

namespace office::part_xml {

// Namespaces of the word-processing and drawing markup.
constexpr char kW[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr char kA[] = "http://schemas.openxmlformats.org/drawingml/2006/main";
// Lengths in the parts are in English metric units.
constexpr double kEmuPerPoint = 12700.0;

inline std::string U8(const std::wstring& s) { return WideToUtf8(s); }
inline std::wstring W(const char* s) { return Utf8ToWide(s ? s : ""); }

// Whether the node is an element of that namespace and local name.
inline bool Is(pugi::xml_node n, const char* ns, const char* local) {
  return n.type() == pugi::node_element && LocalName(n) == local && NamespaceOf(n) == ns;
}

// The first element of that namespace and local name below the node, depth first, or null.
inline pugi::xml_node Descendant(pugi::xml_node n, const char* ns, const char* local) {
  pugi::xml_node found;
  WalkElements(n, [&](pugi::xml_node c) {
    if (!Is(c, ns, local)) return Walk::Into;
    found = c;
    return Walk::Stop;
  });
  return found;
}

// A new, empty package whose relationship and XML parts have their usual content types.
inline Package NewPackage() {
  Package pkg;
  pkg.SetDefault("rels", "application/vnd.openxmlformats-package.relationships+xml");
  pkg.SetDefault("xml", "application/xml");
  return pkg;
}

// The package in a file's bytes (Package::Read) and, in *main, its main part, whose root element
// must be named `root`. A package without one, or whose main part is none of its kind, cannot be
// opened (OFFICE_E_CORRUPT): the message names the file, and the part, which "is no " `kind`
// ("Word document", "workbook"). *main changes only when the package reads.
inline Package ReadDocumentPackage(const std::string& bytes, const std::wstring& path, const char* root,
                                   const wchar_t* kind, std::string* main) {
  Package pkg = Package::Read(bytes, path);
  std::optional<std::string> part = pkg.PartOfType(ooxml::kOfficeDocument);
  if (!part || !pkg.Has(*part))
    Fail(OFFICE_E_CORRUPT, L"\"" + path + L"\" cannot be opened: the package lacks its main part" +
                               (part ? L" \"" + W(part->c_str()) + L"\"" : std::wstring()) + L".");
  if (LocalName(pkg.Xml(*part).document_element()) != root)
    Fail(OFFICE_E_CORRUPT, L"\"" + path + L"\" cannot be opened: the part \"" + W(part->c_str()) + L"\" is no " + kind + L".");
  *main = std::move(*part);
  return pkg;
}

// A part name not yet used (Package::FreePart).
inline std::string FreePart(Package& pkg, const std::string& stem, const std::string& ext) {
  return pkg.FreePart(stem, ext);
}

// The target by which a relationship of part `from` names `part` (Package::Resolve reads it back):
// relative where the part lies in the folder of `from` or below it ("media/image1.png"), or in the
// folder above that ("../embeddings/oleObject1.bin" from a sheet), else from the package's root
// ("/customXml/item1.xml").
inline std::string RelativeTarget(const std::string& from, const std::string& part) {
  const std::size_t slash = from.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : from.substr(0, slash + 1);
  if (part.compare(0, folder.size(), folder) == 0) return part.substr(folder.size());
  const std::size_t up = folder.size() < 2 ? std::string::npos : folder.rfind('/', folder.size() - 2);
  const std::string parent = up == std::string::npos ? std::string() : folder.substr(0, up + 1);
  if (!parent.empty() && part.compare(0, parent.size(), parent) == 0) return "../" + part.substr(parent.size());
  return "/" + part;
}

}  // namespace office::part_xml
