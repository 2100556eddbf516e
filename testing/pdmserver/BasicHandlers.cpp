// The few requests of the hub the stateful server answers out of the box. Later work registers
// more with PdmServer::Handle.
#include <cstdio>

#include "testing/pdmserver/CheckOutHandlers.h"
#include "testing/pdmserver/HeaderHandlers.h"
#include "testing/pdmserver/ObjectHandlers.h"
#include "testing/pdmserver/OpenHandlers.h"
#include "testing/pdmserver/PartListHandlers.h"
#include "testing/pdmserver/RegisterHandlers.h"
#include "testing/pdmserver/ProcessHandlers.h"
#include "testing/pdmserver/PdmServer.h"
#include "testing/pdmserver/QueryHandlers.h"
#include "testing/pdmserver/TitleBlockHandlers.h"

namespace pdmserver {
namespace {

std::string AttrValue(const pugi::xml_node& inObject, const char* id) {
  std::string xpath = std::string("ATTRS/ATTR[@id='") + id + "']/@value";
  return inObject.select_node(xpath.c_str()).attribute().value();
}

std::string ParamValue(const pugi::xml_node& method, const char* id) {
  std::string xpath = std::string("PARAMS/PARAMS[@id='") + id + "']/@value";
  return method.select_node(xpath.c_str()).attribute().value();
}

struct FileRow {
  std::string key, version, name;
};

std::vector<FileRow> FileRows(const pugi::xml_node& method) {
  std::vector<FileRow> rows;
  for (pugi::xml_node o : method.children("IN_OBJECT"))
    if (std::string_view(o.attribute("id").value()) == "FILE")
      rows.push_back({AttrValue(o, "FILE.FILE_ID"), AttrValue(o, "FILE.VERSION"), AttrValue(o, "FILE.FILE_NAME")});
  return rows;
}

std::string JoinRemote(std::string dir, const std::string& name) {
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir + name;
}

// "CreateDirectory": a fresh folder of the file store for one transfer.
std::string CreateDirectory(const pugi::xml_node&, Context& c) {
  char name[32];
  std::snprintf(name, sizeof name, "transfer/%06lu", c.store.NextNumber());
  std::filesystem::create_directories(c.dataDir / name);
  return OkReply(std::string("<Directory>") + name + "</Directory>");
}

// "HalvoFileUpdate" / "HalvoFileUpdateAndUnlock": registers files uploaded into a directory.
Handler FileUpdate(bool unlock) {
  return [unlock](const pugi::xml_node& method, Context& c) {
    std::string dir = ParamValue(method, "Directory");
    std::vector<FileRow> rows = FileRows(method);
    for (const FileRow& r : rows) {
      std::string remote = JoinRemote(dir, r.name);
      auto path = ResolveRemotePath(c.dataDir, remote);
      std::error_code ec;
      if (!path || !std::filesystem::is_regular_file(*path, ec))
        return FailedReply("E-TEST-FILE_MISSING", "The file '" + remote + "' was not uploaded");
    }
    for (const FileRow& r : rows) {
      Object* existing = c.store.Find("File", r.key, r.version);
      Object file = existing ? *existing : Object{};
      file.type = "File";
      file.key = r.key;
      file.revision = r.version;
      file.name = r.name;
      file.status = "UpToDate";
      file.remotePath = JoinRemote(dir, r.name);
      if (unlock) file.lockedBy.clear();
      c.store.Put(std::move(file));
    }
    return OkReply({});
  };
}

// "SetUpToDateFile": marks files uploaded to their sites as current.
std::string SetUpToDateFile(const pugi::xml_node& method, Context& c) {
  bool unlock = ParamValue(method, "UNLOCK") == "Yes";
  for (const FileRow& r : FileRows(method)) {
    Object* existing = c.store.Find("File", r.key, r.version);
    Object file = existing ? *existing : Object{};
    file.type = "File";
    file.key = r.key;
    file.revision = r.version;
    file.name = r.name;
    file.status = "UpToDate";
    if (unlock) file.lockedBy.clear();
    c.store.Put(std::move(file));
  }
  return OkReply({});
}

// "GetFileLocation": where a registered file lies (this server).
std::string GetFileLocation(const pugi::xml_node& method, Context& c) {
  std::vector<FileRow> rows = FileRows(method);
  if (rows.empty()) return FailedReply("E-TEST-BAD_REQUEST", "GetFileLocation names no FILE");
  const FileRow& r = rows.front();
  Object* file = c.store.Find("File", r.key, r.version);
  if (!file || file->remotePath.empty())
    return FailedReply("E-TEST-FILE_NOT_FOUND", "No file with FILE_ID '" + r.key + "' and VERSION '" + r.version + "'");
  return OkReply("<Server>" + XmlEscape(c.host) + "</Server><Port>" + std::to_string(c.port) + "</Port><FullPath>" +
                 XmlEscape(file->remotePath) + "</FullPath>");
}

}  // namespace

void RegisterBasicHandlers(PdmServer& server) {
  server.Handle("CreateDirectory", &CreateDirectory);
  server.Handle("HalvoFileUpdate", FileUpdate(false));
  server.Handle("HalvoFileUpdateAndUnlock", FileUpdate(true));
  server.Handle("SetUpToDateFile", &SetUpToDateFile);
  server.Handle("GetFileLocation", &GetFileLocation);
  header_handlers::RegisterHeaderHandlers(server);
  RegisterQueryHandlers(server);
  register_handlers::RegisterRegisterHandlers(server);
  checkout_handlers::RegisterCheckOutHandlers(server);
  open_handlers::RegisterOpenHandlers(server);
  process_handlers::RegisterProcessHandlers(server);
  object_handlers::RegisterObjectHandlers(server);
  partlist_handlers::RegisterPartListHandlers(server);
  titleblock_handlers::RegisterTitleBlockHandlers(server);
}

}  // namespace pdmserver
