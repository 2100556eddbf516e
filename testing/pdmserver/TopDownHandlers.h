// Stateful answers of the PDM test server for the top-down generator, over its store:
//
//   "TopDownFiles"   IN_OBJECT ITEM (ITEM.ITEM_KEY, ITEM.REVISION, ITEM.ORIGINATING_APP), PARAMS
//                    Levels and Date (not read). The item structure below the root item, depth
//                    first, children in the order their "PART_LIST" links were made:
//                      <ITEM><ITEM.ITEM_KEY/>..<ITEM.CAD_FILE/><PARENT_KEY/><PARENT_REVISION/></ITEM>
//                    one per link (the root's with PARENT_KEY "**ROOT**" and an empty revision),
//                    the ITEM fields from the item (key, revision, STATUS and its attributes
//                    ORIGINATING_APP, CAD_INSTANCE_NAME, ORIGINATING_ITEM, CAD_FILE), the CHILD_LINKS
//                    fields (QUANTITY, FIND_NO, AS_REQUIRED) from the link; a field the store lacks is
//                    left out. An item's children are listed once, under its first row. Levels N > 0
//                    lists N levels below the root; any other value every level. Then
//                      <FILE><FILE.FILE_ID/><FILE.FILE_NAME/><FILE.VERSION/><FILE.ORIGINATING_APP/>
//                      <FILE.LOCKED_BY/></FILE>
//                    one per dataset of the items' documents (an item's "doc" and "docRevision"
//                    attributes, or a DOC_ITEM link to it, name its document; a dataset's own "doc"
//                    and "docRevision" its document), each once.
//   "MultiSiteOpen"  OBJECT "FILE", KEY, REVISION (the dataset; empty: the revision listed to the
//                    user, see OpenHandlers.h) and
//                    [REPORT_PARENT_CHILD_LINKS true]: the open of "FILE_Open" (OpenHandlers.h), for
//                    edit: each file with its site (Server, Port, FullPath, possibly another
//                    server's), AllowDocDatasetEdit, DATASET, DOC and ITEM; DOC_PS when asked.
// Refusals: E-TEST-NO_SESSION, E-TEST-NO_OBJECT (no such root item), E-TEST-BAD_REQUEST.
#pragma once

#include <pugixml.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testing/pdmserver/ObjectHandlers.h"
#include "testing/pdmserver/OpenHandlers.h"
#include "testing/pdmserver/PartListHandlers.h"

namespace pdmserver::topdown_handlers {

class StructureAnswer {
 public:
  StructureAnswer(Store& store, int levels) : store_(store), levels_(levels) {}

  std::string Reply(const Object& root) {
    Row(root, nullptr, "**ROOT**", "");
    Expand(root, 1);
    return OkReply(items_ + files_);
  }

 private:
  using Id = std::pair<std::string, std::string>;

  void Expand(const Object& item, int depth) {
    if (levels_ > 0 && depth > levels_) return;
    for (const Link* link : store_.LinksFrom(item.key, item.revision)) {
      if (link->type != "PART_LIST") continue;
      const Object* child = store_.Find("Item", link->toKey, link->toRevision);
      if (!child) continue;
      if (Row(*child, link, item.key, item.revision)) Expand(*child, depth + 1);
    }
  }

  // Writes the item's row; true the first time the item is met (its children follow then).
  bool Row(const Object& item, const Link* link, const std::string& parentKey, const std::string& parentRevision) {
    static const object_handlers::Kind kItems = object_handlers::KindOf("ITEM");
    std::string row = "<ITEM>";
    auto field = [&](const std::string& name, const std::optional<std::string>& value) {
      if (value) row += "<" + name + ">" + XmlEscape(*value) + "</" + name + ">";
    };
    for (const char* name : {"ITEM_KEY", "REVISION", "STATUS", "ORIGINATING_APP", "CAD_INSTANCE_NAME",
                             "ORIGINATING_ITEM", "CAD_FILE"})
      field(std::string("ITEM.") + name, object_handlers::FieldOf(item, kItems, name));
    if (link) {
      for (const char* name : {"QUANTITY", "FIND_NO", "AS_REQUIRED"})
        field(std::string("CHILD_LINKS.") + name, partlist_handlers::LinkField(*link, name));
    }
    field("PARENT_KEY", parentKey);
    field("PARENT_REVISION", parentRevision);
    items_ += row + "</ITEM>";
    if (!seen_.insert({item.key, item.revision}).second) return false;
    Files(item);
    return true;
  }

  void Files(const Object& item) {
    Id doc{open_handlers::AttributeOf(item, "doc"), open_handlers::AttributeOf(item, "docRevision")};
    if (doc.first.empty()) {
      // The first DOC_ITEM link made to the item names its document.
      const std::vector<const Link*> links = store_.LinksTo(item.key, item.revision);
      auto linked = std::find_if(links.begin(), links.end(), [](const Link* l) { return l->type == "DOC_ITEM"; });
      if (linked == links.end()) return;
      doc = {(*linked)->fromKey, (*linked)->fromRevision};
    }
    for (const Object* dataset : store_.Naming(Reference::Document, "Dataset", doc.first, doc.second)) {
      if (!filesListed_.insert({dataset->key, dataset->revision}).second) continue;
      files_ += "<FILE><FILE.FILE_ID>" + XmlEscape(dataset->key) + "</FILE.FILE_ID><FILE.FILE_NAME>" +
                XmlEscape(dataset->name) + "</FILE.FILE_NAME><FILE.VERSION>" + XmlEscape(dataset->revision) +
                "</FILE.VERSION><FILE.ORIGINATING_APP>" +
                XmlEscape(open_handlers::AttributeOf(*dataset, "ORIGINATING_APP")) +
                "</FILE.ORIGINATING_APP><FILE.LOCKED_BY>" + XmlEscape(dataset->lockedBy) +
                "</FILE.LOCKED_BY></FILE>";
    }
  }

  Store& store_;
  int levels_;
  std::set<Id> seen_;
  std::set<Id> filesListed_;
  std::string items_, files_;
};

inline std::string AnswerTopDownFiles(const pugi::xml_node& method, Context& context) {
  std::string user;
  if (std::string refusal = object_handlers::RequireSession(context, &user); !refusal.empty()) return refusal;
  const std::string key = checkout_handlers::InAttr(method, "ITEM", "ITEM.ITEM_KEY");
  const std::string revision = checkout_handlers::InAttr(method, "ITEM", "ITEM.REVISION");
  const std::string levelsText = checkout_handlers::Param(method, "Levels");
  int levels = 0;
  try {
    levels = levelsText.empty() ? 0 : std::stoi(levelsText);
  } catch (...) {
    return FailedReply("E-TEST-BAD_REQUEST", "The levels '" + levelsText + "' are no number.");
  }
  const Object* root = context.store.Find("Item", key, revision);
  if (!root) return FailedReply("E-TEST-NO_OBJECT", "No ITEM '" + key + "' revision '" + revision + "'.");
  return StructureAnswer(context.store, levels).Reply(*root);
}

inline std::string AnswerMultiSiteOpen(const pugi::xml_node& method, Context& context) {
  std::string user;
  if (std::string refusal = object_handlers::RequireSession(context, &user); !refusal.empty()) return refusal;
  if (std::string(method.child("OBJECT").text().as_string()) != "FILE")
    return FailedReply("E-TEST-BAD_REQUEST", "The open names no FILE object");
  open_handlers::OpenRequest request;
  request.key = method.child("KEY").text().as_string();
  request.revision = method.child("REVISION").text().as_string();
  request.forEdit = true;
  request.reportLinks = std::string(method.child("REPORT_PARENT_CHILD_LINKS").text().as_string()) == "true";
  request.user = user;
  return open_handlers::OpenAnswer(context, request).Reply();
}

inline void RegisterTopDownHandlers(PdmServer& server) {
  server.Handle("TopDownFiles", AnswerTopDownFiles);
  server.Handle("MultiSiteOpen", AnswerMultiSiteOpen);
}

}  // namespace pdmserver::topdown_handlers
