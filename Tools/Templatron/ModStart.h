// The mapping converter's start-up module: the whole run of the program (Main), the file name of a
// path, and the critical-error reporter that every part of the converter reports through.
//
// The program is "MS Office Mapping Converter": it takes the template path and the output path in
// double quotes on its command line, converts the template's document properties into a
// mapping-template XML file (ClsTemplate, ClsXml) and logs through the converter's log class
// (ClsLog) into "VIXOfficeLog.txt" beside the program when VIX_OFFICE_LOG is "ON".
//
// Exit status: 0 when the mapping file was written and no error was reported; 1 otherwise (wrong
// arguments, an Outlook template, a critical error, a partial conversion). A message box that
// cannot be shown does not change it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ClsLog;

namespace templatron {

// The program's title: the caption of all its message boxes.
inline constexpr wchar_t kTitle[] = L"MS Office Mapping Converter";

// An error raised inside the converter: its number (a COM failure's code as a signed number) and
// its description. Thrown, and caught where the converter reports it.
struct RunError {
  long number = 0;
  std::wstring description;
};
[[noreturn]] void Raise(long number, std::wstring description);
// A failed COM call: its code, and the description the object gave (else the system's text).
[[noreturn]] void RaiseFailure(long hr, std::wstring description);

class ModStart {
 public:
  // Creates the log class, which switches logging on or off for the run.
  ModStart();
  ~ModStart();
  ModStart(const ModStart&) = delete;
  ModStart& operator=(const ModStart&) = delete;

  // The start-up and the whole run for a command line (the text after the program name); returns
  // the exit status.
  int Main(const std::wstring& command);

  // The text after the last separator of a path ("\", and "/" as this platform's paths have it);
  // the whole path when it has none.
  static std::wstring GetFileName(std::wstring_view path);
  // The text after the last point of a file name; the whole name when it has none.
  static std::wstring GetExtension(std::wstring_view fileName);
  // The command line cut at every double quote (none for an empty line).
  static std::vector<std::wstring> SplitAtQuotes(std::wstring_view command);

  // The critical-error box (critical icon, OK, the title as caption) and the log's error line.
  void ReportCriticalError(const RunError& error, std::wstring_view procedure);

  ClsLog& Log() { return *log_; }
  bool ErrorReported() const { return errorReported_; }
  // Set by the conversion once the mapping file is saved.
  void SetMappingWritten() { mappingWritten_ = true; }
  bool MappingWritten() const { return mappingWritten_; }

 private:
  void ShowBox(const std::wstring& text, unsigned type);

  std::unique_ptr<ClsLog> log_;
  bool errorReported_ = false;
  bool mappingWritten_ = false;
};

// The command line as the converter reads it, rebuilt from a program's arguments (which arrive
// split, their quotes taken off): each argument in double quotes, one blank apart.
std::wstring CommandFromArguments(int argc, const char* const* argv);

}  // namespace templatron
