// The Project designer: what it asks of Project, member by member (a recording stand-in between it
// and Project that notes every call by dispatch id and every name looked up), its save step, Get
// version by Project's version, Link to item, loading and the library's file name.
#include <map>
#include <memory>
#include <set>

#include "Lanternplug/Core/LinkToObject.h"
#include "Lanternplug/Designers/DesignerTest.h"
#include "Lanternplug/Designers/HeaderStorage.h"
#include "Lanternplug/Designers/Project.h"
#include "Platform/Office/Application.h"
#include "Platform/Office/User.h"
#include "Platform/OleAuto/TestArrays.h"
#include "Platform/Outside/QueryWindow.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Win/File.h"

namespace {

using namespace designertest;
using designers::Command;
using office::AppKind;
using officetest::Narrow;

void SetText(BSTR* out, const std::wstring& text) {
  SysFreeString(*out);
  *out = SysAllocString(text.c_str());
}

std::wstring HeaderFor(const std::wstring& name) {
  return L"<PdmDocHeader><EDITABLE>1</EDITABLE><DOC><DOC_KEY>D-1</DOC_KEY><REVISION>A</REVISION>"
         L"<STATUS>UNDEFINED</STATUS></DOC><DATASET><DSET_NAME>" +
         name + L"</DSET_NAME></DATASET></PdmDocHeader>";
}

// The host object answering as a server that takes every request; the answers can be changed.
class ScriptedHost : public coretest::HostDouble {
 public:
  std::wstring registerAnswer = L"OK", syncAnswer = L"OK", checkOutAnswer = L"OK";
  std::vector<SHORT> syncTypes;
  std::vector<std::wstring> registeredXml;  // what IRegisterFile was given
  std::function<void()> duringCheckOut;
  bool askedForGetVersionDuringOpen = false;

  HRESULT GetDocKeyAndRevision(BSTR, BSTR*, BSTR*, BSTR*) override {
    calls.push_back(L"GetDocKeyAndRevision");
    return S_OK;
  }
  HRESULT IRegisterLinkedFilesAndLinks(BSTR path, SHORT, VARIANT_BOOL, VARIANT_BOOL, VARIANT* files, VARIANT* headers,
                                       BSTR*, BSTR*, BSTR* ret, BSTR, VARIANT, VARIANT, VARIANT,
                                       VARIANT_BOOL* result) override {
    calls.push_back(L"IRegisterLinkedFilesAndLinks");
    const std::wstring file = BstrToWstring(path);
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
    askedForGetVersionDuringOpen = officecore::Process().bApplAskedForGetVersion;
    return S_OK;
  }
  HRESULT DoesObjectExist(BSTR, BSTR, BSTR, VARIANT_BOOL* result) override {
    calls.push_back(L"DoesObjectExist");
    *result = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT IRegisterFile(BSTR*, BSTR header, BSTR*, BSTR*, BSTR* ret, BSTR, VARIANT*, BSTR) override {
    calls.push_back(L"IRegisterFile");
    registeredXml.push_back(BstrToWstring(header));
    SetText(ret, L"");  // the registration ends here
    return S_OK;
  }
  int Count(const wchar_t* call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }
};

// What passed between the designer and Project: each call by dispatch id as "<object> <id>" with
// "()" for a method and "=<text>" for a put (a status-bar text as its resource key), and each name
// looked up as "<object> <name>".
struct Journal {
  std::vector<std::string> calls;
  std::vector<std::string> names;
  std::map<std::wstring, std::string> keyOfText;
};

// Stands between the designer and one of Project's objects, passing every call on. The objects a
// call by id hands out (the plans, the windows) are wrapped too, one wrapper per object.
class Recording : public ComObject<IDispatch> {
 public:
  using Wrappers = std::map<IUnknown*, ComPtr<Recording>>;
  Recording(std::shared_ptr<Journal> journal, std::shared_ptr<Wrappers> wrappers, ComPtr<IDispatch> real,
            std::string role)
      : journal_(std::move(journal)), wrappers_(std::move(wrappers)), real_(std::move(real)), role_(std::move(role)) {}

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
    const bool named = id >= kNamed && id < kNamed + static_cast<DISPID>(byName_.size());
    if (named) return real_->Invoke(byName_[id - kNamed], riid, lcid, flags, params, result, excep, argErr);
    std::string entry = role_ + " " + std::to_string(id);
    if (flags & DISPATCH_PROPERTYPUT) {
      const std::wstring text = params && params->cArgs ? BstrToWstring(params->rgvarg[0].bstrVal) : L"";
      auto key = journal_->keyOfText.find(text);
      entry += "=" + (key == journal_->keyOfText.end() ? Narrow(text) : key->second);
    } else if (flags == DISPATCH_METHOD) {
      entry += "()";
    }
    journal_->calls.push_back(entry);
    HRESULT hr = real_->Invoke(id, riid, lcid, flags, params, result, excep, argErr);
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
  HRESULT QueryExtraInterface(REFIID riid, void** ppv) override {
    if (riid == IConnectionPointContainer::kIid) return real_->QueryInterface(riid, ppv);
    return E_NOINTERFACE;
  }

 private:
  static constexpr DISPID kNamed = 0x7E000000;
  // Project's own objects that a call hands out.
  std::string RoleOf(DISPID id) const {
    if (role_ == "app" && id == 5000) return "projects";
    if (role_ == "app" && id == 5001) return "windows";
    if (role_ == "app" && id == 5002) return "plan";
    if (role_ == "windows" && id == 51) return "window";
    if (role_ == "projects" && id == DISPID_VALUE) return "plan";
    return "";
  }
  std::shared_ptr<Journal> journal_;
  std::shared_ptr<Wrappers> wrappers_;
  ComPtr<IDispatch> real_;
  std::string role_;
  std::vector<DISPID> byName_;
};

// The names of Project's members that the designer reaches by dispatch id; nobody looks them up.
const std::set<std::string> kByIdOnly = {
    "app StatusBar", "app ActiveProject", "app Projects", "app Windows", "app Version",
    "app FileOpen",  "app FileSave",      "plan Path",    "plan FullName", "plan Saved",
    "plan Activate", "plan ReadOnly",     "windows ActiveWindow", "window Close"};

const std::wstring kFolderConfig =
    L"<?xml version=\"1.0\"?>\n<VIXOfficeConfig><PREFRENCES><CHK_MANUAL_ID>0</CHK_MANUAL_ID><PI_RENAME_FILE>0"
    L"</PI_RENAME_FILE></PREFRENCES><LINK_TO_OBJECTS>"
    L"<OBJECT ID=\"ITEM\" LABEL=\"LBL_ITEM\"><MAPPING><KEY>ITEM_KEY</KEY><REVISION>REVISION</REVISION>"
    L"<STATUS>STATUS</STATUS></MAPPING></OBJECT>"
    L"<OBJECT ID=\"FOLDER\" LABEL=\"Folder\"><MAPPING><KEY>FOLDER_KEY</KEY><REVISION>REVISION</REVISION>"
    L"<STATUS>STATUS</STATUS></MAPPING></OBJECT></LINK_TO_OBJECTS></VIXOfficeConfig>\n";

const ui::Expect kLinkForm = ui::Expect::Dialog(officecore::kLinkToObjectDialogId, L"Link to Item");

class ProjectDesignerTest : public DesignerTest {
 protected:
  void SetUp() override {
    DesignerTest::SetUp();
    // The scripted host takes the double's place, with its answers.
    ComPtr<ScriptedHost> scripted = CreateInstance<ScriptedHost>();
    scripted->onIIsConnected = host_->onIIsConnected;
    scripted->onget_UserName = host_->onget_UserName;
    scripted->onget_UserRole = host_->onget_UserRole;
    scripted->onIConnect = host_->onIConnect;
    scripted->onIDisconnect = host_->onIDisconnect;
    scripted->onOfficeApplsCount = host_->onOfficeApplsCount;
    host_->Revoke();
    ASSERT_EQ(scripted->Register(), S_OK);
    host_ = ComPtr<coretest::HostDouble>(scripted.get());
    scripted_ = scripted;
    WriteText(appDir_ / "VIXOfficeConfig.xml", WideToUtf8(kFolderConfig));
    standins_ = std::make_unique<outside::ScopedOutsideStandins>();
    ASSERT_EQ(standins_->Result(), S_OK);
    outside::SetQueryObjects({{L"", L"ITEM", L"I-1", L"A", L"UNDEFINED"}, {L"", L"FOLDER", L"F-1", L"A", L"UNDEFINED"}});
  }
  void TearDown() override {
    if (designer_) designer_->OnDisconnection(0, nullptr);
    designer_ = nullptr;
    if (wrappers_) wrappers_->clear();
    office::SetProjectVersion(L"10.0");
    standins_.reset();
    scripted_ = nullptr;
    DesignerTest::TearDown();
  }

  // A hidden Project (as automation makes it) with the designer loaded through the recording
  // stand-in.
  void LoadRecorded() {
    ASSERT_EQ(office::GetObject(L"", L"MSProject.Application", project_.put()), S_OK);
    journal_ = std::make_shared<Journal>();
    for (const wchar_t* key :
         {L"SBAR_IDLE", L"SBAR_CONNECT_DLG_CALL", L"SBAR_DISCONNECT", L"SBAR_REG_INPROG", L"SBAR_REG_DONE",
          L"SBAR_QUERY_CALL", L"SBAR_CHECKIN_INPROG", L"SBAR_CHECKIN_DONE", L"SBAR_CHECKOUT_INPROG",
          L"SBAR_CHECKOUT_DONE", L"SBAR_LINK_INPROG", L"SBAR_LINK_DONE", L"SBAR_CHANGE_OWNER_INPROG",
          L"SBAR_CHANGE_OWNER_DONE", L"SBAR_OPEN_IN_WS_INPROG", L"SBAR_OPEN_IN_WS_DONE", L"MSG_CHECKIN_FAILED"})
      journal_->keyOfText[mResources::Text(key)] = Narrow(key);
    wrappers_ = std::make_shared<Recording::Wrappers>();
    recorded_ = Recording::Wrap(journal_, wrappers_, project_.get(), "app");
    designer_ = office::Make<designers::ProjectDesigner>();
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
    if (header) {
      std::wstring ret;
      designers::SetPiecesHeader(plan.get(), HeaderFor(Utf8ToWide(p.filename().string())), ret);
    }
    office::Native<office::Document>(plan.get())->SaveAs(path);
    if (changed) Call(GetObj(plan, L"CustomDocumentProperties"), L"Add", {L"Note", false, 4L, L"changed"});
    return plan;
  }
  static bool IsOpen(IDispatch* plan) {
    _variant_t name;
    const bool open = SUCCEEDED(DispatchInvoke(plan, L"Name", DISPATCH_PROPERTYGET, {}, &name));
    SetErrorInfo(0, nullptr);
    return open;
  }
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
  const std::vector<std::string> active = {"app 5000", "projects 65525", "app 5002"};  // 65525: 0xFFF5, the count
  auto then = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> twice = then(active, active);  // the click's test, then the command's own
  enum class Plan { Saved, Changed, ReadOnlyChanged, New };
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
         scripted_->registerAnswer = L"Refused";
         Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
       },
       then(active, {"plan 11", "plan 50", "app 5050=SBAR_CHECKIN_INPROG", "plan 42", "app 5050=MSG_CHECKIN_FAILED",
                     "app 5050=SBAR_IDLE"}),
       1, true},
      {"get version", Command::GetVersion, Plan::Saved, [] {},
       {"app 5020", "app 5050=SBAR_QUERY_CALL", "app 5050=SBAR_IDLE"}, 0, true},
      {"check out", Command::Checkout, Plan::Saved, [] {},
       then(twice, {"app 5050=SBAR_CHECKOUT_INPROG", "plan 0", "app 5002", "app 5001", "windows 51", "window 9()",
                    "app 5050=SBAR_CHECKOUT_DONE"}),
       0, false},
      {"check out while the host made another plan active", Command::Checkout, Plan::Saved,
       [this, &other] {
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
         Script().Then(ui::Step::Type(kLinkForm, officecore::kTxtItemKey, L"I-1"));
         Script().Then(ui::Step::Type(kLinkForm, officecore::kTxtRevision, L"A"));
         Script().Then(ui::Step::Press(kLinkForm, IDOK));
       },
       then(twice, {"plan 42", "app 5050=SBAR_LINK_INPROG", "plan 0", "app 106()", "app 5050=SBAR_LINK_DONE"}), 0,
       true},
      {"disconnect", Command::Disconnect, Plan::Saved, [] {},
       {"app 5050=SBAR_DISCONNECT", "app 5050=SBAR_DISCONNECT", "app 5050=SBAR_IDLE", "app 5050=SBAR_IDLE"}, 0, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    Script().Reset();
    scripted_->registerAnswer = L"OK";
    const int registered = scripted_->Count(L"IRegisterLinkedFilesAndLinks");
    ComPtr<IDispatch> plan;
    if (c.plan == Plan::New) {
      ASSERT_EQ(office::user::NewDocument(project_.get(), plan.put()), S_OK);
      std::wstring ret;
      designers::SetPiecesHeader(plan.get(), HeaderFor(L"New.mpp"), ret);
    } else {
      plan = OpenPlan(project_.get(), "case" + std::to_string(n) + "/Plan.mpp", true, c.plan != Plan::Saved);
    }
    c.prepare();
    journal_->calls.clear();
    designer_->Run(c.command);
    EXPECT_EQ(journal_->calls, c.calls);
    EXPECT_EQ(Script().PendingSteps(), 0u);
    EXPECT_TRUE(Script().Failures().empty()) << (Script().Failures().empty() ? "" : Narrow(Script().Failures()[0]));
    EXPECT_EQ(scripted_->Count(L"IRegisterLinkedFilesAndLinks") - registered, c.registrations);
    EXPECT_EQ(IsOpen(plan.get()), c.open);
    if (other) {
      EXPECT_TRUE(IsOpen(other.get()));  // the plan the host made active stays
      Call(other, L"Activate");
      Call(project_, L"FileClose", {0L});
      other = nullptr;
    }
    while (Long(Get(GetObj(project_, L"Projects"), L"Count")) > 0) Call(project_, L"FileClose", {0L});
  }
  for (const std::string& name : journal_->names) EXPECT_FALSE(kByIdOnly.contains(name)) << name;
}

}  // namespace
