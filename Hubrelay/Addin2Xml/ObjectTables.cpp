/*
 * Holds the fixed name tables that request building checks against, plus small helpers over them.
 * The helpers are exact wide-string lookups, a mapping from the server's attribute-type code text
 * to a bit, and splitters that cut OBJECT:FIELD and OBJECT:FIELD=VALUE texts at their separators.
 * Character checks also vet names that come from callers. No function keeps state: each table is a
 * constant array scanned front to back on every call, so a lookup costs one comparison per entry.
 */
#include "Hubrelay/Addin2Xml/ObjectTables.h"

#include <algorithm>

#include "Hubrelay/Addin2Xml/Source.h"
#include "Hubrelay/Utils/HubUtils.h"

namespace hubrelay {

namespace {

// Full OBJECT:FIELD names, so a field counts as a date only under its own object prefix:
// DOC:UPDATE_DATE matches, but ITEM:UPDATE_DATE does not.
constexpr const wchar_t* kDateAttributes[] = {
    L"ITEM:DATE_APPROVAL", L"ITEM:CREATE_DATE",   L"ITEM:DATE_EFF_FROM",      L"ITEM:DATE_EFF_THRU",
    L"ITEM:DATE1",         L"ITEM:DATE2",         L"ITEM:DATE3",              L"DOC:DATE_APPROVAL",
    L"DOC:CREATE_DATE",    L"DOC:DATE_EFF_FROM",  L"DOC:DATE_EFF_THRU",       L"DOC:UPDATE_DATE",
    L"DOC:DATE1",          L"DOC:DATE2",          L"DOC:DATE3",               L"DATASET:LOCKED_DATE",
    L"DATASET:FILE_MODIFIED_DATE", L"DATASET:FILE_CREATED_DATE",
};

// Bare field names without a table prefix; IsSystemField picks this list by the table name and
// then compares the field alone.
constexpr const wchar_t* kDocSystemFields[] = {
    L"ZZ_COUNTER",    L"DOC_KEY",       L"REVISION",    L"DATE_APPROVAL",   L"CREATE_DATE", L"PREV_REVISION",
    L"STATUS",        L"AUTHOR",        L"ZZ_SYSTIME",  L"DOC_TYPE",        L"DATE_EFF_FROM", L"DATE_EFF_THRU",
    L"UPDATE_DATE",   L"EO_ID",         L"CLASSIFICATION", L"APP_FORMAT_TYPE", L"DOC_CLASS", L"ORIGINATING_APP",
};

constexpr const wchar_t* kItemSystemFields[] = {
    L"ZZ_COUNTER",   L"ITEM_KEY",        L"REVISION",       L"DATE_APPROVAL", L"ZZ_SYSTIME",   L"CREATE_DATE",
    L"PREV_REVISION", L"STATUS",         L"AUTHOR",         L"DATE_EFF_FROM", L"DATE_EFF_THRU", L"IN_HOUSE",
    L"TRANS_TARVO",  L"EO_ID",           L"MBC_ID",         L"ELEMENT_ID",    L"CATEGORY_ID",  L"ORIGINATING_APP",
    L"LOCKED_BY",    L"ORIGINATING_ITEM", L"CAD_INSTANCE_NAME",
};

constexpr const wchar_t* kDatasetSystemFields[] = {
    L"ZZ_COUNTER",   L"DSET_KEY",      L"REVISION",       L"DSET_NAME",          L"AREA_KEY",
    L"FORMAT",       L"PROJECT_ID",    L"STORAGE_ID",     L"ORIG_AREA_KEY",      L"CLASSIFICATION",
    L"LOCKED_BY",    L"LOCKED_DATE",   L"LOCKED_TIME",    L"ORIGINATING_APP",    L"AUTHOR",
    L"FILE_TYPE",    L"ORIG_FILE_KEY", L"ORIG_FILE_GEN",  L"ORIG_FILE_NAME",     L"FILE_SIZE",
    L"FILE_MODIFIED_DATE", L"FILE_MODIFIED_TIME", L"FILE_CREATED_DATE", L"FILE_CREATED_TIME",
};

// The server's ATTR_TYPE codes and their bits, in code order.
constexpr std::pair<const wchar_t*, long> kAttributeTypes[] = {
    {L"1", HPDM_ATTR_1}, {L"2", HPDM_ATTR_2}, {L"3", HPDM_ATTR_3},  {L"4", HPDM_ATTR_4},
    {L"5", HPDM_ATTR_5}, {L"6", HPDM_ATTR_6}, {L"7", HPDM_ATTR_7},  {L"8", HPDM_ATTR_8},
    {L"9", HPDM_ATTR_9}, {L"10", HPDM_ATTR_10}, {L"11", HPDM_ATTR_11},
};

// The length is a template parameter so each table passes by reference with its size known;
// comparing a wstring_view with a wide C string compares the characters, not the pointers.
template <std::size_t N>
bool Holds(const wchar_t* const (&table)[N], std::wstring_view name) {
  return std::any_of(std::begin(table), std::end(table), [name](const wchar_t* entry) { return name == entry; });
}

// Only the ASCII ranges count, so a non-ASCII letter makes a name fail both name checks below.
bool IsAsciiLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
bool IsAsciiDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

}  // namespace

// A linear scan. The returned index also indexes kObjectKeyFields, so a caller must test it
// against kObjectKinds.size() before using it there.
std::size_t FindObjectKind(std::wstring_view kind) {
  for (std::size_t i = 0; i < kObjectKinds.size(); ++i)
    if (kind == kObjectKinds[i]) return i;
  return kObjectKinds.size();
}

bool IsDateAttribute(std::wstring_view name) { return Holds(kDateAttributes, name); }

// knownTable must not be null. It is written on every path: set true first and cleared only when
// none of the three table names matched. A known table with an unlisted field returns false with
// *knownTable still true, which lets a caller tell an unknown table from an ordinary field.
bool IsSystemField(std::wstring_view table, std::wstring_view field, bool* knownTable) {
  *knownTable = true;
  if (table == L"DOC") return Holds(kDocSystemFields, field);
  if (table == L"ITEM") return Holds(kItemSystemFields, field);
  if (table == L"DATASET") return Holds(kDatasetSystemFields, field);
  *knownTable = false;
  return false;
}

// Exact text match only: "01", " 1" or "12" all give 0, the same as any other text that is no
// code.
long AttributeTypeBit(std::wstring_view code) {
  for (const auto& [text, bit] : kAttributeTypes)
    if (code == text) return bit;
  return 0;
}

// The value stays empty, and the field keeps everything after the first colon: "DOC:A:B" gives
// object "DOC" and field "A:B".
AttributeText SplitAttributeName(const std::wstring& text) {
  const std::size_t colon = text.find(L':');
  HubAssert(colon != std::wstring::npos, "Colon != attributeNameValue.npos", kAddin2XmlSource, __LINE__);
  return AttributeText{text.substr(0, colon), text.substr(colon + 1), {}};
}

// The equal sign is searched only after the colon. For "ITEM:NOTE=a=b" the colon is at 4 and the
// equal sign at 9, giving field "NOTE" (length 9-4-1 = 4) and value "a=b".
AttributeText SplitAttributeNameValue(const std::wstring& text) {
  const std::size_t colon = text.find(L':');
  HubAssert(colon != std::wstring::npos, "Colon != attributeNameValue.npos", kAddin2XmlSource, __LINE__);
  const std::size_t equal = text.find(L'=', colon + 1);
  HubAssert(equal != std::wstring::npos, "EqualSign != attributeNameValue.npos", kAddin2XmlSource, __LINE__);
  return AttributeText{text.substr(0, colon), text.substr(colon + 1, equal - colon - 1), text.substr(equal + 1)};
}

// The empty name is refused first, because all_of over an empty range is true.
bool IsPlainObjectName(std::wstring_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](wchar_t c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == L'_'; });
}

// The first character is tested alone because digits, "-" and "." may follow but may not lead:
// "1A" fails, "_a.b-c" passes. The all_of pass checks that first character again under the wider
// rule.
bool IsFieldName(std::wstring_view name) {
  if (name.empty() || !(IsAsciiLetter(name[0]) || name[0] == L'_')) return false;
  return std::all_of(name.begin(), name.end(), [](wchar_t c) {
    return IsAsciiLetter(c) || IsAsciiDigit(c) || c == L'_' || c == L'-' || c == L'.';
  });
}

}  // namespace hubrelay
