#include "Hubrelay/Preferences/WorkingPreferences.h"

#include <vector>

#include "Keelbase/DpOleVariant.h"
#include "Platform/Win/File.h"

namespace hubrelay {

namespace {

constexpr wchar_t kGlobal[] = L"GLOBAL";
constexpr wchar_t kUser[] = L"USER";

bool IsGlobalScope(std::wstring_view scope) { return !scope.empty() && scope.front() == L'G'; }

// Whether a name or value can stand in a line of the file and be read back as it was.
bool FitsInLine(std::wstring_view text) { return text.find_first_of(L"=\r\n") == std::wstring_view::npos; }

bool IsStorable(std::wstring_view name, std::wstring_view value) {
  return !name.empty() && !value.empty() && FitsInLine(name) && FitsInLine(value);
}

// A cell of the table as text (an empty text for a null cell).
std::wstring CellText(const CDpOleVariant2Dim& table, long row, long column) {
  _bstr_t cell(table.GetString(row, column, FIELD_TYPE_STRING, LOCALE_TYPE_ENGLISH_USA), false);
  return cell.str();
}

bool IsVendorCharacterAllowed(wchar_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  return std::wstring_view(L"\\/:*?\"<>|").find(c) == std::wstring_view::npos;
}

}  // namespace

std::wstring WorkingPreferencesPath(std::wstring_view folder, std::wstring_view vendorId) {
  if (PathIsRelative(folder)) return {};
  for (wchar_t c : vendorId)
    if (!IsVendorCharacterAllowed(c)) return {};
  return std::wstring(folder) + L"Hubrelay_Preferences_" + std::wstring(vendorId) + L".ini";
}

CWorkingPreferences::CWorkingPreferences(std::wstring path) : m_path(std::move(path)) {
  Load();
  m_stamp = ReadStamp();
}

CWorkingPreferences::~CWorkingPreferences() = default;

CWorkingPreferences::Stamp CWorkingPreferences::ReadStamp() const {
  Stamp stamp;
  if (m_path.empty()) return stamp;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesEx(m_path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return stamp;
  stamp.known = true;
  stamp.time = FileTimeToUInt64(data.ftLastWriteTime);
  stamp.size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return stamp;
}

bool CWorkingPreferences::GetFileTime(FILETIME* time) const {
  Stamp stamp = ReadStamp();
  if (!stamp.known) return false;
  if (time) *time = FileTimeFromUInt64(stamp.time);
  return true;
}

void CWorkingPreferences::Refresh() {
  Stamp current = ReadStamp();
  if (current.known && current != m_stamp) {
    // The file is newer than what this object last read or wrote. What has been loaded is
    // remembered, so that values set here afterwards are not overwritten by the same file again.
    if (Load()) m_stamp = current;
  }
}

std::wstring CWorkingPreferences::GetValue(std::wstring_view name) {
  Refresh();
  auto found = m_values.find(name);
  return found == m_values.end() ? std::wstring() : found->second.value;
}

bool CWorkingPreferences::SetValue(std::wstring_view name, std::wstring_view value, std::wstring_view scope) {
  if (!IsStorable(name, value)) return false;
  Entry& entry = m_values[std::wstring(name)];
  entry.value = value;
  entry.global = IsGlobalScope(scope);
  return true;
}

bool CWorkingPreferences::SetFromArray(const VARIANT& rows, bool force) {
  VARTYPE vt = rows.vt & ~VT_BYREF;
  if (vt == VT_EMPTY || vt == VT_NULL) return true;
  // The view only reads the caller's VARIANT.
  CDpOleVariant2Dim table(const_cast<VARIANT*>(&rows));
  SAFEARRAY* psa = table.GetArrayPtr();
  if (psa == nullptr || SafeArrayGetDim(psa) != 2) return false;
  // A caller's table may start at any index: its rows and columns are read from the lower bounds.
  LONG firstRow = 0, lastRow = -1;
  if (FAILED(SafeArrayGetLBound(psa, 2, &firstRow)) || FAILED(SafeArrayGetUBound(psa, 2, &lastRow))) return false;
  const long rowCount = static_cast<long>(lastRow) - firstRow + 1;
  if (rowCount <= 0) return true;
  const long columns = table.GetNumElements(false);  // 0 for a table of something other than strings
  if (columns < 2) return false;
  const long c0 = table.GetLowerBound(false);

  bool allTaken = true;
  for (long k = 0; k < rowCount; ++k) {
    const long row = firstRow + k;
    std::wstring name = CellText(table, row, c0);
    std::wstring value = CellText(table, row, c0 + 1);
    std::wstring scope = columns > 2 ? CellText(table, row, c0 + 2) : std::wstring(kUser);
    if (name.empty() || value.empty()) continue;
    if (!force) {
      auto found = m_values.find(name);
      if (found != m_values.end() && found->second.global) continue;
    }
    if (!SetValue(name, value, scope)) allTaken = false;
  }
  return allTaken;
}

_variant_t CWorkingPreferences::ToArray() const {
  _variant_t result;
  if (m_values.empty()) return result;
  std::vector<std::wstring> cells;
  cells.reserve(m_values.size() * 3);
  for (const auto& [name, entry] : m_values) {
    cells.push_back(name);
    cells.push_back(entry.value);
    cells.push_back(entry.global ? kGlobal : kUser);
  }
  CDpOleVariant2Dim(&result, cells.data(), static_cast<long>(m_values.size()), 3, VT_BSTR);
  return result;
}

bool CWorkingPreferences::Save() {
  if (m_path.empty()) return false;
  std::wstring text;
  for (const auto& [name, entry] : m_values) {
    text += name;
    text += L'=';
    text += entry.global ? kGlobal : kUser;
    text += L'=';
    text += entry.value;
    text += L'\n';
  }
  TextWriteOptions options;
  // A first name that begins with U+FEFF would be read back as a byte-order mark and lose that
  // character: the file then starts with a mark of its own.
  options.encoding = !text.empty() && text.front() == L'\uFEFF' ? TextEncoding::Utf8Bom : TextEncoding::Utf8;
  options.atomic = true;
  if (!WriteTextFile(m_path, text, options)) return false;
  m_stamp = ReadStamp();
  return true;
}

bool CWorkingPreferences::Load() {
  if (m_path.empty()) return false;
  std::wstring text;
  TextReadOptions options;
  options.withoutBom = TextEncoding::Utf8;
  options.normalizeLineEnds = true;
  if (!ReadTextFile(m_path, &text, options)) return false;

  std::size_t start = 0;
  while (start < text.size()) {
    // A lone CR ends a line too: a value never holds one, so what is read is saved as it was read.
    std::size_t end = text.find_first_of(L"\r\n", start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring_view line(text.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);

    std::size_t first = line.find(L'=');
    if (first == std::wstring_view::npos) continue;
    std::size_t second = line.find(L'=', first + 1);
    std::wstring_view name = line.substr(0, first);
    std::wstring_view scope =
        second == std::wstring_view::npos ? line.substr(first + 1) : line.substr(first + 1, second - first - 1);
    std::wstring_view value = second == std::wstring_view::npos ? std::wstring_view() : line.substr(second + 1);
    if (name.empty() || value.empty()) continue;
    Entry& entry = m_values[std::wstring(name)];
    entry.value = value;
    entry.global = IsGlobalScope(scope);
  }
  return true;
}

}  // namespace hubrelay
