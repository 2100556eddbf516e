/*
 * Tests the tab-definition loader and the request builder. Each load test writes its XML into a
 * fresh temporary directory through DefinitionFile, using Tab to compose one TAB element with its
 * four required children. The request tests set parentKind and requestTemplate on a bare
 * CTabDefinition and compare the built request with the expected text.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Controls/Pagestrip/TabDefinition.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Xml/NodeDispatch.h"

namespace fs = std::filesystem;

namespace {
namespace tab_definition_test {

// Owns one temporary directory holding a TabsDefinition.xml written from the given text. The
// destructor removes the directory.
class DefinitionFile {
 public:
  explicit DefinitionFile(const std::string& text) {
    std::string pattern = (fs::temp_directory_path() / "tabs-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place. When it fails, dir_ stays empty and the
    // file is written relative to the current directory.
    dir_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    std::ofstream(fs::path(dir_) / "TabsDefinition.xml") << text;
  }
  ~DefinitionFile() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(dir_, ignored);
  }
  std::wstring Path() const { return Utf8ToWide((fs::path(dir_) / "TabsDefinition.xml").string()); }

 private:
  std::string dir_;
};

// The four required children always come first in fixed order, and extra is inserted just before
// the closing tag.
std::string Tab(const std::string& label, const std::string& control, const std::string& activeX,
                const std::string& parent, const std::string& extra = "") {
  return "<TAB><LABEL>" + label + "</LABEL><CONTROL_ID>" + control + "</CONTROL_ID><IS_ACTIVEX>" + activeX +
         "</IS_ACTIVEX><PARENT>" + parent + "</PARENT>" + extra + "</TAB>";
}

// Two TABS elements under different parents must both be read, the first one's tab coming first.
TEST(TabDefinitions, EveryChildOfEveryTabsElementIsATabInDocumentOrder) {
  DefinitionFile file(
      "<SPACE><COMPONENTS><PROPERTYPANEL><TABS>" + Tab("Panel", "vixgenproperty.ctlgenproperty", "1", "DOC") +
      "</TABS></PROPERTYPANEL></COMPONENTS><PAGES><TABS>" +
      Tab("Files", "Rowpane.PdmList", "1", "FILE",
          "<TEMPLATE><Request><Method>QueryFile</Method><Key>%s</Key><Rev>%s</Rev></Request></TEMPLATE>") +
      Tab("Notes", "EDIT", "true", "") + Tab("Other", "X", "1", "file") + Tab("Eo", "X", "1", "EO") +
      Tab("Item", "X", "1", "ITEM", "<VIX_TAB><CONFIG mode=\"a\"/><SECOND/></VIX_TAB>") +
      Tab("Empty section", "X", "1", "DOC", "<VIX_TAB/>") + "</TABS></PAGES></SPACE>");
  std::vector<std::unique_ptr<CTabDefinition>> tabs;
  ASSERT_TRUE(LoadTabDefinitions(file.Path(), &tabs));
  struct Expected {
    const wchar_t* label;
    bool activeX;
    long parent;
    bool section;
  };
  // "true" is not ActiveX, an empty PARENT gives NONE, and "file" and "EO" both map to FILE. A
  // VIX_TAB with children gives a section, while an empty VIX_TAB gives none.
  const std::vector<Expected> expected = {
      {L"Panel", true, TAB_PARENT_DOC, false},  {L"Files", true, TAB_PARENT_FILE, false},
      {L"Notes", false, TAB_PARENT_NONE, false}, {L"Other", true, TAB_PARENT_FILE, false},
      {L"Eo", true, TAB_PARENT_FILE, false},    {L"Item", true, TAB_PARENT_ITEM, true},
      {L"Empty section", true, TAB_PARENT_DOC, false},
  };
  ASSERT_EQ(tabs.size(), expected.size());
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    EXPECT_EQ(tabs[i]->label, expected[i].label);
    EXPECT_EQ(tabs[i]->isActiveX, expected[i].activeX) << i;
    EXPECT_EQ(tabs[i]->parentKind, expected[i].parent) << i;
    EXPECT_EQ(static_cast<bool>(tabs[i]->section), expected[i].section) << i;
  }
  EXPECT_EQ(tabs[1]->controlId, L"Rowpane.PdmList");
  // Only the Request element is kept, not the TEMPLATE element around it.
  EXPECT_EQ(tabs[1]->requestTemplate, L"<Request><Method>QueryFile</Method><Key>%s</Key><Rev>%s</Rev></Request>");
  EXPECT_TRUE(tabs[2]->requestTemplate.empty());
  // With two children in VIX_TAB, the section is CONFIG, not SECOND.
  EXPECT_EQ(Xml::NodeOfDispatch(tabs[5]->section.get()).nodeName(), L"CONFIG") << "the first child of VIX_TAB";
}

TEST(TabDefinitions, AFileThatDoesNotLoadOrLacksARequiredChildGivesNoTabs) {
  const std::string good = Tab("A", "X", "1", "FILE");
  // "not well-formed" lacks the closing TABS tag. "no LABEL" follows a valid tab, showing that one
  // bad definition discards the good ones too.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not well-formed", "<TABS>" + good},
      {"no LABEL", "<TABS>" + good + "<TAB><CONTROL_ID>X</CONTROL_ID><IS_ACTIVEX/><PARENT/></TAB></TABS>"},
      {"no CONTROL_ID", "<TABS><TAB><LABEL>B</LABEL><IS_ACTIVEX/><PARENT/></TAB></TABS>"},
      {"no IS_ACTIVEX", "<TABS><TAB><LABEL>B</LABEL><CONTROL_ID>X</CONTROL_ID><PARENT/></TAB></TABS>"},
      {"no PARENT", "<TABS><TAB><LABEL>B</LABEL><CONTROL_ID>X</CONTROL_ID><IS_ACTIVEX/></TAB></TABS>"},
  };
  for (const auto& [what, text] : cases) {
    DefinitionFile file(text);
    std::vector<std::unique_ptr<CTabDefinition>> tabs;
    std::wstring error;
    EXPECT_FALSE(LoadTabDefinitions(file.Path(), &tabs, &error)) << what;
    EXPECT_TRUE(tabs.empty()) << what;
    EXPECT_FALSE(error.empty()) << what;
  }
  std::vector<std::unique_ptr<CTabDefinition>> tabs;
  // A path that does not exist fails the same way, here without an error argument.
  EXPECT_FALSE(LoadTabDefinitions(L"/no/such/folder/TabsDefinition.xml", &tabs));
}

TEST(TabRequests, TheParentsKeyAndRevisionFillTheTemplateEscaped) {
  // Fields in order: file id and revision, document id and revision, item id with an empty
  // revision, and the selected object type.
  const TabPreRequestData data{L"F-1", L"A", L"D<&\">", L"B", L"I-9", L"", L"EO"};
  const std::wstring twoFields = L"<Request><Key>%s</Key><Rev>%s</Rev></Request>";
  struct Case {
    const char* what;
    long parent;
    std::wstring requestTemplate;
    std::wstring request;
  };
  // The filler accepts only exactly two %s fields, and %% becomes one %. A %d field, three fields,
  // one field or a lone % each give an empty request.
  const std::vector<Case> cases = {
      {"FILE", TAB_PARENT_FILE, twoFields, L"<Request><Key>F-1</Key><Rev>A</Rev></Request>"},
      {"DOC, a key needing escapes", TAB_PARENT_DOC, twoFields,
       L"<Request><Key>D&lt;&amp;&quot;&gt;</Key><Rev>B</Rev></Request>"},
      {"ITEM with an empty revision", TAB_PARENT_ITEM, twoFields, L""},
      {"no parent kind", TAB_PARENT_NONE, twoFields, L""},
      {"no template", TAB_PARENT_FILE, L"", L""},
      {"a percent sign written twice", TAB_PARENT_FILE, L"<Request><P>100%%</P><K>%s</K><R>%s</R></Request>",
       L"<Request><P>100%</P><K>F-1</K><R>A</R></Request>"},
      {"a %d field", TAB_PARENT_FILE, L"<Request><K>%d</K><R>%s</R></Request>", L""},
      {"three fields", TAB_PARENT_FILE, L"<Request><K>%s</K><R>%s</R><X>%s</X></Request>", L""},
      {"one field", TAB_PARENT_FILE, L"<Request><K>%s</K></Request>", L""},
      {"a lone percent sign", TAB_PARENT_FILE, L"<Request><K>%s</K><R>%s</R>%</Request>", L""},
  };
  for (const Case& c : cases) {
    CTabDefinition tab;
    tab.parentKind = c.parent;
    tab.requestTemplate = c.requestTemplate;
    EXPECT_EQ(BuildTabRequest(tab, data), c.request) << c.what;
  }
  // The selected object type plays no part; an empty key empties the request.
  CTabDefinition tab;
  tab.parentKind = TAB_PARENT_DOC;
  tab.requestTemplate = twoFields;
  // A document parent with an empty document id gives nothing, even though the file fields are
  // filled.
  EXPECT_EQ(BuildTabRequest(tab, TabPreRequestData{L"F", L"A", L"", L"B", L"", L"", L"DOC"}), L"");
  EXPECT_EQ(BuildTabRequest(tab, TabPreRequestData{L"F", L"A", L"D-1", L"", L"", L"", L"DOC"}), L"")
      << "a document without its revision";
  // No length limit.
  const std::wstring longKey(5000, L'k');
  tab.parentKind = TAB_PARENT_FILE;
  // The expected size drops the two %s (4 characters) and adds the 5000-character key plus the
  // one-character revision "A".
  EXPECT_EQ(BuildTabRequest(tab, TabPreRequestData{longKey, L"A", L"", L"", L"", L"", L""}).size(),
            twoFields.size() - 4 + longKey.size() + 1);
}

}  // namespace tab_definition_test
}  // namespace
