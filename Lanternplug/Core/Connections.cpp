#include "Lanternplug/Core/Connections.h"

#include <exception>
#include <memory>
#include <unordered_map>

#include "Interfaces/Hubrelay.h"
#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/Scoped.h"
#include "Lanternplug/Core/Texts.h"
#include "Lanternplug/Core/Late.h"
#include "Lanternplug/Core/OfficeProcess.h"
#include "Lanternplug/Core/Prefrences.h"
#include "Lanternplug/Core/VixOffice.h"
#include "Lanternplug/Core/Wrappers.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/OleAuto/SafeArray.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/MousePointer.h"
#include "Platform/Xml/Dom.h"

namespace mConnections {

using officecore::CVixOffice;
using officecore::IsHostGone;
using officecore::Process;
namespace late = officecore::late;

namespace {

using officecore::Hourglass;
using officecore::Replace;
using late::InOut;

constexpr wchar_t kCustomCollection[] = L"CustomDocumentProperties";
constexpr wchar_t kBuiltInCollection[] = L"BuiltInDocumentProperties";
// The group of the custom properties, as mapping rules and templates name it.
constexpr wchar_t kCustomGroup[] = L"CUSTOM";

// Whether a group names the custom properties ("CUSTOM" in any case); any other group names the
// built-in ones.
bool IsCustomGroup(const std::wstring& group) { return ToUpper(group) == kCustomGroup; }
const wchar_t* CollectionOf(bool custom) { return custom ? kCustomCollection : kBuiltInCollection; }

// Adds a text property with its value to a collection of custom properties; the new property.
_variant_t AddTextProperty(IDispatch* collection, const std::wstring& name, const std::wstring& value) {
  return late::Call(collection, L"Add",
                    {_variant_t(name.c_str()), _variant_t(false), _variant_t(4L), _variant_t(value.c_str())});
}

ComPtr<IDispatch> FindProperty(IDispatch* doc, const wchar_t* collection, const std::wstring& name) {
  ComPtr<IDispatch> found;
  late::Step([&] {
    ComPtr<IDispatch> list = late::GetObject(doc, collection);
    const long count = late::Long(late::Get(list.get(), L"Count"));
    for (long i = 1; i <= count; ++i) {
      ComPtr<IDispatch> p = late::GetObject(list.get(), L"Item", {_variant_t(i)});
      if (late::Text(late::Get(p.get(), L"Name")) == name) {
        found = p;
        return;
      }
    }
  });
  return found;
}

// One of a document's property collections by name, read in one walk: for each name the first
// property (letter case counts), as FindProperty finds it. The walk ends where FindProperty's would
// fail (the collection or a property that cannot be read): a name found only past that point is
// not found. Passes that look many names up (a template's properties, a mapping's values) read the
// collection once instead of once per name; the names they set do not change it.
class PropertyNames {
 public:
  PropertyNames(IDispatch* doc, const wchar_t* collection) {
    late::Step([&] {
      list_ = late::GetObject(doc, collection);
      const long count = late::Long(late::Get(list_.get(), L"Count"));
      for (long i = 1; i <= count; ++i) {
        ComPtr<IDispatch> p = late::GetObject(list_.get(), L"Item", {_variant_t(i)});
        byName_.try_emplace(late::Text(late::Get(p.get(), L"Name")), p);
      }
    });
  }
  ComPtr<IDispatch> Find(const std::wstring& name) const {
    auto found = byName_.find(name);
    return found == byName_.end() ? nullptr : found->second;
  }
  // Adds a text property with an empty value to the collection read: found from now on unless its
  // name was.
  void Add(const std::wstring& name) {
    byName_.try_emplace(name, late::Object(AddTextProperty(list_.get(), name, L"")));
  }

 private:
  ComPtr<IDispatch> list_;
  std::unordered_map<std::wstring, ComPtr<IDispatch>> byName_;
};

// The rows of a rules table by their attribute (column 1), read in one pass: for each attribute the
// first row. A cell that cannot be read ends the pass; looking up an attribute not found before it
// raises that cell's error, as a walk down the rows to it would.
class RuleRows {
 public:
  explicit RuleRows(const VARIANT& rules) {
    try {
      const long rows = late::TableUpper(rules, 2);
      for (long r = 0; r <= rows; ++r) byAttribute_.try_emplace(late::Text(late::TableCell(rules, 1, r)), r);
    } catch (...) {
      failure_ = std::current_exception();
    }
  }
  SHORT Row(const std::wstring& attribute) const {
    auto found = byAttribute_.find(attribute);
    if (found != byAttribute_.end()) return static_cast<SHORT>(found->second);
    if (failure_) std::rethrow_exception(failure_);
    late::Raise(DISP_E_BADINDEX, L"No mapping rule for the attribute " + attribute);
  }

 private:
  std::unordered_map<std::wstring, long> byAttribute_;
  std::exception_ptr failure_;
};

bool IsEmptyTable(const VARIANT& table) {
  const VARIANT* v = table.vt == (VT_BYREF | VT_VARIANT) ? table.pvarVal : &table;
  if (!(v->vt & VT_ARRAY)) return true;
  try {
    return late::TableUpper(table, 2) < 0;
  } catch (const _com_error&) {
    SetErrorInfo(0, nullptr);
    return true;
  }
}

}  // namespace

CVixOffice& VixOffice() {
  std::shared_ptr<CVixOffice>& proxy = Process().mobjVixOffice;
  if (!proxy) proxy = CVixOffice::Create();
  return *proxy;
}

void ResetConnectionVars() {
  CVixOfficeLog& log = TheLog();
  log.In(kModule, L"ResetConnectionVars");
  officecore::OfficeProcess& p = Process();
  p.strConnectionTag.clear();
  p.strUserName.clear();
  p.strProjectId.clear();
  p.strPassword.clear();
  p.lngUserRole = 0;
  log.Out(kModule, L"ResetConnectionVars");
}

bool NeedSilentConnection() {
  CVixOfficeLog& log = TheLog();
  log.In(kModule, L"NeedSilentConnection");
  log.CallSub(kModule, L"Getting the Wrenlox directory");
  bool found = false;
  late::Step([&] {
    std::wstring value = late::Text(mGlobals::GetRegistryValue(HKEY_CLASSES_ROOT, kAddin2XmlServerKey, L""));
    if (!value.empty() && value.front() == L'"') {
      // A quoted program path, perhaps followed by arguments: the path is read to its closing quote.
      const std::size_t close = value.find(L'"', 1);
      value = value.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
    } else {
      std::erase(value, L'"');
    }
    if (value.empty()) return;  // no server registered: no marker
    found = mGlobals::FileExists(mGlobals::GetParentFolderName(value) + L"\\IntegOpen.txt");
  });
  log.CallSub(L"NeedSilentConnection = ", late::BoolText(found));
  log.Out(kModule, L"NeedSilentConnection");
  return found;
}

void Connect(const std::wstring& strCallingApp, const std::wstring& strVersion, const std::wstring& strDestinOpenDir,
             const std::wstring& strDestinViewDir, bool bSilent, std::wstring& strReturn) {
  CVixOfficeLog& log = TheLog();
  if (bSilent && !NeedSilentConnection()) {
    log.Out(kModule, L"Connect");
    return;
  }
  ui::SetMousePointer(ui::vbHourglass);
  strReturn.clear();
  ResetConnectionVars();
  bool pending = false;
  CVixOffice* proxy = nullptr;
  try {
    proxy = &VixOffice();
  } catch (const _com_error&) {
    pending = true;
  }
  bool piRename = false;
  {
    ComPtr<officecore::clsPrefrences> preferences = CreateInstance<officecore::clsPrefrences>();
    piRename = preferences->PiRename();
  }
  log.CallSub(kModule, L"Call: mobjVixOffice.IConnect");
  if (proxy) {
    officecore::OfficeProcess& p = Process();
    try {
      InOut tag(p.strConnectionTag), user(p.strUserName), project(p.strProjectId), status(strReturn);
      LONG role = p.lngUserRole;
      _bstr_t password(p.strPassword.c_str());
      proxy->IConnect(_bstr_t(L"MO"), _bstr_t(strCallingApp.c_str()), _bstr_t(strVersion.c_str()), _bstr_t(L""),
                      password, _bstr_t(L"False"), &tag, &user, &project, &role, _bstr_t(strDestinOpenDir.c_str()),
                      _bstr_t(strDestinViewDir.c_str()), bSilent ? VARIANT_TRUE : VARIANT_FALSE, &status,
                      piRename ? VARIANT_TRUE : VARIANT_FALSE);
      p.lngUserRole = role;
    } catch (const _com_error& e) {
      // A host that is gone was told as a lost connection already.
      pending = !IsHostGone(e.Error());
      SetErrorInfo(0, nullptr);
    }
  }
  if (pending) {
    SetErrorInfo(0, nullptr);
    ::MessageBox(0, L"An Error occured when calling mobjVixOffice.IConnect", mResources::Text(L"LBL_OFFICE_INTEG_NAME"),
                 MB_OK);
  }
  ui::SetMousePointer(ui::vbDefault);
  log.Out(kModule, L"Connect");
}

bool IsConnected() {
  CVixOffice& proxy = VixOffice();
  const bool connected = proxy.IIsConnected(_bstr_t(L"MO"));
  if (connected) Process().strUserName = late::Text(proxy.UserName());
  return connected;
}

void Disconnect() {
  CVixOfficeLog& log = TheLog();
  log.In(kModule, L"Disconnect");
  {
    Hourglass pointer;
    // The process is disconnected afterwards whatever the host answers: a host's refusal still
    // reaches the caller; a host that is gone was told to the user as a lost connection.
    const auto end = [] {
      ResetConnectionVars();
      Process().mobjVixOffice = nullptr;
    };
    std::shared_ptr<CVixOffice> proxy = Process().mobjVixOffice;
    try {
      if (!proxy) {
        VixOffice();
        proxy = Process().mobjVixOffice;
      }
      log.CallSub(kModule, L"Call: mobjVixOffice.IDisconnect");
      proxy->IDisconnect();
    } catch (const _com_error& e) {
      end();
      if (!IsHostGone(e.Error())) throw;
      SetErrorInfo(0, nullptr);
    }
    end();
  }
  log.Out(kModule, L"Disconnect");
}

void UnloadOfficeExe(IDispatch* unloading) {
  CVixOfficeLog& log = TheLog();
  log.In(kModule, L"UnloadOfficeExe");
  // The link to the host is the process's: each application whose designer is registered holds it.
  // The unloading one lets go of its own hold; the proxy goes once no other application holds it.
  officecore::OfficeProcess& p = Process();
  bool held = false;
  for (IDispatch* designer : {p.wordDesigner.get(), p.excelDesigner.get(), p.powerPointDesigner.get(),
                               p.outlookDesigner.get(), p.projectDesigner.get()})
    held = held || (designer && designer != unloading);
  if (!held) p.mobjVixOffice = nullptr;
  log.Out(kModule, L"UnloadOfficeExe");
}

std::wstring UserType() { return std::to_wstring(late::Long(VixOffice().UserRole())); }

SHORT OfficeApplsCount() {
  CVixOfficeLog& log = TheLog();
  log.In(kModule, L"OfficeApplsCount");
  log.CallSub(L"VixOfficeAddin:OfficeApplsCount: Call: mobjVixOffice.OfficeApplsCount");
  const SHORT count = VixOffice().OfficeApplsCount();
  log.Out(kModule, L"OfficeApplsCount");
  return count;
}

void SetWorkingPreferences(bool bPiRename, const std::wstring& openDir, const std::wstring& viewDir) {
  VixOffice().SetWorkingPreferences(bPiRename, openDir, viewDir);
}

// ---- Mapping templates and document properties ----

ComPtr<IDispatch> FindBuiltInProperty(IDispatch* objDoc, const std::wstring& strName) {
  return FindProperty(objDoc, kBuiltInCollection, strName);
}

ComPtr<IDispatch> FindCustomProperty(IDispatch* objDoc, const std::wstring& strName) {
  return FindProperty(objDoc, kCustomCollection, strName);
}

void AddCustomProperty(IDispatch* objDoc, const std::wstring& strName) {
  ComPtr<IDispatch> p = FindCustomProperty(objDoc, strName);
  std::wstring value;
  if (strName == L"MappingTemplate") {
    if (!p) {
      late::Step([&] {
        value = late::Text(late::Get(FindBuiltInProperty(objDoc, L"Template").get(), L"Value"));
        const std::size_t dot = value.rfind(L'.');
        if (dot != std::wstring::npos) value.resize(dot);
      });
    }
  } else if (strName == L"FileName") {
    late::Step([&] { value = late::Text(late::Get(objDoc, L"Name")); });
    if (p) late::Step([&] { late::Put(p.get(), L"Value", _variant_t(value.c_str())); });
  }
  if (!p) {
    late::Step([&] { AddTextProperty(late::GetObject(objDoc, kCustomCollection).get(), strName, value); });
  }
}

std::wstring GetMappingTemplateFile(const std::wstring& strFolder, const std::wstring& strFileName) {
  Hourglass pointer;
  SAFEARRAYBOUND bounds[2] = {{1, 0}, {7, 0}};
  SAFEARRAY* rows = SafeArrayCreate(VT_BSTR, 2, bounds);
  if (!rows) late::Raise(E_OUTOFMEMORY, L"Out of memory");
  auto put = [&](LONG column, const std::wstring& text) {
    LONG at[2] = {0, column};
    BSTR b = SysAllocString(text.c_str());
    SafeArrayPutElement(rows, at, b);
    SysFreeString(b);
  };
  put(0, L"");
  put(1, L"");
  put(2, strFolder);
  put(4, strFileName);
  put(5, L"");
  _variant_t table;
  table.vt = VT_ARRAY | VT_BSTR;
  table.parray = rows;
  // The store takes the request by value holding a reference to the table.
  VARIANT request;
  VariantInit(&request);
  request.vt = VT_BYREF | VT_ARRAY | VT_BSTR;
  request.pparray = &table.parray;
  officecore::clsStoreWrapper store;
  _variant_t answer = store.IGetFiles(request);
  if (!(answer.vt & VT_ARRAY)) return L"";
  // The store's answer may start at any index: the path is in its first row's column 2.
  return late::Text(late::TableCell(answer, late::TableLower(answer, 1), late::TableLower(answer, 2) + 2));
}

void AddMappingProperties(IDispatch* objDoc) {
  AddCustomProperty(objDoc, L"MappingTemplate");
  AddCustomProperty(objDoc, L"FileName");
  std::wstring templateName;
  late::Step([&] {
    templateName = late::Text(late::Get(FindCustomProperty(objDoc, L"MappingTemplate").get(), L"Value"));
  });
  // A name that would lead out of the store's mapping folder is not fetched.
  if (templateName.find_first_of(L"\\/") != std::wstring::npos || templateName.find(L"..") != std::wstring::npos)
    return;
  std::wstring local;
  if (!late::Step([&] { local = GetMappingTemplateFile(L"Mapping\\MS", L"MS_" + templateName + L".xml"); })) return;
  Xml::Document definition;
  if (local.empty() || !definition.load(local)) return;
  std::vector<std::wstring> labels;
  for (const Xml::Node& attr : definition.selectNodes(std::wstring(L"//OBJS/OBJ[@ID='") + kCustomGroup + L"']/ATTR"))
    labels.push_back(attr.getAttribute(L"UI_LABEL").value_or(L""));
  AddCustomProperties(objDoc, labels);
}

void AddCustomProperties(IDispatch* objDoc, const std::vector<std::wstring>& names) {
  std::unique_ptr<PropertyNames> custom;  // read when the first other name comes
  for (const std::wstring& name : names) {
    // These two get values of their own.
    if (name == L"MappingTemplate" || name == L"FileName") {
      AddCustomProperty(objDoc, name);
      custom.reset();  // it may have added one
      continue;
    }
    if (!custom) custom = std::make_unique<PropertyNames>(objDoc, kCustomCollection);
    if (custom->Find(name)) continue;
    late::Step([&] { custom->Add(name); });
  }
}

std::wstring GetMappingTemplateName(IDispatch* objDoc) {
  if (!objDoc) return L"";
  std::wstring name;
  late::Step([&] { name = late::Text(late::Get(FindCustomProperty(objDoc, L"MappingTemplate").get(), L"Value")); });
  return name;
}

void SetDocumentProperty(IDispatch* objDoc, const std::wstring& strGroup, const std::wstring& strName,
                         const std::wstring& strValue) {
  if (!objDoc) return;
  ComPtr<IDispatch> p = FindProperty(objDoc, CollectionOf(IsCustomGroup(strGroup)), strName);
  if (p) late::Step([&] { late::Put(p.get(), L"Value", _variant_t(strValue.c_str())); });
}

SHORT FindMappingRow(const VARIANT& rules, const std::wstring& strAttributeName) {
  return RuleRows(rules).Row(strAttributeName);
}

void GetMapping(const _variant_t& strMappingTemplate, const _variant_t& strFileName, const _variant_t& strPdmDocHeader,
                LONG nDirection, ComPtr<IDispatch>* creator, VARIANT* rules, VARIANT* values, VARIANT* valuesDV,
                bool bToCad) {
  VixOffice().GetMapping(strMappingTemplate, strFileName, strPdmDocHeader, nDirection, creator, rules, values, valuesDV,
                         bToCad ? VARIANT_TRUE : VARIANT_FALSE);
}

void SyncMappingProperties(IDispatch* objDoc, const std::wstring& strPdmDocHeader, bool keepFilled) {
  AddMappingProperties(objDoc);
  const std::wstring t = GetMappingTemplateName(objDoc);
  _variant_t rules, values, valuesDV;
  ComPtr<IDispatch> creator;
  GetMapping(_variant_t(t.c_str()), late::Get(objDoc, L"Name"), _variant_t(strPdmDocHeader.c_str()), 2,
             std::addressof(creator), &rules, &values, &valuesDV, true);
  if (IsEmptyTable(rules)) return;
  WriteMappedValues(objDoc, rules, values, keepFilled);
}

void WriteMappedValues(IDispatch* objDoc, const VARIANT& rules, const VARIANT& values, bool keepFilled) {
  const long last = late::TableUpper(values, 2);
  if (last < 0) return;
  const RuleRows rows(rules);
  // Each collection is read when a row first needs it.
  std::unique_ptr<PropertyNames> custom, builtIn;
  for (long k = 0; k <= last; ++k) {
    const std::wstring n = late::Text(late::TableCell(values, 0, k));
    const SHORT r = rows.Row(n);
    const std::wstring group = late::Text(late::TableCell(rules, 9, r));
    const std::wstring name = late::Text(late::TableCell(rules, 10, r));
    const std::wstring value = late::Text(late::TableCell(values, 1, k));
    // As SetDocumentProperty writes it.
    if (!objDoc) continue;
    const bool isCustom = IsCustomGroup(group);
    std::unique_ptr<PropertyNames>& names = isCustom ? custom : builtIn;
    if (!names) names = std::make_unique<PropertyNames>(objDoc, CollectionOf(isCustom));
    if (ComPtr<IDispatch> p = names->Find(name)) {
      late::Step([&] {
        if (keepFilled && value.empty() && !late::Text(late::Get(p.get(), L"Value")).empty()) return;
        late::Put(p.get(), L"Value", _variant_t(value.c_str()));
      });
    }
  }
}

void DisplayMapping(const std::wstring& strTemplate) {
  BSTR selected = SysAllocString(L"");
  _variant_t out1, out2;
  try {
    VixOffice().ShowMapping(_bstr_t(L"MS"), _bstr_t(strTemplate.c_str()), _variant_t(), _variant_t(), _variant_t(),
                            &selected, &out1, &out2);
  } catch (...) {
    SysFreeString(selected);
    throw;
  }
  SysFreeString(selected);
}

void AssociateMapping(IDispatch* objDoc) {
  const std::wstring t = GetMappingTemplateName(objDoc);
  if (!t.empty()) {
    std::wstring text =
        Replace(mResources::Text(L"MSG_CANNOT_ASSOCIATE"), L"%1", late::Text(late::Get(objDoc, L"Name")));
    text = Replace(text, L"%2", t);
    const std::wstring title =
        mResources::Text(L"LBL_OFFICE_INTEG_NAME") + L" - " + mResources::Text(L"MSG_CANNOT_ASSOCIATE_TITLE");
    ::MessageBox(0, text, title, MB_OK | MB_ICONINFORMATION);
    return;
  }
  BSTR selected = SysAllocString(L"");
  _variant_t out1, out2;
  bool ok = false;
  try {
    ok = VixOffice().ShowMapping(_bstr_t(L"MS"), _bstr_t(L""), _variant_t(), _variant_t(), _variant_t(), &selected,
                                 &out1, &out2);
  } catch (...) {
    SysFreeString(selected);
    throw;
  }
  const std::wstring chosen = BstrToWstring(selected);
  SysFreeString(selected);
  if (!ok) return;
  AddCustomProperty(objDoc, L"MappingTemplate");
  SetDocumentProperty(objDoc, L"CUSTOM", L"MappingTemplate", chosen);
}

void RemoveMapping(IDispatch* objDoc) { SetDocumentProperty(objDoc, L"CUSTOM", L"MappingTemplate", L""); }

}  // namespace mConnections
