// What the fuzz targets share: the input as text, a private folder for the files a target reads,
// a backend that answers every modal, and the check that ends the run on a broken property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

// The largest input a target reads; a longer one is cut. The parsers have no length limit of their
// own, but a longer input finds nothing that a shorter one would not and makes the runs slow.
constexpr std::size_t kMaxInput = 64 * 1024;

// The bytes as wide text: UTF-8 sequences of one to four bytes give their code point, also the
// surrogates and the code points that XML refuses (a BSTR may hold them); any other byte gives
// U+FFFD. The input is cut at kMaxInput first.
std::wstring Text(const std::uint8_t* data, std::size_t size);
// The bytes as they are, cut at kMaxInput.
std::string_view Bytes(const std::uint8_t* data, std::size_t size);

// Splits the text at the first occurrence of the separator: the part before it into *head, the rest
// into *tail. Without the separator everything goes to *head.
void Split(std::wstring_view text, std::wstring_view separator, std::wstring* head, std::wstring* tail);

// A folder of the process's own (removed at exit), with native and Windows-style paths.
const std::string& Folder();
std::wstring WideFolder();  // ends with '/'
// Writes the bytes to the file below Folder() (replacing it) and returns its full wide path.
std::wstring WriteFile(const std::string& name, std::string_view bytes);

// Makes every message box answer with its default button and every dialog or picker end as
// cancelled, so that code which asks the user runs on; set once per process.
void AnswerEveryModal();
// How many boxes or dialogs with that caption have been shown since the process started.
int ShownWithCaption(const std::wstring& caption);

// Ends the run with a report when a property does not hold (libFuzzer keeps the input).
[[noreturn]] void Fail(const char* what, std::wstring_view detail = {});
inline void Check(bool ok, const char* what, std::wstring_view detail = {}) {
  if (!ok) Fail(what, detail);
}

}  // namespace fuzz

// The entry points libFuzzer calls, and that the corpus replay calls in the regular builds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
