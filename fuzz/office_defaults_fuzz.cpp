// The object and link defaults ("defaults.xml", fetched into the download folder): the input is read
// as the file, and the titles, template ids and attribute names it holds are looked up as they
// stand (quotes and all). A type's template list holds its templates' ids, the preferred one first;
// a template's name/value table has a column per child of its ATTRS, with each ATTR's name and
// value; a single default is the first matching ATTR's. A template or ATTR without a required
// attribute gives a box and nothing.
#include <algorithm>
#include <string>
#include <vector>

#include "Lanternplug/Core/Defaults.h"
#include "Lanternplug/Core/Late.h"
#include "Platform/Xml/Dom.h"
#include "fuzz/OfficeProfile.h"

namespace {

namespace late = officecore::late;

std::wstring Attribute(const Xml::Node& node, const wchar_t* name) { return node.getAttribute(name).value_or(L""); }

// The ATTRS (or ATTR) nodes of the path whose OBJECT_DEF ancestor, `up` steps above, has that title,
// in document order: found without the title in the path.
std::vector<Xml::Node> Under(const Xml::Document& doc, const wchar_t* path, int up, const std::wstring& title) {
  std::vector<Xml::Node> out;
  for (const Xml::Node& node : doc.selectNodes(path)) {
    Xml::Node object = node;
    for (int i = 0; i < up; ++i) object = object.parentNode();
    if (object.getAttribute(L"TITLE") == title) out.push_back(node);
  }
  return out;
}

// A name/value table matches the children of the ATTRS it was read from.
void CheckTable(const _variant_t& table, const Xml::Node& attrs) {
  std::vector<Xml::Node> children;
  for (const Xml::Node& child : attrs.childNodes()) children.push_back(child);
  if (children.empty()) {
    fuzz::Check(table.vt == VT_EMPTY, "an ATTRS without children gives nothing");
    return;
  }
  fuzz::Check(table.vt == (VT_ARRAY | VT_VARIANT), "a name/value result is a table");
  fuzz::Check(late::TableUpper(table, 1) == 1 && late::TableUpper(table, 2) == static_cast<long>(children.size()) - 1,
              "a name/value table has a column per child of ATTRS");
  for (std::size_t i = 0; i < children.size(); ++i) {
    const bool element = children[i].nodeType() == Xml::NODE_ELEMENT;
    const wchar_t* names[2] = {L"ATTR_NAME", L"DEFAULT_VALUE"};
    for (long row = 0; row < 2; ++row) {
      const _variant_t cell = late::TableCell(table, row, static_cast<long>(i));
      const std::optional<std::wstring> value = element ? children[i].getAttribute(names[row]) : std::nullopt;
      if (value)
        fuzz::Check(cell.vt == VT_BSTR && late::Text(cell) == *value, "a cell holds its ATTR's attribute", *value);
      else
        fuzz::Check(cell.vt == VT_EMPTY, "a cell without its attribute is empty");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::AnswerEveryModal();
  const std::string file = fuzz::OfficeFolder(L"DOWNLOAD_DIR") + "defaults.xml";
  fuzz::WriteFile(fuzz::Below(file), fuzz::Bytes(data, size));
  Xml::Document doc;
  const bool loads = doc.load(Utf8ToWide(file));
  ComPtr<officecore::clsDefultsWrapper> defaults = CreateInstance<officecore::clsDefultsWrapper>();
  SetErrorInfo(0, nullptr);
  fuzz::Check(defaults->Loaded() == loads, "the defaults load when the file is XML");
  if (!loads) {
    fuzz::Check(defaults->GetObjectDefTypeList(L"Item").vt == VT_EMPTY, "a file that does not load finds nothing");
    return 0;
  }
  const std::wstring box = officecore::DefaultTitle();

  std::vector<std::wstring> titles;
  for (const Xml::Node& object : doc.selectNodes(L"//OBJECT_DEF[@TITLE]")) {
    const std::wstring title = Attribute(object, L"TITLE");
    if (std::find(titles.begin(), titles.end(), title) == titles.end()) titles.push_back(title);
    if (titles.size() == 8) break;
  }
  for (const std::wstring& title : titles) {
    // The template list: the templates of the first type of that title.
    const Xml::Node object = Under(doc, L"//OBJECT_DEF", 0, title).front();
    std::vector<std::wstring> ids;
    bool wellFormed = true, anyPreferred = false;
    for (const Xml::Node& child : object.selectNodes(L"TEMPLATE")) {
      const std::optional<std::wstring> id = child.getAttribute(L"ID"), preferred = child.getAttribute(L"PREFERRED");
      if (!id || !preferred || (*preferred != L"0" && *preferred != L"1")) wellFormed = false;
      if (preferred == L"1") anyPreferred = true;
      ids.push_back(id.value_or(L""));
    }
    const int boxes = fuzz::ShownWithCaption(box);
    const _variant_t list = defaults->GetObjectDefTypeList(title);
    std::vector<std::wstring> listed;
    long lower = 0, upper = -1;
    if (late::ListBounds(list, &lower, &upper))
      for (long i = lower; i <= upper; ++i) listed.push_back(late::ListItem(list, i));
    if (!listed.empty()) {
      fuzz::Check(fuzz::ShownWithCaption(box) == boxes, "a template list given shows no box");
      fuzz::Check(std::is_permutation(listed.begin(), listed.end(), ids.begin(), ids.end()),
                  "a type's template list holds its templates' ids", title);
      if (wellFormed && anyPreferred) {
        bool front = false;
        for (const Xml::Node& child : object.selectNodes(L"TEMPLATE"))
          if (child.getAttribute(L"PREFERRED") == L"1" && child.getAttribute(L"ID") == listed.front()) front = true;
        fuzz::Check(front, "the preferred template comes first", title);
      }
    } else if (wellFormed) {
      fuzz::Check(ids.empty(), "a type with well-formed templates lists them", title);
    } else {
      fuzz::Check(fuzz::ShownWithCaption(box) == boxes + 1, "a template without its ID or PREFERRED shows a box", title);
    }

    // The preferred template's name/value table.
    const std::vector<Xml::Node> preferred = Under(doc, L"//OBJECT_DEF/TEMPLATE[@PREFERRED=\"1\"]/ATTRS", 2, title);
    const _variant_t values = defaults->GetObjectDefaultValues(title, L"");
    if (preferred.empty())
      fuzz::Check(values.vt == VT_EMPTY, "a type without a preferred template has no default values", title);
    else
      CheckTable(values, preferred.front());

    // The single default of the first attribute named under the type's templates.
    const std::vector<Xml::Node> attrs = Under(doc, L"//OBJECT_DEF/TEMPLATE/ATTRS/ATTR[@ATTR_NAME]", 3, title);
    if (attrs.empty()) continue;
    const std::wstring name = Attribute(attrs.front(), L"ATTR_NAME");
    Xml::Node first;
    for (const Xml::Node& attr : attrs)
      if (Attribute(attr, L"ATTR_NAME") == name) {
        first = attr;
        break;
      }
    const int before = fuzz::ShownWithCaption(box);
    const std::wstring value = defaults->GetAttributeDefaultValue(title, name, L"");
    const std::optional<std::wstring> expected = first.getAttribute(L"DEFAULT_VALUE");
    fuzz::Check(value == expected.value_or(L""), "a single default is the first matching ATTR's", name);
    fuzz::Check(fuzz::ShownWithCaption(box) == before + (expected ? 0 : 1), "an ATTR without a value shows a box", name);
  }
  return 0;
}
