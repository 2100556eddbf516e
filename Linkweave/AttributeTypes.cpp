#include "Linkweave/AttributeTypes.h"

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
// while the others wait, and all get the same table. The lock may be taken again by its own thread
// (a call that arrives while the missing-file box is up).
std::recursive_mutex& HolderLock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace

CMappingPdmObjects* CMappingPdmObjects::Instance() {
  std::lock_guard<std::recursive_mutex> guard(HolderLock());
  std::unique_ptr<CMappingPdmObjects>& holder = Holder();
  // A constructor that throws leaves the holder empty; the next call tries again.
  if (!holder) {
    std::unique_ptr<CMappingPdmObjects> made;
    try {
      made = std::make_unique<CMappingPdmObjects>();
    } catch (const std::bad_alloc&) {
      _com_issue_error(E_OUTOFMEMORY);
    }
    // A call made on this thread while the table was being made may have kept one already: that
    // one stays, so that a table once handed out is never replaced.
    if (!holder) holder = std::move(made);
  }
  return holder.get();
}

void CMappingPdmObjects::ResetInstance() {
  std::lock_guard<std::recursive_mutex> guard(HolderLock());
  Holder().reset();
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

CMappingPdmObjects::CMappingPdmObjects() {
  for (const std::wstring& path : CandidatePaths()) {
    if (_waccess(path.c_str(), 4) == 0) {
      Load(path);
      return;
    }
  }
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
