// Word's round: the user starts Word, which loads its add-in; the demo's report is checked in from
// the PDM toolbar (with what it links), opened again read-only and checked out from the PDM menu,
// the checked-out copy reopening in this Word.
#include "testing/demo/OfficeApplications.h"

#include <string>

#include "Lanternplug/Core/ApplRegistration.h"
#include "Platform/Office/Office.h"
#include "testing/demo/OfficeCalls.h"
#include "testing/demo/OfficeDocuments.h"

namespace demo {

void WordRound(Job& job) {
  ComPtr<IDispatch> word =
      StartTheApplication(job, office::AppKind::Word, "Word", mApplRegistration::GetWordDesigner);
  Office(job, OfficeObject(job, word.get(), L"Documents").get(), L"Open", DISPATCH_METHOD, {_variant_t(kReport)},
         "Word: open the report");
  const std::wstring bar = ClickPdm(job, word.get(), true, 6);
  const std::wstring header = WordHeader(kReport);
  job.Step("Word: click Check In on the PDM toolbar (the report and what it links)",
           header.find(L"<DOC>") != std::wstring::npos ? S_OK : E_FAIL,
           bar + L"; the saved file: " + HeaderLine(header));
  Office(job, OfficeObject(job, word.get(), L"Documents").get(), L"Open", DISPATCH_METHOD, {_variant_t(kReport)},
         "Word: open the checked-in report (read-only)");
  CheckOutFromTheMenu(job, "Word", word.get(), header, L"Documents", "Word: the checked-out report opens in this Word",
                      L"OpusApp");
  QuitApplication(job, "Word: the user quits Word", word.get(), {_variant_t(0L)});
}

}  // namespace demo
