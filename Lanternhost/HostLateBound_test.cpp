// The host object driven as the add-ins and the hub drive it: late-bound, by member name, with
// optional arguments left out and outputs passed by reference.
#include <fstream>

#include "Lanternhost/testsupport/HostTest.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Win/File.h"

namespace {
namespace host_late_bound_test {

using fakehub::Answer;
using hosttest::Header;
using hosttest::HostTest;
using hosttest::List;
using hosttest::SinkLog;

class HostLateBound : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    host_ = NewMain();
  }
  IDispatch* Host() { return host_.get(); }

  // IConnect by name with its fourteen required arguments, bPiRename left out.
  HRESULT ConnectByName(std::wstring* status, LONG* role, std::wstring* user) {
    BSTR tag = SysAllocString(L""), name = SysAllocString(L""), project = SysAllocString(L"");
    BSTR result = SysAllocString(L"unchanged");
    *role = 0;
    HRESULT hr = DispatchInvoke(Host(), L"IConnect", DISPATCH_METHOD,
                                {_variant_t(L"MO"), _variant_t(L"VixOfficeAddin"), _variant_t(L"2000"), _variant_t(L""),
                                 _variant_t(L""), _variant_t(L"False"), ByRef(&tag), ByRef(&name), ByRef(&project),
                                 ByRef(role), _variant_t(L"C:\\Work\\Open"), _variant_t(L"C:\\Work\\View"),
                                 _variant_t(true), ByRef(&result)},
                                nullptr);
    *status = BstrToWstring(result);
    *user = BstrToWstring(name);
    for (BSTR b : {tag, name, project, result}) SysFreeString(b);
    return hr;
  }

  ComPtr<_CMain> host_;
};

// Connecting by name without the rename flag sends "0" for it; the in/out role and user name come
// back through the caller's variables and the properties read them afterwards, and a second connect
// tells every add-in again.
TEST_F(HostLateBound, ConnectWithoutTheRenameFlagAndTheStateItLeaves) {
  SinkLog log;
  ComPtr<EventSink> sink = Attach(host_.get(), &log);
  _variant_t role, user;
  EXPECT_EQ(DispatchInvoke(Host(), L"UserRole", DISPATCH_PROPERTYGET, {}, &role), S_OK);
  EXPECT_EQ(DispatchInvoke(Host(), L"UserName", DISPATCH_PROPERTYGET, {}, &user), S_OK);
  EXPECT_EQ(role.vt, VT_I4);
  EXPECT_EQ(role.lVal, 0);
  EXPECT_EQ(hosttest::Text(user), L"");

  Hub().Script().loginUserName = L"bob";
  std::wstring status, name;
  LONG outRole = 0;
  ASSERT_EQ(ConnectByName(&status, &outRole, &name), S_OK);
  EXPECT_EQ(status, L"OK");
  EXPECT_EQ(name, L"bob");
  EXPECT_EQ(hosttest::Cell(Hub().Last(L"SetWorkingPreferences")->args[0], 1, 3), L"0");
  EXPECT_EQ(hosttest::Cell(Hub().Last(L"SetWorkingPreferences")->args[0], 0, 3), L"ConcatenateItemIDAllFiles");
  EXPECT_EQ(DispatchInvoke(Host(), L"UserName", DISPATCH_PROPERTYGET, {}, &user), S_OK);
  EXPECT_EQ(hosttest::Text(user), L"bob");
  EXPECT_EQ(DispatchInvoke(Host(), L"UserRole", DISPATCH_PROPERTYGET, {}, &role), S_OK);
  EXPECT_EQ(role.lVal, outRole);

  ASSERT_EQ(ConnectByName(&status, &outRole, &name), S_OK);
  _variant_t connected;
  EXPECT_EQ(DispatchInvoke(Host(), L"IIsConnected", DISPATCH_METHOD, {_variant_t(L"MO")}, &connected), S_OK);
  EXPECT_EQ(connected.vt, VT_BOOL);
  EXPECT_EQ(connected.boolVal, VARIANT_TRUE);
  EXPECT_EQ(DispatchInvoke(Host(), L"IDisconnect", DISPATCH_METHOD, {}, nullptr), S_OK);
  EXPECT_EQ(DispatchInvoke(Host(), L"IDisconnect", DISPATCH_METHOD, {}, nullptr), S_OK);
  EXPECT_EQ(log.states,
            (std::vector<LONG>{StateConnected, StateConnected, StateDisconnected, StateDisconnected}));
  EXPECT_EQ(DispatchInvoke(Host(), L"IIsConnected", DISPATCH_METHOD, {_variant_t(L"MO")}, &connected), S_OK);
  EXPECT_EQ(connected.boolVal, VARIANT_FALSE);
  sink->Disconnect();
}

// Header queries by name; the PI name comes back as text.
TEST_F(HostLateBound, HeaderQueriesByName) {
  struct Case {
    const char* name;
    std::wstring header;
    VARTYPE statusType;
    std::wstring id, revision, file;
  };
  const Case cases[] = {
      {"a header", Header(L"1", L"RELEASED"), VT_BSTR, L"D-1", L"A", L"report.doc"},
      // A text that does not parse gives a header object with empty fields.
      {"not a header", L"<PdmDocHeader><DOC>", VT_BSTR, L"", L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _variant_t status(L"stale");
    EXPECT_EQ(DispatchInvoke(Host(), L"GetStatus", DISPATCH_METHOD, {_variant_t(c.header.c_str())}, &status), S_OK);
    EXPECT_EQ(status.vt, c.statusType);
    BSTR id = SysAllocString(L"id"), revision = SysAllocString(L"rev"), file = SysAllocString(L"file");
    EXPECT_EQ(DispatchInvoke(Host(), L"GetDocKeyAndRevision", DISPATCH_METHOD,
                             {_variant_t(c.header.c_str()), ByRef(&id), ByRef(&revision), ByRef(&file)}, nullptr),
              S_OK);
    EXPECT_EQ(BstrToWstring(id), c.id);
    EXPECT_EQ(BstrToWstring(revision), c.revision);
    EXPECT_EQ(BstrToWstring(file), c.file);
    for (BSTR b : {id, revision, file}) SysFreeString(b);
  }
  _variant_t pi;
  EXPECT_EQ(DispatchInvoke(Host(), L"GetPI_FileName", DISPATCH_METHOD,
                           {_variant_t(Header(L"1").c_str()), _variant_t(L"S-1_3_report.doc")}, &pi),
            S_OK);
  EXPECT_EQ(pi.vt, VT_BSTR);
  EXPECT_EQ(hosttest::Text(pi), L"report.doc");
}

// A member whose hub call fails while no request object is held hands the failure to the late-bound
// caller as an exception with a description; one that reports through its status leaves it alone.
TEST_F(HostLateBound, MembersWhileNotConnected) {
  DispatchFailure failure;
  _variant_t exists;
  EXPECT_TRUE(FAILED(DispatchInvoke(Host(), L"DoesObjectExist", DISPATCH_METHOD,
                                    {_variant_t(L"DOC"), _variant_t(L"D-1"), _variant_t(L"A")}, &exists, &failure)));
  EXPECT_EQ(failure.invokeResult, DISP_E_EXCEPTION);
  EXPECT_NE(failure.description, L"");

  BSTR status = SysAllocString(L"untouched");
  VARIANT fields;
  VariantInit(&fields);
  EXPECT_EQ(DispatchInvoke(Host(), L"IGetTableFields", DISPATCH_METHOD,
                           {_variant_t(L""), ByRef(&fields), ByRef(&status)}, nullptr),
            S_OK);
  EXPECT_EQ(BstrToWstring(status), L"untouched");
  EXPECT_EQ(fields.vt, VT_EMPTY);
  SysFreeString(status);
  EXPECT_TRUE(Hub().Records().empty());
}

// GetMapping by name without bToCad on a read-only document: the creator comes back through the
// caller's variable and nothing is asked of the hub; the tables stay as passed.
TEST_F(HostLateBound, MappingOfAReadOnlyDocumentWithoutTheCadFlag) {
  std::wstring status, name;
  LONG role = 0;
  ASSERT_EQ(ConnectByName(&status, &role, &name), S_OK);
  Hub().ClearRecords();
  IDispatch* creator = nullptr;
  VARIANT rules, values, valuesDV;
  VariantInit(&rules);
  VariantInit(&values);
  VariantInit(&valuesDV);
  rules.vt = VT_BSTR;
  rules.bstrVal = SysAllocString(L"as passed");
  EXPECT_EQ(DispatchInvoke(Host(), L"GetMapping", DISPATCH_METHOD,
                           {_variant_t(L"Word template"), _variant_t(L"C:\\docs\\report.doc"),
                            _variant_t(Header(L"0").c_str()), _variant_t(LONG{0}), ByRef(&creator), ByRef(&rules),
                            ByRef(&values), ByRef(&valuesDV)},
                           nullptr),
            S_OK);
  EXPECT_NE(creator, nullptr);
  EXPECT_EQ(hosttest::Text(rules), L"as passed");
  EXPECT_EQ(values.vt, VT_EMPTY);
  EXPECT_EQ(Hub().Last(L"GetMappingRules"), nullptr);
  if (creator) creator->Release();
  for (VARIANT* v : {&rules, &values, &valuesDV}) VariantClear(v);
}

// The hub's open request as the hub's callback delivers it, by name: an action as a 16-bit number,
// a file outside the Office table starts nothing and still reaches every add-in, read-only from
// header 0.
TEST_F(HostLateBound, OpenRequestByName) {
  SinkLog log;
  ComPtr<EventSink> sink = Attach(host_.get(), &log);
  EXPECT_EQ(DispatchInvoke(Host(), L"CallApp2OpenFile", DISPATCH_METHOD,
                           {_variant_t(SHORT{0}), List({L"C:\\docs\\picture.png", L"C:\\docs\\report.doc"}),
                            List({Header(L"0"), Header(L"1")})},
                           nullptr),
            S_OK);
  ASSERT_EQ(log.opens.size(), 1u);
  EXPECT_EQ(log.opens[0].action, 0);
  EXPECT_EQ(log.opens[0].files, (std::vector<std::wstring>{L"C:\\docs\\picture.png", L"C:\\docs\\report.doc"}));
  EXPECT_TRUE(log.opens[0].readOnly);
  EXPECT_TRUE(log.opens[0].excel);

  // A list without a first entry is an error to the caller, and nobody is asked to open anything.
  DispatchFailure failure;
  EXPECT_TRUE(FAILED(DispatchInvoke(Host(), L"CallApp2OpenFile", DISPATCH_METHOD,
                                    {_variant_t(LONG{0}), _variant_t(), _variant_t()}, nullptr, &failure)));
  EXPECT_EQ(log.opens.size(), 1u);

  _variant_t count;
  EXPECT_EQ(DispatchInvoke(Host(), L"OfficeApplsCount", DISPATCH_METHOD, {}, &count), S_OK);
  EXPECT_EQ(count.vt, VT_I2);
  sink->Disconnect();
}

// ITransferFiles by name with the file list passed by reference, as the add-in holds it.
TEST_F(HostLateBound, TransferByNameMakesCheckedInFilesReadOnly) {
  std::wstring status, name;
  LONG role = 0;
  ASSERT_EQ(ConnectByName(&status, &role, &name), S_OK);
  const std::string a = hosttest::Machine().Native("late-a.doc");
  std::ofstream(a) << "x";
  VARIANT files = List({Utf8ToWide(a)}).Detach();
  _variant_t result(L"stale");
  EXPECT_EQ(DispatchInvoke(Host(), L"ITransferFiles", DISPATCH_METHOD,
                           {_variant_t(L"<reply/>"), _variant_t(L""), _variant_t(true), ByRef(&files)}, &result),
            S_OK);
  EXPECT_EQ(result.vt, VT_EMPTY);
  EXPECT_TRUE(GetFileAttributes(std::wstring_view(Utf8ToWide(a))) & FILE_ATTRIBUTE_READONLY);
  SetFileAttributes(std::wstring_view(Utf8ToWide(a)), FILE_ATTRIBUTE_NORMAL);
  std::remove(a.c_str());
  VariantClear(&files);
}

}  // namespace host_late_bound_test
}  // namespace
