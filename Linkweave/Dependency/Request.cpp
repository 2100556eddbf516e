// The registration request: the model written as a "RegisterHalvo" request, one WX_FILE per file
// (its DATASET, DOC and ITEM objects), then the file links, then the contextual and reference links.
#include <charconv>
#include <cwchar>
#include <string>
#include <string_view>

#include "Linkweave/Dependency/DependencyGen1.h"
#include "Linkweave/Viewer/RequestViewer.h"
#include "Linkweave/XmlHelpers.h"

namespace {

_variant_t Value(const std::wstring& text) { return _variant_t(text); }

// "%f" with "." as the decimal separator whatever the process's locale: 1 is 1.000000, 2.5 is
// 2.500000.
std::wstring FormatQuantity(double quantity) {
  char buffer[400];  // the longest double in fixed notation with six decimals fits
  std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, quantity, std::chars_format::fixed, 6);
  if (result.ec != std::errc()) _com_issue_error(E_FAIL);
  return std::wstring(buffer, result.ptr);
}

// "%04d" (7 is 0007, -5 is -005, 12345 stays 12345); the absent find number -1 is written as -1.
std::wstring FormatFindNumber(long findNumber) {
  if (findNumber == -1) return L"-1";
  wchar_t buffer[32];
  std::swprintf(buffer, 32, L"%04ld", findNumber);
  return buffer;
}

const CAssemblyFile* FindNode(const FilesOrderMap& filesOrder, const AssemblyFileMap& files,
                              const std::wstring& fileKey) {
  auto position = filesOrder.find(fileKey);
  if (position == filesOrder.end()) return nullptr;
  auto node = files.find(position->second);
  return node == files.end() ? nullptr : node->second.get();
}

Xml::Node AppendPairElement(Xml::Document& document, const Xml::Node& parent, std::wstring_view name,
                            const std::wstring& file1, const std::wstring& file2) {
  Xml::Node element = AppendElement(document, parent, name);
  SetAttribute(document, element, L"file1", Value(file1));
  SetAttribute(document, element, L"file2", Value(file2));
  return element;
}

// The error information the caller finds after a failed read: the error's own description (the
// DOM's reason, or the message of a model check), else a description naming the code; like every
// error this generator reports, it names IDependencyGen1 and the class's ProgID. A late-bound
// caller receives it in its EXCEPINFO.
void LeaveErrorInfo(const _com_error& err) {
  _bstr_t given = err.Description();
  std::wstring description = given.length() > 0 ? given.str() : std::wstring();
  if (description.empty()) {
    wchar_t code[16];
    std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(static_cast<ULONG>(err.Error())));
    description = L"The registration request could not be written (error " + std::wstring(code) + L").";
  }
  ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.put())) || !create) return;
  std::wstring source = kProgIdDependencyGen1;
  create->SetGUID(IID_IDependencyGen1);
  create->SetDescription(description.data());
  create->SetSource(source.data());
  create->SetHelpContext(0);
  ComPtr<IErrorInfo> made = create.As<IErrorInfo>();
  if (made) SetErrorInfo(0, made.get());
}

}  // namespace

void CPdmObject::Write(Xml::Document& document, const Xml::Node& parent) const {
  // An object without attribute values is not written, whatever parameters it holds.
  if (attributes_.empty()) return;
  Xml::Node element = AppendElement(document, parent, elementName_);
  SetAttribute(document, element, L"id", Value(id_));
  Xml::Node attrs = AppendElement(document, element, L"ATTRS");
  for (const auto& [name, value] : attributes_) {
    Xml::Node attr = AppendElement(document, attrs, L"ATTR");
    SetAttribute(document, attr, L"id", Value(name));
    SetAttribute(document, attr, L"value", Value(value));
  }
  Xml::Node params = AppendElement(document, element, L"PARAMS");
  for (const auto& [name, value] : parameters_) {
    Xml::Node attr = AppendElement(document, params, L"ATTR");
    SetAttribute(document, attr, L"id", Value(name));
    SetAttribute(document, attr, L"value", Value(value));
  }
}

void CAssemblyFile::Write(Xml::Document& document, const Xml::Node& parent) const {
  Xml::Node wxFile = AppendElement(document, parent, L"WX_FILE");
  file_.Write(document, wxFile);
  doc_.Write(document, wxFile);
  for (const auto& [configName, item] : items_) {
    if (item) item->Write(document, wxFile);
  }
}

void CFileLink::Write(Xml::Document& document, const Xml::Node& parent, const FilesOrderMap& filesOrder,
                      const AssemblyFileMap& files) const {
  auto writeItemLine = [&](std::wstring_view name, std::wstring_view secondName) {
    Xml::Node element = AppendElement(document, parent, name);
    SetAttribute(document, element, L"file1", Value(firstFile_));
    SetAttribute(document, element, secondName, Value(secondFile_));
    SetAttribute(document, element, L"Quantity", Value(FormatQuantity(quantity_)));
    SetAttribute(document, element, L"FindNo", Value(FormatFindNumber(findNumber_)));
    SetAttribute(document, element, L"ParentVariantName", Value(parentConfig_));
    SetAttribute(document, element, L"ChildVariantName", Value(childConfig_));
  };

  switch (LinkElementOf(mask_)) {
    case LinkElement::ParentChild: {
      // One DOC_TREE per pair of files, however many configurations link them; an ITEM_TREE for
      // each configuration whose item the child has.
      if (!FileLinkExists(document, firstFile_, secondFile_)) {
        AppendPairElement(document, parent, L"DOC_TREE", firstFile_, secondFile_);
      }
      const CAssemblyFile* child = FindNode(filesOrder, files, secondFile_);
      if (child && child->HasItem(childConfig_)) writeItemLine(L"ITEM_TREE", L"file2");
      break;
    }
    case LinkElement::SuppressedParentChild:
      AppendPairElement(document, parent, L"DOC_TREE", firstFile_, secondFile_);
      break;
    case LinkElement::Dependency:
      AppendPairElement(document, parent, L"LOGICAL_LINK", firstFile_, secondFile_);
      break;
    case LinkElement::Neutral:
      AppendPairElement(document, parent, L"NEUTRAL_LINK", firstFile_, secondFile_);
      break;
    case LinkElement::PartList:
      writeItemLine(L"PART_LIST", L"CHILD_ITEM");
      break;
    case LinkElement::None:
      break;  // no element for any other mask
  }
}

HRESULT CDependencyGen1::get_XML(BSTR* pVal) {
  if (!pVal) return E_INVALIDARG;
  *pVal = nullptr;
  try {
    Xml::Document document;
    Xml::Node request = AppendElement(document, document, L"Request");
    Xml::Node method = AppendElement(document, request, L"Method");
    AppendElementWithValue(document, method, L"Name", Value(L"RegisterHalvo"));

    // Files in the order they were added (by position).
    for (const auto& [position, file] : m_mapAssemblyFiles) {
      if (file) file->Write(document, method);
    }
    for (const auto& [key, link] : m_mapFileLinks) {
      if (link) link->Write(document, method, m_mapFilesOrder, m_mapAssemblyFiles);
    }
    for (const auto& link : m_vecContextualLinks) {
      if (link) link->Write(document, method);
    }

    // The document's text: its one element, then a line break.
    std::wstring text = request.xml() + L"\r\n";

    // While the marker file exists, this generator's request viewer shows every request read.
    CRequestViewer::ShowIfRequested(m_debugWindow, text);
    BSTR out = SysAllocString(std::wstring_view(text));
    if (!out) return E_OUTOFMEMORY;
    *pVal = out;
    return S_OK;
  } catch (const _com_error& err) {
    // Tracing and the error information never let a second failure leave the call.
    try {
      if (m_trace.IsOpen()) {
        m_trace.WriteLine(L"ERROR: catch (_com_error& err)");
        m_trace.Write(std::to_wstring(static_cast<long>(err.Error())));
        _bstr_t description = err.Description();
        m_trace.WriteLine(!!description ? L" - " + description.str() : std::wstring(L" -  NULL"));
        m_trace.Flush();
      }
      LeaveErrorInfo(err);
    } catch (...) {
    }
    return err.Error();
  } catch (...) {
    // Never a success without a text: the caller would post an empty request.
    try {
      if (m_trace.IsOpen()) {
        m_trace.WriteLine(L"ERROR: catch(...)");
        m_trace.Flush();
      }
    } catch (...) {
    }
    return E_FAIL;
  }
}
