// Stateful answer of the PDM test server for the part list, over its store:
//
//   "HalvoPartList"  IN_OBJECT ITEM (ITEM.ITEM_KEY, ITEM.REVISION), SelectFields, PARAMS Mode "WIP"
//                    and Date (MM/DD/YYYY): one z:row per child of the item, in the order its links
//                    were made. The children are the items that links of type "PART_LIST" lead to
//                    from the item revision (CreateLink between two ITEMs makes them); a row holds
//                    the selected fields that are not null: ITEM.F from the child item (its key,
//                    revision, ITEM_NAME, STATUS, attributes) and CHILD_LINKS.F from the link's
//                    field "CHILD_LINKS.F" (or "F"). Only the first level is answered: a child's own
//                    children are in its own part list.
// Refusals: E-TEST-NO_SESSION, E-TEST-NO_OBJECT (no such item), E-TEST-BAD_REQUEST (a mode other
// than WIP, a date not written MM/DD/YYYY).
#pragma once

#include <pugixml.hpp>

#include <cctype>
#include <optional>
#include <string>

#include "testing/pdmserver/ObjectHandlers.h"

namespace pdmserver::partlist_handlers {

inline bool IsDateText(const std::string& text) {
  if (text.size() != 10 || text[2] != '/' || text[5] != '/') return false;
  for (std::size_t i : {0, 1, 3, 4, 6, 7, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

inline std::optional<std::string> LinkField(const Link& link, const std::string& field) {
  if (auto it = link.attributes.find("CHILD_LINKS." + field); it != link.attributes.end()) return it->second;
  if (auto it = link.attributes.find(field); it != link.attributes.end()) return it->second;
  return std::nullopt;
}

inline std::string AnswerHalvoPartList(const pugi::xml_node& method, Context& context) {
  std::string user;
  if (std::string refusal = object_handlers::RequireSession(context, &user); !refusal.empty()) return refusal;
  const std::string key = checkout_handlers::InAttr(method, "ITEM", "ITEM.ITEM_KEY");
  const std::string revision = checkout_handlers::InAttr(method, "ITEM", "ITEM.REVISION");
  const std::string mode = checkout_handlers::Param(method, "Mode"), date = checkout_handlers::Param(method, "Date");
  if (mode != "WIP") return FailedReply("E-TEST-BAD_REQUEST", "The part list is served in mode WIP, not '" + mode + "'.");
  if (!IsDateText(date)) return FailedReply("E-TEST-BAD_REQUEST", "The date '" + date + "' is not MM/DD/YYYY.");
  Store& store = context.store;
  if (!store.Find("Item", key, revision))
    return FailedReply("E-TEST-NO_OBJECT", "No ITEM '" + key + "' revision '" + revision + "'.");
  std::vector<std::string> fields;
  for (pugi::xml_node f : method.child("SelectFields").children()) fields.push_back(f.name());
  const object_handlers::Kind items = object_handlers::KindOf("ITEM");
  std::string rows;
  for (const Link* link : store.LinksFrom(key, revision)) {
    if (link->type != "PART_LIST") continue;
    const Object* child = store.Find("Item", link->toKey, link->toRevision);
    if (!child) continue;
    std::string row = "<z:row";
    for (const std::string& field : fields) {
      std::optional<std::string> value;
      if (field.rfind("ITEM.", 0) == 0) value = object_handlers::FieldOf(*child, items, field.substr(5));
      else if (field.rfind("CHILD_LINKS.", 0) == 0) value = LinkField(*link, field.substr(12));
      if (value) row += header_handlers::Attr(field, *value);
    }
    rows += row + "/>";
  }
  return checkout_handlers::Rowset(rows);
}

inline void RegisterPartListHandlers(PdmServer& server) { server.Handle("HalvoPartList", AnswerHalvoPartList); }

}  // namespace pdmserver::partlist_handlers
