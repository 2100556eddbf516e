// Small helpers the part writers of the Office documents share: texts between the object model's
// wide strings and the parts' UTF-8, elements by namespace and local name, and free part names.
#pragma once

#include <pugixml.hpp>

#include <string>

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

// A part name not yet used (Package::FreePart).
inline std::string FreePart(Package& pkg, const std::string& stem, const std::string& ext) {
  return pkg.FreePart(stem, ext);
}

}  // namespace office::part_xml
