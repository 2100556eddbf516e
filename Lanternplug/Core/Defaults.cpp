/*
 * Answers default-value lookups from defaults.xml in the DOWNLOAD_DIR folder. The constructor
 * loads the document once. Each public lookup returns an empty result at once when it did not
 * load. Otherwise it builds an XPath from ObjectPath, LinkPath and TemplatePath and runs the query
 * inside Guarded. A found ATTRS element becomes a two-column table through NameValues, and a
 * single attribute is read with Required. A COM error raised inside a lookup becomes a message box
 * and an empty result, so a lookup does not pass its error on to the caller.
 */
#include "Lanternplug/Core/Defaults.h"

#include <cwchar>
#include <vector>

#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Core/Late.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/OleAuto/SafeArray.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Xml/XPath.h"

namespace officecore {

namespace {

// The file name is appended directly to this result, so the folder has to end in a separator. When
// the folder cannot be resolved, the thread's error info is cleared and "\" is used, so the file
// is then looked for as "\defaults.xml".
std::wstring DownloadDir() {
  try {
    return modEnvironment::myDir(L"DOWNLOAD_DIR");
  } catch (const _com_error&) {
    SetErrorInfo(0, nullptr);
    return L"\\";
  }
}

// Titles, ids and names go into the paths as XPath literals, so an apostrophe or a quote in them
// still finds its entry.
std::wstring ObjectPath(const std::wstring& title) {
  // The leading "//" finds an OBJECT_DEF at any depth of the document.
  return L"//OBJECT_DEF[@TITLE=" + Xml::XPathLiteral(title) + L"]";
}

std::wstring LinkPath(const std::wstring& title, const std::wstring& linkTitle) {
  return ObjectPath(title) + L"/LINKS/LINK_DEF[@TITLE=" + Xml::XPathLiteral(linkTitle) + L"]";
}

std::wstring TemplatePath(const std::wstring& id) {
  // An empty id selects the template whose PREFERRED is exactly the text "1". GetObjectDefTypeList
  // instead compares PREFERRED as a number.
  return id.empty() ? std::wstring(L"/TEMPLATE[@PREFERRED=\"1\"]/ATTRS")
                    : L"/TEMPLATE[@ID=" + Xml::XPathLiteral(id) + L"]/ATTRS";
}

std::wstring Required(const Xml::Node& node, const wchar_t* attribute) {
  std::optional<std::wstring> value = node.getAttribute(attribute);
  // A missing attribute raises E_FAIL with a text that names the element and the attribute. Under
  // Guarded, that text becomes the body of the box.
  if (!value)
    late::Raise(E_FAIL, L"<" + node.nodeName() + L"> has no " + attribute + L" attribute");
  return *value;
}

// The name/value result over the children of an ATTRS element; empty when it has none.
_variant_t NameValues(const Xml::Node& attrs) {
  // Every child is collected, comments and text nodes included, so row i of the table is child i.
  // A child that is not an element leaves both of its cells empty.
  std::vector<Xml::Node> children;
  for (const Xml::Node& child : attrs.childNodes()) children.push_back(child);
  if (children.empty()) return _variant_t();
  // Each SAFEARRAYBOUND is {count, lower bound}: 2 columns from 0 and one row per child from 0.
  // For example, 3 children give indices (0..1, 0..2).
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {static_cast<ULONG>(children.size()), 0}};
  SAFEARRAY* table = SafeArrayCreate(VT_VARIANT, 2, bounds);
  if (!table) late::Raise(E_OUTOFMEMORY, L"Out of memory");
  _variant_t out(table, VT_VARIANT, false);
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (children[i].nodeType() != Xml::NODE_ELEMENT) continue;
    const wchar_t* names[2] = {L"ATTR_NAME", L"DEFAULT_VALUE"};
    for (LONG column = 0; column < 2; ++column) {
      std::optional<std::wstring> value = children[i].getAttribute(names[column]);
      if (!value) continue;
      // The first index is the column (0 name, 1 value), and the second is the child's row.
      LONG at[2] = {column, static_cast<LONG>(i)};
      _variant_t cell(value->c_str());
      late::Check(SafeArrayPutElement(table, at, static_cast<VARIANT*>(&cell)));
    }
  }
  return out;
}

// Runs a lookup; an error shows a box (OK, no icon) with the label and its description, and the
// result is empty.
template <class T, class F>
T Guarded(const wchar_t* label, F&& lookup) {
  try {
    // The template type T decides the empty result: an empty VARIANT or an empty string.
    return lookup();
  } catch (const _com_error& e) {
    const std::wstring why = late::FailureText(e);
    ::MessageBox(0, std::wstring(label) + why, officecore::DefaultTitle(), MB_OK);
    return T();
  }
}

}  // namespace

std::wstring clsDefultsWrapper::FilePath() { return DownloadDir() + L"defaults.xml"; }

clsDefultsWrapper::clsDefultsWrapper() {
  const std::wstring folder = DownloadDir();
  loaded_ = document_.load(folder + L"defaults.xml");
  if (!loaded_) FailWithError(E_FAIL, L" Can not load file :" + folder + L"defaults.xml");
}

_variant_t clsDefultsWrapper::GetObjectDefTypeList(const std::wstring& objectTitle) {
  // An unloaded file returns nothing and shows no box.
  if (!loaded_) return _variant_t();
  return Guarded<_variant_t>(L"Error in clsDefultsWrapper.GetObjectDefTypeList :", [&] {
    Xml::Node object = document_.selectSingleNode(ObjectPath(objectTitle));
    if (!object) return _variant_t();
    std::vector<std::wstring> ids;
    // Only TEMPLATE children that sit directly under the OBJECT_DEF are listed, so a link's
    // templates are not included.
    for (const Xml::Node& child : object.selectNodes(L"TEMPLATE")) {
      // A template without ID raises before its PREFERRED is read, and the whole list is then lost
      // to the box.
      ids.push_back(Required(child, L"ID"));
      const std::wstring preferred = Required(child, L"PREFERRED");
      wchar_t* end = nullptr;
      // The whole text has to parse. An empty text or trailing characters (such as "1x") raise
      // DISP_E_TYPEMISMATCH.
      const double number = std::wcstod(preferred.c_str(), &end);
      if (preferred.empty() || (end && *end != L'\0'))
        late::Raise(DISP_E_TYPEMISMATCH, L"PREFERRED \"" + preferred + L"\" of template " + ids.back() +
                                              L" is not a number");
      // The preferred id just pushed is swapped to the front. For example, Plain, Bought, Usual
      // (preferred) becomes Usual, Bought, Plain. A later preferred template takes the front, and
      // the earlier one moves to that template's place.
      if (number == 1) std::swap(ids.front(), ids.back());
    }
    if (ids.empty()) return _variant_t();
    SAFEARRAY* list = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(ids.size()));
    if (!list) late::Raise(E_OUTOFMEMORY, L"Out of memory");
    _variant_t out(list, VT_VARIANT, false);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      LONG at = static_cast<LONG>(i);
      _variant_t cell(ids[i].c_str());
      late::Check(SafeArrayPutElement(list, &at, static_cast<VARIANT*>(&cell)));
    }
    return out;
  });
}

_variant_t clsDefultsWrapper::GetObjectDefaultValues(const std::wstring& objectTitle, const std::wstring& templateId) {
  if (!loaded_) return _variant_t();
  return Guarded<_variant_t>(L"Error in clsDefultsWrapper.GetObjectDefaultValues :", [&] {
    // With an empty id this finds the preferred template's ATTRS. An id that matches no template
    // gives an empty result and no box.
    Xml::Node attrs = document_.selectSingleNode(ObjectPath(objectTitle) + TemplatePath(templateId));
    return attrs ? NameValues(attrs) : _variant_t();
  });
}

_variant_t clsDefultsWrapper::GetLinkDefaultValues(const std::wstring& objectTitle, const std::wstring& linkTitle,
                                                   const std::wstring& templateId) {
  if (!loaded_) return _variant_t();
  return Guarded<_variant_t>(L"Error in clsDefultsWrapper.GetLinkDefaultValues :", [&] {
    // The link's templates are searched, not the ATTRS list that sits directly under LINK_DEF.
    Xml::Node attrs = document_.selectSingleNode(LinkPath(objectTitle, linkTitle) + TemplatePath(templateId));
    return attrs ? NameValues(attrs) : _variant_t();
  });
}

std::wstring clsDefultsWrapper::GetAttributeDefaultValue(const std::wstring& objectTitle,
                                                         const std::wstring& attributeName,
                                                         const std::wstring& linkTitle) {
  if (!loaded_) return L"";
  return Guarded<std::wstring>(L"", [&] {
    // Without a link title, the path covers every template of the object type. The first matching
    // ATTR in document order wins, so "pcs" from an earlier template beats "kg" from the preferred
    // one. With a link title, only the link's own ATTRS is searched.
    const std::wstring attr = L"/ATTRS/ATTR[@ATTR_NAME=" + Xml::XPathLiteral(attributeName) + L"]";
    const std::wstring path =
        linkTitle.empty() ? ObjectPath(objectTitle) + L"/TEMPLATE" + attr : LinkPath(objectTitle, linkTitle) + attr;
    Xml::Node node = document_.selectSingleNode(path);
    // A found ATTR without DEFAULT_VALUE raises inside Guarded, which gives a box and an empty
    // string.
    return node ? Required(node, L"DEFAULT_VALUE") : std::wstring();
  });
}

}  // namespace officecore
