/*
 * Registers the help launcher library, writes a one-page help index into a "HelpDemo" folder under
 * the work folder, creates the launcher and calls its Run with "OFFICE_HELP" and that folder, then
 * prints every program start recorded meanwhile and unregisters the library; the recorder must
 * exist before Run is called.
 */
#include "testing/demo/HelpPage.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Win/Process.h"
#include "testing/demo/OfficeCalls.h"

namespace demo {

namespace fs = std::filesystem;

void HelpPageRound(Job& job) {
  std::printf("\nThe help launcher (Guidepost.PdmHelp):\n");
  const std::string library = WideToUtf8(job.programFolder) + "libGuidepost.so";
  job.Step("register the help launcher (Guidepost)", RegisterServerLibrary(library, true));
  const fs::path addin = job.work / "HelpDemo";
  std::error_code ec;
  fs::create_directories(addin / "Help", ec);
  WriteText(addin / "Help" / "webhelp.xml", "<WebHelp><MAINPAGE>index.htm</MAINPAGE></WebHelp>");
  // Records the program starts made from here on; the round prints them instead of anything being
  // opened.
  outside::StartRecorder starts;
  ComPtr<IDispatch> help = CreateByProgId(job, L"Guidepost.PdmHelp");
  if (help) {
    // The folder is passed with a trailing "/".
    const std::wstring folder = Utf8ToWide(addin.string()) + L"/";
    HRESULT hr = DispatchInvoke(help.get(), L"Run", DISPATCH_METHOD,
                                {_variant_t(L"OFFICE_HELP"), _variant_t(folder.c_str())}, nullptr);
    job.Step("IPdmHelp::Run(\"OFFICE_HELP\", the add-in's folder)", hr);
  }
  help = nullptr;
  // An empty list prints that no page was opened.
  const std::vector<StartRequest> opened = starts.Starts();
  if (opened.empty()) std::printf("  no page was opened\n");
  for (const StartRequest& start : opened) std::printf("  opens %s\n", WideToUtf8(start.program).c_str());
  // Undoes the registration made at the round's start.
  RegisterServerLibrary(library, false);
}

}  // namespace demo
