// The Project designer: what it asks of Project, member by member (a recording stand-in between it
// and Project that notes every call by dispatch id and every name looked up), its save step, Get
// version by Project's version, Link to item, loading and the library's file name.
#include <map>
#include <memory>
#include <set>

#include "Interfaces/Hubrelay.h"
#include "Lanternplug/Core/LinkToObject.h"
#include "Lanternplug/Core/ManualId.h"
#include "Lanternplug/Core/PdmDocHeader.h"
#include "Lanternplug/testsupport/DesignerTest.h"
#include "Lanternplug/Designers/HeaderStorage.h"
#include "Lanternplug/Designers/Project.h"
#include "Platform/Office/Application.h"
#include "Platform/Office/User.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Ui/MousePointer.h"
#include "Platform/Outside/QueryWindow.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Win/File.h"

namespace {

using namespace designertest;
using designers::Command;
using office::AppKind;
using officetest::Narrow;

// Frees the BSTR already in `out` before storing a fresh copy of `text`, so each scripted answer
// replaces whatever the caller passed in.
void SetText(BSTR* out, const std::wstring& text) {
  SysFreeString(*out);
  *out = SysAllocString(text.c_str());
}

// Builds a header that marks the document editable and holds document D-1 at revision A. The
// dataset name is `name`: HeaderFor(L"Plan.mpp") gives <DSET_NAME>Plan.mpp</DSET_NAME>. The
// register answer and the tests compare headers made by this same function.
std::wstring HeaderFor(const std::wstring& name) {
  return L"<PdmDocHeader><EDITABLE>1</EDITABLE><DOC><DOC_KEY>D-1</DOC_KEY><REVISION>A</REVISION>"
         L"<STATUS>UNDEFINED</STATUS></DOC><DATASET><DSET_NAME>" +
         name + L"</DSET_NAME></DATASET></PdmDocHeader>";
}

// The host object answering as a server that takes every request; the answers can be changed.
class ScriptedHost : public coretest::HostDouble {
 public:
  // The texts the host hands back in `ret`. Each test loop resets registerAnswer to "OK", so a
  // case that wants a refusal sets it in its own prepare step.
  std::wstring registerAnswer = L"OK", syncAnswer = L"OK", checkOutAnswer = L"OK";
  // The type argument of each SyncHeaderInfo call, in order. The link test expects exactly {1, 2}.
  std::vector<SHORT> syncTypes;
  std::vector<std::wstring> registeredXml;  // what IRegisterFile was given
  // Run inside ICheckOut before its answer is set. It lets a case change Project's state in the
  // middle of a check-out, and it clears itself after one run.
  std::function<void()> duringCheckOut;
  // Holds the process flag as IOpen saw it. This shows whether Get version raised the flag before
  // the host's query ran.
  bool askedForGetVersionDuringOpen = false;
  bool failOpen = false;
  // Cleared by the save-step test before each case, so an empty value afterwards means no plan was
  // registered.
  std::wstring registeredPath;  // the last IRegisterLinkedFilesAndLinks's file

  HRESULT GetDocKeyAndRevision(BSTR, BSTR*, BSTR*, BSTR*) override {
    calls.push_back(L"GetDocKeyAndRevision");
    return S_OK;
  }
  // Answers a registration with one file, the registered path itself, and its header from
  // HeaderFor on that file's name. It reports the call as done and copies registerAnswer into
  // `ret`.
  HRESULT IRegisterLinkedFilesAndLinks(BSTR path, SHORT, VARIANT_BOOL, VARIANT_BOOL, VARIANT* files, VARIANT* headers,
                                       BSTR*, BSTR*, BSTR* ret, BSTR, VARIANT, VARIANT, VARIANT,
                                       VARIANT_BOOL* result) override {
    calls.push_back(L"IRegisterLinkedFilesAndLinks");
    const std::wstring file = BstrToWstring(path);
    registeredPath = file;
    // The in/out VARIANTs are cleared before new lists are detached into them, so whatever the
    // designer passed is released and not leaked.
    VariantClear(files);
    *files = testarrays::MakeList(0, {file}, VT_VARIANT).Detach();
    VariantClear(headers);
    *headers = testarrays::MakeList(0, {HeaderFor(mGlobals::GetFileName(file))}, VT_VARIANT).Detach();
    SetText(ret, registerAnswer);
    if (result) *result = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT ITransferFiles(BSTR, BSTR, VARIANT_BOOL, VARIANT, VARIANT*) override {
    calls.push_back(L"ITransferFiles");
    return S_OK;
  }
  HRESULT GetStatus(BSTR, VARIANT* result) override {
    calls.push_back(L"GetStatus");
    *result = _variant_t(L"CHECKED_IN").Detach();
    return S_OK;
  }
  HRESULT SyncHeaderInfo(BSTR*, BSTR, SHORT type, BSTR* ret, VARIANT* editable) override {
    calls.push_back(L"SyncHeaderInfo");
    syncTypes.push_back(type);
    SetText(ret, syncAnswer);
    if (editable) *editable = _variant_t(true).Detach();
    return S_OK;
  }
  HRESULT ICheckOut(BSTR*, BSTR* ret) override {
    calls.push_back(L"ICheckOut");
    if (duringCheckOut) duringCheckOut();
    SetText(ret, checkOutAnswer);
    return S_OK;
  }
  HRESULT IOpenCheckedOut(BSTR) override {
    calls.push_back(L"IOpenCheckedOut");
    return S_OK;
  }
  HRESULT IChangeOwner(BSTR, BSTR*, BSTR, BSTR* ret) override {
    calls.push_back(L"IChangeOwner");
    SetText(ret, L"OK");
    return S_OK;
  }
  HRESULT IOpenInWS(BSTR, BSTR*, BSTR* ret) override {
    calls.push_back(L"IOpenInWS");
    SetText(ret, L"OK");
    return S_OK;
  }
  HRESULT IOpen(IDispatch**) override {
    calls.push_back(L"IOpen");
    // Reads bApplAskedForGetVersion at the moment of the query. The Get version test compares this
    // value with whether a query was expected.
    askedForGetVersionDuringOpen = officecore::Process().bApplAskedForGetVersion;
    // With failOpen set, the query fails and the test can check that the designer still clears the
    // flag and resets the status bar.
    return failOpen ? E_FAIL : S_OK;
  }
  HRESULT DoesObjectExist(BSTR, BSTR, BSTR, VARIANT_BOOL* result) override {
    calls.push_back(L"DoesObjectExist");
    *result = VARIANT_TRUE;
    return S_OK;
  }
  // Keeps every header passed in. It sets `ret` to empty rather than "OK", so a link's
  // registration ends here with no link reported and the status bar back at idle.
  HRESULT IRegisterFile(BSTR*, BSTR header, BSTR*, BSTR*, BSTR* ret, BSTR, VARIANT*, BSTR) override {
    calls.push_back(L"IRegisterFile");
    registeredXml.push_back(BstrToWstring(header));
    SetText(ret, L"");  // the registration ends here
    return S_OK;
  }
  // Counts calls recorded under one name. Tests take the difference before and after a command, so
  // calls from earlier cases do not matter.
  int Count(const wchar_t* call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }
};

// What passed between the designer and Project: each call by dispatch id as "<object> <id>" with
// "()" for a method and "=<text>" for a put (a status-bar text as its resource key), and each name
// looked up as "<object> <name>".
struct Journal {
  // One entry per call made by dispatch id, in call order, e.g. "app 5050=SBAR_IDLE" for a
  // status-bar put or "plan 13()" for Activate as a method.
  std::vector<std::string> calls;
  // Every name the designer looked up, as "<role> <name>". The first test checks that none of the
  // members in kByIdOnly appears here.
  std::vector<std::string> names;
  // Maps a resource text to its key, so a status-bar put is logged under its key and not under the
  // localised text.
  std::map<std::wstring, std::string> keyOfText;
};

// Stands between the designer and one of Project's objects, passing every call on. The objects a
// call by id hands out (the plans, the windows) are wrapped too, one wrapper per object.
class Recording : public ComObject<IDispatch> {
 public:
  using Wrappers = std::map<IUnknown*, ComPtr<Recording>>;
  // The journal and the wrapper map are shared by all wrappers of one Project, so calls on plans
  // and windows land in the same ordered journal.
  Recording(std::shared_ptr<Journal> journal, std::shared_ptr<Wrappers> wrappers, ComPtr<IDispatch> real,
            std::string role)
      : journal_(std::move(journal)), wrappers_(std::move(wrappers)), real_(std::move(real)), role_(std::move(role)) {}

  // Looks up a wrapper by the object's IUnknown, which is COM's identity. Two handouts of the same
  // plan therefore return the same wrapper, and the names it has resolved stay mapped. The map
  // holds the wrapper, and the wrapper holds the real object, so the raw key pointer stays valid.
  static ComPtr<IDispatch> Wrap(const std::shared_ptr<Journal>& journal, const std::shared_ptr<Wrappers>& wrappers,
                                IDispatch* real, const std::string& role) {
    ComPtr<IUnknown> identity;
    real->QueryInterface(IUnknown::kIid, reinterpret_cast<void**>(identity.put()));
    auto it = wrappers->find(identity.get());
    if (it == wrappers->end())
      it = wrappers->emplace(identity.get(), CreateInstance<Recording>(journal, wrappers, ComPtr<IDispatch>(real), role))
               .first;
    return ComPtr<IDispatch>(static_cast<IDispatch*>(it->second.get()));
  }

  HRESULT GetTypeInfoCount(UINT* count) override { return real_->GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT i, LCID lcid, ITypeInfo** info) override { return real_->GetTypeInfo(i, lcid, info); }
  // Records only the first name, which is the member name, and forwards the lookup. On success,
  // the real id is kept in byName_ and replaced by kNamed plus its index. A later Invoke can then
  // tell a name-bound call from a call by id.
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    HRESULT hr = real_->GetIDsOfNames(riid, names, count, lcid, ids);
    if (count > 0) journal_->names.push_back(role_ + " " + Narrow(names[0]));
    if (SUCCEEDED(hr) && count > 0) {
      byName_.push_back(ids[0]);
      ids[0] = kNamed + static_cast<DISPID>(byName_.size() - 1);
    }
    return hr;
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override {
    // A call through an id handed out by GetIDsOfNames goes on with the real id and is not
    // journaled. Only calls made by dispatch id become entries.
    const bool named = id >= kNamed && id < kNamed + static_cast<DISPID>(byName_.size());
    if (named) return real_->Invoke(byName_[id - kNamed], riid, lcid, flags, params, result, excep, argErr);
    std::string entry = role_ + " " + std::to_string(id);
    // For a put, the first argument is logged when it is a BSTR, under its resource key if known.
    // An empty or missing argument logs as "=".
    if (flags & DISPATCH_PROPERTYPUT) {
      const std::wstring text =
          params && params->cArgs && params->rgvarg[0].vt == VT_BSTR ? BstrToWstring(params->rgvarg[0].bstrVal) : L"";
      auto key = journal_->keyOfText.find(text);
      entry += "=" + (key == journal_->keyOfText.end() ? Narrow(text) : key->second);
    } else if (flags == DISPATCH_METHOD) {
      entry += "()";
    }
    journal_->calls.push_back(entry);
    HRESULT hr = real_->Invoke(id, riid, lcid, flags, params, result, excep, argErr);
    // An object handed out by Project in a known role is swapped for its wrapper. VariantClear
    // drops the real reference from the result, and AddRef gives the caller its own reference to
    // the wrapper, because the local ComPtr releases one at scope end.
    if (SUCCEEDED(hr) && result && result->vt == VT_DISPATCH && result->pdispVal) {
      const std::string role = RoleOf(id);
      if (!role.empty()) {
        ComPtr<IDispatch> wrapped = Wrap(journal_, wrappers_, result->pdispVal, role);
        VariantClear(result);
        result->vt = VT_DISPATCH;
        result->pdispVal = wrapped.get();
        result->pdispVal->AddRef();
      }
    }
    return hr;
  }

 protected:
  // Queries for connection points go to the real object, so an advise made through the wrapper
  // connects to Project itself. Any other extra interface is refused.
  HRESULT QueryExtraInterface(REFIID riid, void** ppv) override {
    if (riid == IConnectionPointContainer::kIid) return real_->QueryInterface(riid, ppv);
    return E_NOINTERFACE;
  }

 private:
  // The base of the ids this wrapper hands out for looked-up names. Index i becomes kNamed + i and
  // is mapped back in Invoke.
  static constexpr DISPID kNamed = 0x7E000000;
  // Project's own objects that a call hands out.
  std::string RoleOf(DISPID id) const {
    // Follows the dispatch ids in projectid: Projects (5000), Windows (5001), ActiveProject
    // (5002), ActiveWindow (51) of the windows, and the default member of the plans. Only these
    // results are wrapped; anything else passes through bare.
    if (role_ == "app" && id == 5000) return "projects";
    if (role_ == "app" && id == 5001) return "windows";
    if (role_ == "app" && id == 5002) return "plan";
    if (role_ == "windows" && id == 51) return "window";
    if (role_ == "projects" && id == DISPID_VALUE) return "plan";
    return "";
  }
  std::shared_ptr<Journal> journal_;
  // The wrappers and this map hold one another, so they are released only when the fixture clears
  // the map in TearDown.
  std::shared_ptr<Wrappers> wrappers_;
  ComPtr<IDispatch> real_;
  std::string role_;
  // The real ids of looked-up names, indexed by offset from kNamed.
  std::vector<DISPID> byName_;
};

// The names of Project's members that the designer reaches by dispatch id; nobody looks them up.
const std::set<std::string> kByIdOnly = {
    "app StatusBar", "app ActiveProject", "app Projects", "app Windows", "app Version",
    "app FileOpen",  "app FileSave",      "plan Path",    "plan FullName", "plan Saved",
    "plan Activate", "plan ReadOnly",     "windows ActiveWindow", "window Close"};

// Sets the manual identifier off and declares two link targets, ITEM and FOLDER, each with its
// key, revision and status mapping. The folder entry's label is "Folder", which the link test
// picks in the form's object list.
const std::wstring kFolderConfig =
    L"<?xml version=\"1.0\"?>\n<VIXOfficeConfig><PREFRENCES><CHK_MANUAL_ID>0</CHK_MANUAL_ID><PI_RENAME_FILE>0"
    L"</PI_RENAME_FILE></PREFRENCES><LINK_TO_OBJECTS>"
    L"<OBJECT ID=\"ITEM\" LABEL=\"LBL_ITEM\"><MAPPING><KEY>ITEM_KEY</KEY><REVISION>REVISION</REVISION>"
    L"<STATUS>STATUS</STATUS></MAPPING></OBJECT>"
    L"<OBJECT ID=\"FOLDER\" LABEL=\"Folder\"><MAPPING><KEY>FOLDER_KEY</KEY><REVISION>REVISION</REVISION>"
    L"<STATUS>STATUS</STATUS></MAPPING></OBJECT></LINK_TO_OBJECTS></VIXOfficeConfig>\n";

// The link form as scripted steps expect to find it, by dialog id and caption.
const ui::Expect kLinkForm = ui::Expect::Dialog(officecore::kLinkToObjectDialogId, L"Link to Item");

class ProjectDesignerTest : public DesignerTest {
 protected:
  void SetUp() override {
    // The scripted host replaces the default host before any designer is loaded. Its configuration
    // and query objects are in place before the first command runs.
    DesignerTest::SetUp();
    // The scripted host takes the double's place, with its answers.
    ComPtr<ScriptedHost> scripted = CreateInstance<ScriptedHost>();
    ASSERT_EQ(TakeHostsPlace(scripted.get()), S_OK);
    scripted_ = scripted;
    WriteText(appDir_ / "VIXOfficeConfig.xml", WideToUtf8(kFolderConfig));
    standins_ = std::make_unique<outside::ScopedOutsideStandins>();
    ASSERT_EQ(standins_->Result(), S_OK);
    // The query window can offer an item I-1 and a folder F-1, both at revision A.
    outside::SetQueryObjects({{L"", L"ITEM", L"I-1", L"A", L"UNDEFINED"}, {L"", L"FOLDER", L"F-1", L"A", L"UNDEFINED"}});
  }
  void TearDown() override {
    // The designer is disconnected before the wrappers are cleared, so it lets go of the recorded
    // application while the wrappers still forward calls.
    if (designer_) designer_->OnDisconnection(0, nullptr);
    designer_ = nullptr;
    if (wrappers_) wrappers_->clear();
    // Puts back the version that GetVersionByProjectsVersion changes, so later tests see "10.0".
    office::SetProjectVersion(L"10.0");
    standins_.reset();
    scripted_ = nullptr;
    DesignerTest::TearDown();
  }

  // A hidden Project (as automation makes it) with the designer loaded through the recording
  // stand-in.
  void LoadRecorded() {
    // Gets a Project through automation, which leaves it hidden, as the fixture's comment says.
    ASSERT_EQ(office::GetObject(L"", L"MSProject.Application", project_.put()), S_OK);
    journal_ = std::make_shared<Journal>();
    // Each status-bar text the commands may write is mapped to its key. This lets journal entries
    // be compared as keys whatever the texts are.
    for (const wchar_t* key :
         {L"SBAR_IDLE", L"SBAR_CONNECT_DLG_CALL", L"SBAR_DISCONNECT", L"SBAR_REG_INPROG", L"SBAR_REG_DONE",
          L"SBAR_QUERY_CALL", L"SBAR_CHECKIN_INPROG", L"SBAR_CHECKIN_DONE", L"SBAR_CHECKOUT_INPROG",
          L"SBAR_CHECKOUT_DONE", L"SBAR_LINK_INPROG", L"SBAR_LINK_DONE", L"SBAR_CHANGE_OWNER_INPROG",
          L"SBAR_CHANGE_OWNER_DONE", L"SBAR_OPEN_IN_WS_INPROG", L"SBAR_OPEN_IN_WS_DONE", L"MSG_CHECKIN_FAILED"})
      journal_->keyOfText[mResources::Text(key)] = Narrow(key);
    wrappers_ = std::make_shared<Recording::Wrappers>();
    recorded_ = Recording::Wrap(journal_, wrappers_, project_.get(), "app");
    designer_ = office::Make<designers::ProjectDesigner>();
    // The designer gets the wrapped application, so every call it makes to Project, and to any
    // plan or window it reaches from there, is recorded.
    designer_->OnConnection(recorded_.get(), 0, nullptr, nullptr);
  }

  // A plan saved at `name` under the work folder, open and active in `app` (unchanged, or changed
  // after its save); with a header when asked.
  ComPtr<IDispatch> OpenPlan(IDispatch* app, const std::string& name, bool header, bool changed) {
    const fs::path p = Work(name);
    fs::create_directories(p.parent_path());
    const std::wstring path = Utf8ToWide(p.string());
    ComPtr<IDispatch> plan;
    EXPECT_EQ(office::user::NewDocument(app, plan.put()), S_OK);
    // The header is written before SaveAs, so the saved file holds it.
    if (header) {
      std::wstring ret;
      designers::SetPiecesHeader(plan.get(), HeaderFor(Utf8ToWide(p.filename().string())), ret);
    }
    office::Native<office::Document>(plan.get())->SaveAs(path);
    // Adding a custom property after the save leaves the plan with unsaved changes. This is what
    // makes the designer's save step call Project's save.
    if (changed) Call(GetObj(plan, L"CustomDocumentProperties"), L"Add", {L"Note", false, 4L, L"changed"});
    return plan;
  }
  // Reading Name fails on a plan that has been closed. The error info that failure leaves is
  // cleared so it does not reach a later call.
  static bool IsOpen(IDispatch* plan) {
    _variant_t name;
    const bool open = SUCCEEDED(DispatchInvoke(plan, L"Name", DISPATCH_PROPERTYGET, {}, &name));
    SetErrorInfo(0, nullptr);
    return open;
  }
  // Message-box texts in the order shown. Tests compare sizes before and after a command to find
  // the boxes it raised.
  std::vector<std::wstring> Boxes() const {
    std::vector<std::wstring> out;
    for (const ui::ShownRecord& r : backend_->Shown())
      if (r.kind == ui::ShownKind::MessageBox) out.push_back(r.text);
    return out;
  }

  ComPtr<ScriptedHost> scripted_;
  std::unique_ptr<outside::ScopedOutsideStandins> standins_;
  ComPtr<IDispatch> project_, recorded_;
  std::shared_ptr<Journal> journal_;
  std::shared_ptr<Recording::Wrappers> wrappers_;
  ComPtr<designers::ProjectDesigner> designer_;
};

// Every command as a click runs it, with the calls it makes of Project in order.
TEST_F(ProjectDesignerTest, WhatEachCommandAsksOfProject) {
  LoadRecorded();
  ASSERT_TRUE(designer_->Application());
  // How the designer finds the active plan: it reads the plans, asks their count, and reads
  // ActiveProject only when the count is not zero. The no-plan connect case ends after the count.
  const std::vector<std::string> active = {"app 5000", "projects 65525", "app 5002"};  // 65525: 0xFFF5, the count
  auto then = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Commands whose click checks for an active plan and then checks again in the command itself
  // show this sequence twice.
  const std::vector<std::string> twice = then(active, active);  // the click's test, then the command's own
  enum class Plan { Saved, Changed, ReadOnlyChanged, New, None };
  struct Case {
    const char* name;
    Command command;
    Plan plan;
    std::function<void()> prepare;
    std::vector<std::string> calls;
    int registrations;  // host registrations (IRegisterLinkedFilesAndLinks)
    bool open;          // the plan is open afterwards
  };
  ComPtr<IDispatch> other;
  const std::vector<Case> cases = {
      {"connect", Command::Connect, Plan::Saved, [] {},
       {"app 5050=SBAR_CONNECT_DLG_CALL", "app 5050=SBAR_IDLE", "app 5000", "projects 65525", "app 5002",
        "plan 13()"},
       0, true},
      {"connect with no plan open: nothing is activated", Command::Connect, Plan::None, [] {},
       {"app 5050=SBAR_CONNECT_DLG_CALL", "app 5050=SBAR_IDLE", "app 5000", "projects 65525"}, 0, false},
      {"register a changed plan", Command::Register, Plan::Changed, [] {},
       then(active, {"plan 11", "plan 50", "plan 5104", "app 106()", "plan 50", "app 5050=SBAR_REG_INPROG", "plan 42",
                     "app 5050=SBAR_REG_DONE"}),
       1, true},
      {"register and unlock a saved plan", Command::RegisterUnlock, Plan::Saved, [] {},
       then(active, {"plan 11", "plan 50", "app 5050=SBAR_REG_INPROG", "plan 42", "app 5050=SBAR_REG_DONE"}), 1, true},
      {"register a new plan, Save As cancelled", Command::Register, Plan::New,
       [this] { Script().Then(ui::Step::Cancel(ui::Expect::Any())); }, then(active, {"plan 11", "app 5041", "plan 11"}),
       0, true},
      {"register a new plan named in Save As", Command::Register, Plan::New,
       [this] {
         // The folder must exist, or Project's save under the picked name would fail.
         fs::create_directories(Work("named"));
         Script().Then(ui::Step::PickFile(ui::Expect::Any(), {WorkW("named/New.mpp")}));
       },
       then(active, {"plan 11", "app 5041", "plan 11", "plan 50", "app 5050=SBAR_REG_INPROG", "plan 42",
                     "app 5050=SBAR_REG_DONE"}),
       1, true},
      {"check in", Command::Checkin, Plan::Saved, [] {},
       then(active, {"plan 11", "plan 50", "app 5050=SBAR_CHECKIN_INPROG", "plan 42", "app 5050=SBAR_CHECKIN_DONE",
                     "app 5050=SBAR_IDLE"}),
       1, false},
      {"check in refused", Command::Checkin, Plan::Saved,
       [this] {
         // With the registration refused, check in writes the failure text and keeps the plan
         // open. The box it raises is answered with OK.
         scripted_->registerAnswer = L"Refused";
         Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
       },
       then(active, {"plan 11", "plan 50", "app 5050=SBAR_CHECKIN_INPROG", "plan 42", "app 5050=MSG_CHECKIN_FAILED",
                     "app 5050=SBAR_IDLE"}),
       1, true},
      {"check in, the manual identifier cancelled: the failure is shown all the same", Command::Checkin, Plan::Saved,
       [this] {
         // Turns the manual identifier on for this case only. The loop rewrites the configuration
         // at the start of each case.
         std::string config = WideToUtf8(kFolderConfig);
         const std::string off = "<CHK_MANUAL_ID>0</CHK_MANUAL_ID>";
         config.replace(config.find(off), off.size(), "<CHK_MANUAL_ID>1</CHK_MANUAL_ID>");
         WriteText(appDir_ / "VIXOfficeConfig.xml", config);
         // Cancels the manual-id dialog, so no registration reaches the host, yet the check-in
         // failure box still appears and must be answered.
         Script().Then(ui::Step::Press(ui::Expect::Any(), officecore::kManualIdCancel));
         Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
       },
       then(active, {"plan 11", "plan 50", "app 5050=SBAR_CHECKIN_INPROG", "plan 42", "app 5050=MSG_CHECKIN_FAILED",
                     "app 5050=SBAR_IDLE"}),
       0, true},
      {"get version", Command::GetVersion, Plan::Saved, [] {},
       {"app 5020", "app 5050=SBAR_QUERY_CALL", "app 5050=SBAR_IDLE"}, 0, true},
      {"check out", Command::Checkout, Plan::Saved, [] {},
       then(twice, {"app 5050=SBAR_CHECKOUT_INPROG", "plan 0", "app 5002", "app 5001", "windows 51", "window 9()",
                    "app 5050=SBAR_CHECKOUT_DONE"}),
       0, false},
      {"check out while the host made another plan active", Command::Checkout, Plan::Saved,
       [this, &other] {
         // The host opens another plan during its check-out, so the designer must make its own
         // plan active (plan 13()) before it closes the active window.
         scripted_->duringCheckOut = [this, &other] {
           office::user::NewDocument(project_.get(), other.put());
           scripted_->duringCheckOut = nullptr;
         };
       },
       then(twice, {"app 5050=SBAR_CHECKOUT_INPROG", "plan 0", "app 5002", "plan 13()", "app 5001", "windows 51",
                    "window 9()", "app 5050=SBAR_CHECKOUT_DONE"}),
       0, false},
      {"change owner", Command::ChangeOwner, Plan::Saved, [] {},
       then(twice, {"app 5050=SBAR_CHANGE_OWNER_INPROG", "plan 0", "app 5050=SBAR_CHANGE_OWNER_DONE"}), 0, true},
      {"open in workspace", Command::OpenInWS, Plan::Saved, [] {},
       then(twice, {"app 5050=SBAR_OPEN_IN_WS_INPROG", "plan 0", "app 5050=SBAR_OPEN_IN_WS_DONE"}), 0, true},
      {"link to an item", Command::Link, Plan::Saved,
       [this] {
         // The link form is filled by typing the item key and revision and pressing OK. No query
         // is run.
         Script().Then(ui::Step::Type(kLinkForm, officecore::kTxtItemKey, L"I-1"));
         Script().Then(ui::Step::Type(kLinkForm, officecore::kTxtRevision, L"A"));
         Script().Then(ui::Step::Press(kLinkForm, IDOK));
       },
       // The host ends the item's registration without "OK": no link was made, the status bar ends idle.
       then(twice, {"plan 42", "app 5050=SBAR_LINK_INPROG", "plan 0", "app 106()", "app 5050=SBAR_IDLE"}), 0, true},
      {"disconnect", Command::Disconnect, Plan::Saved, [] {},
       {"app 5050=SBAR_DISCONNECT", "app 5050=SBAR_DISCONNECT", "app 5050=SBAR_IDLE", "app 5050=SBAR_IDLE"}, 0, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    // Each case starts with no pending steps, "OK" answers and the folder configuration, because
    // earlier cases change all three.
    Script().Reset();
    scripted_->registerAnswer = L"OK";
    // Counted before the case, so each case's registrations are measured on their own.
    const int registered = scripted_->Count(L"IRegisterLinkedFilesAndLinks");
    WriteText(appDir_ / "VIXOfficeConfig.xml", WideToUtf8(kFolderConfig));
    ComPtr<IDispatch> plan;
    if (c.plan == Plan::New) {
      ASSERT_EQ(office::user::NewDocument(project_.get(), plan.put()), S_OK);
      std::wstring ret;
      // A new plan never saved, with a header so that the commands accept it.
      designers::SetPiecesHeader(plan.get(), HeaderFor(L"New.mpp"), ret);
    } else if (c.plan != Plan::None) {
      // Each case gets its own folder (case1, case2, ...), so files from earlier cases do not
      // clash with its saves.
      plan = OpenPlan(project_.get(), "case" + std::to_string(n) + "/Plan.mpp", true, c.plan != Plan::Saved);
    }
    c.prepare();
    // Calls made while the case was being set up are dropped, so the journal holds only the
    // command's calls.
    journal_->calls.clear();
    designer_->Run(c.command);
    EXPECT_EQ(journal_->calls, c.calls);
    EXPECT_EQ(Script().PendingSteps(), 0u);
    EXPECT_TRUE(Script().Failures().empty()) << (Script().Failures().empty() ? "" : Narrow(Script().Failures()[0]));
    EXPECT_EQ(scripted_->Count(L"IRegisterLinkedFilesAndLinks") - registered, c.registrations);
    if (plan) {
      EXPECT_EQ(IsOpen(plan.get()), c.open);
    }
    // The plan opened by the host must still be open. It is closed here so the next case starts
    // with no plans.
    if (other) {
      EXPECT_TRUE(IsOpen(other.get()));  // the plan the host made active stays
      Call(other, L"Activate");
      Call(project_, L"FileClose", {0L});
      other = nullptr;
    }
    while (Long(Get(GetObj(project_, L"Projects"), L"Count")) > 0) Call(project_, L"FileClose", {0L});
  }
  // Checked once over the whole run: none of the members listed as reached by id was ever looked
  // up by name.
  for (const std::string& name : journal_->names) EXPECT_FALSE(kByIdOnly.contains(name)) << name;
}

}  // namespace

namespace {

// The save step of Register and Check in: which plans Project saves first, which are registered
// and under which path, and what the user sees.
TEST_F(ProjectDesignerTest, TheSaveStepBeforeARegistration) {
  LoadRecorded();
  enum class Plan { Saved, Changed, ReadOnlyChanged, New };
  struct Case {
    const char* name;
    Command command;
    Plan plan;
    const char* picked;  // the Save As picker's answer for a new plan (null: cancelled)
    bool failSave;       // the plan's folder is gone
    // Whether the journal shows exactly one call of Project's save (106).
    bool saved;          // the designer had Project save it (106)
    const char* registered;  // the path registered, relative to the work folder (null: none)
    const wchar_t* status;   // the status bar afterwards (null: as it was)
    const wchar_t* box;
  } cases[] = {
      {"a saved, unchanged plan is registered as it is", Command::Register, Plan::Saved, nullptr, false, false,
       "c1/Plan.mpp", L"SBAR_REG_DONE", nullptr},
      {"a changed plan is saved first", Command::Register, Plan::Changed, nullptr, false, true, "c2/Plan.mpp",
       L"SBAR_REG_DONE", nullptr},
      // Its header cannot be saved there: the add-in says so, naming the plan.
      {"a changed read-only plan is registered unsaved", Command::RegisterUnlock, Plan::ReadOnlyChanged, nullptr, false,
       false, "c3/Plan.mpp", nullptr, L"MSG_HEADER_NOT_WRITTEN"},
      {"a new plan is registered under the name given in Save As", Command::Register, Plan::New, "c4/Named.mpp", false,
       false, "c4/Named.mpp", L"SBAR_REG_DONE", nullptr},
      {"Save As cancelled: nothing happens", Command::Register, Plan::New, nullptr, false, false, nullptr, nullptr,
       nullptr},
      {"check in, Save As cancelled: nothing happens", Command::Checkin, Plan::New, nullptr, false, false, nullptr,
       nullptr, nullptr},
      {"a failing save registers nothing", Command::Register, Plan::Changed, nullptr, true, true, nullptr, L"SBAR_IDLE",
       nullptr},
      {"check in, a failing save registers nothing and says so", Command::Checkin, Plan::Changed, nullptr, true, true,
       nullptr, L"SBAR_IDLE", L"MSG_CHECKIN_FAILED"},
  };
  // Each case has its own folder c1, c2, ..., which the registered paths in the table name.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    Script().Reset();
    const std::string folder = "c" + std::to_string(n);
    fs::create_directories(Work(folder));
    ComPtr<IDispatch> plan;
    if (c.plan == Plan::New) {
      ASSERT_EQ(office::user::NewDocument(project_.get(), plan.put()), S_OK);
      if (c.picked)
        Script().Then(ui::Step::PickFile(ui::Expect::Any(), {WorkW(c.picked)}));
      else
        Script().Then(ui::Step::Cancel(ui::Expect::Any()));
    } else if (c.plan == Plan::ReadOnlyChanged) {
      OpenPlan(project_.get(), folder + "/Plan.mpp", true, false);
      Call(project_, L"FileClose", {0L});
      // The file is made read-only while closed, so Project reopens it with ReadOnly true. The
      // property added next makes the plan changed, yet it is still not saved.
      ASSERT_TRUE(SetFileAttributes(WorkW(folder + "/Plan.mpp"), FILE_ATTRIBUTE_READONLY));
      Call(project_, L"FileOpen", {WorkW(folder + "/Plan.mpp").c_str()});
      plan = GetObj(project_, L"ActiveProject");
      ASSERT_TRUE(Bool(Get(plan, L"ReadOnly")));
      Call(GetObj(plan, L"CustomDocumentProperties"), L"Add", {L"Note", false, 4L, L"changed"});
    } else {
      plan = OpenPlan(project_.get(), folder + "/Plan.mpp", true, c.plan == Plan::Changed);
    }
    // Removing the folder after the plan is open makes Project's save fail, and the designer must
    // then register nothing.
    if (c.failSave) fs::remove_all(Work(folder));
    if (c.box) Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    // The status bar is cleared first, so a case with no expected status can check that the
    // command left it empty.
    Put(project_, L"StatusBar", L"");
    scripted_->registeredPath.clear();
    const std::size_t boxes = Boxes().size();
    journal_->calls.clear();
    designer_->Run(c.command);
    EXPECT_EQ(Script().PendingSteps(), 0u);
    // The mouse pointer is back to default even when the save step stops or fails.
    EXPECT_EQ(ui::MousePointer(), ui::vbDefault);  // the pointer is given back
    EXPECT_EQ(std::count(journal_->calls.begin(), journal_->calls.end(), "app 106()") == 1, c.saved);
    EXPECT_EQ(scripted_->registeredPath, c.registered ? WorkW(c.registered) : L"");
    if (c.status) {
      EXPECT_EQ(Text(Get(project_, L"StatusBar")), mResources::Text(c.status));
    } else if (!c.registered) {
      EXPECT_EQ(Text(Get(project_, L"StatusBar")), L"");
    }
    const std::vector<std::wstring> shown = Boxes();
    EXPECT_EQ(shown.size() - boxes, c.box ? 1u : 0u);
    if (c.box && shown.size() > boxes) {
      std::wstring text = mResources::Text(c.box);
      // Message texts with %1 name the registered plan, so the expected text is built with the
      // plan's path.
      if (const std::size_t at = text.find(L"%1"); at != std::wstring::npos)
        text.replace(at, 2, c.registered ? WorkW(c.registered) : L"");
      EXPECT_EQ(shown.back(), text);
    }
    while (Long(Get(GetObj(project_, L"Projects"), L"Count")) > 0) Call(project_, L"FileClose", {0L});
    // Puts back the file's normal attribute, so the work folder can be removed later.
    SetFileAttributes(WorkW(folder + "/Plan.mpp"), FILE_ATTRIBUTE_NORMAL);
  }
}

// Get version by the version Project reports: "9.0" only says so, "10.0" runs the host's query,
// any other does nothing.
TEST_F(ProjectDesignerTest, GetVersionByProjectsVersion) {
  LoadRecorded();
  struct Case {
    const wchar_t* version;
    bool failQuery;
    bool query;
    std::vector<std::string> calls;
    bool box;
  } cases[] = {
      {L"9.0", false, false, {"app 5020"}, true},
      {L"10.0", false, true, {"app 5020", "app 5050=SBAR_QUERY_CALL", "app 5050=SBAR_IDLE"}, false},
      {L"10.0", true, true, {"app 5020", "app 5050=SBAR_QUERY_CALL", "app 5050=SBAR_IDLE"}, false},
      {L"11.0", false, false, {"app 5020"}, false},
      {L"x", false, false, {"app 5020"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.version) + (c.failQuery ? ", the query failing" : ""));
    Script().Reset();
    // The version that Project reports through 5020 in the cases that follow.
    office::SetProjectVersion(c.version);
    scripted_->failOpen = c.failQuery;
    scripted_->askedForGetVersionDuringOpen = false;
    // Only "9.0" raises a message box, which must be answered.
    if (c.box) Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    const int queries = scripted_->Count(L"IOpen");
    journal_->calls.clear();
    designer_->Run(Command::GetVersion);
    EXPECT_EQ(journal_->calls, c.calls);
    EXPECT_EQ(scripted_->Count(L"IOpen") - queries, c.query ? 1 : 0);
    // The flag was raised exactly when a query ran, as IOpen saw it.
    EXPECT_EQ(scripted_->askedForGetVersionDuringOpen, c.query);
    EXPECT_FALSE(officecore::Process().bApplAskedForGetVersion);  // cleared, also after a failing query
    EXPECT_EQ(Script().PendingSteps(), 0u);
    if (c.box) {
      ASSERT_FALSE(Script().Shown().empty());
      EXPECT_EQ(Script().Shown().back().text, mResources::Text(L"MSG_MSPROJECT_OPEN_FAILED"));
      EXPECT_EQ(Script().Shown().back().caption, mResources::Text(L"LBL_OFFICE_INTEG_NAME"));
    }
  }
}

// Link to item: an item and a folder alike have the header synchronised, the plan saved and
// registered with the chosen object; no folder link is made.
TEST_F(ProjectDesignerTest, LinkToAnItemOrAFolder) {
  LoadRecorded();
  struct Case {
    const char* name;
    std::vector<ui::Step> steps;
    const wchar_t* element;
  };
  std::vector<Case> cases;
  cases.push_back({"an item",
                   {ui::Step::Type(kLinkForm, officecore::kTxtItemKey, L"I-1"),
                    ui::Step::Type(kLinkForm, officecore::kTxtRevision, L"A"), ui::Step::Press(kLinkForm, IDOK)},
                   L"<ITEM><ITEM_KEY>I-1</ITEM_KEY>"});
  cases.push_back({"a folder",
                   {ui::Step::ChooseEntry(kLinkForm, officecore::kCboObjects, L"Folder"),
                    ui::Step::Type(kLinkForm, officecore::kTxtItemKey, L"F-1"),
                    ui::Step::Type(kLinkForm, officecore::kTxtRevision, L"A"), ui::Step::Press(kLinkForm, IDOK)},
                   L"<FOLDER><FOLDER_KEY>F-1</FOLDER_KEY>"});
  int n = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    Script().Reset();
    // Each step is moved into the script, which is why the cases are taken by non-const reference.
    for (ui::Step& s : c.steps) Script().Then(std::move(s));
    // A changed plan with a header, so linking must also save it through Project.
    ComPtr<IDispatch> plan = OpenPlan(project_.get(), "link" + std::to_string(n) + "/Plan.mpp", true, true);
    scripted_->syncTypes.clear();
    scripted_->registeredXml.clear();
    journal_->calls.clear();
    designer_->Run(Command::Link);
    EXPECT_EQ(Script().PendingSteps(), 0u);
    EXPECT_TRUE(Script().Failures().empty()) << (Script().Failures().empty() ? "" : Narrow(Script().Failures()[0]));
    // Two header synchronisations, with types 1 then 2, for an item and a folder alike.
    EXPECT_EQ(scripted_->syncTypes, (std::vector<SHORT>{1, 2}));
    ASSERT_EQ(scripted_->registeredXml.size(), 1u);
    EXPECT_NE(scripted_->registeredXml[0].find(c.element), std::wstring::npos) << Narrow(scripted_->registeredXml[0]);
    EXPECT_EQ(std::count(journal_->calls.begin(), journal_->calls.end(), "app 106()"), 1);
    // Saved is true, so the plan has no unsaved changes left after the link.
    EXPECT_TRUE(Bool(Get(plan, L"Saved")));
    EXPECT_EQ(scripted_->Count(L"ICreateLink"), 0);
    // The host ended the registration without "OK": nothing tells of a link made.
    EXPECT_EQ(Text(Get(project_, L"StatusBar")), mResources::Text(L"SBAR_IDLE"));
    Call(project_, L"FileClose", {0L});
  }
  // A plan without a header is not linked.
  OpenPlan(project_.get(), "link3/Plan.mpp", false, false);
  Script().Reset();
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
  scripted_->syncTypes.clear();
  designer_->Run(Command::Link);
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_TRUE(scripted_->syncTypes.empty());
  EXPECT_EQ(Boxes().back(), mResources::Text(L"MSG_LINK_NOT_REGISTERED"));
  EXPECT_EQ(Text(Get(project_, L"StatusBar")), mResources::Text(L"SBAR_IDLE"));
}

// Project started as the user does loads the designer from its add-in key, visible or not; the
// masks follow the connection and the role only.
TEST_F(ProjectDesignerTest, LoadingAndTheMasks) {
  // The add-in's registry key under Project's add-ins. The test reads its friendly name,
  // description and load behaviour.
  const wchar_t* key = L"Software\\Microsoft\\Office\\MS Project\\Addins\\VixOfficeAddin.dsrProject";
  std::wstring friendly, description;
  DWORD load = 0;
  EXPECT_EQ(RegGetString(HKEY_CURRENT_USER, key, L"FriendlyName", &friendly), ERROR_SUCCESS);
  EXPECT_EQ(friendly, L"VIX Project Addin");
  EXPECT_EQ(RegGetString(HKEY_CURRENT_USER, key, L"Description", &description), ERROR_SUCCESS);
  EXPECT_EQ(description, L"Purpose: COM Add-in for Microsoft Project \r\nOwner: VIX - PDM integration suite");
  EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, key, L"LoadBehavior", &load), ERROR_SUCCESS);
  EXPECT_EQ(load, 3u);

  ComPtr<IDispatch> project = Start(AppKind::Project);
  ComPtr<designers::ProjectDesigner> designer =
      office::Native<designers::ProjectDesigner>(mApplRegistration::GetProjectDesigner().get());
  ASSERT_TRUE(designer);
  EXPECT_EQ(designer->m_objApplName, L"Microsoft Project");
  // The template path is built from the library's bin folder even though no template file exists
  // there.
  EXPECT_EQ(designer->TemplatePath(), Utf8ToWide(Machine().Native(run_ + "/bin/")) + L"VixMSProjectTemplate.mpt");
  EXPECT_FALSE(fs::exists(Machine().Native(run_ + "/bin/VixMSProjectTemplate.mpt")));
  EXPECT_EQ(MenuEnabled(project.get()), L"1000000000000000000011");  // disconnected
  // There is no UpdateLinkPath to call.
  EXPECT_EQ(DispatchIdOfName(static_cast<office::Object*>(designer.get()), L"UpdateLinkPath"), DISPID_UNKNOWN);
  EXPECT_NE(DispatchIdOfName(static_cast<office::Object*>(designer.get()), L"SetPdmDocHeader"), DISPID_UNKNOWN);

  // Connected with no plan open: the role's masks all the same.
  Click(Popup(project.get()).get(), 1);
  EXPECT_TRUE(connected_);
  EXPECT_EQ(MenuEnabled(project.get()), designer->CbarState());
  EXPECT_EQ(ToolbarEnabled(project.get()), designer->TbarState());
  // The connected masks come from the role's authorisation ("8", "CONNECTED") and not from the
  // read-only mask, even with no plan open.
  EXPECT_EQ(designer->CbarState(), mAuthorize::getCbarState(L"8", L"CONNECTED"));
  EXPECT_NE(designer->CbarState(), designers::kMenuReadOnly);
  EXPECT_EQ(Text(Get(project, L"StatusBar")), mResources::Text(L"SBAR_IDLE"));

  // Hidden by now (automation): the designer lets go of everything, the connection stays.
  Put(project, L"Visible", false);
  const int disconnects = disconnects_;
  Call(project, L"Quit", {0L});
  EXPECT_FALSE(mApplRegistration::GetProjectDesigner());
  EXPECT_FALSE(designer->Application());
  EXPECT_EQ(disconnects_, disconnects);
}

// Under another file name the library still gives Project its menu and toolbar, but the core does
// not keep the designer and refuses its plans as not Office files.
TEST_F(ProjectDesignerTest, TheLibraryUnderAnotherName) {
  // Points the core at a library under another file name before Project starts. The designer still
  // builds the menu, but the core does not keep it.
  officecore::SetLibraryPathForTesting(Utf8ToWide(Machine().Native(run_ + "/bin/libOxaOffice.so")));
  ComPtr<IDispatch> project = Start(AppKind::Project);
  EXPECT_FALSE(mApplRegistration::GetProjectDesigner());
  ASSERT_TRUE(Popup(project.get()));
  ASSERT_TRUE(Toolbar(project.get()));
  Click(Popup(project.get()).get(), 1);  // Connect
  ASSERT_TRUE(connected_);
  OpenPlan(project.get(), "other/Plan.mpp", false, false);
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
  Click(Popup(project.get()).get(), 4);  // Register
  EXPECT_EQ(Script().PendingSteps(), 0u);
  ASSERT_FALSE(Boxes().empty());
  // The core refuses the plan as not an Office file, so no registration reaches the host and the
  // status bar returns to idle.
  EXPECT_EQ(Boxes().back(), mResources::Text(L"MSG_NOT_OFFICE_FILE"));
  EXPECT_EQ(scripted_->Count(L"IRegisterLinkedFilesAndLinks"), 0);
  EXPECT_EQ(Text(Get(project, L"StatusBar")), mResources::Text(L"SBAR_IDLE"));
}

}  // namespace

namespace {

// What the add-in core asks of the Project designer, with the real host: the host's open request
// for a plan served by the loaded designer, and a header written into a closed plan by a designer
// made fresh.
class ProjectContract : public DesignerTest {
 protected:
  // These tests run against the real host, not the scripted one.
  bool RealHost() const override { return true; }
  // A saved plan at `name` under the work folder, closed.
  std::wstring MakePlan(const std::string& name) {
    const fs::path p = Work(name);
    fs::create_directories(p.parent_path());
    ComPtr<IDispatch> app, plan;
    EXPECT_EQ(office::GetObject(L"", L"MSProject.Application", app.put()), S_OK);
    EXPECT_EQ(office::user::NewDocument(app.get(), plan.put()), S_OK);
    const std::wstring path = Utf8ToWide(p.string());
    office::Native<office::Document>(plan.get())->SaveAs(path);
    Call(app, L"Quit", {0L});
    return path;
  }
};

TEST_F(ProjectContract, TheHostsOpenRequestForAPlanReachesTheProjectDesigner) {
  const std::wstring plan = MakePlan("viewed.mpp");
  ComPtr<IDispatch> project = Start(AppKind::Project);
  ASSERT_TRUE(mApplRegistration::GetProjectDesigner());
  mConnections::VixOffice();
  ComPtr<_CMain> host = SharedHost();
  ASSERT_TRUE(host);
  const _variant_t files = testarrays::MakeList(0, {plan}, VT_VARIANT);
  const _variant_t headers = testarrays::MakeList(0, {HeaderFor(L"viewed.mpp")}, VT_VARIANT);
  // A view request opens the plan read-only with the given header. The file itself is left
  // read-only, and the process flag is cleared afterwards.
  ASSERT_EQ(host->CallApp2OpenFile(QUERY_VIEW, files, headers), S_OK);
  EXPECT_FALSE(officecore::Process().bInPdmProcess);
  ComPtr<IDispatch> opened = GetObj(project, L"ActiveProject");
  EXPECT_EQ(Text(Get(opened, L"FullName")), plan);
  EXPECT_TRUE(Bool(Get(opened, L"ReadOnly")));
  EXPECT_TRUE(mGlobals::IsReadOnly(plan));
  EXPECT_EQ(designers::GetPiecesHeader(opened.get()), HeaderFor(L"viewed.mpp"));
  // Gives the file back its normal attribute, so the work folder can be cleaned up.
  SetFileAttributes(plan, FILE_ATTRIBUTE_NORMAL);
}

TEST_F(ProjectContract, AFreshDesignerWritesTheHeaderIntoAClosedPlan) {
  const std::wstring plan = MakePlan("closed.mpp");
  std::wstring status;
  // Writes the header into the closed file with no Project open and no designer loaded. The status
  // reports "OK".
  officecore::WritePdmDocHeaderToDoc(testarrays::MakeList(0, {plan}, VT_VARIANT),
                                     testarrays::MakeList(0, {HeaderFor(L"closed.mpp")}, VT_VARIANT), true, false, L"",
                                     status);
  EXPECT_EQ(status, L"OK");
  ComPtr<IDispatch> app, opened;
  ASSERT_EQ(office::GetObject(L"", L"MSProject.Application", app.put()), S_OK);
  // Opening the file in a fresh Project shows that the header was stored in the file itself.
  Call(app, L"FileOpen", {plan.c_str()});
  EXPECT_EQ(designers::GetPiecesHeader(GetObj(app, L"ActiveProject").get()), HeaderFor(L"closed.mpp"));
  EXPECT_FALSE(officecore::Process().bInPdmProcess);
}

}  // namespace
