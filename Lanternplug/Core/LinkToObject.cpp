/*
 * Runs the link-to-object dialog over a PDM header text and, on OK, writes an element for the
 * chosen object type into that header. ShowLinkDialog builds the dialog and routes its events to
 * OnChooseType, OpenQueryDialog and OnOK. OnOK checks the boxes, and ApplyLink asks the host
 * whether the object exists (DoesObjectExist), runs a hidden query for its status
 * (QueryToCheckStatus), then builds the element through the DOM. The browse button opens the query
 * window, whose completion event comes back through OnDialogCompleted and fills the boxes. One
 * process-wide configuration document, reloaded by each clsLinkToObject's constructor, supplies
 * the object types and each type's MAPPING names.
 */
#include "Lanternplug/Core/LinkToObject.h"

#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/Connections.h"
#include "Lanternplug/Core/Scoped.h"
#include "Lanternplug/Core/Texts.h"
#include "Lanternplug/Core/Late.h"
#include "Lanternplug/Core/Prefrences.h"
#include "Lanternplug/Core/VixOffice.h"
#include "Lanternplug/Core/Wrappers.h"
#include "Platform/Com/Apartment.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/Dialog.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/MousePointer.h"
#include "Platform/Xml/XPath.h"

namespace officecore {

namespace {

// OfficeConfig, LoadOfficeConfig, GetMappingName and FillObjectList all reach this one document,
// so a reload by a new clsLinkToObject changes what every later lookup sees.
Xml::Document& ConfigDocument() {
  static Xml::Document* document = new Xml::Document;  // the process's, as long as it lives
  return *document;
}

// Every box of the dialog, the one that says the query window cannot be started included, is titled
// with the integration's name.
std::wstring Title() { return mResources::Text(L"LBL_OFFICE_INTEG_NAME"); }

// A resource message with %1, %2 and %3 replaced by the type, the key and the revision.
std::wstring Message(const wchar_t* key, const std::wstring& type, const std::wstring& objectKey,
                     const std::wstring& revision) {
  // The replacements run in turn, so "%1 %2 rev %3" with ITEM, I-1 and A gives "ITEM I-1 rev A"; a
  // type that itself holds "%2" would be replaced again by the next step.
  std::wstring text = Replace(mResources::Text(key), L"%1", type);
  text = Replace(text, L"%2", objectKey);
  return Replace(text, L"%3", revision);
}

// The first element of that name anywhere in the document (the name goes in as a literal).
Xml::Node FirstNamed(const Xml::Document& doc, const std::wstring& name) {
  // Matching on name() against a quoted literal lets any element name be looked up as plain text;
  // the root element counts too.
  return doc.selectSingleNode(L"//*[name()=" + Xml::XPathLiteral(name) + L"]");
}

// A missing child reads as an empty text, the same as an empty child.
std::wstring ChildText(const Xml::Node& parent, const wchar_t* name) {
  Xml::Node child = parent.selectSingleNode(name);
  return child ? child.text() : L"";
}

// Sets the edited statement's field, operator and value, then adds it to the criteria.
void AddStatement(IDispatch* criteria, const std::wstring& field, const std::wstring& value,
                  const std::wstring& shown) {
  // The criteria hold a single edited statement that is filled in and then added; any late call
  // that fails raises _com_error, which only the callers catch.
  ComPtr<IDispatch> statement = late::GetObject(criteria, L"EditedStatment");
  late::Put(statement.get(), L"Field", _variant_t(field.c_str()));
  late::Put(statement.get(), L"Operator", _variant_t(L"IS"));
  late::Call(statement.get(), L"SetValue", {_variant_t(value.c_str()), _variant_t(shown.c_str())});
  late::Call(late::GetObject(criteria, L"Statements").get(), L"Add");
}

}  // namespace

Xml::Document& OfficeConfig() { return ConfigDocument(); }

bool LoadOfficeConfig() {
  Xml::Document& doc = ConfigDocument();
  // When the file does not load, an empty root is loaded, so later XPath queries find nothing
  // rather than reading an earlier load; the false result is what WhyNoType tells apart.
  if (doc.load(clsPrefrences::FilePath())) return true;
  doc.loadXML(L"<VIXOfficeConfig/>");
  return false;
}

void ParseQueryResult(const std::wstring& text, const std::wstring& type, std::wstring& key, std::wstring& revision,
                      std::wstring& status) {
  Xml::Document doc;
  // The wrapping element gives the text a single root, so a result with several top-level elements
  // still parses; text that is not well formed, such as "<VIX_PDM_OBJECT><KEYS>", leaves all three
  // outputs untouched.
  if (!doc.loadXML(L"<a>" + text + L"</a>")) return;
  Xml::Node keys = doc.selectSingleNode(L"//VIX_PDM_OBJECT/KEYS");
  if (!keys) return;
  std::vector<Xml::Node> children;
  // Only element children count, so whitespace or comments between them never shift which child
  // gives the key and which the revision.
  for (const Xml::Node& child : keys.childNodes())
    if (child.nodeType() == Xml::NODE_ELEMENT) children.push_back(child);
  auto firstAttribute = [](const Xml::Node& node) {
    Xml::NamedNodeMap attributes = node.attributes();
    return attributes.length() > 0 ? attributes.item(0).text() : std::wstring();
  };
  // With <K v="I-1"/><R v="A"/> the key is "I-1" and the revision "A"; with a single child only
  // the key is written, and the revision keeps the caller's value. Only the first attribute is
  // read, whatever its name.
  if (!children.empty()) key = firstAttribute(children[0]);
  if (children.size() > 1) revision = firstAttribute(children[1]);
  // For type ITEM the field looked for is ITEM.STATUS; without it the function ends with no check,
  // after key and revision were already written.
  Xml::Node field = doc.selectSingleNode(L"//VIX_PDM_OBJECT/FIELDS/*[name()=" + Xml::XPathLiteral(type + L".STATUS") + L"]");
  if (!field) return;
  // A field without Value gives an empty status, which is not "UNDEFINED" and so is refused below.
  status = field.getAttribute(L"Value").value_or(L"");
  if (status == L"UNDEFINED") return;
  ::MessageBox(0, Message(L"MSG_NOT_UNDEFINED", type, key, revision), Title(), MB_OK | MB_ICONINFORMATION);
  // Because both are emptied, OnDialogCompleted, which needs both to be non-empty, keeps the boxes
  // as they were.
  key.clear();
  revision.clear();
}

// ---- clsLinkToObject ----------------------------------------------------------------------------

clsLinkToObject::clsLinkToObject() : configLoaded_(LoadOfficeConfig()) {}

std::wstring clsLinkToObject::WhyNoType() const {
  // The message is chosen from configLoaded_ alone: an unreadable file gives the second text, and
  // any other reason for an empty list gives the first.
  return configLoaded_ ? L"VIXOfficeConfig.xml lists none under LINK_TO_OBJECTS."
                       : L"VIXOfficeConfig.xml cannot be read from the Office integration's folder.";
}

clsLinkToObject::~clsLinkToObject() = default;

// The current wrapper is retired and then dropped at once. Its callers here run outside any
// wrapper event. The new wrapper's handlers capture this object.
void clsLinkToObject::NewQueryWrapper() {
  ReleaseQueryWrapper();
  retired_.reset();
  QueryWrapper = std::make_unique<clsQueryWrapper>();
  QueryWrapper->DialogCompleted = [this](std::wstring& selected) { OnDialogCompleted(selected); };
  // QueryAction only sets the flag that the message loop in QueryToCheckStatus waits on; its
  // argument is ignored.
  QueryWrapper->QueryAction = [this](long) { QueryActionDone = true; };
}

// The handlers are cleared first, so a late event from the retired wrapper reaches nothing. The
// wrapper is kept in retired_ because this can run inside its own DialogCompleted event; it is
// destroyed by the next NewQueryWrapper or with this object.
void clsLinkToObject::ReleaseQueryWrapper() {
  if (!QueryWrapper) return;
  QueryWrapper->DialogCompleted = nullptr;
  QueryWrapper->QueryAction = nullptr;
  retired_ = std::move(QueryWrapper);
}

bool clsLinkToObject::ReadExistingLink(const std::wstring& type) {
  Xml::Document doc;
  // An empty type, or a header that does not parse, answers false, which the callers read as no
  // link yet.
  if (type.empty() || !doc.loadXML(HeaderText)) return false;
  Xml::Node element = FirstNamed(doc, type);
  if (!element) return false;
  // Overwrites ItemKey and Revision even when those children are missing (they become empty);
  // ShowLinkDialog relies on this to seed the boxes.
  ItemKey = ChildText(element, L"ITEM_KEY");
  Revision = ChildText(element, L"REVISION");
  return true;
}

std::wstring clsLinkToObject::GetMappingName(const std::wstring& name) const {
  // The type goes in as a quoted literal, but `name` is appended as a path step, so it must be a
  // plain element name such as KEY. The first OBJECT with that ID is used, and an empty text comes
  // back when the OBJECT or the child is missing.
  Xml::Node node = ConfigDocument().selectSingleNode(L"//VIXOfficeConfig/LINK_TO_OBJECTS/OBJECT[@ID=" +
                                                     Xml::XPathLiteral(ObjectType) + L"]/MAPPING/" + name);
  return node ? node.text() : L"";
}

void clsLinkToObject::FillObjectList(ui::Dialog& form) {
  auto& combo = form.Get<ui::ListBox>(kCboObjects);
  // Any failure (the resources' folder cannot be told, for one) ends the filling quietly with the
  // entries added so far; the dialog stays open, and OK and the browse button refuse while no type
  // is chosen.
  try {
    Xml::Document resources;
    // The resources document only supplies the shown text for each LABEL; a FilePath that cannot
    // be told raises, and the catch below handles it.
    resources.load(mResources::FilePath());
    combo.ResetContent();
    Xml::Node list = ConfigDocument().selectSingleNode(L"//VIXOfficeConfig/LINK_TO_OBJECTS");
    if (list) {
      for (const Xml::Node& child : list.childNodes()) {
        if (child.nodeType() != Xml::NODE_ELEMENT) continue;
        const std::wstring id = child.getAttribute(L"ID").value_or(L"");
        // Entries without an ID are skipped, since ObjectType takes the ID.
        if (id.empty()) continue;
        const std::wstring label = child.getAttribute(L"LABEL").value_or(L"");
        Xml::Node shown = label.empty()
                              ? Xml::Node()
                              : resources.selectSingleNode(L"//LABELS/*[name()=" + Xml::XPathLiteral(label) + L"]");
        // An entry shows the resource text under //LABELS named by LABEL, or else the LABEL
        // itself, so "Change order" with no resource shows as is; the entry's key is the ID.
        combo.AddString(shown ? shown.text() : label, id);
      }
    }
    if (combo.Count() > 0) {
      // Selecting the first entry here sets ObjectType without going through OnChooseType, so the
      // enabled state stays as onInit sets it. With no entries, ObjectType keeps its earlier
      // value, which is empty in a new object.
      combo.SetCurSel(0);
      combo.SetText(combo.Entry(0));
      ObjectType = combo.Key(0);
    }
  } catch (const _com_error&) {
    // Clears the thread's error object, so the handled failure's description is not left behind.
    SetErrorInfo(0, nullptr);
  }
}

void clsLinkToObject::OnChooseType(ui::Dialog& form) {
  auto& combo = form.Get<ui::ListBox>(kCboObjects);
  // With no selection (-1), the type stays as it was.
  if (combo.CurSel() < 0) return;
  ObjectType = combo.Key(combo.CurSel());
  combo.SetText(combo.Entry(combo.CurSel()));
  // An existing ITEM link (formEditFlag_ false) locks the key, revision and browse controls only
  // while ITEM is chosen. Any other type unlocks them, and choosing ITEM again locks them back.
  const bool editable = formEditFlag_ || ObjectType != L"ITEM";
  for (int id : {kTxtItemKey, kTxtRevision, kCmdQuery}) form.Find(id)->Enable(editable);
}

void clsLinkToObject::OpenQueryDialog() {
  // The refusal comes before NewQueryWrapper, so no query window object is created without a type.
  if (ObjectType.empty()) {
    ::MessageBox(0, L"There is no object type to look for: " + WhyNoType(), Title(), MB_OK | MB_ICONWARNING);
    return;
  }
  // The hourglass stays after ShowDialog returns; OnDialogCompleted, or the failure path below,
  // sets the pointer back.
  ui::SetMousePointer(ui::vbHourglass);
  try {
    NewQueryWrapper();
    QueryWrapper->Init();
    ComPtr<IDispatch> criteria = QueryWrapper->CriteriaConstructor();
    ComPtr<IDispatch> statement = late::GetObject(criteria.get(), L"EditedStatment");
    late::Call(statement.get(), L"SelectSearchObject", {_variant_t(ObjectType.c_str()), _variant_t(true)});
    AddStatement(criteria.get(), ObjectType + L".STATUS", L"0", L"UNDEFINED");
    QueryWrapper->ShowDialog(L"QK");
  } catch (const _com_error&) {
    // The wrapper is released so its handlers stop, and the pointer is reset here because no
    // completion event will come to do it.
    SetErrorInfo(0, nullptr);
    ReleaseQueryWrapper();
    ui::SetMousePointer(ui::vbDefault);
    ::MessageBox(0, L"Unable to launch the Query Dialog.", Title(), MB_OK | MB_ICONSTOP);
  }
}

void clsLinkToObject::OnDialogCompleted(std::wstring& selected) {
  try {
    // The window is hidden first, so it goes away even when the selection is empty or parsing
    // raises.
    if (QueryWrapper) QueryWrapper->SetVisible(false);
    ui::SetMousePointer(ui::vbDefault);
    // An empty selection keeps the boxes and leaves the wrapper in QueryWrapper until the next
    // browse or check replaces it.
    if (selected.empty()) return;
    std::wstring key, revision, status;
    ParseQueryResult(selected, ObjectType, key, revision, status);
    // Both must be present. ParseQueryResult empties them for a status other than UNDEFINED, and a
    // result with a single key child gives no revision, so such selections leave what the user
    // typed.
    if (!key.empty() && !revision.empty()) {
      ItemKey = key;
      Revision = revision;
      // Once the dialog has closed, form_ is null and only the members are updated.
      if (form_) {
        form_->Find(kTxtItemKey)->SetText(key);
        form_->Find(kTxtRevision)->SetText(revision);
      }
    }
    ReleaseQueryWrapper();
  } catch (const _com_error& e) {
    // FailureText also clears the thread's error object; this box's caption is the fixed text, not
    // Title().
    const std::wstring why = late::FailureText(e);
    ::MessageBox(0, why, L"rOrIvod:QueryManager_DialogCompleted", MB_OK | MB_ICONWARNING);
    ReleaseQueryWrapper();
  }
}

std::wstring clsLinkToObject::QueryToCheckStatus(const std::wstring& type, const std::wstring& key,
                                                 const std::wstring& revision) {
  try {
    NewQueryWrapper();
    QueryWrapper->Init();
    ComPtr<IDispatch> criteria = QueryWrapper->CriteriaConstructor();
    // Items run from 1 to Count; each search object whose Key differs from the type is made
    // invisible before the statements are set.
    ComPtr<IDispatch> items = late::GetObject(late::GetObject(criteria.get(), L"SearchObjects").get(), L"Items");
    const long count = late::Long(late::Get(items.get(), L"Count"));
    for (long i = 1; i <= count; ++i) {
      ComPtr<IDispatch> item = late::GetObject(items.get(), L"Item", {_variant_t(i)});
      if (item && late::Text(late::Get(item.get(), L"Key")) != type)
        late::Put(item.get(), L"Visible", late::ShortBool(false));
    }
    QueryWrapper->SetAllowMultiSelection(false);
    ComPtr<IDispatch> statement = late::GetObject(criteria.get(), L"EditedStatment");
    late::Call(statement.get(), L"SelectSearchObject", {_variant_t(type.c_str()), _variant_t(true)});
    late::Put(statement.get(), L"Scope", _variant_t(L"THIS_OBJECT"));
    // For type ITEM, key I-1 and revision A, the statements are ITEM.ITEM_KEY IS I-1 and
    // ITEM.REVISION IS A, each shown with its own value.
    AddStatement(criteria.get(), type + L"." + type + L"_KEY", key, key);
    AddStatement(criteria.get(), type + L".REVISION", revision, revision);
    // Cleared before the query starts, so that an answer given at once is not lost.
    QueryActionDone = false;
    QueryWrapper->StartQuery();
    // Pumps messages until the QueryAction handler sets the flag; if QueryWrapper was released
    // while the loop ran, the check after it raises instead of using a null wrapper.
    RunMessageLoopUntil([this] { return QueryActionDone; });
    if (!QueryWrapper) late::Raise(E_UNEXPECTED, L"The query window went away");
    const std::wstring result = late::Text(late::Get(QueryWrapper->QueryResults().get(), L"ResultsXml"));
    // Copies keep the caller's key and revision from being emptied by a refused status; status
    // starts empty, so a result without the status field answers "".
    std::wstring k = key, r = revision, status;
    ParseQueryResult(result, type, k, r, status);
    return status;
  } catch (const _com_error& e) {
    // Any failure ends in an empty status, which ApplyLink treats as a stop once this box is
    // closed.
    const std::wstring why = late::FailureText(e);
    ::MessageBox(0, why + L"\r\nclsLinkToObject:QueryToCheckStatus", Title(), MB_OK | MB_ICONINFORMATION);
    return L"";
  }
}

void clsLinkToObject::OnOK(ui::Dialog& form) {
  ui::Control* keyBox = form.Find(kTxtItemKey);
  ui::Control* revisionBox = form.Find(kTxtRevision);
  // Every letter is upper-cased, accented ones too.
  keyBox->SetText(ToUpper(keyBox->Text()));
  revisionBox->SetText(ToUpper(revisionBox->Text()));
  const std::wstring key = keyBox->Text(), revision = revisionBox->Text();
  // The checks run key, then revision, then type, and each ends with a box that keeps the dialog
  // open.
  if (key.empty()) {
    ::MessageBox(0, mResources::Text(L"MSG_MISSING_OBJECT_ID"), Title(), MB_OK | MB_ICONWARNING);
    return;
  }
  if (revision.empty()) {
    ::MessageBox(0, mResources::Text(L"MSG_MISSING_OBJECT_REV"), Title(), MB_OK | MB_ICONWARNING);
    return;
  }
  if (ObjectType.empty()) {
    ::MessageBox(0, L"There is no object type to link to: " + WhyNoType(), Title(), MB_OK | MB_ICONWARNING);
    return;
  }
  // A scoped pointer: the hourglass lasts through ApplyLink's host call and query, however
  // ApplyLink returns.
  Hourglass pointer;
  ApplyLink(form, key, revision);
}

void clsLinkToObject::ApplyLink(ui::Dialog& form, const std::wstring& key, const std::wstring& revision) {
  // A header that already holds an element of this type skips every check and closes with IDOK,
  // leaving HeaderText unchanged; the call also overwrites ItemKey and Revision.
  const bool found = ReadExistingLink(ObjectType);
  EditMode = !found;
  if (!found) {
    try {
      _bstr_t type(ObjectType.c_str()), k(key.c_str()), r(revision.c_str());
      // The host is asked before the query and before the MAPPING is read, so an unknown object is
      // reported even for a type with an incomplete MAPPING.
      if (!mConnections::VixOffice().DoesObjectExist(type, k, r)) {
        ::MessageBox(0, Message(L"MSG_ITEM_NOT_EXIST", ObjectType, key, revision), Title(), MB_OK | MB_ICONINFORMATION);
        return;
      }
    } catch (const _com_error& e) {
      const std::wstring why = late::FailureText(e);
      ::MessageBox(0, why, Title(), MB_OK | MB_ICONERROR);
      return;
    }
    // Anything but UNDEFINED ends here with the dialog open. A refused status was already shown by
    // ParseQueryResult, a failure was shown by QueryToCheckStatus, and a missing status ("") ends
    // silently.
    if (QueryToCheckStatus(ObjectType, key, revision) != L"UNDEFINED") return;
    // The element's children are named by the type's MAPPING, read once the object has passed its
    // checks; without all three names nothing can be written, and the dialog stays open.
    const std::wstring keyName = GetMappingName(L"KEY"), revisionName = GetMappingName(L"REVISION"),
                       statusName = GetMappingName(L"STATUS");
    if (keyName.empty() || revisionName.empty() || statusName.empty()) {
      ::MessageBox(0,
                   L"The object type " + ObjectType +
                       L" cannot be linked: VIXOfficeConfig.xml gives no KEY, REVISION and STATUS under its MAPPING.",
                   Title(), MB_OK | MB_ICONWARNING);
      return;
    }
    Xml::Document doc;
    // The element is added only when the header parses, has a root and still holds no element of
    // the type; otherwise the dialog still closes with IDOK, with HeaderText unchanged and linked_
    // false.
    if (doc.loadXML(HeaderText) && doc.documentElement() && !FirstNamed(doc, ObjectType)) {
      Xml::Node element = doc.createElement(ObjectType);
      // `built` turns false at the first element that cannot be made, filled or appended, and
      // stays false for the rest. Text set through the DOM is escaped in the markup, so a key
      // "E&1" comes out as E&amp;1.
      bool built = static_cast<bool>(element);
      for (const auto& [name, value] : {std::pair{keyName, key}, std::pair{revisionName, revision},
                                        std::pair{statusName, std::wstring(L"UNDEFINED")}}) {
        Xml::Node child = built ? doc.createElement(name) : Xml::Node();
        built = child && SUCCEEDED(child.put_text(value)) && element.appendChild(child);
      }
      if (!built) {
        ::MessageBox(0, L"The link to " + ObjectType + L" " + key + L" " + revision + L" cannot be written into the header.",
                     Title(), MB_OK | MB_ICONWARNING);
        return;
      }
      // The element goes last under the root, after any earlier link. HeaderText becomes the root
      // element's markup alone, so nothing outside the root is kept.
      doc.documentElement().appendChild(element);
      HeaderText = doc.documentElement().xml();
      linked_ = true;
    }
  }
  form.EndDialog(IDOK);
}

std::wstring clsLinkToObject::ShowLinkDialog(const std::wstring& header, bool& editMode) {
  HeaderText = header;
  linked_ = false;
  // An ITEM element in the header decides the edit mode and seeds ItemKey and Revision, which
  // onInit puts into the boxes. editMode takes this value now and is overwritten with linked_
  // after the dialog.
  EditMode = !ReadExistingLink(L"ITEM");
  editMode = EditMode;
  formEditFlag_ = EditMode;

  using mResources::Text;
  ui::Dialog form(kLinkToObjectDialogId, Text(L"LINK_TO_OBJECT"), ui::Rect{0, 0, 5190, 2100});
  form.SetTwips(true);
  ui::DialogStyle style;
  style.toolWindow = true;
  form.SetStyle(style);
  form.AddStaticText(ui::IDC_STATIC, Text(L"PDM_OBJECT"), ui::Rect{165, 315, 1215, 255});
  form.AddComboBox(kCboObjects, ui::Rect{1440, 285, 3615, 330});
  form.AddStaticText(ui::IDC_STATIC, Text(L"OBJECT_KEY"), ui::Rect{165, 735, 1215, 255});
  form.AddEdit(kTxtItemKey, ui::Rect{1440, 675, 3495, 315});
  form.AddPushButton(kCmdQuery, Text(L"THREE_DOTS"), ui::Rect{4740, 675, 315, 315});
  form.AddStaticText(ui::IDC_STATIC, Text(L"OBJECT_REVISION"), ui::Rect{165, 1200, 1215, 255});
  form.AddEdit(kTxtRevision, ui::Rect{1440, 1155, 3615, 315});
  form.AddPushButton(kLinkOK, Text(L"OK"), ui::Rect{2520, 1590, 1215, 375});
  form.AddPushButton(kLinkCancel, Text(L"CANCEL"), ui::Rect{3840, 1590, 1215, 375});
  mGlobals::SetFormFont(form);

  form.onInit = [this](ui::Dialog& d) {
    // form_ lets OnDialogCompleted reach the boxes, because the query window's event arrives
    // outside the dialog's own callbacks.
    form_ = &d;
    d.Find(kTxtItemKey)->SetText(ItemKey);
    d.Find(kTxtRevision)->SetText(Revision);
    FillObjectList(d);
    // The controls are disabled after FillObjectList, so a read-only start holds even though the
    // list has already selected its first entry.
    if (!formEditFlag_)
      for (int id : {kTxtItemKey, kTxtRevision, kCmdQuery}) d.Find(id)->Enable(false);
  };
  form.onSelectionChanged = [this](ui::Dialog& d, int id) {
    if (id == kCboObjects) OnChooseType(d);
  };
  form.onCommand = [this](ui::Dialog& d, int id) {
    if (id == kCmdQuery) {
      OpenQueryDialog();
      return true;
    }
    if (id == kLinkOK) {
      OnOK(d);
      return true;
    }
    if (id == kLinkCancel) {
      // Cancel clears HeaderText, so the outcome's header is empty; the close box below leaves it
      // as it is.
      HeaderText.clear();
      d.EndDialog(IDCANCEL);
      return true;
    }
    return false;
  };
  // The close box leaves the header and the flag as they are.
  form.onCloseBox = [](ui::Dialog& d) {
    d.EndDialog(IDCANCEL);
    return true;
  };
  // Resets form_ on every way out of this function, a throw included, so a later completion event
  // never writes into a destroyed dialog.
  struct Unload {
    clsLinkToObject& owner;
    ~Unload() { owner.form_ = nullptr; }
  } unload{*this};
  form.DoModal(0);
  // The caller's flag ends up true only when ApplyLink appended an element, whatever EditMode was.
  editMode = linked_;
  return HeaderText;
}

LinkToObjectOutcome RunLinkToObject(const std::wstring& header) {
  // The constructor reloads the configuration, so each run reads the file as it is now.
  ComPtr<clsLinkToObject> link = CreateInstance<clsLinkToObject>();
  LinkToObjectOutcome outcome;
  outcome.header = link->ShowLinkDialog(header, outcome.linked);
  return outcome;
}

}  // namespace officecore
