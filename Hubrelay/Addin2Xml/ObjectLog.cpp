/*
 * Writes a per-object request log as UTF-16 little-endian text. The constructors pick a folder,
 * Open creates a uniquely named file and writes the byte-order mark, and every public writer goes
 * through Entry and then Write, which encodes each character as two bytes, low byte first. Every
 * member first checks whether the file is open, so a log that failed to open turns each later call
 * into nothing. Texts, lists and tables pass through MaskSessionBlocks before they reach the file.
 */
#include "Hubrelay/Addin2Xml/ObjectLog.h"

#include "Hubrelay/Utils/HubUtils.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/Apartment.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Process.h"

namespace hubrelay {

std::wstring ObjectLogFolderFor(std::wstring_view tmpValue) {
  if (tmpValue.empty()) return {};
  std::wstring folder(tmpValue);
  // A slash is added only when the value lacks a separator, so "C:\Temp\" gives "C:\Temp\Wrenlox/"
  // and "C:\Temp" gives "C:\Temp/Wrenlox/".
  if (folder.back() != L'\\' && folder.back() != L'/') folder += L'/';
  return folder + L"Wrenlox/";
}

CObjectLog::CObjectLog() {
  std::optional<std::wstring> tmp = GetEnvironmentVariable(L"TMP");
  // Without a TMP variable no file is opened, and the log stays closed for the object's life.
  if (tmp) Open(ObjectLogFolderFor(*tmp));
}

CObjectLog::CObjectLog(const std::wstring& folder) { Open(folder); }

CObjectLog::~CObjectLog() = default;

void CObjectLog::Open(const std::wstring& folder) {
  if (folder.empty()) return;
  // The stem carries the process and thread ids, e.g. "HubrelayLog_4120_88"; CreateUnique appends
  // "_<n>" when that name is taken.
  std::wstring stem = L"HubrelayLog_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                      std::to_wstring(GetCurrentThreadId());
  file_ = LogFile::CreateUnique(folder, stem, L".txt");
  if (!file_.IsOpen()) return;
  path_ = Utf8ToWide(file_.Path());
  // The byte-order mark goes first and comes out of Write as the bytes FF FE.
  Write(std::wstring_view(L"\xFEFF", 1));
}

void CObjectLog::Write(std::wstring_view text) {
  if (!file_.IsOpen()) return;
  std::string bytes;
  bytes.reserve(text.size() * 2);
  auto unit = [&bytes](unsigned value) {
    // Low byte first: the unit 0x20AC is written as AC 20.
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>((value >> 8) & 0xFF));
  };
  for (wchar_t c : text) {
    unsigned cp = static_cast<unsigned>(c);
    // A value above U+FFFF is split into a surrogate pair: U+1F600 leaves 0xF600, giving D83D then
    // DE00; values past U+10FFFF are written as U+FFFD.
    if (cp > 0xFFFF && cp <= 0x10FFFF) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp > 0x10FFFF ? 0xFFFD : cp);
    }
  }
  file_.Write(bytes);
}

void CObjectLog::Entry(std::wstring_view text) {
  if (!file_.IsOpen()) return;
  std::wstring entry(text);
  entry += L"\r\n";
  Write(entry);
}

void CObjectLog::Text(BSTR text) {
  if (!file_.IsOpen()) return;
  // The session block never reaches the log in the clear.
  Entry(text ? MaskSessionBlocks(BstrToWstring(text)) + L"\n" : std::wstring(L"NULL\n"));
}

namespace {
bool IsEmptyValue(const VARIANT* value) {
  if (!value) return true;
  VARTYPE vt = value->vt;
  if ((vt & VT_BYREF) && (vt & ~VT_BYREF) == VT_VARIANT) return IsEmptyValue(value->pvarVal);
  return vt == VT_EMPTY || vt == VT_NULL;
}

std::wstring TakeText(BSTR text) {
  std::wstring result = text ? BstrToWstring(text) : std::wstring(L"NULL");
  if (text) SysFreeString(text);
  return result;
}
}  // namespace

void CObjectLog::List(const VARIANT* value) {
  if (!file_.IsOpen()) return;
  if (IsEmptyValue(value)) return Entry(L"NULL\n");
  CDpOleVariant list(const_cast<VARIANT*>(value));
  Entry(MaskSessionBlocks(TakeText(list.Serialize())) + L"\n");
}

void CObjectLog::Table(const VARIANT* value) {
  if (!file_.IsOpen()) return;
  if (IsEmptyValue(value)) return Entry(L"NULL\n");
  CDpOleVariant2Dim table(const_cast<VARIANT*>(value));
  Entry(MaskSessionBlocks(TakeText(table.Serialize())) + L"\n");
}

void CObjectLog::Bool(const VARIANT_BOOL* value) {
  if (!file_.IsOpen()) return;
  Entry(value ? std::to_wstring(static_cast<int>(*value)) + L"\n" : std::wstring(L"NULL\n"));
}

}  // namespace hubrelay
