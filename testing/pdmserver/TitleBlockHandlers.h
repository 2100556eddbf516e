// Stateful answers of the PDM test server for table fields and title blocks, over its store (the
// tables, store types and fields of ObjectHandlers.h). Every request must carry a session user.
//
//   "GetTableFields"   Class: one z:row ATTR_NAME ATTR_TYPE per attribute of the class in the
//                      server's schema (below); an unknown class is refused (E-TEST-NO_CLASS).
//   "ReadTitleBlock"   SelectFields <TRG.F/>, QUERIED_OBJECTS_LINKS/Object title=T alias=TRG and
//                      SimpleConditions on TRG: one z:row per matching object, with an attribute per
//                      selected field it has (null fields are left out).
//   "ReadTitleBlockIgnoreItem"  the same over the items linked to the documents that the
//                      conditions on alias SRC pick (DOC_KEY, REVISION), filtered by the conditions
//                      on TRG (such as ITEM_CLASS EQU 6).
//   "Register"         a title block written back: DATASET, DOC and ITEM elements, each with
//                      _ACTION "Update", its key field and REVISION, and the fields to set (kept as
//                      attributes of the object). Refused as a whole (E-TEST-NOT_EDITABLE) unless
//                      every object is the user's to change: its document UNDEFINED and not denied
//                      to the user, its dataset owned by nobody or by the user; an item UNDEFINED
//                      and owned by nobody or by the user.
//
// The schema (ATTR_TYPE codes "1" to "11"):
//   DOC      DOC_KEY 1, REVISION 1, DOC_NAME 1, DESCRIPTION 1, STATUS 1, AUTHOR 1, CREATE_DATE 3,
//            DATE1 3, SHEETS 2, DRAWN_BY 4, CHECKED_BY 4, TITLE 5, CLASSIFICATION 10
//   ITEM     ITEM_KEY 1, REVISION 1, ITEM_NAME 1, DESCRIPTION 1, STATUS 1, CREATE_DATE 3, WEIGHT 2,
//            MATERIAL 6, ITEM_CLASS 7, COST 11
//   DATASET  DSET_KEY 1, REVISION 1, DSET_NAME 1, FILE_MODIFIED_DATE 3, SCALE 8, PAGE_SIZE 8,
//            TITLE_TYPE 9
#pragma once

#include <pugixml.hpp>

#include <string>
#include <utility>
#include <vector>

#include "testing/pdmserver/ObjectHandlers.h"

namespace pdmserver::titleblock_handlers {

using object_handlers::Kind;
using object_handlers::KindOf;

inline const std::vector<std::pair<const char*, const char*>>* SchemaOf(const std::string& table) {
  static const std::vector<std::pair<const char*, const char*>> doc = {
      {"DOC_KEY", "1"},  {"REVISION", "1"},    {"DOC_NAME", "1"},   {"DESCRIPTION", "1"}, {"STATUS", "1"},
      {"AUTHOR", "1"},   {"CREATE_DATE", "3"}, {"DATE1", "3"},      {"SHEETS", "2"},      {"DRAWN_BY", "4"},
      {"CHECKED_BY", "4"}, {"TITLE", "5"},     {"CLASSIFICATION", "10"}};
  static const std::vector<std::pair<const char*, const char*>> item = {
      {"ITEM_KEY", "1"},    {"REVISION", "1"}, {"ITEM_NAME", "1"}, {"DESCRIPTION", "1"},  {"STATUS", "1"},
      {"CREATE_DATE", "3"}, {"WEIGHT", "2"},   {"MATERIAL", "6"},  {"ITEM_CLASS", "7"},   {"COST", "11"}};
  static const std::vector<std::pair<const char*, const char*>> dataset = {
      {"DSET_KEY", "1"}, {"REVISION", "1"},  {"DSET_NAME", "1"},  {"FILE_MODIFIED_DATE", "3"},
      {"SCALE", "8"},    {"PAGE_SIZE", "8"}, {"TITLE_TYPE", "9"}};
  if (table == "DOC") return &doc;
  if (table == "ITEM") return &item;
  if (table == "DATASET") return &dataset;
  return nullptr;
}

inline std::string AnswerGetTableFields(const pugi::xml_node& method, Context& context) {
  std::string user;
  if (std::string refusal = object_handlers::RequireSession(context, &user); !refusal.empty()) return refusal;
  const std::string table = method.child_value("Class");
  const auto* schema = SchemaOf(table);
  if (!schema) return FailedReply("E-TEST-NO_CLASS", "The server knows no class '" + table + "'.");
  std::string rows;
  for (const auto& [name, type] : *schema)
    rows += "<z:row" + header_handlers::Attr("ATTR_NAME", name) + header_handlers::Attr("ATTR_TYPE", type) + "/>";
  return checkout_handlers::Rowset(rows);
}

inline std::string AnswerReadTitleBlock(const pugi::xml_node& method, Context& context) {
  std::string user;
  if (std::string refusal = object_handlers::RequireSession(context, &user); !refusal.empty()) return refusal;
  const Kind kind = KindOf(method.child("QUERIED_OBJECTS_LINKS").child("Object").attribute("title").as_string());
  const auto conditions = object_handlers::ReadAliasConditions(method);
  const auto fields = object_handlers::SelectedFields(method, "TRG");
  std::string rows, error;
  for (const Object* object : object_handlers::Candidates(context.store, kind, conditions, "TRG")) {
    if (object_handlers::Satisfies(*object, kind, conditions, "TRG", &error))
      rows += object_handlers::RowOf(*object, kind, fields);
    if (!error.empty()) return FailedReply("E-QUERY-CONDITION", error);
  }
  return checkout_handlers::Rowset(rows);
}

inline std::string AnswerReadTitleBlockIgnoreItem(const pugi::xml_node& method, Context& context) {
  std::string user;
  if (std::string refusal = object_handlers::RequireSession(context, &user); !refusal.empty()) return refusal;
  const Kind items = KindOf(method.child("QUERIED_OBJECTS_LINKS").child("Object").attribute("title").as_string());
  const Kind docs = KindOf("DOC");
  const auto conditions = object_handlers::ReadAliasConditions(method);
  const auto fields = object_handlers::SelectedFields(method, "TRG");
  Store& store = context.store;
  std::string rows, error;
  for (const Object* doc : object_handlers::Candidates(store, docs, conditions, "SRC")) {
    if (!object_handlers::Satisfies(*doc, docs, conditions, "SRC", &error)) continue;
    for (const Object* item : header_handlers::LinkedTo(store, items.storeType, doc->key, doc->revision)) {
      if (object_handlers::Satisfies(*item, items, conditions, "TRG", &error))
        rows += object_handlers::RowOf(*item, items, fields);
    }
  }
  if (!error.empty()) return FailedReply("E-QUERY-CONDITION", error);
  return checkout_handlers::Rowset(rows);
}

// Whether the user may change the object: see the header's "Register". A document or a dataset
// follows the rule of every change of a file (RefusalToChange); a dataset without a document is not
// written here.
inline bool MayWrite(Store& store, const Object& object, const std::string& user) {
  if (object.type == "Dataset" || object.type == "Document") {
    if (object.type == "Dataset" && !store.Find("Document", header_handlers::AttributeOf(object, "doc"),
                                                header_handlers::AttributeOf(object, "docRevision")))
      return false;
    return !header_handlers::RefusalToChange(store, object, user);
  }
  return object.status == "UNDEFINED" && !header_handlers::IsDenied(object, user) &&
         (object.lockedBy.empty() || object.lockedBy == user);
}

inline std::string AnswerRegister(const pugi::xml_node& method, Context& context) {
  std::string user;
  if (std::string refusal = object_handlers::RequireSession(context, &user); !refusal.empty()) return refusal;
  Store& store = context.store;
  std::vector<std::pair<Object*, pugi::xml_node>> changes;
  for (pugi::xml_node element : method.children()) {
    const std::string table = element.name();
    if (table == "Name") continue;
    if (table != "DATASET" && table != "DOC" && table != "ITEM")
      return FailedReply("E-TEST-BAD_REQUEST", "Register does not write '" + table + "'.");
    const Kind kind = KindOf(table);
    if (std::string(element.child_value("_ACTION")) != "Update")
      return FailedReply("E-TEST-BAD_REQUEST", "Register writes title blocks with _ACTION Update only.");
    const std::string key = element.child_value(kind.keyField.c_str()), revision = element.child_value("REVISION");
    Object* object = store.Find(kind.storeType, key, revision);
    if (!object)
      return FailedReply("E-TEST-NO_OBJECT", "No " + table + " '" + key + "' revision '" + revision + "'.");
    if (!MayWrite(store, *object, user))
      return FailedReply("E-TEST-NOT_EDITABLE", table + " '" + key + "' revision '" + revision +
                                                    "' is not for user '" + user + "' to change.");
    changes.emplace_back(object, element);
  }
  for (auto& [object, element] : changes) {
    const Kind kind = KindOf(element.name());
    for (pugi::xml_node field : element.children()) {
      const std::string name = field.name();
      if (name == "_ACTION" || name == kind.keyField || name == "REVISION") continue;
      if (kind.table == "DOC" || kind.table == "ITEM") SetField(*object, kind.table, name, field.text().as_string());
      else object->attributes[name] = field.text().as_string();
    }
  }
  return OkReply("");
}

inline void RegisterTitleBlockHandlers(PdmServer& server) {
  server.Handle("GetTableFields", AnswerGetTableFields);
  server.Handle("ReadTitleBlock", AnswerReadTitleBlock);
  server.Handle("ReadTitleBlockIgnoreItem", AnswerReadTitleBlockIgnoreItem);
  server.Handle("Register", AnswerRegister);
}

}  // namespace pdmserver::titleblock_handlers
