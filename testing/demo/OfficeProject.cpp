// Project's round: Project loads the add-in library's Project designer; a new plan is saved through
// Project's Save As and registered from the PDM menu, checked in from the toolbar, opened again
// read-only and checked out (the host opens the checked-out copy in this Project); the header read
// back from the saved plan is printed.
#include "testing/demo/OfficeApplications.h"

#include <string>

#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/ApplRegistration.h"
#include "Platform/Office/Office.h"
#include "Platform/Xml/Dom.h"
#include "testing/demo/OfficeCalls.h"

namespace demo {

namespace {

// The header a Project plan keeps, read from the saved file as its format stores it (the custom
// properties whose names hold "PdmDocHeader", in order); empty when it has none.
std::wstring PlanFileHeader(const std::wstring& path) {
  Xml::Document plan;
  if (!plan.load(path)) return L"";
  std::wstring header;
  for (const Xml::Node& p : plan.selectNodes(L"/ProjectPlan/Properties/Custom"))
    if (p.getAttribute(L"name").value_or(L"").find(L"PdmDocHeader") != std::wstring::npos) header += p.text();
  return header;
}

}  // namespace

void ProjectRound(Job& job) {
  const SaveAsPick pick(job, L"C:\\Documents\\bracket schedule.mpp");
  ComPtr<IDispatch> project =
      StartTheApplication(job, office::AppKind::Project, "Project", mApplRegistration::GetProjectDesigner);
  ConnectAgain(job, "Project", [&] { ClickPdm(job, project.get(), false, 1); });
  ComPtr<IDispatch> projects = OfficeObject(job, project.get(), L"Projects");
  Office(job, projects.get(), L"Add", DISPATCH_METHOD, {}, "Project: a new plan");
  std::wstring bar = ClickPdm(job, project.get(), false, 4);
  if (pick.Cancelled()) {
    job.SkipForCancelledSave("Project");
    QuitApplication(job, "Project: the user quits Project", project.get(), {_variant_t(0L)});
    return;
  }
  // The plan the person saved, under the name offered or another.
  const std::wstring plan = pick.Path();
  std::wstring header = PlanFileHeader(plan);
  job.Step("Project: click Register in the PDM menu (saved through Save As first)",
           header.find(L"<DOC>") != std::wstring::npos ? S_OK : E_FAIL,
           bar + L"; the saved plan " + plan + L": " + HeaderLine(header));
  bar = ClickPdm(job, project.get(), true, 6);
  header = PlanFileHeader(plan);
  job.Step("Project: click Check In on the PDM toolbar",
           header.find(L"RELEASED") != std::wstring::npos && bar == mResources::Text(L"SBAR_IDLE") ? S_OK : E_FAIL,
           bar + L"; the saved plan: " + HeaderLine(header));
  Office(job, project.get(), L"FileOpen", DISPATCH_METHOD, {_variant_t(plan.c_str())},
         "Project: open the checked-in plan (read-only)");
  CheckOutFromTheMenu(job, "Project", project.get(), header, L"Projects",
                      "Project: the checked-out plan opens in this Project", L"JWinproj-WhimperMainClass");
  QuitApplication(job, "Project: the user quits Project", project.get(), {_variant_t(0L)});
}

}  // namespace demo
