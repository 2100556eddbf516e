// The headless backend of a process that a test starts: its script and its record are files the
// environment names (see MakeDefaultBackend in Headless.h for their forms).
#include <exception>
#include <mutex>
#include <string>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/Headless.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"

namespace ui {

namespace {

const wchar_t* KindName(ShownKind kind) {
  switch (kind) {
    case ShownKind::Dialog: return L"dialog";
    case ShownKind::MessageBox: return L"box";
    case ShownKind::FileOpen: return L"file-open";
    case ShownKind::FileSave: return L"file-save";
    case ShownKind::Folder: return L"folder";
    case ShownKind::PopupMenu: return L"menu";
  }
  return L"modal";
}

const wchar_t* IconName(Icon::Kind icon) {
  switch (icon) {
    case Icon::Kind::Error: return L"error";
    case Icon::Kind::Question: return L"question";
    case Icon::Kind::Warning: return L"warning";
    case Icon::Kind::Information: return L"information";
    default: return L"none";
  }
}

// A button by its number or its label ("OK", "Yes", ...); 0 when it is neither.
int ButtonOf(const std::wstring& word) {
  if (!word.empty() && word.find_first_not_of(L"0123456789") == std::wstring::npos) {
    // A number too large for any button is none.
    if (word.size() > 9) return 0;
    return std::stoi(word);
  }
  for (int id = IDOK; id <= IDCONTINUE; ++id)
    if (EqualsNoCase(AnswerName(id), word)) return id;
  return 0;
}

// One line of a script; nothing for a blank line or a comment. A line that cannot be read becomes
// a step that matches nothing, so that the modal it was meant for fails and says why.
std::optional<Step> ParseLine(std::wstring line) {
  while (!line.empty() && (line.back() == L'\r' || line.back() == L' ')) line.pop_back();
  if (line.empty() || line[0] == L'#') return std::nullopt;
  Expect expect = Expect::Any();
  if (std::size_t tab = line.find(L'\t'); tab != std::wstring::npos) {
    expect = Expect::Caption(line.substr(tab + 1));
    line.erase(tab);
  }
  std::size_t blank = line.find(L' ');
  std::wstring verb = line.substr(0, blank);
  std::wstring argument = blank == std::wstring::npos ? std::wstring() : line.substr(blank + 1);
  if (verb == L"answer" && ButtonOf(argument)) return Step::Answer(expect, ButtonOf(argument));
  if (verb == L"press" && ButtonOf(argument)) return Step::Press(expect, ButtonOf(argument));
  if (verb == L"enter") return Step::Enter(expect);
  if (verb == L"escape") return Step::Escape(expect);
  if (verb == L"close") return Step::CloseBox(expect);
  if (verb == L"cancel") return Step::Cancel(expect);
  if (verb == L"pick" && !argument.empty()) return Step::PickFile(expect, {argument});
  return Step::Answer(Expect::Caption(L"(the script line \"" + line + L"\" cannot be read)"), IDOK);
}

class EnvironmentBackend : public HeadlessBackend {
 public:
  EnvironmentBackend(std::optional<std::wstring> script, std::optional<std::wstring> record)
      : script_(std::move(script)), record_(std::move(record)) {
    ReadNewLines();
  }

  void RunDialog(Dialog& dialog, HWND owner) override {
    Recorded([&] { HeadlessBackend::RunDialog(dialog, owner); });
  }
  int RunMessageBox(const MessageBoxModel& box, HWND owner) override {
    int answer = 0;
    Recorded([&] { answer = HeadlessBackend::RunMessageBox(box, owner); });
    return answer;
  }
  bool RunFileDialog(FileDialog& dialog, HWND owner) override {
    bool chosen = false;
    Recorded([&] { chosen = HeadlessBackend::RunFileDialog(dialog, owner); });
    return chosen;
  }
  bool RunFolderDialog(FolderDialog& dialog, HWND owner) override {
    bool chosen = false;
    Recorded([&] { chosen = HeadlessBackend::RunFolderDialog(dialog, owner); });
    return chosen;
  }
  int RunPopupMenu(const Menu& menu, HWND owner) override {
    int chosen = 0;
    Recorded([&] { chosen = HeadlessBackend::RunPopupMenu(menu, owner); });
    return chosen;
  }

 private:
  // Takes the whole lines added to the script file since it was last read: a test may add the
  // answers of a running program's next modals as it goes.
  void ReadNewLines() {
    std::lock_guard lock(readMu_);
    std::string bytes;
    if (!script_ || !ReadFileBytes(*script_, &bytes) || bytes.size() <= consumed_) return;
    const std::size_t last = bytes.rfind('\n');
    if (last == std::string::npos || last < consumed_) return;
    std::wstring text = Utf8ToWide(bytes.substr(consumed_, last + 1 - consumed_));
    consumed_ = last + 1;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find(L'\n', start);
      if (end == std::wstring::npos) end = text.size();
      if (std::optional<Step> step = ParseLine(text.substr(start, end - start))) Then(std::move(*step));
      start = end + 1;
    }
  }

  // Runs the modal and appends its line to the record, also when the script failed it.
  template <class Fn>
  void Recorded(Fn run) {
    ReadNewLines();
    std::size_t index = Shown().size();
    try {
      run();
    } catch (...) {
      Append(index);
      throw;
    }
    Append(index);
  }

  void Append(std::size_t index) {
    if (!record_ || index >= Shown().size()) return;
    const ShownRecord& r = Shown()[index];
    std::wstring buttons;
    for (const std::wstring& label : r.buttonLabels) buttons += (buttons.empty() ? L"" : L",") + label;
    std::wstring line = std::wstring(KindName(r.kind)) + L"\t" + EscapeField(r.caption) + L"\t" + IconName(r.icon) +
                        L"\t" + buttons + L"\t" + EscapeField(r.text) + L"\t" +
                        (r.failure.empty() ? L"answer " + std::to_wstring(r.result) : L"failed: " + EscapeField(r.failure)) +
                        L"\n";
    File file;
    // Appended at the end, also while other programs of the test record their boxes.
    if (file.Open(*record_, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS))
      file.WriteAll(WideToUtf8(line));
  }

  std::optional<std::wstring> script_;
  std::optional<std::wstring> record_;
  std::mutex readMu_;
  std::size_t consumed_ = 0;  // the script's bytes read so far
};

}  // namespace

std::shared_ptr<Backend> MakeDefaultBackend() {
  std::optional<std::wstring> script = GetProgramSetting(L"PLATFORM_UI_SCRIPT");
  std::optional<std::wstring> record = GetProgramSetting(L"PLATFORM_UI_RECORD");
  if ((script && !script->empty()) || (record && !record->empty()))
    return std::make_shared<EnvironmentBackend>(script && !script->empty() ? script : std::nullopt,
                                                record && !record->empty() ? record : std::nullopt);
  return std::make_shared<HeadlessBackend>();
}

}  // namespace ui
