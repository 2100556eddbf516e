// The main job: a CAD client's first steps against a PDM server, as the suite runs them here.
//
// It starts the PDM test server (stateful) on a free loopback port, registers the hub in a registry
// of its own, points the connection component at the server, creates "Hubrelay.HubrelayApp" by its
// ProgID, logs a client in by name through IDispatch (as the outside callers do), sends a request and
// a table query through the add-in request object it got back, has the dependency generator describe
// an assembly and registers it through the hub, and prints what happened at each step
// and what the server received. Everything it writes lies in one temporary folder, removed at the end.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Hubrelay/Program/HubModule.h"
#include "Interfaces/Hubrelay.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Outside/HttpAdapter.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Win/Env.h"
#include "Platform/Xml/XmlWriter.h"
#include "testing/pdmserver/PdmServer.h"

namespace fs = std::filesystem;

namespace {

int failures = 0;

void Step(const char* what, HRESULT hr, const std::wstring& detail = {}) {
  bool ok = SUCCEEDED(hr);
  if (!ok) ++failures;
  std::printf("%-52s %s", what, ok ? "ok" : "FAILED");
  if (!ok) std::printf(" (0x%08X)", static_cast<unsigned>(hr));
  if (!detail.empty()) std::printf("  %s", WideToUtf8(detail).c_str());
  std::printf("\n");
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

int main() {
  std::error_code ec;
  fs::path work = fs::temp_directory_path() / ("pdmsuite-demo-" + std::to_string(::getpid()));
  fs::create_directories(work, ec);
  std::printf("PDM integration suite: main job (work folder %s)\n\n", work.string().c_str());

  // The PDM test server.
  pdmserver::Options options;
  options.mode = pdmserver::Mode::Stateful;
  options.dataDir = work / "server";
  pdmserver::PdmServer server(options);
  server.Start();
  {
    // Two files the server knows of.
    std::lock_guard lock(server.StoreMutex());
    for (const char* name : {"bracket.prt", "housing.asm"}) {
      pdmserver::Object file;
      file.type = "File";
      file.key = std::string("F-") + name;
      file.revision = "A";
      file.name = name;
      file.attributes = {{"FILE_ID", file.key}, {"FILE_NAME", name}, {"VERSION", "A"}};
      server.GetStore().Put(file);
    }
  }
  std::printf("PDM test server listening on %s\n", server.BaseUrl().c_str());

  // The machine: a registry, an application-data folder and a connection component of our own.
  ::setenv("PLATFORM_REGISTRY_DIR", (work / "registry").c_str(), 1);
  ::setenv("PLATFORM_APPDATA", (work / "AppData").c_str(), 1);
  ::setenv("TMP", (work / "tmp").c_str(), 1);
  fs::create_directories(work / "tmp", ec);
  SetRegistryFolder((work / "registry").string());
  WriteText(work / "Connect.settings",
            "dialog = accept\n"
            "info = <Session><User>demo</User><Ticket>DEMO-TICKET</Ticket></Session>\n"
            "config.ServerName = 127.0.0.1\n"
            "config.PortNumber = " + std::to_string(server.Port()) + "\n"
            "connection.USER_NAME = demo\n"
            "connection.USER_TYPE = Designer\n");
  ::setenv("PLATFORM_CONNECT_SETTINGS", (work / "Connect.settings").c_str(), 1);

  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  // Installation: the hub's registration, the outside components, the add-in description file.
  std::wstring programPath = GetProgramFilePath();
  std::wstring programFolder = programPath.substr(0, programPath.find_last_of(L"/\\") + 1);
  Step("register the hub (Hubrelay RegServer)",
       hubrelay::RegisterHub(programFolder + L"Hubrelay", hubrelay::HubLibraryPath()));
  Step("register the outside client components", outside::RegisterOutsideStandins());
  DWORD adapterCookie = 0;
  Step("register the HTTP adapter",
       CoRegisterClassObject(CLSID_WininetPost, MakeClassFactory(&CreateHttpAdapter).get(), CLSCTX_INPROC_SERVER,
                             REGCLS_MULTIPLEUSE, &adapterCookie));
  WriteText(fs::path(WideToUtf8(programFolder)) / "Addin Modules" / "Hubrelay_AddinDemoCAD.xml",
            "<HubrelayAddin><MAP CallingApp=\"DemoCAD\" CallingAppVersion=\"1.0\">DEMO</MAP></HubrelayAddin>");

  // A client: create the login object by its ProgID and log in by name.
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(L"Hubrelay.HubrelayApp", &clsid);
  Step("CLSIDFromProgID(\"Hubrelay.HubrelayApp\")", hr, GuidToString(clsid));
  ComPtr<IDispatch> app;
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IidOf<IDispatch>(), reinterpret_cast<void**>(app.put()));
    Step("CoCreateInstance(HubrelayApp)", hr);
  }

  ComPtr<IAddin2Xml> addin;
  if (app) {
    BSTR tag = SysAllocString(L""), user = SysAllocString(L""), project = SysAllocString(L"");
    LONG role = 0;
    VARIANT outAddin;
    VariantInit(&outAddin);
    DispatchFailure failure;
    hr = DispatchInvoke(app.get(), L"Login", DISPATCH_METHOD,
                        {_variant_t(L"SW"), _variant_t(L"DemoCAD"), _variant_t(L"1.0"), _variant_t(L""), _variant_t(L""),
                         _variant_t(false), _variant_t(true), ByRef(&tag), ByRef(&user), ByRef(&project),
                         ByRef(&role)},
                        &outAddin, &failure);
    if (outAddin.vt == VT_DISPATCH && outAddin.pdispVal)
      outAddin.pdispVal->QueryInterface(IidOf<IAddin2Xml>(), reinterpret_cast<void**>(addin.put()));
    VariantClear(&outAddin);
    Step("Login(\"SW\", \"DemoCAD\", \"1.0\") by name", hr,
         L"user " + BstrToWstring(user) + L", role " + std::to_wstring(role));
    SysFreeString(tag);
    SysFreeString(user);
    SysFreeString(project);
    if (SUCCEEDED(hr) && !addin) Step("Login handed out an IAddin2Xml", E_POINTER);
  }

  if (addin) {
    BSTR reply = nullptr;
    VARIANT_BOOL ok = VARIANT_FALSE;
    _bstr_t request(L"<Request><Method><Name>CreateDirectory</Name></Method></Request>");
    hr = addin->ProcessXmlCmd(request, &reply, &ok);
    Step("IAddin2Xml::ProcessXmlCmd(CreateDirectory)", ok == VARIANT_TRUE ? hr : E_FAIL, BstrToWstring(reply));
    SysFreeString(reply);

    // A table query by name, as a CAD add-in sends it: every FILE with two of its fields.
    std::wstring fields[] = {L"FILE.FILE_ID", L"FILE.FILE_NAME"};
    VARIANT selected;
    VariantInit(&selected);
    CDpOleVariant fieldList(&selected, fields, 2);
    VARIANT rows, columns;
    VariantInit(&rows);
    VariantInit(&columns);
    BSTR text = SysAllocString(L"");
    VARIANT_BOOL queried = VARIANT_FALSE;
    DispatchFailure failure;
    hr = DispatchInvoke(addin.get(), L"QueryTable", DISPATCH_METHOD,
                        {_variant_t(L"FILE"), _variant_t(), _variant_t(), _variant_t(selected), _variant_t(),
                         ByRef(&rows), ByRef(&columns), ByRef(&text), ByRef(&queried)},
                        nullptr, &failure);
    Step("IAddin2Xml::QueryTable(\"FILE\") by name", queried == VARIANT_TRUE ? hr : E_FAIL);
    if (rows.vt & VT_ARRAY) {
      CDpOleVariant2Dim table(&rows);
      for (long r = 0; r < table.GetNumElements(true); ++r) {
        std::wstring line = L"    ";
        for (long c = 0; c < table.GetNumElements(false); ++c) {
          BSTR cell = table.GetString(r, c, FIELD_TYPE_STRING, LOCALE_TYPE_ENGLISH_USA);
          line += (c ? L" | " : L"") + BstrToWstring(cell);
          SysFreeString(cell);
        }
        std::printf("%s\n", WideToUtf8(line).c_str());
      }
    }
    VariantClear(&selected);
    VariantClear(&rows);
    VariantClear(&columns);
    SysFreeString(text);
  }
  if (addin) {
    // A CAD add-in describes an assembly and its part to the dependency generator, late-bound as
    // such clients call it, and hands the registration request it reads back to the hub.
    Step("register the generator library (Linkweave)",
         RegisterServerLibrary(WideToUtf8(programFolder) + "libLinkweave.so", true));
    ComPtr<IDispatch> creator;
    CLSID creatorClsid{};
    hr = CLSIDFromProgID(L"Linkweave.LinkweaveCreator", &creatorClsid);
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(creatorClsid, nullptr, CLSCTX_ALL, IidOf<IDispatch>(),
                            reinterpret_cast<void**>(creator.put()));
    Step("CoCreateInstance(\"Linkweave.LinkweaveCreator\")", hr);
    _variant_t generator;
    if (creator) {
      hr = DispatchInvoke(creator.get(), L"NewDependency1", DISPATCH_METHOD,
                          {_variant_t(L"C:\\work\\housing.asm"), _variant_t(true), _variant_t(false), _variant_t(false),
                           _variant_t(false), _variant_t(false), _variant_t(false), _variant_t(false),
                           _variant_t(L"demo"), _variant_t(L"DemoCAD")},
                          &generator);
      Step("NewDependency1 by name", generator.vt == VT_DISPATCH ? hr : E_FAIL);
    }
    _variant_t xml;
    if (generator.vt == VT_DISPATCH && generator.pdispVal) {
      IDispatch* gen = generator.pdispVal;
      struct File {
        const wchar_t* path;
        const wchar_t* format;
      } files[] = {{L"C:\\work\\housing.asm", L"Assembly"}, {L"C:\\work\\bracket.prt", L"Part"}};
      for (const File& f : files) {
        hr = DispatchInvoke(gen, L"AddFile", DISPATCH_METHOD,
                            {_variant_t(f.path), _variant_t(L"CAD"), _variant_t(f.format), _variant_t(L"1.0"),
                             _variant_t(L""), _variant_t(), _variant_t(), _variant_t(true), _variant_t(L""),
                             _variant_t(L"")},
                            nullptr);
        Step(("AddFile(" + WideToUtf8(f.path) + ")").c_str(), hr);
      }
      hr = DispatchInvoke(gen, L"LinkDocs", DISPATCH_METHOD,
                          {_variant_t(files[0].path), _variant_t(files[1].path), _variant_t(1L), _variant_t(2.0),
                           _variant_t(10L)},
                          nullptr);
      Step("LinkDocs(housing.asm, bracket.prt, parent-child, 2)", hr);
      hr = DispatchInvoke(gen, L"XML", DISPATCH_PROPERTYGET, {}, &xml);
      Step("XML (the registration request)", xml.vt == VT_BSTR ? hr : E_FAIL);
    }
    if (xml.vt == VT_BSTR) {
      std::optional<std::wstring> pretty = Xml::PrettyPrint(BstrToWstring(xml.bstrVal));
      std::printf("%s\n", WideToUtf8(pretty ? *pretty : BstrToWstring(xml.bstrVal)).c_str());
      BSTR reply = nullptr;
      VARIANT_BOOL ok = VARIANT_FALSE;
      hr = addin->ProcessXmlCmd(xml.bstrVal, &reply, &ok);
      Step("IAddin2Xml::ProcessXmlCmd(RegisterHalvo)", ok == VARIANT_TRUE ? hr : E_FAIL);
      SysFreeString(reply);
      std::lock_guard lock(server.StoreMutex());
      for (const pdmserver::Object* o : server.GetStore().Objects()) {
        if (o->type == "Dataset")
          std::printf("    registered %-12s as dataset %s revision %s, locked by %s\n", o->name.c_str(), o->key.c_str(),
                      o->revision.c_str(), o->lockedBy.c_str());
      }
      for (const pdmserver::Link& l : server.GetStore().Links())
        std::printf("    link %-10s %s -> %s\n", l.type.c_str(), l.fromKey.c_str(), l.toKey.c_str());
    }
    generator = _variant_t();
    creator = nullptr;
  }
  addin = nullptr;
  app = nullptr;

  std::printf("\nThe server received:\n");
  for (const pdmserver::ReceivedRequest& r : server.Requests()) {
    std::string names;
    for (const std::string& n : r.methodNames) names += (names.empty() ? "" : ", ") + n;
    std::printf("  %s %s %s\n", r.httpMethod.c_str(), r.path.c_str(), names.c_str());
  }

  CoRevokeClassObject(adapterCookie);
  outside::RevokeOutsideStandins();
  hubrelay::UnregisterHub(programFolder + L"Hubrelay", hubrelay::HubLibraryPath());
  fs::remove(fs::path(WideToUtf8(programFolder)) / "Addin Modules" / "Hubrelay_AddinDemoCAD.xml", ec);
  CoUninitialize();
  server.Stop();
  fs::remove_all(work, ec);

  std::printf("\n%s\n", failures == 0 ? "The main job ran through." : "The main job FAILED.");
  return failures == 0 ? 0 : 1;
}
