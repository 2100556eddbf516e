// Stateful answers of the PDM test server for the file transfer, over its store. The user is the
// request's session user ("//Session/User").
//
//   "CreateDirectory"            a fresh folder "transfer/NNNNNN" of the file store:
//                                <Directory>transfer/NNNNNN</Directory>.
//   "HalvoFileUpdate"            PARAMS/PARAMS Directory (the folder, a trailing separator allowed),
//   "HalvoFileUpdateAndUnlock"   IN_OBJECT FILE per file (FILE.FILE_ID, FILE.VERSION,
//                                FILE.FILE_NAME): each file must have been uploaded as
//                                <Directory>/<FILE_NAME>. The dataset's bytes are then that file:
//                                the dataset's remotePath and a File object of the same key and
//                                revision (status "UpToDate") name it, and its site attributes are
//                                dropped (the bytes lie here). "...AndUnlock" gives the datasets'
//                                lock up.
//   "SetUpToDateFile"            IN_OBJECT FILE per file, PARAMS/PARAMS UNLOCK "Yes" or "No": the
//                                files were uploaded to where GetFileLocation put them; a File
//                                object per file records that path (a dataset of this server whose
//                                place holds no file keeps the bytes it had). "Yes" gives the locks
//                                up.
//   "GetFileLocation"            IN_OBJECT FILE (FILE.FILE_ID, FILE.VERSION): where the file lies,
//                                and is to be put: <Server/><Port/><FullPath/> of the dataset's site
//                                (its attributes FILE.Server, FILE.Port, FILE.FullPath), else this
//                                server and the dataset revision's own place (FilePlaces.h), which
//                                is first given a copy of the revision's bytes when they lie
//                                elsewhere; a File object that is no dataset: the path of its bytes.
//
// A file named by key and version is a Dataset of the store (the registration makes them), else a
// File object of that key and version. Every file of a request is checked before anything changes:
//   E-TEST-NO_OBJECT      no such dataset or file
//   E-TEST-LOCKED         another user holds the dataset (or the file)
//   E-TEST-NOT_CHECKED_OUT  the dataset's document revision is not in work (RELEASED, UNDER_CHANGE,
//                         SUPERSEDED): its bytes stay (header_handlers::RefusalToChange)
//   E-TEST-NO_PERMISSION  the dataset's document is denied to the user
//   E-TEST-FILE_MISSING   the file was not uploaded into the folder
//   E-TEST-BAD_REQUEST    a request without files, or with a folder that is not one of the store's
//
// The file store's folders "transfer/NNNNNN" also serve downloads of a registered file by name: a
// download of <folder>/<name> that was not uploaded there answers the bytes of the newest dataset
// of that name (names compared without regard to case), as the session road's download asks for
// a file through a folder of the transfer. A download of a dataset revision's own place that holds
// no file answers the revision's last bytes; one of a revision that never had any is answered 404
// with a text naming the dataset, its revision and "no file yet". So is a download from an open's
// folder "open/NNNNNN" of a file the open listed without bytes.
//
// Files of datasets registered while the store names a file site (Store::SetFileSite) lie on that
// other server: the registration answers its Server and Port, and the datasets carry FILE.Server,
// FILE.Port and FILE.FullPath.
#pragma once

#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/pdmserver/FilePlaces.h"
#include "testing/pdmserver/HeaderHandlers.h"
#include "testing/pdmserver/PdmServer.h"

namespace pdmserver::transfer_handlers {

struct FileRow {
  std::string key, version, name;
};

inline std::string AttrValue(const pugi::xml_node& inObject, const char* id) {
  for (pugi::xml_node attr : inObject.child("ATTRS").children("ATTR"))
    if (std::string_view(attr.attribute("id").value()) == id) return attr.attribute("value").value();
  return {};
}

inline std::string ParamValue(const pugi::xml_node& method, const char* id) {
  for (pugi::xml_node params : method.children("PARAMS"))
    for (pugi::xml_node param : params.children())
      if (std::string_view(param.attribute("id").value()) == id) return param.attribute("value").value();
  return {};
}

inline std::vector<FileRow> FileRows(const pugi::xml_node& method) {
  std::vector<FileRow> rows;
  for (pugi::xml_node o : method.children("IN_OBJECT"))
    if (std::string_view(o.attribute("id").value()) == "FILE")
      rows.push_back({AttrValue(o, "FILE.FILE_ID"), AttrValue(o, "FILE.VERSION"), AttrValue(o, "FILE.FILE_NAME")});
  return rows;
}

inline std::string SessionUser(const Context& c) {
  return c.request.select_node("//Session/User").node().text().as_string();
}

inline std::string JoinRemote(std::string dir, const std::string& name) {
  while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir.empty() ? name : dir + "/" + name;
}

inline std::string AttributeOf(const Object& o, const std::string& name) {
  auto it = o.attributes.find(name);
  return it == o.attributes.end() ? std::string() : it->second;
}

// The dataset a request names, else a File object of that key and version.
inline Object* FindFile(Store& store, const FileRow& r) {
  if (Object* dataset = store.Find("Dataset", r.key, r.version)) return dataset;
  return store.Find("File", r.key, r.version);
}

// A refusal of one of the files, or nothing when every file may be registered by the user.
inline std::optional<std::string> CheckFiles(Store& store, const std::vector<FileRow>& rows, const std::string& user) {
  if (rows.empty()) return FailedReply("E-TEST-BAD_REQUEST", "The request names no file");
  for (const FileRow& r : rows) {
    Object* file = FindFile(store, r);
    if (!file)
      return FailedReply("E-TEST-NO_OBJECT", "No file with FILE_ID '" + r.key + "' and VERSION '" + r.version + "'");
    // A dataset's bytes are the user's to replace by the rule of every change of a file; a file of
    // a key of its own by its holder alone.
    if (file->type == "Dataset") {
      if (auto refusal = header_handlers::RefusalToChange(store, *file, user))
        return FailedReply(refusal->id, refusal->text);
    } else if (!file->lockedBy.empty() && file->lockedBy != user) {
      return FailedReply("E-TEST-LOCKED", "'" + file->name + "' (FILE_ID '" + r.key + "', VERSION '" + r.version +
                                              "') is held by user '" + file->lockedBy + "'");
    }
  }
  return std::nullopt;
}

// Records where the bytes of a file lie now.
inline void RecordBytes(Store& store, const FileRow& r, const std::string& remotePath, bool unlock) {
  const Object* named = FindFile(store, r);
  const std::string name = named->name.empty() ? r.name : named->name;
  const Object* existing = store.Find("File", r.key, r.version);
  Object file = existing ? *existing : Object{};
  file.type = "File";
  file.key = r.key;
  file.revision = r.version;
  file.name = name;
  file.status = "UpToDate";
  file.remotePath = remotePath;
  store.Put(std::move(file));
  if (unlock) {
    Object* holder = FindFile(store, r);
    holder->lockedBy.clear();
    holder->owner.clear();
  }
}

inline std::string AnswerCreateDirectory(const pugi::xml_node&, Context& c) {
  char name[32];
  std::snprintf(name, sizeof name, "transfer/%06lu", c.store.NextNumber());
  std::filesystem::create_directories(c.dataDir / name);
  return OkReply(std::string("<Directory>") + name + "</Directory>");
}

inline Handler AnswerFileUpdate(bool unlock) {
  return [unlock](const pugi::xml_node& method, Context& c) {
    const std::string dir = ParamValue(method, "Directory");
    const std::vector<FileRow> rows = FileRows(method);
    if (auto refusal = CheckFiles(c.store, rows, SessionUser(c))) return *refusal;
    for (const FileRow& r : rows) {
      const std::string remote = JoinRemote(dir, r.name);
      auto path = ResolveRemotePath(c.dataDir, remote);
      if (!path || remote.rfind("transfer/", 0) != 0)
        return FailedReply("E-TEST-BAD_REQUEST", "'" + dir + "' is not a folder of the file store");
      std::error_code ec;
      if (!std::filesystem::is_regular_file(*path, ec))
        return FailedReply("E-TEST-FILE_MISSING", "The file '" + remote + "' was not uploaded");
    }
    for (const FileRow& r : rows) {
      const std::string remote = JoinRemote(dir, r.name);
      RecordBytes(c.store, r, remote, unlock);
      if (Object* dataset = c.store.Find("Dataset", r.key, r.version)) {
        dataset->remotePath = remote;
        for (const char* site : {"FILE.Server", "FILE.Port", "FILE.FullPath"}) dataset->attributes.erase(site);
      }
    }
    return OkReply({});
  };
}

inline std::string AnswerSetUpToDateFile(const pugi::xml_node& method, Context& c) {
  const bool unlock = ParamValue(method, "UNLOCK") == "Yes";
  const std::vector<FileRow> rows = FileRows(method);
  if (auto refusal = CheckFiles(c.store, rows, SessionUser(c))) return *refusal;
  for (const FileRow& r : rows) {
    Object* named = FindFile(c.store, r);
    std::string path = AttributeOf(*named, "FILE.FullPath");
    if (path.empty() && named->type == "Dataset") {
      // The upload went to the revision's own place; without a file there it keeps its bytes.
      path = OwnPlace(*named);
      auto local = ResolveRemotePath(c.dataDir, path);
      std::error_code ec;
      if (!local || !std::filesystem::is_regular_file(*local, ec)) path = CurrentPlace(c.store, *named);
    }
    if (path.empty()) path = named->remotePath;
    RecordBytes(c.store, r, path, unlock);
  }
  return OkReply({});
}

inline std::string AnswerGetFileLocation(const pugi::xml_node& method, Context& c) {
  std::vector<FileRow> rows = FileRows(method);
  if (rows.empty()) return FailedReply("E-TEST-BAD_REQUEST", "GetFileLocation names no FILE");
  const FileRow& r = rows.front();
  Object* named = FindFile(c.store, r);
  if (!named)
    return FailedReply("E-TEST-NO_OBJECT", "No file with FILE_ID '" + r.key + "' and VERSION '" + r.version + "'");
  std::string server = AttributeOf(*named, "FILE.Server");
  std::string port = AttributeOf(*named, "FILE.Port");
  std::string path = AttributeOf(*named, "FILE.FullPath");
  if (server.empty()) {
    server = c.host;
    port = std::to_string(c.port);
    path = CurrentPlace(c.store, *named);
    if (named->type == "Dataset") {
      // The place answered serves the upload of new bytes and the download of the present ones: the
      // revision's own, never another revision's file.
      const std::string own = OwnPlace(*named);
      if (!path.empty() && path != own && CopyPlace(c.dataDir, path, own)) {
        named->remotePath = own;
        if (Object* file = c.store.Find("File", r.key, r.version)) file->remotePath = own;
      }
      path = own;
    }
  }
  if (path.empty())
    return FailedReply("E-TEST-NO_OBJECT",
                       "FILE_ID '" + r.key + "' VERSION '" + r.version + "' has no place in the file store");
  return OkReply("<Server>" + XmlEscape(server) + "</Server><Port>" + XmlEscape(port) + "</Port><FullPath>" +
                 XmlEscape(path) + "</FullPath>");
}

// A download of "vault/<key>/<revision>/<name>" that holds no file: the last bytes of that dataset
// revision, or the text that it has none yet.
inline std::string ServeOwnPlace(const std::string& p, Store& store, std::string& missing) {
  const std::size_t keyEnd = p.find('/', 6), revisionEnd = keyEnd == std::string::npos ? keyEnd : p.find('/', keyEnd + 1);
  if (revisionEnd == std::string::npos) return {};
  const Object* dataset = store.Find("Dataset", p.substr(6, keyEnd - 6), p.substr(keyEnd + 1, revisionEnd - keyEnd - 1));
  if (!dataset || !AttributeOf(*dataset, "FILE.Server").empty()) return {};
  std::string current = CurrentPlace(store, *dataset);
  if (current.empty()) missing = NoFileYet(*dataset);
  return current;
}

// The newest of the datasets (the greatest key, then the greatest revision number) that `keep`
// accepts, or null.
template <class Keep>
const Object* NewestDataset(const std::vector<Object*>& datasets, Keep keep) {
  const Object* newest = nullptr;
  for (const Object* o : datasets) {
    if (!keep(*o)) continue;
    if (!newest || newest->key < o->key ||
        (newest->key == o->key &&
         std::strtol(newest->revision.c_str(), nullptr, 10) < std::strtol(o->revision.c_str(), nullptr, 10)))
      newest = o;
  }
  return newest;
}

// A download of "open/NNNNNN/<name>" that the open did not put there. The open puts a copy of every
// file it lists that has bytes into its folder, so a revision it listed without bytes is missing:
// the dataset of that name that has none is answered as having no file yet (the newest such). No
// bytes are answered from here: the folder stands for the revisions the open listed, not for what
// is stored now.
inline void ExplainUnstaged(const std::string& p, Store& store, std::string& missing) {
  const std::size_t slash = p.rfind('/');
  if (slash == std::string::npos || slash < std::string("open/").size()) return;
  const Object* empty = NewestDataset(store.NamedAnyCase("Dataset", p.substr(slash + 1)), [&store](const Object& o) {
    return AttributeOf(o, "FILE.Server").empty() && CurrentPlace(store, o).empty();
  });
  if (empty) missing = NoFileYet(*empty);
}

// A download of "transfer/NNNNNN/<name>" that was not uploaded there: the bytes of the newest
// dataset of that name; of "vault/<key>/<revision>/<name>": see ServeOwnPlace; of
// "open/NNNNNN/<name>": see ExplainUnstaged.
inline std::string ServeByName(const std::string& remotePath, Store& store, std::string& missing) {
  std::string p = remotePath;
  for (char& ch : p)
    if (ch == '\\') ch = '/';
  if (p.rfind("vault/", 0) == 0) return ServeOwnPlace(p, store, missing);
  if (p.rfind("open/", 0) == 0) {
    ExplainUnstaged(p, store, missing);
    return {};
  }
  if (p.rfind("transfer/", 0) != 0) return {};
  const std::size_t slash = p.rfind('/');
  if (slash == std::string::npos || slash < std::string("transfer/").size()) return {};
  const Object* newest =
      NewestDataset(store.NamedAnyCase("Dataset", p.substr(slash + 1)), [](const Object&) { return true; });
  if (!newest || !AttributeOf(*newest, "FILE.Server").empty()) return {};
  std::string current = CurrentPlace(store, *newest);
  if (current.empty()) missing = NoFileYet(*newest);
  return current;
}

inline void RegisterTransferHandlers(PdmServer& server) {
  server.Handle("CreateDirectory", AnswerCreateDirectory);
  server.Handle("HalvoFileUpdate", AnswerFileUpdate(false));
  server.Handle("HalvoFileUpdateAndUnlock", AnswerFileUpdate(true));
  server.Handle("SetUpToDateFile", AnswerSetUpToDateFile);
  server.Handle("GetFileLocation", AnswerGetFileLocation);
  server.ServeMissingFilesFrom(ServeByName);
}

}  // namespace pdmserver::transfer_handlers
