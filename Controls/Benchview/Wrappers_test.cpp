// The workspace's wrappers: the reduced reply parser, the connection block, and the late-bound
// calls of the adapter and the panel wrappers as a component receives them.
#include "Controls/Benchview/Wrappers.h"

#include <gtest/gtest.h>

#include <map>

#include "Platform/Com/Object.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/testsupport/UiTestFixture.h"

namespace {
namespace benchview_wrappers_test {

// Each case parses a reply and checks Ok and the message it keeps; the first case also covers
// CDATA unwrapping together with Warning being counted as Ok.
TEST(ServerResponseParser, ResultCodesAndTheFirstMessage) {
  struct Case {
    const wchar_t* reply;
    bool ok;
    const wchar_t* message;
  } cases[] = {
      {L"<![CDATA[<MethodResponse><ResultCode>Warning</ResultCode></MethodResponse>]]>", true, L""},
      {L"<MethodResponse><ResultCode>Ok</ResultCode></MethodResponse>", true, L""},
      {L"<MethodResponse><ResultCode>Failed</ResultCode></MethodResponse>", false, L""},
      {L"<MethodResponse><ResultCode>Failed</ResultCode><Messages><Message ID=\"E-1\"/><Message ID=\"E-2\"/>"
       L"</Messages></MethodResponse>",
       false, L"E-1"},
      {L"<MethodResponse><ResultCode>ok</ResultCode></MethodResponse>", false, L""},
  };
  for (const Case& c : cases) {
    CServerResponseParser parser(c.reply);
    EXPECT_EQ(parser.Ok(), c.ok) << WideToUtf8(c.reply);
    // An unset _bstr_t has no buffer, so its length decides between the message and "" before the
    // wstring is built.
    EXPECT_EQ(std::wstring(parser.GetLastMessage().length() ? static_cast<const wchar_t*>(parser.GetLastMessage()) : L""),
              c.message);
  }
  // These are three ways to lack //MethodResponse/ResultCode: another root element, no ResultCode
  // child, and text that does not parse. Each must make Ok raise E_POINTER rather than return
  // false.
  for (const wchar_t* noCode : {L"<Response><ResultCode>Ok</ResultCode></Response>",
                                L"<MethodResponse><Result/></MethodResponse>", L"not xml <"}) {
    CServerResponseParser parser(noCode);
    try {
      parser.Ok();
      ADD_FAILURE() << WideToUtf8(noCode);
    } catch (const _com_error& e) {
      EXPECT_EQ(e.Error(), E_POINTER);
    }
  }
}

// The trace of the connection block leaves it nowhere, in any build, as the top-down generator's does.
TEST(PrintBuffer, TheTracedTextReachesNoOutput) {
  // These widths lie above, at and below the 1..80 clamp; 0 is clamped to 1, so the cutting loop
  // still advances.
  for (int width : {120, 80, 1, 0}) {
    SCOPED_TRACE(width);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    PrintBuffer(L"Connection Info:", L"<Session><User>ann</User><Ticket>T-1</Ticket></Session>", width);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

TEST(InsertConnectionInfo, TheBlockReplacesWhateverStoodBeforeTheMethod) {
  // Both the "<Old/>" before the method and the "tail" after "</Request>" disappear.
  EXPECT_EQ(CXmlBuilderUtils::InsertConnectionInfo(L"<Request><Old/><Method><Name>X</Name></Method></Request>tail",
                                                   L"<Session/>"),
            L"<Request><Session/><Method><Name>X</Name></Method></Request>");
  // Without a closing tag, everything from "<Method>" to the end is kept.
  EXPECT_EQ(CXmlBuilderUtils::InsertConnectionInfo(L"<Request><Method><Name>X</Name></Method>", L"<S/>"),
            L"<Request><S/><Method><Name>X</Name></Method>");
  try {
    // A request with no "<Method>" at all must raise E_INVALIDARG.
    CXmlBuilderUtils::InsertConnectionInfo(L"<Request/>", L"<S/>");
    ADD_FAILURE();
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_INVALIDARG);
  }
}

// A component that knows some member names and records what it receives.
class Recorder : public ComObject<IDispatch> {
 public:
  // names_ fixes which names GetIDsOfNames resolves, and each DISPID is the name's 1-based
  // position in it.
  explicit Recorder(std::vector<std::wstring> names) : names_(std::move(names)) {}
  struct Call {
    std::wstring name;
    WORD flags;
    std::vector<VARTYPE> types;  // natural order
    std::vector<std::wstring> texts;
  };
  std::vector<Call> calls;
  std::map<std::wstring, _variant_t> results;

  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Only the first requested name is looked up. An unknown name gets DISPID_UNKNOWN and
  // DISP_E_UNKNOWNNAME, which drives the wrapper down the driver's unknown-member path.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    for (std::size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == names[0]) {
        ids[0] = static_cast<DISPID>(i + 1);
        return S_OK;
      }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    // id - 1 maps the DISPID back to its name; Invoke is reached only with ids that this object
    // handed out.
    Call call{names_[static_cast<std::size_t>(id - 1)], flags, {}, {}};
    // rgvarg holds the arguments last-first, so walking down from cArgs - 1 records them in call
    // order.
    for (UINT i = params->cArgs; i-- > 0;) {
      VARIANT& a = params->rgvarg[i];
      call.types.push_back(a.vt);
      _variant_t text;
      // Each argument's text is its VT_BSTR conversion, or empty when the conversion fails.
      call.texts.push_back(SUCCEEDED(VariantChangeType(&text.GetVARIANT(), &a, 0, VT_BSTR)) ? BstrToWstring(text.bstrVal)
                                                                                          : L"");
    }
    calls.push_back(call);
    auto found = results.find(call.name);
    // A result is copied only for names that have an entry in results, and only when the caller
    // asked for a result.
    if (result && found != results.end()) VariantCopy(result, &found->second);
    return S_OK;
  }

 private:
  std::vector<std::wstring> names_;
};

class WrapperTest : public ui::HeadlessTest {};

TEST_F(WrapperTest, TheOlderModeInitialisesBeforeEveryPostAndSwapsTheLongs) {
  // The adapter knows only Init and PostData, and PostData answers an empty string.
  ComPtr<Recorder> adapter = CreateInstance<Recorder>(std::vector<std::wstring>{L"Init", L"PostData"});
  adapter->results[L"PostData"] = _variant_t(L"");
  IWininetPostAsync wrapper;
  wrapper.Bind(adapter.get());
  LONG slot = -1, status = 0;
  BSTR text = nullptr;
  // Two posts must produce Init, PostData, Init, PostData, because Init is repeated on every post.
  for (int i = 0; i < 2; ++i) wrapper.post(_bstr_t(L"h"), 8080, _bstr_t(L"/VIXServer/vix"), _bstr_t(L"<R/>"), &slot, &status, &text);
  ASSERT_EQ(adapter->calls.size(), 4u);
  EXPECT_EQ(adapter->calls[0].name, L"Init");
  // The port arrives as VT_I4 with the text "8080", and the constant file-transfer path comes
  // last.
  EXPECT_EQ(adapter->calls[0].texts, (std::vector<std::wstring>{L"h", L"8080", L"/VIXServer/vix", L"/FileTransfer/file_transfer"}));
  EXPECT_EQ(adapter->calls[0].types[1], VT_I4);
  EXPECT_EQ(adapter->calls[1].name, L"PostData");
  // The three outputs arrive by reference, and status is passed before slot.
  EXPECT_EQ(adapter->calls[1].types, (std::vector<VARTYPE>{VT_BSTR, VT_BYREF | VT_I4, VT_BYREF | VT_I4, VT_BYREF | VT_BSTR}));
  EXPECT_EQ(adapter->calls[1].texts[1], L"0") << "the status comes second";
  EXPECT_EQ(adapter->calls[1].texts[2], L"-1") << "the request slot third";
  EXPECT_EQ(adapter->calls[2].name, L"Init");
}

TEST_F(WrapperTest, AnAdapterWithoutPostShowsTheDriversBoxAndCallsNothing) {
  ui::HeadlessBackend& ui = Script();
  // The headless UI expects exactly one box with the driver's caption and answers it with IDOK.
  ui.Then(ui::Step::Answer(ui::Expect::Box(kDispatchDriverErrorCaption), IDOK));
  ComPtr<Recorder> adapter = CreateInstance<Recorder>(std::vector<std::wstring>{L"PostData"});
  IWininetPostAsync63 wrapper;
  wrapper.Bind(adapter.get());
  LONG slot = -1, status = 0;
  BSTR text = nullptr;
  // post is unknown here, so the call yields an empty string, and PostData is never invoked even
  // though it is known.
  _bstr_t result = wrapper.post(_bstr_t(L"h"), 1, _bstr_t(L"/p"), _bstr_t(L"r"), &slot, &status, &text);
  EXPECT_EQ(result.length(), 0u);
  EXPECT_TRUE(adapter->calls.empty());
  ASSERT_EQ(ui.Shown().size(), 1u);
  EXPECT_EQ(ui.Shown()[0].text, L"Failed to find method post");
}

// A hub object that does not know VIXInvokeAction: the driver's box, nothing called, and
// DISP_E_UNKNOWNNAME as the result; one that knows it gives the invocation's own result.
TEST_F(WrapperTest, AHubWithoutTheActionAnswersUnknownNameAndCallsNothing) {
  ui::HeadlessBackend& ui = Script();
  ui.Then(ui::Step::Answer(ui::Expect::Box(kDispatchDriverErrorCaption), IDOK));
  ComPtr<Recorder> stranger = CreateInstance<Recorder>(std::vector<std::wstring>{L"Other"});
  // The wrapper is bound through its constructor rather than through Bind.
  IHubrelayAppDisp hub(stranger.get());
  EXPECT_EQ(hub.VIXInvokeAction(_bstr_t(L"FILE"), _bstr_t(L"F-1"), _bstr_t(L"1"), _bstr_t(L"PDM"), 2, nullptr),
            DISP_E_UNKNOWNNAME);
  EXPECT_TRUE(stranger->calls.empty());
  ASSERT_EQ(ui.Shown().size(), 1u);
  EXPECT_EQ(ui.Shown()[0].text, L"Failed to find method VIXInvokeAction");
  ComPtr<Recorder> known = CreateInstance<Recorder>(std::vector<std::wstring>{L"VIXInvokeAction"});
  IHubrelayAppDisp knowing(known.get());
  // A known member returns the Recorder's S_OK, and texts[1] being the object key confirms the
  // arguments arrive in call order.
  EXPECT_EQ(knowing.VIXInvokeAction(_bstr_t(L"FILE"), _bstr_t(L"F-1"), _bstr_t(L"1"), _bstr_t(L"PDM"), 2, nullptr), S_OK);
  ASSERT_EQ(known->calls.size(), 1u);
  EXPECT_EQ(known->calls[0].texts[1], L"F-1");
}

TEST_F(WrapperTest, ParentKeysKeepOnlyStringArraysAndSelectedKeysOnlyVariantArrays) {
  ComPtr<Recorder> panel = CreateInstance<Recorder>(std::vector<std::wstring>{L"ParentKeys", L"SelectedKeys", L"ListIndex"});
  // A two-element VT_VARIANT SAFEARRAY is served for both ParentKeys and SelectedKeys.
  SAFEARRAYBOUND bound{2, 0};
  SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 1, &bound);
  _variant_t variants(psa, VT_VARIANT, false);
  panel->results[L"ParentKeys"] = variants;
  panel->results[L"SelectedKeys"] = variants;
  // ListIndex answers with a VT_I4, which is not the VT_I2 the wrapper accepts.
  panel->results[L"ListIndex"] = _variant_t(7L);
  ICtlTabsControl wrapper;
  wrapper.Bind(panel.get());
  // ParentKeys requires VT_BSTR elements, so the VARIANT array comes back VT_EMPTY, while
  // SelectedKeys keeps it.
  EXPECT_EQ(wrapper.ParentKeys().vt, VT_EMPTY);
  EXPECT_EQ(wrapper.SelectedKeys().vt, VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(wrapper.ListIndex(), 0) << "a long is no list index";
  const std::wstring keys[] = {L"DOC.DOC_KEY", L"DOC.REVISION"};
  // Setting the keys from a wstring array must send a single VT_ARRAY | VT_BSTR value with the
  // put-by-reference flag set.
  wrapper.ParentKeys(keys, 2);
  EXPECT_EQ(panel->calls.back().types, std::vector<VARTYPE>{VT_ARRAY | VT_BSTR});
  EXPECT_TRUE(panel->calls.back().flags & DISPATCH_PROPERTYPUTREF) << "an array goes by reference first";
}

}  // namespace benchview_wrappers_test
}  // namespace
