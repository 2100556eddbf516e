/*
 * Loads the add-ins' display texts from an XML file into one process-wide map keyed by resource
 * name. A fixed table of sections lists the keys to look for and whether each is searched by child
 * or by descendant paths. Keys() turns that table once into name and path pairs, InitResources
 * selects each path in the parsed document and stores the text of the first match, and Text()
 * reads the map. One mutex guards the map during loading, lookups and the test reset; a key the
 * file lacks is left untouched, so a later load lays new values over the earlier ones.
 */
#include "Lanternplug/Common/Resources.h"

#include <map>
#include <mutex>

#include "Lanternplug/Common/Environment.h"
#include "Platform/Xml/Dom.h"

namespace mResources {

namespace {

struct Section {
  const wchar_t* name;
  bool descendant;  // "//RESOURCES//SECTION//KEY" (deeper nesting found too) or "/RESOURCES/SECTION/KEY"
  std::vector<const wchar_t*> keys;
};

// A section name may appear more than once with a different path kind; the order of the entries is
// the order in which Keys() lists them.
const std::vector<Section>& Sections() {
  static const std::vector<Section> sections = {
      {L"LABELS", true, {L"LBL_OFFICE_INTEG_NAME"}},
      {L"MESSAGES",
       true,
       {L"MSG_CREATE_MENU_FAILED", L"MSG_CREATE_TOOLBAR_FAILED", L"MSG_CHECKIN_FAILED", L"MSG_GETVERSION_FAILED",
        L"MSG_FILENAME_TOOLARGE", L"MSG_MESSAGE_EXISTS", L"MSG_MESSAGE_NOSUBJECT", L"MSG_MSPROJECT_OPEN_FAILED",
        L"MSG_INVALID_IN_PRINTPRIVIEW", L"MSG_NOT_OFFICE_FILE", L"MSG_ITEM_NOT_EXIST", L"MSG_NOT_CHECKED_IN",
        L"MSG_NOT_SAVED_TO_PDM", L"MSG_FILE_NOT_FOUND", L"MSG_NOT_EDITABLE", L"MSG_MAPPING_SYNC", L"MSG_MAPPING_SYNC_TITLE",
        L"MSG_CANNOT_ASSOCIATE", L"MSG_CANNOT_ASSOCIATE_TITLE", L"MSG_FLAG_AS_NEW_FILE", L"MSG_REGISTER_FAILED",
        L"MSG_HEADER_NOT_WRITTEN"}},
      {L"MESSAGES", false, {L"MSG_LINK_NOT_REGISTERED", L"MSG_LINK_FAILED", L"MSG_NOT_UNDEFINED"}},
      // Shown once when a call finds the host gone.
      {L"MESSAGES", true, {L"MSG_CONNECTION_LOST"}},
      // The designers show SBAR_OPEN_IN_WS_DONE after Open in workspace too, so it is loaded here.
      {L"STATUS_BAR",
       true,
       {L"SBAR_IDLE", L"SBAR_CONNECT_DLG_CALL", L"SBAR_DISCONNECT", L"SBAR_REG_INPROG", L"SBAR_REG_DONE",
        L"SBAR_QUERY_CALL", L"SBAR_CHECKIN_INPROG", L"SBAR_CHECKIN_DONE", L"SBAR_CHECKOUT_INPROG",
        L"SBAR_CHECKOUT_DONE", L"SBAR_LINK_INPROG", L"SBAR_LINK_DONE", L"SBAR_CHANGE_OWNER_INPROG",
        L"SBAR_CHANGE_OWNER_DONE", L"SBAR_OPEN_IN_WS_INPROG", L"SBAR_OPEN_IN_WS_DONE"}},
      {L"LINK_TO_ITEM",
       false,
       {L"LINK_TO_OBJECT", L"OBJECT_KEY", L"OBJECT_REVISION", L"PDM_OBJECT", L"THREE_DOTS", L"OK", L"CANCEL",
        L"MSG_MISSING_OBJECT_ID", L"MSG_MISSING_OBJECT_REV"}},
      {L"PREFRENCES", false, {L"PREFRENCES_TITLE", L"CHK_MANUAL_ID", L"PI_RENAME_FILE"}},
      {L"MANUAL_ID",
       false,
       {L"TTL_ADD_DOC_ID_PROPERTIES", L"LBL_DOC_ID", L"LBL_REVISION", L"MSG_MANDATORY_FIELD", L"MSG_INVALID_CHARACTER",
        L"MSG_DUPLICATE_DOC_ID"}},
      {L"FONTS", false, {L"FONT_CHARSET", L"FONT1", L"FONT_SMALL_SIZE"}},
  };
  return sections;
}

// gMu guards only the map; the section table and the key list are function-local statics, which
// the language initialises once even when threads race.
std::mutex gMu;
std::map<std::wstring, std::wstring, std::less<>>& Values() {
  static std::map<std::wstring, std::wstring, std::less<>> values;
  return values;
}

}  // namespace

const std::vector<Key>& Keys() {
  static const std::vector<Key> keys = [] {
    std::vector<Key> out;
    for (const Section& s : Sections()) {
      for (const wchar_t* key : s.keys) {
        // For example, MESSAGES as a descendant section with MSG_FILE_NOT_FOUND gives
        // "//RESOURCES//MESSAGES//MSG_FILE_NOT_FOUND", and LINK_TO_ITEM as a child section with OK
        // gives "/RESOURCES/LINK_TO_ITEM/OK".
        std::wstring sep = s.descendant ? L"//" : L"/";
        out.push_back(Key{key, sep + L"RESOURCES" + sep + s.name + sep + key});
      }
    }
    return out;
  }();
  return keys;
}

std::wstring FilePath() { return modEnvironment::myDir(L"VIX_OFFICE_APP_DIR") + L"OfficeResources.xml"; }

void InitResources() {
  std::wstring path;
  try {
    path = FilePath();
  } catch (const _com_error&) {
    return;
  }
  Xml::Document doc;
  if (!doc.load(path)) return;  // every text keeps what it had
  // The lock is taken only after parsing, so readers wait only while the map is updated.
  std::lock_guard lock(gMu);
  for (const Key& key : Keys()) {
    Xml::Node node = doc.selectSingleNode(key.path);
    // A selected node replaces the stored text, even with an empty text; a path that selects
    // nothing leaves the old value.
    if (node) Values()[key.name] = node.text();
  }
}

// The lock is released on return, so the reference is to a map node. A later load assigns new text
// in place, and ResetForTesting destroys the node.
const std::wstring& Text(std::wstring_view key) {
  static const std::wstring empty;
  std::lock_guard lock(gMu);
  auto it = Values().find(key);
  return it == Values().end() ? empty : it->second;
}

void ResetForTesting() {
  std::lock_guard lock(gMu);
  Values().clear();
}

}  // namespace mResources
