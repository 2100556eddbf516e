#include "Linkweave/AttributeTypes.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"
#include "Platform/Xml/Dom.h"
#include "Shared/Folders.h"
#include "Shared/MappingRules.h"

namespace {

// The table of the process; deleted once when the library is unloaded.
std::unique_ptr<CMappingPdmObjects>& Holder() {
  static std::unique_ptr<CMappingPdmObjects> holder;
  return holder;
}

std::wstring ValueOf(const std::map<std::wstring, std::wstring>& values, const wchar_t* name) {
  auto found = values.find(name);
  return found == values.end() ? std::wstring() : found->second;
}

// Threads of different apartments may ask for the table at the same moment: one of them makes it
// while the others wait, and all get the same table. No message is shown while the lock is held.
std::mutex& HolderLock() {
  static std::mutex lock;
  return lock;
}

// Set by the call that shows the missing-file box of the process: later calls show none.
std::atomic<bool>& MissingFileBoxClaimed() {
  static std::atomic<bool> claimed{false};
  return claimed;
}

}  // namespace

CMappingPdmObjects* CMappingPdmObjects::Instance() {
  CMappingPdmObjects* table = nullptr;
  {
    std::lock_guard<std::mutex> guard(HolderLock());
    std::unique_ptr<CMappingPdmObjects>& holder = Holder();
    // A constructor that throws leaves the holder empty; the next call tries again.
    if (!holder) {
      try {
        holder.reset(new CMappingPdmObjects(Quiet{}));
      } catch (const std::bad_alloc&) {
        _com_issue_error(E_OUTOFMEMORY);
      }
    }
    table = holder.get();
  }
  // The table is kept before the box goes up, so a call made while it is up (on this thread, or on
  // another) gets that table and shows no second box.
  if (table->m_bFileMissing && !MissingFileBoxClaimed().exchange(true)) ShowMissingFileBox();
  return table;
}

void CMappingPdmObjects::ResetInstance() {
  std::lock_guard<std::mutex> guard(HolderLock());
  Holder().reset();
  MissingFileBoxClaimed().store(false);
}

std::vector<std::wstring> CMappingPdmObjects::CandidatePaths() {
  const std::wstring tail = std::wstring(L"\\") + kFileName;
  std::vector<std::wstring> paths;
  // A folder that is not known (an unset variable, a special folder the system lacks) is left out
  // rather than read as the current folder, where anybody may have put a file of that name.
  auto add = [&](const std::wstring& folder, const wchar_t* below) {
    if (!PathIsRelative(folder)) paths.push_back(folder + below + tail);
  };
  // The variable is expected to end with a separator; none is added.
  add(GetEnvironmentVariable(std::wstring_view(L"VIX_CLIENT_HOME")).value_or(L""), L"Config\\download");
  add(GetSpecialFolderPath(CSIDL_APPDATA).str(), L"OXAPLM\\Config\\download");
  add(GetParentFolder(GetModuleFolder()).str(), L"Config\\download");
  return paths;
}

CMappingPdmObjects::CMappingPdmObjects() : CMappingPdmObjects(Quiet{}) {
  if (m_bFileMissing) ShowMissingFileBox();
}

CMappingPdmObjects::CMappingPdmObjects(Quiet) {
  for (const std::wstring& path : CandidatePaths()) {
    if (_waccess(path.c_str(), 4) == 0) {
      Load(path);
      return;
    }
  }
  m_bFileMissing = true;
}

void CMappingPdmObjects::ShowMissingFileBox() {
  MessageBox(0, L"ERROR: Failed to find pdm objects definition file", L"Wrenlox Mapping Error",
             MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
}

CMappingPdmObjects::~CMappingPdmObjects() = default;

void CMappingPdmObjects::Load(const std::wstring& path) {
  Xml::Document document;
  // A file that is not well-formed XML leaves the table empty, without a message.
  if (!document.load(path)) return;
  std::map<std::wstring, std::wstring> values;
  for (const Xml::Node& node : document.selectNodes(L"/UI_DEF/OBJS/OBJ/ATTRS/ATTR")) {
    LoadNodeValues(node, values, false);
    const std::wstring id = ValueOf(values, L"ID");
    if (id.empty() || m_mapTypes.count(id) != 0) continue;  // the first of an ID fixes its type
    std::wstring word = ValueOf(values, L"UI_T");
    if (word.empty()) word = ValueOf(values, L"UI_TYPE");
    m_mapTypes.emplace(id, static_cast<int>(CMappingRules::FieldTypeFromName(word)));
  }
}

int CMappingPdmObjects::GetAttributeType(const std::wstring& attributeId) const {
  auto found = m_mapTypes.find(attributeId);
  return found == m_mapTypes.end() ? FIELD_TYPE_STRING : found->second;
}
