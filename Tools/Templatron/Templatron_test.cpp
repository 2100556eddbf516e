// The mapping converter: the program run as a process on templates made through the Office
// stand-in (its command line, boxes, log and exit status), and its conversion run in this process
// (the mapping file, failures midway, the template left as it was).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>

#include "Platform/Com/Enum.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Rot.h"
#include "Platform/Office/User.h"
#include "Platform/Office/testsupport/DeepMarkup.h"
#include "Platform/Office/testsupport/OfficeTest.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Process.h"
#include "Tools/Templatron/ClsTemplate.h"
#include "Tools/Templatron/ClsXml.h"
#include "Tools/Templatron/ModStart.h"

namespace {
namespace templatron_test {

using namespace officetest;
using templatron::ClsTemplate;
using templatron::ModStart;

std::string ReadAll(const std::string& native) {
  std::ifstream in(native, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The log's lines without their date and time ("   +modStart:Main").
std::vector<std::string> LogLines(const std::string& log) {
  std::vector<std::string> out;
  for (std::string line : Lines(log)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t tab = line.find("\t Date:");
    if (tab != std::string::npos) line.erase(tab);
    out.push_back(line);
  }
  return out;
}

class Templatron : public OfficeTest {
 protected:
  // Runs the converter through `start` on `name`, a Word template whose built-in properties are what
  // `relist` makes of the real ones; the exit status, and the IDs of the mapping file's entries,
  // group by group (none when no file was written).
  using Relist = std::function<std::vector<_variant_t>(const ComPtr<IDispatch>& builtIn)>;
  int ConvertRelisted(const std::wstring& name, Relist relist, ModStart& start,
                      std::vector<std::vector<std::string>>* groups);

  // A Word template with built-in properties and one custom property of every type, some linked
  // to content and some that carry suite data.
  std::wstring MakeWordTemplate(const std::wstring& name) {
    ComPtr<IDispatch> word = Create(L"Word.Application");
    ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
    ComPtr<IDispatch> builtIn = GetObj(doc, L"BuiltInDocumentProperties");
    Put(GetObj(builtIn, L"Item", {L"Title"}), L"Value", L"Bracket drawing");
    Put(GetObj(builtIn, L"Item", {L"Author"}), L"Value", L"Designer");
    ComPtr<IDispatch> custom = GetObj(doc, L"CustomDocumentProperties");
    Call(custom, L"Add", {L"Project", false, 4L, L"P-100"});
    Call(custom, L"Add", {L"PdmDocHeader_1", false, 4L, L"<PdmDocHeader/>"});
    Call(custom, L"Add", {L"Drawing", true, 4L, L"D-7", L"DrawingNo"});
    Call(custom, L"Add", {L"Sheets", false, 1L, 3L});
    Call(custom, L"Add", {L"PdmDocHeader_2", false, 4L, L"<PdmDocHeader/>"});
    Call(custom, L"Add", {L"Issued", false, 3L, _variant_t(39000.0, VT_DATE)});
    Call(custom, L"Add", {L"Approved", false, 2L, true});
    Call(custom, L"Add", {L"MyMappingTemplate", false, 4L, L"x"});
    Call(custom, L"Add", {L"Weight", false, 5L, 2.5});
    Call(custom, L"Add", {L"[-BuiltIn-]::Title", false, 4L, L"x"});
    Call(custom, L"Add", {L"[-Custom-]::Project", false, 4L, L"x"});
    Call(custom, L"Add", {L"Gr\u00f6\u00dfe", false, 4L, L"A4"});
    std::wstring path = Path(name);
    Call(doc, L"SaveAs", {path.c_str()});
    Call(doc, L"Close");
    Call(word, L"Quit");
    return path;
  }

  // A Project template with two custom properties.
  std::wstring MakeProjectTemplate(const std::wstring& name) {
    ComPtr<IDispatch> project = Create(L"MSProject.Application");
    ComPtr<IDispatch> plan;
    EXPECT_EQ(office::user::NewDocument(project, plan.put()), S_OK);
    ComPtr<IDispatch> custom = GetObj(plan, L"CustomDocumentProperties");
    Call(custom, L"Add", {L"Phase", false, 4L, L"Design"});
    Call(custom, L"Add", {L"PdmDocHeader_1", false, 4L, L"<PdmDocHeader/>"});
    std::wstring path = Path(name);
    Script().Then(ui::Step::PickFile(ui::Expect::Caption(L"Save As"), {path}));
    Call(project, L"FileSave");
    Call(project, L"FileClose", {0L});
    Call(project, L"Quit", {0L});
    return path;
  }

  struct Outcome {
    int status = -1;
    std::vector<std::string> boxes;  // the record's lines
    std::vector<std::string> log;
    std::string errors;              // what it wrote to its standard error
    std::string output;              // what it wrote to its standard output
  };

  // Runs a copy of the program from a folder of its own (its log lies beside it), every box
  // answered OK and recorded; unscripted, no box can be answered (headless, as without a display).
  // `ui`, when given, is the program's PLATFORM_UI.
  Outcome RunProgram(const std::vector<std::wstring>& arguments, bool scripted = true, const char* ui = nullptr) {
    namespace fs = std::filesystem;
    const std::string bin = NativePath("bin");
    fs::create_directories(bin);
    fs::copy_file(TEMPLATRON_PROGRAM, bin + "/Templatron", fs::copy_options::overwrite_existing);
    fs::remove(bin + "/VIXOfficeLog.txt");
    fs::remove(NativePath("record.txt"));
    std::ofstream(NativePath("script.txt")) << "answer OK\nanswer OK\nanswer OK\n";
    fs::create_directories(NativePath("child-registry"));
    const std::pair<const char*, std::string> settings[] = {
        {"PLATFORM_UI_SCRIPT", NativePath("script.txt")},
        {"PLATFORM_UI_RECORD", NativePath("record.txt")},
        {"VIX_OFFICE_LOG", "ON"},
        {"PLATFORM_REGISTRY_DIR", NativePath("child-registry")},
        {"PLATFORM_COM_DIR", NativePath("child-com")},
        {"PLATFORM_APPDATA", NativePath("AppData")},
    };
    for (const auto& [name, value] : settings) ::setenv(name, value.c_str(), 1);
    if (!scripted) ::unsetenv("PLATFORM_UI_SCRIPT");
    const std::optional<std::string> savedUi =
        std::getenv("PLATFORM_UI") ? std::optional<std::string>(std::getenv("PLATFORM_UI")) : std::nullopt;
    if (ui) ::setenv("PLATFORM_UI", ui, 1);
    StartOptions options;
    options.wait = true;
    options.waitTimeoutMs = 60000;
    // The program's standard output and error go to files while it runs.
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOutput = ::dup(1);
    const int savedErrors = ::dup(2);
    const int outputFile = ::open(NativePath("output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errorFile = ::open(NativePath("errors.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (outputFile >= 0) ::dup2(outputFile, 1);
    if (errorFile >= 0) ::dup2(errorFile, 2);
    StartResult r = StartProgram(Utf8ToWide(bin + "/Templatron"), arguments, options);
    if (savedOutput >= 0) ::dup2(savedOutput, 1);
    if (savedErrors >= 0) ::dup2(savedErrors, 2);
    for (int fd : {savedOutput, savedErrors, outputFile, errorFile})
      if (fd >= 0) ::close(fd);
    for (const auto& [name, value] : settings) ::unsetenv(name);
    if (savedUi)
      ::setenv("PLATFORM_UI", savedUi->c_str(), 1);
    else
      ::unsetenv("PLATFORM_UI");
    Outcome out;
    out.errors = ReadAll(NativePath("errors.txt"));
    out.output = ReadAll(NativePath("output.txt"));
    EXPECT_TRUE(r.Started());
    if (r.exitCode) out.status = static_cast<int>(*r.exitCode);
    out.boxes = Lines(ReadAll(NativePath("record.txt")));
    out.log = LogLines(ReadAll(bin + "/VIXOfficeLog.txt"));
    return out;
  }
};

// ---- the program ------------------------------------------------------------------------------------

TEST_F(Templatron, TheCommandLineDecidesWhatRuns) {
  const std::wstring dot = MakeWordTemplate(L"Letter.dot");
  const std::wstring mpt = MakeProjectTemplate(L"Line.mpt");
  ASSERT_TRUE(CopyFile(dot, Path(L"Memo.OFT"), false));
  // Paths are looked up without regard to letter case: "LINE.MPT" names "Line.mpt".
  const std::wstring out = Path(L"out.xml");
  const std::string outNative = NativePath("out.xml");
  const std::string main = "   +modStart:Main";

  struct Case {
    const char* what;
    std::vector<std::wstring> arguments;
    int status;
    std::vector<std::string> boxes;
    std::vector<std::string> log;      // the lines before the conversion's own, and the last
    const char* templateName;          // the written file's template; null: none written
  };
  const std::string wrong = "box\tMS Office Mapping Converter\terror\tOK\tWrong Arguments <> was given to the MS "
                            "Office Mapping Converter.\tanswer 1";
  const std::string critical = "box\tMS Office Mapping Converter\terror\tOK\tA critical error occurred in: MS Office "
                               "Mapping Converter.";
  const std::string dotArg = "\"" + Narrow(dot) + "\"";
  const Case cases[] = {
      {"no arguments", {}, 1, {wrong}, {"+modStart:Main", "   Arguments = ", "-modStart:Main"}, nullptr},
      {"one path", {dot}, 1,
       {critical + "modStart:Main\\r\\n\\r\\nError Number #:9\\r\\n\\r\\nError Description:Subscript out of range\tanswer 1"},
       {"+modStart:Main", "   Arguments = " + dotArg, "   ***modStart:Main - Subscript out of range"}, nullptr},
      {"two paths", {dot, out}, 0, {},
       {"+modStart:Main", "   Arguments = " + dotArg + " \"" + outNative + "\"", "   Argument 1 = " + Narrow(dot),
        "   Argument 2 = " + outNative, "   +clsTemplate:Start", "-modStart:Main"},
       "Letter.dot"},
      {"an Outlook template", {Path(L"Memo.oft"), out}, 1,
       {"box\tMS Office Mapping Converter\tnone\tOK\tOutlook template is not supported\tanswer 1"},
       {"+modStart:Main", "   Arguments = \"" + NativePath("Memo.oft") + "\" \"" + outNative + "\""}, nullptr},
      {"OFT is bound by path", {Path(L"Memo.OFT"), out}, 1,
       {critical + "clsTemplate:Start\\r\\n\\r\\nError Number #:-2147221014\\r\\n\\r\\nError Description:No application "
                   "opens \"" + NativePath("Memo.OFT") + "\".\tanswer 1"},
       {"+modStart:Main", "   Arguments = \"" + NativePath("Memo.OFT") + "\" \"" + outNative + "\"",
        "   Argument 1 = " + NativePath("Memo.OFT"), "   Argument 2 = " + outNative, "   +clsTemplate:Start",
        "-modStart:Main"},
       nullptr},
      {"mpt goes through Project", {mpt, out}, 0, {},
       {"+modStart:Main", "   Arguments = \"" + Narrow(mpt) + "\" \"" + outNative + "\"", "   Argument 1 = " + Narrow(mpt),
        "   Argument 2 = " + outNative, "   +clsTemplate:Start", "-modStart:Main"},
       "Line.mpt"},
      {"MPT is bound by path", {Path(L"LINE.MPT"), out}, 0, {},
       {"+modStart:Main", "   Arguments = \"" + NativePath("LINE.MPT") + "\" \"" + outNative + "\"",
        "   Argument 1 = " + NativePath("LINE.MPT"), "   Argument 2 = " + outNative, "   +clsTemplate:Start",
        "-modStart:Main"},
       "LINE.MPT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(outNative);
    Outcome o = RunProgram(c.arguments);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.boxes, c.boxes);
    // The leading lines, then the last line.
    std::vector<std::string> head(o.log.begin(), o.log.begin() + std::min(o.log.size(), c.log.size() - 1));
    EXPECT_EQ(head, std::vector<std::string>(c.log.begin(), c.log.end() - 1));
    ASSERT_FALSE(o.log.empty());
    EXPECT_EQ(o.log.back(), c.log.back());
    if (!c.templateName) {
      EXPECT_FALSE(std::filesystem::exists(outNative));
      continue;
    }
    auto mapping = Parse(ReadAll(outNative));
    EXPECT_STREQ(mapping->child("OBJS").child("OBJ").attribute("template").value(), c.templateName);
  }
}

// Asked for its usage ("--help", "-h" or "/?" alone, in any letter case) the converter prints it and
// converts nothing: no box, no log. Any other command line is read as the converter reads it.
TEST_F(Templatron, AskedForItsUsageItPrintsItAndConvertsNothing) {
  for (const wchar_t* asked : {L"--help", L"-h", L"/?", L"--HELP", L"-H"}) {
    SCOPED_TRACE(Narrow(asked));
    Outcome o = RunProgram({asked});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.output.rfind("Usage: Templatron \"<template>\" \"<output>\"\n", 0), 0u) << o.output;
    EXPECT_EQ(o.errors, "");
    EXPECT_EQ(o.boxes, std::vector<std::string>{});
    EXPECT_EQ(o.log, std::vector<std::string>{});
  }
  // Another word, or more than the switch: a template path that cannot be converted.
  const std::string critical = "box\tMS Office Mapping Converter\terror\tOK\tA critical error occurred in: MS Office "
                               "Mapping Converter.";
  struct Case {
    std::vector<std::wstring> arguments;
    std::string procedure;
  } cases[] = {
      {{L"-help"}, "modStart:Main"},
      {{L"--help", L"x"}, "clsTemplate:Start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.arguments.front()) + " and " + std::to_string(c.arguments.size() - 1) + " more");
    Outcome o = RunProgram(c.arguments);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.output, "");
    ASSERT_EQ(o.boxes.size(), 1u);
    EXPECT_EQ(o.boxes[0].rfind(critical + c.procedure, 0), 0u) << o.boxes[0];
  }
}

// Where no box can be shown (headless without answers, or no display), each box's text goes to the
// standard error instead, and the exit status still tells the failure.
TEST_F(Templatron, ABoxThatCannotBeShownIsWrittenToTheStandardError) {
  const std::wstring dot = MakeWordTemplate(L"Letter.dot");
  const std::string title = "MS Office Mapping Converter: ";
  struct Case {
    const char* what;
    std::vector<std::wstring> arguments;
    std::string errors;
  };
  const Case cases[] = {
      {"no arguments", {}, title + "Wrong Arguments <> was given to the MS Office Mapping Converter.\n"},
      {"one path", {dot},
       title + "A critical error occurred in: MS Office Mapping Converter.modStart:Main\n\nError Number #:9\n\n"
               "Error Description:Subscript out of range\n"},
      {"an Outlook template", {Path(L"Memo.oft"), Path(L"out.xml")}, title + "Outlook template is not supported\n"},
      {"a missing folder for the output", {dot, Path(L"missing/out.xml")},
       title + "A critical error occurred in: MS Office Mapping Converter.clsTemplate:Start\n\nError Number #:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = RunProgram(c.arguments, false);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.errors.substr(0, c.errors.size()), c.errors);
  }
  EXPECT_FALSE(std::filesystem::exists(NativePath("missing")));
  // No user interface at all: the setting's error, then the box's text.
  Outcome none = RunProgram({}, true, "neither");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.errors, "PLATFORM_UI is 'neither': it must be 'windowed' or 'headless'\n" + cases[0].errors);
  // A conversion that succeeds writes nothing there.
  Outcome o = RunProgram({dot, Path(L"out.xml")}, false);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.errors, "");
}

TEST_F(Templatron, AProjectTemplateListsItsPlansProperties) {
  const std::wstring mpt = MakeProjectTemplate(L"Line.mpt");
  Outcome o = RunProgram({mpt, Path(L"line.xml")});
  EXPECT_EQ(o.status, 0);
  auto mapping = Parse(ReadAll(NativePath("line.xml")));
  std::vector<std::string> custom;
  for (pugi::xml_node a : mapping->child("OBJS").find_child_by_attribute("OBJ", "ID", "CUSTOM").children("ATTR"))
    custom.push_back(std::string(a.attribute("ID").value()) + " " + a.attribute("TO_CAD").value());
  EXPECT_EQ(custom, (std::vector<std::string>{"CUSTOM.PHASE 1"}));
  // The template is as it was: the new plan made from it was never saved.
  EXPECT_EQ(ReadAll(NativePath("Line.mpt")).find("Project1"), std::string::npos);
}

// Templates whose markup nests tens of thousands of levels deep (around the objects their
// documents hold, and among a plan's tasks) convert as any other: the mapping is written.
TEST_F(Templatron, ADeeplyNestedTemplateIsConverted) {
  ASSERT_TRUE(WriteFileBytes(Path(L"Sheet.xls"), "BMxx"));
  struct Case {
    const char* what;
    std::function<std::wstring()> make;
  };
  // A new document of `application` (one of its `collection`) with the project property and an
  // object of the sheet put in by `insert` on its first sheet or slide, saved as the template `name`.
  const auto templateWithObject = [&](const wchar_t* application, const wchar_t* collection,
                                      HRESULT (*insert)(IDispatch*, long, const std::wstring&, bool),
                                      const wchar_t* name) {
    ComPtr<IDispatch> app = Create(application);
    ComPtr<IDispatch> doc = Obj(Call(GetObj(app, collection), L"Add"));
    Call(GetObj(doc, L"CustomDocumentProperties"), L"Add", {L"Project", false, 4L, L"P-100"});
    EXPECT_EQ(insert(doc.get(), 1, Path(L"Sheet.xls"), true), S_OK);
    const std::wstring path = Path(name);
    Call(doc, L"SaveAs", {path.c_str()});
    Call(doc, L"Close");
    Call(app, L"Quit");
    return path;
  };
  const Case cases[] = {
      {"a Word template nesting 50,000 levels",
       [&] {
         const std::wstring dot = MakeWordTemplate(L"Deep.dot");
         RewritePart(dot, "word/document.xml", [](const std::string& xml) {
           return WrapInside(xml, "<w:body>", "<w:sectPr", "w:customXml", 50000);
         });
         return dot;
       }},
      {"an Excel template whose objects nest 20,000 levels",
       [&] {
         const std::wstring xlt =
             templateWithObject(L"Excel.Application", L"Workbooks", &office::user::InsertExcelObject, L"Deep.xlt");
         RewritePart(xlt, "xl/worksheets/sheet1.xml", [](const std::string& xml) {
           return WrapInside(xml, "<oleObjects>", "</oleObjects>", "group", 20000);
         });
         return xlt;
       }},
      {"a PowerPoint template whose picture nests 100,000 levels",
       [&] {
         const std::wstring pot = templateWithObject(L"PowerPoint.Application", L"Presentations",
                                                     &office::user::InsertPowerPointPicture, L"Deep.pot");
         RewritePart(pot, "ppt/slides/slide1.xml", [](const std::string& xml) {
           return WrapInside(xml, "<p:nvPicPr>", "</p:nvPicPr>", "p:custDataLst", 100000);
         });
         return pot;
       }},
      {"a Project template nesting 300,000 levels",
       [&] {
         const std::wstring mpt = MakeProjectTemplate(L"Deep.mpt");
         std::string bytes = ReadAll(Narrow(mpt));
         bytes.insert(bytes.find("</ProjectPlan>"), "<Tasks></Tasks>");
         EXPECT_TRUE(WriteFileBytes(mpt, WrapInside(bytes, "<Tasks>", "</Tasks>", "Task", 300000)));
         return mpt;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring made = c.make();
    std::filesystem::remove(NativePath("deep.xml"));
    Outcome o = RunProgram({made, Path(L"deep.xml")});
    EXPECT_EQ(o.status, 0) << o.errors;
    EXPECT_EQ(o.boxes, std::vector<std::string>{});
    auto mapping = Parse(ReadAll(NativePath("deep.xml")));
    std::vector<std::string> custom;
    for (pugi::xml_node a : mapping->child("OBJS").find_child_by_attribute("OBJ", "ID", "CUSTOM").children("ATTR"))
      custom.push_back(a.attribute("ID").value());
    EXPECT_FALSE(custom.empty());
  }
}

// ---- the conversion in this process -------------------------------------------------------------------

TEST_F(Templatron, AWordTemplateGivesTheGoldenMappingAndStaysAsItWas) {
  const std::wstring dot = MakeWordTemplate(L"Letter.dot");
  const std::string before = ReadAll(Narrow(dot));
  ModStart start;
  ClsTemplate(start).Start(dot, Path(L"Letter.xml"));
  EXPECT_FALSE(start.ErrorReported());
  EXPECT_TRUE(start.MappingWritten());
  const std::string golden = ReadAll(std::string(std::getenv("SUITE_TEST_DATA")) + "/Letter.mapping.xml");
  EXPECT_EQ(ReadAll(NativePath("Letter.xml")), golden);
  EXPECT_TRUE(Script().Shown().empty());

  // The template is open in Word, unchanged and unsaved: it was neither saved, closed nor given a
  // property, and Word was not asked to quit.
  EXPECT_EQ(ReadAll(Narrow(dot)), before);
  std::vector<ComPtr<IDispatch>> words = office::RunningApplications(office::AppKind::Word);
  ASSERT_EQ(words.size(), 1u);
  ComPtr<IDispatch> docs = GetObj(words[0], L"Documents");
  ASSERT_EQ(Long(Get(docs, L"Count")), 1);
  ComPtr<IDispatch> doc = GetObj(docs, L"Item", {1L});
  EXPECT_EQ(Text(Get(doc, L"FullName")), ResolvePath(dot));
  EXPECT_TRUE(Bool(Get(doc, L"Saved")));
  EXPECT_EQ(Long(Get(GetObj(doc, L"CustomDocumentProperties"), L"Count")), 12);
}

// A document that stands for an opened template but whose built-in property collection holds what
// the test makes of the real one.
class RelistedDocument : public ComObject<IDispatch> {
 public:
  using Relist = std::function<std::vector<_variant_t>(const ComPtr<IDispatch>& builtIn)>;
  RelistedDocument(ComPtr<IDispatch> real, Relist relist) : real_(std::move(real)), relist_(std::move(relist)) {}
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    if (count == 1 && std::wstring(names[0]) == L"BuiltInDocumentProperties") {
      ids[0] = kBuiltIn;
      return S_OK;
    }
    return real_->GetIDsOfNames(riid, names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                 UINT* argError) override {
    if (id != kBuiltIn) return real_->Invoke(id, riid, lcid, flags, params, result, info, argError);
    ComPtr<List> list = CreateInstance<List>(relist_(GetObj(real_, L"BuiltInDocumentProperties")));
    VariantInit(result);
    result->vt = VT_DISPATCH;
    result->pdispVal = list.Detach();
    return S_OK;
  }

 private:
  static constexpr DISPID kBuiltIn = 0x7000;
  class List : public ComObject<IDispatch> {
   public:
    explicit List(std::vector<_variant_t> items) : items_(std::move(items)) {}
    HRESULT GetTypeInfoCount(UINT* n) override {
      *n = 0;
      return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
      if (id != DISPID_NEWENUM) return DISP_E_MEMBERNOTFOUND;
      VariantInit(result);
      result->vt = VT_UNKNOWN;
      return NewEnumVariant(items_, &result->punkVal);
    }

   private:
    std::vector<_variant_t> items_;
  };

  ComPtr<IDispatch> real_;
  Relist relist_;
};

// A built-in property of a name and type that the stand-in's documents do not carry.
class NamedProperty : public ComObject<IDispatch> {
 public:
  NamedProperty(std::wstring name, long type) : name_(std::move(name)), type_(type) {}
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    const std::wstring name = names[0];
    ids[0] = name == L"Name" ? 1 : name == L"Type" ? 2 : name == L"Value" ? 3 : DISPID_UNKNOWN;
    return ids[0] == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (!result) return S_OK;
    VariantInit(result);
    _variant_t value = id == 1 ? _variant_t(name_.c_str()) : id == 2 ? _variant_t(type_) : _variant_t(L"");
    *result = value.Detach();
    return S_OK;
  }

 private:
  std::wstring name_;
  long type_;
};

int Templatron::ConvertRelisted(const std::wstring& name, Relist relist, ModStart& start,
                                std::vector<std::vector<std::string>>* groups) {
  const std::wstring dot = MakeWordTemplate(L"Letter.dot");
  // The template is bound by its path: a document registered as running under it is the one used.
  ComPtr<IDispatch> real;
  EXPECT_EQ(office::GetObject(dot.c_str(), nullptr, real.put()), S_OK);
  const std::wstring relisted = Path(name + L".dot");
  ComPtr<RelistedDocument> doc = CreateInstance<RelistedDocument>(real, std::move(relist));
  DWORD cookie = 0;
  EXPECT_EQ(RegisterActiveObjectByName(static_cast<IDispatch*>(doc.get()), ResolvePath(relisted), ACTIVEOBJECT_STRONG,
                                       &cookie),
            S_OK);
  const int status = start.Main(L"\"" + relisted + L"\" \"" + Path(name + L".xml") + L"\"");
  RevokeActiveObject(cookie, nullptr);
  groups->clear();
  const std::string written = ReadAll(NativePath(WideToUtf8(name) + ".xml"));
  if (written.empty()) return status;
  auto mapping = Parse(written);
  for (pugi::xml_node obj : mapping->child("OBJS").children("OBJ")) {
    groups->emplace_back();
    for (pugi::xml_node a : obj.children("ATTR")) groups->back().push_back(a.attribute("ID").value());
  }
  return status;
}

TEST_F(Templatron, BuiltInReadingFailingMidwayStillWritesTheRest) {
  Script().Then(ui::Step::Answer(ui::Expect::Box(templatron::kTitle), IDOK));
  ModStart start;
  std::vector<std::vector<std::string>> groups;
  // Three properties, then a value that is no property.
  const int status = ConvertRelisted(L"Broken", [](const ComPtr<IDispatch>& builtIn) {
    std::vector<_variant_t> items;
    for (long i = 1; i <= 3; ++i) items.push_back(Get(builtIn, L"Item", {i}));
    items.emplace_back();  // Empty: no property
    items.push_back(Get(builtIn, L"Item", {4L}));
    return items;
  }, start, &groups);
  EXPECT_EQ(status, 1);
  ASSERT_EQ(Script().Shown().size(), 1u);
  EXPECT_EQ(Script().Shown()[0].text,
            L"A critical error occurred in: MS Office Mapping Converter.clsTemplate:ReadBuiltInProperties\r\n\r\n"
            L"Error Number #:424\r\n\r\nError Description:Object required");
  EXPECT_EQ(Script().Shown()[0].icon, ui::Icon::Kind::Error);
  EXPECT_EQ(groups, (std::vector<std::vector<std::string>>{
                        {"SUMMARY.TITLE", "SUMMARY.SUBJECT", "SUMMARY.AUTHOR"},
                        {"FILEATTRIBUTES.FILENAME"},
                        {},
                        {"CUSTOM.PROJECT", "CUSTOM.DRAWING", "CUSTOM.SHEETS", "CUSTOM.ISSUED", "CUSTOM.APPROVED",
                         "CUSTOM.WEIGHT", "CUSTOM.GR\xC3\x96\xC3\x9F" "E"}}));
}

// The entry "FileName" stands first under FileAttributes; a built-in "File Name" property of the
// template gets an entry of its own after it.
TEST_F(Templatron, AFileNamePropertyIsWrittenAfterTheFileNameEntry) {
  ModStart start;
  std::vector<std::vector<std::string>> groups;
  const int status = ConvertRelisted(L"Named", [](const ComPtr<IDispatch>& builtIn) {
    ComPtr<NamedProperty> fileName = CreateInstance<NamedProperty>(L"File Name", 4L);
    return std::vector<_variant_t>{Get(builtIn, L"Item", {L"Title"}), _variant_t(static_cast<IDispatch*>(fileName.get())),
                                   Get(builtIn, L"Item", {L"Last author"})};
  }, start, &groups);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(start.ErrorReported());
  EXPECT_TRUE(Script().Shown().empty());
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0], std::vector<std::string>{"SUMMARY.TITLE"});
  EXPECT_EQ(groups[1], (std::vector<std::string>{"FILEATTRIBUTES.FILENAME", "FILEATTRIBUTES.FILE NAME",
                                                 "FILEATTRIBUTES.LAST AUTHOR"}));
}

TEST_F(Templatron, FailuresOfTheConversionWriteNothing) {
  const std::wstring dot = MakeWordTemplate(L"Letter.dot");
  ASSERT_TRUE(WriteFileBytes(Path(L"Binary.dot"), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(512, '\0')));
  ASSERT_TRUE(CreateDirectory(Path(L"Folder.dot")));
  struct Case {
    const char* what;
    std::wstring templ, out;
    std::wstring description;  // the start of the reported description
  };
  const Case cases[] = {
      {"a save into a missing folder", dot, Path(L"missing/Letter.xml"), L"The system cannot find the path specified."},
      {"a missing template", Path(L"absent.dot"), Path(L"absent.xml"), L"The file "},
      {"a compound-file template", Path(L"Binary.dot"), Path(L"Binary.xml"), L""},
      {"a folder for a template", Path(L"Folder.dot"), Path(L"Folder.xml"),
       L"\"" + Path(L"Folder.dot") + L"\" is a folder, not a file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script().Reset();
    Script().Then(ui::Step::Answer(ui::Expect::Box(templatron::kTitle), IDOK));
    ModStart start;
    EXPECT_EQ(start.Main(L"\"" + c.templ + L"\" \"" + c.out + L"\""), 1);
    EXPECT_FALSE(PathFileExists(c.out));
    ASSERT_EQ(Script().Shown().size(), 1u);
    const std::wstring& text = Script().Shown()[0].text;
    EXPECT_EQ(text.rfind(L"A critical error occurred in: MS Office Mapping Converter.clsTemplate:Start\r\n", 0), 0u)
        << Narrow(text);
    EXPECT_NE(text.find(L"Error Description:" + c.description), std::wstring::npos) << Narrow(text);
  }
  EXPECT_FALSE(PathFileExists(Path(L"missing")));
}

// A command line that names its paths without double quotes is refused as a whole.
TEST_F(Templatron, PathsWithoutQuotesAreWrongArguments) {
  const std::wstring dot = MakeWordTemplate(L"Letter.dot");
  const std::wstring command = dot + L" " + Path(L"Plain.xml");
  Script().Then(ui::Step::Answer(ui::Expect::Box(templatron::kTitle), IDOK));
  ModStart start;
  EXPECT_EQ(start.Main(command), 1);
  ASSERT_EQ(Script().Shown().size(), 1u);
  EXPECT_EQ(Script().Shown()[0].text, L"Wrong Arguments <" + command + L"> was given to the MS Office Mapping Converter.");
  EXPECT_FALSE(PathFileExists(Path(L"Plain.xml")));
}

TEST_F(Templatron, HelpersReadTheCommandLineAsTheConverterDoes) {
  EXPECT_EQ(ModStart::SplitAtQuotes(L"\"a b.dot\" \"out.xml\""),
            (std::vector<std::wstring>{L"", L"a b.dot", L" ", L"out.xml", L""}));
  EXPECT_TRUE(ModStart::SplitAtQuotes(L"").empty());
  EXPECT_EQ(ModStart::SplitAtQuotes(L"plain"), (std::vector<std::wstring>{L"plain"}));
  EXPECT_EQ(ModStart::GetFileName(L"C:\\Templates\\Letter.dot"), L"Letter.dot");
  EXPECT_EQ(ModStart::GetFileName(L"/home/u/Letter.dot"), L"Letter.dot");
  EXPECT_EQ(ModStart::GetExtension(L"Letter"), L"Letter");
  EXPECT_EQ(ModStart::GetExtension(L"a.b.OFT"), L"OFT");
  const char* argv[] = {"Templatron", "/t/a b.dot", "/t/out.xml"};
  EXPECT_EQ(templatron::CommandFromArguments(3, argv), L"\"/t/a b.dot\" \"/t/out.xml\"");
  EXPECT_EQ(templatron::CommandFromArguments(1, argv), L"");
}

}  // namespace templatron_test
}  // namespace
