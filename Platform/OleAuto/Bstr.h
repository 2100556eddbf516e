// BSTR allocation. The layer allocates and frees every BSTR; the length is kept before the text,
// so a BSTR may hold NUL characters, and a null BSTR is not an empty one. Each thread keeps the
// memory of the short strings it frees, a few MiB at most, for the next strings it makes.
#pragma once

#include <string>
#include <string_view>

#include "Types.h"

BSTR SysAllocString(LPCOLESTR text);                 // null in, null out
BSTR SysAllocStringLen(LPCOLESTR text, UINT length); // text may be null: `length` zeroed characters
void SysFreeString(BSTR s);                          // null is fine
UINT SysStringLen(BSTR s);                           // 0 for null
UINT SysStringByteLen(BSTR s);
// Replaces *s by a copy of text; FALSE when out of memory (then *s is unchanged). A null text
// makes *s null. The text may point into *s.
BOOL SysReAllocString(BSTR* s, LPCOLESTR text);
BOOL SysReAllocStringLen(BSTR* s, LPCOLESTR text, UINT length);

// Conveniences for the layer and the suite.
BSTR SysAllocString(std::wstring_view text);          // always a non-null BSTR
// The UTF-8 text as a BSTR, converted straight into it (invalid sequences become U+FFFD); null
// only when out of memory.
BSTR SysAllocStringFromUtf8(std::string_view utf8);
// A BSTR of `length` characters for the caller to write: only the closing NUL is set, the text is
// not zeroed. Null when out of memory or too long.
BSTR SysAllocStringForWriting(UINT length);
// Changes the length of a string being written (made by SysAllocStringForWriting or SysAllocString
// and its kin, not a string of a BstrBlock) to `length` characters, keeping the first ones and
// setting the closing NUL; characters past the old length are not zeroed. Where the allocator can,
// the string grows or shrinks where it stands (a long string's pages are remapped, not copied).
// FALSE when out of memory or too long (then *s is unchanged); a null *s is made anew.
BOOL SysResizeStringForWriting(BSTR* s, UINT length);
inline std::wstring BstrToWstring(BSTR s) { return s ? std::wstring(s, SysStringLen(s)) : std::wstring(); }
// Number of BSTRs currently allocated in this process (for leak tests).
long SysAllocatedCount();
// Bytes of freed long strings the process keeps for the next long ones (for tests): a block left
// untaken for a few seconds goes back to the system.
std::size_t SysKeptLongStringBytes();
