#include "Shared/MessageFormat.h"

#include <cwchar>
#include <cwctype>

namespace {

using keelbase::FormatArg;

bool IsFlag(wchar_t c) { return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0'; }

bool IsConversion(wchar_t c) { return std::wcschr(L"diuoxXfFeEgGaAcCsSp", c) != nullptr && c != 0; }

// The argument in its own text form, for a conversion that asks for another kind.
std::wstring OwnText(const FormatArg& arg) {
  const FormatArg one[] = {arg};
  switch (arg.kind()) {
    case FormatArg::Kind::Wide:
    case FormatArg::Kind::Narrow: return arg.asText();
    case FormatArg::Kind::Signed: return keelbase::FormatWide(L"%lld", one);
    case FormatArg::Kind::Unsigned: return keelbase::FormatWide(L"%llu", one);
    case FormatArg::Kind::Real: return keelbase::FormatWide(L"%g", one);
    case FormatArg::Kind::Pointer: return keelbase::FormatWide(L"%p", one);
  }
  return {};
}

// An integer argument for a '*' width or precision; nothing for another kind or a missing one.
bool TakeStar(std::span<const FormatArg> args, std::size_t& next, long long& value) {
  if (next >= args.size()) return false;
  const FormatArg& arg = args[next++];
  if (arg.kind() != FormatArg::Kind::Signed && arg.kind() != FormatArg::Kind::Unsigned) return false;
  value = arg.asSigned();
  return true;
}

}  // namespace

std::wstring FormatMessageText(const wchar_t* format, std::span<const FormatArg> args) {
  std::wstring out;
  if (!format) return out;
  std::size_t next = 0;
  const wchar_t* p = format;
  while (*p) {
    if (*p != L'%') {
      out += *p++;
      continue;
    }
    const wchar_t* start = p++;
    if (*p == L'%') {
      out += L'%';
      ++p;
      continue;
    }
    std::wstring directive = L"%";
    while (IsFlag(*p)) directive += *p++;
    if (*p == L'*') {
      ++p;
      long long width = 0;
      if (TakeStar(args, next, width)) directive += std::to_wstring(width);
    } else {
      while (std::iswdigit(*p)) directive += *p++;
    }
    if (*p == L'.') {
      ++p;
      if (*p == L'*') {
        ++p;
        long long precision = 0;
        if (TakeStar(args, next, precision) && precision >= 0) directive += L"." + std::to_wstring(precision);
      } else {
        directive += L'.';
        while (std::iswdigit(*p)) directive += *p++;
      }
    }
    // Length modifiers, as the platform's printf knows them.
    for (;;) {
      if (*p == L'h' || *p == L'l' || *p == L'L' || *p == L'w' || *p == L'z' || *p == L'j' || *p == L't') {
        directive += *p++;
      } else if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
        directive += L"I64";
        p += 3;
      } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
        directive += L"I32";
        p += 3;
      } else {
        break;
      }
    }
    if (!IsConversion(*p)) {
      // Not a conversion this formatter fills (or the text ends inside it): kept as written.
      out.append(start, p);
      continue;
    }
    directive += *p++;
    if (next >= args.size()) continue;  // no argument: an empty text
    const FormatArg& arg = args[next++];
    const FormatArg one[] = {arg};
    try {
      out += keelbase::FormatWide(directive.c_str(), one);
    } catch (const keelbase::FormatError&) {
      out += OwnText(arg);
    }
  }
  return out;
}
