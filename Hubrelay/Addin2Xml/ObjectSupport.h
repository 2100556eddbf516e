// What the object, link, part-list and title-block members of the request object share: the
// object and link request generator made for one request, the field tables they take and hand
// back, string lists, and an error that says what was wrong with the caller's input.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Interfaces/Linkweave.h"
#include "Platform/OleAuto/OleAuto.h"

namespace hubrelay {

// Raises _com_error(hr) carrying an error object with the description (the member's handlers log
// it).
[[noreturn]] void RaiseWithDescription(HRESULT hr, const std::wstring& description);

// The texts of a list argument (a one-dimensional string array, also by reference), read from the
// list's lower bound on: nothing when it is empty; no value for a value that is no list.
std::optional<std::vector<std::wstring>> ListTexts(const VARIANT& value);
// The same, raising E_INVALIDARG with a description for a value that is no list.
std::vector<std::wstring> ReadStringList(const VARIANT& value);

// A new table of texts (VT_ARRAY | VT_BSTR, `rows` x `columns`, cells row by row) in the caller's
// VARIANT, cleared first.
void PutTextTable(VARIANT* out, const std::vector<std::wstring>& cells, long rows, long columns);

// The object and link request generator "Linkweave.PdmObjectGen" (by its ProgID, any server
// context); null when it cannot be made, with the creation's HRESULT in *status.
ComPtr<IPdmObjectGen> CreateObjectGenerator(HRESULT* status);
// The generator's request text; a failing read raises its HRESULT.
std::wstring GeneratorRequest(IPdmObjectGen* generator);

// Replaces an in-and-out BSTR with a copy of the text.
void ReplaceBstr(BSTR* place, const std::wstring& text);

// Whether the text begins with the prefix, comparing ASCII letters without regard to case.
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix);

}  // namespace hubrelay
