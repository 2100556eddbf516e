/*
 * Tests single characters and whole strings against the XML 1.0 name character ranges, with no
 * namespace handling.
 */
#include "Platform/Xml/Names.h"

namespace Xml {

bool IsNameStartChar(wchar_t c) {
  // Widened to unsigned so a signed wchar_t cannot go negative; the range from 0x10000 can match
  // only where wchar_t holds more than 16 bits.
  const auto u = static_cast<unsigned long>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == ':' || u == '_' ||
         (u >= 0xC0 && u <= 0xD6) || (u >= 0xD8 && u <= 0xF6) || (u >= 0xF8 && u <= 0x2FF) ||
         (u >= 0x370 && u <= 0x37D) || (u >= 0x37F && u <= 0x1FFF) || (u >= 0x200C && u <= 0x200D) ||
         (u >= 0x2070 && u <= 0x218F) || (u >= 0x2C00 && u <= 0x2FEF) || (u >= 0x3001 && u <= 0xD7FF) ||
         (u >= 0xF900 && u <= 0xFDCF) || (u >= 0xFDF0 && u <= 0xFFFD) || (u >= 0x10000 && u <= 0xEFFFF);
}

bool IsNameChar(wchar_t c) {
  const auto u = static_cast<unsigned long>(c);
  return IsNameStartChar(c) || u == '-' || u == '.' || (u >= '0' && u <= '9') || u == 0xB7 ||
         (u >= 0x300 && u <= 0x36F) || (u >= 0x203F && u <= 0x2040);
}

bool IsValidName(std::wstring_view name) {
  if (name.empty() || !IsNameStartChar(name.front())) return false;
  // The first character already passed as a start character, so the rest need only be name
  // characters: "a-1" passes and "-a" fails.
  for (wchar_t c : name.substr(1)) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

}  // namespace Xml
