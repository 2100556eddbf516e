// The stand-in framework: strict answers by name, the call log, the script, registration by
// ProgID, tables, and the program-start recorder.
#include "Platform/Outside/Standin.h"

#include "Platform/Com/Module.h"
#include "Platform/Outside/ClientComponents.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/QueryWindow.h"
#include "Platform/Outside/testsupport/StandinTestSupport.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/testsupport/TestFolder.h"

#include <fstream>

namespace outside::testing {
namespace {
namespace standin_test {

// Short names for the DISPATCH_ flags that the cases below pass as the kind of each invocation.
constexpr WORD M = DISPATCH_METHOD;
constexpr WORD GET = DISPATCH_PROPERTYGET;
constexpr WORD PUT = DISPATCH_PROPERTYPUT;

class Framework : public StandinTest {};

TEST_F(Framework, CallerMistakesAreRefusedAndLogged) {
  struct Case {
    const wchar_t* progId;
    const wchar_t* member;
    WORD flags;
    std::vector<_variant_t> args;
    HRESULT hr;
    // Compared with failure.argError, which gives the refused argument's natural (left-to-right)
    // position; -1 leaves the position unchecked for count and kind errors.
    int argError;  // natural index, or -1
  };
  // ShowByObject takes thirteen arguments. Only the second, I2(1), has the wrong type, because the
  // mode must come as VT_I4; so the case expects position 1.
  std::vector<_variant_t> showByObject = {Str(L"DOC"), I2(1), Str(L""), _variant_t(), _variant_t(), I2(-1), I2(0),
                                          I2(0), I2(0), I2(0), I2(0), NullDispatch(), NullDispatch()};
  // Each refusal comes from one strict check. ShowAbout is a method taking one text. Caption is a
  // property, so a method call does not find it. IsConnected is refused for a read with no
  // argument.
  const Case cases[] = {
      {kAboutProgId, L"ShowAbout", M, {I4(1)}, DISP_E_TYPEMISMATCH, 0},
      {kAboutProgId, L"ShowAbout", M, {}, DISP_E_BADPARAMCOUNT, -1},
      {kAboutProgId, L"ShowAbout", M, {Str(L"a"), Str(L"b")}, DISP_E_BADPARAMCOUNT, -1},
      {kAboutProgId, L"ShowAbout", GET, {Str(L"a")}, DISP_E_MEMBERNOTFOUND, -1},
      {kListFormProgId, L"Caption", M, {Str(L"a")}, DISP_E_MEMBERNOTFOUND, -1},
      {kListFormProgId, L"Caption", PUT, {I2(1)}, DISP_E_TYPEMISMATCH, 0},
      {kQueryManagerProgId, L"SingleAction", PUT, {Flag(false)}, DISP_E_TYPEMISMATCH, 0},  // a flag travels as VT_I2
      {kAttributesProgId, L"ShowByObject", M, showByObject, DISP_E_TYPEMISMATCH, 1},     // the mode is VT_I4
      {kConnectProgId, L"IsConnected", GET, {}, DISP_E_BADPARAMCOUNT, -1},
  };
  // Puts the connection component in a known state before the kConnectProgId case creates one.
  SetConnectState({});
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(std::wstring(c.progId) + L"." + c.member));
    ComPtr<IDispatch> d = Create(c.progId);
    ASSERT_TRUE(d);
    // Bitwise VARIANT copies. They share their strings with c.args, which keeps ownership, so
    // plain must never be cleared.
    std::vector<VARIANT> plain(c.args.begin(), c.args.end());
    DispatchFailure failure;
    _variant_t result;
    EXPECT_EQ(DispatchInvoke(d.get(), c.member, c.flags, std::span<const VARIANT>(plain), &result, &failure), c.hr);
    // Only type mismatches name a position; count and kind errors leave argError unchecked.
    if (c.argError >= 0) {
      EXPECT_EQ(failure.argError, static_cast<UINT>(c.argError));
    }
    // A refused call is still logged, as the last entry, with the HRESULT it was refused with.
    std::vector<StandinCallRecord> calls = Standin(c.progId).Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().hr, c.hr);
    EXPECT_EQ(calls.back().member, c.member);
  }
}

TEST_F(Framework, NamesAreKnownWithoutRegardToCaseAndOnlyThose) {
  ComPtr<IDispatch> d = Create(kAboutProgId);
  DISPID id = DispatchIdOfName(d.get(), L"ShowAbout");
  EXPECT_NE(id, DISPID_UNKNOWN);
  EXPECT_EQ(DispatchIdOfName(d.get(), L"SHOWABOUT"), id);
  // A name is matched whole: a known name with extra letters is unknown.
  EXPECT_EQ(DispatchIdOfName(d.get(), L"ShowAboutBox"), DISPID_UNKNOWN);
  // Close is no member of this class, so the name lookup fails before any Invoke.
  EXPECT_EQ(DispatchInvoke(d.get(), L"Close", M, {}, nullptr), DISP_E_UNKNOWNNAME);
}

TEST_F(Framework, NamedArgumentsAreRefusedOutsideAPut) {
  ComPtr<IDispatch> d = Create(kAboutProgId);
  DISPID id = DispatchIdOfName(d.get(), L"ShowAbout");
  _variant_t text(L"x");
  DISPID named = 0;
  // The DISPPARAMS fields are rgvarg, rgdispidNamedArgs, cArgs and cNamedArgs. Here the single
  // argument is also named (DISPID 0), and a method call refuses that.
  DISPPARAMS params{&text, &named, 1, 1};
  EXPECT_EQ(d->Invoke(id, IID_NULL, 0, M, &params, nullptr, nullptr, nullptr), DISP_E_NONAMEDARGS);
  DISPPARAMS plain{&text, nullptr, 1, 0};
  // A riid other than IID_NULL is refused even though the rest of the call is valid.
  EXPECT_EQ(d->Invoke(id, GUID{1, 0, 0, {}}, 0, M, &plain, nullptr, nullptr, nullptr), DISP_E_UNKNOWNINTERFACE);
}

// A started program's answers come from the file its setting names, read again for the lines added
// since; a line that cannot be read changes nothing.
TEST_F(Framework, AProgramsAnswersComeFromTheFileItsSettingNames) {
  TestFolder dir;
  const std::string file = dir.Native("answers.txt");
  // Only the two vixfile2 lines with readable values change answers. The "#" line is skipped. The
  // flag "maybe" and the unknown class are each reported and ignored.
  std::ofstream(file) << "# the file browser's pick\n"
                         "vixfile2.iclsfile\tGetSelectedFileValues\t\tlist\tK-7\t2\n"
                         "vixfile2.iclsfile\tGetAttributeValue\tFILE.ORIGINATING_APP\ttext\tOFFICE\n"
                         "vixfile2.iclsfile\tShowWithoutLogic\t\tflag\tmaybe\n"
                         "no.such.class\tShow\t\tflag\ttrue\n";
  // The program's own variable, the suffixed name that GetProgramSetting consults first, so that
  // no other program sees this file.
  const std::string name = "PLATFORM_OUTSIDE_SCRIPT_" + WideToUtf8(ProgramSettingSuffix());
  ::setenv(name.c_str(), file.c_str(), 1);
  ComPtr<IDispatch> d = Create(kFileBrowserProgId);
  auto call = [&](const wchar_t* member, std::initializer_list<_variant_t> args) {
    _variant_t r;
    EXPECT_EQ(DispatchInvoke(d.get(), member, M, args, &r), S_OK);
    return r;
  };
  // The first call reads the file up to its last newline. The list line's two values become a
  // two-element list.
  EXPECT_EQ(ReadList(call(L"GetSelectedFileValues", {})), (std::vector<std::wstring>{L"K-7", L"2"}));
  EXPECT_TRUE(call(L"GetAttributeValue", {Str(L"FILE.ORIGINATING_APP")}) == Str(L"OFFICE"));
  // SetResultFor keys the answer on the first argument, so another attribute name gets the zero of
  // the result type, an empty text.
  EXPECT_TRUE(call(L"GetAttributeValue", {Str(L"FILE.FILE_NAME")}) == Str(L""));
  EXPECT_TRUE(call(L"GetSelectedFileName", {}) == Str(L""));
  // Lines appended after the first read. The next call takes only these, and the second one
  // replaces the earlier "2" answer.
  std::ofstream(file, std::ios::app) << "vixfile2.iclsfile\tGetSelectedFileName\t\ttext\treport.doc\n"
                                        "vixfile2.iclsfile\tGetSelectedFileValues\t\tlist\tK-7\t3\n";
  EXPECT_TRUE(call(L"GetSelectedFileName", {}) == Str(L"report.doc"));
  EXPECT_EQ(ReadList(call(L"GetSelectedFileValues", {})), (std::vector<std::wstring>{L"K-7", L"3"}));
  ::unsetenv(name.c_str());
}

TEST_F(Framework, ScriptDecidesTheAnswer) {
  StandinClass& cls = Standin(kFileBrowserProgId);
  ComPtr<IDispatch> d = Create(kFileBrowserProgId);
  auto name = [&] {
    _variant_t r;
    HRESULT hr = DispatchInvoke(d.get(), L"GetSelectedFileName", M, {}, &r);
    return std::make_pair(hr, r);
  };
  // Nothing scripted and no behaviour for this member, so the empty text comes back.
  EXPECT_TRUE(name().second == Str(L"")) << "the zero of the result type";
  cls.SetResult(L"GetSelectedFileName", Str(L"fixed.dwg"));
  EXPECT_TRUE(name().second == Str(L"fixed.dwg"));
  cls.On(L"GetSelectedFileName", [](StandinCall& call) {
    call.result = _variant_t(L"from handler");
    return S_OK;
  });
  // The handler wins over the fixed result set before it: precedence depends on the kind of
  // script, not on the order it was set.
  EXPECT_TRUE(name().second == Str(L"from handler")) << "a handler goes before a fixed result";
  // A scripted failure goes before both the handler and the fixed result.
  cls.Fail(L"GetSelectedFileName", E_ACCESSDENIED);
  EXPECT_EQ(name().first, E_ACCESSDENIED);
  EXPECT_EQ(cls.CallsOf(L"GetSelectedFileName").back().hr, E_ACCESSDENIED);

  // With an EXCEPINFO the failure comes as an exception carrying the code.
  DISPID id = DispatchIdOfName(d.get(), L"GetSelectedFileName");
  // Invoke called directly, with no result VARIANT, so that an EXCEPINFO can be passed.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXCEPINFO info{};
  EXPECT_EQ(d->Invoke(id, IID_NULL, 0, M, &none, nullptr, &info, nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(info.scode, E_ACCESSDENIED);
  EXPECT_EQ(BstrToWstring(info.bstrSource), kFileBrowserProgId);
  // The caller owns the strings in a filled EXCEPINFO and must free both.
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);

  // cls stays valid across the reset: only its log and script are forgotten.
  ResetStandins();
  EXPECT_TRUE(cls.Calls().empty());
  EXPECT_TRUE(name().second == Str(L"")) << "a reset forgets the script";
}

TEST_F(Framework, HandlerSeesTheArgumentsAndBehaviourSurvivesAReset) {
  StandinClass& cls = Standin(kListFormProgId);
  std::vector<std::wstring> seen;
  // The handler receives the arguments in the order they were passed (a, b, c), not in rgvarg's
  // reversed order.
  cls.On(L"Show", [&](StandinCall& call) {
    for (std::size_t i = 0; i < call.args.size(); ++i) seen.push_back(call.ArgText(i));
    call.result = Flag(false);
    return S_OK;
  });
  ComPtr<IDispatch> d = Create(kListFormProgId);
  _variant_t r;
  ASSERT_EQ(DispatchInvoke(d.get(), L"Show", M, {Str(L"a"), Str(L"b"), Str(L"c")}, &r), S_OK);
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"a", L"b", L"c"}));
  EXPECT_TRUE(r == Flag(false));
  // Clears the On handler. The object d outlives the reset and falls back to the behaviour its
  // definition installed, which answers true.
  ResetStandins();
  ASSERT_EQ(DispatchInvoke(d.get(), L"Show", M, {Str(L"a"), Str(L"b"), Str(L"c")}, &r), S_OK);
  EXPECT_TRUE(r == Flag(true)) << "the component's own answer again";
}

TEST_F(Framework, InstancesAreNumberedAndTheLastOneIsReachable) {
  ComPtr<IDispatch> a = Create(kAboutProgId);
  ComPtr<IDispatch> b = Create(kAboutProgId);
  StandinClass& cls = Standin(kAboutProgId);
  EXPECT_EQ(cls.CreatedCount(), 2);
  // The instance field tells the two objects' calls apart: 1 for a, created first, and 2 for b.
  ASSERT_EQ(DispatchInvoke(a.get(), L"ShowAbout", M, {Str(L"1")}, nullptr), S_OK);
  ASSERT_EQ(DispatchInvoke(b.get(), L"ShowAbout", M, {Str(L"2")}, nullptr), S_OK);
  EXPECT_EQ(cls.Calls().at(0).instance, 1);
  EXPECT_EQ(cls.Calls().at(1).instance, 2);
  EXPECT_EQ(static_cast<IDispatch*>(cls.LastInstance().get()), b.get());
  // Releasing b withdraws it from the live list, so the last object still alive is a.
  b = nullptr;
  EXPECT_EQ(static_cast<IDispatch*>(cls.LastInstance().get()), a.get());
  a = nullptr;
  EXPECT_FALSE(cls.LastInstance());
}

// The log keeps no object alive: an object the component was given (also inside a table) or
// answered is logged as its address, and goes, with its module lock, when its users let go.
TEST_F(Framework, TheCallLogHoldsNoObjectNorItsLock) {
  // Baseline for the check at the end that the logged calls hold no module lock.
  const LONG locksBefore = ModuleLockCount();
  ComPtr<IDispatch> window = Create(kQueryManagerProgId);
  ComPtr<IDispatch> given = Create(kAboutProgId);
  // AddRef returns the new count, so one less is the count before. The Release undoes the probe.
  const ULONG givenRefs = given->AddRef() - 1;
  given->Release();
  // An object written by reference. The window keeps it as a property, while the log keeps only
  // its address.
  ASSERT_EQ(DispatchInvoke(window.get(), L"AddinApplication", DISPATCH_PROPERTYPUTREF,
                           {_variant_t(given.get())}, nullptr),
            S_OK);
  _variant_t cell(given.get());
  _variant_t table = MakeTable({});
  {
    // Each SAFEARRAYBOUND is {cElements, lLbound}: a 1×1 table starting at 0 whose one cell holds
    // the object.
    SAFEARRAYBOUND bounds[2] = {{1, 0}, {1, 0}};
    SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 2, bounds);
    LONG at[2] = {0, 0};
    // SafeArrayPutElement copies the VARIANT, so the table takes its own reference to the object.
    ASSERT_EQ(SafeArrayPutElement(psa, at, static_cast<VARIANT*>(&cell)), S_OK);
    table = _variant_t(psa, VT_VARIANT, false);
  }
  ComPtr<IDispatch> grid = Create(kAttributesProgId);
  ASSERT_EQ(DispatchInvoke(grid.get(), L"ArrGridData", PUT, {table}, nullptr), S_OK);
  _variant_t answered;
  ASSERT_EQ(DispatchInvoke(window.get(), L"QueryResults", GET, {}, &answered), S_OK);
  ASSERT_EQ(answered.vt, VT_DISPATCH);

  StandinCallRecord put = Standin(kQueryManagerProgId).CallsOf(L"AddinApplication").at(0);
  // The logged type stays VT_DISPATCH, while the logged value is only the address that
  // RecordedObject recovers.
  EXPECT_EQ(put.types.at(0), VT_DISPATCH);
  EXPECT_EQ(RecordedObject(put.args.at(0)), static_cast<const void*>(given.get()));
  StandinCallRecord read = Standin(kQueryManagerProgId).CallsOf(L"QueryResults").at(0);
  EXPECT_EQ(RecordedObject(read.result), static_cast<const void*>(answered.pdispVal));
  // The logged copy of the table still reads as one row, although its object cell is not kept
  // alive.
  EXPECT_EQ(ReadTable(Standin(kAttributesProgId).CallsOf(L"ArrGridData").at(0).args.at(0)).size(), 1u);

  // Only the window (which keeps what was written to it) and the table hold the object now.
  cell.Clear();
  table.Clear();
  window = nullptr;
  grid = nullptr;
  // The count is back to the probe's value once the window and table are gone, so no logged call
  // holds a reference.
  EXPECT_EQ(given->AddRef() - 1, givenRefs);
  given->Release();
  answered.Clear();
  given = nullptr;
  EXPECT_EQ(ModuleLockCount(), locksBefore) << "the logged calls keep no object";
  // The log outlives every object it mentions.
  EXPECT_EQ(Standin(kQueryManagerProgId).CallsOf(L"AddinApplication").size(), 1u);
}

TEST_F(Framework, NothingLeaksOnceObjectsAndLogsAreGone) {
  SetConnectState({});
  // Baseline of the test support's count of live BSTRs, compared once the objects are gone and the
  // logs are reset.
  long before = SysAllocatedCount();
  {
    ComPtr<IDispatch> d = Create(kQueryManagerProgId);
    _variant_t results;
    ASSERT_EQ(DispatchInvoke(d.get(), L"QueryResults", GET, {}, &results), S_OK);
    _variant_t value;
    ASSERT_EQ(DispatchInvoke(results.pdispVal, L"SelectedValueByKey", GET, {Str(L"K")}, &value), S_OK);
    ASSERT_EQ(DispatchInvoke(d.get(), L"Title", PUT, {Str(L"t")}, nullptr), S_OK);
    ComPtr<IDispatch> c = Create(kConnectProgId);
    _variant_t table;
    ASSERT_EQ(DispatchInvoke(c.get(), L"ConfigDetails", GET, {}, &table), S_OK);
    // A refused call is still logged with copies of its arguments, which only the reset frees.
    EXPECT_EQ(DispatchInvoke(c.get(), L"ConnectInfo", M, {I4(1)}, &value), DISP_E_TYPEMISMATCH);
  }
  // The block has released every object and variant. Only the logs still hold string copies, and
  // the reset frees them.
  ResetStandins();
  EXPECT_EQ(SysAllocatedCount(), before);
}

TEST_F(Framework, EveryComponentIsCreatedByItsProgId) {
  SetConnectState({});
  for (const OutsideComponent& c : OutsideComponents()) {
    SCOPED_TRACE(WideToUtf8(c.progId));
    CLSID clsid{};
    // The ProgID must lead to the same CLSID that the component table declares.
    ASSERT_EQ(CLSIDFromProgID(c.progId, &clsid), S_OK);
    EXPECT_EQ(clsid, c.clsid);
    HRESULT hr = E_FAIL;
    ComPtr<IDispatch> d = Create(c.progId, &hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(d);
  }
  // Registering while already registered must succeed and leave creation working.
  EXPECT_EQ(RegisterOutsideStandins(), S_OK) << "registering again changes nothing";
}

TEST_F(Framework, RevokedComponentsCannotBeCreated) {
  // After revoking, neither the ProgID nor the CLSID resolves.
  ASSERT_EQ(RevokeOutsideStandins(), S_OK);
  CLSID clsid{};
  EXPECT_NE(CLSIDFromProgID(kAboutProgId, &clsid), S_OK);
  ComPtr<IDispatch> d;
  EXPECT_EQ(CoCreateInstance(OutsideComponents()[0].clsid, nullptr, CLSCTX_ALL, IDispatch::kIid,
                             reinterpret_cast<void**>(d.put())),
            REGDB_E_CLASSNOTREG);
  // Registers again so that later tests can create components.
  EXPECT_EQ(RegisterOutsideStandins(), S_OK);
  EXPECT_TRUE(Create(kAboutProgId));
}

TEST_F(Framework, RegistryEntriesAloneMakeEveryComponentCreatable) {
  // No class object registered in this process: only HKCR names this library as the server.
  ASSERT_EQ(RevokeOutsideStandins(), S_OK);
  // Writes only registry entries. Creation must then go through the server that the registry
  // names.
  ASSERT_EQ(RegisterOutsideStandinServers(true), S_OK);
  SetConnectState({});
  for (const OutsideComponent& c : OutsideComponents()) {
    SCOPED_TRACE(WideToUtf8(c.progId));
    std::wstring server;
    EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToString(c.clsid) + L"\\InprocServer32", L"", &server),
              ERROR_SUCCESS);
    EXPECT_FALSE(server.empty());
    HRESULT hr = E_FAIL;
    ComPtr<IDispatch> d = Create(c.progId, &hr);
    ASSERT_EQ(hr, S_OK) << WideToUtf8(GetLastActivationError());
    ASSERT_TRUE(d);
    // It is the stand-in of that component: it knows the component's first member.
    if (StandinClass* standin = FindStandin(c.progId)) {
      EXPECT_NE(DispatchIdOfName(d.get(), standin->Members().front().name), DISPID_UNKNOWN);
    }
  }
  ComPtr<IClassFactory> none;
  // A CLSID that no component uses is refused, and the output pointer stays null.
  EXPECT_EQ(GetStandinClassObject(MakeGuid("{00000000-1111-2222-3333-444444444444}"), IClassFactory::kIid,
                                  reinterpret_cast<void**>(none.put())),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_FALSE(none);

  // Removing the entries leaves the components as unreachable as after a revoke.
  ASSERT_EQ(RegisterOutsideStandinServers(false), S_OK);
  CLSID clsid{};
  EXPECT_NE(CLSIDFromProgID(kAboutProgId, &clsid), S_OK);
  ComPtr<IDispatch> d;
  EXPECT_EQ(CoCreateInstance(OutsideComponents()[0].clsid, nullptr, CLSCTX_ALL, IDispatch::kIid,
                             reinterpret_cast<void**>(d.put())),
            REGDB_E_CLASSNOTREG);
}

TEST(Tables, ColumnIsTheFirstDimensionAndRowTheSecond) {
  for (VARTYPE vt : {VT_BSTR, VT_VARIANT}) {
    // Two rows of unequal length; the table is as wide as the longest row.
    _variant_t t = MakeTable({{L"a", L"b", L"c"}, {L"d", L"e"}}, vt);
    ASSERT_EQ(t.vt, VT_ARRAY | vt);
    LONG hi = 0;
    ASSERT_EQ(SafeArrayGetUBound(t.parray, 1, &hi), S_OK);
    // Upper bound 2 on dimension 1 means three columns, and upper bound 1 on dimension 2 means two
    // rows.
    EXPECT_EQ(hi, 2);
    ASSERT_EQ(SafeArrayGetUBound(t.parray, 2, &hi), S_OK);
    EXPECT_EQ(hi, 1);
    // Reading pads the short row with an empty cell, so every row comes back three cells long.
    EXPECT_EQ(ReadTable(t), (std::vector<std::vector<std::wstring>>{{L"a", L"b", L"c"}, {L"d", L"e", L""}}));
  }
  // Neither a text nor a one-dimensional list reads as a table.
  EXPECT_TRUE(ReadTable(_variant_t(L"text")).empty());
  EXPECT_TRUE(ReadTable(MakeList({L"x"})).empty());
  EXPECT_EQ(ReadList(MakeList({L"x", L"y"}, VT_VARIANT)), (std::vector<std::wstring>{L"x", L"y"}));
  _variant_t empty = MakeTable({});
  // A table with no rows is still an array of VARIANTs, never an empty VARIANT.
  EXPECT_EQ(empty.vt, VT_ARRAY | VT_VARIANT);
  EXPECT_TRUE(ReadTable(empty).empty());
}

// Tables and lists handed in may start at any index, up to the largest: exactly their elements are
// read, whatever the lower bounds.
TEST(Tables, ArraysWithAnyBoundsAreReadByTheirElements) {
  const std::vector<std::vector<std::wstring>> rows = {{L"a", L"b", L"c"}, {L"d", L"e", L"f"}};
  const std::vector<LONG> rowBounds = testarrays::LowerBoundsFor(rows.size());
  const std::vector<LONG> columnBounds = testarrays::LowerBoundsFor(3);
  for (std::size_t i = 0; i < rowBounds.size(); ++i) {
    SCOPED_TRACE(i);
    // Each i pairs a row lower bound with a column lower bound, and the same elements must come
    // back in order.
    EXPECT_EQ(ReadTable(testarrays::MakeTable(rowBounds[i], columnBounds[i], rows)), rows);
    EXPECT_EQ(ReadList(testarrays::MakeList(columnBounds[i], rows[0], VT_VARIANT)), rows[0]);
  }
}

TEST(StartRecorderTest, RecordsProgramsWithTheirArguments) {
  StartRecorder recorder;
  // The start is only recorded, yet it reports success and a nonzero process id.
  StartResult r = StartProgram(L"C:\\Program Files\\Vix\\Vix.exe", {L"-open", L"DOC D1 A"});
  EXPECT_TRUE(r.Started());
  EXPECT_NE(r.processId, 0u);
  // A ShellExecute result above 32 means success. The quoted path and the quoted "a b.dwg" must
  // come back unquoted and whole.
  EXPECT_GT(ShellExecute(HWND{}, L"open", L"\"C:\\CAD\\RunCAD.exe\"", L"-file \"a b.dwg\"", nullptr, SW_SHOWNORMAL),
            32);
  // The lower-case name still finds the start of Vix.exe.
  std::vector<StartRequest> vix = recorder.StartsOf(L"vix.exe");
  ASSERT_EQ(vix.size(), 1u);
  EXPECT_EQ(vix[0].arguments, (std::vector<std::wstring>{L"-open", L"DOC D1 A"}));
  std::vector<StartRequest> cad = recorder.StartsOf(L"RunCAD.exe");
  ASSERT_EQ(cad.size(), 1u);
  EXPECT_EQ(cad[0].arguments, (std::vector<std::wstring>{L"-file", L"a b.dwg"}));
  // Both starts, one from each route, are in the one record.
  EXPECT_EQ(recorder.Starts().size(), 2u);
}

TEST(StartRecorderTest, CanAnswerAFailedStart) {
  // A recorder made with an error makes every start fail with it, while still recording the start.
  StartRecorder recorder(ERROR_FILE_NOT_FOUND);
  StartResult r = StartProgram(L"Vix.exe", {});
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(recorder.Starts().size(), 1u);
}

}  // namespace
}  // namespace standin_test
}  // namespace outside::testing
