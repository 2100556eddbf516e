// The main job explains why the top-down generator's paths are in upper case, naming the file as the
// generator keeps it: upper-cased as the generator upper-cases, letters beyond ASCII too, so that a
// work folder of a non-ASCII name reads right. The job runs from this test's program folder, in a
// temporary folder of such a name, and is stopped once it has said so.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/demo/testsupport/MainJobRun.h"

namespace {
namespace demo_top_down_note_test {

namespace fs = std::filesystem;

TEST(TheMainJobsTopDownNote, UpperCasesAPathBeyondAsciiAsTheGeneratorDoes) {
  const fs::path program = demojob::ProgramFolder() / "suite_demo";
  ASSERT_TRUE(fs::exists(program)) << program;
  const fs::path parent = demojob::NewTemporaryFolder();
  ASSERT_FALSE(parent.empty());
  const fs::path temp = parent / "d\xC3\xA9mo-\xC3\xBC";  // "démo-ü"
  fs::create_directory(temp);
  {
    demojob::Job job(program, temp);
    std::string line;
    ASSERT_TRUE(job.WaitForLine("   side: ", std::chrono::seconds(200), &line)) << job.Output();
    job.Signal(SIGTERM);
    job.WaitForEnd(std::chrono::seconds(60));
    const std::string upper = (parent / "D\xC3\x89MO-\xC3\x9C").string();  // "DÉMO-Ü"
    std::string expected = upper;
    for (char& c : expected)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    EXPECT_NE(line.find(expected + "/PDMSUITE-DEMO-"), std::string::npos) << line;
  }
  std::error_code ec;
  fs::remove_all(parent, ec);
}

// The person who asks to review the report (here through the job's own UI script) sees it in Excel,
// whose window shows its cells, and the job says so.
TEST(TheMainJobsTopDownReport, OpensForReviewWhenThePersonAsks) {
  const fs::path program = demojob::ProgramFolder() / "suite_demo";
  ASSERT_TRUE(fs::exists(program)) << program;
  const fs::path temp = demojob::NewTemporaryFolder();
  ASSERT_FALSE(temp.empty());
  const fs::path script = temp / "answers.txt";
  std::ofstream(script) << "answer Yes\tOxa PDM Integration-Top Down Report Generated\n";
  {
    demojob::Job job(program, temp, {{"PLATFORM_UI_SCRIPT_SUITE_DEMO", script.string()}});
    EXPECT_TRUE(job.WaitForLine("  The report was opened for review in Excel", std::chrono::seconds(200)))
        << job.Output();
    job.Signal(SIGTERM);
    job.WaitForEnd(std::chrono::seconds(60));
  }
  std::error_code ec;
  fs::remove_all(temp, ec);
}

}  // namespace demo_top_down_note_test
}  // namespace
