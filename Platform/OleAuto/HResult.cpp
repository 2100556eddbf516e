// The system's message texts for the codes the suite meets.
#include "HResult.h"

namespace {

// One code paired with the static text the tables hand out; entries are matched by exact equality
// of the 32-bit code.
struct MessageEntry {
  std::uint32_t code;
  const wchar_t* text;
};

// Texts of Win32 error codes (also reached through HRESULT_FROM_WIN32).
constexpr MessageEntry kWin32Messages[] = {
    {0, L"The operation completed successfully."},
    {1, L"Incorrect function."},
    {2, L"The system cannot find the file specified."},
    {3, L"The system cannot find the path specified."},
    {5, L"Access is denied."},
    {6, L"The handle is invalid."},
    {8, L"Not enough memory resources are available to process this command."},
    {11, L"An attempt was made to load a program with an incorrect format."},
    {13, L"The data is invalid."},
    {14, L"Not enough memory resources are available to complete this operation."},
    {17, L"The system cannot move the file to a different disk drive."},
    {18, L"There are no more files."},
    {31, L"A device attached to the system is not functioning."},
    {32, L"The process cannot access the file because it is being used by another process."},
    {38, L"Reached the end of the file."},
    {50, L"The request is not supported."},
    {53, L"The network path was not found."},
    {80, L"The file exists."},
    {87, L"The parameter is incorrect."},
    {112, L"There is not enough space on the disk."},
    {122, L"The data area passed to a system call is too small."},
    {123, L"The filename, directory name, or volume label syntax is incorrect."},
    {145, L"The directory is not empty."},
    {183, L"Cannot create a file when that file already exists."},
    {193, L"%1 is not a valid Win32 application."},
    {203, L"The system could not find the environment option that was entered."},
    {212, L"The segment is locked and cannot be reallocated."},
    {234, L"More data is available."},
    {258, L"The wait operation timed out."},
    {259, L"No more data is available."},
    {267, L"The directory name is invalid."},
    {487, L"Attempt to access invalid address."},
    {534, L"Arithmetic result exceeded 32 bits."},
    {995, L"The I/O operation has been aborted because of either a thread exit or an application request."},
    {1012, L"The configuration registry key could not be read."},
    {1013, L"The configuration registry key could not be written."},
    {1015, L"The registry is corrupted. The structure of one of the files containing registry data is corrupted, or "
           L"the system's memory image of the file is corrupted, or the file could not be recovered because the "
           L"alternate copy or log was absent or corrupted."},
    {1018, L"Illegal operation attempted on a registry key that has been marked for deletion."},
    {1064, L"An exception occurred in the service when handling the control request."},
    {1155, L"No application is associated with the specified file for this operation."},
    {1223, L"The operation was canceled by the user."},
    {1413, L"Invalid index."},
    {1460, L"This operation returned because the timeout period expired."},
    {1804, L"The specified datatype is invalid."},
};

// Texts of HRESULTs outside FACILITY_WIN32.
constexpr MessageEntry kHresultMessages[] = {
    {0x80004001u, L"Not implemented"},
    {0x80004002u, L"No such interface supported"},
    {0x80004003u, L"Invalid pointer"},
    {0x80004004u, L"Operation aborted"},
    {0x80004005u, L"Unspecified error"},
    {0x8000FFFFu, L"Catastrophic failure"},
    {0x80020001u, L"Unknown interface."},
    {0x80020003u, L"Member not found."},
    {0x80020004u, L"Parameter not found."},
    {0x80020005u, L"Type mismatch."},
    {0x80020006u, L"Unknown name."},
    {0x80020007u, L"No named arguments."},
    {0x80020008u, L"Bad variable type."},
    {0x80020009u, L"Exception occurred."},
    {0x8002000Au, L"Out of present range."},
    {0x8002000Bu, L"Invalid index."},
    {0x8002000Cu, L"Unknown language."},
    {0x8002000Du, L"Memory is locked."},
    {0x8002000Eu, L"Invalid number of parameters."},
    {0x8002000Fu, L"Parameter not optional."},
    {0x80020011u, L"Does not support a collection."},
    {0x80020012u, L"Division by zero."},
    {0x8002802Bu, L"Element not found."},
    {0x80040110u, L"Class does not support aggregation (or class object is remote)"},
    {0x80040111u, L"ClassFactory cannot supply requested class"},
    {0x80040150u, L"Could not read key from registry"},
    {0x80040151u, L"Could not write key to registry"},
    {0x80040154u, L"Class not registered"},
    {0x80040155u, L"Interface not registered"},
    {0x800401E3u, L"Operation unavailable"},
    {0x800401F0u, L"CoInitialize has not been called."},
    {0x800401F3u, L"Invalid class string"},
    {0x800401FDu, L"Object is not connected to server"},
    {0x80010001u, L"The call was rejected by the callee."},
    {0x80010106u, L"Cannot change thread mode after it is set."},
    {0x8001010Eu, L"The application called an interface that was marshalled for a different thread."},
    {0x80080005u, L"Server execution failed"},
};

// Scans the table in order and the first equal code wins, so a duplicate later entry would never
// be reached. CR LF is appended to match the form the header promises. An empty string is the only
// signal for an unknown code, and callers must test for it rather than for an error.
std::wstring Lookup(const MessageEntry* begin, const MessageEntry* end, std::uint32_t code) {
  for (const MessageEntry* e = begin; e != end; ++e)
    if (e->code == code) return std::wstring(e->text) + L"\r\n";
  return std::wstring();
}

}  // namespace

// The code is looked up exactly as given, with no masking, so a value above 0xFFFF never matches
// this table.
std::wstring SystemMessageTextWin32(DWORD err) {
  return Lookup(std::begin(kWin32Messages), std::end(kWin32Messages), err);
}

std::wstring SystemMessageText(HRESULT hr) {
  // The unsigned view makes every failure code compare as a large value: E_FAIL (0x80004005) is
  // far above 0xFFFF and skips the next test.
  const auto code = static_cast<std::uint32_t>(hr);
  // Small non-negative values are Win32 error codes, as the system reads them.
  if (code <= 0xFFFF) return SystemMessageTextWin32(code);
  // Only the low 16 bits are kept as the Win32 code. For example, E_ACCESSDENIED (0x80070005) has
  // facility 7 and code 5, and yields the access-denied text. A success code with facility 7 skips
  // this branch.
  if (FAILED(hr) && HRESULT_FACILITY(hr) == FACILITY_WIN32) return SystemMessageTextWin32(HRESULT_CODE(hr));
  // Everything else, such as FACILITY_ITF errors and dispatch errors, is matched on its full
  // 32-bit value: CO_E_CLASSSTRING (0x800401F3) finds its entry, and any code outside the table
  // gives the empty text.
  return Lookup(std::begin(kHresultMessages), std::end(kHresultMessages), code);
}
