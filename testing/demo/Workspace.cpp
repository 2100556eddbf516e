#include "testing/demo/Workspace.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Interfaces/Benchview.h"
#include "Interfaces/Controls.h"
#include "Interfaces/LinkweaveTree.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/testsupport/LocalServerProcesses.h"
#include "Platform/Outside/ClientComponents.h"
#include "Platform/Outside/Standin.h"
#include "Platform/Ui/ControlHost.h"
#include "Platform/Xml/Dom.h"
#include "testing/demo/CadClient.h"
#include "testing/pdmserver/PdmServer.h"

namespace demo {

namespace fs = std::filesystem;
using localservertest::EndsWithin;

namespace {

// The workspace control over the documents and items the server holds: the tree's data before and
// after Refresh, whose two asynchronous queries fill names and statuses from the server.
void PrintWorkspaceData(IDependencyGen1* data) {
  _bstr_t xml;
  data->get_XML(xml.GetAddress());
  Xml::Document document;
  document.loadXML(BstrToWstring(xml.GetBSTR()));
  // Every object of the model carries its values as ATTRS/ATTR (id, value); one object may show
  // in several places, so the values found for a key are merged.
  std::map<std::pair<std::wstring, std::wstring>, std::array<std::wstring, 3>> rows;
  for (const Xml::Node& object : document.selectNodes(L"//*[ATTRS/ATTR]")) {
    for (const wchar_t* kind : {L"DOC", L"ITEM"}) {
      const std::wstring k = kind;
      auto value = [&](const std::wstring& field) {
        Xml::Node node = object.selectSingleNode(L"ATTRS/ATTR[@id='" + field + L"']/@value");
        // A status is kept as the parameter "_" + field.
        if (!node) node = object.selectSingleNode(L"PARAMS/ATTR[@id='_" + field + L"']/@value");
        return node ? node.text() : std::wstring();
      };
      const std::wstring key = value(k + L"." + k + L"_KEY");
      if (key.empty()) continue;
      std::array<std::wstring, 3>& row = rows[{k, key}];
      const std::wstring found[3] = {value(k + L".REVISION"), value(k + L"." + k + L"_NAME"), value(k + L".STATUS")};
      for (int i = 0; i < 3; ++i)
        if (!found[i].empty()) row[static_cast<std::size_t>(i)] = found[i];
    }
  }
  for (const auto& [id, row] : rows)
    std::printf("    %-4s %-10s %-4s name %-20s status %s\n", WideToUtf8(id.first).c_str(),
                WideToUtf8(id.second).c_str(), WideToUtf8(row[0]).c_str(), WideToUtf8(row[1]).c_str(),
                WideToUtf8(row[2]).c_str());
}

// The panel's edit command on a file of the tree: the workspace writes the skip list (every file its
// tree holds) beside the hub and has the hub open the file for edit. The hub runs again with the
// DemoCAD add-in logged in and listening, so it opens the file through that add-in: the files the
// list names are taken as present (none is fetched) and the add-in hears which to load.
void EditFromThePanel(Job& job, IDependencyGen1* data, const std::wstring& key, const std::wstring& revision) {
  // What the list will name: every file of the tree, its id and version.
  _variant_t names, ids;
  if (SUCCEEDED(data->GetOpenFileCollection(&names.GetVARIANT(), &ids.GetVARIANT())) && (ids.vt & VT_ARRAY)) {
    CDpOleVariant2Dim table(&ids.GetVARIANT());
    for (long r = 0; r < table.GetNumElements(true); ++r) {
      _bstr_t id(table.GetString(r, 0, FIELD_TYPE_STRING, LOCALE_TYPE_ENGLISH_USA), false);
      _bstr_t version(table.GetString(r, 1, FIELD_TYPE_STRING, LOCALE_TYPE_ENGLISH_USA), false);
      std::printf("    skip list line: %s<TAB>%s\n", WideToUtf8(id.str()).c_str(), WideToUtf8(version.str()).c_str());
    }
  }

  std::wstring user;
  CadSession session = StartTheHubAndLogIn(&user);
  job.Step("the hub again, the DemoCAD add-in logged in", session.addin ? S_OK : E_FAIL,
           L"user " + user + L", hub process " + std::to_wstring(session.hubProcess));
  if (!session.addin) return;
  IAddin2Xml* addin = session.addin.get();

  OpenEvents events;
  HRESULT hr = events.Listen();
  const fs::path edit = job.work / "workspace-edit" / "edit", view = job.work / "workspace-edit" / "view";
  std::error_code ec;
  fs::create_directories(edit, ec);
  fs::create_directories(view, ec);
  if (SUCCEEDED(hr)) hr = events.AdviseTo(addin);
  if (SUCCEEDED(hr)) hr = SetOpenFolders(addin, edit, view);
  job.Step("the add-in listens for opens (callback, edit folder)", hr);

  if (SUCCEEDED(hr)) {
    // The user picks the file on the panel's list and presses its edit command.
    ComPtr<outside::StandinObject> panel = outside::Standin(outside::kPropertyPanelProgId).LastInstance();
    if (panel) {
      panel->SetProperty(L"SelectedObject", _variant_t(L"FILE"));
      panel->SetProperty(L"SelectedKeys", outside::MakeList({L"FILE.FILE_ID", L"FILE.VERSION"}, VT_VARIANT));
      panel->SetProperty(L"SelectedValues", outside::MakeList({key, revision}, VT_VARIANT));
    }
    job.MadeBesideProgram(job.BesidePrograms("Wrenlox_SkipFileList.txt"));
    const int heard = panel ? outside::FirePropertyPanelEvent(3, _variant_t(L"EditFileInIntegrationWX")) : 0;
    job.Step("the panel's command \"EditFileInIntegrationWX\"", heard == 1 ? S_OK : E_FAIL,
             L"file " + key + L" version " + revision);
    const bool listTaken = !fs::exists(job.BesidePrograms("Wrenlox_SkipFileList.txt"), ec);
    // The control wrote the list, which the hub reads and removes; one left there is the job's.
    if (!listTaken) job.WroteBesideProgram(job.BesidePrograms("Wrenlox_SkipFileList.txt"));
    job.Step("the hub read the skip list and removed it", listTaken ? S_OK : E_FAIL);
    job.Step("the add-in heard the open for edit", events.action == 2 ? S_OK : E_FAIL,
             L"action " + std::to_wstring(events.action) + L", " + std::to_wstring(events.files.size()) + L" files");
    for (const std::wstring& name : events.files) std::printf("    to open: %s\n", WideToUtf8(name).c_str());
    std::size_t fetched = 0;
    for (const auto& entry : fs::directory_iterator(edit, ec)) {
      (void)entry;
      ++fetched;
    }
    std::printf("    fetched into %s: %zu files (the workspace holds them)\n", edit.string().c_str(), fetched);
  }
  events.UnadviseFrom(addin);
  events.Stop();
  session.addin = nullptr;
  session.app = nullptr;
  // The hub ends once this client lets go, before the Office host starts one of its own.
  if (session.hubProcess != 0)
    job.Step("the hub ends once its last client let go",
             EndsWithin(static_cast<pid_t>(session.hubProcess), kWaitLimit) ? S_OK : E_FAIL);
}

}  // namespace

void WorkspaceRound(Job& job) {
  std::printf("\nThe workspace control over the assembly the server holds:\n");
  pdmserver::PdmServer& server = *job.server;
  job.Step("register libLinkweave.so", RegisterServerLibrary(WideToUtf8(job.programFolder) + "libLinkweave.so", true));
  job.Step("register libBenchview.so", RegisterServerLibrary(WideToUtf8(job.programFolder) + "libBenchview.so", true));
  HostedControl hosted = HostControl(L"DemoCAD - workspace", kProgIdPdmWorkspace, 480);
  ComPtr<IPdmWorkspace> workspace;
  if (hosted.control)
    hosted.control->QueryInterface(IidOf<IPdmWorkspace>(), reinterpret_cast<void**>(workspace.put()));
  job.Step("host \"Benchview.PdmWorkspace\" in a control-hosting window", workspace ? S_OK : E_FAIL);
  ComPtr<IUnknown> treeControl;
  ComPtr<IPdmTree> tree;
  ComPtr<IDependencyGen1> data;
  if (workspace && SUCCEEDED(workspace->GetTreeCtrl(treeControl.put())) && treeControl)
    treeControl->QueryInterface(IidOf<IPdmTree>(), reinterpret_cast<void**>(tree.put()));
  HRESULT hr = tree ? tree->NewDataStructure(_bstr_t(L"demo"), _bstr_t(L"DemoCAD"), data.put()) : E_FAIL;
  job.Step("the hosted tree's new data structure", hr);
  if (data) {
    // One file per registered dataset that has a document, in its latest version.
    struct HeldFile {
      std::string key, revision, name, doc, docRevision;
    };
    std::map<std::string, HeldFile> held;
    {
      std::lock_guard lock(server.StoreMutex());
      for (const pdmserver::Object* o : server.GetStore().Objects()) {
        if (o->type != "Dataset") continue;
        auto doc = o->attributes.find("doc"), docRevision = o->attributes.find("docRevision");
        if (doc == o->attributes.end() || doc->second.empty()) continue;
        HeldFile& file = held[o->key];
        if (!file.revision.empty() && file.revision > o->revision) continue;
        file = {o->key, o->revision, o->name, doc->second,
                docRevision == o->attributes.end() ? std::string() : docRevision->second};
      }
    }
    int added = 0;
    const HeldFile* root = nullptr;
    for (const auto& [datasetKey, file] : held) {
      ComPtr<IPdmDocHeader> header;
      if (FAILED(CoCreateInstance(CLSID_pdmDocHeader, nullptr, CLSCTX_ALL, IidOf<IPdmDocHeader>(),
                                  reinterpret_cast<void**>(header.put()))))
        continue;
      const std::wstring name = Utf8ToWide(file.name);
      header->put_DatasetId(_bstr_t(Utf8ToWide(file.key).c_str()));
      header->put_DatasetRevision(_bstr_t(Utf8ToWide(file.revision).c_str()));
      header->put_DatasetName(_bstr_t(name.c_str()));
      header->put_DocId(_bstr_t(Utf8ToWide(file.doc).c_str()));
      header->put_DocRevision(_bstr_t(Utf8ToWide(file.docRevision).c_str()));
      _bstr_t text;
      header->GetPdmDocHeader(text.GetAddress());
      _variant_t none;
      if (SUCCEEDED(data->AddFile(_bstr_t((L"C:\\demo\\" + name).c_str()), _bstr_t(L"CAD"), _bstr_t(L"Part"),
                                  _bstr_t(L"1.0"), text, none, none, VARIANT_FALSE, _bstr_t(L"Default"), _bstr_t()))) {
        ++added;
        if (!root || file.name == WideToUtf8(kAssemblyFiles[0])) root = &file;
      }
    }
    job.Step("the tree holds the server's files", added > 0 ? S_OK : E_FAIL, std::to_wstring(added) + L" files");
    std::printf("  before Refresh:\n");
    PrintWorkspaceData(data.get());
    _bstr_t xmlBefore;
    data->get_XML(xmlBefore.GetAddress());
    hr = workspace->Refresh();
    job.Step("IPdmWorkspace::Refresh returns at once", hr);
    // The answers come through the message queue; the tree is redrawn once per answer.
    const auto end = std::chrono::steady_clock::now() + kWaitLimit;
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < end) {
      MSG msg;
      while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
      _bstr_t xml;
      data->get_XML(xml.GetAddress());
      answered = BstrToWstring(xml.GetBSTR()) != BstrToWstring(xmlBefore.GetBSTR());
      if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    job.Step("the server's names and statuses reached the tree", answered ? S_OK : E_FAIL);
    std::printf("  after Refresh:\n");
    PrintWorkspaceData(data.get());
    if (root) EditFromThePanel(job, data.get(), Utf8ToWide(root->key), Utf8ToWide(root->revision));
  }
  data = nullptr;
  tree = nullptr;
  treeControl = nullptr;
  workspace = nullptr;
  hosted.control = nullptr;
  DestroyWindow(hosted.frame);
  RegisterServerLibrary(WideToUtf8(job.programFolder) + "libBenchview.so", false);
}

}  // namespace demo
