/*
 * Registers the list, picture and tab control libraries from the program folder, writes the tab
 * definitions beside the programs when none stand there, hosts the tab control in a window and
 * drives one refresh of its list tab. SetPreRequestData makes the control raise PreRefreshTab,
 * whose handler captures the tab index and the request; the request then goes through the add-in's
 * ProcessXmlCmd, and RowsOf turns the reply into the Header and Values the control is given. The
 * rows the list control then holds are printed and checked. At the end the window goes, the
 * definitions go only if this run wrote them, and the libraries are unregistered.
 */
#include "testing/demo/TabContainer.h"

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "Interfaces/Controls.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Ui/CommonControls.h"
#include "Platform/Ui/ControlHost.h"
#include "Platform/Xml/Dom.h"
#include "testing/demo/CadClient.h"

namespace demo {

namespace fs = std::filesystem;

namespace {

// The tab definitions the container installs beside the tab control: a list of the selected file's
// dataset (a table query the server answers) and a preview picture.
const char* const kTabsDefinition =
    "<SPACE><TABS>"
    "<TAB><LABEL>Dataset</LABEL><CONTROL_ID>Rowpane.PdmList</CONTROL_ID><IS_ACTIVEX>1</IS_ACTIVEX><PARENT>FILE</PARENT>"
    "<TEMPLATE><Request><Method><Name>HalvoQuery</Name><SelectFields><DATASET.KEY/><DATASET.REVISION/>"
    "<DATASET.NAME/><DATASET.STATUS/></SelectFields><QUERIED_OBJECTS_LINKS><Object title=\"DATASET\"/>"
    "</QUERIED_OBJECTS_LINKS><SimpleCondition><Relation/><Object>DATASET</Object><Field>DATASET.KEY</Field>"
    "<Condition>EQU</Condition><Value>%s</Value></SimpleCondition><SimpleCondition><Relation>AND</Relation>"
    "</SimpleCondition><SimpleCondition><Relation/><Object>DATASET</Object><Field>DATASET.REVISION</Field>"
    "<Condition>EQU</Condition><Value>%s</Value></SimpleCondition></Method></Request></TEMPLATE></TAB>"
    "<TAB><LABEL>Preview</LABEL><CONTROL_ID>Glimpsa.PdmPicture</CONTROL_ID><IS_ACTIVEX>1</IS_ACTIVEX>"
    "<PARENT>DOC</PARENT></TAB>"
    "</TABS></SPACE>";

// The z:rows of a table query's reply as the tab control's Header (the selected fields) and Values.
void RowsOf(const std::wstring& reply, const std::vector<std::wstring>& fields, _variant_t* header, _variant_t* values) {
  // A reply that does not parse leaves both variants as they came, empty.
  Xml::Document document;
  if (!document.loadXML(reply)) return;
  std::vector<std::wstring> cells;
  // Cells are gathered row by row, one per field in the order of `fields`, and a missing attribute
  // gives an empty cell: two rows of the four fields give eight cells, the second row's at 4 to 7.
  long rows = 0;
  for (const Xml::Node& row : document.selectNodes(L"//rs:data/z:row")) {
    for (const std::wstring& field : fields) cells.push_back(row.getAttribute(field).value_or(L""));
    ++rows;
  }
  // The header is always set, but Values only when a row came, so a reply with no rows leaves
  // Values empty.
  CDpOleVariant(&header->GetVARIANT(), fields.data(), static_cast<int>(fields.size()));
  if (rows > 0)
    CDpOleVariant2Dim(&values->GetVARIANT(), cells.data(), rows, static_cast<long>(fields.size()), VT_BSTR);
}

// A CAD client's tab container: it hosts "Pagestrip.PdmTabs" in a window of its own, tells it which
// file is selected, takes the list tab's request from PreRefreshTab, posts it through the hub and
// feeds the rows back; then it prints the list as it shows.
void TabContainer(Job& job, IAddin2Xml* addin, const std::wstring& fileKey, const std::wstring& fileRevision) {
  for (const char* library : {"libRowpane.so", "libGlimpsa.so", "libPagestrip.so"})
    job.Step((std::string("register ") + library).c_str(),
             RegisterServerLibrary(WideToUtf8(job.programFolder) + library, true));
  const fs::path definitions = job.BesidePrograms("TabsDefinition.xml");
  std::error_code ec;
  // Only when no file stands under that name does this run write one; a definitions file already
  // there is used as it is and left in place at the end.
  const bool installed = !fs::exists(definitions, ec);
  if (installed) {
    // The name is noted before the file exists, and what was written only once it is complete.
    job.MadeBesideProgram(definitions);
    WriteText(definitions, kTabsDefinition);
    job.WroteBesideProgram(definitions);
  }

  HostedControl hosted = HostControl(L"DemoCAD - properties", kProgIdPdmTabs, 240);
  ComPtr<IPdmTabs> tabs;
  if (hosted.control) hosted.control->QueryInterface(IidOf<IPdmTabs>(), reinterpret_cast<void**>(tabs.put()));
  // When hosting fails or the control lacks IPdmTabs, the step fails and only the cleanup below
  // runs.
  job.Step("host \"Pagestrip.PdmTabs\" in a control-hosting window", tabs ? S_OK : E_FAIL);
  if (tabs) {
    LONG tabIndex = -1;
    std::wstring request;
    ComPtr<EventSink> sink = CreateInstance<EventSink>(DIID__IPdmTabsEvents, &kPdmTabsEventsTable);
    // The step after SetPreRequestData counts that call as done only when this handler has
    // captured a request during it.
    sink->On(DISPID_PDMTABS_PREREFRESHTAB, [&](std::span<VARIANT> args) {
      tabIndex = args[0].lVal;
      request = BstrToWstring(args[1].bstrVal);
    });
    sink->Connect(tabs.get());
    HRESULT hr = tabs->SetPreRequestData(_bstr_t(fileKey.c_str()), _bstr_t(fileRevision.c_str()), _bstr_t(L""),
                                         _bstr_t(L""), _bstr_t(L""), _bstr_t(L""), _bstr_t(L"FILE"));
    job.Step("SetPreRequestData (the selected file): PreRefreshTab", !request.empty() ? hr : E_FAIL,
             L"tab " + std::to_wstring(tabIndex));
    // The reply stays null when no request was captured, and RowsOf is still given it.
    BSTR reply = nullptr;
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (!request.empty()) {
      hr = addin->ProcessXmlCmd(_bstr_t(request.c_str()), &reply, &ok);
      job.Step("the tab's request posted through the hub", ok == VARIANT_TRUE ? hr : E_FAIL);
    }
    const std::vector<std::wstring> fields = {L"DATASET.KEY", L"DATASET.REVISION", L"DATASET.NAME",
                                              L"DATASET.STATUS"};
    _variant_t header, values;
    RowsOf(BstrToWstring(reply), fields, &header, &values);
    SysFreeString(reply);
    hr = tabs->put_Header(header);
    // Each later call runs only if the one before succeeded, so the step reports the first
    // failure.
    if (SUCCEEDED(hr)) hr = tabs->put_Values(values);
    if (SUCCEEDED(hr)) hr = tabs->Refresh();
    job.Step("Header, Values and Refresh", hr);
    // The list as it shows: the tab strip's first page hosts the list control.
    HWND strip = GetDlgItem(ui::HostedControlWindow(hosted.host), 201);
    HWND page = strip ? GetWindow(strip, GW_CHILD) : 0;
    ui::ListViewWindow* list = ui::ListViewOf(GetDlgItem(ui::HostedControlWindow(page), 201));
    if (list) {
      std::wstring line = L"   ";
      for (const std::wstring& column : list->HeaderTexts()) line += L" | " + column;
      std::printf("%s\n", WideToUtf8(line).c_str());
      for (const auto& row : list->Grid()) {
        line = L"   ";
        for (const std::wstring& cell : row) line += L" | " + cell;
        std::printf("%s\n", WideToUtf8(line).c_str());
      }
    }
    // The request asks for one file's key and revision, so exactly one row is expected; no list
    // control counts as a failure.
    job.Step("the list shows the file's dataset", list && list->ItemCount() == 1 ? S_OK : E_FAIL);
    sink->Disconnect();
  }
  tabs = nullptr;
  hosted.control = nullptr;
  DestroyWindow(hosted.frame);
  if (installed) fs::remove(definitions, ec);
  // Unregistered in the reverse of the order in which they were registered.
  for (const char* library : {"libPagestrip.so", "libGlimpsa.so", "libRowpane.so"})
    RegisterServerLibrary(WideToUtf8(job.programFolder) + library, false);
}

}  // namespace

void TabContainerRound(Job& job) {
  // The round does nothing without an add-in or a registered file, and it shows only the first
  // registered file's dataset.
  if (!job.cad.addin || job.cad.registered.empty()) return;
  const std::vector<RegisteredFile> files = RegisteredFiles(job.cad.registered);
  if (files.empty()) return;
  std::printf("\nA tab container shows the assembly file's dataset (through the tab and list controls):\n");
  TabContainer(job, job.cad.addin.get(), files.front().key, files.front().revision);
}

}  // namespace demo
