// The small tables that the title-block members and the object members of the request object
// share: the object kinds with their key fields, the date attributes, the system fields no client
// may write, the server's attribute-type codes, and the readers of the attribute texts
// OBJECT:FIELD and OBJECT:FIELD=VALUE. Also the checks that keep names a caller gives from
// changing a file name or a request's structure.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "Interfaces/Hubrelay.h"

namespace hubrelay {

// The object kinds and, at the same index, their key fields.
inline constexpr std::array<const wchar_t*, 5> kObjectKinds = {L"DOC", L"ITEM", L"DATASET", L"EO", L"FOLDER"};
inline constexpr std::array<const wchar_t*, 5> kObjectKeyFields = {L"DOC_KEY", L"ITEM_KEY", L"DSET_KEY", L"EO_ID",
                                                                   L"FOLDER_KEY"};

// The index of a kind in kObjectKinds (exact, case-sensitive), or kObjectKinds.size() when it is
// none of them.
std::size_t FindObjectKind(std::wstring_view kind);

// Whether OBJECT:FIELD is one of the 18 date attributes (exact comparison).
bool IsDateAttribute(std::wstring_view name);

// Whether the field is a system field of the table ("DOC", "ITEM" or "DATASET"; exact comparison).
// *knownTable is false for any other table (and the answer then false).
bool IsSystemField(std::wstring_view table, std::wstring_view field, bool* knownTable);

// The bit of HPDM_ATTR_TYPE that belongs to the server's ATTR_TYPE code ("1" to "11"), or 0 for a
// text that is no code.
long AttributeTypeBit(std::wstring_view code);

// An attribute text cut into its parts: OBJECT:FIELD, or OBJECT:FIELD=VALUE.
struct AttributeText {
  std::wstring object;
  std::wstring field;
  std::wstring value;
};
// OBJECT:FIELD, cut at the first colon (asserted "Colon != attributeNameValue.npos").
AttributeText SplitAttributeName(const std::wstring& text);
// OBJECT:FIELD=VALUE, cut at the first colon and the first equal sign after it (asserted
// "Colon != ..." and "EqualSign != attributeNameValue.npos"). The value may hold colons and further
// equal signs.
AttributeText SplitAttributeNameValue(const std::wstring& text);

// A logical object name that picks a request template: one or more ASCII letters, digits and "_",
// so that it can name nothing but a file of the template folder.
bool IsPlainObjectName(std::wstring_view name);
// A server field name that a request may carry as an element name: an ASCII letter or "_" followed
// by letters, digits, "_", "-" and ".".
bool IsFieldName(std::wstring_view name);

}  // namespace hubrelay
