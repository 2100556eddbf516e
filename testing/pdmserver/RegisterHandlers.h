// Stateful answer of the PDM test server to the registration request "RegisterHalvo":
//
//   <Method><Name>RegisterHalvo</Name>
//     <WX_FILE><DATASET id="FILE"><ATTRS><ATTR id="FILE.FILE_NAME" value=".."/>..</ATTRS>
//       <PARAMS><ATTR id="_ACTION" value="Create|Update|Open"/>..</PARAMS></DATASET>
//       [<DOC id="DOC">..</DOC>] [<ITEM id="ITEM">..</ITEM>]..</WX_FILE>..
//     DOC_TREE, ITEM_TREE, LOGICAL_LINK, NEUTRAL_LINK, PART_LIST, CONTECTUAL_LINK, REFERENCE_LINK
//   </Method>
//
// Per file, by the "_ACTION" parameter of each object:
//   Create  a new key for the object unless the request names one ("DOC000001", "DSET000002",
//           "ITEM000003"), revision "A" (documents, items) or "1" (datasets) unless named, status
//           "UNDEFINED";
//   Update  the object named by its key and revision must exist; its attributes are replaced. A
//           dataset or a document is updated only when it is the user's to change
//           (header_handlers::RefusalToChange: held by nobody else, its document revision in work),
//           else the request is refused with that rule's answer (E-TEST-LOCKED naming the holder,
//           E-TEST-NOT_CHECKED_OUT naming the revision and its status);
//   Open    the object named by its key and revision must exist; nothing changes.
// A file in neutral format (a WX_FILE without DOC, the second file of a NEUTRAL_LINK) belongs to the
// document of the file it was made from: the one its "_DOC_KEY" and "_DOC_REVISION" parameters name,
// else the one its NEUTRAL_LINK's first file registers in the same request. It carries no dataset
// key when its client keeps no header for it (a picture linked into an Office document): its
// dataset is then the one of its name under that document. So "Update" or "Open" of such a file
// finds that dataset, and "Update" creates it when the document has none of that name. Such a file
// is judged by the document revision the request names for it: when the dataset its key names
// belongs to another document revision, "Update" registers it as if it carried no key (that older
// dataset stays as it is). Its dataset carries the attribute "neutral" ("true"): the document's own
// file is the other one.
// Created and updated datasets are held and owned by the session's user ("//Session/User" of the
// request). The datasets a request accepted created or updated (their keys and revisions) are kept
// as the user's last registration (header_handlers::KeepLastRegistration), which the check-in reads.
// New bytes of a created or updated dataset are to be put at its revision's own place
// "vault/<DSET_KEY>/<REVISION>/<name>" (FilePlaces.h) of its file site: this server, or for a
// dataset created while the store names another server (Store::SetFileSite) that server, which the
// dataset then records in its attributes FILE.Server, FILE.Port and FILE.FullPath (an updated
// dataset keeps its site). The registration moves no bytes: the revision answers its last complete
// bytes (none for a new dataset) until the file update of the transfer makes the new ones current.
// Links are stored with the element name as type, from the first to the second file's dataset.
// The whole request is refused ("E-TEST-REGISTER") and the store left as it was when any object
// is missing or a link names a file the request does not describe.
//
// The reply holds one FILE per WX_FILE, in request order:
//   <FILE Server=".." Port=".." FullPath="vault/<DSET_KEY>/<REVISION>/<name>">  (the file site; for
//                                   "Open" of a dataset of this server, where its bytes lie)
//     <DOC><DOC_KEY/><REVISION/><STATUS/></DOC> <ITEM>..</ITEM> (the main, first item)
//     <DATASET><DSET_KEY/><REVISION/><DSET_NAME/><LOCKED_BY/><_ACTION/><_CLIENT_PATH/><_FILE_NO/></DATASET>
//   </FILE>
// followed by the echo <Request><Method><Name>RegisterHalvo</Name></Method></Request>.
#pragma once

#include <pugixml.hpp>

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "testing/pdmserver/FilePlaces.h"
#include "testing/pdmserver/HeaderHandlers.h"
#include "testing/pdmserver/PdmServer.h"

namespace pdmserver::register_handlers {

struct Values {
  std::map<std::string, std::string> attrs;
  std::map<std::string, std::string> params;
  std::string Attr(const std::string& name) const {
    auto it = attrs.find(name);
    return it == attrs.end() ? std::string() : it->second;
  }
  std::string Param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  }
};

inline Values ReadObject(const pugi::xml_node& element) {
  Values values;
  for (pugi::xml_node attr : element.child("ATTRS").children("ATTR"))
    values.attrs[attr.attribute("id").as_string()] = attr.attribute("value").as_string();
  for (pugi::xml_node attr : element.child("PARAMS").children("ATTR"))
    values.params[attr.attribute("id").as_string()] = attr.attribute("value").as_string();
  return values;
}

struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A change of an object that is not the user's to change (header_handlers::RefusalToChange).
struct NotTheUsers {
  header_handlers::ChangeRefusal refusal;
};

// Refuses the change of the object when it is not the user's; `document` judges a dataset that
// names none.
inline void RequireTheUsers(Store& store, const Object& object, const std::string& user,
                            const Object* document = nullptr) {
  if (auto refusal = header_handlers::RefusalToChange(store, object, user, document)) throw NotTheUsers{*refusal};
}

// Creates, updates or finds one object of the store by its action. `prefix` names new keys.
inline Object& Register(Store& store, const std::string& type, const char* prefix, const std::string& key,
                        const std::string& revision, const std::string& action, const std::string& firstRevision,
                        const std::map<std::string, std::string>& attributes) {
  // A document's fields are stored under their bare names, as every request stores them.
  auto set = [&type](Object& object, const std::string& name, const std::string& value) {
    if (type == "Document") SetField(object, "DOC", name, value);
    else object.attributes[name] = value;
  };
  if (action == "Update" || action == "Open") {
    Object* found = store.Find(type, key, revision);
    if (!found) throw Refused("No " + type + " '" + key + "' revision '" + revision + "' to " + action);
    if (action == "Update")
      for (const auto& [name, value] : attributes) set(*found, name, value);
    return *found;
  }
  Object object;
  object.type = type;
  object.key = key.empty() ? store.NewKey(prefix) : key;
  object.revision = revision.empty() ? firstRevision : revision;
  object.status = "UNDEFINED";
  for (const auto& [name, value] : attributes) set(object, name, value);
  return store.Put(std::move(object));
}

inline std::string Element(const char* name, const std::string& value) {
  return std::string("<") + name + ">" + XmlEscape(value) + "</" + name + ">";
}

// The dataset of that name (compared without regard to case) under the document revision, or null.
inline Object* DatasetNamedUnder(Store& store, const std::string& name, const std::string& docKey,
                                 const std::string& docRevision) {
  for (Object* o : store.NamedAnyCase("Dataset", name)) {
    auto doc = o->attributes.find("doc"), revision = o->attributes.find("docRevision");
    if (doc != o->attributes.end() && doc->second == docKey && revision != o->attributes.end() &&
        revision->second == docRevision)
      return o;
  }
  return nullptr;
}

inline std::string AnswerRegisterHalvo(const pugi::xml_node& method, Context& context) {
  const std::string user = context.request.select_node("//Session/User").node().text().as_string();
  Store& working = context.store;
  Store::Transaction changes(working);  // kept only when the whole request is accepted
  std::map<std::string, std::string> datasetOfFile;  // file key to dataset key
  // The files in neutral format: their key to the key of the file they were made from.
  std::map<std::string, std::string> madeFrom;
  for (pugi::xml_node link : method.children("NEUTRAL_LINK"))
    madeFrom[link.attribute("file2").as_string()] = link.attribute("file1").as_string();
  // The document each file of the request registered: file key to document key and revision.
  std::map<std::string, std::pair<std::string, std::string>> documentOfFile;
  std::vector<pugi::xml_node> wxFiles;
  for (pugi::xml_node wxFile : method.children("WX_FILE")) wxFiles.push_back(wxFile);
  // A file in neutral format is registered after the files with a document of their own, so that
  // the document of the file it was made from is known; the reply keeps the request's order.
  std::vector<std::size_t> order;
  for (int neutral = 0; neutral < 2; ++neutral)
    for (std::size_t i = 0; i < wxFiles.size(); ++i)
      if (static_cast<bool>(wxFiles[i].child("DOC")) != (neutral == 1)) order.push_back(i);
  std::vector<std::string> fileReplies(wxFiles.size());
  std::map<std::string, std::string> registered;  // the datasets created or updated: key to revision
  try {
    for (std::size_t at : order) {
      pugi::xml_node wxFile = wxFiles[at];
      Values file = ReadObject(wxFile.child("DATASET"));
      Values doc = ReadObject(wxFile.child("DOC"));
      const std::string name = file.Attr("FILE.FILE_NAME");
      std::string fileAction = file.Param("_ACTION");

      const Object* document = nullptr;
      if (wxFile.child("DOC")) {
        // An update, or a creation that names an object already stored (it would be made anew), is
        // the user's only where the object is.
        if (doc.Param("_ACTION") != "Open")
          if (const Object* known = working.Find("Document", doc.Attr("DOC.DOC_KEY"), doc.Attr("DOC.REVISION")))
            RequireTheUsers(working, *known, user);
        document = &Register(working, "Document", "DOC", doc.Attr("DOC.DOC_KEY"), doc.Attr("DOC.REVISION"),
                             doc.Param("_ACTION"), "A", doc.attrs);
      } else if (!file.Param("_DOC_KEY").empty()) {
        document = working.Find("Document", file.Param("_DOC_KEY"), file.Param("_DOC_REVISION"));
      } else if (auto parent = madeFrom.find(name); parent != madeFrom.end()) {
        auto registered = documentOfFile.find(parent->second);
        if (registered != documentOfFile.end())
          document = working.Find("Document", registered->second.first, registered->second.second);
      }
      const std::string docKey = document ? document->key : std::string();
      const std::string docRevision = document ? document->revision : std::string();
      if (document) documentOfFile[name] = {docKey, docRevision};

      std::string datasetKey = file.Attr("FILE.FILE_ID"), datasetRevision = file.Attr("FILE.VERSION");
      if (!wxFile.child("DOC") && !datasetKey.empty() && fileAction == "Update" && document) {
        // A file in neutral format is updated under the document revision the request names: a
        // dataset of another revision (a header kept from before a check-out) stays as it is.
        const Object* keyed = working.Find("Dataset", datasetKey, datasetRevision);
        if (keyed && (header_handlers::AttributeOf(*keyed, "doc") != docKey ||
                      header_handlers::AttributeOf(*keyed, "docRevision") != docRevision)) {
          datasetKey.clear();
          datasetRevision.clear();
        }
      }
      if (!wxFile.child("DOC") && datasetKey.empty() && fileAction != "Create" && document) {
        // A file in neutral format without a header of its own: its dataset under the document.
        if (const Object* known = DatasetNamedUnder(working, name, docKey, docRevision)) {
          datasetKey = known->key;
          datasetRevision = known->revision;
        } else if (fileAction == "Update") {
          fileAction = "Create";
        }
      }

      // An update is the user's only while the dataset is held by nobody else and its document
      // revision is in work; a dataset still to be made is judged by its document (a file added to
      // a document another user holds, or to a released revision, changes that revision).
      const Object* stored = fileAction != "Open" && !datasetKey.empty()
                                 ? working.Find("Dataset", datasetKey, datasetRevision)
                                 : nullptr;
      if (stored)
        RequireTheUsers(working, *stored, user, document);
      else if (fileAction != "Open" && document)
        RequireTheUsers(working, *document, user);

      std::map<std::string, std::string> datasetAttributes = file.attrs;
      datasetAttributes["doc"] = docKey;
      datasetAttributes["docRevision"] = docRevision;
      if (!wxFile.child("DOC")) datasetAttributes["neutral"] = "true";  // not the document's own file
      // Where the bytes lie is the server's to say, not the request's.
      for (const char* at : {"FILE.Server", "FILE.Port", "FILE.FullPath"}) datasetAttributes.erase(at);
      Object& dataset =
          Register(working, "Dataset", "DSET", datasetKey, datasetRevision, fileAction, "1", datasetAttributes);
      working.Rename(dataset, name);
      if (fileAction != "Open") {
        // The dataset is the user's: held and owned.
        dataset.lockedBy = user;
        dataset.owner = user;
        registered[dataset.key] = dataset.revision;
      }
      const std::optional<Store::Site>& site = working.FileSite();
      if (fileAction == "Create") {
        if (site) {
          dataset.attributes["FILE.Server"] = site->host;
          dataset.attributes["FILE.Port"] = std::to_string(site->port);
          dataset.attributes["FILE.FullPath"] = OwnPlace(dataset);
        } else {
          for (const char* at : {"FILE.Server", "FILE.Port", "FILE.FullPath"}) dataset.attributes.erase(at);
        }
      }
      datasetOfFile[name] = dataset.key;

      std::string itemXml;
      for (pugi::xml_node itemElement : wxFile.children("ITEM")) {
        Values item = ReadObject(itemElement);
        std::map<std::string, std::string> itemAttributes;
        for (const auto& [id, value] : item.attrs) {
          std::string bare = id.rfind("ITEM.", 0) == 0 ? id.substr(5) : id;
          itemAttributes[bare] = value;
        }
        itemAttributes["doc"] = docKey;
        itemAttributes["docRevision"] = docRevision;
        Object& registered = Register(working, "Item", "ITEM", item.Attr("ITEM.ITEM_KEY"), item.Attr("ITEM.REVISION"),
                                      item.Param("_ACTION"), "A", itemAttributes);
        if (registered.name.empty()) working.Rename(registered, item.Attr("ITEM.ITEM_NAME"));
        if (itemXml.empty())
          itemXml = "<ITEM>" + Element("ITEM_KEY", registered.key) + Element("REVISION", registered.revision) +
                    Element("STATUS", registered.status) + "</ITEM>";
      }

      auto siteAttribute = [&dataset](const char* name) {
        auto it = dataset.attributes.find(name);
        return it == dataset.attributes.end() ? std::string() : it->second;
      };
      const std::string server = siteAttribute("FILE.Server").empty() ? context.host : siteAttribute("FILE.Server");
      const std::string port =
          siteAttribute("FILE.Server").empty() ? std::to_string(context.port) : siteAttribute("FILE.Port");
      // Where new bytes go; an "Open" answers where the present ones lie.
      std::string fullPath = siteAttribute("FILE.FullPath");
      if (fullPath.empty() && fileAction == "Open") fullPath = CurrentPlace(working, dataset);
      if (fullPath.empty()) fullPath = OwnPlace(dataset);
      std::string& files = fileReplies[at];
      files += "<FILE Server=\"" + XmlEscape(server) + "\" Port=\"" + XmlEscape(port) + "\" FullPath=\"" +
               XmlEscape(fullPath) + "\">";
      if (document)
        files += "<DOC>" + Element("DOC_KEY", document->key) + Element("REVISION", document->revision) +
                 Element("STATUS", document->status) + "</DOC>";
      files += itemXml;
      // The action answered is the one the request gave the file.
      files += "<DATASET>" + Element("DSET_KEY", dataset.key) + Element("REVISION", dataset.revision) +
               Element("DSET_NAME", dataset.name) + Element("LOCKED_BY", dataset.lockedBy) +
               Element("_ACTION", file.Param("_ACTION")) + Element("_CLIENT_PATH", file.Param("_CLIENT_PATH")) +
               Element("_FILE_NO", file.Param("_FILE_NO")) + "</DATASET></FILE>";
    }

    // A file registered again states its links again: they replace the ones stored before between
    // the same two objects, so a link is stored once however often its files are registered.
    std::vector<Link> requestLinks;
    for (pugi::xml_node link : method.children()) {
      const std::string type = link.name();
      if (type == "Name" || type == "WX_FILE") continue;
      const std::string from = link.attribute("file1").as_string();
      const std::string to = link.attribute(type == "PART_LIST" ? "CHILD_ITEM" : "file2").as_string();
      auto fromDataset = datasetOfFile.find(from);
      auto toDataset = datasetOfFile.find(to);
      if (fromDataset == datasetOfFile.end()) throw Refused(type + " names the file '" + from + "' not described");
      Link stored;
      stored.type = type;
      stored.fromKey = fromDataset->second;
      // A part list names a child item; its file need not be described.
      stored.toKey = toDataset != datasetOfFile.end() ? toDataset->second : to;
      if (type != "PART_LIST" && toDataset == datasetOfFile.end())
        throw Refused(type + " names the file '" + to + "' not described");
      for (pugi::xml_attribute attribute : link.attributes()) stored.attributes[attribute.name()] = attribute.value();
      requestLinks.push_back(std::move(stored));
    }
    using LinkEnds = std::tuple<std::string_view, std::string_view, std::string_view, std::string_view,
                                std::string_view>;
    auto endsOf = [](const Link& l) -> LinkEnds {
      return {l.type, l.fromKey, l.fromRevision, l.toKey, l.toRevision};
    };
    std::set<LinkEnds> stated;
    std::vector<bool> firstStatement;
    firstStatement.reserve(requestLinks.size());
    for (const Link& l : requestLinks) firstStatement.push_back(stated.insert(endsOf(l)).second);
    std::set<std::string_view> statedFrom;
    for (const LinkEnds& ends : stated) statedFrom.insert(std::get<1>(ends));
    for (std::string_view from : statedFrom)
      working.RemoveLinksFrom(from, [&](const Link& l) { return stated.count(endsOf(l)) > 0; });
    for (std::size_t i = 0; i < requestLinks.size(); ++i)
      if (firstStatement[i]) working.AddLink(std::move(requestLinks[i]));
    // A request that only names files (every one "Open") leaves the user's last registration as it was.
    if (!registered.empty()) header_handlers::KeepLastRegistration(working, user, std::move(registered));
  } catch (const Refused& refused) {
    return FailedReply("E-TEST-REGISTER", refused.what());
  } catch (const NotTheUsers& refused) {
    return FailedReply(refused.refusal.id, refused.refusal.text);
  }
  changes.Commit();
  std::string files;
  for (const std::string& reply : fileReplies) files += reply;
  return OkReply(files + "<Request><Method><Name>RegisterHalvo</Name></Method></Request>");
}

inline void RegisterRegisterHandlers(PdmServer& server) { server.Handle("RegisterHalvo", AnswerRegisterHalvo); }

}  // namespace pdmserver::register_handlers
