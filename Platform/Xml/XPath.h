// Values inside XPath expressions. A value is never pasted raw into an expression: it goes in as a
// string literal made by XPathLiteral.
#pragma once

#include <string>
#include <string_view>

namespace Xml {

// The value as an XPath 1.0 string literal: 'value' when it holds no apostrophe, "value" when it
// holds no double quote, and otherwise concat() of pieces quoted each way, so that every value
// compares equal to what it was: XPathLiteral(L"it's") is "it's", and a value with both kinds of
// quotes such as a'b"c becomes concat('a', "'", 'b"c').
std::wstring XPathLiteral(std::wstring_view value);

}  // namespace Xml
