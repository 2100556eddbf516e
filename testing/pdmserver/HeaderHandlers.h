// Stateful answers of the PDM test server for the header requests, over its store:
//   "SyncCadHeader"        one FILE element per dataset whose name matches the request's FileName
//                          (without regard to case), in store order;
//   "SyncCadHeaderLatest"  the same, only the dataset of the newest document revision;
//   "SetMainItem"          marks the item (key and revision) as main item ("Yes") or not ("No").
//
// Store layout read here:
//   Dataset  key, revision, name (the file name), lockedBy; attributes "doc" and "docRevision" name
//            its document, "PROJECT_ID" its project, and every attribute "FILE.X" becomes the FILE
//            element's attribute X (AllowDocDatasetEdit, AuthorizedForProject, Server, ...).
//   Document key, revision, name, status; its other attributes go onto DOC as they are.
//   Item     key, revision, name, status; attributes "doc" and "docRevision" link it to its
//            document; ORIGINATING_ITEM, CAD_INSTANCE_NAME and ORIGINATING_APP go onto ITEM.
// A FILE's HeaderDoesNotMatch is "true" when the request carries a header whose DSET_KEY or
// dataset REVISION differs from the first dataset found.
//
// Registered by the stateful mode with the basic handlers, through the server's public Handle API.
#pragma once

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "testing/pdmserver/PdmServer.h"

namespace pdmserver::header_handlers {

inline std::string UpperAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

inline std::string Attr(const std::string& name, const std::string& value) {
  return " " + name + "=\"" + pdmserver::XmlEscape(value) + "\"";
}

inline std::string FileElementOf(pdmserver::Store& store, const pdmserver::Object& dataset) {
  std::string fileAttrs;
  for (const auto& [name, value] : dataset.attributes) {
    if (name.rfind("FILE.", 0) == 0) fileAttrs += Attr(name.substr(5), value);
  }
  std::string out = "<FILE" + fileAttrs + ">";
  auto at = [&](const char* key) {
    auto it = dataset.attributes.find(key);
    return it == dataset.attributes.end() ? std::string() : it->second;
  };
  const std::string docKey = at("doc"), docRevision = at("docRevision");
  if (pdmserver::Object* doc = store.Find("Document", docKey, docRevision)) {
    out += "<DOC" + Attr("DOC_KEY", doc->key) + Attr("REVISION", doc->revision) + Attr("STATUS", doc->status) +
           Attr("DOC_NAME", doc->name);
    for (const auto& [name, value] : doc->attributes) out += Attr(name, value);
    out += "/>";
  }
  out += "<DATASET" + Attr("DSET_KEY", dataset.key) + Attr("REVISION", dataset.revision) +
         Attr("DSET_NAME", dataset.name) + Attr("LOCKED_BY", dataset.lockedBy) + Attr("PROJECT_ID", at("PROJECT_ID")) +
         "/>";
  for (const pdmserver::Object* o : store.Objects()) {
    if (o->type != "Item") continue;
    auto d = o->attributes.find("doc");
    auto r = o->attributes.find("docRevision");
    if (d == o->attributes.end() || d->second != docKey || r == o->attributes.end() || r->second != docRevision)
      continue;
    out += "<ITEM" + Attr("ITEM_KEY", o->key) + Attr("REVISION", o->revision) + Attr("STATUS", o->status) +
           Attr("ITEM_NAME", o->name);
    for (const char* name : {"ORIGINATING_ITEM", "CAD_INSTANCE_NAME", "ORIGINATING_APP"}) {
      auto it = o->attributes.find(name);
      if (it != o->attributes.end()) out += Attr(name, it->second);
    }
    out += "/>";
  }
  return out + "</FILE>";
}

inline std::string AnswerSync(const pugi::xml_node& method, pdmserver::Context& context, bool latest) {
  const std::string wanted = UpperAscii(method.child("FileName").text().as_string());
  std::vector<const pdmserver::Object*> datasets;
  for (const pdmserver::Object* o : context.store.Objects()) {
    if (o->type == "Dataset" && UpperAscii(o->name) == wanted) datasets.push_back(o);
  }
  if (latest && datasets.size() > 1) {
    auto docRevision = [](const pdmserver::Object* o) {
      auto it = o->attributes.find("docRevision");
      return it == o->attributes.end() ? std::string() : it->second;
    };
    const pdmserver::Object* newest = *std::max_element(
        datasets.begin(), datasets.end(), [&](auto* a, auto* b) { return docRevision(a) < docRevision(b); });
    datasets = {newest};
  }
  std::string result;
  for (const pdmserver::Object* d : datasets) result += FileElementOf(context.store, *d);
  pugi::xml_node header = method.child("PdmDocHeader");
  if (header && !datasets.empty()) {
    pugi::xml_node dset = header.child("DATASET");
    bool matches = std::string(dset.child("DSET_KEY").text().as_string()) == datasets.front()->key &&
                   std::string(dset.child("REVISION").text().as_string()) == datasets.front()->revision;
    if (!matches) result += "<HeaderDoesNotMatch>true</HeaderDoesNotMatch>";
  }
  return pdmserver::OkReply(result);
}

inline std::string AnswerSetMainItem(const pugi::xml_node& method, pdmserver::Context& context) {
  std::string key, revision, mark;
  for (pugi::xml_node attr : method.child("IN_OBJECT").child("ATTRS").children("ATTR")) {
    std::string id = attr.attribute("id").as_string();
    if (id == "ITEM.ITEM_KEY") key = attr.attribute("value").as_string();
    if (id == "ITEM.REVISION") revision = attr.attribute("value").as_string();
    if (id == "ITEM.ORIGINATING_ITEM") mark = attr.attribute("value").as_string();
  }
  pdmserver::Object* item = context.store.Find("Item", key, revision);
  if (item == nullptr) return pdmserver::FailedReply("E-TEST-NO_ITEM", "No item '" + key + "' revision '" + revision + "'");
  if (mark != "Yes" && mark != "No") return pdmserver::FailedReply("E-TEST-BAD_MARK", "A main-item mark is Yes or No");
  item->attributes["ORIGINATING_ITEM"] = mark;
  return pdmserver::OkReply("");
}

inline void RegisterHeaderHandlers(pdmserver::PdmServer& server) {
  server.Handle("SyncCadHeader", [](const pugi::xml_node& m, pdmserver::Context& c) { return AnswerSync(m, c, false); });
  server.Handle("SyncCadHeaderLatest",
                [](const pugi::xml_node& m, pdmserver::Context& c) { return AnswerSync(m, c, true); });
  server.Handle("SetMainItem", AnswerSetMainItem);
}

}  // namespace pdmserver::header_handlers
