// Outlook's round: Outlook loads its add-in, the user writes a mail and, in its window's PDM menu and
// toolbar, registers it, checks it in and checks it out; the mail travels as a message file. The
// header each step left in the mail is printed, and the mails that came into this Outlook's mail
// folder "Oxa PDM Work".
#include "testing/demo/OfficeApplications.h"

#include <string>

#include "Lanternplug/Core/ApplRegistration.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Office/Office.h"
#include "Platform/Win/Process.h"
#include "testing/demo/OfficeCalls.h"

namespace demo {

void OutlookRound(Job& job) {
  ComPtr<IDispatch> outlook =
      StartTheApplication(job, office::AppKind::Outlook, "Outlook", mApplRegistration::GetOutlookDesigner);
  ComPtr<IDispatch> item = OfficeObject(job, outlook.get(), L"CreateItem", {_variant_t(0L)});
  Office(job, item.get(), L"Subject", DISPATCH_PROPERTYPUT, {_variant_t(L"Bracket report: comments")});
  Office(job, item.get(), L"Body", DISPATCH_PROPERTYPUT, {_variant_t(L"The bracket's wall is to be 2 mm thicker.")});
  Office(job, item.get(), L"Display", DISPATCH_METHOD, {}, "Outlook: write a mail in its window");
  ComPtr<IDispatch> window = OfficeObject(job, item.get(), L"GetInspector");
  // A user property of a mail, empty when it has none.
  auto property = [&job](IDispatch* mail, const wchar_t* name) {
    ComPtr<IDispatch> found =
        OfficeObject(job, OfficeObject(job, mail, L"UserProperties").get(), L"Find", {_variant_t(name)});
    return found ? OfficeText(job, found.get(), L"Value") : std::wstring();
  };
  // A click on an entry of the window's PDM popup (or toolbar).
  auto click = [&job](IDispatch* inspector, bool toolbar, long position) {
    ClickPdmEntry(job, inspector, toolbar, position);
  };
  ConnectAgain(job, "Outlook", [&] { click(window.get(), false, 1); });
  click(window.get(), false, 4);
  std::wstring header = property(item.get(), L"PdmDocHeader");
  job.Step("Outlook: click Register in the mail's PDM menu",
           header.find(L"<DOC>") != std::wstring::npos ? S_OK : E_FAIL,
           L"data set " + property(item.get(), L"PdmDataSetName") + L"; the mail: " + HeaderLine(header));
  click(window.get(), true, 6);
  header = property(item.get(), L"PdmDocHeader");
  job.Step("Outlook: click Check In on the mail's PDM toolbar",
           property(item.get(), L"RWProperty") == L"RO" ? S_OK : E_FAIL,
           L"marked " + property(item.get(), L"RWProperty") + L"; the mail: " + HeaderLine(header));
  PickCheckedOutCopy(job, header);
  job.BeginStep("Outlook: click Check Out in the mail's PDM menu");
  click(window.get(), false, 8);
  // Checked out, the mail's window closes; the checked-out mail comes into "Oxa PDM Work" once the
  // host's hub hands the file over.
  _variant_t current;
  const bool closed = FAILED(DispatchInvoke(window.get(), L"CurrentItem", DISPATCH_PROPERTYGET, {}, &current));
  SetErrorInfo(0, nullptr);
  ComPtr<IDispatch> ns = OfficeObject(job, outlook.get(), L"GetNamespace", {_variant_t(L"MAPI")});
  ComPtr<IDispatch> root =
      OfficeObject(job, OfficeObject(job, ns.get(), L"GetDefaultFolder", {_variant_t(6L)}).get(), L"Parent");
  long arrived = 0;
  ComPtr<IDispatch> folders = OfficeObject(job, root.get(), L"Folders");
  for (long i = 1, n = OfficeLong(job, folders.get(), L"Count"); i <= n; ++i) {
    ComPtr<IDispatch> f = OfficeObject(job, folders.get(), L"Item", {_variant_t(i)});
    if (OfficeText(job, f.get(), L"Name") == L"Oxa PDM Work")
      arrived = OfficeLong(job, OfficeObject(job, f.get(), L"Items").get(), L"Count");
  }
  job.Step("Outlook: click Check Out in the mail's PDM menu", closed ? S_OK : E_FAIL,
           std::wstring(closed ? L"the mail's window closed" : L"the mail's window is still open"));
  PrintHubQuestions(job);
  const bool hostStarted = HostHasWindowOf(job, L"rctrl_renwnd32");
  job.Step("Outlook: the checked-out mail comes into this Outlook's \"Oxa PDM Work\"",
           arrived == 1 && !hostStarted ? S_OK : E_FAIL,
           L"process " + std::to_wstring(GetCurrentProcessId()) + L", mails there: " + std::to_wstring(arrived) +
               (hostStarted ? L"; the host started an Outlook of its own" : L""));
  QuitApplication(job, "Outlook: the user quits Outlook", outlook.get());
}

}  // namespace demo
