// Filling message texts. A message text is a printf-style format ("%s", "%d", "%ld", "%08lx", ...)
// that comes from a data file, so it may name more or other arguments than the caller has: the
// formatter fills it with what there is and never reads past the arguments. A conversion without
// an argument gives an empty text; an argument of another kind than its conversion asks for is
// written in its own text form ("%d" with a text gives the text); "%n" is not honoured and stays
// as written. A null format gives an empty text.
#pragma once

#include <array>
#include <span>
#include <string>

#include "Keelbase/WideFormat.h"

std::wstring FormatMessageText(const wchar_t* format, std::span<const keelbase::FormatArg> args);

// FormatMessageText(CResourceMsg::Instance().GetMessage(40048), description)
template <class... A>
std::wstring FormatMessageText(const wchar_t* format, const A&... args) {
  const std::array<keelbase::FormatArg, sizeof...(A)> packed{keelbase::FormatArg(args)...};
  return FormatMessageText(format, std::span<const keelbase::FormatArg>(packed.data(), packed.size()));
}
