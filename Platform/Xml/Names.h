// XML names, as the XML 1.0 recommendation defines them (fifth edition). No namespace processing:
// a colon is a name character like any other, so "rs:data" is one name.
#pragma once

#include <string_view>

namespace Xml {

bool IsNameStartChar(wchar_t c);
bool IsNameChar(wchar_t c);
// A non-empty name of name characters that starts with a name-start character.
bool IsValidName(std::wstring_view name);

}  // namespace Xml
