// The Office integration's preferences ("VIXOfficeConfig.xml", edited by the user): the input is
// read as the file. Its two flags are on exactly when their elements hold "1"; a file that does not
// load shows a box and turns both off. Saving the flags (switched) writes a file that reads back to
// them and keeps every other node as it was; a file without both flag elements is refused with a
// box and left as it was.
#include <fstream>
#include <iterator>
#include <string>

#include "Lanternplug/Core/Prefrences.h"
#include "Platform/Xml/Dom.h"
#include "fuzz/OfficeProfile.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool IsOne(const Xml::Document& doc, const wchar_t* path) {
  const Xml::Node node = doc.selectSingleNode(path);
  return node && node.text() == L"1";
}

// The document with both flags' texts taken out: what saving must keep.
std::wstring WithoutFlags(const std::wstring& text) {
  Xml::Document doc;
  if (!doc.loadXML(text)) return L"(does not load)";
  for (const wchar_t* path : {L"//PREFRENCES/CHK_MANUAL_ID", L"//PREFRENCES/PI_RENAME_FILE"})
    if (Xml::Node node = doc.selectSingleNode(path)) node.put_text(L"");
  return doc.xml();
}

constexpr const wchar_t* kManualId = L"//PREFRENCES/CHK_MANUAL_ID";
constexpr const wchar_t* kPiRename = L"//PREFRENCES/PI_RENAME_FILE";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::AnswerEveryModal();
  const std::string file = fuzz::OfficeFolder(L"VIX_OFFICE_APP_DIR") + "VIXOfficeConfig.xml";
  const std::string bytes(fuzz::Bytes(data, size));
  fuzz::WriteFile(fuzz::Below(file), bytes);

  Xml::Document doc;
  const bool loads = doc.load(Utf8ToWide(file));
  const int loadBoxes = fuzz::ShownWithCaption(officecore::DefaultTitle());
  ComPtr<officecore::clsPrefrences> preferences = CreateInstance<officecore::clsPrefrences>();
  fuzz::Check(preferences->Loaded() == loads, "the preferences load when the file is XML");
  if (!loads) {
    fuzz::Check(fuzz::ShownWithCaption(officecore::DefaultTitle()) == loadBoxes + 1, "a file that does not load says so");
    fuzz::Check(!preferences->ManualId() && !preferences->PiRename(), "a file that does not load turns the flags off");
    return 0;
  }
  fuzz::Check(preferences->ManualId() == IsOne(doc, kManualId), "the manual-id flag is on when its element holds 1");
  fuzz::Check(preferences->PiRename() == IsOne(doc, kPiRename), "the rename flag is on when its element holds 1");

  const bool manualId = !preferences->ManualId(), piRename = !preferences->PiRename();
  preferences->SetManualId(manualId);
  preferences->SetPiRename(piRename);
  const bool complete = doc.selectSingleNode(kManualId) && doc.selectSingleNode(kPiRename);
  const int failures = fuzz::ShownWithCaption(L"clsPrefrences:onOK");
  preferences->onOK();
  if (!complete) {
    fuzz::Check(fuzz::ShownWithCaption(L"clsPrefrences:onOK") == failures + 1, "a file without a flag's element is refused with a box");
    fuzz::Check(ReadFile(file) == bytes, "a refused save leaves the file as it was");
    return 0;
  }
  Xml::Document saved;
  fuzz::Check(saved.load(Utf8ToWide(file)), "the saved preferences load");
  fuzz::Check(IsOne(saved, kManualId) == manualId && IsOne(saved, kPiRename) == piRename,
              "the saved flags read back as they were set");
  fuzz::Check(saved.selectSingleNode(kManualId).text() == (manualId ? L"1" : L"0") &&
                  saved.selectSingleNode(kPiRename).text() == (piRename ? L"1" : L"0"),
              "a saved flag is written as 1 or 0");
  fuzz::Check(WithoutFlags(saved.xml()) == WithoutFlags(doc.xml()), "saving keeps the rest of the file as it was",
              saved.xml());
  return 0;
}
