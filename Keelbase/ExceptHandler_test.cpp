/*
 * Tests the process-wide error handler only through its public calls, against a headless UI
 * backend that records every message box and dialog and answers each one from a script the test
 * fills. Each test deletes any old instance and takes a fresh one, so the log, the logging flag,
 * the caption and the style never carry over from one test to the next. The log is read back by
 * letting the handler fill a list box, the way its dialog does. The tests cover log formatting and
 * its fallback, HRESULT mapping, the boxes, each kind of exception, and saving the log.
 */
#include "Keelbase/ExceptHandler.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/Headless.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"

namespace {
namespace except_handler_test {

namespace fs = std::filesystem;

// The box type used while Customize was never called or was reset: exclamation icon plus
// system-modal. System-modal is also added to a custom style.
constexpr UINT kDefaultBox = MB_ICONEXCLAMATION | MB_SYSTEMMODAL;

// Every test gets a fresh handler and a headless backend whose script it fills.
class HandlerTest : public ::testing::Test {
 protected:
  // Delete comes first in case an earlier suite left an instance behind. While the ScopedBackend
  // exists, every box and dialog goes to the script instead of the screen.
  void SetUp() override {
    CExceptHandler::Delete();
    handler_ = CExceptHandler::Instance();
    backend_ = std::make_shared<ui::HeadlessBackend>();
    scope_ = std::make_unique<ui::ScopedBackend>(backend_);
  }
  // The backend is uninstalled first and the instance is deleted after it, so no log survives into
  // the next test, even one that failed partway.
  void TearDown() override {
    scope_.reset();
    CExceptHandler::Delete();
  }

  // Answers the next box with OK and returns what it showed.
  void AnswerNextBox() { backend_->Then(ui::Step::Answer(ui::Expect::Any(), IDOK)); }
  // Throws instead of returning null, so a test that expected a box and got none fails with a
  // clear message rather than dereferencing null.
  const ui::ShownRecord& LastBox() const {
    const ui::ShownRecord* box = backend_->Last(ui::ShownKind::MessageBox);
    if (box == nullptr) throw std::runtime_error("no message box was shown");
    return *box;
  }
  // Uses the dialog's own control id and a fresh list box each time. An empty log reads back as
  // the single placeholder line.
  std::vector<std::wstring> LogLines() const {
    ui::ListBox list(ui::ControlKind::ListBox, IDC_ERROR_LIST, ui::Rect{});
    handler_->LogDisplay(list);
    return list.Entries();
  }
  // The three lines a handled failure logs after its first line. For example ("hub.cpp", 42, t)
  // gives "\t FILE: hub.cpp", "\t LINE #42", "\t TIME: t". The FILE form matches the library
  // string IDS_FILE_LINE.
  std::vector<std::wstring> Position(const wchar_t* file, int line, const wchar_t* time) const {
    return {std::wstring(L"\t FILE: ") + file, L"\t LINE #" + std::to_wstring(line), std::wstring(L"\t TIME: ") + time};
  }

  CExceptHandler* handler_ = nullptr;
  // Shared: the test keeps it to script answers and read records, while the scope keeps it
  // installed.
  std::shared_ptr<ui::HeadlessBackend> backend_;
  std::unique_ptr<ui::ScopedBackend> scope_;
};

// A text as a log line holds it: carriage returns and line feeds become blanks.
std::wstring Flat(std::wstring text) {
  for (wchar_t& c : text)
    if (c == L'\r' || c == L'\n') c = L' ';
  return text;
}

// `a` is taken by value so a brace list can be passed straight in; `b` is appended after it.
std::vector<std::wstring> Join(std::vector<std::wstring> a, const std::vector<std::wstring>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- Log lines -------------------------------------------------------------------------------------

TEST_F(HandlerTest, LogFormatsTypedArgumentsAndFlattensLineEnds) {
  // E_FAIL printed with %08lx gives "80004005". The trailing "\n" becomes a blank, so the stored
  // line ends in a space.
  handler_->Log(L"\tCode = %08lx\n", E_FAIL);
  // A std::wstring fills %s like a wide C string, and %% yields a single percent sign.
  handler_->Log(L"%s has %d parts, %.2f%% done", std::wstring(L"asm"), 3, 12.5);
  handler_->Log(L"first\r\nsecond");
  // "%-5s" pads "ab" on the right to five places and "%5s" pads "cd" on the left, giving "ab   |
  // cd|x".
  handler_->Log(L"%-5s|%5s|%c", L"ab", L"cd", L'x');
  EXPECT_EQ(LogLines(), (std::vector<std::wstring>{L"\tCode = 80004005 ", L"asm has 3 parts, 12.50% done",
                                                   L"first  second", L"ab   |   cd|x"}));
}

// Each of the first three calls stores the fallback line instead of throwing. The fourth is cut to
// 1,023 characters.
TEST_F(HandlerTest, LogNeverFailsOnABadFormatAndCapsLongLines) {
  handler_->Log(L"%d items", L"text");   // a text where a number belongs
  handler_->Log(L"%s and %s", L"one");   // an argument missing
  // A null format counts as one that cannot be filled.
  handler_->Log(nullptr);
  handler_->Log(L"%s", std::wstring(5000, L'y'));
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[static_cast<size_t>(i)], L"\t\t\t <<Unable to process error message info.>>");
  EXPECT_EQ(lines[3], std::wstring(1023, L'y'));
}

TEST_F(HandlerTest, EmptyLogDisplaysItsPlaceholder) {
  EXPECT_EQ(LogLines(), std::vector<std::wstring>{L"No Exceptions Logged(!)"});
}

// ---- HRESULT failures ------------------------------------------------------------------------------

struct HresultCase {
  const char* name;
  HRESULT hr;
  // The Win32 code whose system text the handler is expected to show for `hr`.
  DWORD win32;
};
// Cases print as their names, so that test names stay the same from run to run.
void PrintTo(const HresultCase& c, std::ostream* os) { *os << c.name; }

class HresultTest : public HandlerTest, public ::testing::WithParamInterface<HresultCase> {};

// Logging is off by default, so the failure is shown but leaves the log empty.
TEST_P(HresultTest, ShowsTheSystemTextOfTheMappedWin32Error) {
  AnswerNextBox();
  handler_->HandleError(GetParam().hr, L"hub.cpp", 42, L"Mon Dec 14 2026");
  const ui::ShownRecord& box = LastBox();
  EXPECT_EQ(box.text, SystemMessageTextWin32(GetParam().win32));
  EXPECT_EQ(box.caption, L"ERROR:");
  EXPECT_EQ(box.type, kDefaultBox);
  EXPECT_EQ(LogLines(), std::vector<std::wstring>{L"No Exceptions Logged(!)"}) << "logging is off by default";
}

// The table gives some distinct HRESULTs the same Win32 code, such as TypeMismatch and BadVarType.
// An HRESULT with no listed mapping, and even S_OK, falls back to the same code. The name
// generator turns each case name into the test name.
INSTANTIATE_TEST_SUITE_P(Codes, HresultTest,
                         ::testing::Values(HresultCase{"Pointer", E_POINTER, 487},
                                           HresultCase{"OutOfMemory", E_OUTOFMEMORY, 8},
                                           HresultCase{"InvalidArg", E_INVALIDARG, 87},
                                           HresultCase{"Handle", E_HANDLE, 6},
                                           HresultCase{"AccessDenied", E_ACCESSDENIED, 5},
                                           HresultCase{"Abort", E_ABORT, 995}, HresultCase{"Fail", E_FAIL, 31},
                                           HresultCase{"Unexpected", E_UNEXPECTED, 13},
                                           HresultCase{"BadIndex", DISP_E_BADINDEX, 1413},
                                           HresultCase{"Locked", DISP_E_ARRAYISLOCKED, 212},
                                           HresultCase{"Overflow", DISP_E_OVERFLOW, 534},
                                           HresultCase{"TypeMismatch", DISP_E_TYPEMISMATCH, 1804},
                                           HresultCase{"BadVarType", DISP_E_BADVARTYPE, 1804},
                                           HresultCase{"Exception", DISP_E_EXCEPTION, 1064},
                                           HresultCase{"Other", static_cast<HRESULT>(0x80041234u), 13},
                                           HresultCase{"Success", S_OK, 13}),
                         [](const auto& info) { return std::string(info.param.name); });

// With logging on, the system text comes first with its line ends turned into blanks, hence the
// two trailing spaces. The three position lines follow it.
TEST_F(HandlerTest, LoggedHresultFailureReadsBackInOrder) {
  handler_->EnableLog(true);
  AnswerNextBox();
  handler_->HandleError(E_ACCESSDENIED, L"hub.cpp", 42, L"Mon Dec 14 2026");
  EXPECT_EQ(LogLines(), Join({L"Access is denied.  "}, Position(L"hub.cpp", 42, L"Mon Dec 14 2026")));
}

// ---- The boxes -------------------------------------------------------------------------------------

TEST_F(HandlerTest, CustomisedCaptionAndStyleAreUsed) {
  // The second text is stored but never shown. System-modal is added to the given style.
  handler_->Customize(L"Hub", L"kept only", static_cast<int>(MB_ICONSTOP | MB_OKCANCEL));
  AnswerNextBox();
  handler_->DisplayMessage(L"Something failed");
  EXPECT_EQ(LastBox().caption, L"Hub");
  EXPECT_EQ(LastBox().text, L"Something failed");
  EXPECT_EQ(LastBox().type, MB_ICONSTOP | MB_OKCANCEL | MB_SYSTEMMODAL);

  // A null caption and a zero style bring back the defaults: "ERROR:" and the exclamation icon.
  handler_->Customize(nullptr, nullptr, 0);
  AnswerNextBox();
  handler_->DisplayMessage(L"again");
  EXPECT_EQ(LastBox().caption, L"ERROR:");
  EXPECT_EQ(LastBox().type, kDefaultBox);
}

// With no logged failure, ShowError falls back to a box and no dialog is opened.
TEST_F(HandlerTest, ShowErrorWithoutLoggedFailureShowsABox) {
  AnswerNextBox();
  handler_->ShowError();
  EXPECT_EQ(LastBox().text, L"No Exceptions Logged(!)");
  EXPECT_EQ(backend_->Last(ui::ShownKind::Dialog), nullptr);

  // Lines logged directly, outside a failure, do not count as a failure.
  handler_->Log(L"just a note");
  // A line logged directly sets no failure mark, so the dialog still stays closed.
  AnswerNextBox();
  handler_->ShowError();
  EXPECT_EQ(backend_->Last(ui::ShownKind::Dialog), nullptr);
}

// "before" was logged ahead of the failure's mark, but it still appears, because the dialog lists
// every line.
TEST_F(HandlerTest, ShowErrorAfterALoggedFailureShowsEveryLineInTheDialog) {
  handler_->EnableLog(true);
  handler_->Log(L"before");
  AnswerNextBox();
  handler_->HandleError(L"main.cpp", 7, L"build 1");
  // The step expects the log dialog by its id and caption and presses OK. A mismatch would be
  // recorded in Failures().
  backend_->Then(ui::Step::Press(ui::Expect::Dialog(IDD_ERROR_LOG, L"Error "), IDOK));
  handler_->ShowError();

  const ui::ShownRecord* dialog = backend_->Last(ui::ShownKind::Dialog);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->caption, L"Error ");
  EXPECT_EQ(dialog->dialogId, IDD_ERROR_LOG);
  EXPECT_EQ(dialog->geometry.width, 186);
  EXPECT_EQ(dialog->geometry.height, 209);
  const ui::ControlRecord* list = dialog->Control(IDC_ERROR_LIST);
  ASSERT_NE(list, nullptr);
  // The dialog's list box is a sorted one: every line is there, in its order.
  EXPECT_EQ(list->entries, (std::vector<std::wstring>{L"\t FILE: main.cpp", L"\t LINE #7", L"\t TIME: build 1",
                                                      L"before", L"Unidentified Exception thrown"}));
  // The dialog offers both OK and Cancel.
  EXPECT_NE(dialog->Control(IDOK), nullptr);
  EXPECT_NE(dialog->Control(IDCANCEL), nullptr);
  // An empty Failures() means every scripted step matched what was shown.
  EXPECT_TRUE(backend_->Failures().empty());
}

// ---- Each kind of failure ----------------------------------------------------------------------------

TEST_F(HandlerTest, UnidentifiedFailure) {
  // An exception of no known kind gives one fixed line in both the box and the log, followed in
  // the log by the position lines.
  handler_->EnableLog(true);
  AnswerNextBox();
  handler_->HandleError(L"a.cpp", 1, L"t");
  EXPECT_EQ(LastBox().text, L"Unidentified Exception thrown");
  EXPECT_EQ(LogLines(), Join({L"Unidentified Exception thrown"}, Position(L"a.cpp", 1, L"t")));
}

// The box text is the prefix, the heading, the system text and the code's description line, each
// joined by "\n"; the null suffix adds nothing. The log holds the heading, the position, the cause
// with its line ends flattened, and then the description.
TEST_F(HandlerTest, StructuredExceptionEndsWithTheCodesDescription) {
  handler_->EnableLog(true);
  AnswerNextBox();
  handler_->HandleError(CSEHexception(0xC0000005u), L"seh.cpp", 9, L"t", L"In Open: ", nullptr);
  const std::wstring line =
      L"\t EXCEPTION_ACCESS_VIOLATION:  The thread tried to read from or write to a virtual address for which it "
      L"does not have the appropriate access.";
  const std::wstring system = SystemMessageTextWin32(0xC0000005u);
  EXPECT_EQ(LastBox().text, L"In Open: Win32 Structured Exception thrown:\n" + system + L"\n" + line);
  EXPECT_EQ(LogLines(), Join(Join({L"Win32 Structured Exception thrown:"}, Position(L"seh.cpp", 9, L"t")),
                             {Flat(L"\t Cause = " + system), line}));
}

// Each code's description is the last part of the box text, just before the suffix. The substring
// takes the line plus the six characters of " (end)". A code outside the known set gets the
// generic line.
TEST_F(HandlerTest, StructuredExceptionCodesHaveTheirLines) {
  struct {
    std::uint32_t code;
    std::wstring line;
  } cases[] = {
      {0xC00000FDu, L"\t EXCEPTION_STACK_OVERFLOW:  The thread used up its stack."},
      {0xC0000094u,
       L"\t EXCEPTION_INT_DIVIDE_BY_ZERO:  The thread tried to divide an integer value by an integer divisor of "
       L"zero."},
      {0x80000001u,
       L"\t EXCEPTION_GUARD_PAGE:  A very deep and not well documented Windows Memory Management error has occured."},
      {0xC0000008u,
       L"\t EXCEPTION_INVALID_HANDLE:  A very deep and not well documented Windows Memory Management error has "
       L"occured."},
      {0x12345678u, L"\t Unknown Win32 Exception Code"},
  };
  for (const auto& c : cases) {
    AnswerNextBox();
    handler_->HandleError(CSEHexception(c.code), L"f", 1, L"t", nullptr, L" (end)");
    const std::wstring& text = LastBox().text;
    EXPECT_EQ(text.substr(text.size() - c.line.size() - 6), c.line + L" (end)");
  }
  // A default-constructed CSEHexception carries 0, and assignment copies the number.
  CSEHexception copy;
  EXPECT_EQ(copy.getSeHNumber(), 0u);
  copy = CSEHexception(7);
  EXPECT_EQ(copy.getSeHNumber(), 7u);
}

// The box joins the prefix, the heading and the meaning with "\n", then adds a blank line and the
// suffix. The log adds lines for the code, the meaning (whose "\n" is flattened to a blank) and
// the empty source and description.
TEST_F(HandlerTest, ComErrorShowsMeaningSourceAndDescription) {
  handler_->EnableLog(true);
  AnswerNextBox();
  const _com_error error(E_FAIL);
  handler_->HandleError(error, L"com.cpp", 3, L"t", L"Pre", L"Post");
  const std::wstring meaning = error.ErrorMessage();
  EXPECT_EQ(LastBox().text,
            L"Pre\n_com_error Exception thrown for classes generated by #import\n" + meaning + L"\n\n" + L"Post");
  EXPECT_EQ(LogLines(), Join(Join({L"_com_error Exception thrown for classes generated by #import"},
                                  Position(L"com.cpp", 3, L"t")),
                             {L"\tCode = 80004005 ", Flat(L"\tCode meaning = " + meaning + L"\n"), L"\tSource =  ",
                              L"\tDescription =  "}));
}

// This kind shows itself: the caption is the program file's base name and the icon is a warning,
// whatever Customize set. The handler still logs the message and the position.
TEST_F(HandlerTest, PdmExceptionShowsItselfCaptionedWithTheApplication) {
  handler_->EnableLog(true);
  AnswerNextBox();
  CPdmException error(L"The part is checked out.");
  handler_->HandleError(error, L"pdm.cpp", 5, L"t");
  EXPECT_EQ(LastBox().text, L"The part is checked out.");
  EXPECT_EQ(LastBox().caption, PathFindBaseName(GetProgramFilePath()));
  EXPECT_EQ(LastBox().type, MB_SYSTEMMODAL | MB_ICONWARNING);
  EXPECT_EQ(LogLines(), Join({L"The part is checked out."}, Position(L"pdm.cpp", 5, L"t")));

  // Copy assignment replaces the message "other" with the original's text.
  CPdmException copy(L"other");
  copy = error;
  std::wstring message;
  copy.GetMessageW(message);
  EXPECT_EQ(message, L"The part is checked out.");
}

// Building from a library string id loads the text without showing anything.
TEST_F(HandlerTest, PdmExceptionFromTheLibrarysStrings) {
  std::wstring message;
  CPdmException(IDS_NO_SAFEARRAY).GetMessageW(message);
  EXPECT_EQ(message, L"Unable to create safearray.");
  EXPECT_EQ(backend_->Last(ui::ShownKind::MessageBox), nullptr);

  // A string that needs arguments, or none at all: reported, and the message stays empty.
  for (UINT id : {IDS_FILE_LINE, 9999u}) {
    AnswerNextBox();
    CPdmException(id).GetMessageW(message);
    EXPECT_EQ(message, L"");
    EXPECT_NE(LastBox().text.find(std::to_wstring(id)), std::wstring::npos);
  }
}

struct FrameworkCase {
  const char* name;
  // Builds on the heap, because the handler deletes a framework exception once it is handled.
  std::function<CException*()> make;
  std::wstring message;                   // between the prefix and the suffix
  std::vector<std::wstring> kindLines;    // after FILE, LINE, TIME
  // The class name placed into the IDS_MFC_EXCEPTION heading of the first log line.
  std::wstring className;
};
// Cases print as their names, so that test names stay the same from run to run.
void PrintTo(const FrameworkCase& c, std::ostream* os) { *os << c.name; }

class FrameworkTest : public HandlerTest, public ::testing::WithParamInterface<FrameworkCase> {};

// The box is the message framed by "<" and ">". The log holds the heading, the position lines and
// the kind's own lines.
TEST_P(FrameworkTest, MessageAndLinesOfEachKind) {
  handler_->EnableLog(true);
  AnswerNextBox();
  handler_->HandleError(GetParam().make(), L"mfc.cpp", 11, L"t", L"<", L">");
  EXPECT_EQ(LastBox().text, L"<" + GetParam().message + L">");
  EXPECT_EQ(LogLines(), Join(Join({L"MFC Exception(" + GetParam().className + L") thrown:"},
                                  Position(L"mfc.cpp", 11, L"t")),
                             GetParam().kindLines));
}

// Cause 99 falls back to "Unrecognized Cause (Unknown.)". The database box repeats the error text
// before its STRERROR and ORIGIN lines, while the log also gets RETCODE. The OLE box keeps the
// system text's line end, but its log line flattens it, and SCODE prints E_ACCESSDENIED as signed
// decimal. The dispatch code 0x201 is logged as 513.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FrameworkTest,
    ::testing::Values(
        FrameworkCase{"File", [] { return new CFileException(CFileException::accessDenied); },
                      L"\t Cause = AccessDenied (The file could not be accessed.)",
                      {L"\t Cause = AccessDenied (The file could not be accessed.)"}, L"CFileException"},
        FrameworkCase{"FileUnknownCause", [] { return new CFileException(99); },
                      L"\t Cause = Unrecognized Cause (Unknown.)", {L"\t Cause = Unrecognized Cause (Unknown.)"},
                      L"CFileException"},
        FrameworkCase{"Archive", [] { return new CArchiveException(CArchiveException::badSchema); },
                      L"\t Cause = BadSchema (Tried to read an object with a different version of the class).",
                      {L"\t Cause = \t BadSchema (Tried to read an object with a different version of the class)."},
                      L"CArchiveException"},
        FrameworkCase{"Database", [] { return new CDBException(-1, L"Table missing", L"State:42S02"); },
                      L"Table missing\n\t STRERROR:\t Table missing\n\t ORIGIN:\t State:42S02",
                      {L"\t RETCODE:\t -1", L"\t STRERROR:\t Table missing", L"\t ORIGIN:\t State:42S02"},
                      L"CDBException"},
        FrameworkCase{"Ole", [] { return new COleException(E_ACCESSDENIED); }, L"Access is denied.\r\n",
                      {L"\t SCODE = \t -2147024891", L"\t Cause = \t Access is denied.  "}, L"COleException"},
        FrameworkCase{"Dispatch",
                      [] { return new COleDispatchException(0x201, L"Bad call", L"help.hlp", 17, L"Excel"); },
                      L"Bad call",
                      {L"\t IDispatchErr:\t 513", L"\t Descrip.:\t Bad call", L"\t HlpFile:\t help.hlp",
                       L"\t HlpContext:\t 17", L"\t Application:\t Excel"},
                      L"COleDispatchException"}),
    [](const auto& info) { return std::string(info.param.name); });

// An exception that tells when it is deleted, and can fail while it is described.
class ProbeException : public CException {
 public:
  // Mode 0 describes itself as "probe". Modes 1, 2 and 3 throw an int, a structured exception and
  // a heap framework exception. Mode 4 sets the text but returns false.
  ProbeException(bool* deleted, int mode) : deleted_(deleted), mode_(mode) {}
  // Sets the test's flag, so the test can see that the handler destroyed it.
  ~ProbeException() override { *deleted_ = true; }
  bool GetErrorMessage(std::wstring& message) const override {
    if (mode_ == 1) throw 42;
    if (mode_ == 2) throw CSEHexception(0xC0000005u);
    if (mode_ == 3) throw new CFileException(CFileException::genericException);
    message = L"probe";
    return mode_ != 4;
  }

 private:
  bool* deleted_;
  int mode_;
};

// A heap exception is destroyed after its box is shown, and its text fills the box.
TEST_F(HandlerTest, FrameworkExceptionIsDeletedOnceHandled) {
  bool deleted = false;
  AnswerNextBox();
  handler_->HandleError(new ProbeException(&deleted, 0), L"f", 1, L"t");
  EXPECT_TRUE(deleted);
  EXPECT_EQ(LastBox().text, L"probe");

  // One on the stack is left alone.
  bool stackDeleted = false;
  {
    ProbeException onStack(&stackDeleted, 0);
    // With m_bAutoDelete cleared, handling leaves the object alive, as the flag check proves.
    onStack.m_bAutoDelete = false;
    AnswerNextBox();
    handler_->HandleError(&onStack, L"f", 1, L"t");
    EXPECT_FALSE(stackDeleted);
  }
}

// When GetErrorMessage returns false, the prefix is dropped, only the suffix is shown, nothing is
// logged, and the exception is still destroyed.
TEST_F(HandlerTest, FrameworkExceptionWithoutMessageShowsTheSuffixAndLogsNothing) {
  handler_->EnableLog(true);
  bool deleted = false;
  AnswerNextBox();
  handler_->HandleError(new ProbeException(&deleted, 4), L"f", 1, L"t", L"prefix ", L"suffix");
  EXPECT_EQ(LastBox().text, L"suffix");
  EXPECT_EQ(LogLines(), std::vector<std::wstring>{L"No Exceptions Logged(!)"});
  EXPECT_TRUE(deleted);
}

// Each kind of throw while the exception is being described gets its own text as the last log
// line. The box shows only the prefix and "\n", and the exception is still destroyed. Mode 3
// proves that a heap framework exception thrown here is caught as well.
TEST_F(HandlerTest, FailureWhileDescribingIsReportedByItsKind) {
  handler_->EnableLog(true);
  const std::pair<int, std::wstring> cases[] = {
      {1, L"Unidentified Exception was generated during logging of MFC Exception"},
      {2, L"Win32 Exception was generated during logging of MFC Exception"},
      {3, L"MFC Exception was generated during logging of MFC Exception"},
  };
  for (const auto& [mode, text] : cases) {
    bool deleted = false;
    AnswerNextBox();
    handler_->HandleError(new ProbeException(&deleted, mode), L"f", 1, L"t", L"pre", L"post");
    EXPECT_EQ(LastBox().text, L"pre\n");
    EXPECT_EQ(LogLines().back(), text);
    EXPECT_TRUE(deleted);
  }
}

class FailingPdmException : public CPdmException {
 public:
  FailingPdmException() : CPdmException(std::wstring(L"never shown")) {}
  // Throws a structured exception, so the handler's attempt to let the exception show itself
  // fails.
  void DisplayError() override { throw CSEHexception(0xC0000094u); }
};

// The handler falls back to its own box with the default caption, and logs the failure text last.
TEST_F(HandlerTest, PdmExceptionThatCannotShowItselfIsReplacedByTheFailureText) {
  handler_->EnableLog(true);
  FailingPdmException error;
  AnswerNextBox();
  handler_->HandleError(error, L"f", 1, L"t");
  EXPECT_EQ(LastBox().text, L"Win32 Exception was generated during logging of CPdmException Exception");
  EXPECT_EQ(LastBox().caption, L"ERROR:");
  EXPECT_EQ(LogLines().back(), L"Win32 Exception was generated during logging of CPdmException Exception");
}

// ---- Saving the log --------------------------------------------------------------------------------

class SaveTest : public HandlerTest {
 protected:
  // One directory for each process and test name keeps runs apart. remove_all clears anything a
  // crashed run left behind.
  void SetUp() override {
    HandlerTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("keelbase-log-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // The error_code overload keeps cleanup from throwing in TearDown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    HandlerTest::TearDown();
  }
  // Reads raw bytes, so the encoding and the line ends are checked exactly.
  std::string Read(const fs::path& p) {
    std::string bytes;
    EXPECT_TRUE(ReadFileBytes(Utf8ToWide(p.string()), &bytes));
    return bytes;
  }
  fs::path dir_;
};

// Unlike logged lines, the placeholder is written without a trailing "\n".
TEST_F(SaveTest, EmptyLogSavesThePlaceholderWithoutLineEnd) {
  const fs::path file = dir_ / "log.txt";
  EXPECT_TRUE(handler_->LogSaveToFile(Utf8ToWide(file.string()).c_str()));
  EXPECT_EQ(Read(file), "No Exceptions Logged(!)");
}

// The old 500-byte file is fully replaced. "ä" is written as the two UTF-8 bytes C3 A4.
TEST_F(SaveTest, EachLineEndsWithALineFeedAndAnOldFileIsReplaced) {
  const fs::path file = dir_ / "log.txt";
  ASSERT_TRUE(WriteFileBytes(Utf8ToWide(file.string()), std::string(500, 'o')));
  handler_->Log(L"first %d", 1);
  handler_->Log(L"zweite Zeile \u00e4");
  EXPECT_TRUE(handler_->LogSaveToFile(Utf8ToWide(file.string()).c_str()));
  EXPECT_EQ(Read(file), "first 1\nzweite Zeile \xC3\xA4\n");
}

// A path in a missing directory gives false, and the directory is not created on the way. A null
// path also gives false.
TEST_F(SaveTest, FileThatCannotBeCreatedGivesFalseAndLeavesNothing) {
  handler_->Log(L"line");
  EXPECT_FALSE(handler_->LogSaveToFile(Utf8ToWide((dir_ / "missing" / "log.txt").string()).c_str()));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_FALSE(handler_->LogSaveToFile(nullptr));

  const fs::path locked = dir_ / "locked.txt";
  ASSERT_TRUE(WriteFileBytes(Utf8ToWide(locked.string()), "keep"));
  ASSERT_TRUE(SetFileAttributes(Utf8ToWide(locked.string()), FILE_ATTRIBUTE_READONLY));
  // A read-only target gives false and keeps its old contents.
  EXPECT_FALSE(handler_->LogSaveToFile(Utf8ToWide(locked.string()).c_str()));
  EXPECT_EQ(Read(locked), "keep");
  // Clears read-only so that TearDown's remove_all can delete the file.
  SetFileAttributes(Utf8ToWide(locked.string()), FILE_ATTRIBUTE_NORMAL);
  // A count of 1 means only locked.txt is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary file is left";
}

// Delete drops the log along with the instance, so "old" is gone from the new one.
TEST_F(SaveTest, DeletedHandlerStartsWithAnEmptyLog) {
  handler_->Log(L"old");
  CExceptHandler::Delete();
  handler_ = CExceptHandler::Instance();
  const fs::path file = dir_ / "log.txt";
  EXPECT_TRUE(handler_->LogSaveToFile(Utf8ToWide(file.string()).c_str()));
  EXPECT_EQ(Read(file), "No Exceptions Logged(!)");
}

// ---- Helpers -----------------------------------------------------------------------------------------

TEST(ResUtil, InterfaceErrorsAndStrings) {
  // MakeErrHresult ORs `n` into 0x80040000: 1 gives 0x80040001, and 0x200 gives 0x80040200.
  EXPECT_EQ(CResUtil::MakeErrHresult(1), static_cast<HRESULT>(0x80040001u));
  EXPECT_EQ(CResUtil::MakeErrHresult(0x200), static_cast<HRESULT>(0x80040200u));
  EXPECT_EQ(CResUtil::LoadStringW(IDS_MFC_EXCEPTION), L"MFC Exception(%s) thrown:");
  EXPECT_EQ(CResUtil::LoadStringW(IDS_NO_REGISTRY_KEY), L"\"Unable to open registry key %s\"");
  EXPECT_EQ(CResUtil::LoadStringW(IDS_BAD_WHEREUSED_ARRAY),
            L"Incorrectly dimensioned array in where-used variant argument.");
  // Id 1 has no string, so the result is empty.
  EXPECT_EQ(CResUtil::LoadStringW(1), L"");
}

}  // namespace except_handler_test
}  // namespace
