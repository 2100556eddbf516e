// The main job's temporary folder: an empty TMPDIR is taken as unset, as the platform's own
// temporary folder takes it: the job works in the next setting's folder (TMP here) and removes its
// work folder there at its end. The job runs from this test's program folder and is stopped once
// it has said where it works.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "testing/demo/testsupport/MainJobRun.h"

namespace {
namespace demo_temporary_folder_test {

namespace fs = std::filesystem;

TEST(TheJobsTemporaryFolder, AnEmptyTmpdirIsTakenAsUnset) {
  const fs::path program = demojob::ProgramFolder() / "suite_demo";
  ASSERT_TRUE(fs::exists(program)) << program;
  const fs::path temp = demojob::NewTemporaryFolder();
  ASSERT_FALSE(temp.empty());
  {
    demojob::Job job(program, temp, {{"TMPDIR", ""}, {"TMP", temp.string()}});
    std::string line;
    ASSERT_TRUE(job.WaitForLine("PDM integration suite: main job (work folder ", std::chrono::seconds(60), &line))
        << job.Output();
    EXPECT_EQ(line.rfind("PDM integration suite: main job (work folder " + temp.string() + "/pdmsuite-demo-", 0), 0u)
        << line;
    job.Signal(SIGTERM);
    ASSERT_TRUE(job.WaitForEnd(std::chrono::seconds(120))) << job.Output();
    EXPECT_TRUE(WIFSIGNALED(job.Status()) && WTERMSIG(job.Status()) == SIGTERM) << job.Output();
    EXPECT_EQ(job.Output().find("no temporary folder"), std::string::npos) << job.Output();
    EXPECT_TRUE(demojob::Entries(temp).empty()) << job.Output();
  }
  std::error_code ec;
  fs::remove_all(temp, ec);
}

}  // namespace demo_temporary_folder_test
}  // namespace
