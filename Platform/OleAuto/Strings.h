// UTF-8 at every edge: conversions between the suite's wide strings and bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Types.h"

// Invalid UTF-8 sequences become U+FFFD; nothing throws.
std::wstring Utf8ToWide(std::string_view utf8);
// Lone surrogates and values beyond U+10FFFF become U+FFFD.
std::string WideToUtf8(std::wstring_view wide);
// The same conversions into a buffer the caller sized with the matching length function, for
// texts too large to build twice.
std::size_t Utf8WideLength(std::string_view utf8);
void Utf8ToWide(std::string_view utf8, wchar_t* out);
std::size_t WideUtf8Length(std::wstring_view wide);
void WideToUtf8(std::wstring_view wide, char* out);
// Writes the leading ASCII characters of `wide` as bytes into `out` (room for wide.size() bytes), up
// to the first other character; returns how many it wrote.
std::size_t NarrowAsciiPrefix(std::wstring_view wide, char* out);

// UTF-16 LE (with or without BOM handling left to the caller) to and from wide strings.
std::wstring Utf16LeToWide(std::string_view bytes);
std::string WideToUtf16Le(std::wstring_view wide);

// Windows-1252 and ISO-8859-1 (Latin-1) to wide strings; wide to windows-1252 ('?' for the rest).
std::wstring Cp1252ToWide(std::string_view bytes);
std::wstring Latin1ToWide(std::string_view bytes);
std::string WideToCp1252(std::wstring_view wide);

// Case-insensitive comparison and folding as the platform does it for names and paths
// (simple per-character folding, locale-independent).
int CompareNoCase(std::wstring_view a, std::wstring_view b);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
std::wstring ToUpper(std::wstring_view s);
// Appends the upper-cased text to `out` (no block of its own once `out` has room).
void AppendUpper(std::wstring& out, std::wstring_view s);
std::wstring ToLower(std::wstring_view s);

// A text kept in one field of a line of a tab-separated file (the headless backend's record, the
// lists of windows): a backslash, tab, CR and LF are written as "\\", "\t", "\r" and "\n".
// UnescapeField reads such a field back; a backslash before any other character stands for that
// character, and a lone one at the end for itself.
std::wstring EscapeField(std::wstring_view text);
std::wstring UnescapeField(std::wstring_view text);

// ---- Quoting outside texts ---------------------------------------------------------------------
// Most characters of an outside text (a server's reply, a name it gives) that a message, a trace
// line or an error box copies; longer texts are cut and marked.
constexpr std::size_t kMaxQuotedText = 2000;
// The text cut to `limit` characters, with " [... N more characters]" appended when cut.
std::wstring BoundText(std::wstring_view text, std::size_t limit = kMaxQuotedText);
