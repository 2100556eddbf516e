/*
 * Exports mail items to .msg files and finds or creates the mail folders and items they belong to,
 * all through late-bound Outlook automation calls. A mail's first export saves it, stamps it with
 * a data-set name in a text user property, and saves it again; every export writes a file named
 * after the cleaned current subject into a temporary folder. Later lookups match items by that
 * same user property, so the name set at the first export ties the item and its files together.
 */
#include "Lanternplug/Designers/OutlookFiles.h"

#include <cstdio>

#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/Late.h"
#include "Lanternplug/Core/Texts.h"
#include "Platform/OleAuto/Locale.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/File.h"
#include "Platform/Win/LastError.h"
#include "Platform/Xml/Dom.h"

namespace designers::mail {

namespace late = officecore::late;

namespace {

constexpr long kTextProperty = 1;  // olText
constexpr long kInboxFolder = 6;   // olFolderInbox
constexpr long kMessageFormat = 3;  // olMSG
// The longest export path is 256 characters: the folder, "\", the name and ".msg".
constexpr long kPathBudget = 251;
// At its first export an item needs this much of its subject for a data-set name.
constexpr long kShortestName = 10;

using officecore::Inform;

ComPtr<IDispatch> FindUserProperty(IDispatch* item, const wchar_t* name) {
  return late::Object(late::Call(late::GetObject(item, L"UserProperties").get(), L"Find", {_variant_t(name)}));
}

DATE DateOf(const _variant_t& value) {
  _variant_t date;
  late::Check(VariantChangeType(&date, &value, 0, VT_DATE));
  return date.date;
}

// The first `n` characters of a text (all of it when shorter).
std::wstring Left(const std::wstring& text, long n) {
  // A negative budget is clamped to zero, which yields an empty string instead of passing a huge
  // unsigned length to substr.
  return text.substr(0, static_cast<std::size_t>(std::max(0L, n)));
}

}  // namespace

// Strips every listed character from the caller's string in place and also returns the result, so
// callers that must keep the raw subject pass a copy.
std::wstring GetValidSubject(std::wstring& subject) {
  for (wchar_t refused : {L'*', L':', L'\\', L'/', L'<', L'>', L'?', L'"', L'|', L'\'', L'%', L'&'})
    std::erase(subject, refused);
  return subject;
}

bool IsValidSubject(const std::wstring& subject) {
  std::wstring cleaned = subject;
  GetValidSubject(cleaned);
  // A subject that is empty or only spaces once cleaned is refused and the user is told.
  if (cleaned.find_first_not_of(L' ') != std::wstring::npos) return true;
  Inform(L"MSG_MESSAGE_NOSUBJECT");
  return false;
}

// Gives a leading space, month and day unpadded, a two-digit year, then hour, minute and second
// padded to two digits, joined by "-" and "_".
std::wstring TimeStamp(DATE when) {
  SYSTEMTIME st{};
  if (!VariantTimeToSystemTime(when, &st)) late::Raise(E_INVALIDARG, L"The time stamp's date is out of range.");
  wchar_t text[40];
  std::swprintf(text, sizeof text / sizeof text[0], L" %u-%u-%02u_%02u-%02u-%02u", st.wMonth, st.wDay,
                st.wYear % 100u, st.wHour, st.wMinute, st.wSecond);
  return text;
}

std::wstring GetUserText(IDispatch* item, const wchar_t* name) {
  ComPtr<IDispatch> property = FindUserProperty(item, name);
  return property ? late::Text(late::Get(property.get(), L"Value")) : std::wstring();
}

void SetUserText(IDispatch* item, const wchar_t* name, const std::wstring& value) {
  ComPtr<IDispatch> property = FindUserProperty(item, name);
  // A missing property is created as a text property before its value is written.
  if (!property)
    property = late::Object(late::Call(late::GetObject(item, L"UserProperties").get(), L"Add",
                                       {_variant_t(name), _variant_t(kTextProperty)}));
  if (!property) late::Raise(E_FAIL, std::wstring(L"The user property ") + name + L" could not be added.");
  late::Put(property.get(), L"Value", _variant_t(value.c_str()));
}

void RemoveUserProperty(IDispatch* item, const wchar_t* name) {
  if (ComPtr<IDispatch> property = FindUserProperty(item, name)) late::Call(property.get(), L"Delete");
}

std::wstring ExportMessage(IDispatch* item, const std::wstring& tempDir, DATE now) {
  // Room left for the subject: with a 200-character folder path, n is 251 - 200 = 51 characters.
  const long n = kPathBudget - static_cast<long>(tempDir.size());
  if (late::Long(late::Get(item, L"Class")) != kMailClass) late::Raise(DISP_E_TYPEMISMATCH, L"The item is no mail.");
  if (GetUserText(item, kPdmDataSetName).empty()) {
    // The first export: the item is stored, and named for good.
    late::Call(item, L"Save");
    std::wstring subject = late::Text(late::Get(item, L"Subject"));
    if (!IsValidSubject(subject)) return L"";
    // Sent mail is stamped with its send time; unsent mail gets the caller's `now`.
    const DATE when = late::Bool(late::Get(item, L"Sent")) ? DateOf(late::Get(item, L"SentOn")) : now;
    const std::wstring stamp = TimeStamp(when);
    if (n < kShortestName) {
      Inform(L"MSG_FILENAME_TOOLARGE");
      return L"";
    }
    // The stamp is appended after the subject is cut to n characters.
    SetUserText(item, kPdmDataSetName, Left(GetValidSubject(subject), n) + stamp);
    late::Call(item, L"Save");
  }
  // A later export of an item whose folder's path has grown since keeps nothing of its subject.
  if (n < 1) late::Raise(E_INVALIDARG, L"The temporary folder's path is too long: " + tempDir);
  std::wstring subject = late::Text(late::Get(item, L"Subject"));
  // The file is named after the current subject: a subject left blank since the first export would
  // give a file without a name.
  if (!IsValidSubject(subject)) return L"";
  const std::wstring path = tempDir + L"\\" + Left(GetValidSubject(subject), n) + L".msg";
  // Read-only attributes are cleared first, because DeleteFile fails on a read-only file.
  if (GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES) {
    SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFile(path))
      late::Raise(HRESULT_FROM_WIN32(GetLastError()), L"The earlier message file could not be deleted: " + path);
  }
  // Returns the written path; an empty string instead means the user has already been informed.
  late::Call(item, L"SaveAs", {_variant_t(path.c_str()), _variant_t(kMessageFormat)});
  return path;
}

// Searches the folders beside the Inbox, under its parent, ignoring case; the first match wins.
// Any COM failure clears the error info and gives null, so callers cannot tell an error from no
// match.
ComPtr<IDispatch> GetFolderByName(IDispatch* application, const std::wstring& name) {
  ComPtr<IDispatch> found;
  try {
    ComPtr<IDispatch> ns = late::Object(late::Call(application, L"GetNamespace", {_variant_t(L"MAPI")}));
    ComPtr<IDispatch> inbox = late::Object(late::Call(ns.get(), L"GetDefaultFolder", {_variant_t(kInboxFolder)}));
    ComPtr<IDispatch> folders = late::GetObject(late::GetObject(inbox.get(), L"Parent").get(), L"Folders");
    const long count = late::Long(late::Get(folders.get(), L"Count"));
    for (long i = 1; i <= count && !found; ++i) {
      ComPtr<IDispatch> folder = late::GetObject(folders.get(), L"Item", {_variant_t(i)});
      if (EqualsNoCase(late::Text(late::Get(folder.get(), L"Name")), name)) found = folder;
    }
  } catch (const _com_error&) {
    SetErrorInfo(0, nullptr);
    return nullptr;
  }
  return found;
}

// Creates the folder under the Inbox's parent when it is not there; failures while creating it
// propagate.
ComPtr<IDispatch> GetVixFolder(IDispatch* application, const std::wstring& name) {
  if (ComPtr<IDispatch> folder = GetFolderByName(application, name)) return folder;
  ComPtr<IDispatch> ns = late::Object(late::Call(application, L"GetNamespace", {_variant_t(L"MAPI")}));
  ComPtr<IDispatch> inbox = late::Object(late::Call(ns.get(), L"GetDefaultFolder", {_variant_t(kInboxFolder)}));
  ComPtr<IDispatch> root = late::GetObject(inbox.get(), L"Parent");
  return late::Object(late::Call(late::GetObject(root.get(), L"Folders").get(), L"Add", {_variant_t(name.c_str())}));
}

ComPtr<IDispatch> FindMailItemInFolder(IDispatch* folder, const std::wstring& dataSetName) {
  // Items never exported have an empty data-set name, so an empty name must match nothing.
  if (dataSetName.empty()) return nullptr;
  ComPtr<IDispatch> items = late::GetObject(folder, L"Items");
  const long count = late::Long(late::Get(items.get(), L"Count"));
  for (long i = 1; i <= count; ++i) {
    ComPtr<IDispatch> item = late::GetObject(items.get(), L"Item", {_variant_t(i)});
    // Folders can hold other item classes, which are skipped before their user properties are
    // read.
    if (late::Long(late::Get(item.get(), L"Class")) != kMailClass) continue;
    if (GetUserText(item.get(), kPdmDataSetName) == dataSetName) return item;
  }
  return nullptr;
}

bool LocalFolders(const std::wstring& appDir) {
  Xml::Document config;
  // The folder is joined directly to the file name, so appDir must end with a separator; a file
  // that cannot be loaded counts as false.
  if (!config.load(appDir + L"OutlookConfig.xml")) return false;
  Xml::Node node = config.selectSingleNode(L"/SETTINGS/MAIL_BOX/LOCAL_FOLDERS");
  // Only the exact text "1" turns local folders on; a missing node counts as off.
  return node && node.text() == L"1";
}

}  // namespace designers::mail
