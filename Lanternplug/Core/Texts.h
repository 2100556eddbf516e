// Texts of the add-in: a text with each occurrence of a piece replaced, a text in lower case, and
// the integration's information box that shows one.
#pragma once

#include <string>
#include <string_view>

namespace officecore {

// `text` with every occurrence of `what` replaced by `with`, from the left (a replacement is not
// searched again); `text` as it is for an empty `what`.
std::wstring Replace(std::wstring text, std::wstring_view what, std::wstring_view with);

// `text` in lower case, character by character (towlower).
std::wstring Lower(std::wstring text);

// The box of the integration with the information icon: a text, or the resource text of `key`,
// titled with the integration's name.
void InformText(const std::wstring& text);
void Inform(const wchar_t* key);

}  // namespace officecore
