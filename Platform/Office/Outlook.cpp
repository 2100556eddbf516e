#include "Platform/Office/Outlook.h"

#include <pugixml.hpp>

#include <functional>

#include "Platform/Office/CommandBars.h"
#include "Platform/Office/Events.h"
#include "Platform/Office/Package.h"
#include "Platform/OleAuto/Locale.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"
#include "Platform/Win/LastError.h"
#include "Platform/Win/Path.h"

namespace office {

namespace {

constexpr char kMailNs[] = "urn:pdmsuite:office:mail-item";
constexpr int kMailVersion = 1;
constexpr LONG kMailClass = 43;  // olMail

struct Mailbox {
  ComPtr<MailFolder> root;
  bool wordEditor = false;
};

Mailbox& Box() {
  static auto* box = new Mailbox;
  if (!box->root) {
    box->root = Make<MailFolder>(L"Mailbox - " + GetUserName(), nullptr);
    for (const wchar_t* name : {L"Deleted Items", L"Drafts", L"Inbox", L"Outbox", L"Sent Items"})
      box->root->Folders().push_back(Make<MailFolder>(name, box->root.get()));
  }
  return *box;
}

std::string U8(const std::wstring& s) { return WideToUtf8(s); }
std::wstring W(const char* s) { return Utf8ToWide(s ? s : ""); }

std::wstring PropertyText(const _variant_t& v) {
  if (v.vt == VT_EMPTY || v.vt == VT_NULL) return {};
  if (v.vt == VT_DATE) return W3cFromLocal(v.date);
  if (v.vt == VT_BOOL) return v.boolVal ? L"true" : L"false";
  _variant_t t;
  if (FAILED(VariantChangeTypeEx(&t, &v, LOCALE_INVARIANT, 0, VT_BSTR))) return {};
  return BstrToWstring(t.bstrVal);
}

// A user property's value in its Outlook type: 1 text, 3 number, 5 date, 6 yes/no, 12 percent,
// 14 currency, 20 integer; others as text.
_variant_t PropertyValue(const VARIANT& in, LONG type) {
  VARTYPE vt = VT_BSTR;
  switch (type) {
    case 3: case 12: vt = VT_R8; break;
    case 5: vt = VT_DATE; break;
    case 6: vt = VT_BOOL; break;
    case 14: vt = VT_CY; break;
    case 20: vt = VT_I4; break;
    default: break;
  }
  _variant_t out;
  VARIANT scratch;
  VariantInit(&scratch);
  const VARIANT* v = VariantDeref(&in, &scratch);
  if (!v || FAILED(VariantChangeType(&out, v, 0, vt))) Fail(DISP_E_TYPEMISMATCH, L"The value does not fit the property's type.");
  if (vt == VT_BSTR && !out.bstrVal) out = L"";
  return out;
}

_variant_t PropertyFromText(const std::wstring& text, LONG type) {
  if (type == 5) {
    auto d = LocalFromW3c(text);
    return d ? _variant_t(*d, VT_DATE) : _variant_t(text.c_str());
  }
  if (type == 6) return _variant_t(text == L"true");
  if (type == 1 || type == 0) return _variant_t(text.c_str());
  _variant_t in(text.c_str()), out;
  VARTYPE vt = type == 20 ? VT_I4 : VT_R8;
  if (FAILED(VariantChangeTypeEx(&out, &in, LOCALE_INVARIANT, 0, vt))) return _variant_t(text.c_str());
  return out;
}

MailData ReadMailFile(const std::wstring& path) {
  std::string bytes;
  if (!ReadFileBytes(path, &bytes)) {
    DWORD err = GetLastError();
    Fail(err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? MK_E_CANTOPENFILE : HRESULT_FROM_WIN32(err),
         L"The message file \"" + path + L"\" cannot be read.");
  }
  pugi::xml_document doc;
  pugi::xml_parse_result r = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata);
  pugi::xml_node root = doc.document_element();
  if (!r || std::string(root.name()) != "MailItem" || std::string(root.attribute("xmlns").value()) != kMailNs)
    Fail(OFFICE_E_CORRUPT, L"\"" + path + L"\" is no message file.");
  if (root.attribute("version").as_int(0) > kMailVersion)
    Fail(OFFICE_E_CORRUPT, L"\"" + path + L"\" was written in a newer message format.");
  MailData d;
  d.subject = W(root.child("Subject").text().get());
  d.to = W(root.child("To").text().get());
  d.body = W(root.child("Body").text().get());
  d.htmlBody = W(root.child("HTMLBody").text().get());
  d.bodyFormat = root.child("BodyFormat").text().as_int(2);
  d.sent = std::string(root.child("Sent").text().get()) == "true";
  if (auto when = LocalFromW3c(W(root.child("SentOn").text().get()))) d.sentOn = *when;
  for (pugi::xml_node p : root.child("UserProperties").children("UserProperty")) {
    LONG type = p.attribute("type").as_int(1);
    d.userProperties.push_back({W(p.attribute("name").value()), type, PropertyFromText(W(p.text().get()), type)});
  }
  return d;
}

std::string WriteMailFile(const MailData& d) {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = doc.append_child("MailItem");
  root.append_attribute("xmlns") = kMailNs;
  root.append_attribute("version") = kMailVersion;
  root.append_child("Subject").text().set(U8(d.subject).c_str());
  root.append_child("To").text().set(U8(d.to).c_str());
  root.append_child("Body").text().set(U8(d.body).c_str());
  root.append_child("HTMLBody").text().set(U8(d.htmlBody).c_str());
  root.append_child("BodyFormat").text().set(static_cast<int>(d.bodyFormat));
  root.append_child("Sent").text().set(d.sent ? "true" : "false");
  if (d.sent) root.append_child("SentOn").text().set(U8(W3cFromLocal(d.sentOn)).c_str());
  pugi::xml_node props = root.append_child("UserProperties");
  for (const UserPropertyData& p : d.userProperties) {
    pugi::xml_node e = props.append_child("UserProperty");
    e.append_attribute("name") = U8(p.name).c_str();
    e.append_attribute("type") = static_cast<int>(p.type);
    e.text().set(U8(PropertyText(p.value)).c_str());
  }
  return Package::Serialize(doc);
}

// ---- user properties -----------------------------------------------------------------------------

class UserProperty : public Object {
 public:
  UserProperty(MailItem& item, std::wstring name) : item_(&item), name_(std::move(name)) {}
  const ClassInfo& Info() const override {
    using U = UserProperty;
    static const ClassInfo& info =
        Members<U>(L"UserProperty")
            .Prop(L"Value", [](U& u, Call& c) { c.result = u.Entry().value; },
                  [](U& u, Call& c) {
                    UserPropertyData& p = u.Entry();
                    p.value = PropertyValue(c.Arg(0), p.type);
                    u.item_->Changed();
                  },
                  DISPID_VALUE)
            .Get(L"Name", [](U& u, Call& c) { c.result = u.Entry().name.c_str(); })
            .Get(L"Type", [](U& u, Call& c) { c.result = static_cast<long>(u.Entry().type); })
            .Method(L"Delete",
                    [](U& u, Call&) {
                      u.Entry();
                      std::erase_if(u.item_->Data().userProperties,
                                    [&u](const UserPropertyData& p) { return EqualsNoCase(p.name, u.name_); });
                      u.item_->Changed();
                    })
            .Done();
    return info;
  }

 private:
  UserPropertyData& Entry() const {
    item_->CheckAlive();
    for (UserPropertyData& p : item_->Data().userProperties)
      if (EqualsNoCase(p.name, name_)) return p;
    Fail(OFFICE_E_DELETED, L"The user property \"" + name_ + L"\" has been deleted.");
  }
  ComPtr<MailItem> item_;
  std::wstring name_;
};

class UserProperties : public Object {
 public:
  explicit UserProperties(MailItem& item) : item_(&item) {}
  const ClassInfo& Info() const override {
    using U = UserProperties;
    static const ClassInfo& info =
        Members<U>(L"UserProperties")
            .Get(L"Item",
                 [](U& u, Call& c) {
                   auto& list = u.List();
                   std::size_t i = PickIndex(c.Arg(0), list.size(), [&](std::size_t k) { return list[k].name; }, L"user property");
                   c.result = Dispatch(Make<UserProperty>(*u.item_, list[i].name).get());
                 },
                 {L"Index"}, DISPID_VALUE)
            .Get(L"Count", [](U& u, Call& c) { c.result = static_cast<long>(u.List().size()); })
            .Method(L"Find",
                    [](U& u, Call& c) {
                      std::wstring name = c.Text(0);
                      for (UserPropertyData& p : u.List())
                        if (EqualsNoCase(p.name, name)) {
                          c.result = Dispatch(Make<UserProperty>(*u.item_, p.name).get());
                          return;
                        }
                      c.result = Dispatch(nullptr);
                    },
                    {L"Name", L"Custom"})
            .Method(L"Add",
                    [](U& u, Call& c) {
                      std::wstring name = c.Text(0);
                      LONG type = c.Long(1, 1);
                      if (name.empty()) Fail(E_INVALIDARG, L"A user property needs a name.");
                      for (UserPropertyData& p : u.List())
                        if (EqualsNoCase(p.name, name)) Fail(E_INVALIDARG, L"The item has a user property \"" + name + L"\" already.");
                      _variant_t empty(L"");
                      u.List().push_back({name, type, type == 1 ? _variant_t(L"") : PropertyValue(_variant_t(0L), type)});
                      u.item_->Changed();
                      c.result = Dispatch(Make<UserProperty>(*u.item_, name).get());
                    },
                    {L"Name", L"Type", L"AddToFolderFields", L"DisplayFormat"})
            .Method(L"Remove",
                    [](U& u, Call& c) {
                      auto& list = u.List();
                      std::size_t i = PickIndex(c.Arg(0), list.size(), [&](std::size_t k) { return list[k].name; }, L"user property");
                      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                      u.item_->Changed();
                    },
                    {L"Index"})
            .Done();
    return info;
  }

 private:
  std::vector<UserPropertyData>& List() const {
    item_->CheckAlive();
    return item_->Data().userProperties;
  }
  ComPtr<MailItem> item_;
};

// ---- folders and items collections ---------------------------------------------------------------

class FoldersObject : public Object {
 public:
  explicit FoldersObject(MailFolder& folder) : folder_(&folder) {}
  const ClassInfo& Info() const override {
    using F = FoldersObject;
    static const ClassInfo& info =
        Members<F>(L"Folders")
            .Get(L"Item",
                 [](F& f, Call& c) {
                   auto& list = f.folder_->Folders();
                   std::size_t i = PickIndex(c.Arg(0), list.size(), [&](std::size_t k) { return list[k]->Name(); }, L"folder");
                   c.result = Dispatch(list[i].get());
                 },
                 {L"Index"}, DISPID_VALUE)
            .Get(L"Count", [](F& f, Call& c) { c.result = static_cast<long>(f.folder_->Folders().size()); })
            .Method(L"Add",
                    [](F& f, Call& c) {
                      std::wstring name = c.Text(0);
                      if (name.empty()) Fail(E_INVALIDARG, L"A folder needs a name.");
                      if (f.folder_->Find(name)) Fail(E_INVALIDARG, L"A folder named \"" + name + L"\" exists already.");
                      ComPtr<MailFolder> folder = Make<MailFolder>(name, f.folder_.get());
                      f.folder_->Folders().push_back(folder);
                      c.result = Dispatch(folder.get());
                    },
                    {L"Name", L"Type"})
            .Get(L"_NewEnum",
                 [](F& f, Call& c) {
                   std::vector<_variant_t> items;
                   for (auto& x : f.folder_->Folders()) items.push_back(Dispatch(x.get()));
                   ReturnEnum(c, std::move(items), static_cast<IDispatch*>(&f));
                 },
                 {}, DISPID_NEWENUM)
            .Done();
    return info;
  }

 private:
  ComPtr<MailFolder> folder_;
};

class ItemsObject : public Object {
 public:
  explicit ItemsObject(MailFolder& folder) : folder_(&folder) {}
  const ClassInfo& Info() const override {
    using I = ItemsObject;
    static const ClassInfo& info =
        Members<I>(L"Items")
            .Get(L"Item",
                 [](I& i, Call& c) {
                   auto& list = i.folder_->Items();
                   std::size_t k = PickIndex(c.Arg(0), list.size(), [&](std::size_t n) { return list[n]->Data().subject; }, L"item");
                   c.result = Dispatch(list[k].get());
                 },
                 {L"Index"}, DISPID_VALUE)
            .Get(L"Count", [](I& i, Call& c) { c.result = static_cast<long>(i.folder_->Items().size()); })
            .Get(L"_NewEnum",
                 [](I& i, Call& c) {
                   std::vector<_variant_t> items;
                   for (auto& x : i.folder_->Items()) items.push_back(Dispatch(x.get()));
                   ReturnEnum(c, std::move(items), static_cast<IDispatch*>(&i));
                 },
                 {}, DISPID_NEWENUM)
            .Done();
    return info;
  }

 private:
  ComPtr<MailFolder> folder_;
};

class NamespaceObject : public Object {
 public:
  const ClassInfo& Info() const override {
    using N = NamespaceObject;
    static const ClassInfo& info =
        Members<N>(L"NameSpace")
            .Method(L"GetDefaultFolder", [](N&, Call& c) { c.result = Dispatch(&DefaultFolder(c.Long(0))); },
                    {L"FolderType"})
            .Get(L"Folders",
                 [](N&, Call& c) {
                   // The stores: the one mailbox.
                   static ComPtr<MailFolder> stores;
                   if (!stores) stores = Make<MailFolder>(L"", nullptr);
                   stores->Folders() = {ComPtr<MailFolder>(&MailboxRoot())};
                   c.result = Dispatch(Make<FoldersObject>(*stores).get());
                 })
            .Get(L"CurrentUser", [](N&, Call& c) { c.result = GetUserName().c_str(); })
            .Done();
    return info;
  }
};

class FormPages : public Object {
 public:
  explicit FormPages(long count) : count_(count) {}
  const ClassInfo& Info() const override {
    static const ClassInfo& info =
        Members<FormPages>(L"Pages")
            .Get(L"Count",
                 [](FormPages& p, Call& c) {
                   if (p.count_ < 0) Fail(E_FAIL, L"The form's pages cannot be read.");
                   c.result = p.count_;
                 })
            .Done();
    return info;
  }

 private:
  long count_;
};

class InspectorsObject : public EventSource {
 public:
  explicit InspectorsObject(OutlookApplication& app) : app_(&app) { AddConnectionPoint(kOutlookInspectorsEventsIid); }
  const ClassInfo& Info() const override {
    using I = InspectorsObject;
    static const ClassInfo& info =
        Members<I>(L"Inspectors")
            .Get(L"Item",
                 [](I& i, Call& c) {
                   auto& list = i.app_->Inspectors();
                   std::size_t k = PickIndex(c.Arg(0), list.size(), [](std::size_t) { return std::wstring(); }, L"inspector");
                   c.result = Dispatch(list[k].get());
                 },
                 {L"Index"}, DISPID_VALUE)
            .Get(L"Count", [](I& i, Call& c) { c.result = static_cast<long>(i.app_->Inspectors().size()); })
            .Get(L"_NewEnum",
                 [](I& i, Call& c) {
                   std::vector<_variant_t> items;
                   for (auto& x : i.app_->Inspectors()) items.push_back(Dispatch(x.get()));
                   ReturnEnum(c, std::move(items), static_cast<IDispatch*>(&i));
                 },
                 {}, DISPID_NEWENUM)
            .Done();
    return info;
  }

 private:
  OutlookApplication* app_;  // the application owns this object
};

}  // namespace

// ---- the mailbox ----------------------------------------------------------------------------------

MailFolder& MailboxRoot() { return *Box().root; }

MailFolder& DefaultFolder(LONG which) {
  const wchar_t* name = nullptr;
  switch (which) {
    case 3: name = L"Deleted Items"; break;
    case 4: name = L"Outbox"; break;
    case 5: name = L"Sent Items"; break;
    case 6: name = L"Inbox"; break;
    case 16: name = L"Drafts"; break;
    default: Fail(E_INVALIDARG, L"There is no default folder " + std::to_wstring(which) + L".");
  }
  MailFolder* f = MailboxRoot().Find(name);
  if (!f) {
    ComPtr<MailFolder> made = Make<MailFolder>(name, &MailboxRoot());
    MailboxRoot().Folders().push_back(made);
    f = made.get();
  }
  return *f;
}

void ResetMailbox() {
  Mailbox& box = Box();
  std::function<void(MailFolder&)> detach = [&](MailFolder& f) {
    for (auto& i : f.Items()) i->Detach();
    for (auto& c : f.Folders()) detach(*c);
  };
  detach(*box.root);
  box.root = nullptr;
  box.wordEditor = false;
  Box();
}

void SetWordAsMailEditor(bool word) { Box().wordEditor = word; }
void SetModifiedFormPages(MailItem& item, long count) { item.SetFormPages(count); }

MailFolder* MailFolder::Find(std::wstring_view name) const {
  for (const auto& f : folders_)
    if (EqualsNoCase(f->Name(), name)) return f.get();
  return nullptr;
}

const ClassInfo& MailFolder::Info() const {
  using F = MailFolder;
  static const ClassInfo& info =
      Members<F>(L"MAPIFolder")
          .Get(L"Name", [](F& f, Call& c) { c.result = f.name_.c_str(); }, {}, DISPID_VALUE)
          .Get(L"Parent",
               [](F& f, Call& c) {
                 if (f.parent_) c.result = Dispatch(f.parent_);
                 else c.result = Dispatch(Make<NamespaceObject>().get());
               })
          .Get(L"Folders", [](F& f, Call& c) { c.result = Dispatch(Make<FoldersObject>(f).get()); })
          .Get(L"Items", [](F& f, Call& c) { c.result = Dispatch(Make<ItemsObject>(f).get()); })
          .Done();
  return info;
}

// ---- MailItem -------------------------------------------------------------------------------------

MailItem::MailItem(MailData data, MailFolder* folder) : data_(std::move(data)), folder_(folder) {}

void MailItem::Save() {
  CheckAlive();
  if (!inFolder_) {
    if (!folder_) folder_ = &DefaultFolder(16);
    folder_->Items().push_back(ComPtr<MailItem>(this));
    inFolder_ = true;
  }
  savedData_ = data_;
  saved_ = true;
}

void MailItem::Discard() {
  if (inFolder_) {
    data_ = savedData_;
    saved_ = true;
  } else {
    Detach();
  }
}

ComPtr<MailItem> MailItem::MoveTo(MailFolder& target) {
  CheckAlive();
  ComPtr<MailItem> keep(this);
  ComPtr<MailItem> moved = Make<MailItem>(data_, &target);
  moved->Save();
  if (inFolder_ && folder_) std::erase_if(folder_->Items(), [this](const ComPtr<MailItem>& i) { return i.get() == this; });
  inFolder_ = false;
  Detach();
  return moved;
}

void MailItem::Delete() {
  CheckAlive();
  ComPtr<MailItem> keep(this);
  MailFolder& deleted = DefaultFolder(3);
  if (inFolder_ && folder_ != &deleted) {
    MoveTo(deleted);
    return;
  }
  if (inFolder_ && folder_) std::erase_if(folder_->Items(), [this](const ComPtr<MailItem>& i) { return i.get() == this; });
  inFolder_ = false;
  Detach();
}

void MailItem::SaveAsFile(const std::wstring& path, LONG type) {
  CheckAlive();
  std::string bytes;
  switch (type) {
    case 3:  // olMSG
    case 9:  // olMSGUnicode
      bytes = WriteMailFile(data_);
      break;
    case 0:  // olTXT
      bytes = U8(data_.body);
      break;
    case 5:  // olHTML
      bytes = U8(data_.htmlBody);
      break;
    default: Fail(E_INVALIDARG, L"Items are saved as message (3, 9), text (0) or HTML (5) files, not as type " + std::to_wstring(type) + L".");
  }
  if (!WriteFileBytes(path, bytes, true)) {
    DWORD err = GetLastError();
    std::wstring reason = SystemMessageTextWin32(err);
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r')) reason.pop_back();
    Fail(HRESULT_FROM_WIN32(err), L"\"" + path + L"\" could not be written: " + reason);
  }
}

ComPtr<Inspector> MailItem::InspectorOf() {
  CheckAlive();
  std::vector<ComPtr<Application>> running = LiveApplications(AppKind::Outlook);
  if (running.empty()) Fail(E_FAIL, L"Outlook is not running.");
  return static_cast<OutlookApplication*>(running.front().get())->InspectorOf(*this);
}

const ClassInfo& MailItem::Info() const {
  using M = MailItem;
  static const ClassInfo& info =
      Members<M>(L"MailItem")
          .Get(L"Class", [](M&, Call& c) { c.result = static_cast<long>(kMailClass); })
          .Prop(L"Subject", [](M& m, Call& c) { c.result = m.data_.subject.c_str(); },
                [](M& m, Call& c) {
                  m.data_.subject = c.Text(0);
                  m.Changed();
                })
          .Prop(L"To", [](M& m, Call& c) { c.result = m.data_.to.c_str(); },
                [](M& m, Call& c) {
                  m.data_.to = c.Text(0);
                  m.Changed();
                })
          .Prop(L"Body", [](M& m, Call& c) { c.result = m.data_.body.c_str(); },
                [](M& m, Call& c) {
                  m.data_.body = c.Text(0);
                  m.Changed();
                })
          .Prop(L"HTMLBody", [](M& m, Call& c) { c.result = m.data_.htmlBody.c_str(); },
                [](M& m, Call& c) {
                  m.data_.htmlBody = c.Text(0);
                  m.data_.bodyFormat = 2;
                  m.Changed();
                })
          .Prop(L"BodyFormat", [](M& m, Call& c) { c.result = static_cast<long>(m.data_.bodyFormat); },
                [](M& m, Call& c) {
                  LONG f = c.Long(0);
                  if (f < 1 || f > 3) Fail(E_INVALIDARG, L"A body format is 1 (plain), 2 (HTML) or 3 (rich text).");
                  m.data_.bodyFormat = f;
                  m.Changed();
                })
          .Get(L"Sent", [](M& m, Call& c) { c.result = m.data_.sent; })
          .Get(L"SentOn",
               [](M& m, Call& c) {
                 // An unsent item answers Outlook's "none" date, 1 January 4501.
                 c.result = _variant_t(m.data_.sent ? m.data_.sentOn : 949998.0, VT_DATE);
               })
          .Get(L"Saved", [](M& m, Call& c) { c.result = m.saved_; })
          .Get(L"Parent",
               [](M& m, Call& c) { c.result = Dispatch(m.folder_ ? m.folder_ : &DefaultFolder(16)); })
          .Get(L"UserProperties", [](M& m, Call& c) { c.result = Dispatch(Make<UserProperties>(m).get()); })
          .Method(L"Save", [](M& m, Call&) { m.Save(); })
          .Method(L"SaveAs", [](M& m, Call& c) { m.SaveAsFile(c.Text(0), c.Long(1, 3)); }, {L"Path", L"Type"})
          .Method(L"Close",
                  [](M& m, Call& c) {
                    LONG mode = c.Long(0);
                    if (Inspector* i = m.inspector_) {
                      i->Close(mode);
                    } else if (mode == 0) {
                      m.Save();
                    } else if (mode == 1) {
                      m.Discard();
                    }
                  },
                  {L"SaveMode"})
          .Method(L"Delete",
                  [](M& m, Call&) {
                    if (m.inspector_) m.inspector_->Close(1);
                    if (!m.Detached()) m.Delete();
                  })
          .Method(L"Move",
                  [](M& m, Call& c) {
                    ComPtr<MailFolder> target = Native<MailFolder>(c.Object(0).get());
                    if (!target) Fail(DISP_E_TYPEMISMATCH, L"Move needs a folder.");
                    if (m.inspector_) m.inspector_->Close(0);
                    c.result = Dispatch(m.MoveTo(*target).get());
                  },
                  {L"DestFldr"})
          .Method(L"Display",
                  [](M& m, Call&) {
                    ComPtr<Inspector> i = m.InspectorOf();
                    i->Show();
                  },
                  {L"Modal"})
          .Get(L"GetInspector", [](M& m, Call& c) { c.result = Dispatch(m.InspectorOf().get()); })
          .Done();
  return info;
}

// ---- Inspector ----------------------------------------------------------------------------------------

Inspector::Inspector(OutlookApplication& app, MailItem& item) : app_(&app), item_(&item) {}

ComPtr<CommandBars> Inspector::Bars() {
  if (!bars_) bars_ = Make<CommandBars>(*this, std::vector<std::wstring>{L"&File", L"&Edit", L"&View", L"&Insert",
                                                                         L"F&ormat", L"&Tools", L"&Actions", L"&Help"});
  return bars_;
}

LONG Inspector::EditorType() const {
  if (Box().wordEditor) return 4;
  switch (item_->Data().bodyFormat) {
    case 1: return 1;
    case 3: return 3;
    default: return 2;
  }
}

void Inspector::Show() {
  CheckAlive();
  visible_ = true;
  app_->SetActiveInspector(this);
}

void Inspector::Close(LONG saveMode) {
  CheckAlive();
  ComPtr<Inspector> keep(this);
  MailItem& item = *item_;
  if (saveMode == 0) {
    item.Save();
  } else if (saveMode == 2 && !item.Saved()) {
    int answer = MessageBox(app_->MainWindow(), L"Do you want to save changes?", app_->Name(), MB_YESNOCANCEL | MB_ICONEXCLAMATION);
    if (answer == IDCANCEL) return;
    if (answer == IDYES) item.Save();
    else item.Discard();
  } else if (saveMode == 1) {
    item.Discard();
  }
  item.SetInspector(nullptr);
  app_->RemoveInspector(this);
  Detach();
}

void Inspector::Detach() {
  if (bars_) bars_->Detach();
  bars_ = nullptr;
  Object::Detach();
}

bool Inspector::RunBuiltIn(LONG id) {
  if (id != kSaveControlId) return false;
  item_->Save();
  return true;
}

const ClassInfo& Inspector::Info() const {
  using I = Inspector;
  static const ClassInfo& info =
      Members<I>(L"Inspector")
          .Get(L"CurrentItem", [](I& i, Call& c) { c.result = Dispatch(i.item_.get()); })
          .Get(L"EditorType", [](I& i, Call& c) { c.result = static_cast<long>(i.EditorType()); })
          .Get(L"ModifiedFormPages", [](I& i, Call& c) { c.result = Dispatch(Make<FormPages>(i.item_->FormPages()).get()); })
          .Get(L"CommandBars", [](I& i, Call& c) { c.result = Dispatch(i.Bars().get()); })
          .Get(L"Caption", [](I& i, Call& c) { c.result = (i.item_->Data().subject + L" - Message").c_str(); })
          .Method(L"Close", [](I& i, Call& c) { i.Close(c.Long(0)); }, {L"SaveMode"})
          .Method(L"Activate", [](I& i, Call&) { i.Show(); })
          .Method(L"Display", [](I& i, Call&) { i.Show(); }, {L"Modal"})
          .Done();
  return info;
}

// ---- OutlookApplication ----------------------------------------------------------------------------------

OutlookApplication::OutlookApplication() : Application(AppKind::Outlook) {}

ComPtr<Document> OutlookApplication::OpenPath(const std::wstring& path, bool, bool) {
  Fail(MK_E_CANTOPENFILE, L"Outlook opens no file through its moniker: \"" + path + L"\".");
}

ComPtr<IDispatch> OutlookApplication::InspectorsObject() {
  if (!inspectorsObject_) inspectorsObject_ = ComPtr<IDispatch>(Make<office::InspectorsObject>(*this).get());
  return inspectorsObject_;
}

std::vector<ComPtr<CommandBars>> OutlookApplication::AllBarSets() {
  std::vector<ComPtr<CommandBars>> out = Application::AllBarSets();
  for (auto& i : inspectors_)
    if (!i->Detached()) out.push_back(i->Bars());
  return out;
}

ComPtr<Inspector> OutlookApplication::InspectorOf(MailItem& item) {
  CheckAlive();
  if (Inspector* existing = item.CurrentInspector()) return ComPtr<Inspector>(existing);
  ComPtr<Inspector> inspector = Make<Inspector>(*this, item);
  item.SetInspector(inspector.get());
  inspectors_.push_back(inspector);
  ComPtr<IDispatch> events = InspectorsObject();
  ComPtr<office::InspectorsObject> source = Native<office::InspectorsObject>(events.get());
  source->FireEvent(kOutlookInspectorsEventsIid, kOutlookNewInspector, {_variant_t(static_cast<IDispatch*>(inspector.get()))});
  return inspector;
}

void OutlookApplication::RemoveInspector(Inspector* inspector) {
  ComPtr<Inspector> keep(inspector);
  std::erase_if(inspectors_, [inspector](const ComPtr<Inspector>& i) { return i.get() == inspector; });
  if (active_ == inspector) {
    active_ = nullptr;
    for (auto it = inspectors_.rbegin(); it != inspectors_.rend() && !active_; ++it)
      if ((*it)->Visible()) active_ = it->get();
  }
}

ComPtr<MailItem> OutlookApplication::CreateItemFromFile(const std::wstring& path) {
  MailData d = ReadMailFile(path);
  d.sent = false;  // an item made from a file is a new, unsent one
  d.sentOn = 0;
  return Make<MailItem>(std::move(d), nullptr);
}

bool OutlookApplication::CloseAllForQuit(bool, std::optional<bool>) {
  std::vector<ComPtr<Inspector>> open = inspectors_;
  for (auto& i : open)
    if (!i->Detached()) i->Close(1);
  if (inspectorsObject_) Native<office::InspectorsObject>(inspectorsObject_.get())->Detach();
  inspectorsObject_ = nullptr;
  return true;
}

const ClassInfo& OutlookApplication::Info() const {
  using A = OutlookApplication;
  static const ClassInfo& info =
      Members<A>(L"Application")
          .Get(L"Name", [](A&, Call& c) { c.result = L"Outlook"; }, {}, DISPID_VALUE)
          .Get(L"Version", [](A&, Call& c) { c.result = L"10.0"; })
          .Get(L"Inspectors", [](A& a, Call& c) { c.result = Dispatch(a.InspectorsObject().get()); })
          .Get(L"ActiveInspector", [](A& a, Call& c) { c.result = Dispatch(a.active_); })
          .Get(L"CommandBars", [](A& a, Call& c) { c.result = Dispatch(a.Bars().get()); })
          .Method(L"GetNamespace",
                  [](A&, Call& c) {
                    if (!EqualsNoCase(c.Text(0), L"MAPI")) Fail(E_INVALIDARG, L"The only namespace is \"MAPI\".");
                    c.result = Dispatch(Make<NamespaceObject>().get());
                  },
                  {L"Type"})
          .Method(L"CreateItem",
                  [](A&, Call& c) {
                    if (c.Long(0) != 0) Fail(E_INVALIDARG, L"Only mail items (type 0) can be created here.");
                    c.result = Dispatch(Make<MailItem>(MailData{}, nullptr).get());
                  },
                  {L"ItemType"})
          .Method(L"CreateItemFromTemplate", [](A& a, Call& c) { c.result = Dispatch(a.CreateItemFromFile(c.Text(0)).get()); },
                  {L"TemplatePath", L"InFolder"})
          .Method(L"Quit", [](A& a, Call&) { a.Quit(false); })
          .Done();
  return info;
}

ComPtr<Application> NewOutlookApplication() { return ComPtr<Application>(Make<OutlookApplication>().get()); }

}  // namespace office
