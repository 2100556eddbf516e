// Excel's round: the user starts Excel, which loads its add-in (connecting again where Word's close
// disconnected); a new workbook is saved through Excel's Save As and checked in from the PDM toolbar,
// opened again read-only and checked out from the PDM menu, the checked-out copy reopening in this
// Excel.
#include "testing/demo/OfficeApplications.h"

#include <string>

#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/ApplRegistration.h"
#include "Platform/Office/Office.h"
#include "testing/demo/OfficeCalls.h"

namespace demo {

void ExcelRound(Job& job) {
  const SaveAsPick pick(job, L"C:\\Documents\\bracket costs.xls");
  ComPtr<IDispatch> excel =
      StartTheApplication(job, office::AppKind::Excel, "Excel", mApplRegistration::GetExcelDesigner);
  ConnectAgain(job, "Excel", [&] { ClickPdm(job, excel.get(), false, 1); });
  Office(job, OfficeObject(job, excel.get(), L"Workbooks").get(), L"Add", DISPATCH_METHOD, {}, "Excel: a new workbook");
  const std::wstring bar = ClickPdm(job, excel.get(), true, 6);
  if (pick.Cancelled()) {
    job.SkipForCancelledSave("Excel");
    QuitApplication(job, "Excel: the user quits Excel", excel.get());
    return;
  }
  // The workbook the person saved, under the name offered or another.
  const std::wstring book = pick.Path();
  const std::wstring header = WorkbookHeader(book);
  job.Step("Excel: click Check In on the PDM toolbar (saved through Save As first)",
           bar == mResources::Text(L"SBAR_CHECKIN_DONE") ? S_OK : E_FAIL,
           bar + L"; the saved file " + book + L": " + HeaderLine(header));
  ComPtr<IDispatch> books = OfficeObject(job, excel.get(), L"Workbooks");
  Office(job, books.get(), L"Open", DISPATCH_METHOD, {_variant_t(book.c_str())},
         "Excel: open the checked-in workbook (read-only)");
  CheckOutFromTheMenu(job, "Excel", excel.get(), header, L"Workbooks",
                      "Excel: the checked-out workbook opens in this Excel", L"XLMain");
  QuitApplication(job, "Excel: the user quits Excel", excel.get());
}

}  // namespace demo
