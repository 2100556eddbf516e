// Contextual links (a part driven by another in the context of an assembly) and external
// references (a file that refers to another's geometry directly). They are kept in the order they
// were added and each is written as an element of its own in the registration request.
#include "Keelbase/DpOleVariant.h"
#include "Linkweave/Dependency/DependencyGen1.h"
#include "Linkweave/XmlHelpers.h"
#include "Platform/Xml/Names.h"

namespace {

// A cell of the additional-fields table as text (an empty text for a cell without one).
std::wstring CellText(const CDpOleVariant2Dim& table, long row, long column) {
  _bstr_t text(table.GetString(row, column, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false);
  return text.str();
}

// Each row of the additional fields becomes an attribute of the link's element: the name from
// column 0, the value from column 1. A table with rows must have both columns, names that are XML
// names and values that XML can carry; anything else would make every later request fail, so it is
// refused when the link is added. A value without rows (no table at all, or a table of none) gives
// no attributes and is taken as it is; columns beyond the second are not read.
bool IsValidAdditionalFields(const VARIANT& fields) {
  const VARIANT& value = ReferencedVariant(fields);
  if (value.vt == VT_EMPTY) return true;
  VARIANT view = value;  // the view neither copies nor frees
  CDpOleVariant2Dim table(&view);
  const long rows = table.GetNumElements(true);
  if (rows == 0) return true;
  if (table.GetNumElements(false) < 2) return false;
  for (long row = 0; row < rows; ++row) {
    if (!Xml::IsValidName(CellText(table, row, 0))) return false;
    if (!IsXmlText(CellText(table, row, 1))) return false;
  }
  return true;
}

std::wstring NotInModelMessage(const std::wstring& fileKey) {
  return L"File " + fileKey + L" doesn't exists in the dependency list.";
}

_variant_t TextValue(const std::wstring& text) { return _variant_t(text); }

}  // namespace

void CContextualLink::Write(Xml::Document& document, const Xml::Node& parent) const {
  if (!document || !parent) _com_issue_error(E_POINTER);
  // The element is complete before it joins the parent, so that a failure appends nothing.
  Xml::Node element = document.createElement(kind_ == 1 ? L"REFERENCE_LINK" : L"CONTECTUAL_LINK");
  if (!element) _com_issue_error(Xml::XML_E_BADNAME);
  SetAttribute(document, element, L"file0", TextValue(contextFile_));
  SetAttribute(document, element, L"file1", TextValue(driverFile_));
  SetAttribute(document, element, L"file2", TextValue(impactedFile_));
  SetAttribute(document, element, L"type", _variant_t(static_cast<long>(linkType_), VT_I4));
  SetAttribute(document, element, L"FromElement", TextValue(fromElement_));
  SetAttribute(document, element, L"ToElement", TextValue(toElement_));
  const VARIANT& fields = ReferencedVariant(additionalFields_);
  if (fields.vt != VT_EMPTY) {
    VARIANT view = fields;  // the view neither copies nor frees
    CDpOleVariant2Dim table(&view);
    const long rows = table.GetNumElements(true);
    for (long row = 0; row < rows; ++row) {
      SetAttribute(document, element, CellText(table, row, 0), TextValue(CellText(table, row, 1)));
    }
  }
  Xml::Node target = parent;
  if (!target.appendChild(element)) _com_issue_error(Xml::XML_E_HIERARCHY);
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
    RaiseGeneratorError(E_NO_PARENT_FILE, NotInModelMessage(contextKey));
  }
  if (model.PositionOf(driverKey) < 0) RaiseGeneratorError(E_NO_PARENT_FILE, NotInModelMessage(driverKey));
  const CAssemblyFile* impacted = model.FindFile(impactedKey);
  if (!impacted) RaiseGeneratorError(E_NO_CHILD_FILE, NotInModelMessage(impactedKey));

  // A file that is only opened is not changed: no link is registered for it.
  if (impacted->GetFileAction() == L"Open") return S_OK;

  // A link the request could not carry is not stored (the files are checked first). The link keeps
  // a copy of the value itself, never a reference into the caller's variables.
  const VARIANT& fields = ReferencedVariant(varAdditionalFields);
  const std::wstring fromElement = BstrToWstring(bstrFromElement);
  const std::wstring toElement = BstrToWstring(bstrToElement);
  if (fields.vt == (VT_BYREF | VT_VARIANT) || !IsValidAdditionalFields(fields) || !IsXmlText(fromElement) ||
      !IsXmlText(toElement)) {
    return E_INVALIDARG;
  }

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
             {TraceText(bstrFileImpacted), TraceText(bstrFileDriver), TraceText(bstrFileContext),
              TraceNumber(nLinkType), TraceText(bstrToElement), TraceText(bstrFromElement),
              TraceTable(varAdditionalFields)},
             [&]() {
               return AddLink(*this, 0, bstrFileImpacted, bstrFileDriver, bstrFileContext, nLinkType, bstrToElement,
                              bstrFromElement, varAdditionalFields);
             });
}

HRESULT CDependencyGen1::AddLinkExternalReference(BSTR bstrFileImpacted, BSTR bstrFileDriver, BSTR bstrFileContext,
                                                  long nLinkType, BSTR bstrToElement, BSTR bstrFromElement,
                                                  VARIANT varAdditionalFields) {
  return Run(L"AddLinkExternalReference",
             {TraceText(bstrFileImpacted), TraceText(bstrFileDriver), TraceText(bstrFileContext),
              TraceNumber(nLinkType), TraceText(bstrToElement), TraceText(bstrFromElement),
              TraceTable(varAdditionalFields)},
             [&]() {
               return AddLink(*this, 1, bstrFileImpacted, bstrFileDriver, bstrFileContext, nLinkType, bstrToElement,
                              bstrFromElement, varAdditionalFields);
             });
}
