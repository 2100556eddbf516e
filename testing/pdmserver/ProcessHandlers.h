// Stateful answers of the PDM test server for business processes, over its store. The user is the
// request's session user.
//
// How a process lies in the store:
//   process      Object type "EO", key the process id, revision "", status its status name
//                ("UNDEFINED", "IN PROGRESS", "COMPLETED", ...), attributes "ROUTE_ID" and
//                "CURRENT_STEP" (the step that waits, "" when none).
//   step         Object type "EO_STEP", key the process id, revision the step id, attributes
//                "STEP_TYPE" ("User", "Group", "SYSTEM_CMD", "GUI_BEGIN_STEP", "GUI_END_STEP", ...),
//                "USER_NAME" (the performer: assigned for a user step, the member who picked a
//                group step up) and "GROUP_NAME".
//   step link    Link type "EO_STEP_LINK" from (process id, step) to (process id, next step). The
//                map runs from "step_BEGIN" to "step_END".
//   attachment   Link type "EO_ATTACHED" from (process id, "") to the object's (key, revision), its
//                attribute "type" "Document" or "Item".
//   group member Object type "GROUP_MEMBER", key the group, revision the user.
// AddProcess below puts a whole process in.
//
// Methods (the step requests carry IN_OBJECT EO_ROUTE_USER_STEP with the attributes
// EO_ROUTE_USER_STEP.EO_ID, .ROUTE_ID, .STEP_ID; the process requests IN_OBJECT EO with EO.EO_ID):
//   "HalvoQueryEOMap"               <EOMap><Steps><Step STEP_ID STEP_TYPE CURRENT_STEP="TRUE|FALSE"/>..
//                                   </Steps><Links><Link STEP1 STEP2/>..</Links></EOMap>
//   "EO_GetAttributes"              one row <z:row EO.EO_ID EO.ROUTE_ID EO.STATUS/>; no row for an
//                                   unknown process
//   "EO_GetStepAttrs"               one row <z:row EO_ROUTE_USER_STEP.EO_ID .ROUTE_ID .STEP_ID
//                                   .STEP_TYPE [.USER_NAME] [.GROUP_NAME]/> (empty values left out)
//   "EO_UpdateUserStep"             a user step of a process not completed gets USER_NAME
//   "HalvoQuery_UserBelongToGroup"  IN_OBJECT GROUP_MEMBER (GROUP_NAME, USER_NAME): one row
//                                   <z:row GROUP_MEMBER.GROUP_NAME GROUP_MEMBER.USER_NAME/> when the
//                                   user belongs to the group, else none
//   "EO_DocAttachToBusinessProcess", "EO_ItemAttachToBusinessProcess"
//                                   IN_OBJECT EO, IN_OBJECT DOC (ITEM) and a LINK repeating both:
//                                   attaches the document (item) revision to a process that is
//                                   UNDEFINED; attaching twice is no error
//   "EO_Launch"                     an UNDEFINED process with something attached becomes IN
//                                   PROGRESS: the walk from "step_BEGIN" passes the steps that are
//                                   neither user nor group steps (the server runs them) and stops
//                                   at the first user or group step, which becomes current (a user
//                                   step needs its performer); reaching "step_END" completes it
//   "EO_StepPickUp"                 the current group step of an IN PROGRESS process, picked up by a
//                                   member of its group: the user becomes its performer
//   "EO_PutBackGroupStep"           the performer gives the current group step back
//   "EO_ApproveStep"                the performer approves the current step; the process moves on
//                                   as by the launch walk, from that step
//   "EO_GetStepAttachedItems", "EO_GetStepAttachedDocs"
//                                   the objects attached to the step's process: rows <z:row
//                                   ITEM.ITEM_KEY ITEM.REVISION [ITEM.ITEM_NAME] ITEM.STATUS/> (DOC.
//                                   DOC_KEY, DOC.REVISION, [DOC.DOC_NAME], DOC.STATUS), empty values
//                                   left out, in the order they were attached
//
// Refusals ("Failed", the message's ID and a text saying what and why):
//   E-TEST-NO_OBJECT       the process, step, document or item named does not exist (also a
//                          route id other than the process's)
//   E-TEST-NO_PERMISSION   the document's (item's) "deniedUsers" names the user
//   E-TEST-EO_STATUS       the process's status does not allow the request
//   E-TEST-STEP            the step is not the current one, or not of the kind the request needs
//   E-TEST-NOTHING_ATTACHED  a launch of a process without attached objects
//   E-TEST-NO_PERFORMER    a launch or move that stops at a user step without a performer
//   E-TEST-NOT_IN_GROUP    a pick-up by a user outside the step's group
//   E-TEST-NOT_PERFORMER   a put-back or approval by a user who does not perform the step
//   E-TEST-PICKED_UP       a pick-up of a step that another member picked up
//   E-TEST-CYCLE           a walk that comes back to a step it passed
// A request that is refused changes nothing.
#pragma once

#include <pugixml.hpp>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testing/pdmserver/CheckOutHandlers.h"
#include "testing/pdmserver/HeaderHandlers.h"
#include "testing/pdmserver/PdmServer.h"

namespace pdmserver::process_handlers {

using checkout_handlers::InAttr;
using checkout_handlers::Rowset;
using header_handlers::Attr;
using header_handlers::AttributeOf;

inline constexpr const char* kBegin = "step_BEGIN";
inline constexpr const char* kEnd = "step_END";

// ---- building a process in the store ------------------------------------------------------------

struct StepSpec {
  std::string id;
  std::string type;  // "User", "Group", "SYSTEM_CMD", ...
  std::string user;
  std::string group;
};

// Puts a process with its steps (step_BEGIN and step_END are added) and links (pairs of step ids).
inline void AddProcess(Store& store, const std::string& eoId, const std::string& routeId,
                       const std::vector<StepSpec>& steps, const std::vector<std::pair<std::string, std::string>>& links,
                       const std::string& status = "UNDEFINED", const std::string& currentStep = {}) {
  store.Put({"EO", eoId, "", eoId, status, "", "", "", {{"ROUTE_ID", routeId}, {"CURRENT_STEP", currentStep}}});
  store.Put({"EO_STEP", eoId, kBegin, "", "", "", "", "", {{"STEP_TYPE", "GUI_BEGIN_STEP"}}});
  store.Put({"EO_STEP", eoId, kEnd, "", "", "", "", "", {{"STEP_TYPE", "GUI_END_STEP"}}});
  for (const StepSpec& s : steps)
    store.Put({"EO_STEP", eoId, s.id, "", "", "", "", "",
               {{"STEP_TYPE", s.type}, {"USER_NAME", s.user}, {"GROUP_NAME", s.group}}});
  for (const auto& [from, to] : links) store.AddLink({"EO_STEP_LINK", eoId, from, eoId, to, {}});
}

inline void AddGroupMember(Store& store, const std::string& group, const std::string& user) {
  store.Put({"GROUP_MEMBER", group, user, "", "", "", "", "", {}});
}

// ---- reading requests ---------------------------------------------------------------------------

struct StepRef {
  std::string eo, route, step;
};

inline StepRef StepOf(const pugi::xml_node& method) {
  return {InAttr(method, "EO_ROUTE_USER_STEP", "EO_ROUTE_USER_STEP.EO_ID"),
          InAttr(method, "EO_ROUTE_USER_STEP", "EO_ROUTE_USER_STEP.ROUTE_ID"),
          InAttr(method, "EO_ROUTE_USER_STEP", "EO_ROUTE_USER_STEP.STEP_ID")};
}

struct Refusal {
  std::string id, text;
};
inline std::string Reply(const Refusal& r) { return FailedReply(r.id, r.text); }

inline Object* ProcessOf(Store& store, const std::string& eoId) { return store.Find("EO", eoId, ""); }

// The process and step a step request names; the route must be the process's own.
inline std::optional<Refusal> FindStep(Store& store, const StepRef& ref, Object** process, Object** step) {
  *process = ProcessOf(store, ref.eo);
  if (!*process) return Refusal{"E-TEST-NO_OBJECT", "No process '" + ref.eo + "'."};
  if (AttributeOf(**process, "ROUTE_ID") != ref.route)
    return Refusal{"E-TEST-NO_OBJECT", "Process '" + ref.eo + "' has no route '" + ref.route + "'."};
  *step = store.Find("EO_STEP", ref.eo, ref.step);
  if (!*step) return Refusal{"E-TEST-NO_OBJECT", "Process '" + ref.eo + "' has no step '" + ref.step + "'."};
  return std::nullopt;
}

// The step after `from` (the first link from it), or "".
inline std::string NextStep(const Store& store, const std::string& eoId, const std::string& from) {
  for (const Link* link : store.LinksFrom(eoId, from))
    if (link->type == "EO_STEP_LINK") return link->toRevision;
  return {};
}

inline bool IsTaskStep(const Object& step) {
  const std::string type = AttributeOf(step, "STEP_TYPE");
  return type == "User" || type == "Group";
}

// Moves the process on from the step `from`: to the next user or group step (current), or to the
// end (completed).
inline std::optional<Refusal> MoveOn(Store& store, Object& process, const std::string& from) {
  std::set<std::string> passed{from};
  std::string at = NextStep(store, process.key, from);
  while (!at.empty() && at != kEnd) {
    if (!passed.insert(at).second)
      return Refusal{"E-TEST-CYCLE", "The step map of process '" + process.key + "' comes back to step '" + at + "'."};
    Object* step = store.Find("EO_STEP", process.key, at);
    if (!step) return Refusal{"E-TEST-NO_OBJECT", "Process '" + process.key + "' has no step '" + at + "'."};
    if (IsTaskStep(*step)) {
      if (AttributeOf(*step, "STEP_TYPE") == "User" && AttributeOf(*step, "USER_NAME").empty())
        return Refusal{"E-TEST-NO_PERFORMER", "Step '" + at + "' of process '" + process.key + "' has no performer."};
      process.status = "IN PROGRESS";
      process.attributes["CURRENT_STEP"] = at;
      return std::nullopt;
    }
    at = NextStep(store, process.key, at);
  }
  process.status = "COMPLETED";
  process.attributes["CURRENT_STEP"].clear();
  return std::nullopt;
}

// The current step of an IN PROGRESS process, as the request names it.
inline std::optional<Refusal> CurrentStep(Store& store, const StepRef& ref, Object** process, Object** step) {
  if (auto refusal = FindStep(store, ref, process, step)) return refusal;
  if ((*process)->status != "IN PROGRESS")
    return Refusal{"E-TEST-EO_STATUS", "Process '" + ref.eo + "' is " + (*process)->status + ", not IN PROGRESS."};
  if (AttributeOf(**process, "CURRENT_STEP") != ref.step)
    return Refusal{"E-TEST-STEP", "Step '" + ref.step + "' of process '" + ref.eo + "' is not the current step."};
  return std::nullopt;
}

inline bool IsMember(Store& store, const std::string& group, const std::string& user) {
  return !group.empty() && store.Find("GROUP_MEMBER", group, user) != nullptr;
}

// ---- answers --------------------------------------------------------------------------------------

inline std::string AnswerQueryEOMap(const pugi::xml_node& method, Context& context) {
  const std::string eoId = InAttr(method, "EO", "EO.EO_ID");
  Store& store = context.store;
  Object* process = ProcessOf(store, eoId);
  if (!process) return FailedReply("E-TEST-NO_OBJECT", "No process '" + eoId + "'.");
  const std::string current = AttributeOf(*process, "CURRENT_STEP");
  std::string steps, links;
  for (const Object* step : store.FindAll("EO_STEP", eoId)) {
    steps += "<Step" + Attr("STEP_ID", step->revision) + Attr("STEP_TYPE", AttributeOf(*step, "STEP_TYPE")) +
             Attr("CURRENT_STEP", !current.empty() && step->revision == current ? "TRUE" : "FALSE") + "/>";
  }
  for (const Link* link : store.LinksFromKey(eoId))
    if (link->type == "EO_STEP_LINK")
      links += "<Link" + Attr("STEP1", link->fromRevision) + Attr("STEP2", link->toRevision) + "/>";
  return OkReply("<EOMap><Steps>" + steps + "</Steps><Links>" + links + "</Links></EOMap>");
}

inline std::string AnswerGetAttributes(const pugi::xml_node& method, Context& context) {
  const std::string eoId = InAttr(method, "EO", "EO.EO_ID");
  Object* process = ProcessOf(context.store, eoId);
  if (!process) return Rowset("");
  return Rowset("<z:row" + Attr("EO.EO_ID", eoId) + Attr("EO.ROUTE_ID", AttributeOf(*process, "ROUTE_ID")) +
                Attr("EO.STATUS", process->status) + "/>");
}

inline std::string AnswerGetStepAttrs(const pugi::xml_node& method, Context& context) {
  const StepRef ref = StepOf(method);
  Object *process = nullptr, *step = nullptr;
  if (auto refusal = FindStep(context.store, ref, &process, &step)) return Reply(*refusal);
  std::string row = "<z:row" + Attr("EO_ROUTE_USER_STEP.EO_ID", ref.eo) + Attr("EO_ROUTE_USER_STEP.ROUTE_ID", ref.route) +
                    Attr("EO_ROUTE_USER_STEP.STEP_ID", ref.step) +
                    Attr("EO_ROUTE_USER_STEP.STEP_TYPE", AttributeOf(*step, "STEP_TYPE"));
  for (const char* field : {"USER_NAME", "GROUP_NAME"}) {
    const std::string value = AttributeOf(*step, field);
    if (!value.empty()) row += Attr(std::string("EO_ROUTE_USER_STEP.") + field, value);
  }
  return Rowset(row + "/>");
}

inline std::string AnswerUpdateUserStep(const pugi::xml_node& method, Context& context) {
  const StepRef ref = StepOf(method);
  const std::string user = InAttr(method, "EO_ROUTE_USER_STEP", "EO_ROUTE_USER_STEP.USER_NAME");
  Object *process = nullptr, *step = nullptr;
  if (auto refusal = FindStep(context.store, ref, &process, &step)) return Reply(*refusal);
  if (AttributeOf(*step, "STEP_TYPE") != "User")
    return FailedReply("E-TEST-STEP", "Step '" + ref.step + "' of process '" + ref.eo + "' is not a user step.");
  if (process->status != "UNDEFINED" && process->status != "IN PROGRESS")
    return FailedReply("E-TEST-EO_STATUS", "Process '" + ref.eo + "' is " + process->status + ".");
  if (user.empty()) return FailedReply("E-TEST-NO_PERFORMER", "A user step needs a performer.");
  step->attributes["USER_NAME"] = user;
  return OkReply("");
}

inline std::string AnswerUserBelongToGroup(const pugi::xml_node& method, Context& context) {
  const std::string group = InAttr(method, "GROUP_MEMBER", "GROUP_MEMBER.GROUP_NAME");
  const std::string user = InAttr(method, "GROUP_MEMBER", "GROUP_MEMBER.USER_NAME");
  if (!IsMember(context.store, group, user)) return Rowset("");
  return Rowset("<z:row" + Attr("GROUP_MEMBER.GROUP_NAME", group) + Attr("GROUP_MEMBER.USER_NAME", user) + "/>");
}

// Attaches a document ("DOC", "DOC_KEY") or an item ("ITEM", "ITEM_KEY").
inline Handler AnswerAttach(std::string tag, std::string keyField) {
  return [tag, keyField](const pugi::xml_node& method, Context& context) {
    const std::string type = tag == "DOC" ? "Document" : "Item";
    const std::string eoId = InAttr(method, "EO", "EO.EO_ID");
    const std::string key = InAttr(method, tag.c_str(), (tag + "." + keyField).c_str());
    const std::string revision = InAttr(method, tag.c_str(), (tag + ".REVISION").c_str());
    // The link repeats the process and the object; a request whose parts disagree is not understood.
    std::string linkEo, linkKey, linkRevision;
    const std::string link = "EO_ATTACHED_" + tag;
    for (pugi::xml_node attr : method.child("LINK").child("ATTRS").children("ATTR")) {
      const std::string id = attr.attribute("id").as_string();
      if (id == link + ".EO_ID") linkEo = attr.attribute("value").as_string();
      if (id == link + "." + keyField) linkKey = attr.attribute("value").as_string();
      if (id == link + ".REVISION") linkRevision = attr.attribute("value").as_string();
    }
    if (linkEo != eoId || linkKey != key || linkRevision != revision ||
        checkout_handlers::Param(method, "EO_ID") != eoId)
      return FailedReply("E-TEST-BAD_REQUEST", "The attachment link does not repeat the process and the " + type + ".");
    Store& store = context.store;
    Object* process = ProcessOf(store, eoId);
    if (!process) return FailedReply("E-TEST-NO_OBJECT", "No process '" + eoId + "'.");
    if (process->status != "UNDEFINED")
      return FailedReply("E-TEST-EO_STATUS", "Process '" + eoId + "' is " + process->status + ": nothing can be attached.");
    Object* object = store.Find(type, key, revision);
    if (!object) return FailedReply("E-TEST-NO_OBJECT", "No " + type + " '" + key + "' revision '" + revision + "'.");
    const std::string user = header_handlers::SessionUser(context);
    if (header_handlers::IsDenied(*object, user))
      return FailedReply("E-TEST-NO_PERMISSION", "User '" + user + "' may not attach " + type + " '" + key + "'.");
    for (const Link* l : store.LinksFrom(eoId, ""))
      if (l->type == "EO_ATTACHED" && l->toKey == key && l->toRevision == revision) return OkReply("");
    store.AddLink({"EO_ATTACHED", eoId, "", key, revision, {{"type", type}}});
    return OkReply("");
  };
}

inline std::string AnswerLaunch(const pugi::xml_node& method, Context& context) {
  const std::string eoId = InAttr(method, "EO", "EO.EO_ID");
  Store& store = context.store;
  Object* process = ProcessOf(store, eoId);
  if (!process) return FailedReply("E-TEST-NO_OBJECT", "No process '" + eoId + "'.");
  if (process->status != "UNDEFINED")
    return FailedReply("E-TEST-EO_STATUS", "Process '" + eoId + "' is " + process->status + ", launched already.");
  bool attached = false;
  for (const Link* l : store.LinksFrom(eoId, "")) attached = attached || l->type == "EO_ATTACHED";
  if (!attached) return FailedReply("E-TEST-NOTHING_ATTACHED", "Nothing is attached to process '" + eoId + "'.");
  Object moved = *process;
  if (auto refusal = MoveOn(store, moved, kBegin)) return Reply(*refusal);
  *process = std::move(moved);
  return OkReply("");
}

inline std::string AnswerStepPickUp(const pugi::xml_node& method, Context& context) {
  const StepRef ref = StepOf(method);
  const std::string user = header_handlers::SessionUser(context);
  Object *process = nullptr, *step = nullptr;
  if (auto refusal = CurrentStep(context.store, ref, &process, &step)) return Reply(*refusal);
  if (AttributeOf(*step, "STEP_TYPE") != "Group")
    return FailedReply("E-TEST-STEP", "Step '" + ref.step + "' of process '" + ref.eo + "' is not a group step.");
  if (!IsMember(context.store, AttributeOf(*step, "GROUP_NAME"), user))
    return FailedReply("E-TEST-NOT_IN_GROUP",
                       "User '" + user + "' is not a member of group '" + AttributeOf(*step, "GROUP_NAME") + "'.");
  const std::string performer = AttributeOf(*step, "USER_NAME");
  if (!performer.empty() && performer != user)
    return FailedReply("E-TEST-PICKED_UP", "Step '" + ref.step + "' was picked up by user '" + performer + "'.");
  step->attributes["USER_NAME"] = user;
  return OkReply("");
}

inline std::string AnswerPutBackGroupStep(const pugi::xml_node& method, Context& context) {
  const StepRef ref = StepOf(method);
  const std::string user = header_handlers::SessionUser(context);
  Object *process = nullptr, *step = nullptr;
  if (auto refusal = CurrentStep(context.store, ref, &process, &step)) return Reply(*refusal);
  if (AttributeOf(*step, "STEP_TYPE") != "Group")
    return FailedReply("E-TEST-STEP", "Step '" + ref.step + "' of process '" + ref.eo + "' is not a group step.");
  if (AttributeOf(*step, "USER_NAME") != user)
    return FailedReply("E-TEST-NOT_PERFORMER", "User '" + user + "' has not picked up step '" + ref.step + "'.");
  step->attributes["USER_NAME"].clear();
  return OkReply("");
}

inline std::string AnswerApproveStep(const pugi::xml_node& method, Context& context) {
  const StepRef ref = StepOf(method);
  const std::string user = header_handlers::SessionUser(context);
  Object *process = nullptr, *step = nullptr;
  if (auto refusal = CurrentStep(context.store, ref, &process, &step)) return Reply(*refusal);
  if (AttributeOf(*step, "USER_NAME") != user)
    return FailedReply("E-TEST-NOT_PERFORMER", "User '" + user + "' does not perform step '" + ref.step + "'.");
  Object moved = *process;
  if (auto refusal = MoveOn(context.store, moved, ref.step)) return Reply(*refusal);
  *process = std::move(moved);
  return OkReply("");
}

inline Handler AnswerAttachedObjects(bool items) {
  return [items](const pugi::xml_node& method, Context& context) {
    const StepRef ref = StepOf(method);
    Store& store = context.store;
    Object *process = nullptr, *step = nullptr;
    if (auto refusal = FindStep(store, ref, &process, &step)) return Reply(*refusal);
    const std::string type = items ? "Item" : "Document";
    const std::string prefix = items ? "ITEM." : "DOC.";
    std::string rows;
    for (const Link* link : store.LinksFrom(ref.eo, "")) {
      if (link->type != "EO_ATTACHED") continue;
      auto kind = link->attributes.find("type");
      if (kind == link->attributes.end() || kind->second != type) continue;
      const Object* object = store.Find(type, link->toKey, link->toRevision);
      if (!object) continue;
      rows += "<z:row" + Attr(prefix + (items ? "ITEM_KEY" : "DOC_KEY"), object->key) +
              Attr(prefix + "REVISION", object->revision);
      if (!object->name.empty()) rows += Attr(prefix + (items ? "ITEM_NAME" : "DOC_NAME"), object->name);
      rows += Attr(prefix + "STATUS", object->status) + "/>";
    }
    return Rowset(rows);
  };
}

inline void RegisterProcessHandlers(PdmServer& server) {
  server.Handle("HalvoQueryEOMap", AnswerQueryEOMap);
  server.Handle("EO_GetAttributes", AnswerGetAttributes);
  server.Handle("EO_GetStepAttrs", AnswerGetStepAttrs);
  server.Handle("EO_UpdateUserStep", AnswerUpdateUserStep);
  server.Handle("HalvoQuery_UserBelongToGroup", AnswerUserBelongToGroup);
  server.Handle("EO_DocAttachToBusinessProcess", AnswerAttach("DOC", "DOC_KEY"));
  server.Handle("EO_ItemAttachToBusinessProcess", AnswerAttach("ITEM", "ITEM_KEY"));
  server.Handle("EO_Launch", AnswerLaunch);
  server.Handle("EO_StepPickUp", AnswerStepPickUp);
  server.Handle("EO_PutBackGroupStep", AnswerPutBackGroupStep);
  server.Handle("EO_ApproveStep", AnswerApproveStep);
  server.Handle("EO_GetStepAttachedItems", AnswerAttachedObjects(true));
  server.Handle("EO_GetStepAttachedDocs", AnswerAttachedObjects(false));
}

}  // namespace pdmserver::process_handlers
