// The request-template filler: the input is a template text and, after a line "\x1F", its values,
// one per line (a line that begins with "!" is a raw fragment, the rest of the line). A filled
// request must be well-formed; every value that escapes must come back unchanged from an attribute
// value (in either quotes) and make well-formed element content.
#include <string>
#include <vector>

#include "Platform/Xml/Dom.h"
#include "Shared/TemplateFiller.h"
#include "fuzz/FuzzSupport.h"

namespace {

void CheckEscape(const std::wstring& value) {
  std::wstring escaped;
  if (!XmlEscapeValue(value, &escaped)) return;  // a character XML cannot carry
  Xml::Document doc;
  const std::wstring text = L"<a v=\"" + escaped + L"\" w='" + escaped + L"'><b>" + escaped + L"</b></a>";
  if (!doc.loadXML(text)) fuzz::Fail("an escaped value makes well-formed markup", doc.parseError().reason + L"\n" + text);
  const Xml::Node a = doc.documentElement();
  fuzz::Check(a.getAttribute(L"v") == value, "an escaped value comes back from a double-quoted attribute", text);
  fuzz::Check(a.getAttribute(L"w") == value, "an escaped value comes back from a single-quoted attribute", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::wstring templateText, valueText;
  fuzz::Split(fuzz::Text(data, size), L"\n\x1F\n", &templateText, &valueText);
  std::vector<TemplateField> fields;
  std::size_t start = 0;
  while (!valueText.empty() && start <= valueText.size()) {
    std::size_t end = valueText.find(L'\n', start);
    if (end == std::wstring::npos) end = valueText.size();
    std::wstring line = valueText.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line[0] == L'!') {
      fields.push_back(TemplateField::Raw(line.substr(1)));
    } else {
      CheckEscape(line);
      fields.push_back(TemplateField::Text(std::move(line)));
    }
  }
  std::wstring request, error;
  const HRESULT hr = FillTemplate(templateText, fields, &request, &error);
  if (SUCCEEDED(hr)) {
    Xml::Document doc;
    fuzz::Check(doc.loadXML(request), "a filled request is well-formed", request);
  } else {
    fuzz::Check(hr == E_INVALIDARG || hr == Xml::XML_E_PARSE, "a refused template says how");
    fuzz::Check(!error.empty(), "a refused template says why");
    fuzz::Check(request.empty(), "a refused template makes nothing");
  }
  return 0;
}
