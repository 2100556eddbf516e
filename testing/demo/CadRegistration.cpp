/*
 * Drives the CAD client's registration and open against the hub and the PDM test server.
 * RegistrationRound has the dependency generator describe an assembly and its part, and sends the
 * request it writes through the metadata update and then the file transfer. It prints the released
 * headers and what the server stored, and keeps the reply in `job.cad.registered` on success.
 * OpenRound needs that reply, so it must come after. It opens the registered assembly into a fresh
 * work folder with the client's sink listening, then prints the names the add-in heard and the
 * files that arrived.
 */
#include "testing/demo/CadRegistration.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "Interfaces/Hubrelay.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Xml/Dom.h"
#include "Platform/Xml/XmlWriter.h"
#include "testing/demo/CadClient.h"
#include "testing/pdmserver/PdmServer.h"

namespace demo {

namespace fs = std::filesystem;

namespace {

// The client's side of the open: the hub opens the assembly (its files already in the server's
// file store through the transfer) into a fresh work folder and the add-in hears which files to
// load.
void OpenTheAssembly(Job& job, IAddin2Xml* addin, const std::wstring& registered) {
  // The reply lists the assembly first, and its key and revision are what Open asks for.
  std::vector<RegisteredFile> files = RegisteredFiles(registered);
  job.Step("the registration names the files", files.empty() ? E_FAIL : S_OK);
  if (files.empty()) return;

  // The add-in's callback object, by its ProgID, with the client's sink on it.
  OpenEvents events;
  HRESULT hr = events.Listen();
  job.Step("CoCreateInstance(\"Hubrelay.callbackCP\") and advise", hr);
  // Without the callback object nothing could be heard, so the open is not tried.
  if (FAILED(hr)) return;

  fs::path edit = job.work / "workspace" / "edit", view = job.work / "workspace" / "view";
  fs::create_directories(edit);
  fs::create_directories(view);
  hr = events.AdviseTo(addin);
  job.Step("IAddin2Xml::AdviseAddinCallback by name", hr);
  hr = SetOpenFolders(addin, edit, view);
  job.Step("IAddin2Xml::SetAddinPreferences(edit, view folders)", hr);
  hr = DispatchInvoke(addin, L"Open", DISPATCH_METHOD,
                      {_variant_t(L"FILE"), _variant_t(files[0].key.c_str()), _variant_t(files[0].revision.c_str()),
                       _variant_t(L"DEMO"), _variant_t(static_cast<long>(QUERY_OPEN))},
                      nullptr);
  job.Step(("IAddin2Xml::Open(\"FILE\", \"" + WideToUtf8(files[0].key) + "\") by name").c_str(), hr);
  // The step fails when no file name was heard. In that case the detail reads "action -1, 0
  // files", from the start values.
  job.Step("the add-in heard the open event", events.files.empty() ? E_FAIL : S_OK,
           L"action " + std::to_wstring(events.action) + L", " + std::to_wstring(events.files.size()) + L" files");
  for (const std::wstring& name : events.files) std::printf("    to open: %s\n", WideToUtf8(name).c_str());
  std::printf("    arrived in %s:\n", edit.string().c_str());
  std::error_code ec;
  // The error_code overload ends the listing quietly if the folder cannot be read.
  for (const auto& entry : fs::directory_iterator(edit, ec)) {
    // A file counts as read-only when its owner-write bit is off.
    bool readOnly = (entry.status().permissions() & fs::perms::owner_write) == fs::perms::none;
    std::printf("      %-14s %6ju bytes%s\n", entry.path().filename().string().c_str(),
                static_cast<std::uintmax_t>(entry.file_size()), readOnly ? "  read-only" : "");
  }
  // The add-in is told to stop calling back before the sink comes off and the callback object is
  // let go.
  events.UnadviseFrom(addin);
  events.Stop();
}

}  // namespace

void RegistrationRound(Job& job) {
  CadSession& cad = job.cad;
  // Without an add-in from the login the round does nothing and `registered` stays empty, so
  // OpenRound is skipped too.
  if (!cad.addin) return;
  IAddin2Xml* addin = cad.addin.get();
  // A CAD add-in describes an assembly and its part to the dependency generator, late-bound as
  // such clients call it, and hands the registration request it reads back to the hub.
  job.Step("register the generator library (Linkweave)",
           RegisterServerLibrary(WideToUtf8(job.programFolder) + "libLinkweave.so", true));
  ComPtr<IDispatch> creator;
  CLSID creatorClsid{};
  HRESULT hr = CLSIDFromProgID(L"Linkweave.LinkweaveCreator", &creatorClsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(creatorClsid, nullptr, CLSCTX_ALL, IidOf<IDispatch>(),
                          reinterpret_cast<void**>(creator.put()));
  job.Step("CoCreateInstance(\"Linkweave.LinkweaveCreator\")", hr);
  _variant_t generator;
  if (creator) {
    hr = DispatchInvoke(creator.get(), L"NewDependency1", DISPATCH_METHOD,
                        {_variant_t(L"C:\\work\\housing.asm"), _variant_t(true), _variant_t(false), _variant_t(false),
                         _variant_t(false), _variant_t(false), _variant_t(false), _variant_t(false),
                         _variant_t(L"demo"), _variant_t(L"DEMO")},
                        &generator);
    // A successful call that returns no dispatch still fails the step, and the generator steps
    // below are then skipped.
    job.Step("NewDependency1 by name", generator.vt == VT_DISPATCH ? hr : E_FAIL);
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
      job.Step(("AddFile(" + WideToUtf8(f.path) + ")").c_str(), hr);
    }
    hr = DispatchInvoke(gen, L"LinkDocs", DISPATCH_METHOD,
                        {_variant_t(files[0].path), _variant_t(files[1].path), _variant_t(1L), _variant_t(2.0),
                         _variant_t(10L)},
                        nullptr);
    job.Step("LinkDocs(housing.asm, bracket.prt, parent-child, 2)", hr);
    hr = DispatchInvoke(gen, L"XML", DISPATCH_PROPERTYGET, {}, &xml);
    // Only a string result counts; without one nothing is sent to the hub.
    job.Step("XML (the registration request)", xml.vt == VT_BSTR ? hr : E_FAIL);
  }
  if (xml.vt == VT_BSTR) {
    std::optional<std::wstring> pretty = Xml::PrettyPrint(BstrToWstring(xml.bstrVal));
    // The raw request is printed instead when it cannot be pretty-printed.
    std::printf("%s\n", WideToUtf8(pretty ? *pretty : BstrToWstring(xml.bstrVal)).c_str());
    // The metadata update registers the files (for a check-in: the headers come back released),
    // then the transfer uploads them and checks the root in.
    addin->SetDisplayError(VARIANT_TRUE);  // errors are kept and printed, not shown
    _bstr_t response;
    _variant_t names, headers;
    hr = addin->UpdateMetaDataCompleteEdit(xml.bstrVal, VARIANT_TRUE, VARIANT_FALSE, response.GetAddress(),
                                           &names.GetVARIANT(), &headers.GetVARIANT());
    // KeptErrors is read right after each call, so the step's detail shows that call's errors.
    job.Step("IAddin2Xml::UpdateMetaDataCompleteEdit(RegisterHalvo)", hr, KeptErrors(addin));
    std::vector<std::wstring> released;
    if (headers.vt & VT_ARRAY) {
      // Names and headers are read at the same index, so the i-th name labels the i-th header.
      CDpOleVariant fileList(&names.GetVARIANT()), headerList(&headers.GetVARIANT());
      for (int i = 0; i < headerList.GetNumElements(); ++i) {
        // The strings are attached without copying, so each one from GetString is freed with its
        // wrapper.
        _bstr_t file(fileList.GetString(i), false), header(headerList.GetString(i), false);
        released.push_back(header.str());
        Xml::Document document;
        document.loadXML(header.str());
        auto at = [&document](const wchar_t* path) {
          Xml::Node node = document.selectSingleNode(path);
          return node ? WideToUtf8(node.text()) : std::string();
        };
        std::printf("    %-12s document %s revision %s, dataset %s revision %s, item %s revision %s\n",
                    WideToUtf8(file.str()).c_str(), at(L"//DOC/DOC_KEY").c_str(), at(L"//DOC/REVISION").c_str(),
                    at(L"//DATASET/DSET_KEY").c_str(), at(L"//DATASET/REVISION").c_str(),
                    at(L"//ITEM/ITEM_KEY").c_str(), at(L"//ITEM/REVISION").c_str());
      }
    }
    // The first released header is the root's, which the transfer checks in. With none released,
    // an empty string is sent.
    const std::wstring root = released.empty() ? std::wstring() : released.front();
    hr = addin->TransferFilesCompleteEdit(response, _bstr_t(root.c_str()), VARIANT_TRUE, VARIANT_FALSE);
    job.Step("IAddin2Xml::TransferFilesCompleteEdit (upload, check in)", hr, KeptErrors(addin));
    // Only exactly S_OK keeps the reply, and OpenRound needs it to run.
    if (hr == S_OK) cad.registered = response.str();
    for (const std::wstring& header : released) {
      std::optional<std::wstring> text = Xml::PrettyPrint(header);
      std::printf("%s\n", WideToUtf8(text ? *text : header).c_str());
    }
    std::error_code ec;
    // The lock is held to the end of this block, so objects and links are both read under the
    // server store's mutex.
    std::lock_guard lock(job.server->StoreMutex());
    for (const pdmserver::Object* o : job.server->GetStore().Objects()) {
      // Only uploaded files have a remote path. A size that cannot be read prints as the all-ones
      // value file_size returns on error.
      if (o->type == "File" && !o->remotePath.empty())
        std::printf("    stored %-12s (dataset %s revision %s) at %s, %ju bytes\n", o->name.c_str(), o->key.c_str(),
                    o->revision.c_str(), o->remotePath.c_str(),
                    static_cast<std::uintmax_t>(fs::file_size(job.work / "server" / o->remotePath, ec)));
    }
    for (const pdmserver::Link& l : job.server->GetStore().Links())
      std::printf("    link %-10s %s -> %s\n", l.type.c_str(), l.fromKey.c_str(), l.toKey.c_str());
  }
  generator = _variant_t();
  creator = nullptr;
}

void OpenRound(Job& job) {
  // The open runs only after a registration kept its reply; otherwise nothing happens.
  if (job.cad.addin && !job.cad.registered.empty()) OpenTheAssembly(job, job.cad.addin.get(), job.cad.registered);
}

}  // namespace demo
