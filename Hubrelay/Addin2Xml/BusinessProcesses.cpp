// Business processes: a file's document or item attached to a process and the process launched,
// the logged-in user made the performer of the process's first user step, the current task read,
// steps assigned, picked up, put back and approved, the objects attached to a step listed, and the
// client program's task list or a step's workspace opened.
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Addin2Xml/MemberSupport.h"
#include "Hubrelay/Addin2Xml/QueryReply.h"
#include "Hubrelay/Addin2Xml/Source.h"
#include "Hubrelay/PdmDocHeader/HeaderInfo.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/UserProfile/UserProfile.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Platform/Com/Apartment.h"
#include "Shared/ClientWrappers.h"

namespace hubrelay {

namespace {

// Step ids that open and close a process's step map: SetUserForBusinessProcessFirstStep starts its
// walk at kBeginStep and stops when it reaches kEndStep.
constexpr const wchar_t* kBeginStep = L"step_BEGIN";
constexpr const wchar_t* kEndStep = L"step_END";

// The 1-based position of the name in the table (without regard to case); 0 when absent.
template <std::size_t N>
LONG PositionOf(const std::wstring& name, const wchar_t* const (&table)[N]) {
  // Linear scan in table order, so when two entries match the name, the earlier one's position is
  // returned; for example, "in progress" against the status table gives 2.
  for (std::size_t i = 0; i < N; ++i)
    if (SameWithoutCase(name, table[i])) return static_cast<LONG>(i + 1);
  return 0;
}

// A column missing from the row gives an empty string, and callers read that as "not given" (for
// example, an empty EO.ROUTE_ID).
std::wstring Value(const std::map<std::wstring, std::wstring>& row, const wchar_t* name) {
  auto it = row.find(name);
  return it == row.end() ? std::wstring() : it->second;
}

// The new BSTR becomes an out parameter, and the caller frees it.
BSTR AllocText(const std::wstring& text) { return SysAllocString(std::wstring_view(text)); }

// The attributes of an element as a name -> value map.
std::map<std::wstring, std::wstring> AttributesOf(const Xml::Node& node) {
  std::map<std::wstring, std::wstring> map;
  // A null node, such as a failed selectSingleNode, gives an empty map, so every later Value
  // lookup returns an empty string.
  if (!node) return map;
  Xml::NamedNodeMap attributes = node.attributes();
  for (long i = 0; i < attributes.length(); ++i) {
    Xml::Node attribute = attributes.item(i);
    // emplace keeps the first value when a name repeats.
    if (attribute) map.emplace(attribute.nodeName(), attribute.text());
  }
  return map;
}

}  // namespace

// ---- requests ---------------------------------------------------------------------------------------

ServerReply CAddin2Xml::QueryEOMap(const std::wstring& eoId) {
  // Fields: the process id.
  return Post(FillRequest(L"HalvoQueryEOMap.xml", {TemplateField::Text(eoId)}));
}

// The first row of this reply supplies EO.ROUTE_ID and EO.STATUS to
// SetUserForBusinessProcessFirstStep and GetCurrentTask.
ServerReply CAddin2Xml::GetEOAttributes(const std::wstring& eoId) {
  // Fields: the process id.
  return Post(FillRequest(L"EO_GetAttributes.xml", {TemplateField::Text(eoId)}));
}

ServerReply CAddin2Xml::GetEOStepAttrs(const std::wstring& eoId, const std::wstring& routeId,
                                        const std::wstring& stepId) {
  // Fields: the process id, its route id, the step id.
  return Post(FillRequest(L"EO_GetStepAttrs.xml", {TemplateField::Text(eoId), TemplateField::Text(routeId),
                                                   TemplateField::Text(stepId)}));
}

// The result is only whether the reply is Ok; a refusal is not reported to the user here.
bool CAddin2Xml::UpdateEOUserStep(const std::wstring& eoId, const std::wstring& routeId, const std::wstring& stepId,
                                  const std::wstring& user) {
  // Fields: the process id, its route id, the step id, the performer.
  CServerResponseParser parser(Post(FillRequest(
      L"EO_UpdateUserStep.xml", {TemplateField::Text(eoId), TemplateField::Text(routeId),
                                 TemplateField::Text(stepId), TemplateField::Text(user)})));
  return parser.Ok();
}

// Membership needs an Ok reply with at least one row: an Ok reply with no rows answers false.
bool CAddin2Xml::IsUserInGroup(const std::wstring& group, const std::wstring& user) {
  // Fields: the group name, the user name.
  CServerResponseParser parser(Post(FillRequest(L"HalvoQuery_UserBelongToGroup.xml",
                                                {TemplateField::Text(group), TemplateField::Text(user)})));
  return parser.Ok() && parser.HasNode(kReplyFirstRowPath);
}

// With no first row, the map is empty.
std::map<std::wstring, std::wstring> CAddin2Xml::ReadFirstRow(CServerResponseParser& parser) {
  return AttributesOf(parser.GetDocument().selectSingleNode(kReplyFirstRowPath));
}

// The status is the 1-based position of the name in kNames, matched without regard to case:
// "COMPLETED" gives 3 and "fully rejected" gives 7.
LONG CAddin2Xml::EOStatusFromName(const std::wstring& name) {
  static const wchar_t* const kNames[] = {L"UNDEFINED", L"IN PROGRESS", L"COMPLETED",     L"REJECTED",
                                          L"SUSPENDED", L"FAILED",      L"FULLY REJECTED"};
  LONG position = PositionOf(name, kNames);
  // The name comes from the server: one the hub does not know is a reply it cannot read.
  CheckReply(position != 0, "bFound", kAddin2XmlSource, __LINE__, [&] {
    // An empty or unknown name goes to CheckReply with a message naming it, so an unexpected
    // status never becomes a status number silently.
    return name.empty() ? L"the reply gives no process status"
                        : L"the reply names an unknown process status \"" + name + L"\"";
  });
  return position;
}

// The step type is the 1-based position in kNames: "USER" gives 1 and "GROUP" gives 2. Only these
// two positions lead GetCurrentTask to look up a performer.
LONG CAddin2Xml::StepTypeFromName(const std::wstring& name) {
  static const wchar_t* const kNames[] = {L"USER", L"GROUP",        L"SYSTEM_CMD", L"TRANSPORT", L"GUI_BEGIN_STEP",
                                          L"TOOL", L"GUI_END_STEP", L"ACCEPT",     L"RENDEZVOUS"};
  LONG position = PositionOf(name, kNames);
  CheckReply(position != 0, "bFound", kAddin2XmlSource, __LINE__, [&] {
    return name.empty() ? L"the reply gives no step type" : L"the reply names an unknown step type \"" + name + L"\"";
  });
  return position;
}

// The type returned depends on position alone: 1 gives EO_STEP_GUI_USER, 2 gives
// EO_STEP_GUI_GROUP, anything else gives EO_STEP_GUI_UNASSIGNED. The step reply only fills the
// user and group names, and when it fails those stay empty while the type is still returned.
LONG CAddin2Xml::GetStepAssignment(const std::wstring& eoId, const std::wstring& routeId, const std::wstring& stepId,
                                   LONG position, std::wstring* stepUser, std::wstring* group) {
  // Both outputs are cleared first, so a failed step reply leaves them empty rather than holding
  // stale values.
  stepUser->clear();
  group->clear();
  LONG type = position == 1 ? EO_STEP_GUI_USER : position == 2 ? EO_STEP_GUI_GROUP : EO_STEP_GUI_UNASSIGNED;
  CServerResponseParser parser(GetEOStepAttrs(eoId, routeId, stepId));
  if (parser.Ok()) {
    std::map<std::wstring, std::wstring> row = ReadFirstRow(parser);
    *stepUser = Value(row, L"EO_ROUTE_USER_STEP.USER_NAME");
    *group = Value(row, L"EO_ROUTE_USER_STEP.GROUP_NAME");
  }
  return type;
}

// An Ok reply returns true without reporting anything. Otherwise CheckServerResponse shows the
// server's message, and the _com_error it raises is caught here so the caller gets false instead
// of an exception. Only _com_error is caught.
bool CAddin2Xml::CheckReported(CServerResponseParser& parser, const char* sourceFile, int line) {
  if (parser.Ok()) return true;
  try {
    CheckServerResponse(parser, sourceFile, line);
  } catch (const _com_error&) {
    // The user has seen the server's message; the caller sees the failure.
    LogCaughtUnknown();
  }
  return false;
}

// Shared by the step pick-up, put-back and approve requests, which all carry the same three
// fields; a refusal is reported to the user and gives false.
bool CAddin2Xml::PostReported(const std::wstring& templateName, const std::wstring& eoId, const std::wstring& routeId,
                              const std::wstring& stepId) {
  // Fields: the process id, its route id, the step id.
  CServerResponseParser parser(Post(FillRequest(
      templateName, {TemplateField::Text(eoId), TemplateField::Text(routeId), TemplateField::Text(stepId)})));
  return CheckReported(parser, __FILE__, __LINE__);
}

void CAddin2Xml::ReleaseProcessComponents() {
  // The task list kept by OpenTaskList is closed. A failure to close is only logged, and the
  // pointer is dropped either way.
  if (taskList_) {
    try {
      IVixTaskList(taskList_.get()).CloseMe();
    } catch (...) {
      LogMessage("CAddin2Xml: the task list could not be closed");
    }
    taskList_ = nullptr;
  }
  try {
    CloseWFEditorEvent();
  } catch (...) {
    // If closing the workflow editor's event throws, the pointer is cleared directly so the object
    // holds no event afterwards.
    wfEditorEvent_ = nullptr;
  }
}

// ---- members ----------------------------------------------------------------------------------------

namespace {
// The flags of a request are true only for VARIANT_TRUE.
bool IsTrue(VARIANT_BOOL flag) { return flag == VARIANT_TRUE; }
}  // namespace

// Builds a document request, an item request or both, posts them as one request, and launches the
// process only after the attachment succeeded. With neither flag set, nothing is posted and the
// answer is false.
HRESULT CAddin2Xml::AttachToBusinessProcess(BSTR bstrFileName, BSTR bstrHeaderInfo, BSTR bstrEoID,
                                            VARIANT_BOOL bAttachItem, VARIANT_BOOL bAttachDoc, VARIANT_BOOL bLaunch,
                                            VARIANT_BOOL* pbSucceded) {
  LogMessage("CAddin2Xml::AttachToBusinessProcess: Entering");
  if (!pbSucceded) return E_POINTER;
  *pbSucceded = VARIANT_FALSE;
  CObjectLog& log = *log_;
  log.Entry(L"#### IAddin2Xml::AttachToBusinessProcess\n");
  log.Text(bstrFileName);
  log.Text(bstrHeaderInfo);
  log.Text(bstrEoID);
  // Each flag is logged as its number: VARIANT_TRUE appears as -1 and VARIANT_FALSE as 0.
  for (VARIANT_BOOL flag : {bAttachItem, bAttachDoc, bLaunch}) log.Entry(std::to_wstring(flag) + L"\n");
  try {
    const std::wstring eoId = BstrToWstring(bstrEoID);
    // The record is read whichever flags are set, but its document or item key is used only for
    // the kinds asked for.
    HeaderRecord record = GetHeaderInfo(BstrToWstring(bstrFileName), BstrToWstring(bstrHeaderInfo));
    std::wstring docRequest, itemRequest;
    // Fields: the process id, the object's key and revision, the same three again (the attachment
    // link), the process id.
    if (IsTrue(bAttachDoc)) {
      const std::wstring key = record->GetDocKey(), revision = record->GetDocRevision();
      docRequest = FillRequest(L"EO_DocAttachToBusinessProcess.xml",
                               {TemplateField::Text(eoId), TemplateField::Text(key), TemplateField::Text(revision),
                                TemplateField::Text(eoId), TemplateField::Text(key), TemplateField::Text(revision),
                                TemplateField::Text(eoId)});
    }
    if (IsTrue(bAttachItem)) {
      const std::wstring key = record->GetItemKey(), revision = record->GetItemRevision();
      itemRequest = FillRequest(L"EO_ItemAttachToBusinessProcess.xml",
                                {TemplateField::Text(eoId), TemplateField::Text(key), TemplateField::Text(revision),
                                 TemplateField::Text(eoId), TemplateField::Text(key), TemplateField::Text(revision),
                                 TemplateField::Text(eoId)});
    }
    // With both flags set, the two requests are merged by JoinRequestParts into one request of two
    // methods; with one flag set, that request goes alone.
    const bool joined = !docRequest.empty() && !itemRequest.empty();
    // If only the item was asked for, docRequest is empty and itemRequest is taken.
    std::wstring request = docRequest.empty() ? itemRequest : docRequest;
    if (joined) {
      HRESULT hr = JoinRequestParts(docRequest, itemRequest, &request);
      if (FAILED(hr)) _com_issue_error(hr);
    }
    // Neither flag set leaves the request empty: nothing is posted, pbSucceded stays false, and
    // the launch below is skipped.
    if (!request.empty()) {
      CServerResponseParser parser(Post(request));
      // A request of two methods succeeds only when both do.
      const bool ok = joined ? parser.AllMethodsOk() : parser.Ok();
      if (ok) {
        *pbSucceded = VARIANT_TRUE;
      } else {
        // The server's message is reported; the attachment fails.
        CheckReported(parser, __FILE__, __LINE__);
      }
    }
    // The launch needs a successful attachment. LaunchBusinessProcess writes pbSucceded itself, so
    // a refused launch turns the answer false even though the attachment went through.
    if (IsTrue(bLaunch) && *pbSucceded == VARIANT_TRUE) {
      if (FAILED(LaunchBusinessProcess(bstrEoID, pbSucceded))) *pbSucceded = VARIANT_FALSE;
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSucceded = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSucceded = VARIANT_FALSE;
  }
  log.Entry(L"#### Output\n");
  log.Bool(pbSucceded);
  LogMessage("CAddin2Xml::AttachToBusinessProcess: Leaving");
  return S_OK;
}

// A refused launch is not shown to the user; only the server's last message is written to the
// object log.
HRESULT CAddin2Xml::LaunchBusinessProcess(BSTR bstrEoID, VARIANT_BOOL* pbSucceded) {
  if (!pbSucceded) return E_POINTER;
  *pbSucceded = VARIANT_FALSE;
  CObjectLog& log = *log_;
  log.Entry(L"#### IAddin2Xml::LaunchBusinessProcess\n");
  log.Text(bstrEoID);
  try {
    // Fields: the process id.
    CServerResponseParser parser(Post(FillRequest(L"EO_Launch.xml", {TemplateField::Text(BstrToWstring(bstrEoID))})));
    if (parser.Ok()) {
      *pbSucceded = VARIANT_TRUE;
    } else {
      log.Entry(parser.GetLastMessage() + L"\n");
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSucceded = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSucceded = VARIANT_FALSE;
  }
  log.Entry(L"#### Output\n");
  log.Bool(pbSucceded);
  return S_OK;
}

// The route argument is ignored, and the route is read from the process's attributes instead. From
// step_BEGIN, the first link out of each step is followed to the first User or Group step. A User
// step succeeds when the session user already performs it or becomes its performer; a Group step
// succeeds only when the user is in the group, and nothing is written.
HRESULT CAddin2Xml::SetUserForBusinessProcessFirstStep(BSTR bstrEoID, BSTR /*bstrRouteID*/,
                                                       VARIANT_BOOL* pbSucceded) {
  LogMessage("CAddin2Xml::SetUserForBusinessProcessFirstStep: Entering");
  if (!pbSucceded) return E_POINTER;
  *pbSucceded = VARIANT_FALSE;
  try {
    const std::wstring eoId = BstrToWstring(bstrEoID);
    const std::wstring me = GetHeaderServices().userName();
    CServerResponseParser map(QueryEOMap(eoId));
    if (map.Ok()) {
      // The map is read once: the first link from each step, and each step's type.
      std::unordered_map<std::wstring, std::wstring> next;
      for (const Xml::Node& link : map.GetDocument().selectNodes(L"//MethodResponse/UvoResult/EOMap/Links/Link")) {
        Xml::Node from = link.selectSingleNode(L"@STEP1"), to = link.selectSingleNode(L"@STEP2");
        // emplace keeps the first link out of each step, so any later link from the same step is
        // never followed.
        if (from && to) next.emplace(from.text(), to.text());
      }
      std::unordered_map<std::wstring, std::wstring> typeOf;
      for (const Xml::Node& step : map.GetDocument().selectNodes(L"//MethodResponse/UvoResult/EOMap/Steps/Step")) {
        // Steps without an id are skipped; a step whose type attribute is missing gets an empty
        // type and is passed over in the walk.
        if (Xml::Node id = step.selectSingleNode(L"@STEP_ID"))
          typeOf.emplace(id.text(), SelectNodeText(step, L"@STEP_TYPE"));
      }
      // A step with no link out of it goes to CheckReply with a message naming the step.
      auto linkFrom = [&next](const std::wstring& step) {
        auto it = next.find(step);
        CheckReply(it != next.end(), "spNode != NULL", kAddin2XmlSource, __LINE__,
                   [&] { return L"the step map of the reply has no link from step \"" + step + L"\""; });
        return it->second;
      };

      // step_BEGIN starts as passed, so a map that leads back to the beginning also stops the
      // walk.
      std::unordered_set<std::wstring> passed{kBeginStep};
      std::wstring current = linkFrom(kBeginStep);
      // Reaching step_END, or an empty step id, ends the walk without a user step, and the answer
      // stays false.
      while (!current.empty() && current != kEndStep) {
        // A step met twice ends the walk. For example, begin → A (System) → B (Tool) → A: A is
        // already in passed, so the loop is logged and the answer stays false.
        if (!passed.insert(current).second) {
          // Steps that are neither user nor group steps lead back to one already passed: no user
          // step can be found.
          LogMessage("CAddin2Xml::SetUserForBusinessProcessFirstStep: the step map of the process comes back to "
                     "step %s",
                     WideToUtf8(BoundText(current)).c_str());
          log_->Entry(L"ERROR: the step map of process " + eoId + L" comes back to step " + current + L"\n");
          break;
        }
        auto type = typeOf.find(current);
        const std::wstring stepType = type == typeOf.end() ? std::wstring() : type->second;
        // The type is compared with case to "User" and "Group", unlike StepTypeFromName, which
        // ignores case.
        if (stepType != L"User" && stepType != L"Group") {
          current = linkFrom(current);
          continue;
        }
        // The first user or group step.
        CServerResponseParser attributes(GetEOAttributes(eoId));
        if (!attributes.Ok()) break;
        std::map<std::wstring, std::wstring> row = ReadFirstRow(attributes);
        const std::wstring route = Value(row, L"EO.ROUTE_ID");
        const LONG status = EOStatusFromName(Value(row, L"EO.STATUS"));
        // A performer is set only while the process is not yet launched (status UNDEFINED) and has
        // a route; otherwise the walk ends with false.
        if (status != EO_STATUS_UNDEFINED || route.empty()) break;
        CServerResponseParser step(GetEOStepAttrs(eoId, route, current));
        if (!step.Ok()) break;
        std::map<std::wstring, std::wstring> stepRow = ReadFirstRow(step);
        const std::wstring stepUser = Value(stepRow, L"EO_ROUTE_USER_STEP.USER_NAME");
        const std::wstring group = Value(stepRow, L"EO_ROUTE_USER_STEP.GROUP_NAME");
        bool ok = false;
        if (stepType == L"User") {
          // The short-circuit sends no update when the session user already performs the step.
          ok = stepUser == me || UpdateEOUserStep(eoId, route, current, me);
        } else {
          ok = IsUserInGroup(group, me);
        }
        if (ok) *pbSucceded = VARIANT_TRUE;
        break;
      }
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSucceded = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSucceded = VARIANT_FALSE;
  }
  LogMessage("CAddin2Xml::SetUserForBusinessProcessFirstStep: Leaving");
  return S_OK;
}

// Every out value is preset before the try, so each one is defined on every path and can be logged
// at the end. Success needs the attributes reply. The current step is read only for a process in
// progress.
HRESULT CAddin2Xml::GetCurrentTask(BSTR bstrEoID, BSTR* pbstrRouteID, LONG* pnStatus, BSTR* pbstrStepID,
                                   LONG* pnStepType, BSTR* pbstrAssignedToUser, VARIANT_BOOL* pbSucceded) {
  LogMessage("CAddin2Xml::GetCurrentTask: Entering");
  if (!pbstrRouteID || !pnStatus || !pbstrStepID || !pnStepType || !pbstrAssignedToUser || !pbSucceded)
    return E_POINTER;
  CObjectLog& log = *log_;
  log.Entry(L"#### IAddin2Xml::GetCurrentTask\n");
  log.Text(bstrEoID);
  *pbstrRouteID = nullptr;
  *pnStatus = EO_STATUS_UNKNOWN;
  *pbstrStepID = nullptr;
  *pnStepType = EO_STEP_GUI_UNASSIGNED;
  *pbstrAssignedToUser = nullptr;
  *pbSucceded = VARIANT_FALSE;
  try {
    const std::wstring eoId = BstrToWstring(bstrEoID);
    CServerResponseParser attributes(GetEOAttributes(eoId));
    std::wstring route;
    // A failed attributes reply leaves pbSucceded false, status EO_STATUS_UNKNOWN and the route
    // null.
    if (attributes.Ok()) {
      std::map<std::wstring, std::wstring> row = ReadFirstRow(attributes);
      *pnStatus = EOStatusFromName(Value(row, L"EO.STATUS"));
      route = Value(row, L"EO.ROUTE_ID");
      *pbstrRouteID = AllocText(route);
      *pbSucceded = VARIANT_TRUE;
    }
    // For any other status, the step id stays null and the step type stays unassigned, although
    // pbSucceded may already be true.
    if (*pnStatus == EO_STATUS_IN_PROGRESS) {
      CServerResponseParser map(QueryEOMap(eoId));
      if (!map.Ok()) {
        *pbSucceded = VARIANT_FALSE;
      } else {
        // The current step is the one marked CURRENT_STEP='TRUE'. With none marked, the map is
        // empty, the step id is empty, and StepTypeFromName receives an empty name.
        std::map<std::wstring, std::wstring> step = AttributesOf(
            map.GetDocument().selectSingleNode(L"//MethodResponse/UvoResult/EOMap/Steps/Step[@CURRENT_STEP = 'TRUE']"));
        const std::wstring stepId = Value(step, L"STEP_ID");
        *pbstrStepID = AllocText(stepId);
        const LONG position = StepTypeFromName(Value(step, L"STEP_TYPE"));
        // Only USER (1) and GROUP (2) steps get a performer lookup. For example, a current User
        // step S1 performed by jsmith gives step type EO_STEP_GUI_USER and the user jsmith.
        if (position == 1 || position == 2) {
          std::wstring stepUser, group;
          *pnStepType = GetStepAssignment(eoId, route, stepId, position, &stepUser, &group);
          // An empty performer leaves the out value null rather than an empty BSTR.
          if (!stepUser.empty()) *pbstrAssignedToUser = AllocText(stepUser);
        }
      }
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSucceded = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSucceded = VARIANT_FALSE;
  }
  log.Entry(L"#### Output\n");
  log.Text(*pbstrRouteID);
  log.Entry(std::to_wstring(*pnStatus) + L"\n");
  log.Text(*pbstrStepID);
  log.Entry(std::to_wstring(*pnStepType) + L"\n");
  log.Text(*pbstrAssignedToUser);
  log.Bool(pbSucceded);
  LogMessage("CAddin2Xml::GetCurrentTask: Leaving");
  return S_OK;
}

HRESULT CAddin2Xml::OpenTaskList(VARIANT_BOOL* pbSucceded) {
  LogMessage("CAddin2Xml::OpenTaskList: Entering");
  if (!pbSucceded) return E_POINTER;
  *pbSucceded = VARIANT_FALSE;
  try {
    // Refused without the client's session, or without the client application, the member returns
    // at once (no Leaving line).
    if (!CUserProfile::Instance().IsConnected(L"QK") && ServerPreferences().m_bOpenWorkspaceVixConnected) {
      ReportError(40044, 16, 40046);
      return S_OK;
    }
    ComPtr<IDispatch> object = CreateByProgId(L"vix.Application");
    // Without the client application, the answer is false and the member returns before its
    // Leaving line.
    if (!object) return S_OK;
    IVixApplication application(object.get());
    // Only a result of 1 makes this object create and show the task-list component; any other
    // result counts as success with nothing more to do.
    if (application.ShowTaskList() == 1) {
      // The client application shows no task list of its own: the task-list component does.
      if (ComPtr<IDispatch> list = CreateByProgId(L"vixtasklist.IclsTaskList")) {
        // The object keeps one list: an earlier one is closed, or nobody would close it.
        if (taskList_) {
          // Moving first empties taskList_ while CloseMe runs. If CloseMe throws, the earlier list
          // is released and the new one is never stored.
          ComPtr<IDispatch> earlier = std::move(taskList_);
          IVixTaskList(earlier.get()).CloseMe();
        }
        taskList_ = list;
        IVixTaskList tasks(list.get());
        tasks.Load();
        tasks.Refresh();
        // -1 is the VARIANT_TRUE value, which makes the list visible.
        tasks.Visible(-1);
        if (HWND window = tasks.HWnd()) BringWindowToTop(window);
        *pbSucceded = VARIANT_TRUE;
      }
    } else {
      *pbSucceded = VARIANT_TRUE;
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSucceded = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSucceded = VARIANT_FALSE;
  }
  LogMessage("CAddin2Xml::OpenTaskList: Leaving");
  return S_OK;
}

// An empty user id means the session's user. A USER step sets that user as the performer. A GROUP
// step is picked up through PostReported, which does not send the user id. Any other step type
// posts nothing and answers false.
HRESULT CAddin2Xml::AssignTask(BSTR bstrEoID, BSTR bstrRouteID, BSTR bstrStepID, BSTR bstrUserID, LONG nStepType,
                               VARIANT_BOOL* pbSucceded) {
  LogMessage("CAddin2Xml::AssignTask: Entering");
  if (!pbSucceded) return E_POINTER;
  *pbSucceded = VARIANT_FALSE;
  try {
    const std::wstring eoId = BstrToWstring(bstrEoID), route = BstrToWstring(bstrRouteID),
                       step = BstrToWstring(bstrStepID);
    std::wstring user = BstrToWstring(bstrUserID);
    if (user.empty()) user = GetHeaderServices().userName();
    if (nStepType == EO_STEP_GUI_USER) {
      // UpdateEOUserStep does not report a refusal to the user, unlike the group branch.
      if (UpdateEOUserStep(eoId, route, step, user)) *pbSucceded = VARIANT_TRUE;
    } else if (nStepType == EO_STEP_GUI_GROUP) {
      // The session's user picks the step up.
      if (PostReported(L"EO_StepPickUp.xml", eoId, route, step)) *pbSucceded = VARIANT_TRUE;
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSucceded = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSucceded = VARIANT_FALSE;
  }
  LogMessage("CAddin2Xml::AssignTask: Leaving");
  return S_OK;
}

namespace {
// The frame of the two step members that only post their request.
template <class Post>
HRESULT StepMember(const char* name, VARIANT_BOOL* pbSucceded, Post post, const std::function<void(const _com_error&)>& caught,
                   const std::function<void()>& caughtUnknown) {
  LogMessage("CAddin2Xml::%s: Entering", name);
  if (!pbSucceded) return E_POINTER;
  *pbSucceded = VARIANT_FALSE;
  try {
    if (post()) *pbSucceded = VARIANT_TRUE;
  } catch (const _com_error& e) {
    caught(e);
    *pbSucceded = VARIANT_FALSE;
  } catch (...) {
    caughtUnknown();
    *pbSucceded = VARIANT_FALSE;
  }
  LogMessage("CAddin2Xml::%s: Leaving", name);
  return S_OK;
}
}  // namespace

// Puts a picked-up group step back through EO_PutBackGroupStep.xml; a refusal is reported by
// PostReported.
HRESULT CAddin2Xml::PutBackGroupTask(BSTR bstrEoID, BSTR bstrRouteID, BSTR bstrStepID, VARIANT_BOOL* pbSucceded) {
  return StepMember(
      "PutBackGroupTask", pbSucceded,
      [&] {
        return PostReported(L"EO_PutBackGroupStep.xml", BstrToWstring(bstrEoID), BstrToWstring(bstrRouteID),
                            BstrToWstring(bstrStepID));
      },
      [this](const _com_error& e) { LogCaught(e); }, [this] { LogCaughtUnknown(); });
}

// Approves the step through EO_ApproveStep.xml; a refusal is reported and the answer is false.
HRESULT CAddin2Xml::ApproveTask(BSTR bstrEoID, BSTR bstrRouteID, BSTR bstrStepID, VARIANT_BOOL* pbSucceded) {
  return StepMember(
      "ApproveTask", pbSucceded,
      [&] {
        return PostReported(L"EO_ApproveStep.xml", BstrToWstring(bstrEoID), BstrToWstring(bstrRouteID),
                            BstrToWstring(bstrStepID));
      },
      [this](const _com_error& e) { LogCaught(e); }, [this] { LogCaughtUnknown(); });
}

// Uses the same connection check as OpenTaskList. Without the client application, the answer is
// false with no message.
HRESULT CAddin2Xml::OpenWorkspaceStepAttachedItem(BSTR bstrEoID, BSTR bstrRouteID, BSTR bstrStepID,
                                                  VARIANT_BOOL* pbSucceded) {
  LogMessage("CAddin2Xml::OpenWorkspaceStepAttachedItem: Entering");
  if (!pbSucceded) return E_POINTER;
  *pbSucceded = VARIANT_FALSE;
  try {
    // Refused without the client's session: the member returns at once (no Leaving line).
    if (!CUserProfile::Instance().IsConnected(L"QK") && ServerPreferences().m_bOpenWorkspaceVixConnected) {
      ReportError(40044, 16, 40046);
      return S_OK;
    }
    if (ComPtr<IDispatch> object = CreateByProgId(L"vix.Application")) {
      IVixApplication application(object.get());
      // True only when the workspace was handed to the client application.
      if (application.ShowAttachedItemsWorkspace(_bstr_t(bstrEoID), _bstr_t(bstrRouteID), _bstr_t(bstrStepID)) == 0)
        *pbSucceded = VARIANT_TRUE;
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSucceded = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSucceded = VARIANT_FALSE;
  }
  LogMessage("CAddin2Xml::OpenWorkspaceStepAttachedItem: Leaving");
  return S_OK;
}

// bObjectItem chooses between the step's attached items and its attached documents. A refusal is
// reported and gives false.
HRESULT CAddin2Xml::QueryTaskRelatedObjects(BSTR bstrEoID, BSTR bstrRouteID, BSTR bstrStepID,
                                            VARIANT_BOOL bObjectItem, VARIANT* pvarObjectValues,
                                            VARIANT* pvarObjectHeader, VARIANT_BOOL* pbSucceded) {
  LogMessage("CAddin2Xml::QueryTaskRelatedObjects: Entering");
  if (!pvarObjectValues || !pvarObjectHeader || !pbSucceded) return E_POINTER;
  *pbSucceded = VARIANT_FALSE;
  try {
    // Fields: the process id, its route id, the step id.
    const wchar_t* templateName =
        IsTrue(bObjectItem) ? L"EO_GetStepAttachedItems.xml" : L"EO_GetStepAttachedDocs.xml";
    CServerResponseParser parser(Post(FillRequest(
        templateName, {TemplateField::Text(BstrToWstring(bstrEoID)), TemplateField::Text(BstrToWstring(bstrRouteID)),
                       TemplateField::Text(BstrToWstring(bstrStepID))})));
    // Success does not need rows: an Ok reply with no rows answers true.
    if (CheckReported(parser, __FILE__, __LINE__)) {
      // Without rows the caller's VARIANTs are left as they were.
      if (parser.HasNode(kReplyFirstRowPath))
        ReadQueryTable(parser, pvarObjectValues, pvarObjectHeader);
      *pbSucceded = VARIANT_TRUE;
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSucceded = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSucceded = VARIANT_FALSE;
  }
  LogMessage("CAddin2Xml::QueryTaskRelatedObjects: Leaving");
  return S_OK;
}

}  // namespace hubrelay
