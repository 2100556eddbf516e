// Stateful answers of the PDM test server for objects, links and the object-level requests, over
// its store. Every request must carry a session user ("//Session/User"); without one it is refused
// with E-TEST-NO_SESSION.
//
// Tables and the store: a request names an object by its table; the store keeps it under a type.
//   table    store type  key field   revision  name field   new keys   first revision
//   DOC      Document    DOC_KEY     REVISION  DOC_NAME     DOC000001  A
//   ITEM     Item        ITEM_KEY    REVISION  ITEM_NAME    ITEM000001 A
//   DATASET  Dataset     DSET_KEY    REVISION  DSET_NAME    DSET000001 1
//   FILE     File        FILE_ID     VERSION   FILE_NAME    FILE000001 1
//   EO       EO          EO_ID       REVISION  EO_NAME      EO000001   A
//   FOLDER   Folder      FOLDER_KEY  REVISION  FOLDER_NAME  FLD000001  A
//   T        T           T_KEY       REVISION  T_NAME       T000001    A   (any other table)
// A field of an object is read from its key, revision, status and name, and from its attributes
// (the bare field name, else "TABLE.FIELD"); a document's or item's field is written under its bare
// name alone (SetField of Store.h), as the registration and the title blocks write it. Attributes whose names begin with a lower-case letter
// are the server's own and never answered.
//
//   "CreateObj"   IN_OBJECT id=T, ATTRS/ATTR id="T.FIELD" value: a new object, status UNDEFINED,
//                 owned by the user; the key field (also "T.T_KEY", as the request generator writes
//                 it) and the revision field name it, else a new key and the first revision. A key
//                 and revision that exist are refused: ID and description begin
//                 "S-0402-TRANS-DUPLICATEDKEY". Reply: <T><T.KEYFIELD/><T.REVFIELD/><T.STATUS/>
//                 <T.NAMEFIELD/> and one <T.FIELD> per attribute</T>.
//   "UpdateObj"   the same: the object (without a revision: its newest) gets the fields. Refused
//                 when it does not exist, is RELEASED, or its "deniedUsers" names the user.
//   "DeleteObj"   the object (PARAM DeleteAll "Yes": every revision of the key) and every link to
//                 or from it are removed.
//   "CreateLink"  two IN_OBJECTs and IN_LINK objID=T1 id=NAME with ATTRS: a link of type NAME from
//                 the first object to the second (both must exist), its fields kept under their
//                 ids. Reply: <NAME><FROM_KEY/><FROM_REVISION/><TO_KEY/><TO_REVISION/> and one
//                 element per field</NAME>. The same link twice is refused as a duplicate key.
//   "UpdateLink"  the link's fields are replaced; "DeleteLink" removes it (E-TEST-NO_LINK when
//                 there is none).
//   "DoesObjectExist"  SelectFields <TRG.F/>, QUERIED_OBJECTS_LINKS/Object title=T alias=TRG,
//                 SimpleCondition (Relation, TableAlias, Field, Condition EQU/NEQ/LIKE, Value): one
//                 z:row per matching object with one attribute F per selected field it has.
//   "CreateRootItem"  IN_OBJECT DOC and ITEM (key, revision): a DOC_ITEM link from the document
//                 revision to the item, which becomes its main item (ORIGINATING_ITEM "Yes"; an
//                 earlier main item of the document revision gets "No").
//   "DOC_DeleteChildren", "ITEM_...", "FOLDER_..."  IN_OBJECT (key, revision): the links from the
//                 object (for a document also from its dataset) to its children are removed, its
//                 links to its items (DOC_ITEM) stay. Reply: <Removed>n</Removed>.
//   "DOC_CheckIn", "ITEM_CheckIn"  IN_OBJECT (key, revision), PARAM UnlockDataset: the UNDEFINED
//                 revision is RELEASED (an older one UNDER_CHANGE becomes SUPERSEDED; a document's
//                 UNDEFINED items follow); with "True" the owner lets go (a document's dataset).
//   "DOC_CheckOut", "ITEM_CheckOut"  IN_OBJECT (key, revision), PARAMS LOCK and MAJOR: as
//                 "HalvoCheckOut" of CheckOutHandlers.h, with its refusals.
//   "DOC_AuthorizeToProject", "ITEM_...", "FOLDER_..."  IN_OBJECT (key), PARAMS PROJECT_ID and
//                 Recursive: every revision of the key (a document's datasets too) gets the
//                 attribute PROJECT_ID; with "Yes" so does every object a link leads to from them,
//                 depth first, each once.
// Refusals: E-TEST-NO_OBJECT, E-TEST-NO_PERMISSION, E-TEST-RELEASED, E-TEST-NO_LINK,
// E-TEST-BAD_REQUEST (a field id of another table, a name that is no XML name), and those of the
// check-out. A refused request changes nothing.
#pragma once

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "testing/pdmserver/CheckOutHandlers.h"
#include "testing/pdmserver/HeaderHandlers.h"
#include "testing/pdmserver/PdmServer.h"
#include "testing/pdmserver/QueryHandlers.h"

namespace pdmserver::object_handlers {

using header_handlers::Attr;
using header_handlers::AttributeOf;

inline constexpr const char* kDuplicateKey = "S-0402-TRANS-DUPLICATEDKEY";

struct Kind {
  std::string table, storeType, keyField, revisionField, nameField, keyPrefix, firstRevision;
};

inline Kind KindOf(const std::string& table) {
  if (table == "DOC") return {table, "Document", "DOC_KEY", "REVISION", "DOC_NAME", "DOC", "A"};
  if (table == "ITEM") return {table, "Item", "ITEM_KEY", "REVISION", "ITEM_NAME", "ITEM", "A"};
  if (table == "DATASET") return {table, "Dataset", "DSET_KEY", "REVISION", "DSET_NAME", "DSET", "1"};
  if (table == "FILE") return {table, "File", "FILE_ID", "VERSION", "FILE_NAME", "FILE", "1"};
  if (table == "EO") return {table, "EO", "EO_ID", "REVISION", "EO_NAME", "EO", "A"};
  if (table == "FOLDER") return {table, "Folder", "FOLDER_KEY", "REVISION", "FOLDER_NAME", "FLD", "A"};
  return {table, table, table + "_KEY", "REVISION", table + "_NAME", table, "A"};
}

// An XML name of the plain kind the requests use: a letter or "_", then letters, digits, "_", "-", ".".
inline bool IsName(const std::string& name) {
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
  return true;
}

inline bool IsPublic(const std::string& attribute) {
  return !attribute.empty() && !std::islower(static_cast<unsigned char>(attribute[0]));
}

// A field of an object, or nothing when it has none.
inline std::optional<std::string> FieldOf(const Object& object, const Kind& kind, const std::string& field) {
  if (field == kind.keyField || field == kind.table + "_KEY") return object.key;
  if (field == kind.revisionField) return object.revision;
  if (IsPublic(field)) {
    if (auto it = object.attributes.find(field); it != object.attributes.end()) return it->second;
    if (auto it = object.attributes.find(kind.table + "." + field); it != object.attributes.end()) return it->second;
  }
  if (field == "STATUS" && !object.status.empty()) return object.status;
  if (field == kind.nameField && !object.name.empty()) return object.name;
  if (field == "LOCKED_BY" && !object.lockedBy.empty()) return object.lockedBy;
  return std::nullopt;
}

inline std::string RequireSession(Context& context, std::string* user) {
  *user = header_handlers::SessionUser(context);
  if (user->empty()) return FailedReply("E-TEST-NO_SESSION", "The request carries no session: log in first.");
  return {};
}

// ---- objects named in requests -------------------------------------------------------------------------

struct InObject {
  Kind kind;
  std::string key, revision;
  std::vector<std::pair<std::string, std::string>> fields;  // bare field names, in request order
  std::string error;
};

inline InObject ReadInObject(const pugi::xml_node& in) {
  InObject o{KindOf(in.attribute("id").as_string()), {}, {}, {}, {}};
  const std::string prefix = o.kind.table + ".";
  for (pugi::xml_node attr : in.child("ATTRS").children("ATTR")) {
    const std::string id = attr.attribute("id").as_string(), value = attr.attribute("value").as_string();
    if (id.rfind(prefix, 0) != 0 || !IsName(id.substr(prefix.size()))) {
      o.error = "The field '" + id + "' is no field of " + o.kind.table + ".";
      return o;
    }
    const std::string field = id.substr(prefix.size());
    if (field == o.kind.keyField || field == o.kind.table + "_KEY") o.key = value;
    else if (field == o.kind.revisionField) o.revision = value;
    else o.fields.emplace_back(field, value);
  }
  return o;
}

// The object a request names: its key and revision, or without a revision its newest one.
inline Object* Named(Store& store, const InObject& o) {
  if (!o.revision.empty()) return store.Find(o.kind.storeType, o.key, o.revision);
  std::vector<Object*> revisions = header_handlers::RevisionsOf(store, o.kind.storeType, o.key);
  return revisions.empty() ? nullptr : revisions.back();
}

inline std::string NoObject(const InObject& o) {
  return FailedReply("E-TEST-NO_OBJECT", "No " + o.kind.table + " '" + o.key + "'" +
                                             (o.revision.empty() ? std::string() : " revision '" + o.revision + "'") +
                                             ".");
}

inline std::string Denied(const std::string& user, const Object& object, const char* what) {
  return FailedReply("E-TEST-NO_PERMISSION", "User '" + user + "' may not " + what + " '" + object.key + "'.");
}

// Applies the fields of a request to an object (its name field sets its name, through the store
// that holds it).
inline void ApplyFields(Store& store, Object& object, const InObject& o) {
  for (const auto& [field, value] : o.fields) {
    if (field == o.kind.nameField) store.Rename(object, value);
    else if (field != "STATUS" && (o.kind.table == "DOC" || o.kind.table == "ITEM")) SetField(object, o.kind.table, field, value);
    else if (field != "STATUS") object.attributes[field] = value;
  }
}

// The result element of an object.
inline std::string ObjectElement(const Kind& kind, const Object& object) {
  const std::string& t = kind.table;
  std::string out = "<" + t + ">";
  std::set<std::string> written;
  auto child = [&](const std::string& field, const std::string& value) {
    if (!written.insert(field).second) return;
    out += "<" + t + "." + field + ">" + XmlEscape(value) + "</" + t + "." + field + ">";
  };
  child(kind.keyField, object.key);
  child(kind.revisionField, object.revision);
  if (!object.status.empty()) child("STATUS", object.status);
  if (!object.name.empty()) child(kind.nameField, object.name);
  for (const auto& [name, value] : object.attributes)
    if (IsPublic(name) && IsName(name)) child(name, value);
  return out + "</" + t + ">";
}

// The store types of a link's ends, when its maker recorded them (the server's own attributes
// "fromType" and "toType"); "" otherwise.
inline std::string EndType(const Link& link, const char* end) {
  auto it = link.attributes.find(end);
  return it == link.attributes.end() ? std::string() : it->second;
}

inline Link MakeLink(const std::string& type, const Object& from, const Object& to) {
  return Link{type, from.key, from.revision, to.key, to.revision, {{"fromType", from.type}, {"toType", to.type}}};
}

// Removes the links to and from an object revision.
inline void RemoveLinksOf(Store& store, const Object& object) {
  auto ends = [&object](const Link& l) {
    const std::string fromType = EndType(l, "fromType"), toType = EndType(l, "toType");
    bool from = l.fromKey == object.key && l.fromRevision == object.revision &&
                (fromType.empty() || fromType == object.type);
    bool to = l.toKey == object.key && l.toRevision == object.revision && (toType.empty() || toType == object.type);
    return from || to;
  };
  store.RemoveLinksFrom(object.key, ends);
  store.RemoveLinksTo(object.key, ends);
}

// ---- CreateObj, UpdateObj, DeleteObj -------------------------------------------------------------------

inline std::string AnswerCreateObj(const pugi::xml_node& method, Context& context) {
  std::string user;
  if (std::string refusal = RequireSession(context, &user); !refusal.empty()) return refusal;
  InObject o = ReadInObject(method.child("IN_OBJECT"));
  if (!o.error.empty()) return FailedReply("E-TEST-BAD_REQUEST", o.error);
  if (o.kind.table.empty()) return FailedReply("E-TEST-BAD_REQUEST", "CreateObj names no object.");
  Store& store = context.store;
  const std::string key = o.key.empty() ? store.NewKey(o.kind.keyPrefix) : o.key;
  const std::string revision = o.revision.empty() ? o.kind.firstRevision : o.revision;
  if (store.Find(o.kind.storeType, key, revision))
    return FailedReply(kDuplicateKey, std::string(kDuplicateKey) + ": " + o.kind.table + " '" + key + "' revision '" +
                                          revision + "' exists already.");
  Object object;
  object.type = o.kind.storeType;
  object.key = key;
  object.revision = revision;
  object.status = "UNDEFINED";
  object.owner = user;
  ApplyFields(store, object, o);
  return OkReply(ObjectElement(o.kind, store.Put(std::move(object))));
}

inline std::string AnswerUpdateObj(const pugi::xml_node& method, Context& context) {
  std::string user;
  if (std::string refusal = RequireSession(context, &user); !refusal.empty()) return refusal;
  InObject o = ReadInObject(method.child("IN_OBJECT"));
  if (!o.error.empty()) return FailedReply("E-TEST-BAD_REQUEST", o.error);
  Object* object = Named(context.store, o);
  if (!object) return NoObject(o);
  if (header_handlers::IsDenied(*object, user)) return Denied(user, *object, "change");
  if (object->status == "RELEASED")
    return FailedReply("E-TEST-RELEASED", o.kind.table + " '" + object->key + "' revision '" + object->revision +
                                              "' is RELEASED and cannot be changed.");
  ApplyFields(context.store, *object, o);
  return OkReply(ObjectElement(o.kind, *object));
}

inline std::string AnswerDeleteObj(const pugi::xml_node& method, Context& context) {
  std::string user;
  if (std::string refusal = RequireSession(context, &user); !refusal.empty()) return refusal;
  InObject o = ReadInObject(method.child("IN_OBJECT"));
  if (!o.error.empty()) return FailedReply("E-TEST-BAD_REQUEST", o.error);
  Store& store = context.store;
  Object* object = Named(store, o);
  if (!object) return NoObject(o);
  if (header_handlers::IsDenied(*object, user)) return Denied(user, *object, "delete");
  std::vector<Object> doomed;
  if (checkout_handlers::Param(method, "DeleteAll") == "Yes") {
    for (const Object* revision : store.FindAll(o.kind.storeType, o.key)) doomed.push_back(*revision);
  } else {
    doomed.push_back(*object);
  }
  for (const Object& gone : doomed) {
    RemoveLinksOf(store, gone);
    store.Remove(gone.type, gone.key, gone.revision);
  }
  return OkReply("<Deleted>" + std::to_string(doomed.size()) + "</Deleted>");
}

// ---- links -------------------------------------------------------------------------------------------------

struct LinkRequest {
  InObject first, second;
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields;
  Object* from = nullptr;
  Object* to = nullptr;
  std::string refusal;  // a whole reply when the request cannot be served
};

inline LinkRequest ReadLinkRequest(const pugi::xml_node& method, Context& context) {
  LinkRequest r;
  std::vector<pugi::xml_node> objects;
  for (pugi::xml_node in : method.children("IN_OBJECT")) objects.push_back(in);
  pugi::xml_node link = method.child("IN_LINK");
  if (objects.size() != 2 || !link) {
    r.refusal = FailedReply("E-TEST-BAD_REQUEST", "A link request names two objects and a link.");
    return r;
  }
  r.first = ReadInObject(objects[0]);
  r.second = ReadInObject(objects[1]);
  r.name = link.attribute("id").as_string();
  for (const InObject* o : {&r.first, &r.second})
    if (!o->error.empty()) r.refusal = FailedReply("E-TEST-BAD_REQUEST", o->error);
  if (!r.refusal.empty()) return r;
  if (!IsName(r.name) || std::string(link.attribute("objID").as_string()) != r.first.kind.table) {
    r.refusal = FailedReply("E-TEST-BAD_REQUEST", "The link '" + r.name + "' is not named as a link of " +
                                                      r.first.kind.table + ".");
    return r;
  }
  for (pugi::xml_node attr : link.child("ATTRS").children("ATTR")) {
    const std::string id = attr.attribute("id").as_string();
    if (!IsName(id) || !IsPublic(id)) {
      r.refusal = FailedReply("E-TEST-BAD_REQUEST", "The link field '" + id + "' is no field name.");
      return r;
    }
    r.fields.emplace_back(id, attr.attribute("value").as_string());
  }
  r.from = Named(context.store, r.first);
  r.to = Named(context.store, r.second);
  if (!r.from) r.refusal = NoObject(r.first);
  else if (!r.to) r.refusal = NoObject(r.second);
  return r;
}

inline std::string LinkElement(const Link& link) {
  std::string out = "<" + link.type + ">";
  auto child = [&out](const std::string& name, const std::string& value) {
    out += "<" + name + ">" + XmlEscape(value) + "</" + name + ">";
  };
  child("FROM_KEY", link.fromKey);
  child("FROM_REVISION", link.fromRevision);
  child("TO_KEY", link.toKey);
  child("TO_REVISION", link.toRevision);
  for (const auto& [name, value] : link.attributes)
    if (IsPublic(name)) child(name, value);
  return out + "</" + link.type + ">";
}

inline Link* FindRequestedLink(Store& store, const LinkRequest& r) {
  return store.FindLink(r.name, r.from->key, r.from->revision, r.to->key, r.to->revision);
}

inline std::string NoLink(const LinkRequest& r) {
  return FailedReply("E-TEST-NO_LINK", "No link '" + r.name + "' from '" + r.from->key + "' to '" + r.to->key + "'.");
}

inline std::string AnswerCreateLink(const pugi::xml_node& method, Context& context) {
  std::string user;
  if (std::string refusal = RequireSession(context, &user); !refusal.empty()) return refusal;
  LinkRequest r = ReadLinkRequest(method, context);
  if (!r.refusal.empty()) return r.refusal;
  if (header_handlers::IsDenied(*r.from, user)) return Denied(user, *r.from, "link");
  if (FindRequestedLink(context.store, r))
    return FailedReply(kDuplicateKey, std::string(kDuplicateKey) + ": the link '" + r.name + "' from '" + r.from->key +
                                          "' to '" + r.to->key + "' exists already.");
  Link link = MakeLink(r.name, *r.from, *r.to);
  for (const auto& [name, value] : r.fields) link.attributes[name] = value;
  context.store.AddLink(link);
  return OkReply(LinkElement(link));
}

inline std::string AnswerUpdateLink(const pugi::xml_node& method, Context& context) {
  std::string user;
  if (std::string refusal = RequireSession(context, &user); !refusal.empty()) return refusal;
  LinkRequest r = ReadLinkRequest(method, context);
  if (!r.refusal.empty()) return r.refusal;
  if (header_handlers::IsDenied(*r.from, user)) return Denied(user, *r.from, "link");
  Link* link = FindRequestedLink(context.store, r);
  if (!link) return NoLink(r);
  for (const auto& [name, value] : r.fields) link->attributes[name] = value;
  return OkReply(LinkElement(*link));
}

inline std::string AnswerDeleteLink(const pugi::xml_node& method, Context& context) {
  std::string user;
  if (std::string refusal = RequireSession(context, &user); !refusal.empty()) return refusal;
  LinkRequest r = ReadLinkRequest(method, context);
  if (!r.refusal.empty()) return r.refusal;
  if (header_handlers::IsDenied(*r.from, user)) return Denied(user, *r.from, "unlink");
  if (!FindRequestedLink(context.store, r)) return NoLink(r);
  context.store.RemoveLinksFrom(r.from->key, [&r](const Link& l) {
    return l.type == r.name && l.fromKey == r.from->key && l.fromRevision == r.from->revision &&
           l.toKey == r.to->key && l.toRevision == r.to->revision;
  });
  return OkReply("");
}

// ---- queries over aliased tables ------------------------------------------------------------------------

struct AliasCondition {
  std::string relation, alias, field, condition, value;
};

inline std::vector<AliasCondition> ReadAliasConditions(const pugi::xml_node& method) {
  std::vector<AliasCondition> conditions;
  for (pugi::xml_node c : method.children("SimpleCondition"))
    conditions.push_back({queryhandlers::Upper(c.child_value("Relation")), c.child_value("TableAlias"),
                          c.child_value("Field"), c.child_value("Condition"), c.child_value("Value")});
  return conditions;
}

// Whether the object satisfies the conditions of one alias, joined left to right (AND when no
// relation is given). *error names a condition that cannot be judged.
inline bool Satisfies(const Object& object, const Kind& kind, const std::vector<AliasCondition>& conditions,
                      const std::string& alias, std::string* error) {
  bool result = true, first = true;
  for (const AliasCondition& c : conditions) {
    if (c.alias != alias) continue;
    const std::string actual = FieldOf(object, kind, c.field).value_or("");
    bool value = false;
    if (c.condition == "EQU") value = actual == c.value;
    else if (c.condition == "NEQ") value = actual != c.value;
    else if (c.condition == "LIKE") value = queryhandlers::Like(actual, c.value);
    else *error = "unknown condition '" + c.condition + "'";
    result = first ? value : (c.relation == "OR" ? (result || value) : (result && value));
    first = false;
  }
  return result;
}

// The objects of the kind that a condition of the alias with the value `value` on `field` finds
// through the store's indexes (a few more may come: each is judged by its conditions after), in
// store order; nullopt when the field is one the indexes do not answer.
inline std::optional<std::vector<const Object*>> FoundBy(Store& store, const Kind& kind, const std::string& field,
                                                         const std::string& value) {
  std::vector<const Object*> found;
  auto add = [&found](std::vector<const Object*> objects) { found.insert(found.end(), objects.begin(), objects.end()); };
  if (field == kind.keyField || field == kind.table + "_KEY") {
    add(store.WithKey(value));
  } else if (field == kind.revisionField) {
    return std::nullopt;
  } else {
    if (IsPublic(field)) {
      add(store.WithAttribute(field, value));
      add(store.WithAttribute(kind.table + "." + field, value));
    }
    if (field == "STATUS") add(store.WithField(Field::Status, value));
    if (field == kind.nameField) add(store.WithField(Field::Name, value));
    if (field == "LOCKED_BY") add(store.WithField(Field::LockedBy, value));
  }
  std::erase_if(found, [&kind](const Object* o) { return o->type != kind.storeType; });
  std::sort(found.begin(), found.end(), Store::StoreOrder());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

// The objects of the kind that may satisfy the conditions of the alias, in store order: when the
// conditions are all joined by AND, those that one of its EQU conditions finds through the store's
// indexes; otherwise (or when a condition cannot be judged: its error is the answer) every object
// of the kind.
inline std::vector<const Object*> Candidates(Store& store, const Kind& kind,
                                             const std::vector<AliasCondition>& conditions, const std::string& alias) {
  bool first = true, allJoined = true;
  const AliasCondition* narrowing = nullptr;
  for (const AliasCondition& c : conditions) {
    if (c.alias != alias) continue;
    if (c.condition != "EQU" && c.condition != "NEQ" && c.condition != "LIKE") return store.OfType(kind.storeType);
    if (!first && c.relation == "OR") allJoined = false;
    first = false;
    if (!narrowing && c.condition == "EQU" && !c.value.empty() && c.field != kind.revisionField) narrowing = &c;
  }
  if (allJoined && narrowing)
    if (auto found = FoundBy(store, kind, narrowing->field, narrowing->value)) return std::move(*found);
  return store.OfType(kind.storeType);
}

// The fields a select list names for an alias ("TRG.F" gives F).
inline std::vector<std::string> SelectedFields(const pugi::xml_node& method, const std::string& alias) {
  std::vector<std::string> fields;
  const std::string prefix = alias + ".";
  for (pugi::xml_node f : method.child("SelectFields").children()) {
    std::string name = f.name();
    if (name.rfind(prefix, 0) == 0) fields.push_back(name.substr(prefix.size()));
  }
  return fields;
}

// One z:row: an attribute per selected field the object has (a null field is left out).
inline std::string RowOf(const Object& object, const Kind& kind, const std::vector<std::string>& fields) {
  std::string row = "<z:row";
  std::set<std::string> written;
  for (const std::string& field : fields)
    if (written.insert(field).second)
      if (std::optional<std::string> value = FieldOf(object, kind, field)) row += Attr(field, *value);
  return row + "/>";
}

inline std::string AnswerDoesObjectExist(const pugi::xml_node& method, Context& context) {
  std::string user;
  if (std::string refusal = RequireSession(context, &user); !refusal.empty()) return refusal;
  const Kind kind = KindOf(method.child("QUERIED_OBJECTS_LINKS").child("Object").attribute("title").as_string());
  if (kind.table.empty()) return FailedReply("E-TEST-BAD_REQUEST", "DoesObjectExist names no table.");
  const std::vector<AliasCondition> conditions = ReadAliasConditions(method);
  const std::vector<std::string> fields = SelectedFields(method, "TRG");
  std::string rows, error;
  for (const Object* object : Candidates(context.store, kind, conditions, "TRG")) {
    if (Satisfies(*object, kind, conditions, "TRG", &error)) rows += RowOf(*object, kind, fields);
    if (!error.empty()) return FailedReply("E-QUERY-CONDITION", error);
  }
  return checkout_handlers::Rowset(rows);
}

// ---- the root item -------------------------------------------------------------------------------------------

inline std::string AnswerCreateRootItem(const pugi::xml_node& method, Context& context) {
  std::string user;
  if (std::string refusal = RequireSession(context, &user); !refusal.empty()) return refusal;
  InObject doc, item;
  for (pugi::xml_node in : method.children("IN_OBJECT")) {
    InObject o = ReadInObject(in);
    if (!o.error.empty()) return FailedReply("E-TEST-BAD_REQUEST", o.error);
    (o.kind.table == "DOC" ? doc : item) = o;
  }
  if (doc.kind.table != "DOC" || item.kind.table != "ITEM" || doc.revision.empty() || item.revision.empty())
    return FailedReply("E-TEST-BAD_REQUEST", "CreateRootItem names a document and an item revision.");
  Store& store = context.store;
  Object* document = store.Find("Document", doc.key, doc.revision);
  if (!document) return NoObject(doc);
  Object* root = store.Find("Item", item.key, item.revision);
  if (!root) return NoObject(item);
  if (header_handlers::IsDenied(*document, user)) return Denied(user, *document, "link an item to");
  if (!store.FindLink("DOC_ITEM", doc.key, doc.revision, item.key, item.revision))
    store.AddLink(MakeLink("DOC_ITEM", *document, *root));
  // The document revision has one main item: an earlier one is one no longer.
  for (Object* other : header_handlers::LinkedTo(store, "Item", doc.key, doc.revision))
    if (other != root && AttributeOf(*other, "ORIGINATING_ITEM") == "Yes") other->attributes["ORIGINATING_ITEM"] = "No";
  root->attributes["ORIGINATING_ITEM"] = "Yes";
  return OkReply("");
}

// ---- object-level requests --------------------------------------------------------------------------------

inline std::string AnswerDeleteChildren(const pugi::xml_node& method, Context& context) {
  std::string user;
  if (std::string refusal = RequireSession(context, &user); !refusal.empty()) return refusal;
  InObject o = ReadInObject(method.child("IN_OBJECT"));
  if (!o.error.empty()) return FailedReply("E-TEST-BAD_REQUEST", o.error);
  Store& store = context.store;
  Object* object = store.Find(o.kind.storeType, o.key, o.revision);
  if (!object) return NoObject(o);
  if (header_handlers::IsDenied(*object, user)) return Denied(user, *object, "change the structure of");
  const Object* dataset = object->type == "Document" ? header_handlers::DatasetOf(store, o.key, o.revision) : nullptr;
  const std::string key = object->key, revision = object->revision;
  auto child = [&](const Link& l) {
    if (l.type == "DOC_ITEM") return false;
    if (l.fromKey == key && l.fromRevision == revision) return true;
    return dataset && l.fromKey == dataset->key && (l.fromRevision.empty() || l.fromRevision == dataset->revision);
  };
  std::size_t removed = store.RemoveLinksFrom(key, child);
  if (dataset && dataset->key != key) removed += store.RemoveLinksFrom(dataset->key, child);
  return OkReply("<Removed>" + std::to_string(removed) + "</Removed>");
}

// Checks an UNDEFINED revision in for the user.
inline std::optional<checkout_handlers::Refusal> CheckIn(Store& store, const Kind& kind, const std::string& key,
                                                         const std::string& revision, const std::string& user,
                                                         bool unlock) {
  Object* object = store.Find(kind.storeType, key, revision);
  if (!object) return checkout_handlers::Refusal{"E-TEST-NO_OBJECT", "No " + kind.table + " '" + key + "' revision '" + revision + "'."};
  if (header_handlers::IsDenied(*object, user))
    return checkout_handlers::Refusal{"E-TEST-NO_PERMISSION", "User '" + user + "' may not check in '" + key + "'."};
  if (object->status != "UNDEFINED")
    return checkout_handlers::Refusal{"E-TEST-NOT_CHECKED_OUT", kind.table + " '" + key + "' revision '" + revision +
                                                                    "' is " + object->status + ", not checked out."};
  const std::string owner = checkout_handlers::OwnerOf(store, *object);
  if (!owner.empty() && owner != user)
    return checkout_handlers::Refusal{"E-TEST-LOCKED", kind.table + " '" + key + "' revision '" + revision +
                                                           "' is owned by user '" + owner + "'."};
  checkout_handlers::Release(store, *object);
  if (object->type == "Document") {
    for (Object* item : checkout_handlers::LinkedItems(store, key, revision)) {
      if (item->status != "UNDEFINED") continue;
      item->lockedBy.clear();
      item->owner.clear();
      checkout_handlers::Release(store, *item);
    }
    if (Object* dataset = header_handlers::DatasetOf(store, key, revision); dataset && unlock) {
      dataset->lockedBy.clear();
      dataset->owner.clear();
    }
  } else if (unlock) {
    object->lockedBy.clear();
    object->owner.clear();
  }
  return std::nullopt;
}

inline std::string AnswerObjectCheckIn(const pugi::xml_node& method, Context& context) {
  std::string user;
  if (std::string refusal = RequireSession(context, &user); !refusal.empty()) return refusal;
  InObject o = ReadInObject(method.child("IN_OBJECT"));
  if (!o.error.empty()) return FailedReply("E-TEST-BAD_REQUEST", o.error);
  if (auto refusal = CheckIn(context.store, o.kind, o.key, o.revision, user,
                             checkout_handlers::IsTrue(checkout_handlers::Param(method, "UnlockDataset"))))
    return checkout_handlers::RefusalReply(*refusal);
  return OkReply(ObjectElement(o.kind, *context.store.Find(o.kind.storeType, o.key, o.revision)));
}

inline std::string AnswerObjectCheckOut(const pugi::xml_node& method, Context& context) {
  std::string user;
  if (std::string refusal = RequireSession(context, &user); !refusal.empty()) return refusal;
  InObject o = ReadInObject(method.child("IN_OBJECT"));
  if (!o.error.empty()) return FailedReply("E-TEST-BAD_REQUEST", o.error);
  std::string newRevision;
  if (auto refusal = checkout_handlers::CheckOut(
          context.store, context.dataDir, o.kind.storeType, o.key, o.revision, user,
          checkout_handlers::IsTrue(checkout_handlers::Param(method, "MAJOR")),
          checkout_handlers::IsTrue(checkout_handlers::Param(method, "LOCK")), &newRevision))
    return checkout_handlers::RefusalReply(*refusal);
  return OkReply(ObjectElement(o.kind, *context.store.Find(o.kind.storeType, o.key, newRevision)));
}

inline std::string AnswerAuthorizeToProject(const pugi::xml_node& method, Context& context) {
  std::string user;
  if (std::string refusal = RequireSession(context, &user); !refusal.empty()) return refusal;
  InObject o = ReadInObject(method.child("IN_OBJECT"));
  if (!o.error.empty()) return FailedReply("E-TEST-BAD_REQUEST", o.error);
  const std::string project = checkout_handlers::Param(method, "PROJECT_ID");
  const bool recursive = checkout_handlers::Param(method, "Recursive") == "Yes";
  Store& store = context.store;
  std::vector<Object*> start = store.FindAll(o.kind.storeType, o.key);
  if (start.empty()) return NoObject(o);
  for (const Object* object : start)
    if (header_handlers::IsDenied(*object, user)) return Denied(user, *object, "authorise");

  std::set<std::tuple<std::string, std::string, std::string>> done;
  std::vector<std::tuple<std::string, std::string, std::string>> chosen;
  std::function<void(const Object&)> visit = [&](const Object& object) {
    if (!done.insert({object.type, object.key, object.revision}).second) return;
    chosen.emplace_back(object.type, object.key, object.revision);
    std::vector<const Object*> sources{&object};
    if (object.type == "Document")
      if (const Object* dataset = header_handlers::DatasetOf(store, object.key, object.revision)) {
        sources.push_back(dataset);
        chosen.emplace_back(dataset->type, dataset->key, dataset->revision);
        done.insert({dataset->type, dataset->key, dataset->revision});
      }
    if (!recursive) return;
    for (const Object* source : sources) {
      std::vector<const Link*> links = store.LinksFrom(source->key, source->revision);
      for (const Link* l : store.LinksFrom(source->key, "")) links.push_back(l);
      for (const Link* link : links) {
        for (const Object* found : store.WithKey(link->toKey)) {
          const Object& target = *found;
          if (!link->toRevision.empty() && target.revision != link->toRevision) continue;
          if (const std::string toType = EndType(*link, "toType"); !toType.empty() && target.type != toType) continue;
          visit(target);
        }
      }
    }
  };
  for (const Object* object : start) visit(*object);
  for (const auto& [type, key, revision] : chosen) store.Find(type, key, revision)->attributes["PROJECT_ID"] = project;
  return OkReply("<Authorized>" + std::to_string(chosen.size()) + "</Authorized>");
}

inline void RegisterObjectHandlers(PdmServer& server) {
  server.Handle("CreateObj", AnswerCreateObj);
  server.Handle("UpdateObj", AnswerUpdateObj);
  server.Handle("DeleteObj", AnswerDeleteObj);
  server.Handle("CreateLink", AnswerCreateLink);
  server.Handle("UpdateLink", AnswerUpdateLink);
  server.Handle("DeleteLink", AnswerDeleteLink);
  server.Handle("DoesObjectExist", AnswerDoesObjectExist);
  server.Handle("CreateRootItem", AnswerCreateRootItem);
  for (const char* kind : {"DOC", "ITEM", "FOLDER"}) {
    server.Handle(std::string(kind) + "_DeleteChildren", AnswerDeleteChildren);
    server.Handle(std::string(kind) + "_AuthorizeToProject", AnswerAuthorizeToProject);
  }
  for (const char* kind : {"DOC", "ITEM"}) {
    server.Handle(std::string(kind) + "_CheckIn", AnswerObjectCheckIn);
    server.Handle(std::string(kind) + "_CheckOut", AnswerObjectCheckOut);
  }
}

}  // namespace pdmserver::object_handlers
