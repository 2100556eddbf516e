/*
 * Exercises the HTTP adapter against a local test server that each test starts, with drive C
 * mapped to a temporary folder so that Windows-style local paths land in it. Calls go late-bound
 * through Call, which passes the status and error text by reference as a client does and notes
 * what the adapter wrote back. The tests cover both call layouts, the byte-level post, refusals
 * that must never reach the server, the overwrite answers, and registration by ProgID in a
 * temporary registry folder.
 */
#include "Platform/Outside/HttpAdapter.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/SafeArray.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Path.h"
#include "testing/pdmserver/PdmServer.h"

namespace {
namespace http_adapter_test {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parent folders are created first, so nested paths such as Work/Übung.txt can be written
// directly; an existing file is replaced.
void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// mkdtemp replaces the XXXXXX in the buffer in place, so pattern then holds the created folder's
// name. On failure the path is empty, which SetUp asserts against.
fs::path MakeTempDir(const char* stem) {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

// What a call through IDispatch gave back: its code, the in-out status and error text, the result.
struct CallResult {
  // E_FAIL stays only if the result is built but never set, as in Init below, which fills hr
  // alone.
  HRESULT hr = E_FAIL;
  LONG status = -1;
  // Tells a null error text, which Report leaves on success, from an empty one; error alone cannot
  // show the difference.
  bool errorIsNull = false;
  std::wstring error;
  _variant_t result;
};

// Calls a member of the adapter by name, late-bound as a client does. Every member ends with the
// in-out status and error text; `in` are the arguments before them. The error text starts as a
// stale text, which the adapter must replace.
CallResult Call(IDispatch* adapter, const wchar_t* name, std::vector<_variant_t> in) {
  CallResult r;
  // 12345 is a value no outcome uses, so a call that never writes the status is caught by the
  // status checks.
  r.status = 12345;
  // A non-null old text checks that the adapter frees and replaces it rather than keeping or
  // appending to it.
  BSTR error = SysAllocString(L"stale text");
  // These are plain copies of the VARIANTs that `in` still owns, so args must not be cleared; `in`
  // frees them when Call returns.
  std::vector<VARIANT> args(in.begin(), in.end());
  // By-reference arguments make the adapter's writes land directly in r.status and error, the way
  // a late-bound client's in-out arguments do.
  args.push_back(ByRef(&r.status));
  args.push_back(ByRef(&error));
  r.hr = DispatchInvoke(adapter, name, DISPATCH_METHOD, std::span<const VARIANT>(args), &r.result);
  // Nullness is recorded before the text is read and the BSTR is freed.
  r.errorIsNull = error == nullptr;
  r.error = BstrToWstring(error);
  SysFreeString(error);
  return r;
}

// These helpers pin the VARIANT types to VT_I4 and VT_BOOL, the types the adapter's members
// declare.
_variant_t Long(LONG v) { return _variant_t(v); }
_variant_t Bool(bool v) { return _variant_t(v); }

class HttpAdapterTest : public ::testing::Test {
 protected:
  // Drive C is mapped to the temporary folder before any call, so every "C:\..." path in the tests
  // resolves inside local. The adapter is made by its creation function, so no registration is
  // needed.
  void SetUp() override {
    server.Start();
    local = MakeTempDir("httpadapter");
    ASSERT_FALSE(local.empty());
    SetDriveFolder(L'C', Utf8ToWide(local.string()));
    ASSERT_EQ(CreateHttpAdapter(IDispatch::kIid, reinterpret_cast<void**>(adapter.put())), S_OK);
  }
  // The adapter is released before its drive mapping and the server go away, and the folder is
  // removed last.
  void TearDown() override {
    adapter = nullptr;
    SetDriveFolder(L'C', std::nullopt);
    server.Stop();
    fs::remove_all(local);
  }
  LONG Port() const { return server.Port(); }
  CallResult Init(const wchar_t* path) {
    // Init has no status: its own HRESULT is the answer.
    _variant_t ignored;
    CallResult r;
    r.hr = DispatchInvoke(adapter.get(), L"Init", DISPATCH_METHOD,
                          {_variant_t(L"127.0.0.1"), Long(Port()), _variant_t(path), Long(2)}, &ignored);
    return r;
  }

  pdmserver::PdmServer server;
  fs::path local;
  ComPtr<IDispatch> adapter;
};

// The wide request and reply contain Latin, CJK and emoji characters, so the UTF-8 conversion is
// checked in both directions. The server must see exactly the UTF-8 form of the request.
TEST_F(HttpAdapterTest, DefaultLayoutPostsToTheTargetGivenToInit) {
  server.Answer("Find", "<MethodResponse><ResultCode>Ok</ResultCode><UvoResult>Größe 検査 😀</UvoResult></MethodResponse>");
  ASSERT_EQ(Init(L"/VIXServer/vix").hr, S_OK);
  std::wstring request = L"<Request><Method><Name>Find</Name><Text>Grüße – 検査 😀</Text></Method></Request>";
  CallResult r = Call(adapter.get(), L"PostData", {_variant_t(request.c_str()), Long(0)});
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.status, 0) << WideToUtf8(r.error);
  EXPECT_TRUE(r.errorIsNull);
  EXPECT_EQ(r.result.vt, VT_BSTR);
  EXPECT_EQ(BstrToWstring(r.result.bstrVal),
            L"<MethodResponse><ResultCode>Ok</ResultCode><UvoResult>Größe 検査 😀</UvoResult></MethodResponse>");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, WideToUtf8(request));
}

// A caller in the adapter's process reads the reply as the bytes the server sent: a request given as
// a BSTR or as its UTF-8 bytes travels as those bytes, the reply comes back byte for byte, and a
// failure keeps the server's explanation with its status.
TEST_F(HttpAdapterTest, PostBytesHandsTheReplyOverAsItsBytes) {
  // The reply is written as raw UTF-8 bytes, so a byte-for-byte comparison shows that no wide
  // round trip altered them.
  const std::string replyText =
      "<MethodResponse><ResultCode>Ok</ResultCode><UvoResult>Gr\xC3\xB6\xC3\x9F" "e \xF0\x9F\x98\x80</UvoResult></MethodResponse>";
  server.Answer("Find", replyText);
  ComPtr<IWininetPostBytes> bytes;
  ASSERT_EQ(adapter->QueryInterface(IWininetPostBytes::kIid, reinterpret_cast<void**>(bytes.put())), S_OK);
  const std::string request = "<Request><Method><Name>Find</Name><Text>Gr\xC3\xBC\xC3\x9F" "e</Text></Method></Request>";
  _variant_t asBstr(Utf8ToWide(request).c_str());
  _variant_t asBytes;
  asBytes.vt = VT_ARRAY | VT_UI1;
  asBytes.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(request.size()));
  std::memcpy(asBytes.parray->pvData, request.data(), request.size());
  _bstr_t server127(L"127.0.0.1"), path(L"/VIXServer/vix"), nowhere(L"/Nowhere");
  // The same request goes out once as a BSTR and once as bytes, and the server must receive
  // identical bodies both times.
  for (const VARIANT* given : {static_cast<const VARIANT*>(&asBstr), static_cast<const VARIANT*>(&asBytes)}) {
    LONG status = -1;
    BSTR error = SysAllocString(L"stale text");
    VARIANT reply;
    ASSERT_EQ(bytes->PostBytes(server127, Port(), path, given, &status, &error, &reply), S_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(error, nullptr);
    ASSERT_EQ(reply.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(std::string(static_cast<const char*>(reply.parray->pvData), reply.parray->rgsabound[0].cElements),
              replyText);
    VariantClear(&reply);
    SysFreeString(error);
  }
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, request);
  EXPECT_EQ(requests[1].body, request);

  LONG status = 0;
  BSTR error = nullptr;
  VARIANT reply;
  // A 404 still yields a byte-array reply, and the status carries the HTTP code itself.
  ASSERT_EQ(bytes->PostBytes(server127, Port(), nowhere, &asBytes, &status, &error, &reply), S_OK);
  EXPECT_EQ(status, 404);
  EXPECT_NE(WideToUtf8(BstrToWstring(error)).find("HTTP 404"), std::string::npos);
  EXPECT_EQ(reply.vt, VT_ARRAY | VT_UI1);
  VariantClear(&reply);
  SysFreeString(error);
  _variant_t number(42L);
  // A VT_I4 request is neither accepted form, and a null reply pointer is refused before the
  // request is looked at.
  EXPECT_EQ(bytes->PostBytes(server127, Port(), path, &number, &status, &error, &reply), E_INVALIDARG);
  EXPECT_EQ(bytes->PostBytes(server127, Port(), path, &asBytes, &status, &error, nullptr), E_POINTER);
}

TEST_F(HttpAdapterTest, FailedPostsAnswerAStatusAndATextNotAFailedCall) {
  struct Case {
    const wchar_t* server;
    LONG port;
    const wchar_t* path;
    std::string textPart;
  } cases[] = {
      {L"127.0.0.1", 0, L"/VIXServer/vix", "Invalid port 0"},
      {L"", 8080, L"/VIXServer/vix", "No server name"},
      {L"127.0.0.1", -1, L"/Nowhere", "HTTP 404"},  // -1: the test server's port
  };
  for (const auto& c : cases) {
    // A negative port in the table stands for the test server's port, which is only known at run
    // time.
    LONG port = c.port < 0 ? Port() : c.port;
    CallResult r = Call(adapter.get(), L"post",
                        {_variant_t(c.server), Long(port), _variant_t(c.path), _variant_t(L"<Request/>")});
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_NE(r.status, 0) << c.textPart;
    EXPECT_NE(WideToUtf8(r.error).find(c.textPart), std::string::npos) << WideToUtf8(r.error);
  }
  // This call comes before any Init, so the adapter must report kNotInitialised's text instead of
  // posting.
  CallResult uninitialised = Call(adapter.get(), L"PostData", {_variant_t(L"<Request/>"), Long(0)});
  EXPECT_EQ(uninitialised.hr, S_OK);
  EXPECT_NE(uninitialised.status, 0);
  EXPECT_NE(WideToUtf8(uninitialised.error).find("Init was not called"), std::string::npos);
  EXPECT_TRUE(server.Requests().empty());
}

// A server name that would carry its own port, path or query into the URL is refused before
// anything is sent: the call with its session block never reaches another port or path.
TEST_F(HttpAdapterTest, HostileServerNamesAreRefusedBeforeAnythingIsSent) {
  WriteFile(local / "up.txt", "upload me");
  const std::wstring port = std::to_wstring(Port());
  // Each name tries to smuggle something into the URL: a path and query, a port, a port with path
  // and fragment, user info, a header via CR LF, or brackets around an IPv4 address.
  for (const std::wstring& name : std::vector<std::wstring>{L"127.0.0.1/evil?x=", L"127.0.0.1:" + port, L"127.0.0.1:" + port + L"/VIXServer/vix#",
                                   L"user@127.0.0.1", L"127.0.0.1\r\nX: y", L"[127.0.0.1]"}) {
    SCOPED_TRACE(WideToUtf8(name));
    std::vector<CallResult> results = {
        Call(adapter.get(), L"post",
             {_variant_t(name.c_str()), Long(Port()), _variant_t(L"/VIXServer/vix"),
              _variant_t(L"<Request><Session>S</Session><Method><Name>X</Name></Method></Request>")}),
        Call(adapter.get(), L"upload",
             {_variant_t(name.c_str()), Long(Port()), _variant_t(L"/FileTransfer/file_transfer"), _variant_t(L"up.txt"),
              _variant_t(L"C:\\up.txt"), Bool(false)}),
        Call(adapter.get(), L"download",
             {_variant_t(name.c_str()), Long(Port()), _variant_t(L"/FileTransfer/file_transfer"), _variant_t(L"up.txt"),
              _variant_t(L"C:\\down.txt"), Bool(true)}),
    };
    // Init accepts the malformed name, because the check waits until PostData.
    ASSERT_EQ(DispatchInvoke(adapter.get(), L"Init", DISPATCH_METHOD,
                             {_variant_t(name.c_str()), Long(Port()), _variant_t(L"/VIXServer/vix"), Long(2)}, nullptr),
              S_OK);
    results.push_back(Call(adapter.get(), L"PostData", {_variant_t(L"<Request/>"), Long(0)}));
    for (const CallResult& r : results) {
      EXPECT_EQ(r.hr, S_OK);
      EXPECT_EQ(r.status, outside::kHttpBadArgument);
      EXPECT_NE(WideToUtf8(r.error).find("is not a host name, an IPv4 address or a bracketed IPv6 address"),
                std::string::npos)
          << WideToUtf8(r.error);
      // Shown must have turned the CR LF into '?', so the error text never spans lines.
      EXPECT_EQ(WideToUtf8(r.error).find('\n'), std::string::npos) << "control characters are not shown";
    }
  }
  // No layout reached the server, and no download created a local file.
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(fs::exists(local / "down.txt"));
}

TEST_F(HttpAdapterTest, DefaultLayoutMovesFilesWithWindowsStyleLocalPaths) {
  WriteFile(local / "Work" / "Übung.txt", "upload me");
  ASSERT_EQ(Init(L"/FileTransfer/file_transfer").hr, S_OK);
  // The remote path uses backslashes, yet the file lands under transfer/1 on the server.
  CallResult up = Call(adapter.get(), L"UploadFile", {_variant_t(L"transfer\\1\\Übung.txt"), _variant_t(L"C:\\Work\\Übung.txt")});
  ASSERT_EQ(up.hr, S_OK);
  EXPECT_EQ(up.status, 0) << WideToUtf8(up.error);
  EXPECT_EQ(ReadFile(server.DataDir() / "transfer" / "1" / "Übung.txt"), "upload me");

  // The drive letter and folder are written in lower case and with forward slashes, yet they
  // resolve to local/Work.
  CallResult down = Call(adapter.get(), L"DownloadFile",
                         {_variant_t(L"transfer/1/Übung.txt"), _variant_t(L"c:/work/Copy.txt"), Long(0)});
  ASSERT_EQ(down.hr, S_OK);
  EXPECT_EQ(down.status, 0) << WideToUtf8(down.error);
  EXPECT_EQ(ReadFile(local / "Work" / "Copy.txt"), "upload me");

  // An upload from a missing local file must fail and name that file in its text.
  CallResult missing = Call(adapter.get(), L"UploadFile", {_variant_t(L"x.txt"), _variant_t(L"C:\\Work\\none.txt")});
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(WideToUtf8(missing.error).find("none.txt"), std::string::npos) << WideToUtf8(missing.error);
}

TEST_F(HttpAdapterTest, DownloadOverwritesAnExistingFileOnlyForAnswersFiveSixAndSeven) {
  WriteFile(server.DataDir() / "f.txt", "server");
  ASSERT_EQ(Init(L"/FileTransfer/file_transfer").hr, S_OK);
  // The local file is rewritten on each pass, so every answer meets an existing file. Only 5, 6
  // and 7 may replace it; the others give 0x80040408 and keep "local".
  for (LONG answer : {0, 1, 2, 4, 5, 6, 7}) {
    WriteFile(local / "f.txt", "local");
    bool overwrites = answer >= 5;
    CallResult r = Call(adapter.get(), L"DownloadFile", {_variant_t(L"f.txt"), _variant_t(L"C:\\f.txt"), Long(answer)});
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.status, overwrites ? 0 : static_cast<LONG>(0x80040408)) << answer;
    EXPECT_EQ(ReadFile(local / "f.txt"), overwrites ? "server" : "local") << answer;
  }
  fs::remove(local / "f.txt");
  // Answer 0 still succeeds once the file is gone.
  CallResult fresh = Call(adapter.get(), L"DownloadFile", {_variant_t(L"f.txt"), _variant_t(L"C:\\f.txt"), Long(0)});
  EXPECT_EQ(fresh.status, 0) << "a file that is not there needs no leave to overwrite";
}

TEST_F(HttpAdapterTest, Http63LayoutCarriesTheTargetInEveryCall) {
  server.AnswerResult("Ping", "<Pong/>");
  CallResult posted = Call(adapter.get(), L"post",
                           {_variant_t(L"127.0.0.1"), Long(Port()), _variant_t(L"/VIXServer/vix"),
                            _variant_t(L"<Request><Method><Name>Ping</Name></Method></Request>")});
  ASSERT_EQ(posted.hr, S_OK);
  EXPECT_EQ(posted.status, 0);
  EXPECT_NE(BstrToWstring(posted.result.bstrVal).find(L"<Pong/>"), std::wstring::npos);

  const _variant_t host(L"127.0.0.1"), files(L"/FileTransfer/file_transfer");
  WriteFile(local / "a.txt", "first");
  CallResult up = Call(adapter.get(), L"upload",
                       {host, Long(Port()), files, _variant_t(L"site/a.txt"), _variant_t(L"C:\\a.txt"), Bool(true)});
  ASSERT_EQ(up.hr, S_OK);
  EXPECT_EQ(up.status, 0) << WideToUtf8(up.error);
  EXPECT_EQ(up.result.vt, VT_BOOL);
  EXPECT_EQ(up.result.boolVal, VARIANT_TRUE);

  // The server's copy changes, so the two downloads below can show whether the local file was kept
  // or replaced.
  WriteFile(server.DataDir() / "site" / "a.txt", "second");
  CallResult kept = Call(adapter.get(), L"download",
                         {host, Long(Port()), files, _variant_t(L"site/a.txt"), _variant_t(L"C:\\a.txt"), Bool(false)});
  EXPECT_EQ(kept.status, static_cast<LONG>(0x80040408));
  EXPECT_EQ(kept.result.boolVal, VARIANT_FALSE);
  EXPECT_EQ(ReadFile(local / "a.txt"), "first");

  CallResult replaced = Call(adapter.get(), L"download",
                             {host, Long(Port()), files, _variant_t(L"site/a.txt"), _variant_t(L"C:\\a.txt"), Bool(true)});
  EXPECT_EQ(replaced.status, 0) << WideToUtf8(replaced.error);
  EXPECT_EQ(replaced.result.boolVal, VARIANT_TRUE);
  EXPECT_EQ(ReadFile(local / "a.txt"), "second");

  // The server cuts the transfer short, so this download fails and leaves no partial b.txt.
  server.CutDownloadsAfter(2);
  CallResult cut = Call(adapter.get(), L"download",
                        {host, Long(Port()), files, _variant_t(L"site/a.txt"), _variant_t(L"C:\\b.txt"), Bool(true)});
  EXPECT_NE(cut.status, 0);
  EXPECT_EQ(cut.result.boolVal, VARIANT_FALSE);
  EXPECT_FALSE(fs::exists(local / "b.txt"));
}

TEST_F(HttpAdapterTest, MissingOutPointersAreRefused) {
  // Called through the vtable, bypassing IDispatch, so the null-pointer checks in the members
  // themselves are what is tested.
  ComPtr<IWininetPost> direct = adapter.As<IWininetPost>();
  ASSERT_TRUE(direct);
  LONG status = 0;
  BSTR reply = nullptr;
  EXPECT_EQ(direct->PostData(nullptr, 0, &status, nullptr, &reply), E_POINTER);
  EXPECT_EQ(direct->download(nullptr, 0, nullptr, nullptr, nullptr, VARIANT_TRUE, nullptr, nullptr, nullptr), E_POINTER);
}

// Registration runs against a temporary registry folder, so the real registry is untouched.
TEST(HttpAdapterClass, IsCreatedByProgIdOnceTheLibraryIsRegistered) {
  fs::path registry = MakeTempDir("httpadapter-registry");
  SetRegistryFolder(registry.string());
  Dl_info info{};
  // dladdr finds the file of the library that holds CreateHttpAdapter, which is the library to
  // register.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&CreateHttpAdapter), &info), 0);
  ASSERT_EQ(RegisterServerLibrary(info.dli_fname, true), S_OK);

  for (const wchar_t* progId : {kWininetPostProgId, kWininetPostVersionedProgId}) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << WideToUtf8(progId);
    EXPECT_EQ(clsid, CLSID_WininetPost);
  }
  ComPtr<IWininetPost> adapter;
  ASSERT_EQ(CoCreateInstance(CLSID_WininetPost, nullptr, CLSCTX_ALL, adapter.put()), S_OK)
      << WideToUtf8(GetLastActivationError());
  ComPtr<IDispatch> disp = adapter.As<IDispatch>();
  ASSERT_TRUE(disp);
  // The lower-case "postdata" must resolve too, so name lookup ignores case.
  for (const wchar_t* name : {L"Init", L"PostData", L"UploadFile", L"DownloadFile", L"post", L"upload", L"download",
                              L"postdata"})
    EXPECT_NE(DispatchIdOfName(disp.get(), name), DISPID_UNKNOWN) << WideToUtf8(name);

  // After unregistering, the ProgID must no longer resolve.
  ASSERT_EQ(RegisterServerLibrary(info.dli_fname, false), S_OK);
  CLSID gone{};
  EXPECT_NE(CLSIDFromProgID(kWininetPostProgId, &gone), S_OK);
  fs::remove_all(registry);
}

}  // namespace http_adapter_test
}  // namespace
