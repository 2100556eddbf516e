/*
 * Stands in for the add-in's per-application designer objects in tests. While a ScopedDesigners
 * lives, creating any of the five designer class ids in this process gives a Designer of that
 * kind. A Designer answers late-bound calls by adding each one to a process-wide journal, with its
 * kind, member, detail and whether the object came from the class factory. It raises an error for
 * members a test marks as failing. A few members also act on the real Office application: storing
 * a document header, opening a file, or handing back Excel's application object.
 */
#include "testing/officeaddin/Designers.h"

#include <mutex>
#include <set>

#include "Interfaces/Lanternplug.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Office/Object.h"
#include "Platform/Office/Office.h"
#include "Platform/OleAuto/Strings.h"

namespace addindouble {

namespace {

// `failing` holds the (kind, member) pairs set by ScopedDesigners::Fail; `outlookHeader` keeps the
// last header the Outlook designer accepted.
struct Journal {
  std::mutex mu;
  std::vector<DesignerCall> calls;
  std::set<std::pair<Kind, std::wstring>> failing;
  std::wstring outlookHeader;
};

Journal& J() {
  static Journal journal;
  return journal;
}

// A late-bound call that raises the callee's failure as the double's own.
_variant_t CallLate(IDispatch* object, const wchar_t* name, WORD flags, std::initializer_list<_variant_t> args) {
  // office::Fail raises, so a null object never reaches DispatchInvoke.
  if (!object) office::Fail(E_POINTER, L"Object variable not set");
  _variant_t result;
  DispatchFailure failure;
  HRESULT hr = DispatchInvoke(object, name, flags, args, &result, &failure);
  // The callee's own description is kept when it gave one; otherwise the text is the member name
  // plus " failed", e.g. "Open failed".
  if (FAILED(hr)) office::Fail(hr, failure.description.empty() ? std::wstring(name) + L" failed" : failure.description);
  return result;
}
_variant_t Get(IDispatch* o, const wchar_t* name, std::initializer_list<_variant_t> args = {}) {
  // Asks with both the property-get and method flags, so either kind of member answers.
  return CallLate(o, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args);
}
ComPtr<IDispatch> Obj(const _variant_t& v) {
  if (v.vt != VT_DISPATCH || !v.pdispVal) office::Fail(E_POINTER, L"Object variable not set");
  return ComPtr<IDispatch>(v.pdispVal);
}
std::wstring Text(const _variant_t& v) {
  _variant_t t;
  // A value that cannot be turned into text becomes an empty string rather than an error.
  if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR))) return L"";
  return BstrToWstring(t.bstrVal);
}

ComPtr<IDispatch> ApplicationOf(Kind kind) {
  // Any kind not listed here maps to Outlook.
  office::AppKind app = kind == Kind::Word         ? office::AppKind::Word
                        : kind == Kind::Excel      ? office::AppKind::Excel
                        : kind == Kind::PowerPoint ? office::AppKind::PowerPoint
                        : kind == Kind::Project    ? office::AppKind::Project
                                                   : office::AppKind::Outlook;
  std::vector<ComPtr<IDispatch>> running = office::RunningApplications(app);
  // The first running instance found is reused; a new one is started only when none is running.
  if (!running.empty()) return running.front();
  return office::StartApplication(app);
}

class Designer : public office::Object {
 public:
  Designer(Kind kind, bool fresh) : kind_(kind), fresh_(fresh) {}

  const office::ClassInfo& Info() const override {
    // Built once on first use and shared by every Designer; each entry binds a member name to a
    // lambda that forwards to the object.
    static const office::ClassInfo& info =
        office::Members<Designer>(L"Designer")
            .Method(L"SetPdmDocHeader", [](Designer& d, office::Call& c) { d.SetPdmDocHeader(c); })
            .Method(L"SetOutlookPdmDocHeader",
                    [](Designer& d, office::Call& c) {
                      // Records True only when argument 0 is present and true; a missing argument
                      // records False.
                      d.Record(L"SetOutlookPdmDocHeader", c.Has(0) && c.Bool(0) ? L"True" : L"False");
                    })
            .Method(L"SetLayout", [](Designer& d, office::Call&) { d.Record(L"SetLayout", L""); })
            .Method(L"UpdateLinkPath",
                    [](Designer& d, office::Call& c) {
                      // Project and Outlook designers have no UpdateLinkPath; they raise before
                      // anything is recorded.
                      if (d.kind_ == Kind::Project || d.kind_ == Kind::Outlook)
                        office::Fail(DISP_E_MEMBERNOTFOUND, L"Method or data member not found");
                      ComPtr<IDispatch> doc = c.Object(0);
                      d.Record(L"UpdateLinkPath", doc ? Text(Get(doc.get(), L"FullName")) : L"");
                      // Out-parameter 1 is set only when Record did not raise for a failing
                      // member.
                      c.SetOut(1, _variant_t(L"OK"));
                    })
            .Method(L"ConnectSequent", [](Designer& d, office::Call&) { d.Record(L"ConnectSequent", L""); })
            .Method(L"DisconnectSequent", [](Designer& d, office::Call&) { d.Record(L"DisconnectSequent", L""); })
            .Method(L"OpenFile", [](Designer& d, office::Call& c) { d.OpenFile(c); })
            .Get(L"objExcelApplication",
                 [](Designer& d, office::Call& c) {
                   d.Record(L"objExcelApplication", L"");
                   // Returns Excel's running or newly started application, not an object of the
                   // double.
                   c.result = office::Dispatch(ApplicationOf(Kind::Excel).get());
                 })
            .Method(L"objExcelApplication_WindowActivate",
                    [](Designer& d, office::Call& c) {
                      ComPtr<IDispatch> wb = c.Object(0);
                      d.Record(L"objExcelApplication_WindowActivate", wb ? Text(Get(wb.get(), L"Name")) : L"");
                    })
            .Method(L"objWordApplication_DocumentChange",
                    [](Designer& d, office::Call&) { d.Record(L"objWordApplication_DocumentChange", L""); })
            .Done();
    return info;
  }

 private:
  bool Failing(const std::wstring& member) {
    std::lock_guard lock(J().mu);
    return J().failing.count({kind_, member}) != 0;
  }
  // Records the call; a member scripted to fail raises afterwards.
  void Record(const std::wstring& member, const std::wstring& detail, bool raise = true) {
    {
      std::lock_guard lock(J().mu);
      J().calls.push_back(DesignerCall{kind_, member, detail, fresh_});
    }
    // The call is journaled before the failure is raised, so a failing call still shows in
    // Calls().
    if (raise && Failing(member))
      office::Fail(E_FAIL, std::wstring(KindName(kind_)) + L" designer: " + member + L" failed");
  }

  void SetPdmDocHeader(office::Call& c) {
    // For Outlook, argument 0 is the header itself, and it is kept in the journal for
    // KeptOutlookHeader() instead of in a document.
    if (kind_ == Kind::Outlook) {
      const std::wstring header = c.Text(0, L"");
      // Recorded without raising: a failing SetPdmDocHeader returns quietly below, with no header
      // stored and no status written.
      Record(L"SetPdmDocHeader", header, false);
      if (Failing(L"SetPdmDocHeader")) return;
      std::lock_guard lock(J().mu);
      J().outlookHeader = header;
      return;
    }
    // For the other kinds, argument 0 is the document and argument 1 the header; the recorded
    // detail is the document's FullName.
    ComPtr<IDispatch> doc = c.Object(0);
    const std::wstring header = c.Text(1, L"");
    Record(L"SetPdmDocHeader", doc ? Text(Get(doc.get(), L"FullName")) : L"", false);
    // A failing member or a missing document leaves out-parameter 2 unset.
    if (Failing(L"SetPdmDocHeader") || !doc) return;
    // Any Office error inside is swallowed; properties already deleted or chunks already added
    // stay as they are.
    try {
      if (kind_ == Kind::Word) {
        ComPtr<IDispatch> vars = Obj(Get(doc.get(), L"Variables"));
        DispatchFailure ignored;
        _variant_t existing;
        // A failed lookup or a result that is not an object means there is no PdmDocHeader
        // variable yet, so one is added; otherwise its Value is replaced.
        if (SUCCEEDED(DispatchInvoke(vars.get(), L"Item", DISPATCH_PROPERTYGET | DISPATCH_METHOD,
                                     {_variant_t(L"PdmDocHeader")}, &existing, &ignored)) &&
            existing.vt == VT_DISPATCH) {
          CallLate(existing.pdispVal, L"Value", DISPATCH_PROPERTYPUT, {_variant_t(header.c_str())});
        } else {
          CallLate(vars.get(), L"Add", DISPATCH_METHOD, {_variant_t(L"PdmDocHeader"), _variant_t(header.c_str())});
        }
      } else {
        ComPtr<IDispatch> props = Obj(Get(doc.get(), L"CustomDocumentProperties"));
        // Walks from the last property down, so deleting one does not shift the indices still to
        // visit; every property whose name contains PdmDocHeader is removed, including chunks left
        // by earlier calls.
        for (long i = static_cast<long>(Get(props.get(), L"Count").lVal); i >= 1; --i) {
          ComPtr<IDispatch> p = Obj(Get(props.get(), L"Item", {_variant_t(i)}));
          if (Text(Get(p.get(), L"Name")).find(L"PdmDocHeader") != std::wstring::npos)
            CallLate(p.get(), L"Delete", DISPATCH_METHOD, {});
        }
        // The header is stored in chunks of 255 characters named PdmDocHeader_1, PdmDocHeader_2,
        // and so on; a 600-character header gives chunks of 255, 255 and 90. An empty header adds
        // nothing after the old ones are deleted.
        for (std::size_t at = 0, n = 1; at < header.size(); at += 255, ++n) {
          const std::wstring part = header.substr(at, 255);
          CallLate(props.get(), L"Add", DISPATCH_METHOD,
                   {_variant_t((L"PdmDocHeader_" + std::to_wstring(n)).c_str()), _variant_t(false), _variant_t(4L),
                    _variant_t(part.c_str())});
        }
      }
    } catch (const office::Error&) {
      return;  // not stored: the status stays as it was
    }
    // Only a fully stored header sets out-parameter 2 to OK.
    c.SetOut(2, _variant_t(L"OK"));
  }

  void OpenFile(office::Call& c) {
    const std::wstring path = c.Text(1, L"");
    // The detail is the number in argument 0 (0 when absent), a space and the path; action 2 with
    // path a.docx gives "2 a.docx".
    Record(L"OpenFile", std::to_wstring(c.Long(0, 0)) + L" " + path);
    // Outlook only records the call; the other kinds open the path in their application.
    if (kind_ == Kind::Outlook) return;
    ComPtr<IDispatch> app = ApplicationOf(kind_);
    if (kind_ == Kind::Project) {
      // Project opens through the application's FileOpen method instead of through a collection's
      // Open.
      CallLate(app.get(), L"FileOpen", DISPATCH_METHOD, {_variant_t(path.c_str())});
      return;
    }
    const wchar_t* collection = kind_ == Kind::Word    ? L"Documents"
                                : kind_ == Kind::Excel ? L"Workbooks"
                                                       : L"Presentations";
    CallLate(Obj(Get(app.get(), collection)).get(), L"Open", DISPATCH_METHOD, {_variant_t(path.c_str())});
  }

  Kind kind_;
  bool fresh_;
};

struct ClassOf {
  Kind kind;
  CLSID clsid;
};
// One class id per kind; the constructor registers a factory for each.
constexpr ClassOf kClasses[] = {
    {Kind::Word, CLSID_dsrWord},       {Kind::Excel, CLSID_dsrExcel},     {Kind::PowerPoint, CLSID_dsrPowerPoint},
    {Kind::Outlook, CLSID_dsrOutlook}, {Kind::Project, CLSID_dsrProject},
};

}  // namespace

const wchar_t* KindName(Kind kind) {
  switch (kind) {
    case Kind::Word:
      return L"Word";
    case Kind::Excel:
      return L"Excel";
    case Kind::PowerPoint:
      return L"PowerPoint";
    case Kind::Outlook:
      return L"Outlook";
    case Kind::Project:
      return L"Project";
  }
  // Reached only for a value outside the enumeration.
  return L"";
}

// Clears the journal, the failing set and the kept header, then registers a factory for each kind;
// objects from these factories are journaled as fresh, unlike those from Make.
ScopedDesigners::ScopedDesigners() {
  {
    std::lock_guard lock(J().mu);
    J().calls.clear();
    J().failing.clear();
    J().outlookHeader.clear();
  }
  for (const ClassOf& c : kClasses) {
    const Kind kind = c.kind;
    ComPtr<IClassFactory> factory = MakeClassFactory([kind](REFIID riid, void** ppv) {
      ComPtr<Designer> made = office::Make<Designer>(kind, true);
      return made->QueryInterface(riid, ppv);
    });
    DWORD cookie = 0;
    HRESULT hr = CoRegisterClassObject(c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    // A failed registration keeps its HRESULT in hr_ (the last failure wins); the kinds that
    // succeeded stay registered and are revoked by the destructor.
    if (FAILED(hr))
      hr_ = hr;
    else
      cookies_.push_back(cookie);
  }
}

ScopedDesigners::~ScopedDesigners() {
  for (unsigned long cookie : cookies_) CoRevokeClassObject(static_cast<DWORD>(cookie));
}

ComPtr<IDispatch> ScopedDesigners::Make(Kind kind) {
  // Makes a Designer directly, without COM creation; its calls are journaled as not fresh.
  ComPtr<Designer> made = office::Make<Designer>(kind, false);
  return ComPtr<IDispatch>(static_cast<IDispatch*>(made.get()));
}

std::vector<DesignerCall> ScopedDesigners::Calls() const {
  std::lock_guard lock(J().mu);
  return J().calls;
}

std::vector<std::wstring> ScopedDesigners::Names() const {
  std::vector<std::wstring> out;
  // Names have the form "Kind.Member", e.g. "Word.OpenFile", built from a snapshot taken through
  // Calls().
  for (const DesignerCall& c : Calls()) out.push_back(std::wstring(KindName(c.kind)) + L"." + c.member);
  return out;
}

void ScopedDesigners::ClearCalls() {
  std::lock_guard lock(J().mu);
  J().calls.clear();
}

// Failing is looked up at each call, so a change here also affects objects already made.
void ScopedDesigners::Fail(Kind kind, const std::wstring& member, bool fail) {
  std::lock_guard lock(J().mu);
  if (fail)
    J().failing.insert({kind, member});
  else
    J().failing.erase({kind, member});
}

std::wstring ScopedDesigners::KeptOutlookHeader() const {
  std::lock_guard lock(J().mu);
  return J().outlookHeader;
}

}  // namespace addindouble
