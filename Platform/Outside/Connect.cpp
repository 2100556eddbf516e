// The connection component stand-in and its settings file.
#include "Platform/Outside/Connect.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/Standin.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"

namespace outside {

namespace {

// Strips spaces, tabs, CRs and LFs from both ends only, never from inside. Lines are split on LF
// alone, so this is what turns a CRLF line such as "session = open\r" into "open".
std::wstring Trim(std::wstring_view s) {
  auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
  std::size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return std::wstring(s.substr(b, e - b));
}

// An empty optional means nothing has been set or read yet. That is different from a default
// ConnectSettings, which is a state that was read (or set) and found empty.
struct ConnectStateHolder {
  std::mutex mu;
  std::optional<ConnectSettings> state;
};

ConnectStateHolder& Holder() {
  // Allocated on the first call and never deleted, so the holder stays usable even from static
  // destructors. C++ initialises a function-local static only once, even when threads race to the
  // first call.
  static ConnectStateHolder* holder = new ConnectStateHolder;
  return *holder;
}

// Runs `f` on the state (an empty one when nothing has been set or read).
template <class F>
auto WithState(F&& f) {
  ConnectStateHolder& h = Holder();
  std::lock_guard lock(h.mu);
  // Emplacing defaults here fixes the state. If a member is called before PrepareConnectState,
  // that later call sees a state and never reads the settings file.
  if (!h.state) h.state.emplace();
  // `f` runs with `mu` held. std::mutex is not recursive, so `f` must not call anything else here
  // that locks it.
  return f(*h.state);
}

// Exact, case-sensitive match: "qk" is not logged in when "QK" is.
bool IsLoggedIn(const ConnectSettings& s, const std::wstring& id) {
  return std::find(s.loggedIn.begin(), s.loggedIn.end(), id) != s.loggedIn.end();
}

bool IsConnected(const ConnectSettings& s, const std::wstring& id) {
  // "" asks for any session. With sessionOpen false and loggedIn {QK}, "" gives true and "ACAD"
  // gives false; with sessionOpen true, every id gives true.
  if (id.empty()) return s.sessionOpen || !s.loggedIn.empty();
  return IsLoggedIn(s, id) || s.sessionOpen;
}

// The first row with exactly this name (case-sensitive) gets the new value in place and keeps its
// position. Otherwise the row is appended. So {USER_NAME=old} plus USER_NAME=new stays a single
// row.
void SetRow(std::vector<std::pair<std::wstring, std::wstring>>& rows, const std::wstring& name,
            const std::wstring& value) {
  for (auto& row : rows)
    if (row.first == name) {
      row.second = value;
      return;
    }
  rows.emplace_back(name, value);
}

// Turns each (name, value) pair into a two-element row, the shape MakeTable takes.
std::vector<std::vector<std::wstring>> Rows(const std::vector<std::pair<std::wstring, std::wstring>>& pairs) {
  std::vector<std::vector<std::wstring>> rows;
  for (const auto& [name, value] : pairs) rows.push_back({name, value});
  return rows;
}

// Whether the text is a whole number from 1 to 65535, in decimal digits only.
bool IsPortNumber(const std::wstring& text) {
  // An empty value, as in "config.PortNumber =", is not a port.
  if (text.empty()) return false;
  long value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    // Clamping at 65536 stops `value` from overflowing on long digit runs. For
    // "99999999999999999999999" it reaches 65536 on the fifth digit and stays there, so the result
    // is false. Leading zeros are accepted: "08080" gives 8080.
    value = std::min(value * 10 + (c - L'0'), 65536L);
  }
  return value >= 1 && value <= 65535;
}

// A line as the message shows it: a control character (a NUL byte, say) as "\xNN", so that nothing
// of the line is cut short or hidden where the message is printed or shown.
std::wstring Shown(const std::wstring& line) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring shown;
  for (wchar_t c : line) {
    // Only C0 controls and DEL through 0x9F are escaped, all below 0xA0. That is why two hex
    // digits always suffice: NUL becomes "\x00" and ESC (0x1B) becomes "\x1B".
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      shown += L"\\x";
      shown += kHex[(c >> 4) & 0xF];
      shown += kHex[c & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

// Line numbers count every LF-separated line, blank and comment lines included. That keeps "line
// N" pointing at the file as a person counts it.
bool ParseConnectSettings(std::wstring_view text, ConnectSettings* out, std::wstring* error) {
  auto fail = [&](int line, const std::wstring& why) {
    // `error` may be null; the result is still false.
    if (error) *error = L"line " + std::to_wstring(line) + L": " + why;
    return false;
  };
  // A leading U+FEFF byte-order mark is dropped, so a first line such as "\xFEFF# ..." still reads
  // as a comment.
  if (!text.empty() && text.front() == 0xFEFF) text.remove_prefix(1);
  // Everything is built in a local and copied out only after the last line parses, so a failure
  // leaves *out exactly as it was.
  ConnectSettings s;
  // Lower-cased names of the single-valued keys met so far, used to reject a second occurrence.
  std::vector<std::wstring> seen;
  int lineNo = 0;
  std::size_t pos = 0;
  // `<=` makes a last line without a trailing LF count. Text ending in LF yields one more empty
  // line, which is skipped. Empty text parses to the defaults.
  while (pos <= text.size()) {
    std::size_t end = text.find(L'\n', pos);
    if (end == std::wstring_view::npos) end = text.size();
    std::wstring line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    ++lineNo;
    // A comment mark counts only as the first character after trimming; "a = b # c" keeps "b # c"
    // as the value.
    if (line.empty() || line[0] == L'#' || line[0] == L';') continue;
    // Splitting at the first '=' lets values contain '=' themselves, as the info block does.
    std::size_t eq = line.find(L'=');
    if (eq == std::wstring::npos) return fail(lineNo, L"'key = value' expected, found '" + Shown(line) + L"'");
    std::wstring key = Trim(std::wstring_view(line).substr(0, eq));
    std::wstring value = Trim(std::wstring_view(line).substr(eq + 1));
    std::wstring lower = ToLower(key);
    if (key.empty()) return fail(lineNo, L"a key is missing before '='");
    auto once = [&]() {
      if (std::find(seen.begin(), seen.end(), lower) != seen.end()) return false;
      seen.push_back(lower);
      return true;
    };
    // The prefixes match in any letter case, but the row name keeps the case it was written in.
    if (lower.rfind(L"config.", 0) == 0 || lower.rfind(L"connection.", 0) == 0) {
      bool config = lower.rfind(L"config.", 0) == 0;
      // 7 and 11 are the lengths of "config." and "connection.".
      std::wstring row = key.substr(config ? 7 : 11);
      if (row.empty()) return fail(lineNo, L"a row name is missing after '" + Shown(key) + L"'");
      // The port the hub and the other clients connect to: a port they cannot use is a bad line.
      if (config && ToLower(row) == L"portnumber" && !IsPortNumber(value))
        return fail(lineNo, L"'" + Shown(key) + L"' must be a whole number from 1 to 65535, not '" + Shown(value) + L"'");
      // Row keys are exempt from the twice check. A repeated row name replaces the earlier value
      // in place; row names that differ only in case become separate rows.
      SetRow(config ? s.configDetails : s.connectionDetails, row, value);
      continue;
    }
    if (lower != L"session" && lower != L"login" && lower != L"dialog" && lower != L"info")
      return fail(lineNo, L"unknown setting '" + Shown(key) + L"'");
    // Only session, login, dialog and info reach here, so only they are limited to one occurrence.
    if (!once()) return fail(lineNo, L"'" + Shown(key) + L"' is given twice");
    if (lower == L"session") {
      std::wstring v = ToLower(value);
      if (v != L"open" && v != L"closed") return fail(lineNo, L"session must be 'open' or 'closed', not '" + Shown(value) + L"'");
      s.sessionOpen = v == L"open";
    } else if (lower == L"dialog") {
      std::wstring v = ToLower(value);
      if (v == L"accept") s.dialog = ConnectOutcome::Accept;
      else if (v == L"cancel") s.dialog = ConnectOutcome::Cancel;
      else if (v == L"refuse") s.dialog = ConnectOutcome::Refuse;
      else return fail(lineNo, L"dialog must be 'accept', 'cancel' or 'refuse', not '" + Shown(value) + L"'");
    } else if (lower == L"info") {
      s.info = value;
    } else {  // login
      // Every comma-separated id must be non-empty, so "QK,,ACAD", "QK," and an empty value all
      // fail. Repeated ids are kept once, in first-seen order.
      std::size_t p = 0;
      while (p <= value.size()) {
        std::size_t comma = value.find(L',', p);
        if (comma == std::wstring::npos) comma = value.size();
        std::wstring id = Trim(std::wstring_view(value).substr(p, comma - p));
        if (id.empty()) return fail(lineNo, L"an empty application id in 'login'");
        if (!IsLoggedIn(s, id)) s.loggedIn.push_back(id);
        p = comma + 1;
      }
    }
  }
  *out = std::move(s);
  return true;
}

// Checking existence first separates "no such file" from "cannot be read". The bytes are decoded
// as UTF-8 before parsing, and parse errors gain the path in front.
bool LoadConnectSettings(const std::wstring& path, ConnectSettings* out, std::wstring* error) {
  auto fail = [&](const std::wstring& why) {
    if (error) *error = L"connection settings '" + path + L"': " + why;
    return false;
  };
  if (!FileExists(path)) return fail(L"no such file");
  std::string bytes;
  if (!ReadFileBytes(path, &bytes)) return fail(L"cannot be read");
  std::wstring why;
  if (!ParseConnectSettings(Utf8ToWide(bytes), out, &why)) return fail(why);
  return true;
}

std::wstring ConnectSettingsPath(bool* named) {
  std::optional<std::wstring> env = GetEnvironmentVariable(L"PLATFORM_CONNECT_SETTINGS");
  // A variable that is set but empty counts as not named, and the default path is used.
  if (named) *named = env && !env->empty();
  if (env && !env->empty()) return *env;
  // Without an application-data folder there is no default file: the current folder, where anybody
  // may have put one, is never read instead.
  const std::wstring appData = GetSpecialFolder(CSIDL_APPDATA);
  if (appData.empty()) return {};
  return PathCombine(PathCombine(appData, L"Outside"), L"Connect.settings");
}

// Replaces any state, including one already read from the file. A later PrepareConnectState then
// leaves it alone.
void SetConnectState(const ConnectSettings& settings) {
  ConnectStateHolder& h = Holder();
  std::lock_guard lock(h.mu);
  h.state = settings;
}

ConnectSettings GetConnectState() {
  // The lambda returns by value, so the caller gets a copy taken while the lock is held.
  return WithState([](ConnectSettings& s) { return s; });
}

bool ConnectStateIsConnected(const std::wstring& id) {
  return WithState([&](ConnectSettings& s) { return IsConnected(s, id); });
}

HRESULT PrepareConnectState(std::wstring* error) {
  {
    ConnectStateHolder& h = Holder();
    std::lock_guard lock(h.mu);
    // Once a state exists, whether from a test, an earlier read or a member call, the file is not
    // read again until ForgetConnectState.
    if (h.state) return S_OK;
  }
  bool named = false;
  std::wstring path = ConnectSettingsPath(&named);
  ConnectSettings loaded;
  std::wstring why;
  // A default file that is missing leaves `loaded` at its defaults. That empty state is still
  // stored below, so later creations skip the file too.
  if (!named && !FileExists(path)) {
    // No settings yet: a client that has never logged in.
  } else if (!LoadConnectSettings(path, &loaded, &why)) {
    if (error) *error = why;
    // The code is chosen by whether the file exists now: a named file that is absent gives
    // FILE_NOT_FOUND, and one that exists but is malformed or unreadable gives BAD_FORMAT.
    HRESULT hr = FileExists(path) ? HRESULT_FROM_WIN32(ERROR_BAD_FORMAT) : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return ReportComError(hr, why.c_str(), kConnectProgId);
  }
  // The file was read without the lock held, so another thread or SetConnectState may have set a
  // state meanwhile. `if (!h.state)` keeps that earlier state.
  ConnectStateHolder& h = Holder();
  std::lock_guard lock(h.mu);
  if (!h.state) h.state = std::move(loaded);
  return S_OK;
}

void ForgetConnectState() {
  ConnectStateHolder& h = Holder();
  std::lock_guard lock(h.mu);
  // With no state, the next PrepareConnectState reads the file again. A member call made before
  // that gets a fresh empty state instead.
  h.state.reset();
}

void detail::ResetConnectState() { ForgetConnectState(); }

void detail::DefineConnect() {
  // Each entry gives a member's name, how it is called, its argument VARTYPEs and its result
  // VARTYPE.
  StandinClass& c = detail::Define(
      kConnectProgId,
      {
          {L"Connect", MemberKind::Method, {VT_BSTR, VT_BSTR, VT_BSTR, VT_BSTR, VT_BSTR, VT_BSTR, VT_BSTR, VT_I2}, VT_BOOL},
          {L"Disconnect", MemberKind::Method, {VT_BSTR, VT_I2}, VT_BOOL},
          {L"IsConnected", MemberKind::IndexedRead, {VT_BSTR}, VT_BOOL},
          {L"ConnectInfo", MemberKind::Method, {VT_BSTR}, VT_BSTR},
          {L"ConnectionDetails", MemberKind::Read, {}, VT_ARRAY | VT_BSTR},
          {L"ConfigDetails", MemberKind::Read, {}, VT_ARRAY | VT_VARIANT},
          {L"ShowPreferences", MemberKind::Write, {VT_I2}, VT_EMPTY},
      });
  c.Behave(L"Connect", [](StandinCall& call) {
    std::wstring id = call.ArgText(0);
    // Only argument 0 (application id), 3 (user), 5 (project) and 6 (tag) are used. Arguments 1,
    // 2, 4 and the flag are accepted but ignored.
    std::wstring user = call.ArgText(3), project = call.ArgText(5), tag = call.ArgText(6);
    bool ok = WithState([&](ConnectSettings& s) {
      // An id already logged in succeeds without consulting the dialog, and its rows are left
      // unchanged.
      if (IsLoggedIn(s, id)) return true;
      if (s.dialog != ConnectOutcome::Accept) return false;
      s.loggedIn.push_back(id);
      // Empty arguments keep the existing rows. Non-empty ones replace the row in place, or append
      // it when it is absent.
      if (!user.empty()) SetRow(s.connectionDetails, L"USER_NAME", user);
      if (!project.empty()) SetRow(s.connectionDetails, L"PROJECT_ID", project);
      if (!tag.empty()) SetRow(s.connectionDetails, L"CONNECTION_NAME", tag);
      return true;
    });
    call.result = Flag(ok);
    return S_OK;
  });
  c.Behave(L"Disconnect", [](StandinCall& call) {
    std::wstring id = call.ArgText(0);
    bool ok = WithState([&](ConnectSettings& s) {
      // Taken before the removal and including the client's own session. With sessionOpen true,
      // disconnecting an id that never logged in still returns true, and sessionOpen itself is
      // never changed.
      bool was = IsConnected(s, id);
      s.loggedIn.erase(std::remove(s.loggedIn.begin(), s.loggedIn.end(), id), s.loggedIn.end());
      return was;
    });
    call.result = Flag(ok);
    return S_OK;
  });
  c.Behave(L"IsConnected", [](StandinCall& call) {
    std::wstring id = call.ArgText(0);
    call.result = Flag(WithState([&](ConnectSettings& s) { return IsConnected(s, id); }));
    return S_OK;
  });
  c.Behave(L"ConnectInfo", [](StandinCall& call) {
    std::wstring id = call.ArgText(0);
    // An id without a session gets "", not an error. "" gets the block whenever any session is
    // open.
    call.result = _variant_t(WithState([&](ConnectSettings& s) { return IsConnected(s, id) ? s.info : std::wstring(); }));
    return S_OK;
  });
  c.Behave(L"ConnectionDetails", [](StandinCall& call) {
    // Built from a copy of the state, so the rows come out in the order the settings gave them.
    call.result = MakeTable(Rows(GetConnectState().connectionDetails), VT_BSTR);
    return S_OK;
  });
  c.Behave(L"ConfigDetails", [](StandinCall& call) {
    call.result = MakeTable(Rows(GetConnectState().configDetails), VT_VARIANT);
    return S_OK;
  });
}

}  // namespace outside
