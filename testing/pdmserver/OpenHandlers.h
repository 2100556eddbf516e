// Stateful answers of the PDM test server for opening files, over its store:
//   "FILE_Open"           the file named by the request and every file below it;
//   "FILE_OpenMultiSite"  the same; the hub then downloads each file from the site its FILE element
//                         names (Server, Port, FullPath), which may be another server.
// "MultiSiteOpen" (TopDownHandlers.h) answers through the same code.
//
// The request (the hub's templates "FILE_Open.xml" and "FILE_OpenMultiSite.xml"):
//   <Method><Name>FILE_Open</Name>
//     <Object Type="FILE" Key=".." Revision=".."/>   a dataset of the store (an empty revision: the
//                                                     one listed to the user, below); other types
//                                                     are refused
//     <ActiveVersion>TRUE|FALSE</ActiveVersion> <Date>MM/DD/YYYY</Date> <Options/>   not read
//     <ForEdit>True|False</ForEdit>
//     [<REPORT_PARENT_CHILD_LINKS>true</REPORT_PARENT_CHILD_LINKS>]
//   </Method>
//
// The files: the named dataset, then every dataset its DOC_TREE links reach, depth first, children
// in link order, each once. A link names a dataset key; the revision listed (and the root's, when the
// request names none) is the one the user is to see:
//   - a dataset without a document, or whose document's newest revision is not UNDEFINED: its
//     newest revision;
//   - a document in work (its newest revision UNDEFINED): for the user who holds that revision's
//     dataset, the revision worked on; for anybody else, the dataset revision of the document's
//     newest revision that is RELEASED or UNDER_CHANGE (the one "DOC_LatestReleased" answers), or the
//     newest when the document was never released.
// Another user's work in progress is not handed out: what a user opens and later checks out from is
// a released revision.
//
// The reply:
//   <Directory>open/NNNNNN</Directory>  a fresh folder of the file store holding a copy of each
//                                       file, under its dataset name, for this open
//   <FILE FILE_ID=".." VERSION=".." Server=".." Port=".." FullPath=".." AllowDocDatasetEdit="..">
//     <DOC DOC_KEY REVISION STATUS DOC_NAME, and the document's other attributes/>
//     <DATASET DSET_KEY REVISION DSET_NAME LOCKED_BY ORIGINATING_APP/>
//     <ITEM ITEM_KEY REVISION STATUS ITEM_NAME [CAD_INSTANCE_NAME ORIGINATING_ITEM ORIGINATING_APP]/>..
//   </FILE>..                           one per file, in the order above
//   <DOC_PS parent="dataset name" child="dataset name"/>..   with REPORT_PARENT_CHILD_LINKS only:
//                                       one per DOC_TREE link followed
//
// Store layout read here (as "RegisterHalvo" writes it):
//   Dataset  key, revision, name, lockedBy, remotePath (where its bytes lie in the file store; a
//            File object of the same key and revision with a remotePath takes precedence, as the
//            file transfer writes it); attributes "doc" and "docRevision" name its document,
//            "ORIGINATING_APP" the application that made it; every
//            attribute "FILE.X" becomes the FILE element's attribute X. A dataset whose bytes lie on
//            another site carries "FILE.Server", "FILE.Port" and "FILE.FullPath": those are
//            answered as they are and nothing is copied. Otherwise Server and Port are this
//            server's, FullPath the copy's path (the source path when the bytes are missing, the
//            revision's own place when it never had any).
//   Document key, revision, name, status; its other attributes go onto DOC with a leading "DOC."
//            dropped.
//   Item     key, revision, name, status; attributes "doc" and "docRevision" link it to its
//            document, and so does a "DOC_ITEM" link from the document revision (the check-out
//            copies a document's item links so), as the header requests read them.
// AllowDocDatasetEdit is "false" for a document under a business process (the EO_ID answered on
// DOC, see HeaderHandlers.h), else the dataset's own "FILE.AllowDocDatasetEdit" when it has one,
// else "true" when ForEdit is "True" and the dataset is locked by the session's user
// ("//Session/User"), else "false". A dataset name that is not a plain file name (a separator, a drive, "." or "..") is
// answered as it is, but not copied: the server does not judge names, the client must.
#pragma once

#include <pugixml.hpp>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testing/pdmserver/FilePlaces.h"
#include "testing/pdmserver/HeaderHandlers.h"
#include "testing/pdmserver/PdmServer.h"

namespace pdmserver::open_handlers {

inline std::string Attr(const std::string& name, const std::string& value) {
  return " " + name + "=\"" + XmlEscape(value) + "\"";
}

// Whether the text can be written as an XML attribute name here.
inline bool IsAttributeName(const std::string& name) {
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-')) return false;
  return true;
}

inline bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

inline std::string AttributeOf(const Object& object, const std::string& name) {
  auto it = object.attributes.find(name);
  return it == object.attributes.end() ? std::string() : it->second;
}

struct OpenRequest {
  std::string key, revision;
  bool forEdit = false;
  bool reportLinks = false;
  std::string user;
};

class OpenAnswer {
 public:
  OpenAnswer(Context& context, const OpenRequest& request) : c_(context), request_(request) {}

  std::string Reply() {
    const Object* root = request_.revision.empty() ? Listed(request_.key)
                                                   : c_.store.Find("Dataset", request_.key, request_.revision);
    if (!root)
      return FailedReply("E-TEST-NO_FILE", "No file '" + request_.key + "' revision '" + request_.revision + "'");
    char folder[32];
    std::snprintf(folder, sizeof folder, "open/%06lu", c_.store.NextNumber());
    directory_ = folder;
    std::error_code ec;
    std::filesystem::create_directories(c_.dataDir / directory_, ec);

    Visit(*root);
    std::string result = "<Directory>" + XmlEscape(directory_) + "</Directory>" + files_;
    if (request_.reportLinks) result += links_;
    return OkReply(result);
  }

 private:
  // The revision of a dataset listed for the user, or null: see the header.
  const Object* Listed(const std::string& key) const {
    std::vector<Object*> revisions = header_handlers::RevisionsOf(c_.store, "Dataset", key);
    if (revisions.empty()) return nullptr;
    const Object* newest = revisions.back();
    const std::string docKey = AttributeOf(*newest, "doc");
    std::vector<Object*> documents = header_handlers::RevisionsOf(c_.store, "Document", docKey);
    if (docKey.empty() || documents.empty() || documents.back()->status != "UNDEFINED") return newest;
    // The document is in work: its holder gets the revision worked on, everybody else the newest
    // one released or under change, when there is one.
    const Object* work = header_handlers::DatasetOf(c_.store, docKey, documents.back()->revision);
    if (!request_.user.empty() && work && work->lockedBy == request_.user) return newest;
    const Object* released = header_handlers::LatestReleased(c_.store, docKey);
    if (!released) return newest;  // never released: its one revision
    // A file that the released revision does not have (one added in the work) is not handed out.
    for (auto at = revisions.rbegin(); at != revisions.rend(); ++at)
      if (AttributeOf(**at, "doc") == docKey && AttributeOf(**at, "docRevision") == released->revision) return *at;
    return nullptr;
  }

  void Visit(const Object& dataset) {
    if (!visited_.insert(dataset.key).second) return;
    files_ += FileElement(dataset);
    // The structure links from the dataset, whatever revision they name, in the order they were made.
    std::vector<std::string> children;
    for (const Link* link : c_.store.LinksFromKey(dataset.key))
      if (link->type == "DOC_TREE") children.push_back(link->toKey);
    for (const std::string& childKey : children) {
      const Object* child = Listed(childKey);
      if (!child) continue;
      links_ += "<DOC_PS" + Attr("parent", dataset.name) + Attr("child", child->name) + "/>";
      Visit(*child);
    }
  }


  // Copies the bytes into this open's folder; the path of the copy, or "" when there was nothing to
  // copy (or the name is not a plain file name).
  std::string Stage(const Object& dataset, const std::string& source) {
    if (!IsPlainFileName(dataset.name)) return {};
    auto from = ResolveRemotePath(c_.dataDir, source);
    std::error_code ec;
    if (!from || !std::filesystem::is_regular_file(*from, ec)) return {};
    std::string target = directory_ + "/" + dataset.name;
    std::filesystem::copy_file(*from, c_.dataDir / target, std::filesystem::copy_options::overwrite_existing, ec);
    return ec ? std::string() : target;
  }

  std::string FileElement(const Object& dataset) {
    std::map<std::string, std::string> fileAttrs;
    for (const auto& [name, value] : dataset.attributes)
      if (name.rfind("FILE.", 0) == 0 && IsAttributeName(name.substr(5))) fileAttrs[name.substr(5)] = value;
    fileAttrs["FILE_ID"] = dataset.key;
    fileAttrs["VERSION"] = dataset.revision;
    if (!fileAttrs.count("Server") || !fileAttrs.count("FullPath")) {
      std::string source = CurrentPlace(c_.store, dataset);
      std::string staged = source.empty() ? std::string() : Stage(dataset, source);
      fileAttrs["Server"] = c_.host;
      fileAttrs["Port"] = std::to_string(c_.port);
      // A revision that never had bytes is listed with its own place, whose download says so.
      fileAttrs["FullPath"] = !staged.empty() ? staged : !source.empty() ? source : OwnPlace(dataset);
    }
    const std::string docKey = AttributeOf(dataset, "doc"), docRevision = AttributeOf(dataset, "docRevision");
    const Object* doc = c_.store.Find("Document", docKey, docRevision);
    const std::string eoId = doc ? header_handlers::EoIdOf(c_.store, *doc) : std::string();
    if (!eoId.empty()) {
      fileAttrs["AllowDocDatasetEdit"] = "false";  // under a business process
    } else if (!fileAttrs.count("AllowDocDatasetEdit")) {
      bool editable = request_.forEdit && !request_.user.empty() && dataset.lockedBy == request_.user;
      fileAttrs["AllowDocDatasetEdit"] = editable ? "true" : "false";
    }
    std::string out = "<FILE";
    for (const auto& [name, value] : fileAttrs) out += Attr(name, value);
    out += ">";

    if (doc) {
      std::map<std::string, std::string> docAttrs;
      for (const auto& [name, value] : doc->attributes) {
        std::string bare = name.rfind("DOC.", 0) == 0 ? name.substr(4) : name;
        if (IsAttributeName(bare)) docAttrs[bare] = value;
      }
      if (!eoId.empty()) docAttrs["EO_ID"] = eoId;
      docAttrs["DOC_KEY"] = doc->key;
      docAttrs["REVISION"] = doc->revision;
      docAttrs["STATUS"] = doc->status;
      docAttrs["DOC_NAME"] = doc->name.empty() ? header_handlers::DocumentField(*doc, "DOC_NAME") : doc->name;
      out += "<DOC";
      for (const auto& [name, value] : docAttrs) out += Attr(name, value);
      out += "/>";
    }
    out += "<DATASET" + Attr("DSET_KEY", dataset.key) + Attr("REVISION", dataset.revision) +
           Attr("DSET_NAME", dataset.name) + Attr("LOCKED_BY", dataset.lockedBy) +
           Attr("ORIGINATING_APP", AttributeOf(dataset, "ORIGINATING_APP")) + "/>";
    if (!docKey.empty()) {
      for (const Object* item : header_handlers::LinkedTo(c_.store, "Item", docKey, docRevision)) {
        out += "<ITEM" + Attr("ITEM_KEY", item->key) + Attr("REVISION", item->revision) +
               Attr("STATUS", item->status) + Attr("ITEM_NAME", item->name);
        for (const char* name : {"CAD_INSTANCE_NAME", "ORIGINATING_ITEM", "ORIGINATING_APP"}) {
          auto it = item->attributes.find(name);
          if (it != item->attributes.end()) out += Attr(name, it->second);
        }
        out += "/>";
      }
    }
    return out + "</FILE>";
  }

  Context& c_;
  const OpenRequest& request_;
  std::set<std::string> visited_;
  std::string directory_;
  std::string files_;
  std::string links_;
};

inline std::string AnswerOpen(const pugi::xml_node& method, Context& context) {
  pugi::xml_node object = method.child("Object");
  if (std::string(object.attribute("Type").as_string()) != "FILE")
    return FailedReply("E-TEST-BAD_REQUEST", "The open names no FILE object");
  OpenRequest request;
  request.key = object.attribute("Key").as_string();
  request.revision = object.attribute("Revision").as_string();
  request.forEdit = std::string(method.child("ForEdit").text().as_string()) == "True";
  request.reportLinks = std::string(method.child("REPORT_PARENT_CHILD_LINKS").text().as_string()) == "true";
  request.user = context.request.select_node("//Session/User").node().text().as_string();
  return OpenAnswer(context, request).Reply();
}

inline void RegisterOpenHandlers(PdmServer& server) {
  server.Handle("FILE_Open", AnswerOpen);
  server.Handle("FILE_OpenMultiSite", AnswerOpen);
}

}  // namespace pdmserver::open_handlers
