/*
 * Quotes a value as an XPath 1.0 string literal. It uses single quotes or double quotes when one
 * kind is absent from the value. Otherwise it builds a concat() of single-quoted runs, with each
 * apostrophe as a double-quoted piece.
 */
#include "Platform/Xml/XPath.h"

namespace Xml {

std::wstring XPathLiteral(std::wstring_view value) {
  if (value.find(L'\'') == std::wstring_view::npos) return L"'" + std::wstring(value) + L"'";
  if (value.find(L'"') == std::wstring_view::npos) return L"\"" + std::wstring(value) + L"\"";
  // Both kinds: apostrophes go in as "'" and the runs between them as '...'.
  std::wstring out = L"concat(";
  bool first = true;
  auto add = [&](std::wstring_view piece) {
    if (!first) out += L", ";
    out += piece;
    first = false;
  };
  size_t start = 0;
  // For a'b"c this adds 'a', then "'", then 'b"c', and stops when no apostrophe is left.
  while (start <= value.size()) {
    const size_t quote = value.find(L'\'', start);
    const size_t end = quote == std::wstring_view::npos ? value.size() : quote;
    // Empty runs are skipped, so neighbouring apostrophes give consecutive "'" pieces.
    if (end > start) add(L"'" + std::wstring(value.substr(start, end - start)) + L"'");
    if (quote == std::wstring_view::npos) break;
    add(L"\"'\"");
    start = quote + 1;
  }
  out += L")";
  return out;
}

}  // namespace Xml
