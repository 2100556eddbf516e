#include "testing/demo/CheckOut.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>

#include "Hubrelay/Program/HubModule.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/testsupport/LocalServerProcesses.h"
#include "Platform/Outside/Registration.h"
#include "testing/demo/CadClient.h"
#include "testing/demo/ProgramFolder.h"
#include "testing/demo/Servers.h"
#include "testing/demo/Stopping.h"
#include "testing/pdmserver/PdmServer.h"

namespace demo {

namespace fs = std::filesystem;
using localservertest::EndsWithin;

namespace {

std::wstring Escaped(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'&') out += L"&amp;";
    else if (c == L'<') out += L"&lt;";
    else if (c == L'"') out += L"&quot;";
    else out += c;
  }
  return out;
}

// Checks in the document of each file of the assembly that is not released yet ("HalvoCheckIn",
// the files unlocked), as the client sends it at the end of an edit.
void CheckInAssembly(Job& job, IAddin2Xml* addin, const char* who) {
  for (const wchar_t* file : kAssemblyFiles) {
    DocOfHeader doc = ReadDoc(CurrentHeader(addin, file));
    if (doc.status != L"UNDEFINED") continue;  // released already (the transfer checked the root in)
    _bstr_t request((L"<Request><Method><Name>HalvoCheckIn</Name><IN_OBJECT id=\"DOC\"><ATTRS>"
                     L"<ATTR id=\"DOC.DOC_KEY\" value=\"" + Escaped(doc.key) + L"\"/>"
                     L"<ATTR id=\"DOC.REVISION\" value=\"" + Escaped(doc.revision) + L"\"/></ATTRS></IN_OBJECT>"
                     L"<PARAMS><PARAM id=\"UnlockFiles\" value=\"True\"/></PARAMS></Method></Request>").c_str());
    BSTR reply = nullptr;
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = addin->ProcessXmlCmd(request, &reply, &ok);
    SysFreeString(reply);
    std::string what = std::string(who) + "check in " + WideToUtf8(file);
    job.Step(what.c_str(), ok == VARIANT_TRUE ? hr : E_FAIL, Describe(CurrentHeader(addin, file)));
  }
}

// Runs this program as the other user's client and waits for it.
HRESULT RunAnotherUser(int port, const fs::path& work, const char* action) {
  std::fflush(stdout);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string portText = std::to_string(port), folder = work.string();
  // The stop signals are held until the client is known (a signal is handed on to it) and, in the
  // client, until its handler is there.
  const sigset_t stopSignals = StopSignals();
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    ::execl(self.c_str(), self.c_str(), "--another-user", portText.c_str(), folder.c_str(), action,
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (child > 0) HandStopSignalsTo(child);
  sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
  if (child < 0) return E_FAIL;
  // The child is waited for without being reaped, so that its number cannot pass to another process
  // while the signal handler may still send to it; only then is it forgotten and reaped.
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  HandStopSignalsTo(0);
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != child) return E_FAIL;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? S_OK : E_FAIL;
}

}  // namespace

int AnotherUser(int port, const fs::path& work, const std::string& action) {
  // Another user's session: a registry, settings and a hub of its own.
  SetUpAUsersMachine(work / "another-user", port, "other", "OTHER-TICKET");
  Job job;
  job.work = work;
  job.programFolder = TheProgramFolder();

  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  hubrelay::RegisterHub(job.programFolder + L"Hubrelay", hubrelay::HubLibraryPath());
  outside::RegisterOutsideStandinServers(true);
  RegisterServerLibrary(OutsideLibrary(), true);
  RegisterServerLibrary(WideToUtf8(job.programFolder) + "libLinkweave.so", true);
  CadSession session;
  try {
    std::wstring user;
    session = StartTheHubAndLogIn(&user);
    IAddin2Xml* addin = session.addin.get();
    job.Step("  [another user] Login(\"SW\", \"DemoCAD\", \"1.0\")", addin ? S_OK : E_FAIL,
             L"user " + user + L", hub process " + std::to_wstring(session.hubProcess));
    if (addin) {
      addin->SetDisplayError(VARIANT_TRUE);
      if (action == "check-out") {
        const std::wstring root = CurrentHeader(addin, kAssemblyFiles[0]);
        // Every out-parameter is given: a null one cannot cross to the hub's process.
        _variant_t names, headers, linkedItems, linkedItemsHeaders, attributes;
        VARIANT_BOOL ok = VARIANT_FALSE;
        HRESULT hr = addin->SelectiveCheckOutTree1(VARIANT_FALSE, _bstr_t(root.c_str()), &names.GetVARIANT(),
                                                   &headers.GetVARIANT(), &linkedItems.GetVARIANT(),
                                                   &linkedItemsHeaders.GetVARIANT(), &attributes.GetVARIANT(), &ok);
        job.Step("  [another user] SelectiveCheckOutTree1(housing.asm)", ok == VARIANT_TRUE ? hr : E_FAIL,
                 KeptErrors(addin));
        if (names.vt & VT_ARRAY) {
          CDpOleVariant fileList(&names.GetVARIANT()), headerList(&headers.GetVARIANT());
          for (int i = 0; i < fileList.GetNumElements(); ++i) {
            _bstr_t file(fileList.GetString(i), false), header(headerList.GetString(i), false);
            std::printf("      checked out %-12s %s\n", WideToUtf8(file.str()).c_str(),
                        WideToUtf8(Describe(header.str())).c_str());
          }
        }
      } else {
        CheckInAssembly(job, addin, "  [another user] ");
      }
    }
    session.addin = nullptr;
    session.app = nullptr;
    if (session.hubProcess != 0)
      job.Step("  [another user] its hub ends once the client let go",
               EndsWithin(static_cast<pid_t>(session.hubProcess), kWaitLimit) ? S_OK : E_FAIL);
  } catch (const Interrupted&) {
    // Its objects are let go of: its hub ends by itself (the job that started this client ends it
    // otherwise).
    session.addin = nullptr;
    session.app = nullptr;
    if (session.hubProcess != 0) EndsWithin(static_cast<pid_t>(session.hubProcess), kWaitLimit);
  }
  UninstallTheHub(job.programFolder);
  CoUninitialize();
  if (StopSignal() != 0) EndBySignal(StopSignal());
  return job.Failed() ? 1 : 0;
}

void CheckOutRound(Job& job) {
  IAddin2Xml* addin = job.cad.addin.get();
  if (!addin) return;
  // The assembly is checked in; another user checks it out; this user is refused with the server's
  // text; the owner checks it back in.
  addin->SetDisplayError(VARIANT_TRUE);
  CheckInAssembly(job, addin, "");
  const std::wstring released = CurrentHeader(addin, kAssemblyFiles[0]);
  job.Step("another user checks the assembly out", RunAnotherUser(job.server->Port(), job.work, "check-out"));
  BSTR header = SysAllocString(std::wstring_view(released));
  VARIANT_BOOL ok = VARIANT_FALSE;
  addin->MarkCheckedOut(VARIANT_FALSE, &header, &ok);
  SysFreeString(header);
  // The step succeeds when the server refuses.
  job.Step("MarkCheckedOut(housing.asm) is refused", ok == VARIANT_TRUE ? E_FAIL : S_OK,
           L"refused: " + KeptErrors(addin));
  job.Step("the owner checks the assembly back in", RunAnotherUser(job.server->Port(), job.work, "check-in"));
  std::lock_guard lock(job.server->StoreMutex());
  for (const pdmserver::Object* o : job.server->GetStore().Objects()) {
    if (o->type != "Document") continue;
    std::printf("    document %s revision %-4s %s\n", o->key.c_str(), o->revision.c_str(), o->status.c_str());
  }
}

}  // namespace demo
