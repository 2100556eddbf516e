/*
 * Loads request templates from the "xml/" subfolder of a folder fixed at construction and fills
 * them through the shared FillTemplate. Fill calls Load on each use, so nothing is cached. Any
 * empty result from Load, whatever its cause, becomes ERROR_FILE_NOT_FOUND, and a fill error is
 * prefixed with the template's name.
 */
#include "Hubrelay/RequestTemplates/RequestTemplates.h"

#include "Hubrelay/Utils/HubUtils.h"
#include "Platform/OleAuto/Wrappers.h"
#include "Platform/Xml/Dom.h"
#include "Platform/Xml/XmlWriter.h"

namespace hubrelay {

std::wstring EscapedValue(const std::wstring& value) {
  std::wstring escaped;
  // A value the escaper refuses raises a _com_error with E_INVALIDARG rather than returning
  // partial text.
  if (!XmlEscapeValue(value, &escaped)) _com_issue_error(E_INVALIDARG);
  return escaped;
}

namespace {

void SetError(std::wstring* error, std::wstring why) {
  if (error) *error = std::move(why);
}

}  // namespace

CRequestTemplates::CRequestTemplates() : folder_(GetProgramFolder()) {}

CRequestTemplates::CRequestTemplates(std::wstring folder) : folder_(std::move(folder)) {}

CRequestTemplates::~CRequestTemplates() = default;

std::wstring CRequestTemplates::Load(const std::wstring& name) const {
  std::wstring path = folder_ + L"xml/" + name;
  // An empty or relative folder gives "" here, so a template is never resolved against the current
  // folder.
  if (PathIsRelative(folder_)) {
    LogMessage("CRequestTemplates::Load: the program's folder is not known, no template '%s'", WideToUtf8(name).c_str());
    return {};
  }
  Xml::Document document;
  if (!document.load(path)) {
    LogMessage("CRequestTemplates::Load: cannot load the template '%s'", WideToUtf8(path).c_str());
    return {};
  }
  // The text is the parser's serialisation, not the raw bytes of the file.
  return document.xml();
}

HRESULT CRequestTemplates::Fill(const std::wstring& name, std::span<const TemplateField> fields, std::wstring* request,
                                std::wstring* error) const {
  if (request == nullptr) return E_POINTER;
  std::wstring text = Load(name);
  if (text.empty()) {
    SetError(error, L"the request template '" + name + L"' is missing, empty or not well-formed");
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  HRESULT hr = FillTemplate(text, fields, request, error);
  // The filler's message gains the template's name, for example "request template 'EchoValue.xml':
  // ...", so a caller can tell which file failed.
  if (FAILED(hr) && error) *error = L"request template '" + name + L"': " + *error;
  return hr;
}

}  // namespace hubrelay
