// "vixAttrs.IclsAttributes": the client's attribute dialog, as a stand-in that does the dialog's
// work. See ClientComponents.h for what it answers.
#include <optional>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/ClientComponents.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/HttpTransfer.h"
#include "Platform/Outside/Standin.h"
#include "Platform/Xml/Dom.h"

namespace outside {

namespace {

constexpr wchar_t kDataClass[] = L"vixAttrs.AttributesData";
constexpr wchar_t kResponseClass[] = L"vixAttrs.Response";
constexpr char kRequestPath[] = "/VIXServer/vix";

using FieldPairs = std::vector<std::pair<std::wstring, std::wstring>>;

_variant_t AsDispatch(const ComPtr<StandinObject>& o) { return _variant_t(static_cast<IDispatch*>(o.get())); }

ComPtr<StandinObject> DataOf(StandinObject& dialog) {
  return dialog.Child(kDataClass, [] { return CreateStandin(kDataClass); });
}
ComPtr<StandinObject> ResponseOf(StandinObject& data) {
  return data.Child(kResponseClass, [] { return CreateStandin(kResponseClass); });
}

bool NamesField(const std::wstring& text, const std::wstring& object) {
  return text.size() > object.size() + 1 && text.compare(0, object.size(), object) == 0 && text[object.size()] == L'.';
}

// The fields the dialog shows: the names and values handed to ShowByObject, else the grid, which
// is read either as one row per field (column 0 the name, column 1 the value) or as row 0 the names
// and row 1 the values, whichever names fields of the object.
FieldPairs ShownFields(const std::wstring& object, const _variant_t& grid, const _variant_t& names,
                   const _variant_t& values) {
  FieldPairs fields;
  std::vector<std::wstring> nameList = ReadList(names), valueList = ReadList(values);
  if (!nameList.empty()) {
    for (std::size_t i = 0; i < nameList.size(); ++i)
      if (!nameList[i].empty()) fields.emplace_back(nameList[i], i < valueList.size() ? valueList[i] : L"");
    return fields;
  }
  std::vector<std::vector<std::wstring>> rows = ReadTable(grid);
  if (rows.empty()) return fields;
  bool byRow = true;
  for (const auto& row : rows) byRow = byRow && row.size() >= 2 && NamesField(row[0], object);
  if (byRow) {
    for (const auto& row : rows) fields.emplace_back(row[0], row[1]);
    return fields;
  }
  for (std::size_t c = 0; c < rows[0].size(); ++c)
    if (NamesField(rows[0][c], object)) fields.emplace_back(rows[0][c], rows.size() > 1 ? rows[1][c] : L"");
  return fields;
}

// What the user typed in before confirming: the class's value "Edits", a table of (field, value)
// rows that replace or add to the fields shown.
void ApplyEdits(FieldPairs& fields, const _variant_t& edits) {
  for (const auto& row : ReadTable(edits)) {
    if (row.size() < 2 || row[0].empty()) continue;
    bool replaced = false;
    for (auto& field : fields)
      if (field.first == row[0]) field.second = row[1], replaced = true;
    if (!replaced) fields.emplace_back(row[0], row[1]);
  }
}

// The key and revision fields of an object.
std::pair<std::wstring, std::wstring> KeyFields(const std::wstring& object) {
  if (object == L"FILE") return {L"FILE.FILE_ID", L"FILE.VERSION"};
  if (object == L"DATASET") return {L"DATASET.DSET_KEY", L"DATASET.REVISION"};
  if (object == L"EO") return {L"EO.EO_ID", L"EO.REVISION"};
  return {object + L"." + object + L"_KEY", object + L".REVISION"};
}

// Sends the create or update of the object to the server the connection component names, with its
// session; the reply text, or nothing when there is no server or it cannot be reached.
std::optional<std::wstring> SendObject(const wchar_t* method, const std::wstring& object, const FieldPairs& fields) {
  if (FAILED(PrepareConnectState())) return std::nullopt;
  ConnectSettings state = GetConnectState();
  std::wstring server, port;
  for (const auto& [name, value] : state.configDetails) {
    if (name == L"ServerName") server = value;
    if (name == L"PortNumber") port = value;
  }
  if (server.empty()) return std::nullopt;
  Xml::Document document;
  Xml::Node request = document.appendChild(document.createElement(L"Request"));
  Xml::Node methodElement = request.appendChild(document.createElement(L"Method"));
  methodElement.appendChild(document.createElement(L"Name")).put_text(method);
  Xml::Node in = methodElement.appendChild(document.createElement(L"IN_OBJECT"));
  in.setAttribute(L"id", object);
  Xml::Node attrs = in.appendChild(document.createElement(L"ATTRS"));
  for (const auto& [name, value] : fields) {
    Xml::Node attr = attrs.appendChild(document.createElement(L"ATTR"));
    attr.setAttribute(L"id", name);
    attr.setAttribute(L"value", value);
  }
  std::wstring text = document.documentElement().xml();
  const std::wstring open = L"<Request>";
  if (text.compare(0, open.size(), open) == 0) text.insert(open.size(), state.info);
  HttpTransfer transfer;
  std::string reply;
  const long portNumber = port.empty() ? 8080 : std::wcstol(port.c_str(), nullptr, 10);
  if (!transfer.Post(HttpTransfer::MakeUrl(WideToUtf8(server), portNumber, kRequestPath), WideToUtf8(text), reply).ok())
    return std::nullopt;
  return Utf8ToWide(reply);
}

// The key and revision of the object in an "Ok" reply, or nothing.
std::optional<std::pair<std::wstring, std::wstring>> KeyOfReply(const std::wstring& object, const std::wstring& reply) {
  Xml::Document document;
  if (!document.loadXML(reply)) return std::nullopt;
  Xml::Node code = document.selectSingleNode(L"//MethodResponse/ResultCode");
  if (!code || code.text() != L"Ok") return std::nullopt;
  Xml::Node uvo = document.selectSingleNode(L"//MethodResponse/UvoResult");
  if (!uvo) return std::nullopt;
  auto [keyField, revisionField] = KeyFields(object);
  for (const Xml::Node& element : uvo.childNodes()) {
    if (element.nodeName() != object) continue;
    std::pair<std::wstring, std::wstring> key;
    for (const Xml::Node& child : element.childNodes()) {
      if (child.nodeName() == keyField) key.first = child.text();
      if (child.nodeName() == revisionField) key.second = child.text();
    }
    return key;
  }
  return std::nullopt;
}

// ShowByObject(object, mode, mode text, names, values, ...) when the user confirms (the answer is
// not scripted): mode 1 creates and mode 2 updates the object on the server, with the fields
// shown and the user's edits; mode 3 displays them.
HRESULT ShowAndConfirm(StandinCall& call) {
  StandinObject& dialog = call.self;
  const std::wstring object = call.ArgText(0);
  const long mode = call.Arg(1).vt == VT_I4 ? call.Arg(1).lVal : 0;
  FieldPairs fields = ShownFields(object, dialog.Property(L"ArrGridData"), call.Arg(3), call.Arg(4));
  ApplyEdits(fields, dialog.Class().Value(L"Edits"));

  ComPtr<StandinObject> data = DataOf(dialog);
  ComPtr<StandinObject> response = ResponseOf(*data);
  // Nothing to tell yet: no values (an empty list) and no data (empty, so that the caller reads the
  // reply of the dialog's request instead).
  data->SetProperty(L"ObjectValues", MakeList({}, VT_VARIANT));
  data->SetProperty(L"ObjectData", _variant_t());
  response->SetProperty(L"StrResult", _variant_t(L""));
  if (mode == 1 || mode == 2) {
    std::optional<std::wstring> reply = SendObject(mode == 1 ? L"CreateObj" : L"UpdateObj", object, fields);
    if (reply) {
      response->SetProperty(L"StrResult", _variant_t(reply->c_str()));
      if (auto key = KeyOfReply(object, *reply))
        data->SetProperty(L"ObjectValues", MakeList({key->first, key->second}, VT_VARIANT));
    }
  } else {
    std::vector<std::wstring> names, values;
    for (const auto& [name, value] : fields) names.push_back(name), values.push_back(value);
    if (!names.empty()) data->SetProperty(L"ObjectData", MakeTable({names, values}));
    data->SetProperty(L"ObjectValues", MakeList(values, VT_VARIANT));
  }
  call.result = Flag(true);
  return S_OK;
}

}  // namespace

void detail::DefineAttributesDialog() {
  const VARTYPE S = VT_BSTR, V = VT_VARIANT, I2 = VT_I2, TABLE = VT_ARRAY | VT_VARIANT;
  StandinClass& attrs = detail::Define(
      kAttributesProgId,
      {
          {L"ArrGridData", MemberKind::Write, {V}, VT_EMPTY},
          {L"ShowByObject", MemberKind::Method,
           {S, VT_I4, S, V, V, I2, I2, I2, I2, I2, I2, VT_DISPATCH, VT_DISPATCH}, VT_BOOL},
          {L"ObjData", MemberKind::Read, {}, VT_DISPATCH},
          {L"UnloadDialog", MemberKind::Method, {}, VT_EMPTY},
      });
  attrs.Behave(L"ShowByObject", ShowAndConfirm);
  attrs.Behave(L"ObjData", [](StandinCall& call) {
    call.result = AsDispatch(DataOf(call.self));
    return S_OK;
  });
  StandinClass& data = detail::Define(kDataClass, {
                                                      {L"ObjectValues", MemberKind::Read, {}, TABLE},
                                                      {L"ObjectData", MemberKind::Read, {}, TABLE},
                                                      {L"LastActionResponse", MemberKind::Read, {}, VT_DISPATCH},
                                                  });
  data.Behave(L"LastActionResponse", [](StandinCall& call) {
    call.result = AsDispatch(ResponseOf(call.self));
    return S_OK;
  });
  detail::Define(kResponseClass, {{L"StrResult", MemberKind::Read, {}, S}});
}

}  // namespace outside
