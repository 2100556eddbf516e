#include "testing/demo/MappingTemplate.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "Platform/Office/Office.h"
#include "Platform/Win/Process.h"
#include "Platform/Xml/Dom.h"
#include "testing/demo/OfficeCalls.h"

namespace demo {

namespace fs = std::filesystem;

void MappingTemplateRound(Job& job) {
  std::printf("\nAn Office template's mapping (the converter Templatron):\n");
  const fs::path folder = job.work / "Documents";
  std::error_code ec;
  // Errors in making the folder go into `ec` and are not reported here.
  fs::create_directories(folder, ec);
  const std::wstring templ = Utf8ToWide((folder / "bracket report.dot").string());
  const std::wstring mapping = Utf8ToWide((folder / "bracket report mapping.xml").string());
  job.Step("register the Office applications", office::RegisterOfficeClasses());
  ComPtr<IDispatch> word = CreateByProgId(job, L"Word.Application");
  // The properties are added and the template saved only when Documents.Add handed back a
  // document.
  if (ComPtr<IDispatch> doc = OfficeObject(job, OfficeObject(job, word.get(), L"Documents").get(), L"Add")) {
    ComPtr<IDispatch> custom = OfficeObject(job, doc.get(), L"CustomDocumentProperties");
    Office(job, custom.get(), L"Add", DISPATCH_METHOD,
           {_variant_t(L"Project"), _variant_t(false), _variant_t(4L), _variant_t(L"P-100")});
    Office(job, custom.get(), L"Add", DISPATCH_METHOD,
           {_variant_t(L"Sheets"), _variant_t(false), _variant_t(1L), _variant_t(2L)});
    // The one property given true and a fifth argument, "DrawingNo", is the one linked to content;
    // the other three carry plain values.
    Office(job, custom.get(), L"Add", DISPATCH_METHOD,
           {_variant_t(L"Drawing"), _variant_t(true), _variant_t(4L), _variant_t(L"D-7"), _variant_t(L"DrawingNo")});
    Office(job, custom.get(), L"Add", DISPATCH_METHOD,
           {_variant_t(L"PdmDocHeader_1"), _variant_t(false), _variant_t(4L), _variant_t(L"<PdmDocHeader/>")});
    Office(job, doc.get(), L"SaveAs", DISPATCH_METHOD, {_variant_t(templ.c_str())}, "Word: save the template");
    Office(job, doc.get(), L"Close", DISPATCH_METHOD, {});
  }
  // The document is closed and Word quit before the converter starts, so Templatron reads the
  // saved file from its own process.
  if (word) Office(job, word.get(), L"Quit", DISPATCH_METHOD, {});
  office::EndAllApplications();
  office::RevokeOfficeClasses();

  StartOptions options;
  // The program is waited for up to 60000 ms.
  options.wait = true;
  options.waitTimeoutMs = 60000;
  StartResult r = StartProgram(job.programFolder + L"Templatron", {templ, mapping}, options);
  // The step is ok only if the program started and reported exit status 0. "not run" stands for
  // any case without an exit status.
  job.Step("Templatron \"bracket report.dot\" \"bracket report mapping.xml\"",
           r.Started() && r.exitCode && *r.exitCode == 0 ? S_OK : E_FAIL,
           r.exitCode ? L"exit status " + std::to_wstring(*r.exitCode) : std::wstring(L"not run"));
  Xml::Document doc;
  // A missing or unreadable mapping ends the round without another step; the converter's step
  // already shows the failure.
  if (!doc.load(mapping)) return;
  for (const Xml::Node& obj : doc.selectNodes(L"/OBJS/OBJ")) {
    Xml::NodeList attrs = obj.selectNodes(L"ATTR");
    // Each group line pads its ID to 15 columns and shows the number of ATTR entries and the
    // group's template attribute. Missing attributes print as empty.
    std::printf("    %-15s %2ld entries (template %s)\n", WideToUtf8(obj.getAttribute(L"ID").value_or(L"")).c_str(),
                attrs.length(), WideToUtf8(obj.getAttribute(L"template").value_or(L"")).c_str());
    // Only the CUSTOM group's entries are listed, each with its ID, UI_TYPE and TO_CAD values.
    if (obj.getAttribute(L"ID").value_or(L"") != L"CUSTOM") continue;
    for (const Xml::Node& attr : attrs)
      std::printf("      %-20s %-7s TO_CAD %s\n", WideToUtf8(attr.getAttribute(L"ID").value_or(L"")).c_str(),
                  WideToUtf8(attr.getAttribute(L"UI_TYPE").value_or(L"")).c_str(),
                  WideToUtf8(attr.getAttribute(L"TO_CAD").value_or(L"")).c_str());
  }
}

}  // namespace demo
