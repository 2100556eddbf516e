/*
 * Opens an integration's help page: Run hands the tag and installed folder to RunHelp, which asks
 * the host services for the help type and takes either their path for the tag or the main page
 * named by the folder's index, turned into a file URL, then opens it with the shell. Failures end
 * in boxes or in silence, never in a failed result.
 */
#include "Tools/Guidepost/PdmHelp.h"

#include <cstdio>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/File.h"
#include "Platform/Win/LastError.h"
#include "Platform/Win/Path.h"
#include "Platform/Win/Process.h"
#include "Platform/Xml/Dom.h"
#include "Shared/Folders.h"

_bstr_t IClsHostServices::HelpType() {
  _variant_t result;
  // False: a missing member returns empty without a box, so RunHelp falls back to the index.
  if (!CallMethod(L"HelpType", {}, &result, false)) return _bstr_t(L"");
  return AcceptText(result);
}

_bstr_t IClsHostServices::XmlHelpPath(const _bstr_t& tag) {
  _variant_t result;
  if (!CallMethod(L"XmlHelpPath", Args(tag), &result, true)) return _bstr_t(L"");
  return AcceptText(result);
}

std::wstring FileUrlOf(const std::wstring& path) {
  // Falls back to the full path, then to the text as given, when resolution yields nothing.
  std::wstring native = ResolvePath(path);
  if (native.empty()) native = GetFullPathName(path);
  if (native.empty()) native = path;
  std::string bytes = WideToUtf8(native);
  std::wstring url = L"file://";
  for (unsigned char c : bytes) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url += static_cast<wchar_t>(c);
    } else {
      wchar_t hex[4];
      // Four characters hold "%XX" and its terminator; a blank, for example, becomes %20.
      std::swprintf(hex, 4, L"%%%02X", c);
      url += hex;
    }
  }
  return url;
}

namespace {

std::wstring Text(const _bstr_t& b) { return b.length() ? std::wstring(static_cast<const wchar_t*>(b)) : std::wstring(); }

void OpenPage(const std::wstring& page) {
  INT_PTR answer = ShellExecute(0, L"open", page.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // The shell reports success with a value above 32; anything lower shows the page and the last
  // error's text.
  if (answer > 32) return;
  std::wstring why = GetLastErrorText();
  MessageBox(0, page + L"\n" + why + L"\n\nCheck the path, and then try again.", kHelpCaption, MB_OK | MB_ICONERROR);
}

void RunHelp(const std::wstring& tag, std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'/';
  // For "UG_HELP" only, a folder with no index is replaced by its parent; an empty folder gains no
  // separator, so the index is sought below the current folder.
  if (tag == L"UG_HELP" && !FileExists(folder + L"Help\\webhelp.xml")) folder = Text(GetParentFolder(_bstr_t(folder.c_str())));

  CLSID clsid{};
  // Without the host component nothing opens and no box is shown.
  if (FAILED(CLSIDFromProgID(L"vixhostservices.clsHostServices", &clsid))) return;
  ComPtr<IDispatch> component;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(component.put()))) ||
      !component)
    return;
  IClsHostServices host(component.get());

  std::wstring page;
  // Exact, case-sensitive match: "xml_help" takes the index branch.
  if (Text(host.HelpType()) == L"XML_HELP") {
    page = Text(host.XmlHelpPath(_bstr_t(tag.c_str())));
  } else {
    Xml::Document index;
    std::wstring indexPath = folder + L"Help\\webhelp.xml";
    if (!index.load(indexPath)) {
      MessageBox(0, L"Error Loading file : " + indexPath, kHelpCaption, MB_OK | MB_ICONINFORMATION);
      return;
    }
    Xml::Node url = index.selectSingleNode(L"//URL");
    Xml::Node main = index.selectSingleNode(L"//MAINPAGE");
    std::wstring urlText = url ? url.text() : std::wstring();
    std::wstring mainText = main ? main.text() : std::wstring();
    // An index with a URL but no main page opens the help folder itself.
    if (!urlText.empty() || !mainText.empty()) page = FileUrlOf(folder + L"Help/" + mainText);
  }
  if (!page.empty()) OpenPage(page);
}

}  // namespace

HRESULT PdmHelp::Run(BSTR bstrHelpTag, BSTR bstrAddinInstalledPATH) {
  try {
    RunHelp(bstrHelpTag ? std::wstring(bstrHelpTag) : std::wstring(),
            bstrAddinInstalledPATH ? std::wstring(bstrAddinInstalledPATH) : std::wstring());
  } catch (...) {
    MessageBox(0, L"catch(...)", kHelpCaption, MB_OK | MB_ICONINFORMATION);
  }
  return S_OK;
}
