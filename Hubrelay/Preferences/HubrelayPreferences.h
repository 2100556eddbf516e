// The server's preferences for the integration: the file "Hubrelay_Preferences.xml" that the first
// login of the process fetches from the server's client storage into the program folder.
//
// The file is read once per process. Every element is found wherever it stands in the document
// ("//NAME"), so the root's name and the nesting do not matter. Element texts are compared after
// conversion to upper case ("yes" counts as "YES"); attribute values (vendor ids, extensions, the
// records' texts) are used exactly as written, and vendor ids and extensions are compared exactly
// (case matters). When a vendor or an extension is listed more than once, the last element wins.
//
// A missing file, or one that is not well-formed XML, gives every answer its default. A listed
// element without its key attribute, or a record without one of its three attributes, makes the
// construction fail: the file is the server's and is not guessed at.
//
// Used on the hub's main thread only.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "Platform/OleAuto/OleAuto.h"

namespace hubrelay {

// The file's name in the program folder.
inline constexpr const wchar_t* kServerPreferencesFileName = L"Hubrelay_Preferences.xml";

class CHubrelayPreferences {
 public:
  // The process-wide preferences, read from the program folder's file on first use and kept until
  // the program ends (a later change of the file is not seen). When the file carries an element
  // without its key attribute this throws _com_error(E_POINTER) with a description and keeps
  // nothing, so the next call reads the file again.
  static const CHubrelayPreferences& Instance();
  // The file Instance reads: the program folder followed by "Hubrelay_Preferences.xml"; empty when
  // the program's folder is not known (the current folder is never looked in).
  static std::wstring DefaultPath();

  // Every answer its default.
  CHubrelayPreferences() = default;
  // Reads the file at `path` (Windows-style or native). A missing or not well-formed file leaves
  // the defaults (the reason goes to the trace); an element without its key attribute throws
  // _com_error(E_POINTER) whose description names the element and the attribute.
  explicit CHubrelayPreferences(const std::wstring& path);

  // Per vendor id; each answers its default for a vendor that is not listed.
  bool IsSelectiveCheckOut(std::wstring_view vendor) const;          // SELECTIVE_CHECKOUT, default false
  bool IgnoreItems(std::wstring_view vendor) const;                  // IGNORE_ITEMS, default false
  bool IsSetMainItemDialogDisabled(std::wstring_view vendor) const;  // DISABLE_SET_MAIN_ITEM_DIALOG, false
  bool UseUniqueFileNames(std::wstring_view vendor) const;           // UNIQUE_FILE_NAMES, default true
  bool OpenWithStructureInfo(std::wstring_view vendor) const;        // OPEN_WITH_STRUCTURE_INFO, false
  bool OpenWithAppFormatInfo(std::wstring_view vendor) const;        // OPEN_WITH_APP_FORMAT_INFO, false
  // QUERY_SEARCH_DEFAULT in upper case; "DOC" for a vendor not listed or listed with an empty text.
  std::wstring GetQuerySearchDefault(std::wstring_view vendor) const;

  // READ_ITEM_TITLE_BLOCK_CONDITION as written (not a copy: it lives as long as this object);
  // null when the element is absent.
  const _bstr_t& GetReadItemTitleBlockCondition() const { return m_readItemTitleBlockCondition; }
  // EXT_TO_ORIGINATING_APP: the originating application of an extension (without its '.');
  // "PDM" when the extension is not listed.
  std::wstring GetOriginatingAppForExtension(std::wstring_view extension) const;
  // A copy of the preference records: an n x 3 table of strings (rows in document order; columns
  // PREF_NAME, PREF_VALUE, CLASS_ID), or VT_EMPTY when the file has none.
  _variant_t GetPreferenceRecords() const { return m_records; }

  // Process-wide switches, read directly.
  bool m_bResizeMessageBox = true;            // RESIZE_MESSAGE_BOX is "YES"; true without the element
  bool m_bOpenWorkspaceVixConnected = false;  // OPEN_WORKSPACE_VIX_CONNECTED is "YES"
  bool m_bLocalReleaseSync = false;           // LOCAL_RELEASE_SYNC is "YES" or "IGNORE"
  bool m_bIgnoreLocalRelease = false;         // LOCAL_RELEASE_SYNC is "IGNORE"
  bool m_bAutoSelect = false;                 // LOCAL_RELEASE_SYNC is "AUTO_SELECT"

 private:
  using FlagMap = std::map<std::wstring, bool, std::less<>>;
  using TextMap = std::map<std::wstring, std::wstring, std::less<>>;

  static bool Lookup(const FlagMap& map, std::wstring_view key, bool fallback);

  _bstr_t m_readItemTitleBlockCondition;
  FlagMap m_mainItemDialogDisabled;
  FlagMap m_ignoreItems;
  FlagMap m_selectiveCheckOut;
  FlagMap m_uniqueFileNames;
  FlagMap m_openWithStructureInfo;
  FlagMap m_openWithAppFormatInfo;
  TextMap m_querySearchDefaults;
  TextMap m_extensionMap;
  _variant_t m_records;
};

}  // namespace hubrelay
