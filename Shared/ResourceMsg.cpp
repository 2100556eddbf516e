#include "Shared/ResourceMsg.h"

#include <climits>
#include <memory>

#include "Platform/Com/Registry.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"
#include "Platform/Xml/Dom.h"

namespace {

// The backslash pairs of a message text: "\t" and "\n" become a blank and the control character.
void ExpandEscapes(std::wstring& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'\\') continue;
    if (i + 1 >= text.size()) break;
    if (text[i + 1] == L't') {
      text[i] = L' ';
      text[i + 1] = L'\t';
    } else if (text[i + 1] == L'n') {
      text[i] = L' ';
      text[i + 1] = L'\n';
    }
    ++i;
  }
}

// The id of an element name: the decimal number after its first character (leading blanks and a
// sign allowed, reading stops at the first other character); 0 when there is none. Values beyond
// 32 bits are held at the nearest limit.
LONG IdOfName(const std::wstring& name) {
  std::size_t i = 1;
  while (i < name.size() && (name[i] == L' ' || (name[i] >= L'\t' && name[i] <= L'\r'))) ++i;
  bool negative = false;
  if (i < name.size() && (name[i] == L'+' || name[i] == L'-')) negative = name[i++] == L'-';
  long long value = 0;
  for (; i < name.size() && name[i] >= L'0' && name[i] <= L'9'; ++i) {
    value = value * 10 + (name[i] - L'0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return static_cast<LONG>(value);
}

std::wstring FolderOf(const std::wstring& path) {
  std::size_t last = path.find_last_of(L"\\/");
  return last == std::wstring::npos ? std::wstring() : path.substr(0, last + 1);
}

std::wstring TrimBlanks(const std::wstring& s) {
  std::size_t b = s.find_first_not_of(L" \t");
  if (b == std::wstring::npos) return {};
  std::size_t e = s.find_last_not_of(L" \t");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::wstring CResourceMsg::FolderOfServerCommand(const std::wstring& command) {
  std::wstring text = TrimBlanks(command);
  if (!text.empty() && text[0] == L'"') {
    std::size_t close = text.find(L'"', 1);
    return FolderOf(text.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
  }
  // Unquoted: the program is the shortest prefix, ending before a blank, that names a file.
  for (std::size_t blank = text.find(L' '); blank != std::wstring::npos; blank = text.find(L' ', blank + 1)) {
    std::wstring candidate = text.substr(0, blank);
    if (FileExists(candidate)) return FolderOf(candidate);
  }
  if (FileExists(text)) return FolderOf(text);
  // No file to tell: the arguments start at the first blank followed by a switch.
  for (std::size_t blank = text.find(L' '); blank != std::wstring::npos; blank = text.find(L' ', blank + 1)) {
    std::size_t next = text.find_first_not_of(L' ', blank);
    if (next != std::wstring::npos && (text[next] == L'/' || text[next] == L'-')) {
      return FolderOf(TrimBlanks(text.substr(0, blank)));
    }
  }
  return FolderOf(text);
}

CResourceMsg& CResourceMsg::Instance() {
  static std::unique_ptr<CResourceMsg> instance;
  if (!instance) instance = std::make_unique<CResourceMsg>();
  return *instance;
}

CResourceMsg::CResourceMsg() {
  // Only the installation folder is looked in: an unknown (or relative) folder leaves the table
  // empty rather than reading whatever file of that name lies in the current folder.
  const std::wstring folder = GetInstallFolder().str();
  if (!PathIsRelative(folder)) Load(folder + kFileName);
}

CResourceMsg::CResourceMsg(const std::wstring& filePath) { Load(filePath); }

CResourceMsg::~CResourceMsg() = default;

void CResourceMsg::Load(const std::wstring& path) {
  if (_waccess(path.c_str(), 4) != 0) return;
  Xml::Document document;
  if (!document.load(path)) return;
  for (const Xml::Node& element : document.selectNodes(L"//RESOURCE/*")) {
    if (element.nodeType() != Xml::NODE_ELEMENT) continue;
    std::wstring text = element.text();
    ExpandEscapes(text);
    AddMessage(IdOfName(element.nodeName()), _bstr_t(text));
  }
}

bool CResourceMsg::HasMessage(LONG id) const { return messages_.count(id) != 0; }

_bstr_t CResourceMsg::GetMessage(LONG id) const {
  auto found = messages_.find(id);
  return found == messages_.end() ? _bstr_t() : found->second;
}

void CResourceMsg::AddMessage(LONG id, const _bstr_t& text) { messages_[id] = text; }

_bstr_t CResourceMsg::GetInstallFolder() {
  if (installFolder_.length() != 0) return installFolder_;
  // The registered command is read whole, whatever its length.
  std::wstring command;
  if (RegGetString(HKEY_CLASSES_ROOT, kServerKey, L"", &command) != ERROR_SUCCESS) return _bstr_t(L"");
  installFolder_ = _bstr_t(FolderOfServerCommand(command));
  return installFolder_;
}
