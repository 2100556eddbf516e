// Request templates: one XML file per request in the folder "xml/" beside the hub program, named by
// the request's method ("FILE_Open.xml" holds the method "FILE_Open"). A template is a complete
// request with positional fields filled by the shared filler (Shared/TemplateFiller.h; see also
// Hubrelay/xml/README.md).
// A template that is missing, empty or not well-formed, a filled request that is not well-formed,
// or a number or kind of values that does not match the fields is an error, and nothing is sent.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/OleAuto/HResult.h"
#include "Shared/TemplateFiller.h"

namespace hubrelay {

// The filler itself is shared (Shared/TemplateFiller.h); the hub names it as its own.
using ::FillTemplate;
using ::TemplateField;
using ::XmlEscapeValue;

// A value for an attribute of a request the hub writes itself, escaped; a text XML cannot carry
// raises E_INVALIDARG.
std::wstring EscapedValue(const std::wstring& value);

class CRequestTemplates {
 public:
  // Templates from "xml/" below the program's folder.
  CRequestTemplates();
  // Templates from "xml/" below `folder` (which ends with a separator).
  explicit CRequestTemplates(std::wstring folder);
  virtual ~CRequestTemplates();

  // The template's text as the XML parser reads it (comments and formatting may differ from the
  // file), or "" when it is missing or not well-formed, or when the folder is not known (empty or
  // relative: the current folder is never looked in). Read from the file at every call.
  std::wstring Load(const std::wstring& name) const;

  // Loads the template `name` (with ".xml") and fills it. A missing or empty template gives
  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); the rest as FillTemplate.
  HRESULT Fill(const std::wstring& name, std::span<const TemplateField> fields, std::wstring* request,
               std::wstring* error = nullptr) const;
  HRESULT Fill(const std::wstring& name, std::initializer_list<TemplateField> fields, std::wstring* request,
               std::wstring* error = nullptr) const {
    return Fill(name, std::span<const TemplateField>(fields.begin(), fields.size()), request, error);
  }

  const std::wstring& Folder() const { return folder_; }

 private:
  std::wstring folder_;
};

}  // namespace hubrelay
