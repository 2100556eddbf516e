/*
 * Fills a request template in a single pass. FillTemplate copies plain characters, turns "%%" into
 * a percent sign, and takes fields strictly in order for "%s" and "%r": values are escaped through
 * XmlEscapeValue, raw fragments are pasted as given. After the pass it requires every field to
 * have been used, then parses the result as XML. The output is built in a local string, so
 * *request is written only on S_OK. SetError records a reason only when the caller passed an error
 * string.
 */
#include "Shared/TemplateFiller.h"

#include "Platform/Xml/Dom.h"
#include "Platform/Xml/XmlWriter.h"

namespace {

// A null error pointer is allowed; the reason is then dropped.
void SetError(std::wstring* error, std::wstring why) {
  if (error) *error = std::move(why);
}

}  // namespace

// Forwards to Xml::EscapeValue, which decides what is escaped and what fails.
bool XmlEscapeValue(std::wstring_view value, std::wstring* escaped) { return Xml::EscapeValue(value, escaped); }

HRESULT FillTemplate(std::wstring_view templateText, std::span<const TemplateField> fields, std::wstring* request,
                     std::wstring* error) {
  // A null request pointer fails at once, without setting an error text.
  if (request == nullptr) return E_POINTER;
  std::wstring out;
  // Only a starting capacity: escaped values and raw fragments can grow the output past it.
  out.reserve(templateText.size());
  // The index of the next unused field; after the loop it equals the number of field markers
  // filled.
  std::size_t next = 0;
  for (std::size_t i = 0; i < templateText.size(); ++i) {
    wchar_t c = templateText[i];
    if (c != L'%') {
      out += c;
      continue;
    }
    if (i + 1 >= templateText.size()) {
      SetError(error, L"the template ends with a lone '%'");
      return E_INVALIDARG;
    }
    // The pre-increment consumes the marker, so the loop's own ++i moves past it. "%%" consumes no
    // field.
    wchar_t marker = templateText[++i];
    if (marker == L'%') {
      out += L'%';
      continue;
    }
    if (marker != L's' && marker != L'r') {
      SetError(error, std::wstring(L"unknown field marker '%") + marker + L"' in the template");
      return E_INVALIDARG;
    }
    if (next >= fields.size()) {
      SetError(error, L"the template has more fields than the " + std::to_wstring(fields.size()) + L" values given");
      return E_INVALIDARG;
    }
    const TemplateField& field = fields[next++];
    bool wantsRaw = marker == L'r';
    // next has already been advanced, so the message counts fields from 1: a mismatch on the
    // second field reads "field 2".
    if (field.raw != wantsRaw) {
      SetError(error, L"field " + std::to_wstring(next) + (wantsRaw ? L" takes a raw fragment, not a value"
                                                                  : L" takes a value, not a raw fragment"));
      return E_INVALIDARG;
    }
    if (wantsRaw) {
      out += field.value;
    } else {
      std::wstring escaped;
      if (!XmlEscapeValue(field.value, &escaped)) {
        SetError(error, L"the value of field " + std::to_wstring(next) + L" holds a character XML cannot carry");
        return E_INVALIDARG;
      }
      out += escaped;
    }
  }
  // Catches values left over. For example, "<R>%s</R>" with two values reports "1 fields but 2
  // values".
  if (next != fields.size()) {
    SetError(error, L"the template has " + std::to_wstring(next) + L" fields but " + std::to_wstring(fields.size()) +
                        L" values were given");
    return E_INVALIDARG;
  }
  // Raw fragments are pasted unchecked, so only parsing the whole request shows whether it is
  // still well-formed. On failure, out is simply dropped.
  Xml::Document check;
  if (!check.loadXML(out)) {
    Xml::ParseError pe = check.parseError();
    SetError(error, L"the filled request is not well-formed XML (line " + std::to_wstring(pe.line) + L": " +
                        pe.reason + L")");
    return Xml::XML_E_PARSE;
  }
  *request = std::move(out);
  return S_OK;
}
