// Contextual links (a part driven by another in the context of an assembly) and external
// references (a file that refers to another's geometry directly). They are kept in the order they
// were added and each is written as an element of its own in the registration request.
#include <unordered_map>
#include <utility>
#include <vector>

#include "Keelbase/DpOleVariant.h"
#include "Linkweave/Dependency/DependencyGen1.h"
#include "Linkweave/XmlHelpers.h"
#include "Platform/Xml/Names.h"

namespace {

// A cell of the additional-fields table as text (an empty text for a cell without one), by its
// row and column counted from the table's lower bounds (a caller's table may start at any index).
std::wstring CellText(const CDpOleVariant2Dim& table, long row, long column) {
  _bstr_t text(table.GetString(table.GetLowerBound(true) + row, table.GetLowerBound(false) + column,
                               FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT),
               false);
  return text.str();
}

// The attributes the link's element carries itself; a row may not name one of them, or it would
// replace the link's own files, type or elements in the request.
bool IsReservedFieldName(std::wstring_view name) {
  for (const wchar_t* reserved : {L"file0", L"file1", L"file2", L"type", L"FromElement", L"ToElement"}) {
    if (name == reserved) return true;
  }
  return false;
}

// Each row of the additional fields becomes an attribute of the link's element: the name from
// column 0, the value from column 1. A table with rows must have both columns (else `wrongWidth`),
// names that are XML names and not those of the element's own attributes, and values that XML can
// carry; anything else would make every later request fail or say something else, so it is refused
// when the link is added, with a description of the first row at fault. A value without rows (no
// table at all, or a table of none) gives no attributes and is taken as it is; columns beyond the
// second are not read. Returns an empty text when the table can be written.
std::wstring CheckAdditionalFields(const VARIANT& fields, bool& wrongWidth) {
  wrongWidth = false;
  const VARIANT& value = ReferencedVariant(fields);
  if (value.vt == VT_EMPTY) return {};
  VARIANT view = value;  // the view neither copies nor frees
  CDpOleVariant2Dim table(&view);
  const long rows = table.GetNumElements(true);
  if (rows == 0) return {};
  if (table.GetNumElements(false) < 2) {
    wrongWidth = true;
    return L"The additional fields need a column of names and a column of values.";
  }
  for (long row = 0; row < rows; ++row) {
    const std::wstring name = CellText(table, row, 0);
    if (!Xml::IsValidName(name)) return L"The additional field name '" + name + L"' is not an XML name.";
    if (IsReservedFieldName(name))
      return L"The additional field name '" + name + L"' is an attribute of the link itself.";
    if (!IsXmlText(CellText(table, row, 1)))
      return L"The value of the additional field '" + name + L"' holds a character that XML cannot carry.";
  }
  return {};
}

std::wstring ContextNotInModelMessage(const std::wstring& fileKey) {
  return L"File " + fileKey + L" doesn't exists in the dependency list.";
}

}  // namespace

void CContextualLink::Write(CMarkupWriter& writer) const {
  // The attributes in order; one set again takes the new value and moves to the end, as an
  // attribute node attached to an element replaces the one of its name.
  std::vector<std::pair<std::wstring, std::wstring>> attributes = {
      {L"file0", contextFile_}, {L"file1", driverFile_},         {L"file2", impactedFile_},
      {L"type", std::to_wstring(linkType_)}, {L"FromElement", fromElement_}, {L"ToElement", toElement_},
  };
  const VARIANT& fields = ReferencedVariant(additionalFields_);
  if (fields.vt != VT_EMPTY) {
    VARIANT view = fields;  // the view neither copies nor frees
    CDpOleVariant2Dim table(&view);
    const long rows = table.GetNumElements(true);
    std::unordered_map<std::wstring, size_t> positions;
    for (size_t i = 0; i < attributes.size(); ++i) positions.emplace(attributes[i].first, i);
    std::vector<bool> replaced(attributes.size(), false);
    for (long row = 0; row < rows; ++row) {
      std::wstring name = CellText(table, row, 0);
      auto [position, added] = positions.emplace(name, attributes.size());
      if (!added) {
        replaced[position->second] = true;
        position->second = attributes.size();
      }
      attributes.emplace_back(std::move(name), CellText(table, row, 1));
      replaced.push_back(false);
    }
    size_t kept = 0;
    for (size_t i = 0; i < attributes.size(); ++i) {
      if (replaced[i]) continue;
      if (kept != i) attributes[kept] = std::move(attributes[i]);
      ++kept;
    }
    attributes.resize(kept);
  }
  writer.StartElement(kind_ == 1 ? L"REFERENCE_LINK" : L"CONTECTUAL_LINK");
  for (const auto& [name, value] : attributes) writer.CheckedAttribute(name, value);
  writer.EndEmptyElement();
}

namespace {

// The steps shared by both kinds of link (kind 0 contextual, 1 external reference).
HRESULT AddLink(CDependencyModel& model, long kind, BSTR bstrFileImpacted, BSTR bstrFileDriver,
                BSTR bstrFileContext, long nLinkType, BSTR bstrToElement, BSTR bstrFromElement,
                const VARIANT& varAdditionalFields) {
  const std::wstring contextKey = CDepHelper::FileKeyOf(BstrToWstring(bstrFileContext));
  const std::wstring driverKey = CDepHelper::FileKeyOf(BstrToWstring(bstrFileDriver));
  const std::wstring impactedKey = CDepHelper::FileKeyOf(BstrToWstring(bstrFileImpacted));
  // A link without a context file is accepted.
  if (!contextKey.empty() && model.PositionOf(contextKey) < 0) {
    RaiseGeneratorError(E_NO_PARENT_FILE, ContextNotInModelMessage(contextKey));
  }
  if (model.PositionOf(driverKey) < 0) RaiseGeneratorError(E_NO_PARENT_FILE, ContextNotInModelMessage(driverKey));
  const CAssemblyFile* impacted = model.FindFile(impactedKey);
  if (!impacted) RaiseGeneratorError(E_NO_CHILD_FILE, ContextNotInModelMessage(impactedKey));

  // A file that is only opened is not changed: no link is registered for it.
  if (impacted->GetFileAction() == L"Open") return S_OK;

  // A link the request could not carry is not stored (the files are checked first). The link keeps
  // a copy of the value itself, never a reference into the caller's variables.
  const VARIANT& fields = ReferencedVariant(varAdditionalFields);
  const std::wstring fromElement = BstrToWstring(bstrFromElement);
  const std::wstring toElement = BstrToWstring(bstrToElement);
  if (fields.vt == (VT_BYREF | VT_VARIANT) || !IsXmlText(fromElement) || !IsXmlText(toElement)) return E_INVALIDARG;
  bool wrongWidth = false;
  const std::wstring fault = CheckAdditionalFields(fields, wrongWidth);
  if (wrongWidth) return E_INVALIDARG;  // a table of the wrong width, like any malformed argument
  if (!fault.empty()) RaiseComError(E_INVALIDARG, fault, kProgIdDependencyGen1, IID_IDependencyGen1);

  // Duplicates are kept: the same link added twice is written twice.
  model.m_vecContextualLinks.push_back(std::make_unique<CContextualLink>(
      contextKey, driverKey, impactedKey, nLinkType, fromElement, toElement, fields, kind));
  return S_OK;
}

}  // namespace

HRESULT CDependencyGen1::AddLinkContextual(BSTR bstrFileImpacted, BSTR bstrFileDriver, BSTR bstrFileContext,
                                           long nLinkType, BSTR bstrToElement, BSTR bstrFromElement,
                                           VARIANT varAdditionalFields) {
  return Run(L"AddLinkContextual",
             [&] {
               return TraceArguments{TraceText(bstrFileImpacted), TraceText(bstrFileDriver), TraceText(bstrFileContext),
                                     TraceNumber(nLinkType), TraceText(bstrToElement), TraceText(bstrFromElement),
                                     TraceTable(varAdditionalFields)};
             },
             [&]() {
               return AddLink(*this, 0, bstrFileImpacted, bstrFileDriver, bstrFileContext, nLinkType, bstrToElement,
                              bstrFromElement, varAdditionalFields);
             });
}

HRESULT CDependencyGen1::AddLinkExternalReference(BSTR bstrFileImpacted, BSTR bstrFileDriver, BSTR bstrFileContext,
                                                  long nLinkType, BSTR bstrToElement, BSTR bstrFromElement,
                                                  VARIANT varAdditionalFields) {
  return Run(L"AddLinkExternalReference",
             [&] {
               return TraceArguments{TraceText(bstrFileImpacted), TraceText(bstrFileDriver), TraceText(bstrFileContext),
                                     TraceNumber(nLinkType), TraceText(bstrToElement), TraceText(bstrFromElement),
                                     TraceTable(varAdditionalFields)};
             },
             [&]() {
               return AddLink(*this, 1, bstrFileImpacted, bstrFileDriver, bstrFileContext, nLinkType, bstrToElement,
                              bstrFromElement, varAdditionalFields);
             });
}
