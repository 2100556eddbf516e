/*
 * Reads the server's preferences XML once into plain switches, per-vendor flag maps, text maps and
 * a 3-column table of records; the queries afterwards only look up these members. Anonymous
 * helpers find each element anywhere in the document, number it by its place among elements of the
 * same name, and raise E_POINTER with a description when a required attribute is absent, so
 * construction either completes or leaves no object. Instance() builds a single object lazily from
 * DefaultPath() and keeps it. Every lookup returns a fixed default when the key is absent.
 */
#include "Hubrelay/Preferences/HubrelayPreferences.h"

#include <memory>
#include <optional>
#include <vector>

#include "Hubrelay/Utils/HubUtils.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/File.h"
#include "Platform/Xml/Dom.h"

namespace hubrelay {

namespace {

// The element's text (surrounding white space trimmed) in upper case.
std::wstring UpperText(const Xml::Node& node) { return ToUpper(node.text()); }

// Only the text "YES" after trimming and upper-casing counts: "Yes" and " yes " pass, while "true"
// or "1" give false.
bool IsYes(const Xml::Node& node) { return UpperText(node) == L"YES"; }

// Raises the failure of a listed element that lacks an attribute it needs: E_POINTER, with a
// description that names the element, its place among its kind and the attribute.
[[noreturn]] void MissingAttribute(const std::wstring& path, std::wstring_view element, long position,
                                   std::wstring_view attribute) {
  // Example: path C:\p.xml, element IGNORE_ITEMS, position 2, attribute vendor give "C:\p.xml":
  // element <IGNORE_ITEMS> number 2 has no attribute "vendor", all in quotes as built here.
  std::wstring description = L"\"" + path + L"\": element <" + std::wstring(element) + L"> number " +
                             std::to_wstring(position) + L" has no attribute \"" + std::wstring(attribute) + L"\"";
  LogMessage("CHubrelayPreferences: %s", WideToUtf8(description).c_str());
  FailWithError(E_POINTER, description, L"CHubrelayPreferences");
  // GetErrorInfo takes the error object that FailWithError left on the thread and clears it there;
  // _com_raise_error hands that reference to the exception.
  IErrorInfo* info = nullptr;
  GetErrorInfo(0, &info);
  _com_raise_error(E_POINTER, info);
}

// The value of a required attribute of the element.
std::wstring RequiredAttribute(const std::wstring& path, const Xml::Node& node, std::wstring_view element,
                               long position, std::wstring_view attribute) {
  // An attribute present with an empty value passes (PREF_VALUE="" becomes an empty cell); the
  // name must match exactly, so "Vendor" does not count as "vendor".
  std::optional<std::wstring> value = node.getAttribute(attribute);
  if (!value) MissingAttribute(path, element, position, attribute);
  return *value;
}

// Each element of the kind in document order with its 1-based position.
template <class Visit>
void ForEachElement(const Xml::Document& doc, std::wstring_view element, Visit visit) {
  long position = 0;
  // The position counts only elements of this name, in document order and at any depth, which is
  // the number a missing-attribute message reports.
  for (const Xml::Node& node : doc.selectNodes(L"//" + std::wstring(element))) visit(node, ++position);
}

// A per-vendor switch: the "vendor" attribute is the key, the text "YES" the value.
template <class Map>
void ReadVendorFlags(const Xml::Document& doc, const std::wstring& path, std::wstring_view element, Map& map) {
  ForEachElement(doc, element, [&](const Xml::Node& node, long position) {
    // Assignment through operator[] overwrites, so a vendor listed twice keeps the last element's
    // answer: "no" followed by "Yes" for SW gives true.
    map[RequiredAttribute(path, node, element, position, L"vendor")] = IsYes(node);
  });
}

}  // namespace

std::wstring CHubrelayPreferences::DefaultPath() {
  const std::wstring folder = GetProgramFolder();
  // A relative folder gives an empty path, which load then fails, so the defaults apply and
  // nothing is looked up relative to the current folder.
  return PathIsRelative(folder) ? std::wstring() : folder + kServerPreferencesFileName;
}

const CHubrelayPreferences& CHubrelayPreferences::Instance() {
  static std::unique_ptr<CHubrelayPreferences> instance;
  // The unique_ptr is set only after the constructor returns, so a constructor that throws leaves
  // it null and the next call reads the file again.
  if (!instance) instance = std::make_unique<CHubrelayPreferences>(DefaultPath());
  return *instance;
}

CHubrelayPreferences::CHubrelayPreferences(const std::wstring& path) {
  Xml::Document doc;
  // A failed load covers a missing file, an empty one, text that does not parse and a folder in
  // the file's place.
  if (!doc.load(path)) {
    // Without the file (no login has fetched it yet) or with one that does not parse, every
    // answer keeps its default.
    if (FileExists(path)) {
      Xml::ParseError error = doc.parseError();
      LogMessage("CHubrelayPreferences: \"%s\" is not read, the defaults apply: %s (line %ld, column %ld)",
                 WideToUtf8(path).c_str(), WideToUtf8(error.reason).c_str(), error.line, error.linepos);
    }
    return;
  }

  // selectSingleNode takes the first matching element, so for these single switches the first
  // element wins, unlike the per-vendor maps.
  if (Xml::Node node = doc.selectSingleNode(L"//OPEN_WORKSPACE_VIX_CONNECTED"))
    m_bOpenWorkspaceVixConnected = IsYes(node);
  if (Xml::Node node = doc.selectSingleNode(L"//RESIZE_MESSAGE_BOX")) m_bResizeMessageBox = IsYes(node);
  if (Xml::Node node = doc.selectSingleNode(L"//LOCAL_RELEASE_SYNC")) {
    std::wstring mode = UpperText(node);
    // Any other text, such as "NO", "" or "AUTO SELECT" with a space, leaves all three switches
    // false.
    if (mode == L"YES") {
      m_bLocalReleaseSync = true;
    } else if (mode == L"IGNORE") {
      m_bLocalReleaseSync = true;
      m_bIgnoreLocalRelease = true;
    } else if (mode == L"AUTO_SELECT") {
      m_bAutoSelect = true;
    }
  }
  ReadVendorFlags(doc, path, L"IGNORE_ITEMS", m_ignoreItems);
  ReadVendorFlags(doc, path, L"DISABLE_SET_MAIN_ITEM_DIALOG", m_mainItemDialogDisabled);
  ReadVendorFlags(doc, path, L"UNIQUE_FILE_NAMES", m_uniqueFileNames);
  if (Xml::Node node = doc.selectSingleNode(L"//READ_ITEM_TITLE_BLOCK_CONDITION"))
    m_readItemTitleBlockCondition = _bstr_t(node.text());
  ReadVendorFlags(doc, path, L"OPEN_WITH_STRUCTURE_INFO", m_openWithStructureInfo);
  ReadVendorFlags(doc, path, L"OPEN_WITH_APP_FORMAT_INFO", m_openWithAppFormatInfo);
  ForEachElement(doc, L"QUERY_SEARCH_DEFAULT", [&](const Xml::Node& node, long position) {
    std::wstring vendor = RequiredAttribute(path, node, L"QUERY_SEARCH_DEFAULT", position, L"vendor");
    std::wstring value = UpperText(node);
    // Storing "DOC" for an empty text makes a vendor listed with an empty text answer the same as
    // one not listed.
    m_querySearchDefaults[vendor] = value.empty() ? L"DOC" : value;
  });
  ForEachElement(doc, L"EXT_TO_ORIGINATING_APP", [&](const Xml::Node& node, long position) {
    // "ext" is read first, so an element missing both attributes is reported as missing "ext"; an
    // empty ext is a valid key.
    std::wstring extension = RequiredAttribute(path, node, L"EXT_TO_ORIGINATING_APP", position, L"ext");
    m_extensionMap[extension] = RequiredAttribute(path, node, L"EXT_TO_ORIGINATING_APP", position, L"originatingapp");
  });
  ReadVendorFlags(doc, path, L"SELECTIVE_CHECKOUT", m_selectiveCheckOut);

  std::vector<std::wstring> cells;
  long rows = 0;
  ForEachElement(doc, L"Record", [&](const Xml::Node& node, long position) {
    // Cells are pushed record by record in the fixed order PREF_NAME, PREF_VALUE, CLASS_ID: three
    // records give 9 cells and rows ends at 3.
    for (const wchar_t* attribute : {L"PREF_NAME", L"PREF_VALUE", L"CLASS_ID"})
      cells.push_back(RequiredAttribute(path, node, L"Record", position, attribute));
    rows = position;
  });
  // A missing attribute has already thrown before this point; with no records m_records stays
  // VT_EMPTY.
  if (rows > 0) CDpOleVariant2Dim(&m_records, cells.data(), rows, 3, VT_BSTR);
}

// FlagMap's std::less<> lets find take the wstring_view directly, without building a std::wstring
// key.
bool CHubrelayPreferences::Lookup(const FlagMap& map, std::wstring_view key, bool fallback) {
  auto found = map.find(key);
  return found == map.end() ? fallback : found->second;
}

bool CHubrelayPreferences::IsSelectiveCheckOut(std::wstring_view vendor) const {
  return Lookup(m_selectiveCheckOut, vendor, false);
}

bool CHubrelayPreferences::IgnoreItems(std::wstring_view vendor) const { return Lookup(m_ignoreItems, vendor, false); }

bool CHubrelayPreferences::IsSetMainItemDialogDisabled(std::wstring_view vendor) const {
  return Lookup(m_mainItemDialogDisabled, vendor, false);
}

bool CHubrelayPreferences::UseUniqueFileNames(std::wstring_view vendor) const {
  // Unique file names default to true, unlike every other per-vendor flag here.
  return Lookup(m_uniqueFileNames, vendor, true);
}

bool CHubrelayPreferences::OpenWithStructureInfo(std::wstring_view vendor) const {
  return Lookup(m_openWithStructureInfo, vendor, false);
}

bool CHubrelayPreferences::OpenWithAppFormatInfo(std::wstring_view vendor) const {
  return Lookup(m_openWithAppFormatInfo, vendor, false);
}

std::wstring CHubrelayPreferences::GetQuerySearchDefault(std::wstring_view vendor) const {
  auto found = m_querySearchDefaults.find(vendor);
  // A listed vendor never holds an empty text, since the constructor stored "DOC" in its place.
  return found == m_querySearchDefaults.end() ? L"DOC" : found->second;
}

std::wstring CHubrelayPreferences::GetOriginatingAppForExtension(std::wstring_view extension) const {
  auto found = m_extensionMap.find(extension);
  return found == m_extensionMap.end() ? L"PDM" : found->second;
}

}  // namespace hubrelay
