/*
 * Text helpers for the add-in, and its information box. The box is titled with the integration's
 * name from the resources and shows either a given text or the resource text of a key.
 */
#include "Lanternplug/Core/Texts.h"

#include <cwctype>

#include "Lanternplug/Common/Resources.h"
#include "Platform/Ui/MessageBox.h"

namespace officecore {

std::wstring Replace(std::wstring text, std::wstring_view what, std::wstring_view with) {
  // An empty `what` would match at every position and never move forward, so the text is returned
  // as it is.
  if (what.empty()) return text;
  // The search resumes after the inserted text. For example, replacing "a" with "aa" in "aa" gives
  // "aaaa" and then stops, rather than looping.
  for (std::size_t at = text.find(what); at != std::wstring::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

void InformText(const std::wstring& text) {
  ::MessageBox(0, text, mResources::Text(L"LBL_OFFICE_INTEG_NAME"), MB_OK | MB_ICONINFORMATION);
}

void Inform(const wchar_t* key) { InformText(mResources::Text(key)); }

}  // namespace officecore
