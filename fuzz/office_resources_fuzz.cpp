// The add-ins' texts ("OfficeResources.xml", a translator's file): the input is read as the file
// after a file that gave every key a text of its own. A key the input names takes the text of its
// element; every other key, and every key when the input does not load, keeps the text it had.
#include <fstream>
#include <string>

#include "Lanternplug/Common/Resources.h"
#include "Platform/Xml/Dom.h"
#include "fuzz/OfficeProfile.h"

namespace {

// The text each key has before the input is read.
std::wstring Before(const mResources::Key& key) { return std::wstring(L"before ") + key.name; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = fuzz::OfficeFolder(L"VIX_OFFICE_APP_DIR") + "OfficeResources.xml";
  static const std::string every = [] {
    Xml::Document doc;
    doc.loadXML(L"<RESOURCES/>");
    for (const mResources::Key& key : mResources::Keys()) {
      // The key's path with its steps as elements: "//RESOURCES//MESSAGES//MSG_X" and
      // "/RESOURCES/MESSAGES/MSG_X" both find RESOURCES/MESSAGES/MSG_X.
      std::wstring path = key.path;
      for (std::size_t at; (at = path.find(L"//")) != std::wstring::npos;) path.erase(at, 1);
      Xml::Node parent = doc.documentElement();
      std::size_t start = std::wstring(L"/RESOURCES/").size();
      while (start < path.size()) {
        std::size_t end = path.find(L'/', start);
        if (end == std::wstring::npos) end = path.size();
        const std::wstring step = path.substr(start, end - start);
        Xml::Node child = parent.selectSingleNode(step);
        if (!child) child = parent.appendChild(doc.createElement(step));
        parent = child;
        start = end + 1;
      }
      parent.put_text(Before(key));
    }
    return WideToUtf8(doc.xml());
  }();
  fuzz::WriteFile(fuzz::Below(file), every);
  mResources::ResetForTesting();
  mResources::InitResources();
  for (const mResources::Key& key : mResources::Keys())
    fuzz::Check(mResources::Text(key.name) == Before(key), "every key of a full file is read", key.name);

  fuzz::WriteFile(fuzz::Below(file), fuzz::Bytes(data, size));
  mResources::InitResources();
  Xml::Document doc;
  const bool loads = doc.load(Utf8ToWide(file));
  for (const mResources::Key& key : mResources::Keys()) {
    const Xml::Node node = loads ? doc.selectSingleNode(key.path) : Xml::Node();
    const std::wstring expected = node ? node.text() : Before(key);
    fuzz::Check(mResources::Text(key.name) == expected,
                "a key the file names takes its text, every other keeps the text it had", key.name);
  }
  return 0;
}
