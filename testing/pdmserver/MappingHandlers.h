// Stateful answers of the PDM test server for the mapping values, the classification, the impact
// analysis and the impact report, over its store (the tables and fields of ObjectHandlers.h, the
// layout of HeaderHandlers.h). Every request must carry a session user.
//
// The mapping requests ("MAP_ATTRIBUTES_" + object): SelectFields holds one empty element per
// field asked for, named OBJECT.FIELD; IN_OBJECT names the object by key and revision. The reply is
// a rowset whose z:row elements carry one attribute per field asked for that the object has, under
// the name asked for (a field the object lacks is left out; an object that does not exist gives no
// row):
//   "MAP_ATTRIBUTES_DOC"      IN_OBJECT DOC: one row, the document's fields.
//   "MAP_ATTRIBUTES_ITEM"     IN_OBJECT ITEM: one row, the item's fields.
//   "MAP_ATTRIBUTES_FILE"     IN_OBJECT DATASET: one row, the fields of the file of the dataset (the
//                             File object of the same key and version once the file went up, else
//                             the dataset itself): FILE_ID, VERSION, FILE_NAME and its attributes
//                             (FILE_SIZE, FILE_CREATED_DATE, ...).
//   "MAP_ATTRIBUTES_PROJECT"  IN_OBJECT DOC: one row, the fields of the project the document (or,
//                             failing that, its dataset) names in PROJECT_ID: an object of type
//                             "Project" of that key; PROJECT_ID is its key.
//   "MAP_ATTRIBUTES_DOC_VAULT_HISTORY", "MAP_ATTRIBUTES_ITEM_VAULT_HISTORY"  IN_OBJECT DOC (ITEM):
//                             one row per object of type "DOC_VAULT_HISTORY" ("ITEM_VAULT_HISTORY")
//                             whose attributes "of" and "ofRevision" name the document (item), in
//                             store order; its fields are its attributes (CHECK_TYPE, CHECKED_BY,
//                             CHECKED_DATE, ...).
//   "MAP_ATTRIBUTES_DOC.EO_HISTORY", "MAP_ATTRIBUTES_ITEM.EO_HISTORY"  IN_OBJECT DOC (ITEM) and
//                             PARAMS OBJECT and FIELD (the history's link, such as EO and EO_ID):
//                             one row per object of type "EO_HISTORY" that names the document
//                             (item) as above and carries the attribute OBJECT.FIELD.
// "HalvoCheckIn" (CheckOutHandlers.h) adds the DOC_VAULT_HISTORY row of each check-in: CHECK_TYPE
// "Check In", CHECKED_BY the user, CHECKED_DATE and CHECKED_TIME of the server's clock, EO_ID "",
// REVISION_FROM and REVISION_TO the document's revision.
//
//   "SetObjectClassification"  IN_OBJECT ITEM (ITEM.ITEM_KEY, ITEM.REVISION), IN_CATEGORY id with
//                             ATTRS/ATTR id value: the item's CATEGORY_ID and one attribute per
//                             ATTR. Refused when the item does not exist (E-TEST-NO_OBJECT) or
//                             the request names no category (E-TEST-BAD_REQUEST).
//   "ImpactAnalysis"          DOC_KEY, REVISION: the documents a change of this one touches: the
//                             documents whose datasets lead to the document's dataset by a
//                             structure link (links between datasets other than DOC_ITEM,
//                             PART_LIST and ITEM_TREE), and so on upwards, depth first, each once.
//                             Reply: <IMPACT-ANALYSIS> with one <Document DOC_KEY REVISION DOC_NAME
//                             DSET_NAME LINK_TYPE LOCK_BY IS_LATEST_CREATED STATUS/> per document
//                             (the newest revision of each dataset; IS_LATEST_CREATED "true" when
//                             the document revision is the newest one). E-TEST-NO_OBJECT for an
//                             unknown document.
//   "FILE_OpenReport"         IN_OBJECT DATASET (DSET_KEY, REVISION), PARAMS DATE: the files of the
//                             check-in (the dataset and the structure below it, as
//                             FILE_CheckOutReport lists it), each as a FILE element of the header
//                             layout; a file of the check-in that another file uses (a structure
//                             link leads from that file's dataset to it) gets one
//                             <WHY type="IMPACTED" file="the other file's name"/> per such file
//                             outside the check-in, and each of those files follows as a FILE
//                             element of its own (once).
#pragma once

#include <pugixml.hpp>

#include <set>
#include <string>
#include <vector>

#include "testing/pdmserver/CheckOutHandlers.h"
#include "testing/pdmserver/HeaderHandlers.h"
#include "testing/pdmserver/ObjectHandlers.h"
#include "testing/pdmserver/PdmServer.h"

namespace pdmserver::mapping_handlers {

using header_handlers::Attr;
using header_handlers::AttributeOf;

inline bool IsStructureLink(const Link& link) {
  return link.type != "DOC_ITEM" && link.type != "PART_LIST" && link.type != "ITEM_TREE";
}

// The names asked for in SelectFields, in order.
inline std::vector<std::string> SelectedNames(const pugi::xml_node& method) {
  std::vector<std::string> names;
  for (pugi::xml_node field : method.child("SelectFields").children())
    if (field.type() == pugi::node_element) names.push_back(field.name());
  return names;
}

// The field part of a name asked for (after its last point).
inline std::string FieldPart(const std::string& name) {
  const std::size_t point = name.rfind('.');
  return point == std::string::npos ? name : name.substr(point + 1);
}

// One z:row with the fields of the object that it has, read as the kind's fields.
inline std::string MapRowOf(const Object& object, const object_handlers::Kind& kind,
                         const std::vector<std::string>& names) {
  std::string row = "<z:row";
  for (const std::string& name : names) {
    const std::string field = FieldPart(name);
    std::optional<std::string> value = object_handlers::FieldOf(object, kind, field);
    if (!value) {
      // A history row keeps its fields under their own names.
      if (auto it = object.attributes.find(field); it != object.attributes.end() && object_handlers::IsPublic(field))
        value = it->second;
    }
    if (value) row += Attr(name, *value);
  }
  return row + "/>";
}

// The answer of one "MAP_ATTRIBUTES_" request; `object` is the part of the method's name after it.
inline std::string AnswerMapAttributes(const std::string& object, const pugi::xml_node& method, Context& context) {
  std::string user;
  if (std::string refusal = object_handlers::RequireSession(context, &user); !refusal.empty()) return refusal;
  Store& store = context.store;
  const std::vector<std::string> names = SelectedNames(method);
  for (const std::string& name : names)
    if (!object_handlers::IsName(name)) return FailedReply("E-TEST-BAD_REQUEST", "'" + name + "' names no field.");
  const bool onItem = object.rfind("ITEM", 0) == 0;
  const std::string table = object == "FILE" ? "DATASET" : onItem ? "ITEM" : "DOC";
  const object_handlers::Kind kind = object_handlers::KindOf(table);
  const std::string key = checkout_handlers::InAttr(method, table.c_str(), (table + "." + kind.keyField).c_str());
  const std::string revision = checkout_handlers::InAttr(method, table.c_str(), (table + ".REVISION").c_str());
  std::string rows;
  if (object == "DOC" || object == "ITEM") {
    if (const Object* found = store.Find(kind.storeType, key, revision)) rows = MapRowOf(*found, kind, names);
  } else if (object == "FILE") {
    const Object* found = store.Find("File", key, revision);
    if (!found) found = store.Find("Dataset", key, revision);
    if (found) rows = MapRowOf(*found, object_handlers::KindOf("FILE"), names);
  } else if (object == "PROJECT") {
    std::string projectId;
    if (const Object* doc = store.Find("Document", key, revision)) {
      projectId = AttributeOf(*doc, "PROJECT_ID");
      if (projectId.empty())
        if (const Object* dataset = header_handlers::DatasetOf(store, key, revision))
          projectId = AttributeOf(*dataset, "PROJECT_ID");
    }
    std::vector<Object*> projects =
        projectId.empty() ? std::vector<Object*>{} : header_handlers::RevisionsOf(store, "Project", projectId);
    if (!projects.empty()) {
      const object_handlers::Kind projectKind{"PROJECT", "Project", "PROJECT_ID", "REVISION", "PROJECT_NAME", "", ""};
      rows = MapRowOf(*projects.back(), projectKind, names);
    }
  } else {
    // The history rows of the document or item.
    const bool eoHistory = object.find("EO_HISTORY") != std::string::npos;
    const std::string type = eoHistory ? "EO_HISTORY" : object;
    std::string link;
    if (eoHistory) link = checkout_handlers::Param(method, "OBJECT") + "." + checkout_handlers::Param(method, "FIELD");
    const object_handlers::Kind historyKind{type, type, "", "", "", "", ""};
    for (const Object* o : store.Naming(Reference::HistoryOf, type, key, revision)) {
      if (eoHistory && AttributeOf(*o, link.c_str()).empty()) continue;
      rows += MapRowOf(*o, historyKind, names);
    }
  }
  return checkout_handlers::Rowset(rows);
}

inline std::string AnswerSetObjectClassification(const pugi::xml_node& method, Context& context) {
  std::string user;
  if (std::string refusal = object_handlers::RequireSession(context, &user); !refusal.empty()) return refusal;
  const std::string key = checkout_handlers::InAttr(method, "ITEM", "ITEM.ITEM_KEY");
  const std::string revision = checkout_handlers::InAttr(method, "ITEM", "ITEM.REVISION");
  Object* item = context.store.Find("Item", key, revision);
  if (!item) return FailedReply("E-TEST-NO_OBJECT", "No ITEM '" + key + "' revision '" + revision + "'.");
  pugi::xml_node category = method.child("IN_CATEGORY");
  const std::string categoryId = category.attribute("id").as_string();
  if (categoryId.empty()) return FailedReply("E-TEST-BAD_REQUEST", "The classification names no category.");
  item->attributes["CATEGORY_ID"] = categoryId;
  for (pugi::xml_node attr : category.child("ATTRS").children("ATTR"))
    item->attributes[attr.attribute("id").as_string()] = attr.attribute("value").as_string();
  return OkReply("");
}

inline std::string AnswerImpactAnalysis(const pugi::xml_node& method, Context& context) {
  std::string user;
  if (std::string refusal = object_handlers::RequireSession(context, &user); !refusal.empty()) return refusal;
  Store& store = context.store;
  const std::string key = method.child_value("DOC_KEY"), revision = method.child_value("REVISION");
  if (!store.Find("Document", key, revision))
    return FailedReply("E-TEST-NO_OBJECT", "No DOC '" + key + "' revision '" + revision + "'.");
  const Object* start = header_handlers::DatasetOf(store, key, revision);
  std::string documents;
  std::set<std::string> visited;
  auto visit = [&](auto&& self, const Object& dataset) -> void {
    for (const Link* link : store.LinksTo(dataset.key, "")) {
      if (!IsStructureLink(*link) || !visited.insert(link->fromKey).second) continue;
      std::vector<Object*> revisions = header_handlers::RevisionsOf(store, "Dataset", link->fromKey);
      if (revisions.empty()) continue;
      const Object& parent = *revisions.back();
      const std::string docKey = AttributeOf(parent, "doc"), docRevision = AttributeOf(parent, "docRevision");
      const Object* doc = store.Find("Document", docKey, docRevision);
      std::vector<Object*> docRevisions = header_handlers::RevisionsOf(store, "Document", docKey);
      const bool latest = !docRevisions.empty() && docRevisions.back()->revision == docRevision;
      documents += "<Document" + Attr("DOC_KEY", docKey) + Attr("REVISION", docRevision) +
                   Attr("DOC_NAME", doc ? doc->name : std::string()) + Attr("DSET_NAME", parent.name) +
                   Attr("LINK_TYPE", link->type) + Attr("LOCK_BY", parent.lockedBy) +
                   Attr("IS_LATEST_CREATED", latest ? "true" : "false") +
                   Attr("STATUS", doc ? doc->status : std::string()) + "/>";
      self(self, parent);
    }
  };
  if (start) {
    visited.insert(start->key);
    visit(visit, *start);
  }
  return OkReply("<IMPACT-ANALYSIS>" + documents + "</IMPACT-ANALYSIS>");
}

inline std::string AnswerOpenReport(const pugi::xml_node& method, Context& context) {
  const std::string key = checkout_handlers::InAttr(method, "DATASET", "DATASET.DSET_KEY");
  const std::string revision = checkout_handlers::InAttr(method, "DATASET", "DATASET.REVISION");
  const std::string user = header_handlers::SessionUser(context);
  Store& store = context.store;
  const Object* root = store.Find("Dataset", key, revision);
  if (!root) return FailedReply("E-TEST-NO_OBJECT", "No Dataset '" + key + "' revision '" + revision + "'.");
  // The files of the check-in: the root, then depth first what its structure links lead to.
  std::vector<const Object*> checkIn{root};
  std::set<std::string> inCheckIn{root->key};
  for (std::size_t i = 0; i < checkIn.size(); ++i) {
    for (const Link* link : store.LinksFrom(checkIn[i]->key, "")) {
      if (!IsStructureLink(*link) || inCheckIn.count(link->toKey)) continue;
      std::vector<Object*> revisions = header_handlers::RevisionsOf(store, "Dataset", link->toKey);
      if (revisions.empty()) continue;
      inCheckIn.insert(link->toKey);
      checkIn.push_back(revisions.back());
    }
  }
  std::string files;
  std::vector<const Object*> impacted;
  std::set<std::string> impactedKeys;
  for (const Object* file : checkIn) {
    std::string why;
    for (const Link* link : store.LinksTo(file->key, "")) {
      if (!IsStructureLink(*link) || inCheckIn.count(link->fromKey)) continue;
      std::vector<Object*> revisions = header_handlers::RevisionsOf(store, "Dataset", link->fromKey);
      if (revisions.empty()) continue;
      why += "<WHY" + Attr("type", "IMPACTED") + Attr("file", revisions.back()->name) + "/>";
      if (impactedKeys.insert(link->fromKey).second) impacted.push_back(revisions.back());
    }
    files += header_handlers::FileElementOf(store, *file, user, why);
  }
  for (const Object* file : impacted) files += header_handlers::FileElementOf(store, *file, user);
  return OkReply(files);
}

inline void RegisterMappingHandlers(PdmServer& server) {
  for (const char* object : {"DOC", "ITEM", "FILE", "PROJECT", "DOC_VAULT_HISTORY", "ITEM_VAULT_HISTORY",
                             "DOC.EO_HISTORY", "ITEM.EO_HISTORY"}) {
    const std::string name = object;
    server.Handle("MAP_ATTRIBUTES_" + name, [name](const pugi::xml_node& method, Context& context) {
      return AnswerMapAttributes(name, method, context);
    });
  }
  server.Handle("SetObjectClassification", AnswerSetObjectClassification);
  server.Handle("ImpactAnalysis", AnswerImpactAnalysis);
  server.Handle("FILE_OpenReport", AnswerOpenReport);
}

}  // namespace pdmserver::mapping_handlers
