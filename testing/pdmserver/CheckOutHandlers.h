// Stateful answers of the PDM test server for the check-out road, over its store (its layout, the
// rights and the revisions are those of HeaderHandlers.h). The user is the request's session user.
//
//   "HalvoCheckOut"        IN_OBJECT DOC (DOC.DOC_KEY, DOC.REVISION), PARAMS LOCK and MAJOR: the
//                          document gets a new UNDEFINED revision (major: "A" -> "B", minor: "A" ->
//                          "A.1"), the old one becomes UNDER_CHANGE; its dataset follows as a new
//                          dataset revision, owned by the user when LOCK is "True" and by nobody
//                          otherwise, holding a copy of the old revision's bytes at its own place
//                          (FilePlaces.h; on the old revision's site), and the document's items
//                          stay linked to the new revision.
//                          Reply: <DOC DOC_KEY REVISION STATUS/> of the new revision.
//   "HalvoCheckIn"         IN_OBJECT DOC, PARAM UnlockFiles: the UNDEFINED revision is RELEASED, an
//                          older revision UNDER_CHANGE becomes SUPERSEDED, the UNDEFINED items linked
//                          to it are released the same way, and with UnlockFiles "True" its datasets
//                          (files in neutral format too) lose their owner; the check-in's vault
//                          history row is added (see MappingHandlers.h). The same befalls every
//                          document revision of the structure below it that is UNDEFINED, whose
//                          dataset the user holds and whose file the registration this check-in
//                          completes created or updated (the user's last registration the server
//                          accepted): among the newest revisions of the datasets its datasets reach
//                          through the links FILE_CheckOutReport follows, each key once.
//   "DOC_LatestReleased"   IN_OBJECT DOC (the key and the revision the client holds): one row
//                          <z:row DOC.DOC_KEY DOC.REVISION DOC.STATUS/> for the newest revision that
//                          is RELEASED or UNDER_CHANGE; no row when the document was never released.
//   "SelectiveCheckOut"    Records/Record (KEY, REVISION, OBJECT_TYPE "Document" or "Item"), PARAMS
//                          LOCK and MAJOR: each record is checked out as by HalvoCheckOut (an item
//                          gets a new revision of its own, linked to no document); all or none.
//                          Reply: one <Record KEY REVISION OBJECT_TYPE/> per new revision.
//   "FILE_CheckOutReport"  IN_OBJECT DATASET (DSET_KEY, REVISION), PARAMS DATE: the FILE elements of
//                          the structure below the dataset: the dataset itself, then depth first the
//                          newest revision of each dataset a structure link leads to (links between
//                          datasets other than DOC_ITEM, PART_LIST and ITEM_TREE), each once, with a
//                          <WHY type="link type" file="parent's file name"/>.
//   "ChangeOwnership"      IN_OBJECT DATASET (DSET_KEY, REVISION, LOCKED_BY the new owner; empty gives
//                          the ownership up), IN_OBJECT DOC and ITEM (not used): the dataset's owner.
//                          Reply: <DATASET DSET_KEY REVISION LOCKED_BY/>.
//   "QueryDesignVariants"  IN_OBJECT DOC (key, revision): one row per item whose attributes
//                          "variantOf" and "variantOfRevision" name the document revision, with
//                          ITEM.ITEM_KEY, ITEM.REVISION, ITEM.ITEM_NAME and ITEM.STATUS.
//
// Refusals ("Failed", the message's ID and a text saying what and why):
//   E-TEST-NO_OBJECT                                 the object named does not exist
//   E-TEST-NO_PERMISSION                             the document's (item's) "deniedUsers" names the user
//   E-TEST-LOCKED                                    another user owns the dataset (for a check-out: owns
//                                                    the newer revision that is checked out)
//   W-0014-CHECKOUT-OTHER_REVISION                   a newer revision is checked out, by nobody else
//   E-TEST-NOT_LATEST                                a newer released revision exists
//   E-TEST-NOT_RELEASED                              the revision is UNDEFINED: nothing to check out
//   E-TEST-NOT_CHECKED_OUT                           check-in of a revision that is not UNDEFINED
//   E-TEST-SITE                                      the file site of the document's dataset did not
//                                                    answer, or refused to copy its bytes for the new
//                                                    revision (FilePlaces.h CopyOnSite), naming the site
//   E-010108-iTarvo_PDM-MANUAL_CHECKOUT_REQUIRED     the document's "manualCheckOut" is "true"; the
//                                                    message's Data element offers "major;minor"
// A request that is refused changes nothing.
#pragma once

#include <pugixml.hpp>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/pdmserver/FilePlaces.h"
#include "testing/pdmserver/HeaderHandlers.h"
#include "testing/pdmserver/PdmServer.h"

namespace pdmserver::checkout_handlers {

using header_handlers::Attr;
using header_handlers::AttributeOf;

struct Refusal {
  Refusal(std::string id_, std::string text_, std::string data_ = {})
      : id(std::move(id_)), text(std::move(text_)), data(std::move(data_)) {}
  std::string id;
  std::string text;
  std::string data;  // the message's Data element, when set
};

inline std::string RefusalReply(const Refusal& r) {
  if (r.data.empty()) return FailedReply(r.id, r.text);
  return "<MethodResponse><ResultCode>Failed</ResultCode><Messages><Message ID=\"" + XmlEscape(r.id) + "\" Desc=\"" +
         XmlEscape(r.text) + "\"><Data>" + XmlEscape(r.data) + "</Data></Message></Messages></MethodResponse>";
}

inline std::string Rowset(const std::string& rows) {
  return OkReply(
      "<xml xmlns:s=\"uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882\" xmlns:rs=\"urn:schemas-microsoft-com:rowset\" "
      "xmlns:z=\"#RowsetSchema\"><rs:data>" + rows + "</rs:data></xml>");
}

// The value of ATTR `id` in the method's IN_OBJECT of that id.
inline std::string InAttr(const pugi::xml_node& method, const char* object, const char* id) {
  for (pugi::xml_node in : method.children("IN_OBJECT")) {
    if (std::string(in.attribute("id").as_string()) != object) continue;
    for (pugi::xml_node attr : in.child("ATTRS").children("ATTR"))
      if (std::string(attr.attribute("id").as_string()) == id) return attr.attribute("value").as_string();
  }
  return {};
}

inline std::string Param(const pugi::xml_node& method, const char* id) {
  for (pugi::xml_node param : method.child("PARAMS").children("PARAM"))
    if (std::string(param.attribute("id").as_string()) == id) return param.attribute("value").as_string();
  return {};
}

inline bool IsTrue(const std::string& text) { return header_handlers::UpperAscii(text) == "TRUE"; }

inline std::string Noun(const std::string& type) { return type == "Item" ? "Item" : "Document"; }

// Who owns a revision: a document's dataset owner, an item's own.
inline std::string OwnerOf(Store& store, const Object& object) {
  if (object.type == "Item") return object.lockedBy;
  const Object* dataset = header_handlers::DatasetOf(store, object.key, object.revision);
  return dataset ? dataset->lockedBy : std::string();
}

inline std::string NextDatasetRevision(Store& store, const std::string& key) {
  long highest = 0;
  for (const Object* d : store.FindAll("Dataset", key)) highest = std::max(highest, std::strtol(d->revision.c_str(), nullptr, 10));
  return std::to_string(highest + 1);
}

// The items linked to a document revision.
inline std::vector<Object*> LinkedItems(Store& store, const std::string& docKey, const std::string& docRevision) {
  return header_handlers::LinkedTo(store, "Item", docKey, docRevision);
}

// Checks a document or item revision out for the user; the new revision goes to *newRevision.
inline std::optional<Refusal> CheckOut(Store& store, const std::filesystem::path& dataDir, const std::string& type,
                                       const std::string& key,
                                       const std::string& revision, const std::string& user, bool major, bool lock,
                                       std::string* newRevision) {
  const std::string noun = Noun(type);
  Object* object = store.Find(type, key, revision);
  if (!object) return Refusal{"E-TEST-NO_OBJECT", "No " + noun + " '" + key + "' revision '" + revision + "'."};
  if (header_handlers::IsDenied(*object, user))
    return Refusal{"E-TEST-NO_PERMISSION", "User '" + user + "' may not check out " + noun + " '" + key + "'."};
  std::vector<Object*> revisions = header_handlers::RevisionsOf(store, type, key);
  Object* newest = revisions.back();
  if (newest != object) {
    if (newest->status == "UNDEFINED") {
      std::string owner = OwnerOf(store, *newest);
      if (!owner.empty() && owner != user)
        return Refusal{"E-TEST-LOCKED", noun + " '" + key + "' is checked out by user '" + owner + "' as revision '" +
                                            newest->revision + "'."};
      return Refusal{"W-0014-CHECKOUT-OTHER_REVISION",
                     "Revision '" + newest->revision + "' of " + noun + " '" + key + "' is checked out already."};
    }
    return Refusal{"E-TEST-NOT_LATEST", "Revision '" + revision + "' of " + noun + " '" + key +
                                            "' is not its latest revision '" + newest->revision + "'."};
  }
  if (object->status == "UNDEFINED")
    return Refusal{"E-TEST-NOT_RELEASED",
                   noun + " '" + key + "' revision '" + revision + "' was never released: there is nothing to check out."};
  if (AttributeOf(*object, "manualCheckOut") == "true")
    return Refusal{"E-010108-iTarvo_PDM-MANUAL_CHECKOUT_REQUIRED",
                   noun + " '" + key + "' needs its new revision chosen by hand.",
                   header_handlers::NextRevision(revision, true) + ";" + header_handlers::NextRevision(revision, false)};

  Object fresh = *object;
  fresh.revision = header_handlers::NextRevision(revision, major);
  if (store.Find(type, key, fresh.revision))
    return Refusal{"E-TEST-NOT_LATEST", noun + " '" + key + "' has a revision '" + fresh.revision + "' already."};
  fresh.status = "UNDEFINED";
  if (type == "Item") {
    fresh.lockedBy = lock ? user : std::string();
    fresh.owner = fresh.lockedBy;
    fresh.attributes.erase("doc");
    fresh.attributes.erase("docRevision");
  } else {
    std::vector<Object*> items = LinkedItems(store, key, revision);
    if (const Object* dataset = header_handlers::DatasetOf(store, key, revision)) {
      Object next = *dataset;
      next.revision = NextDatasetRevision(store, dataset->key);
      next.attributes["docRevision"] = fresh.revision;
      // The new revision answers the bytes it inherits from a place of its own: new bytes of it
      // never replace the old revision's.
      const std::string own = OwnPlace(next);
      if (const std::string siteHost = AttributeOf(*dataset, "FILE.Server"); !siteHost.empty()) {
        const Store::Site site{siteHost, std::atoi(AttributeOf(*dataset, "FILE.Port").c_str())};
        // A site that does not answer, or refuses the copy, fails the check-out: a new revision
        // without its place there would open as missing. One without bytes of the old revision
        // gives the new one none either.
        std::string failure;
        if (CopyOnSite(site, AttributeOf(*dataset, "FILE.FullPath"), own, dataDir / "scratch", &failure) ==
            SiteCopy::Failed)
          return Refusal{"E-TEST-SITE", "The file site " + site.host + ":" + std::to_string(site.port) + " of '" +
                                            dataset->name + "' could not copy it for the new revision: " + failure +
                                            "."};
        next.attributes["FILE.FullPath"] = own;
        next.remotePath.clear();
      } else {
        const std::string current = CurrentPlace(store, *dataset);
        next.remotePath = !current.empty() && CopyPlace(dataDir, current, own) ? own : std::string();
      }
      // Rights given to the old revision by hand are not the new one's.
      for (const char* right : {"FILE.AllowDocDatasetEdit", "FILE.LatestUndefinedExist", "FILE.LatestUndefinedEditable"})
        next.attributes.erase(right);
      next.lockedBy = lock ? user : std::string();
      next.owner = next.lockedBy;
      store.Put(std::move(next));
    }
    for (const Object* item : items) store.AddLink({"DOC_ITEM", key, fresh.revision, item->key, item->revision, {}});
  }
  // The old revision changes last: a refusal above leaves the store as it was.
  object->status = "UNDER_CHANGE";
  *newRevision = fresh.revision;
  store.Put(std::move(fresh));
  return std::nullopt;
}

// Releases an UNDEFINED revision; the older revision under change is superseded.
inline void Release(Store& store, Object& object) {
  object.status = "RELEASED";
  for (Object* older : header_handlers::RevisionsOf(store, object.type, object.key))
    if (older != &object && older->status == "UNDER_CHANGE") older->status = "SUPERSEDED";
}

inline std::string AnswerHalvoCheckOut(const pugi::xml_node& method, Context& context) {
  const std::string key = InAttr(method, "DOC", "DOC.DOC_KEY"), revision = InAttr(method, "DOC", "DOC.REVISION");
  std::string newRevision;
  if (auto refusal = CheckOut(context.store, context.dataDir, "Document", key, revision, header_handlers::SessionUser(context),
                              IsTrue(Param(method, "MAJOR")), IsTrue(Param(method, "LOCK")), &newRevision))
    return RefusalReply(*refusal);
  return OkReply("<DOC" + Attr("DOC_KEY", key) + Attr("REVISION", newRevision) + Attr("STATUS", "UNDEFINED") + "/>");
}

// The vault history row of a check-in of the document revision by the user.
inline void AddCheckInHistory(Store& store, const std::string& docKey, const std::string& revision,
                              const std::string& user) {
  char date[16] = "", clock[8] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(date, sizeof date, "%m/%d/%Y", &local);
  std::strftime(clock, sizeof clock, "%H:%M", &local);
  // Keyed by the document revision, numbered per check-in (the store's running number stays untouched).
  const std::string historyKey = docKey + "@" + revision;
  const std::string number = std::to_string(store.FindAll("DOC_VAULT_HISTORY", historyKey).size() + 1);
  store.Put({"DOC_VAULT_HISTORY", historyKey, number, "", "", "", "", "",
             {{"of", docKey}, {"ofRevision", revision}, {"CHECK_TYPE", "Check In"}, {"CHECKED_BY", user},
              {"CHECKED_DATE", date}, {"EO_ID", ""}, {"REVISION_FROM", revision}, {"CHECKED_TIME", clock},
              {"REVISION_TO", revision}}});
}

// Releases a document revision checked in by the user: its UNDEFINED items with it, and with
// `unlock` every dataset of it (files in neutral format too) gives its owner up.
inline void ReleaseDocument(Store& store, Object& doc, const std::string& user, bool unlock) {
  Release(store, doc);
  for (Object* item : LinkedItems(store, doc.key, doc.revision)) {
    if (item->status != "UNDEFINED") continue;
    item->lockedBy.clear();
    item->owner.clear();
    Release(store, *item);
  }
  if (unlock) {
    for (Object* dataset : store.Naming(Reference::Document, "Dataset", doc.key, doc.revision)) {
      dataset->lockedBy.clear();
      dataset->owner.clear();
    }
  }
  AddCheckInHistory(store, doc.key, doc.revision, user);
}

// The document revisions a check-in of the root releases besides it: over the datasets the root's
// datasets reach through the structure links (those FILE_CheckOutReport follows), each key once at
// its newest revision, the documents that are UNDEFINED, whose dataset the user holds, that the
// user is not denied, and whose dataset revision the user's last registration created or updated
// (the files the check-in completes); each once, in the order they are reached. A document the user
// holds but did not register stays checked out: its edits are still to come.
inline std::vector<Object*> HeldStructureBelow(Store& store, const std::string& rootKey,
                                               const std::string& rootRevision, const std::string& user) {
  std::vector<Object*> out;
  const Object* registration = header_handlers::LastRegistrationOf(store, user);
  std::set<std::string> seenDatasets, seenDocuments{rootKey + '\n' + rootRevision};
  std::vector<std::string> pending;  // dataset keys whose links are still to follow
  for (const Object* d : store.Naming(Reference::Document, "Dataset", rootKey, rootRevision))
    if (seenDatasets.insert(d->key).second) pending.push_back(d->key);
  while (!pending.empty()) {
    const std::string from = std::move(pending.back());
    pending.pop_back();
    for (const Link* link : store.LinksFrom(from, "")) {
      if (link->type == "DOC_ITEM" || link->type == "PART_LIST" || link->type == "ITEM_TREE") continue;
      if (!seenDatasets.insert(link->toKey).second) continue;
      std::vector<Object*> revisions = header_handlers::RevisionsOf(store, "Dataset", link->toKey);
      if (revisions.empty()) continue;
      pending.push_back(link->toKey);
      const Object& dataset = *revisions.back();
      const std::string docKey = AttributeOf(dataset, "doc"), docRevision = AttributeOf(dataset, "docRevision");
      if (dataset.lockedBy != user || !header_handlers::Registers(registration, dataset) ||
          !seenDocuments.insert(docKey + '\n' + docRevision).second)
        continue;
      Object* doc = store.Find("Document", docKey, docRevision);
      if (doc && doc->status == "UNDEFINED" && !header_handlers::IsDenied(*doc, user)) out.push_back(doc);
    }
  }
  return out;
}

inline std::string AnswerHalvoCheckIn(const pugi::xml_node& method, Context& context) {
  const std::string key = InAttr(method, "DOC", "DOC.DOC_KEY"), revision = InAttr(method, "DOC", "DOC.REVISION");
  const std::string user = header_handlers::SessionUser(context);
  Store& store = context.store;
  Object* doc = store.Find("Document", key, revision);
  if (!doc) return FailedReply("E-TEST-NO_OBJECT", "No Document '" + key + "' revision '" + revision + "'.");
  if (header_handlers::IsDenied(*doc, user))
    return FailedReply("E-TEST-NO_PERMISSION", "User '" + user + "' may not check in Document '" + key + "'.");
  if (doc->status != "UNDEFINED")
    return FailedReply("E-TEST-NOT_CHECKED_OUT",
                       "Document '" + key + "' revision '" + revision + "' is " + doc->status + ", not checked out.");
  Object* dataset = header_handlers::DatasetOf(store, key, revision);
  if (dataset && !header_handlers::MayOwn(*dataset, user))
    return FailedReply("E-TEST-LOCKED", "Document '" + key + "' revision '" + revision + "' is owned by user '" +
                                            dataset->lockedBy + "'.");
  const bool unlock = IsTrue(Param(method, "UnlockFiles"));
  // The structure below the root is read before anything changes: the documents it releases are
  // those the user holds now.
  std::vector<Object*> below = HeldStructureBelow(store, key, revision, user);
  ReleaseDocument(store, *doc, user, unlock);
  for (Object* other : below) ReleaseDocument(store, *other, user, unlock);
  return OkReply("<DOC" + Attr("DOC_KEY", key) + Attr("REVISION", revision) + Attr("STATUS", doc->status) + "/>");
}

inline std::string AnswerLatestReleased(const pugi::xml_node& method, Context& context) {
  const std::string key = InAttr(method, "DOC", "DOC.DOC_KEY"), revision = InAttr(method, "DOC", "DOC.REVISION");
  if (!context.store.Find("Document", key, revision))
    return FailedReply("E-TEST-NO_OBJECT", "No Document '" + key + "' revision '" + revision + "'.");
  const Object* latest = header_handlers::LatestReleased(context.store, key);
  if (!latest) return Rowset("");
  return Rowset("<z:row" + Attr("DOC.DOC_KEY", key) + Attr("DOC.REVISION", latest->revision) +
                Attr("DOC.STATUS", latest->status) + "/>");
}

inline std::string AnswerSelectiveCheckOut(const pugi::xml_node& method, Context& context) {
  const std::string user = header_handlers::SessionUser(context);
  const bool lock = IsTrue(Param(method, "LOCK")), major = IsTrue(Param(method, "MAJOR"));
  Store& working = context.store;
  Store::Transaction changes(working);  // kept only when every record is checked out
  std::string result;
  for (pugi::xml_node record : method.child("Records").children("Record")) {
    const std::string kind = record.attribute("OBJECT_TYPE").as_string();
    if (kind != "Document" && kind != "Item")
      return FailedReply("E-TEST-BAD_REQUEST", "A record's OBJECT_TYPE is Document or Item, not '" + kind + "'.");
    const std::string key = record.attribute("KEY").as_string();
    std::string newRevision;
    if (auto refusal = CheckOut(working, context.dataDir, kind, key, record.attribute("REVISION").as_string(), user, major, lock,
                                &newRevision))
      return RefusalReply(*refusal);
    result += "<Record" + Attr("KEY", key) + Attr("REVISION", newRevision) + Attr("OBJECT_TYPE", kind) + "/>";
  }
  changes.Commit();
  return OkReply(result);
}

inline std::string AnswerCheckOutReport(const pugi::xml_node& method, Context& context) {
  const std::string key = InAttr(method, "DATASET", "DATASET.DSET_KEY");
  const std::string revision = InAttr(method, "DATASET", "DATASET.REVISION");
  const std::string user = header_handlers::SessionUser(context);
  Store& store = context.store;
  const Object* root = store.Find("Dataset", key, revision);
  if (!root) return FailedReply("E-TEST-NO_OBJECT", "No Dataset '" + key + "' revision '" + revision + "'.");
  std::string files;
  std::set<std::string> visited{root->key};
  // Depth first, each dataset once; a parent's children in the order of its links.
  auto visit = [&](auto&& self, const Object& dataset, const std::string& why) -> void {
    files += header_handlers::FileElementOf(store, dataset, user, why);
    for (const Link* link : store.LinksFrom(dataset.key, "")) {
      if (link->type == "DOC_ITEM" || link->type == "PART_LIST" || link->type == "ITEM_TREE") continue;
      if (!visited.insert(link->toKey).second) continue;
      std::vector<Object*> revisions = header_handlers::RevisionsOf(store, "Dataset", link->toKey);
      if (revisions.empty()) continue;
      self(self, *revisions.back(), "<WHY" + Attr("type", link->type) + Attr("file", dataset.name) + "/>");
    }
  };
  visit(visit, *root, "");
  return OkReply(files);
}

inline std::string AnswerChangeOwnership(const pugi::xml_node& method, Context& context) {
  const std::string key = InAttr(method, "DATASET", "DATASET.DSET_KEY");
  const std::string revision = InAttr(method, "DATASET", "DATASET.REVISION");
  const std::string owner = InAttr(method, "DATASET", "DATASET.LOCKED_BY");
  const std::string user = header_handlers::SessionUser(context);
  Object* dataset = context.store.Find("Dataset", key, revision);
  if (!dataset) return FailedReply("E-TEST-NO_OBJECT", "No Dataset '" + key + "' revision '" + revision + "'.");
  const Object* doc =
      context.store.Find("Document", AttributeOf(*dataset, "doc"), AttributeOf(*dataset, "docRevision"));
  if (doc && header_handlers::IsDenied(*doc, user))
    return FailedReply("E-TEST-NO_PERMISSION",
                       "User '" + user + "' may not change the owner of '" + dataset->name + "'.");
  if (!header_handlers::MayOwn(*dataset, user))
    return FailedReply("E-TEST-LOCKED", "'" + dataset->name + "' (dataset '" + key + "' revision '" + revision +
                                            "') is owned by user '" + dataset->lockedBy + "'.");
  dataset->lockedBy = owner;
  dataset->owner = owner;
  return OkReply("<DATASET" + Attr("DSET_KEY", key) + Attr("REVISION", revision) + Attr("LOCKED_BY", owner) + "/>");
}

inline std::string AnswerQueryDesignVariants(const pugi::xml_node& method, Context& context) {
  const std::string key = InAttr(method, "DOC", "DOC.DOC_KEY"), revision = InAttr(method, "DOC", "DOC.REVISION");
  std::string rows;
  for (const Object* o : context.store.Naming(Reference::VariantOf, "Item", key, revision)) {
    rows += "<z:row" + Attr("ITEM.ITEM_KEY", o->key) + Attr("ITEM.REVISION", o->revision) +
            Attr("ITEM.ITEM_NAME", o->name) + Attr("ITEM.STATUS", o->status) + "/>";
  }
  return Rowset(rows);
}

inline void RegisterCheckOutHandlers(PdmServer& server) {
  server.Handle("HalvoCheckOut", AnswerHalvoCheckOut);
  server.Handle("HalvoCheckIn", AnswerHalvoCheckIn);
  server.Handle("DOC_LatestReleased", AnswerLatestReleased);
  server.Handle("SelectiveCheckOut", AnswerSelectiveCheckOut);
  server.Handle("FILE_CheckOutReport", AnswerCheckOutReport);
  server.Handle("ChangeOwnership", AnswerChangeOwnership);
  server.Handle("QueryDesignVariants", AnswerQueryDesignVariants);
}

}  // namespace pdmserver::checkout_handlers
