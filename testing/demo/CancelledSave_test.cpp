// A person at the Save As pickers of the Office rounds. One who cancels the Save As that an Office
// application's round needs is not a broken suite: the job says that the person cancelled the save,
// skips that application's later steps, and its verdict names the rounds cut short, not FAILED (the
// other rounds run through). One who keeps the offered name or types another gets a round that goes
// on with that file. The person's answers come from the job's own UI script
// (PLATFORM_UI_SCRIPT_SUITE_DEMO), as a person's at a window would; the job runs from this test's
// program folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/demo/testsupport/MainJobRun.h"

namespace {
namespace demo_cancelled_save_test {

namespace fs = std::filesystem;

// The job run from this test's program folder with the person's answers: *output is what it
// printed, *shown what its windows showed (the UI record). It ended on its own, with status 0.
void RunWithAnswers(const std::string& answers, std::string* output, std::string* shown) {
  const fs::path program = demojob::ProgramFolder() / "suite_demo";
  ASSERT_TRUE(fs::exists(program)) << program;
  const fs::path temp = demojob::NewTemporaryFolder();
  ASSERT_FALSE(temp.empty());
  const fs::path script = temp / "answers.txt", record = temp / "shown.txt";
  std::ofstream(script) << answers;
  bool ended = false;
  int status = -1;
  {
    demojob::Job job(program, temp,
                     {{"PLATFORM_UI_SCRIPT_SUITE_DEMO", script.string()}, {"PLATFORM_UI_RECORD_SUITE_DEMO", record.string()}});
    ended = job.WaitForEnd(std::chrono::seconds(280));
    *output = job.Output();
    if (ended) status = job.Status();
  }
  {
    std::ifstream in(record);
    shown->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ec;
  fs::remove_all(temp, ec);
  ASSERT_TRUE(ended) << *output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << *output;
}

TEST(APersonsCancelledSave, SkipsThatRoundAndTheVerdictSaysSo) {
  // Each Save As is cancelled (Excel's, PowerPoint's, Project's), and so is the question whether to
  // save the unsaved document when the application quits.
  std::string output, shown;
  ASSERT_NO_FATAL_FAILURE(RunWithAnswers("answer No\tOxa PDM Integration-Top Down Report Generated\n"
                                         "cancel\tSave As\n"
                                         "answer No\tMicrosoft Excel\n"
                                         "cancel\tSave As\n"
                                         "answer No\tMicrosoft PowerPoint\n"
                                         "cancel\tSave As\n",
                                         &output, &shown));
  for (const char* application : {"Excel", "PowerPoint", "Project"}) {
    const std::string said =
        std::string(application) + ": the person cancelled the save; " + application + "'s later steps are skipped\n";
    EXPECT_NE(output.find(said), std::string::npos) << output;
  }
  EXPECT_EQ(output.find("FAILED"), std::string::npos) << output;
  EXPECT_EQ(output.find("Excel: click Check In"), std::string::npos) << output;
  EXPECT_NE(output.find("\nThe main job ran through, except the rounds whose save the person cancelled (Excel, "
                        "PowerPoint, Project).\n"),
            std::string::npos)
      << output;
}

// A person at the Save As pickers keeps the name each offers (Return) or types another: the pickers
// offer the job's names in the job's documents folder, and each round goes on with the file the
// person saved, up to the check-out of its checked-in copy; the job runs through.
TEST(APersonsSaveAs, OffersTheJobsNameAndTheRoundGoesOnWithTheNameKeptOrTyped) {
  // Excel's and Project's offered names are kept; PowerPoint's presentation is saved under another.
  std::string output, shown;
  ASSERT_NO_FATAL_FAILURE(RunWithAnswers("answer No\tOxa PDM Integration-Top Down Report Generated\n"
                                         "enter\tSave As\n"
                                         "pick C:\\Documents\\the person's slides.ppt\tSave As\n"
                                         "enter\tSave As\n",
                                         &output, &shown));
  EXPECT_EQ(output.find("FAILED"), std::string::npos) << output;
  EXPECT_NE(output.find("\nThe main job ran through.\n"), std::string::npos) << output;
  for (const char* said : {"the saved file C:\\Documents\\bracket costs.xls: document ",
                           "the presentation C:\\Documents\\the person's slides.ppt: document ",
                           "the saved plan C:\\Documents\\bracket schedule.mpp: document ",
                           "PowerPoint: click Check Out in the PDM menu (the copy reopens here)\n"})
    EXPECT_NE(output.find(said), std::string::npos) << said << "\n" << output;
  EXPECT_NE(output.find("PUT /FileTransfer/file_transfer transfer/"), std::string::npos) << output;
  EXPECT_NE(output.find("\\THE PERSON'S SLIDES.PPT\n"), std::string::npos) << output;
  // Each picker offered the job's name.
  for (const char* offered : {"file-save\tSave As\tnone\t\tbracket costs.xls\tanswer 1\n",
                              "file-save\tSave As\tnone\t\tbracket slides.ppt\tanswer 1\n",
                              "file-save\tSave As\tnone\t\tbracket schedule.mpp\tanswer 1\n"})
    EXPECT_NE(shown.find(offered), std::string::npos) << offered << "\n" << shown;
}

}  // namespace demo_cancelled_save_test
}  // namespace
