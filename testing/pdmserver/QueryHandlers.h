// The stateful test server's answer to "HalvoQuery": the objects of the store whose type is the
// searched table ("FILE" finds objects of type "File" or "FILE", and the registered datasets, type
// "Dataset", whose FILE.FILE_ID and FILE.VERSION are their own key and revision), filtered by the
// request's simple conditions, one z:row per object with one attribute per selected field that the
// object has. Each file is listed once: the File object of a dataset's key and revision, which the
// file update keeps to record where the dataset's bytes lie, is not listed beside the dataset.
//
// A field "TABLE.NAME" is read from the object's attributes ("NAME", else "TABLE.NAME"), else from
// its own fields (KEY or TABLE_KEY: the key, REVISION, NAME or TABLE_NAME: the name, STATUS, OWNER).
// Conditions: EQU, NEQ and LIKE ("%" any text), joined by AND / OR with brackets; conditions on
// linked objects are not served (Failed). A FILE query on the area of an AREA object whose attribute "READABLE" is "0"
// fails, as a server answers an area the user may not read.
//
// "QueryCollectionWorkspace": one z:row per IN_OBJECT the store holds (IN_OBJECT id "ITEM", "DOC"
// or "FILE"; its ATTRS give the key and the revision as ATTR id="T.T_KEY" and id="T.REVISION", for
// FILE "FILE.FILE_ID" and "FILE.VERSION"), in request order, with the SelectFields as attributes in
// their order: the key and revision fields the object's own, the others read as HalvoQuery reads
// them; objects the store lacks, and IN_OBJECTs without both values, give no row.
#pragma once

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "testing/pdmserver/PdmServer.h"
#include "testing/pdmserver/Store.h"

namespace pdmserver {

namespace queryhandlers {

inline std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

inline std::optional<std::string> FieldOf(const Object& object, const std::string& field) {
  if (object.type == "Dataset" && field == "FILE.FILE_ID") return object.key;
  if (object.type == "Dataset" && field == "FILE.VERSION") return object.revision;
  std::string table, name = field;
  if (std::size_t dot = field.find('.'); dot != std::string::npos) {
    table = field.substr(0, dot);
    name = field.substr(dot + 1);
  }
  if (auto it = object.attributes.find(name); it != object.attributes.end()) return it->second;
  if (auto it = object.attributes.find(field); it != object.attributes.end()) return it->second;
  if (name == "KEY" || (!table.empty() && name == table + "_KEY")) return object.key;
  if (name == "REVISION") return object.revision;
  if ((name == "NAME" || (!table.empty() && name == table + "_NAME")) && !object.name.empty()) return object.name;
  if (name == "STATUS" && !object.status.empty()) return object.status;
  if (name == "OWNER" && !object.owner.empty()) return object.owner;
  return std::nullopt;
}

inline bool Like(const std::string& text, const std::string& pattern) {
  std::size_t star = pattern.find('%');
  if (star == std::string::npos) return text == pattern;
  std::string head = pattern.substr(0, star);
  if (text.compare(0, head.size(), head) != 0) return false;
  std::string rest = pattern.substr(star + 1);
  for (std::size_t at = head.size(); at <= text.size(); ++at)
    if (Like(text.substr(at), rest)) return true;
  return false;
}

// A token of the condition expression.
struct Token {
  std::string op;  // "(", ")", "AND", "OR", or "" for a condition
  std::string field, condition, value;
};

// Recursive descent over the tokens: or := and {OR and}; and := primary {[AND] primary}.
struct Evaluator {
  const std::vector<Token>& tokens;
  const Object& object;
  std::size_t at = 0;
  std::string error;

  bool Primary() {
    if (at >= tokens.size()) {
      error = "condition ends too early";
      return false;
    }
    const Token& t = tokens[at++];
    if (t.op == "(") {
      bool value = Or();
      if (at < tokens.size() && tokens[at].op == ")") ++at;
      else error = "missing )";
      return value;
    }
    if (!t.op.empty()) {
      error = "unexpected " + t.op;
      return false;
    }
    std::string actual = FieldOf(object, t.field).value_or("");
    if (t.condition == "EQU") return actual == t.value;
    if (t.condition == "NEQ") return actual != t.value;
    if (t.condition == "LIKE") return Like(actual, t.value);
    error = "unknown condition " + t.condition;
    return false;
  }
  bool And() {
    bool value = Primary();
    while (at < tokens.size() && tokens[at].op != ")" && tokens[at].op != "OR") {
      if (tokens[at].op == "AND") ++at;
      bool next = Primary();
      value = value && next;
    }
    return value;
  }
  bool Or() {
    bool value = And();
    while (at < tokens.size() && tokens[at].op == "OR") {
      ++at;
      bool next = And();
      value = value || next;
    }
    return value;
  }
};

// The objects a condition `field` EQU `value` finds through the store's indexes, of every type,
// in no order (a few more may come: each is judged by the conditions after); nullopt when the
// field is one the indexes do not answer (a revision).
inline std::optional<std::vector<const Object*>> FoundBy(Store& store, const std::string& field,
                                                         const std::string& value) {
  if (value.empty() || field == "FILE.VERSION") return std::nullopt;  // a dataset's version is its revision
  std::string table, name = field;
  if (std::size_t dot = field.find('.'); dot != std::string::npos) {
    table = field.substr(0, dot);
    name = field.substr(dot + 1);
  }
  if (name == "REVISION") return std::nullopt;
  std::vector<const Object*> found;
  auto add = [&found](std::vector<const Object*> objects) { found.insert(found.end(), objects.begin(), objects.end()); };
  add(store.WithAttribute(name, value));
  if (field != name) add(store.WithAttribute(field, value));
  if (field == "FILE.FILE_ID" || name == "KEY" || (!table.empty() && name == table + "_KEY")) add(store.WithKey(value));
  if (name == "NAME" || (!table.empty() && name == table + "_NAME")) add(store.WithField(Field::Name, value));
  if (name == "STATUS") add(store.WithField(Field::Status, value));
  if (name == "OWNER") add(store.WithField(Field::Owner, value));
  return found;
}

// The objects of the types `queried` picks, in store order, that may satisfy the condition tokens:
// when the conditions are all joined by AND, those one of its EQU conditions finds through the
// store's indexes; otherwise (or when the conditions cannot be judged: their error is the answer)
// every object of those types.
template <class Queried>
std::vector<const Object*> QueryCandidates(Store& store, const std::vector<Token>& tokens, Queried queried) {
  const Object blank;
  Evaluator trial{tokens, blank, 0, {}};
  trial.Or();
  const bool judged = trial.error.empty() && trial.at == tokens.size();
  const bool joined = std::none_of(tokens.begin(), tokens.end(), [](const Token& t) { return t.op == "OR"; });
  if (judged && joined) {
    for (const Token& t : tokens) {
      if (!t.op.empty() || t.condition != "EQU") continue;
      std::optional<std::vector<const Object*>> found = FoundBy(store, t.field, t.value);
      if (!found) continue;
      std::erase_if(*found, [&queried](const Object* o) { return !queried(o->type); });
      std::sort(found->begin(), found->end(), Store::StoreOrder());
      found->erase(std::unique(found->begin(), found->end()), found->end());
      return std::move(*found);
    }
  }
  std::vector<const Object*> all;
  for (const std::string& type : store.Types()) {
    if (!queried(type)) continue;
    std::vector<const Object*> ofType = store.OfType(type);
    all.insert(all.end(), ofType.begin(), ofType.end());
  }
  return all;
}

inline std::string AnswerHalvoQuery(const pugi::xml_node& method, Context& context) {
  std::string table = method.child("QUERIED_OBJECTS_LINKS").child("Object").attribute("title").value();
  if (table.empty()) return FailedReply("E-QUERY-NO-OBJECT", "The query names no object.");
  std::vector<std::string> fields;
  for (pugi::xml_node field : method.child("SelectFields").children()) fields.push_back(field.name());

  std::vector<Token> tokens;
  for (pugi::xml_node condition : method.children("SimpleCondition")) {
    std::string relation = Upper(condition.child_value("Relation"));
    if (!relation.empty()) tokens.push_back({relation, {}, {}, {}});
    if (condition.child("Link") && *condition.child_value("Link"))
      return FailedReply("E-QUERY-LINK", "Conditions on linked objects are not served here.");
    if (condition.child("Object"))
      tokens.push_back({"", condition.child_value("Field"), condition.child_value("Condition"),
                        condition.child_value("Value")});
  }

  // An area the user may not read.
  auto isArea = [](const std::string& type) { return Upper(type) == "AREA"; };
  if (Upper(table) == "FILE") {
    for (const Token& t : tokens) {
      if (t.field != "FILE.AREA_KEY") continue;
      const std::vector<Token> areaKey{{"", "AREA.AREA_KEY", "EQU", t.value}};
      for (const Object* area : QueryCandidates(context.store, areaKey, isArea)) {
        if (FieldOf(*area, "AREA.AREA_KEY").value_or("") != t.value) continue;
        if (FieldOf(*area, "AREA.READABLE").value_or("1") == "0")
          return FailedReply("E-AREA-ACCESS", "The area " + t.value + " may not be read.");
      }
    }
  }

  std::string rows;
  const std::string queriedTable = Upper(table);
  auto queried = [&queriedTable](const std::string& type) {
    // "FILE" also finds the registered files, the datasets.
    return Upper(type) == queriedTable || (queriedTable == "FILE" && type == "Dataset");
  };
  for (const Object* object : QueryCandidates(context.store, tokens, queried)) {
    if (queriedTable == "FILE" && object->type != "Dataset" &&
        context.store.Find("Dataset", object->key, object->revision))
      continue;  // the record of where a dataset's bytes lie: the dataset is the file's row
    if (!tokens.empty()) {
      Evaluator evaluator{tokens, *object, 0, {}};
      bool match = evaluator.Or();
      if (!evaluator.error.empty() || evaluator.at != tokens.size())
        return FailedReply("E-QUERY-CONDITION", evaluator.error.empty() ? "unbalanced condition" : evaluator.error);
      if (!match) continue;
    }
    std::string row = "<z:row";
    std::vector<std::string> names = fields;
    if (names.empty())
      for (const auto& [name, value] : object->attributes) names.push_back(Upper(table) + "." + name);
    for (const std::string& field : names)
      if (std::optional<std::string> value = FieldOf(*object, field))
        row += " " + field + "=\"" + XmlEscape(*value) + "\"";
    rows += row + "/>";
  }
  return OkReply(
      "<xml xmlns:s=\"uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882\" xmlns:rs=\"urn:schemas-microsoft-com:rowset\" "
      "xmlns:z=\"#RowsetSchema\"><rs:data>" + rows + "</rs:data></xml>");
}

inline std::string AnswerQueryCollectionWorkspace(const pugi::xml_node& method, Context& context) {
  std::vector<std::string> fields;
  for (pugi::xml_node field : method.child("SelectFields").children()) fields.push_back(field.name());
  std::string rows;
  for (pugi::xml_node in : method.children("IN_OBJECT")) {
    const std::string kind = in.attribute("id").value();
    const char* type = kind == "ITEM" ? "Item" : kind == "DOC" ? "Document" : kind == "FILE" ? "File" : nullptr;
    if (!type) continue;
    std::string key, revision;
    for (pugi::xml_node attr : in.child("ATTRS").children("ATTR")) {
      const std::string id = attr.attribute("id").value();
      if (id == kind + "." + kind + "_KEY" || id == kind + ".FILE_ID") key = attr.attribute("value").value();
      if (id == kind + ".REVISION" || id == kind + ".VERSION") revision = attr.attribute("value").value();
    }
    if (key.empty() || revision.empty()) continue;
    const Object* object = context.store.Find(type, key, revision);
    if (!object) continue;
    std::string row = "<z:row";
    for (const std::string& field : fields) {
      // The key and the revision are the object's own (an attribute of that name may be stale).
      std::optional<std::string> value;
      if (field == kind + "." + kind + "_KEY" || field == kind + ".FILE_ID") value = object->key;
      else if (field == kind + ".REVISION" || field == kind + ".VERSION") value = object->revision;
      else value = FieldOf(*object, field);
      if (value) row += " " + field + "=\"" + XmlEscape(*value) + "\"";
    }
    rows += row + "/>";
  }
  return OkReply(
      "<xml xmlns:s=\"uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882\" xmlns:rs=\"urn:schemas-microsoft-com:rowset\" "
      "xmlns:z=\"#RowsetSchema\"><rs:data>" + rows + "</rs:data></xml>");
}

}  // namespace queryhandlers

// Registers the "HalvoQuery" and "QueryCollectionWorkspace" handlers.
inline void RegisterQueryHandlers(PdmServer& server) {
  server.Handle("HalvoQuery", &queryhandlers::AnswerHalvoQuery);
  server.Handle("QueryCollectionWorkspace", &queryhandlers::AnswerQueryCollectionWorkspace);
}

}  // namespace pdmserver
