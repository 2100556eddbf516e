// Stateful answers of the PDM test server for the header requests, over its store:
//   "SyncCadHeader"        one FILE element per dataset whose name matches the request's FileName
//                          (without regard to case), in store order, except that the dataset the
//                          request's header names comes first;
//   "SyncCadHeaderLatest"  the same, only the dataset of the newest document revision;
//   "SetMainItem"          marks the item (key and revision) as main item ("Yes") or not ("No").
//
// Store layout read here:
//   Dataset  key, revision, name (the file name), lockedBy (the owner); attributes "doc" and
//            "docRevision" name its document revision, "PROJECT_ID" its project, and every attribute
//            "FILE.X" becomes the FILE element's attribute X (AllowDocDatasetEdit, Server, ...).
//   Document key, revision, name, status; EO_ID (answered on DOC) is the one stored with it, else
//            the process not COMPLETED that it is attached to; "deniedUsers" (a comma-separated list) names the users
//            who may not change it (check it out or in, change its owner). Its other attributes
//            go onto DOC without a "DOC." prefix, each name once (the requests store a field
//            once, under its bare name: see SetField; in a store filled by hand that holds both,
//            the bare name's value is sent); attributes whose names begin with a lower-case letter are the
//            server's own, and names that cannot be XML attribute names are not sent.
//   Item     key, revision, name, status; attributes "doc" and "docRevision" link it to its
//            document revision, and so does a link of type "DOC_ITEM" from the document revision
//            to the item (the check-out copies a document's item links so); ORIGINATING_ITEM,
//            CAD_INSTANCE_NAME and ORIGINATING_APP go onto ITEM.
//
// The rights of the requesting user ("//Session/User" of the request) go onto FILE unless the
// dataset carries the attribute itself:
//   AllowDocDatasetEdit      "true" when the document is UNDEFINED, the dataset has no owner or the
//                            user owns it, the user is not denied the document and the document is
//                            under no business process (whatever the dataset carries);
//   AuthorizedForProject     "true";
//   LatestUndefinedExist     "true" when a newer revision of the document is UNDEFINED;
//   LatestUndefinedEditable  "true" when the newest such revision's dataset has no owner or the user
//                            owns it, and the user is not denied the document.
// HeaderDoesNotMatch is "true" when the request carries a header whose dataset (DSET_KEY and
// REVISION) is none of the datasets found.
//
// Revisions: a document or item revision is letters with an optional ".n" ("A", "A.1", "B"); a
// major change gives the next letters ("A.1" -> "B", "Z" -> "AA"), a minor one the next n ("A" ->
// "A.1"). Dataset revisions are numbers ("1", "2").
//
// Registered by the stateful mode with the basic handlers, through the server's public Handle API.
#pragma once

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/pdmserver/PdmServer.h"

namespace pdmserver::header_handlers {

using pdmserver::UpperAscii;

// Whether a name can stand as an XML attribute name (ASCII letters, digits, "_", "-", ".", not
// beginning with a digit, "-" or ".").
inline bool IsXmlName(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) || name[0] == '-' || name[0] == '.')
    return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
  return true;
}

inline std::string Attr(const std::string& name, const std::string& value) {
  return " " + name + "=\"" + pdmserver::XmlEscape(value) + "\"";
}

// The user a request names in its session block ("" without one).
inline std::string SessionUser(const pdmserver::Context& context) {
  return context.request.select_node("//Session/User").node().text().as_string();
}

inline std::string AttributeOf(const pdmserver::Object& object, const char* name) {
  auto it = object.attributes.find(name);
  return it == object.attributes.end() ? std::string() : it->second;
}

// A field of a document: its bare name (as the requests store it, see SetField), else the name
// with "DOC." (as a store filled by hand may hold it).
inline std::string DocumentField(const pdmserver::Object& document, const std::string& name) {
  auto it = document.attributes.find(name);
  if (it == document.attributes.end()) it = document.attributes.find("DOC." + name);
  return it == document.attributes.end() ? std::string() : it->second;
}

// ---- revisions ----------------------------------------------------------------------------------------

struct RevisionParts {
  std::string letters;
  long minor = 0;
};

inline RevisionParts SplitRevision(const std::string& revision) {
  RevisionParts parts;
  std::size_t dot = revision.find('.');
  parts.letters = revision.substr(0, dot);
  if (dot != std::string::npos) parts.minor = std::strtol(revision.c_str() + dot + 1, nullptr, 10);
  return parts;
}

// Whether revision a comes before b: by the letters (shorter first, then alphabetically), then by
// the minor number. Numbers ("1", "10") compare by length first, so they order as numbers too.
inline bool RevisionLess(const std::string& a, const std::string& b) {
  RevisionParts x = SplitRevision(a), y = SplitRevision(b);
  if (x.letters.size() != y.letters.size()) return x.letters.size() < y.letters.size();
  if (x.letters != y.letters) return x.letters < y.letters;
  return x.minor < y.minor;
}

inline std::string NextRevision(const std::string& revision, bool major) {
  RevisionParts parts = SplitRevision(revision);
  if (!major) return parts.letters + "." + std::to_string(parts.minor + 1);
  if (parts.letters.empty()) return "A";
  std::string letters = parts.letters;
  int at = static_cast<int>(letters.size()) - 1;
  for (; at >= 0; --at) {
    if (letters[at] != 'Z') {
      ++letters[at];
      break;
    }
    letters[at] = 'A';
  }
  if (at < 0) letters.insert(letters.begin(), 'A');
  return letters;
}

// The revisions of one document (or item) key, oldest first.
inline std::vector<pdmserver::Object*> RevisionsOf(pdmserver::Store& store, std::string_view type,
                                                   std::string_view key) {
  std::vector<pdmserver::Object*> revisions = store.FindAll(type, key);
  std::sort(revisions.begin(), revisions.end(),
            [](const pdmserver::Object* a, const pdmserver::Object* b) { return RevisionLess(a->revision, b->revision); });
  return revisions;
}

// The dataset of a document revision, or null: its own file's, before one in neutral format made
// from it (attribute "neutral").
inline pdmserver::Object* DatasetOf(pdmserver::Store& store, const std::string& docKey, const std::string& docRevision) {
  pdmserver::Object* neutral = nullptr;
  for (pdmserver::Object* o : store.Naming(pdmserver::Reference::Document, "Dataset", docKey, docRevision)) {
    if (AttributeOf(*o, "neutral") != "true") return o;
    if (!neutral) neutral = o;
  }
  return neutral;
}

// ---- rights ---------------------------------------------------------------------------------------------

// The business process a document revision is under, "" for none: the EO_ID stored with it, else
// the process it is attached to (an "EO_ATTACHED" link) that is not COMPLETED.
inline std::string EoIdOf(pdmserver::Store& store, const pdmserver::Object& document) {
  if (std::string stored = DocumentField(document, "EO_ID"); !stored.empty()) return stored;
  for (const pdmserver::Link* link : store.LinksTo(document.key, document.revision)) {
    if (link->type != "EO_ATTACHED") continue;
    auto type = link->attributes.find("type");
    if (type != link->attributes.end() && type->second != "Document") continue;
    const pdmserver::Object* process = store.Find("EO", link->fromKey, link->fromRevision);
    if (process && process->status != "COMPLETED") return link->fromKey;
  }
  return {};
}

// Whether the document's "deniedUsers" names the user.
inline bool IsDenied(const pdmserver::Object& document, const std::string& user) {
  std::string list = AttributeOf(document, "deniedUsers");
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(start, end - start);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (!name.empty() && name == user) return true;
    start = end + 1;
  }
  return false;
}

// Whether the user may work on a dataset: it has no owner, or the user owns it.
inline bool MayOwn(const pdmserver::Object& dataset, const std::string& user) {
  return dataset.lockedBy.empty() || dataset.lockedBy == user;
}

// Why the user may not change a dataset revision (its bytes, its fields) or a document revision
// (its fields), or nothing when it may: another user holds the dataset (E-TEST-LOCKED, naming the
// holder), the document's "deniedUsers" names the user (E-TEST-NO_PERMISSION), or the document
// revision is not in work: RELEASED, UNDER_CHANGE or SUPERSEDED (E-TEST-NOT_CHECKED_OUT, naming the
// dataset, the document revision and its status). A document's dataset is its own file's
// (DatasetOf); a dataset's document the one its "doc" and "docRevision" name, else `document` when
// given (a dataset yet to be made under it). A dataset without a document is judged by its holder
// alone; a dataset held by nobody whose document is UNDEFINED is the user's to change.
struct ChangeRefusal {
  std::string id;
  std::string text;
};
inline std::optional<ChangeRefusal> RefusalToChange(pdmserver::Store& store, const pdmserver::Object& object,
                                                    const std::string& user,
                                                    const pdmserver::Object* document = nullptr) {
  const pdmserver::Object* dataset = nullptr;
  const pdmserver::Object* doc = document;
  if (object.type == "Document") {
    doc = &object;
    dataset = DatasetOf(store, object.key, object.revision);
  } else {
    dataset = &object;
    if (const pdmserver::Object* own =
            store.Find("Document", AttributeOf(object, "doc"), AttributeOf(object, "docRevision")))
      doc = own;
  }
  auto datasetText = [&] {
    return dataset ? "'" + dataset->name + "' (dataset '" + dataset->key + "' revision '" + dataset->revision + "')"
                   : std::string("'" + object.name + "'");
  };
  if (dataset && !MayOwn(*dataset, user))
    return ChangeRefusal{"E-TEST-LOCKED", datasetText() + " is held by user '" + dataset->lockedBy + "'."};
  if (!doc) return std::nullopt;
  const std::string ofDocument = "Document '" + doc->key + "' revision '" + doc->revision + "'";
  if (IsDenied(*doc, user))
    return ChangeRefusal{"E-TEST-NO_PERMISSION", "User '" + user + "' may not change " + ofDocument + "."};
  if (doc->status != "UNDEFINED")
    return ChangeRefusal{"E-TEST-NOT_CHECKED_OUT",
                         (dataset ? datasetText() + " belongs to " : std::string()) + ofDocument + ", which is " +
                             doc->status + ", not checked out."};
  return std::nullopt;
}

// ---- the last registration --------------------------------------------------------------------------

// What the last registration the server accepted from a user created or updated is kept in the store
// (so a request that fails takes it back with the rest): an object of this type keyed by the user,
// whose attributes name each dataset key with its revision.
inline constexpr const char* kLastRegistration = "LastRegistration";

// Keeps the datasets (key to revision) as the user's last registration, in place of the one before.
inline void KeepLastRegistration(pdmserver::Store& store, const std::string& user,
                                 std::map<std::string, std::string> datasets) {
  if (user.empty()) return;
  store.Put({kLastRegistration, user, "", user, "", "", "", "", std::move(datasets)});
}

// The user's last registration, or null. Looked up once for many datasets: it names every dataset
// the registration sent.
inline const pdmserver::Object* LastRegistrationOf(pdmserver::Store& store, const std::string& user) {
  return user.empty() ? nullptr : store.Find(kLastRegistration, user, "");
}

// Whether the registration (LastRegistrationOf, may be null) created or updated that dataset revision.
inline bool Registers(const pdmserver::Object* registration, const pdmserver::Object& dataset) {
  if (!registration) return false;
  auto it = registration->attributes.find(dataset.key);
  return it != registration->attributes.end() && it->second == dataset.revision;
}

// The newest revision of the document that is RELEASED or UNDER_CHANGE (what DOC_LatestReleased
// answers), or null.
inline pdmserver::Object* LatestReleased(pdmserver::Store& store, const std::string& key) {
  std::vector<pdmserver::Object*> revisions = RevisionsOf(store, "Document", key);
  for (auto it = revisions.rbegin(); it != revisions.rend(); ++it)
    if ((*it)->status == "RELEASED" || (*it)->status == "UNDER_CHANGE") return *it;
  return nullptr;
}

// The newest revision of the document that is newer than `revision` and UNDEFINED, or null.
inline pdmserver::Object* NewerUndefinedRevision(pdmserver::Store& store, const std::string& key,
                                                 const std::string& revision) {
  std::vector<pdmserver::Object*> revisions = RevisionsOf(store, "Document", key);
  for (auto it = revisions.rbegin(); it != revisions.rend(); ++it) {
    if (!RevisionLess(revision, (*it)->revision)) break;
    if ((*it)->status == "UNDEFINED") return *it;
  }
  return nullptr;
}

// The FILE attributes of the user's rights on a dataset, as name="value" pairs.
inline std::vector<std::pair<std::string, std::string>> RightsOf(pdmserver::Store& store,
                                                                 const pdmserver::Object& dataset,
                                                                 const std::string& user) {
  const std::string docKey = AttributeOf(dataset, "doc"), docRevision = AttributeOf(dataset, "docRevision");
  const pdmserver::Object* doc = store.Find("Document", docKey, docRevision);
  bool denied = doc && IsDenied(*doc, user);
  // A document under a business process is not to be edited.
  bool editable = doc && doc->status == "UNDEFINED" && MayOwn(dataset, user) && !denied && EoIdOf(store, *doc).empty();
  pdmserver::Object* newer = doc ? NewerUndefinedRevision(store, docKey, docRevision) : nullptr;
  const pdmserver::Object* newerDataset = newer ? DatasetOf(store, newer->key, newer->revision) : nullptr;
  bool newerEditable = newer && !denied && (!newerDataset || MayOwn(*newerDataset, user));
  return {{"AllowDocDatasetEdit", editable ? "true" : "false"},
          {"AuthorizedForProject", "true"},
          {"LatestUndefinedExist", newer ? "true" : "false"},
          {"LatestUndefinedEditable", newerEditable ? "true" : "false"}};
}

// ---- the FILE element -------------------------------------------------------------------------------------

// The objects of a type linked to the document revision, in store order: those whose attributes
// "doc" and "docRevision" name it, and those a "DOC_ITEM" link from it leads to.
inline std::vector<pdmserver::Object*> LinkedTo(pdmserver::Store& store, std::string_view type,
                                                const std::string& docKey, const std::string& docRevision) {
  std::vector<pdmserver::Object*> linked = store.Naming(pdmserver::Reference::Document, type, docKey, docRevision);
  bool byLink = false;
  for (const pdmserver::Link* link : store.LinksFrom(docKey, docRevision)) {
    if (link->type != "DOC_ITEM") continue;
    if (pdmserver::Object* o = store.Find(type, link->toKey, link->toRevision)) {
      linked.push_back(o);
      byLink = true;
    }
  }
  if (byLink) {
    std::sort(linked.begin(), linked.end(), pdmserver::Store::StoreOrder());
    linked.erase(std::unique(linked.begin(), linked.end()), linked.end());
  }
  return linked;
}

// One FILE element for a dataset; `extra` (WHY elements, ...) goes at its end.
inline std::string FileElementOf(pdmserver::Store& store, const pdmserver::Object& dataset,
                                 const std::string& user = {}, const std::string& extra = {}) {
  const std::string docKey = AttributeOf(dataset, "doc"), docRevision = AttributeOf(dataset, "docRevision");
  pdmserver::Object* doc = store.Find("Document", docKey, docRevision);
  const std::string eoId = doc ? EoIdOf(store, *doc) : std::string();
  std::string fileAttrs;
  for (const auto& [name, value] : dataset.attributes) {
    // A right the dataset carries by hand does not open a document under a business process.
    if (name == "FILE.AllowDocDatasetEdit" && !eoId.empty()) continue;
    if (name.rfind("FILE.", 0) == 0) fileAttrs += Attr(name.substr(5), value);
  }
  for (const auto& [name, value] : RightsOf(store, dataset, user)) {
    if (dataset.attributes.count("FILE." + name) == 0 || (name == "AllowDocDatasetEdit" && !eoId.empty()))
      fileAttrs += Attr(name, value);
  }
  std::string out = "<FILE" + fileAttrs + ">";
  if (doc) {
    std::string name = doc->name.empty() ? DocumentField(*doc, "DOC_NAME") : doc->name;
    out += "<DOC" + Attr("DOC_KEY", doc->key) + Attr("REVISION", doc->revision) + Attr("STATUS", doc->status) +
           Attr("DOC_NAME", name);
    // A field stored both with and without the "DOC." prefix (the registration writes the one, a
    // title block or an object update the other) is sent once, with the value of the bare name.
    std::map<std::string, std::string> fields;
    for (int bareNames = 0; bareNames < 2; ++bareNames) {
      for (const auto& [attribute, value] : doc->attributes) {
        if (attribute.empty() || std::islower(static_cast<unsigned char>(attribute[0]))) continue;
        const bool prefixed = attribute.rfind("DOC.", 0) == 0;
        if (prefixed == (bareNames == 1)) continue;
        std::string bare = prefixed ? attribute.substr(4) : attribute;
        if (bare == "DOC_KEY" || bare == "REVISION" || bare == "STATUS" || bare == "DOC_NAME") continue;
        if (IsXmlName(bare)) fields[bare] = value;  // no other can be an attribute of DOC
      }
    }
    if (!eoId.empty()) fields["EO_ID"] = eoId;
    for (const auto& [name, value] : fields) out += Attr(name, value);
    out += "/>";
  }
  out += "<DATASET" + Attr("DSET_KEY", dataset.key) + Attr("REVISION", dataset.revision) +
         Attr("DSET_NAME", dataset.name) + Attr("LOCKED_BY", dataset.lockedBy) +
         Attr("PROJECT_ID", AttributeOf(dataset, "PROJECT_ID")) + "/>";
  for (const pdmserver::Object* o : LinkedTo(store, "Item", docKey, docRevision)) {
    out += "<ITEM" + Attr("ITEM_KEY", o->key) + Attr("REVISION", o->revision) + Attr("STATUS", o->status) +
           Attr("ITEM_NAME", o->name);
    for (const char* name : {"ORIGINATING_ITEM", "CAD_INSTANCE_NAME", "ORIGINATING_APP"}) {
      auto it = o->attributes.find(name);
      if (it != o->attributes.end()) out += Attr(name, it->second);
    }
    out += "/>";
  }
  return out + extra + "</FILE>";
}

inline std::string AnswerSync(const pugi::xml_node& method, pdmserver::Context& context, bool latest) {
  std::vector<const pdmserver::Object*> datasets;
  for (const pdmserver::Object* o : context.store.NamedAnyCase("Dataset", method.child("FileName").text().as_string()))
    datasets.push_back(o);
  if (latest && datasets.size() > 1) {
    const pdmserver::Object* newest = *std::max_element(datasets.begin(), datasets.end(), [](auto* a, auto* b) {
      return RevisionLess(AttributeOf(*a, "docRevision"), AttributeOf(*b, "docRevision"));
    });
    datasets = {newest};
  }
  bool mismatch = false;
  pugi::xml_node header = method.child("PdmDocHeader");
  if (header && !datasets.empty()) {
    pugi::xml_node dset = header.child("DATASET");
    const std::string key = dset.child("DSET_KEY").text().as_string();
    const std::string revision = dset.child("REVISION").text().as_string();
    auto named = std::find_if(datasets.begin(), datasets.end(),
                              [&](const pdmserver::Object* d) { return d->key == key && d->revision == revision; });
    if (named == datasets.end()) mismatch = true;
    else std::rotate(datasets.begin(), named, named + 1);  // the header's dataset first, the others in order
  }
  const std::string user = SessionUser(context);
  std::string result;
  for (const pdmserver::Object* d : datasets) result += FileElementOf(context.store, *d, user);
  if (mismatch) result += "<HeaderDoesNotMatch>true</HeaderDoesNotMatch>";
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
