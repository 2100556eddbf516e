/*
 * Bounds fuzz input to kMaxInput and turns it into a byte view or decoded wide text, splits text
 * at a separator, owns one temporary folder per process for the files targets read, and swaps in a
 * UI backend that answers every modal at once while counting captions. Folder() makes the folder
 * on its first call through a function-local static whose destructor removes it at normal exit;
 * WideFolder and WriteFile both go through it. AnswerEveryModal installs the backend only once,
 * and ShownWithCaption reads the counts that backend's box and dialog handlers keep. Fail reports
 * to stderr and aborts.
 */
#include "fuzz/FuzzSupport.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/Backend.h"
#include "Platform/Ui/MessageBox.h"

namespace fuzz {

// The view points into the caller's data; nothing is copied.
std::string_view Bytes(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) size = kMaxInput;
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

std::wstring Text(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) size = kMaxInput;
  std::wstring out;
  out.reserve(size);
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t b = data[i];
    // Continuation bytes the lead byte announces: 0xE2 gives 2, while a stray continuation byte
    // such as 0x80, or 0xF8, gives -1.
    const int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    std::uint32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    // The whole sequence must lie inside the input: a lead byte with one continuation byte
    // expected, found at the last position, fails.
    bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < size;
    for (int k = 1; ok && k <= extra; ++k) {
      const std::uint8_t c = data[i + k];
      if ((c & 0xC0) != 0x80) ok = false;
      // E2 82 AC builds 0x2, then 0x82, then 0x20AC; cp is only used when every continuation byte
      // passed.
      cp = (cp << 6) | (c & 0x3F);
    }
    if (ok && cp > 0x10FFFF) ok = false;
    if (ok) {
      out.push_back(static_cast<wchar_t>(cp));
      i += 1 + extra;
    } else {
      out.push_back(L'\xFFFD');
      ++i;
    }
  }
  return out;
}

void Split(std::wstring_view text, std::wstring_view separator, std::wstring* head, std::wstring* tail) {
  // An empty separator is found at 0, so head comes out empty and tail takes the whole text.
  const std::size_t at = text.find(separator);
  if (at == std::wstring_view::npos) {
    head->assign(text);
    tail->clear();
    return;
  }
  head->assign(text.substr(0, at));
  tail->assign(text.substr(at + separator.size()));
}

namespace {

// Makes the folder under /tmp; a failure aborts through Fail, and the destructor removes the
// folder, ignoring errors through the error_code.
struct FolderOwner {
  std::string path;
  FolderOwner() {
    char name[] = "/tmp/pdmsuite-fuzz-XXXXXX";
    if (!mkdtemp(name)) Fail("no temporary folder");
    path = name;
  }
  ~FolderOwner() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Every modal answers at once: a box with its default button, a dialog as cancelled, a picker as
// cancelled, a pop-up menu with no choice.
// The caption of each box shown is counted, so that a target can tell which box a failure showed.
std::map<std::wstring, int>& Captions() {
  static std::map<std::wstring, int> captions;
  return captions;
}

class AnswerAll : public ui::Backend {
 public:
  // The caption is counted before the dialog ends as cancelled.
  void RunDialog(ui::Dialog& dialog, HWND) override {
    ++Captions()[dialog.Caption()];
    dialog.EndDialog(IDCANCEL);
  }
  int RunMessageBox(const ui::MessageBoxModel& box, HWND) override {
    ++Captions()[box.caption];
    return box.DefaultAnswer();
  }
  // Returning false or 0 means no file, folder or menu choice was made.
  bool RunFileDialog(ui::FileDialog&, HWND) override { return false; }
  bool RunFolderDialog(ui::FolderDialog&, HWND) override { return false; }
  int RunPopupMenu(const ui::Menu&, HWND) override { return 0; }
};

}  // namespace

// A run ended by Fail's abort skips static destructors, so the folder stays after a broken
// property.
const std::string& Folder() {
  static FolderOwner owner;
  return owner.path;
}

std::wstring WideFolder() { return Utf8ToWide(Folder()) + L"/"; }

std::wstring WriteFile(const std::string& name, std::string_view bytes) {
  const std::string path = Folder() + "/" + name;
  // The name may hold subfolders: "a/b.xml" makes "a" first.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checked after close, so a failed open, write or flush ends the run.
  if (!out) Fail("cannot write the input file");
  return Utf8ToWide(path);
}

void AnswerEveryModal() {
  // Only the first call installs the backend, so the caption counts are never split across
  // backends.
  static bool set = false;
  if (set) return;
  ui::SetBackend(std::make_shared<AnswerAll>());
  set = true;
}

int ShownWithCaption(const std::wstring& caption) {
  auto found = Captions().find(caption);
  // A caption never shown gives 0.
  return found == Captions().end() ? 0 : found->second;
}

void Fail(const char* what, std::wstring_view detail) {
  std::fprintf(stderr, "fuzz: property broken: %s\n", what);
  if (!detail.empty()) std::fprintf(stderr, "  %s\n", WideToUtf8(detail).c_str());
  std::fflush(stderr);
  // Ends the process abnormally, so libFuzzer counts a crash and keeps the input.
  std::abort();
}

}  // namespace fuzz
