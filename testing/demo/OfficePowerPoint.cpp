// PowerPoint's round: a new presentation that links a new picture is registered from the PDM menu
// (saved through PowerPoint's Save As first), checked in from the toolbar (registered again with the
// linked picture, and closed), opened again read-only and checked out, the checked-out copy
// reopening in this PowerPoint; the header read back from the saved file (kept in pieces, as a
// workbook keeps it) is printed.
#include "testing/demo/OfficeApplications.h"

#include <filesystem>
#include <string>

#include "Lanternplug/Core/ApplRegistration.h"
#include "Platform/Office/Office.h"
#include "Platform/Office/User.h"
#include "Platform/Win/Path.h"
#include "testing/demo/OfficeCalls.h"
#include "testing/demo/OfficeDocuments.h"

namespace demo {

namespace fs = std::filesystem;

void PowerPointRound(Job& job) {
  const SaveAsPick pick(job, L"C:\\Documents\\bracket slides.ppt");
  ComPtr<IDispatch> ppt =
      StartTheApplication(job, office::AppKind::PowerPoint, "PowerPoint", mApplRegistration::GetPowerPointDesigner);
  // PowerPoint shows no add-in text in a status bar: a click is followed by what it left behind.
  auto click = [&job, &ppt](bool toolbar, long position) { ClickPdmEntry(job, ppt.get(), toolbar, position); };
  ConnectAgain(job, "PowerPoint", [&] { click(false, 1); });
  ComPtr<IDispatch> presentations = OfficeObject(job, ppt.get(), L"Presentations");
  ComPtr<IDispatch> pres = OfficeObject(job, presentations.get(), L"Add");
  // The slide links a new sketch (Insert > Picture, linked): a file without a header of its own,
  // registered with the presentation each time (by Register, and again by Check In).
  const std::wstring sketch = ResolvePath(L"C:\\Documents\\bracket sketch.bmp");
  WriteText(fs::path(WideToUtf8(sketch)), SmallBitmap());
  job.Step("PowerPoint: a new presentation that links a new sketch (Insert > Picture, linked)",
           office::user::InsertPowerPointPicture(pres.get(), 1, sketch, true));
  click(false, 4);
  if (pick.Cancelled()) {
    job.SkipForCancelledSave("PowerPoint");
    QuitApplication(job, "PowerPoint: the user quits PowerPoint", ppt.get());
    return;
  }
  // The presentation the person saved, under the name offered or another.
  const std::wstring deck = pick.Path();
  std::wstring header = OpenDocumentHeader(pres.get());
  job.Step("PowerPoint: click Register in the PDM menu (saved through Save As first)",
           header.find(L"<DOC>") != std::wstring::npos ? S_OK : E_FAIL,
           L"the presentation " + deck + L": " + HeaderLine(header));
  click(true, 6);
  header = WorkbookHeader(deck);
  job.Step("PowerPoint: click Check In on the PDM toolbar (it closes)",
           OfficeLong(job, presentations.get(), L"Count") == 0 && header.find(L"<DOC>") != std::wstring::npos ? S_OK
                                                                                                         : E_FAIL,
           L"the saved file: " + HeaderLine(header));
  Office(job, presentations.get(), L"Open", DISPATCH_METHOD, {_variant_t(deck.c_str())},
         "PowerPoint: open the checked-in presentation (read-only)");
  PickCheckedOutCopy(job, header);
  job.BeginStep("PowerPoint: click Check Out in the PDM menu (the copy reopens here)");
  click(false, 8);
  CheckReopened(job, "PowerPoint: click Check Out in the PDM menu (the copy reopens here)", presentations.get(),
                L"PP97FrameClass");
  QuitApplication(job, "PowerPoint: the user quits PowerPoint", ppt.get());
}

}  // namespace demo
