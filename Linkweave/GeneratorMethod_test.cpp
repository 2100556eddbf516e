// The generator objects' trace files and the skeleton their methods run in: trace lines, failure
// codes and the error information left for the caller.
#include "Linkweave/GeneratorMethod.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Linkweave/testsupport/LinkweaveTestSupport.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Process.h"
#include "Platform/Win/testsupport/TestForeignFiles.h"

using linkweave_test::PrintTo;
using linkweave_test::TempFolder;

namespace {
namespace generator_method_test {

// Reads the whole file as bytes, so UTF-8 output is compared exactly; a missing file reads as an
// empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using linkweave_test::TmpVariable;

// The base name that Open formats from "_%d_%d" for this process and thread.
std::string BaseName() {
  return "LinkweaveLog_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetCurrentThreadId());
}

TEST(CGeneratorTrace, FolderIsTmpWithOneSeparatorAndWrenlox) {
  EXPECT_EQ(CGeneratorTrace::FolderFor(L"/tmp/x"), L"/tmp/x/Wrenlox/");
  EXPECT_EQ(CGeneratorTrace::FolderFor(L"/tmp/x/"), L"/tmp/x/Wrenlox/");
  // A trailing backslash counts as a separator, so no slash is added before Wrenlox.
  EXPECT_EQ(CGeneratorTrace::FolderFor(L"C:\\Temp\\"), L"C:\\Temp\\Wrenlox/");
}

TEST(CGeneratorTrace, EachObjectOfAThreadGetsAFileOfItsOwn) {
  TempFolder tmp("linkweave-trace");
  std::filesystem::create_directory(tmp.path() + "/Wrenlox");
  TmpVariable env(tmp.wpath());
  std::string folder = tmp.path() + "/Wrenlox/";
  // Planting _1 makes the third trace move on to _2, which shows that numbering searches for a
  // free name.
  std::filesystem::path leftOver = folder + BaseName() + "_1.txt";
  std::ofstream(leftOver) << "left by an earlier process";

  CGeneratorTrace first, second, third;
  first.Open();
  second.Open();
  third.Open();
  // The plain name comes first, then the numbered names starting at _0.
  EXPECT_EQ(first.Path(), folder + BaseName() + ".txt");
  EXPECT_EQ(second.Path(), folder + BaseName() + "_0.txt");
  EXPECT_EQ(third.Path(), folder + BaseName() + "_2.txt");  // the existing _1 is never overwritten
  EXPECT_EQ(ReadFile(leftOver.string()), "left by an earlier process");
}

// The trace folder lies in the temporary folder, which is everybody's: a link or another user's
// file under a trace name is skipped, never written through, and a folder that is not the user's
// alone gets no trace at all.
TEST(CGeneratorTrace, PlantedNamesAreSkippedAndASharedTraceFolderGetsNoTrace) {
  TempFolder tmp("linkweave-trace");
  const std::string folder = tmp.path() + "/Wrenlox";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  TmpVariable env(tmp.wpath());
  const std::string target = tmp.path() + "/precious.txt";
  std::ofstream(target) << "precious";
  // A link under the first trace name points at a file outside the folder; Open must pass over it,
  // and the target must keep its text.
  ASSERT_EQ(::symlink(target.c_str(), (folder + "/" + BaseName() + ".txt").c_str()), 0);
  // MakeForeignFile reports whether it could make a file owned by someone else; when it could not,
  // _0 stays free.
  const bool foreign = testforeign::MakeForeignFile(folder + "/" + BaseName() + "_0.txt", "theirs");
  {
    CGeneratorTrace trace;
    trace.Open();
    ASSERT_TRUE(trace.IsOpen());
    // The link holds the plain name and the foreign file (if any) holds _0, so the trace gets _0
    // or _1.
    EXPECT_EQ(trace.Path(), folder + "/" + BaseName() + (foreign ? "_1.txt" : "_0.txt"));
    trace.WriteLine(L"mine");
  }
  EXPECT_EQ(ReadFile(target), "precious");
  if (foreign) {
    EXPECT_EQ(ReadFile(folder + "/" + BaseName() + "_0.txt"), "theirs");
  }

  // Counts the folder's entries, so the checks below can show that refused opens created nothing.
  const auto entries = [&] {
    return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
  };
  const auto before = entries();
  // World-writable, sticky world-writable and group-writable modes are each refused.
  for (mode_t mode : {0777u, 01777u, 0775u}) {
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    CGeneratorTrace trace;
    trace.Open();
    EXPECT_FALSE(trace.IsOpen()) << mode;
  }
  // The mode goes back to owner-only before the ownership and link cases, so each of those differs
  // from a valid folder in one respect only.
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  // Giving the folder away may need privileges, so this case runs only when GiveAway succeeds.
  if (testforeign::GiveAway(folder)) {
    CGeneratorTrace trace;
    trace.Open();
    EXPECT_FALSE(trace.IsOpen()) << "a folder of another user";
  }
  // "Wrenlox" planted as a link, even to a folder of the user's own.
  TempFolder other("linkweave-trace-link");
  // TMP now names a folder whose Wrenlox entry is a link to the valid folder, and following that
  // link is refused.
  ASSERT_EQ(::symlink(folder.c_str(), (other.path() + "/Wrenlox").c_str()), 0);
  TmpVariable linked(other.wpath());
  CGeneratorTrace trace;
  trace.Open();
  EXPECT_FALSE(trace.IsOpen());
  // None of the refused opens added an entry to the real trace folder.
  EXPECT_EQ(entries(), before);
}

TEST(CGeneratorTrace, NoFolderOrNoTmpMeansNoTrace) {
  TempFolder tmp("linkweave-trace");
  {
    TmpVariable env(tmp.wpath());
    CGeneratorTrace trace;
    trace.Open();
    EXPECT_FALSE(trace.IsOpen());
    // Writing without a file does nothing and raises no error.
    trace.WriteLine(L"nothing");
  }
  {
    // TMP is unset for this scope.
    TmpVariable env(std::nullopt);
    CGeneratorTrace trace;
    trace.Open();
    EXPECT_FALSE(trace.IsOpen());
  }
  // Neither case created a folder or a file under TMP.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

class GeneratorMethodTest : public linkweave_test::LinkweaveTest {
 protected:
  void SetUp() override {
    LinkweaveTest::SetUp();
    std::filesystem::create_directory(tmp_.path() + "/Wrenlox");
    // Here TMP ends in a separator, so FolderFor adds none.
    env_ = std::make_unique<TmpVariable>(tmp_.wpath() + L"/");
    trace_.Open();
    ASSERT_TRUE(trace_.IsOpen());
  }
  void TearDown() override {
    env_.reset();
    LinkweaveTest::TearDown();
  }
  // Flushes first, because text below 64 KiB is still held in memory.
  std::string Trace() {
    trace_.Flush();
    return ReadFile(trace_.Path());
  }

  TempFolder tmp_{"linkweave-method"};
  std::unique_ptr<TmpVariable> env_;
  CGeneratorTrace trace_;
};

TEST_F(GeneratorMethodTest, TracesTheCallAndItsArguments) {
  _bstr_t name(L"asm.asm");
  HRESULT hr = RunGeneratorMethod(&trace_, L"IDependencyGen1", L"AddFile",
                                  {TraceText(name.GetBSTR()), TraceText(nullptr), TraceNumber(VARIANT_TRUE),
                                   TraceNumber(1), TraceReal(2.5), TraceReal(1.0 / 3)},
                                  [] { return S_OK; });
  EXPECT_EQ(hr, S_OK);
  // VARIANT_TRUE traces as -1, and 1.0/3 traces as 0.333333 because %g keeps six significant
  // digits.
  EXPECT_EQ(Trace(), "#### IDependencyGen1::AddFile\nasm.asm\nNULL\n-1\n1\n2.5\n0.333333\n");
}

TEST_F(GeneratorMethodTest, TheTraceIsUtf8Text) {
  _bstr_t name(L"\u00c4rger \u20ac\U0001F600.prt");
  EXPECT_EQ(RunGeneratorMethod(&trace_, L"IDependencyGen1", L"AddFile", {TraceText(name.GetBSTR())},
                               [] { return S_OK; }),
            S_OK);
  // Ä takes two bytes and € three; the emoji, a surrogate pair in the BSTR, takes four, so the
  // conversion joins the pair.
  EXPECT_EQ(Trace(), "#### IDependencyGen1::AddFile\n\xC3\x84rger \xE2\x82\xAC\xF0\x9F\x98\x80.prt\n");
}

TEST_F(GeneratorMethodTest, ADetectedFailureReturnsItsCodeAndLeavesErrorInformation) {
  HRESULT hr = RunGeneratorMethod(&trace_, L"IDependencyGen1", L"AddCadLink", {L"a.prt"}, []() -> HRESULT {
    RaiseGeneratorError(E_NO_PARENT_FILE, L"Parent file a.prt is not defined.");
  });
  // E_NO_PARENT_FILE maps to 0x80040002, which the trace prints as -2147221502.
  EXPECT_EQ(hr, static_cast<HRESULT>(0x80040002u));
  ComPtr<IErrorInfo> info;
  // This reads the object that RaiseComError left with SetErrorInfo; GetErrorInfo also clears it
  // from the thread.
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  BSTR description = nullptr, source = nullptr;
  GUID iid{};
  info->GetDescription(&description);
  info->GetSource(&source);
  info->GetGUID(&iid);
  // false attaches the returned strings, so each one is freed exactly once.
  _bstr_t d(description, false), s(source, false);
  EXPECT_EQ(d.str(), L"Parent file a.prt is not defined.");
  EXPECT_EQ(s.str(), L"Linkweave.DependencyGen1");
  EXPECT_EQ(iid, IID_IDependencyGen1);
  EXPECT_EQ(Trace(),
            "#### IDependencyGen1::AddCadLink\na.prt\nERROR: catch (_com_error& err)\n-2147221502 - Parent file a.prt "
            "is not defined.\n");
}

TEST_F(GeneratorMethodTest, ComErrorsWithoutDescriptionAndOtherFailures) {
  // _com_issue_error carries no error object, so the trace shows " -  NULL".
  EXPECT_EQ(RunGeneratorMethod(&trace_, L"IDependencyGen", L"LinkDocs", {},
                               []() -> HRESULT { _com_issue_error(E_POINTER); }),
            E_POINTER);
  // A non-COM exception yields only the catch(...) line and E_FAIL.
  EXPECT_EQ(RunGeneratorMethod(&trace_, L"IDependencyGen", L"AddFile", {},
                               []() -> HRESULT { throw std::runtime_error("unexpected"); }),
            E_FAIL);
  EXPECT_EQ(Trace(),
            "#### IDependencyGen::LinkDocs\nERROR: catch (_com_error& err)\n-2147467261 -  NULL\n"
            "#### IDependencyGen::AddFile\nERROR: catch(...)\n");
}

TEST_F(GeneratorMethodTest, WithoutTraceTheResultsAreTheSame) {
  // Without a trace the HRESULTs are the same; only the writing is skipped.
  EXPECT_EQ(RunGeneratorMethod(nullptr, L"IDependencyGen1", L"AddFile", {L"x"},
                               []() -> HRESULT { RaiseGeneratorError(E_WRONG_FILE_NAME, L"wrong"); }),
            static_cast<HRESULT>(0x80040012u));
  EXPECT_EQ(RunGeneratorMethod(nullptr, L"IDependencyGen1", L"AddFile", {}, [] { return S_FALSE; }), S_FALSE);
}

}  // namespace generator_method_test
}  // namespace
