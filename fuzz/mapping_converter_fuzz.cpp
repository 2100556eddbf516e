// The template mapping converter's input: an Excel template whose custom-properties part
// ("docProps/custom.xml") is the input. A template that opens gives a mapping file that loads, with
// one ATTR per custom property (less those that carry the suite's own data), in the template's
// order, named, typed and flagged for CAD as the property is (a name XML cannot carry is reported,
// and its ATTR left without the ID and the label); a template that does not open is reported and
// gives no mapping file.
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Com/ErrorSupport.h"
#include "Platform/Xml/Dom.h"
#include "Tools/Templatron/ClsTemplate.h"
#include "Tools/Templatron/ModStart.h"
#include "fuzz/OfficeWorkbook.h"

namespace {

namespace late = officecore::late;

struct Attr {
  std::wstring label, type, toCad;
  bool operator==(const Attr&) const = default;
};

// Whether XML 1.0 can carry the text in an attribute's value.
bool XmlCarries(const std::wstring& text) {
  for (const wchar_t c : text) {
    const auto u = static_cast<std::uint32_t>(c);
    if ((u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) || (u >= 0xD800 && u <= 0xDFFF) || u == 0xFFFE ||
        u == 0xFFFF || u > 0x10FFFF)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::AnswerEveryModal();
  // A new name each time: the converter leaves the template open, and opening a path that is open
  // gives the document already open.
  static int run = 0;
  const std::string file = fuzz::Folder() + "/template" + std::to_string(++run) + ".xlt";
  const std::string output = fuzz::Folder() + "/template.mapping.xml";
  fuzz::WriteWorkbook(fuzz::Bytes(data, size), file);
  std::filesystem::remove(output);

  templatron::ModStart start;
  templatron::ClsTemplate converter(start);
  const int boxes = fuzz::ShownWithCaption(templatron::kTitle);
  converter.Start(Utf8ToWide(file), Utf8ToWide(output));
  SetErrorInfo(0, nullptr);

  ComPtr<IDispatch> document;
  if (FAILED(office::GetObject(Utf8ToWide(file).c_str(), nullptr, document.put()))) {
    SetErrorInfo(0, nullptr);
    fuzz::Check(!start.MappingWritten(), "a template that does not open gives no mapping");
    fuzz::Check(!std::filesystem::exists(output), "a template that does not open writes no file");
    fuzz::Check(fuzz::ShownWithCaption(templatron::kTitle) == boxes + 1, "a template that does not open is reported");
    std::filesystem::remove(file);
    return 0;
  }
  // The custom properties as the template holds them.
  std::vector<Attr> expected;
  int uncarried = 0;
  ComPtr<IDispatch> props = late::GetObject(document.get(), L"CustomDocumentProperties");
  const long count = late::Long(late::Get(props.get(), L"Count"));
  for (long i = 1; i <= count; ++i) {
    ComPtr<IDispatch> p = late::GetObject(props.get(), L"Item", {_variant_t(i)});
    const std::wstring name = late::Text(late::Get(p.get(), L"Name"));
    if (templatron::ClsTemplate::LeftOut(name)) continue;
    const long type = late::Long(late::Get(p.get(), L"Type"));
    const bool linked = late::Bool(late::Get(p.get(), L"LinkToContent"));
    // A name XML cannot carry is reported, and its ATTR is written without the ID and the label.
    if (!XmlCarries(name)) ++uncarried;
    expected.push_back({XmlCarries(name) ? name : L"(none)", templatron::ClsTemplate::TypeName(type), linked ? L"0" : L"1"});
  }
  late::Call(document.get(), L"Close");
  std::filesystem::remove(file);

  fuzz::Check(start.MappingWritten(), "a template that opens gives a mapping");
  fuzz::Check(fuzz::ShownWithCaption(templatron::kTitle) == boxes + 2 * uncarried,
              "a template that opens is converted without an error but for the names XML cannot carry (ID and label)");
  Xml::Document mapping;
  fuzz::Check(mapping.load(Utf8ToWide(output)), "the mapping file loads");
  std::vector<Attr> written;
  for (const Xml::Node& attr : mapping.selectNodes(L"/OBJS/OBJ[@ID='CUSTOM']/ATTR")) {
    const std::wstring label = attr.getAttribute(L"UI_LABEL").value_or(L"(none)");
    if (label != L"(none)")
      fuzz::Check(attr.getAttribute(L"ID") == L"CUSTOM." + ToUpper(label), "an ATTR's ID is its group and name, in capitals", label);
    written.push_back({label, attr.getAttribute(L"UI_TYPE").value_or(L""), attr.getAttribute(L"TO_CAD").value_or(L"")});
  }
  fuzz::Check(written == expected, "the mapping has an ATTR per custom property, in order, as the property is");
  return 0;
}
