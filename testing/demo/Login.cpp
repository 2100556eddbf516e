/*
 * Starts the hub, logs in and queries through it, then lets it go and checks that it ends.
 * LoginRound creates the login object, which starts the hub as a process of its own, and logs in
 * by name. It then sends one XML request and one table query through the request object it got
 * back, printing the table's rows. All of this is kept in job.cad. LetGoOfTheHub must come after
 * LoginRound: it releases both objects and waits for the hub process whose id LoginRound stored.
 */
#include "testing/demo/Login.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Remote.h"
#include "Platform/Com/testsupport/LocalServerProcesses.h"
#include "testing/demo/CadClient.h"

namespace demo {

using localservertest::EndsWithin;

void LoginRound(Job& job) {
  CadSession& cad = job.cad;
  // A client: create the login object by its ProgID and log in by name.
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(L"Hubrelay.HubrelayApp", &clsid);
  job.Step("CLSIDFromProgID(\"Hubrelay.HubrelayApp\")", hr, GuidToString(clsid));
  // The object is created only after the ProgID resolved; otherwise cad.app stays null and every
  // later part of the round is skipped.
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IidOf<IDispatch>(), reinterpret_cast<void**>(cad.app.put()));
    job.Step("CoCreateInstance(HubrelayApp) starts the hub", hr, GetLastActivationError());
  }
  // hubProcess stays 0 when the object's server process can't be found, and LetGoOfTheHub then
  // skips its wait for the hub to end.
  if (cad.app && SUCCEEDED(GetObjectServerProcessId(cad.app.get(), &cad.hubProcess)))
    std::printf("    the hub runs as process %u; this client is process %u\n", static_cast<unsigned>(cad.hubProcess),
                static_cast<unsigned>(::getpid()));

  if (cad.app) {
    LoginByNameResult login = LoginByName(cad.app.get());
    cad.addin = std::move(login.addin);
    job.Step("Login(\"SW\", \"DemoCAD\", \"1.0\") by name", login.hr,
             L"user " + login.user + L", role " + std::to_wstring(login.role));
    // A login that reports success but hands out no request object still fails the run, as
    // E_POINTER.
    if (SUCCEEDED(login.hr) && !cad.addin) job.Step("Login handed out an IAddin2Xml", E_POINTER);
  }
  // Every later step needs the request object. Without it the round ends here, and cad.app stays
  // held until LetGoOfTheHub.
  if (!cad.addin) return;

  BSTR reply = nullptr;
  VARIANT_BOOL ok = VARIANT_FALSE;
  _bstr_t request(L"<Request><Method><Name>CreateDirectory</Name></Method></Request>");
  hr = cad.addin->ProcessXmlCmd(request, &reply, &ok);
  // The step fails with E_FAIL whenever the reply flag isn't VARIANT_TRUE, even if the call itself
  // returned S_OK.
  job.Step("IAddin2Xml::ProcessXmlCmd(CreateDirectory)", ok == VARIANT_TRUE ? hr : E_FAIL, BstrToWstring(reply));
  SysFreeString(reply);

  // A table query by name, as a CAD add-in sends it: every FILE with two of its fields.
  std::wstring fields[] = {L"FILE.FILE_ID", L"FILE.FILE_NAME"};
  VARIANT selected;
  VariantInit(&selected);
  // The field list is built into `selected` from the two names and passed by value as the fourth
  // argument of QueryTable.
  CDpOleVariant fieldList(&selected, fields, 2);
  VARIANT rows, columns;
  VariantInit(&rows);
  VariantInit(&columns);
  BSTR text = SysAllocString(L"");
  VARIANT_BOOL queried = VARIANT_FALSE;
  DispatchFailure failure;
  // The empty variants fill the positions the query leaves unused. Rows, columns, text and the
  // flag go by reference, so the called method writes into them. The text is handed in as an
  // allocated empty string.
  hr = DispatchInvoke(cad.addin.get(), L"QueryTable", DISPATCH_METHOD,
                      {_variant_t(L"FILE"), _variant_t(), _variant_t(), _variant_t(selected), _variant_t(),
                       ByRef(&rows), ByRef(&columns), ByRef(&text), ByRef(&queried)},
                      nullptr, &failure);
  job.Step("IAddin2Xml::QueryTable(\"FILE\") by name", queried == VARIANT_TRUE ? hr : E_FAIL);
  // Rows are printed only when an array came back, one line per row with cells joined by " | ",
  // e.g. "    <id> | <name>" for the two fields asked.
  if (rows.vt & VT_ARRAY) {
    CDpOleVariant2Dim table(&rows);
    // GetNumElements(true) bounds the rows and GetNumElements(false) bounds the cells of a row.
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
  // All four are cleared whether or not the query succeeded.
  VariantClear(&selected);
  VariantClear(&rows);
  VariantClear(&columns);
  SysFreeString(text);
}

void LetGoOfTheHub(Job& job) {
  CadSession& cad = job.cad;
  // Dropping both references, the request object first, is what lets the hub end by itself.
  cad.addin = nullptr;
  cad.app = nullptr;
  // The wait ends as soon as the process is gone, or fails after kWaitLimit.
  if (cad.hubProcess != 0)
    job.Step("the hub ends once its last client let go",
             EndsWithin(static_cast<pid_t>(cad.hubProcess), kWaitLimit) ? S_OK : E_FAIL,
             L"process " + std::to_wstring(cad.hubProcess));
}

}  // namespace demo
