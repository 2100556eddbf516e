/*
 * Simulates Outlook's automation objects over an in-memory mailbox: a process-wide folder tree
 * built on first use, items (mail, appointments, contacts, tasks) that join a folder once saved,
 * their user properties, and inspector windows that show them. Each scriptable class builds its
 * ClassInfo once through Members, and its handlers read and change shared state: the mailbox, an
 * item's MailData, and the application's inspector list. An item keeps working data and a saved
 * snapshot; Save files and snapshots it, and Discard either rolls back or detaches it. Items
 * round-trip through an XML message file, and setting one body keeps the other in step.
 */
#include "Platform/Office/Outlook.h"

#include <pugixml.hpp>

#include <functional>

#include "Platform/Office/CommandBars.h"
#include "Platform/Office/Events.h"
#include "Platform/Office/Package.h"
#include "Platform/Office/PartXml.h"
#include "Platform/OleAuto/Locale.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"
#include "Platform/Win/LastError.h"
#include "Platform/Win/Path.h"

namespace office {

namespace {

using namespace part_xml;

// Namespace a message file's root element must carry; ReadMailFile rejects any other value, and
// WriteMailFile always writes this one.
constexpr char kMailNs[] = "urn:pdmsuite:office:mail-item";
// Format version written into each message file; files that declare a higher version are refused
// when read.
constexpr int kMailVersion = 1;

// Process-wide mailbox state; a null root means the folder tree must be rebuilt on the next
// access.
struct Mailbox {
  ComPtr<MailFolder> root;
  // When set, every mail inspector reports editor type 4, whatever the item's body format.
  bool wordEditor = false;
};

// The Mailbox is allocated once and never freed, so references to it stay valid for the whole
// process.
Mailbox& Box() {
  static auto* box = new Mailbox;
  // The root is rebuilt whenever it is null, which is how ResetMailbox gets a fresh mailbox with
  // the eight standard folders.
  if (!box->root) {
    box->root = Make<MailFolder>(L"Mailbox - " + GetUserName(), nullptr);
    for (const wchar_t* name :
         {L"Calendar", L"Contacts", L"Deleted Items", L"Drafts", L"Inbox", L"Outbox", L"Sent Items", L"Tasks"})
      box->root->Folders().push_back(Make<MailFolder>(name, box->root.get()));
  }
  return *box;
}

// Gives a property value its file text; the result must read back through PropertyFromText.
std::wstring PropertyText(const _variant_t& v) {
  if (v.vt == VT_EMPTY || v.vt == VT_NULL) return {};
  // Dates are written as W3C text and booleans as "true"/"false", the forms PropertyFromText looks
  // for.
  if (v.vt == VT_DATE) return W3cFromLocal(v.date);
  if (v.vt == VT_BOOL) return v.boolVal ? L"true" : L"false";
  _variant_t t;
  // The invariant locale keeps numbers such as 2.5 from being written as "2,5", so the file reads
  // back the same on any machine; a value that cannot convert is written as empty text.
  if (FAILED(VariantChangeTypeEx(&t, &v, LOCALE_INVARIANT, 0, VT_BSTR))) return {};
  return BstrToWstring(t.bstrVal);
}

// A user property's value in its Outlook type: 1 text, 3 number, 5 date, 6 yes/no, 12 percent,
// 14 currency, 20 integer; others as text.
_variant_t PropertyValue(const VARIANT& in, LONG type) {
  // Types 3 and 12 both become doubles; any type not in the switch, 1 included, stays text.
  VARTYPE vt = VT_BSTR;
  switch (type) {
    case 3: case 12: vt = VT_R8; break;
    case 5: vt = VT_DATE; break;
    case 6: vt = VT_BOOL; break;
    case 14: vt = VT_CY; break;
    case 20: vt = VT_I4; break;
    default: break;
  }
  _variant_t out;
  VARIANT scratch;
  VariantInit(&scratch);
  // The converted value is the one VariantDeref hands back; a null result or a failed conversion
  // raises a type mismatch, and the property keeps its old value.
  const VARIANT* v = VariantDeref(&in, &scratch);
  if (!v || FAILED(VariantChangeType(&out, v, 0, vt))) Fail(DISP_E_TYPEMISMATCH, L"The value does not fit the property's type.");
  // A conversion that leaves a null string is replaced by an empty one, so callers always read a
  // real string.
  if (vt == VT_BSTR && !out.bstrVal) out = L"";
  return out;
}

// Reads a user property's value back from message-file text, falling back to the text itself
// whenever the text does not parse as the type.
_variant_t PropertyFromText(const std::wstring& text, LONG type) {
  if (type == 5) {
    auto d = LocalFromW3c(text);
    // An unreadable date is kept as text rather than failing the whole file.
    return d ? _variant_t(*d, VT_DATE) : _variant_t(text.c_str());
  }
  // Only the exact text "true" gives true; "True" or "1" gives false.
  if (type == 6) return _variant_t(text == L"true");
  if (type == 1 || type == 0) return _variant_t(text.c_str());
  _variant_t in(text.c_str()), out;
  VARTYPE vt = type == 20 ? VT_I4 : VT_R8;
  // Integers (type 20) are parsed as VT_I4, and every other type as a double with the invariant
  // locale; for example "2.5" with type 3 gives 2.5, while "abc" stays the text "abc".
  if (FAILED(VariantChangeTypeEx(&out, &in, LOCALE_INVARIANT, 0, vt))) return _variant_t(text.c_str());
  return out;
}

// ---- the two bodies ------------------------------------------------------------------------------

// The HTML body Outlook makes of a plain text: the text escaped, its line ends as line breaks.
std::wstring HtmlOfText(const std::wstring& text) {
  // Example: "a<b\r\nc" gives "<html><body>a&lt;b<br>\r\nc</body></html>".
  std::wstring out = L"<html><body>";
  for (std::size_t i = 0; i < text.size(); ++i) {
    wchar_t ch = text[i];
    switch (ch) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      case L'\r':
        // A CR LF pair counts as one line end; a lone CR or a lone LF also gives one break.
        if (i + 1 < text.size() && text[i + 1] == L'\n') ++i;
        out += L"<br>\r\n";
        break;
      case L'\n': out += L"<br>\r\n"; break;
      default: out += ch;
    }
  }
  return out + L"</body></html>";
}

// The text of an HTML body, as Outlook's plain body shows it: the markup dropped (with the head,
// styles and scripts), a line end for each line break and for the end of a paragraph, block or
// row, runs of blanks as one, the character references read.
std::wstring TextOfHtml(const std::wstring& html) {
  // Example: "<p>One &amp; two</p>  three" gives "One & two\r\nthree". The closing p ends the
  // line, and the blanks after it are dropped because out already ends in a line end.
  std::wstring out;
  std::wstring hidden;  // the element whose content is not text ("head", "style", "script")
  // Trailing blanks are cut before each line end, so no line ends in a space.
  auto lineEnd = [&out] {
    while (!out.empty() && out.back() == L' ') out.pop_back();
    out += L"\r\n";
  };
  const std::size_t n = html.size();
  // The first ">" after a position: the one found last serves every position before it, so the
  // text is looked through once.
  std::size_t gt = 0;
  bool gtKnown = false;
  auto nextGt = [&](std::size_t from) {
    // The cached position is reused while it still lies after from, and is searched again only
    // once the scan has passed it. A not-found result also stays cached, since no later search
    // could find a ">" either.
    if (!gtKnown || (gt != std::wstring::npos && gt <= from)) {
      gt = html.find(L'>', from);
      gtKnown = true;
    }
    return gt;
  };
  std::size_t i = 0;
  while (i < n) {
    wchar_t ch = html[i];
    // A "<" that opens no tag (a blank or a digit after it, or no ">" to close it) is text.
    const wchar_t next = i + 1 < n ? html[i + 1] : L'\0';
    // Example: "a < b" and "<3" stay text, while "</p>", "<!x" and "<br>" are taken as tags.
    const bool opensTag = next == L'/' || next == L'!' || iswalpha(next) != 0;
    std::size_t tagEnd = ch == L'<' && opensTag ? nextGt(i + 1) : std::wstring::npos;
    // An unclosed comment still counts as markup, and the branch below skips to the end of the
    // text.
    if (ch == L'<' && opensTag && (tagEnd != std::wstring::npos || html.compare(i, 4, L"<!--") == 0)) {
      if (html.compare(i, 4, L"<!--") == 0) {
        std::size_t end = html.find(L"-->", i + 4);
        i = end == std::wstring::npos ? n : end + 3;
        continue;
      }
      std::size_t end = tagEnd;
      std::size_t k = i + 1;
      // The name is read up to the first non-alphanumeric character, so "<br/>" gives "br" and
      // "</P>" gives "p" once lowercased.
      bool closing = k < end && html[k] == L'/';
      if (closing) ++k;
      std::size_t nameEnd = k;
      while (nameEnd < end && (iswalnum(html[nameEnd]) != 0)) ++nameEnd;
      std::wstring name = ToLower(html.substr(k, nameEnd - k));
      i = end + 1;
      // Inside a hidden element, every tag except the matching close is dropped, and text is
      // skipped further down.
      if (!hidden.empty()) {
        if (closing && name == hidden) hidden.clear();
        continue;
      }
      // A self-closed tag such as "<script/>" has no content, so it does not start hiding.
      if (!closing && (name == L"head" || name == L"style" || name == L"script") && html[end - 1] != L'/') {
        hidden = name;
      } else if (name == L"br" || (closing && (name == L"p" || name == L"div" || name == L"tr" || name == L"li" ||
                                               (name.size() == 2 && name[0] == L'h' && name[1] >= L'1' && name[1] <= L'6')))) {
        // Line breaks, and the ends of paragraphs, divs, table rows, list items and headings h1 to
        // h6, become a CR LF each; every other tag vanishes.
        lineEnd();
      }
      continue;
    }
    if (!hidden.empty()) {
      ++i;
      continue;
    }
    if (ch == L'&') {
      // A reference is short: its ";" is looked for among the next few characters only.
      std::size_t semi = std::wstring::npos;
      // Only the ten characters after "&" are searched, so a stray "&" far from any ";" stays
      // literal text.
      for (std::size_t k = i + 1; k < n && k <= i + 10 && semi == std::wstring::npos; ++k)
        if (html[k] == L';') semi = k;
      if (semi != std::wstring::npos) {
        std::wstring ref = html.substr(i + 1, semi - i - 1);
        wchar_t decoded = 0;
        if (ref == L"amp") decoded = L'&';
        else if (ref == L"lt") decoded = L'<';
        else if (ref == L"gt") decoded = L'>';
        else if (ref == L"quot") decoded = L'"';
        else if (ref == L"apos") decoded = L'\'';
        else if (ref == L"nbsp") decoded = 0xA0;
        else if (ref.size() > 1 && ref[0] == L'#') {
          // Numeric references are decimal, or hex after "#x" or "#X"; for example "&#65;" and
          // "&#x41;" both give "A".
          bool hex = ref[1] == L'x' || ref[1] == L'X';
          std::wstring digits = ref.substr(hex ? 2 : 1);
          unsigned long code = 0;
          bool ok = !digits.empty();
          for (wchar_t d : digits) {
            int v = d >= L'0' && d <= L'9' ? d - L'0' : hex && d >= L'a' && d <= L'f' ? d - L'a' + 10
                                                     : hex && d >= L'A' && d <= L'F' ? d - L'A' + 10 : -1;
            // The range check runs before each multiply, so the value stays bounded and a long run
            // of digits cannot overflow.
            if (v < 0 || code > 0x10FFFF) ok = false;
            if (!ok) break;
            code = code * (hex ? 16 : 10) + static_cast<unsigned long>(v);
          }
          // Zero and the surrogate range D800 to DFFF are rejected, leaving decoded at 0.
          if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) decoded = static_cast<wchar_t>(code);
        }
        // Zero marks an unknown or malformed reference; the "&" is then copied as text and the
        // scan continues right after it.
        if (decoded) {
          out += decoded;
          i = semi + 1;
          continue;
        }
      }
      out += ch;
      ++i;
      continue;
    }
    if (ch == L' ' || ch == L'\t' || ch == L'\r' || ch == L'\n') {
      // A run of blanks, tabs and line ends collapses into one space, and none is added at the
      // start or after a line end.
      if (!out.empty() && out.back() != L' ' && out.back() != L'\n') out += L' ';
      ++i;
      continue;
    }
    out += ch;
    ++i;
  }
  while (!out.empty() && (out.back() == L' ' || out.back() == L'\n' || out.back() == L'\r')) out.pop_back();
  // Trailing blanks and line ends are stripped just before this return, so the text never ends in
  // a break.
  return out;
}

// Where an item never saved goes when it is saved: Drafts for mail, else the folder of its kind.
MailFolder& DefaultFolderOf(LONG itemType) {
  // Maps item types to DefaultFolder numbers: 1 to 9 (Calendar), 2 to 10 (Contacts), 3 to 13
  // (Tasks), and everything else to 16 (Drafts).
  switch (itemType) {
    case 1: return DefaultFolder(9);
    case 2: return DefaultFolder(10);
    case 3: return DefaultFolder(13);
    default: return DefaultFolder(16);
  }
}

// Parses a message file into MailData; missing elements read as empty text, and any failure raises
// an error instead of returning partial data.
MailData ReadMailFile(const std::wstring& path) {
  std::string bytes;
  if (!ReadFileBytes(path, &bytes)) {
    // A missing file or folder is reported as MK_E_CANTOPENFILE; any other read error carries its
    // Win32 code.
    DWORD err = GetLastError();
    Fail(err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? MK_E_CANTOPENFILE : HRESULT_FROM_WIN32(err),
         L"The message file \"" + path + L"\" cannot be read.");
  }
  // A message file is held to the bounds of a package's parts, checked before its tree takes anything.
  Package::CheckXmlDocument(bytes, L"The message file \"" + path + L"\"");
  pugi::xml_document doc;
  // parse_ws_pcdata keeps text that is only whitespace, so a body of blanks or line ends survives
  // the round trip.
  pugi::xml_parse_result r = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata);
  pugi::xml_node root = doc.document_element();
  // A failed parse, a wrong root element name or a wrong namespace all report the file as corrupt.
  if (!r || std::string(root.name()) != "MailItem" || std::string(root.attribute("xmlns").value()) != kMailNs)
    Fail(OFFICE_E_CORRUPT, L"\"" + path + L"\" is no message file.");
  // A missing version reads as 0 and is accepted.
  if (root.attribute("version").as_int(0) > kMailVersion)
    Fail(OFFICE_E_CORRUPT, L"\"" + path + L"\" was written in a newer message format.");
  MailData d;
  d.subject = W(root.child("Subject").text().get());
  d.to = W(root.child("To").text().get());
  d.body = W(root.child("Body").text().get());
  d.htmlBody = W(root.child("HTMLBody").text().get());
  // With no BodyFormat element, the item is taken as HTML (2).
  d.bodyFormat = root.child("BodyFormat").text().as_int(2);
  d.sent = std::string(root.child("Sent").text().get()) == "true";
  // An absent or unreadable SentOn leaves MailData's own default in place.
  if (auto when = LocalFromW3c(W(root.child("SentOn").text().get()))) d.sentOn = *when;
  for (pugi::xml_node p : root.child("UserProperties").children("UserProperty")) {
    // A user property with no type attribute is read as text (1).
    LONG type = p.attribute("type").as_int(1);
    d.userProperties.push_back({W(p.attribute("name").value()), type, PropertyFromText(W(p.text().get()), type)});
  }
  return d;
}

// Builds the XML text that ReadMailFile accepts: the same element names, namespace and version,
// with every string UTF-8 encoded.
std::string WriteMailFile(const MailData& d) {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = doc.append_child("MailItem");
  root.append_attribute("xmlns") = kMailNs;
  root.append_attribute("version") = kMailVersion;
  root.append_child("Subject").text().set(U8(d.subject).c_str());
  root.append_child("To").text().set(U8(d.to).c_str());
  root.append_child("Body").text().set(U8(d.body).c_str());
  root.append_child("HTMLBody").text().set(U8(d.htmlBody).c_str());
  root.append_child("BodyFormat").text().set(static_cast<int>(d.bodyFormat));
  root.append_child("Sent").text().set(d.sent ? "true" : "false");
  // SentOn is written only for sent items; unsent ones leave it out.
  if (d.sent) root.append_child("SentOn").text().set(U8(W3cFromLocal(d.sentOn)).c_str());
  pugi::xml_node props = root.append_child("UserProperties");
  for (const UserPropertyData& p : d.userProperties) {
    pugi::xml_node e = props.append_child("UserProperty");
    e.append_attribute("name") = U8(p.name).c_str();
    e.append_attribute("type") = static_cast<int>(p.type);
    // Values go through PropertyText so that PropertyFromText can restore them with the recorded
    // type.
    e.text().set(U8(PropertyText(p.value)).c_str());
  }
  // The document is serialized with Package::Serialize, the same code used for package parts.
  return Package::Serialize(doc);
}

// ---- user properties -----------------------------------------------------------------------------

class UserProperty : public Object {
 public:
  // Holds its item plus a property name, never a reference into the property list, so Add or
  // Remove reallocating that list cannot leave it dangling.
  UserProperty(MailItem& item, std::wstring name) : item_(&item), name_(std::move(name)) {}
  const ClassInfo& Info() const override {
    using U = UserProperty;
    static const ClassInfo& info =
        Members<U>(L"UserProperty")
            .Prop(L"Value", [](U& u, Call& c) { c.result = u.Entry().value; },
                  [](U& u, Call& c) {
                    UserPropertyData& p = u.Entry();
                    // The new value is converted to the property's fixed type, so setting "12" on
                    // a number property stores 12.0, and a value that cannot convert raises an
                    // error.
                    p.value = PropertyValue(c.Arg(0), p.type);
                    u.item_->Changed();
                  },
                  DISPID_VALUE)
            .Get(L"Name", [](U& u, Call& c) { c.result = u.Entry().name.c_str(); })
            .Get(L"Type", [](U& u, Call& c) { c.result = static_cast<long>(u.Entry().type); })
            .Method(L"Delete",
                    [](U& u, Call&) {
                      // The lookup runs first only so that deleting an already-removed property
                      // raises OFFICE_E_DELETED.
                      u.Entry();
                      std::erase_if(u.item_->Data().userProperties,
                                    [&u](const UserPropertyData& p) { return EqualsNoCase(p.name, u.name_); });
                      u.item_->Changed();
                    })
            .Done();
    return info;
  }

 private:
  // Looks up the entry by name on every access, case-insensitively. It fails once the item is dead
  // or the property has been removed.
  UserPropertyData& Entry() const {
    item_->CheckAlive();
    for (UserPropertyData& p : item_->Data().userProperties)
      if (EqualsNoCase(p.name, name_)) return p;
    Fail(OFFICE_E_DELETED, L"The user property \"" + name_ + L"\" has been deleted.");
  }
  // The strong reference keeps the item alive as long as any property object handed to a script.
  ComPtr<MailItem> item_;
  std::wstring name_;
};

// Collection view over one item's user properties; all of its state lives in the item's MailData,
// so each call sees the current list.
class UserProperties : public Object {
 public:
  explicit UserProperties(MailItem& item) : item_(&item) {}
  const ClassInfo& Info() const override {
    using U = UserProperties;
    static const ClassInfo& info =
        Members<U>(L"UserProperties")
            .Get(L"Item",
                 [](U& u, Call& c) {
                   auto& list = u.List();
                   // PickIndex resolves the argument against the list, using the property names as
                   // keys.
                   std::size_t i = PickIndex(c.Arg(0), list.size(), [&](std::size_t k) { return list[k].name; }, L"user property");
                   c.result = Dispatch(Make<UserProperty>(*u.item_, list[i].name).get());
                 },
                 {L"Index"}, DISPID_VALUE)
            .Get(L"Count", [](U& u, Call& c) { c.result = static_cast<long>(u.List().size()); })
            .Method(L"Find",
                    [](U& u, Call& c) {
                      std::wstring name = c.Text(0);
                      for (UserPropertyData& p : u.List())
                        if (EqualsNoCase(p.name, name)) {
                          c.result = Dispatch(Make<UserProperty>(*u.item_, p.name).get());
                          return;
                        }
                      // A name with no match returns a null object instead of an error.
                      c.result = Dispatch(nullptr);
                    },
                    {L"Name", L"Custom"})
            .Method(L"Add",
                    [](U& u, Call& c) {
                      std::wstring name = c.Text(0);
                      // The type defaults to text (1) when the caller leaves it out.
                      LONG type = c.Long(1, 1);
                      if (name.empty()) Fail(E_INVALIDARG, L"A user property needs a name.");
                      for (UserPropertyData& p : u.List())
                        if (EqualsNoCase(p.name, name)) Fail(E_INVALIDARG, L"The item has a user property \"" + name + L"\" already.");
                      _variant_t empty(L"");
                      // New properties start empty: "" for text, and 0 converted to the type
                      // otherwise. For example, type 6 starts as false and type 20 starts as
                      // integer 0.
                      u.List().push_back({name, type, type == 1 ? _variant_t(L"") : PropertyValue(_variant_t(0L), type)});
                      u.item_->Changed();
                      c.result = Dispatch(Make<UserProperty>(*u.item_, name).get());
                    },
                    {L"Name", L"Type", L"AddToFolderFields", L"DisplayFormat"})
            .Method(L"Remove",
                    [](U& u, Call& c) {
                      auto& list = u.List();
                      std::size_t i = PickIndex(c.Arg(0), list.size(), [&](std::size_t k) { return list[k].name; }, L"user property");
                      // Properties are removed by position, and any UserProperty objects naming
                      // the removed entry fail from then on.
                      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                      u.item_->Changed();
                    },
                    {L"Index"})
            .Done();
    return info;
  }

 private:
  std::vector<UserPropertyData>& List() const {
    item_->CheckAlive();
    return item_->Data().userProperties;
  }
  ComPtr<MailItem> item_;
};

// ---- folders and items collections ---------------------------------------------------------------

class FoldersObject : public Object {
 public:
  // A new view is created for each request and reads the folder's live child list, so it always
  // reflects later changes.
  explicit FoldersObject(MailFolder& folder) : folder_(&folder) {}
  const ClassInfo& Info() const override {
    using F = FoldersObject;
    static const ClassInfo& info =
        Members<F>(L"Folders")
            .Get(L"Item",
                 [](F& f, Call& c) {
                   auto& list = f.folder_->Folders();
                   std::size_t i = PickIndex(c.Arg(0), list.size(), [&](std::size_t k) { return list[k]->Name(); }, L"folder");
                   c.result = Dispatch(list[i].get());
                 },
                 {L"Index"}, DISPID_VALUE)
            .Get(L"Count", [](F& f, Call& c) { c.result = static_cast<long>(f.folder_->Folders().size()); })
            .Method(L"Add",
                    [](F& f, Call& c) {
                      std::wstring name = c.Text(0);
                      if (name.empty()) Fail(E_INVALIDARG, L"A folder needs a name.");
                      // Find compares names case-insensitively, so "inbox" is a duplicate of
                      // "Inbox".
                      if (f.folder_->Find(name)) Fail(E_INVALIDARG, L"A folder named \"" + name + L"\" exists already.");
                      // The new folder's parent is this collection's folder, which is what its
                      // Parent property reports.
                      ComPtr<MailFolder> folder = Make<MailFolder>(name, f.folder_.get());
                      f.folder_->Folders().push_back(folder);
                      c.result = Dispatch(folder.get());
                    },
                    {L"Name", L"Type"})
            .Get(L"_NewEnum",
                 [](F& f, Call& c) {
                   // The enumerator works on a copy of the list taken now, so folders added during
                   // enumeration are not visited.
                   std::vector<_variant_t> items;
                   for (auto& x : f.folder_->Folders()) items.push_back(Dispatch(x.get()));
                   ReturnEnum(c, std::move(items), static_cast<IDispatch*>(&f));
                 },
                 {}, DISPID_NEWENUM)
            .Done();
    return info;
  }

 private:
  ComPtr<MailFolder> folder_;
};

// Items view of one folder; it shows only saved items, because Save is what inserts them.
class ItemsObject : public Object {
 public:
  explicit ItemsObject(MailFolder& folder) : folder_(&folder) {}
  const ClassInfo& Info() const override {
    using I = ItemsObject;
    static const ClassInfo& info =
        Members<I>(L"Items")
            .Get(L"Item",
                 [](I& i, Call& c) {
                   auto& list = i.folder_->Items();
                   // Items are keyed by their subject when the argument is not an index.
                   std::size_t k = PickIndex(c.Arg(0), list.size(), [&](std::size_t n) { return list[n]->Data().subject; }, L"item");
                   c.result = Dispatch(list[k].get());
                 },
                 {L"Index"}, DISPID_VALUE)
            .Get(L"Count", [](I& i, Call& c) { c.result = static_cast<long>(i.folder_->Items().size()); })
            .Get(L"_NewEnum",
                 [](I& i, Call& c) {
                   std::vector<_variant_t> items;
                   for (auto& x : i.folder_->Items()) items.push_back(Dispatch(x.get()));
                   ReturnEnum(c, std::move(items), static_cast<IDispatch*>(&i));
                 },
                 {}, DISPID_NEWENUM)
            .Done();
    return info;
  }

 private:
  ComPtr<MailFolder> folder_;
};

// The MAPI namespace has no state; every call builds a fresh one, and all lookups go through the
// process-wide mailbox.
class NamespaceObject : public Object {
 public:
  const ClassInfo& Info() const override {
    using N = NamespaceObject;
    static const ClassInfo& info =
        Members<N>(L"NameSpace")
            .Method(L"GetDefaultFolder", [](N&, Call& c) { c.result = Dispatch(&DefaultFolder(c.Long(0))); },
                    {L"FolderType"})
            .Get(L"Folders",
                 [](N&, Call& c) {
                   // The stores: the one mailbox.
                   static ComPtr<MailFolder> stores;
                   // A nameless holder folder serves as the single store list, created once for
                   // the process.
                   if (!stores) stores = Make<MailFolder>(L"", nullptr);
                   // The child list is reset on every call, because ResetMailbox replaces the
                   // mailbox root and a stored pointer would go stale.
                   stores->Folders() = {ComPtr<MailFolder>(&MailboxRoot())};
                   c.result = Dispatch(Make<FoldersObject>(*stores).get());
                 })
            .Get(L"CurrentUser", [](N&, Call& c) { c.result = GetUserName().c_str(); })
            .Done();
    return info;
  }
};

// Reports the page count set through SetModifiedFormPages; a negative count makes reading Count
// fail.
class FormPages : public Object {
 public:
  explicit FormPages(long count) : count_(count) {}
  const ClassInfo& Info() const override {
    static const ClassInfo& info =
        Members<FormPages>(L"Pages")
            .Get(L"Count",
                 [](FormPages& p, Call& c) {
                   // A negative count stands for pages that cannot be read, so the getter raises
                   // E_FAIL.
                   if (p.count_ < 0) Fail(E_FAIL, L"The form's pages cannot be read.");
                   c.result = p.count_;
                 })
            .Done();
    return info;
  }

 private:
  long count_;
};

// Scriptable list of the application's open inspectors; it is also the event source for
// NewInspector notifications.
class InspectorsObject : public EventSource {
 public:
  // Registers the inspectors event interface so that clients can connect before any inspector
  // fires.
  explicit InspectorsObject(OutlookApplication& app) : app_(&app) { AddConnectionPoint(kOutlookInspectorsEventsIid); }
  const ClassInfo& Info() const override {
    using I = InspectorsObject;
    static const ClassInfo& info =
        Members<I>(L"Inspectors")
            .Get(L"Item",
                 [](I& i, Call& c) {
                   auto& list = i.app_->Inspectors();
                   // Every name given to PickIndex is empty.
                   std::size_t k = PickIndex(c.Arg(0), list.size(), [](std::size_t) { return std::wstring(); }, L"inspector");
                   c.result = Dispatch(list[k].get());
                 },
                 {L"Index"}, DISPID_VALUE)
            .Get(L"Count", [](I& i, Call& c) { c.result = static_cast<long>(i.app_->Inspectors().size()); })
            .Get(L"_NewEnum",
                 [](I& i, Call& c) {
                   std::vector<_variant_t> items;
                   for (auto& x : i.app_->Inspectors()) items.push_back(Dispatch(x.get()));
                   ReturnEnum(c, std::move(items), static_cast<IDispatch*>(&i));
                 },
                 {}, DISPID_NEWENUM)
            .Done();
    return info;
  }

 private:
  OutlookApplication* app_;  // the application owns this object
};

}  // namespace

// ---- the mailbox ----------------------------------------------------------------------------------

MailFolder& MailboxRoot() { return *Box().root; }

// Maps Outlook's default-folder numbers to folder names under the mailbox root; any number outside
// the switch raises E_INVALIDARG.
MailFolder& DefaultFolder(LONG which) {
  const wchar_t* name = nullptr;
  switch (which) {
    case 3: name = L"Deleted Items"; break;
    case 4: name = L"Outbox"; break;
    case 5: name = L"Sent Items"; break;
    case 6: name = L"Inbox"; break;
    case 9: name = L"Calendar"; break;
    case 10: name = L"Contacts"; break;
    case 13: name = L"Tasks"; break;
    case 16: name = L"Drafts"; break;
    default: Fail(E_INVALIDARG, L"There is no default folder " + std::to_wstring(which) + L".");
  }
  // If the standard folder cannot be found by name, a new one is made under the root, so the call
  // always returns a folder.
  MailFolder* f = MailboxRoot().Find(name);
  if (!f) {
    ComPtr<MailFolder> made = Make<MailFolder>(name, &MailboxRoot());
    MailboxRoot().Folders().push_back(made);
    f = made.get();
  }
  return *f;
}

// Empties the mailbox: every item in every folder, at any depth, is detached so that held
// references fail, then the tree is rebuilt.
void ResetMailbox() {
  Mailbox& box = Box();
  std::function<void(MailFolder&)> detach = [&](MailFolder& f) {
    for (auto& i : f.Items()) i->Detach();
    for (auto& c : f.Folders()) detach(*c);
  };
  detach(*box.root);
  // Dropping the root is what makes the Box call below build a fresh set of standard folders.
  box.root = nullptr;
  box.wordEditor = false;
  Box();
}

// Affects every inspector's EditorType from the next call on.
void SetWordAsMailEditor(bool word) { Box().wordEditor = word; }

// Creates a mail already marked as sent on the given date and files it in the Inbox (6).
ComPtr<MailItem> ReceiveMail(const std::wstring& subject, DATE sentOn) {
  MailData d;
  d.subject = subject;
  d.sent = true;
  d.sentOn = sentOn;
  ComPtr<MailItem> item = Make<MailItem>(std::move(d), &DefaultFolder(6));
  // Saving is what puts the item in the Inbox's Items; without it the item would belong to no
  // folder.
  item->Save();
  return item;
}

// Gives the Outlook Class value for an item type; every type outside 1 to 3 reports the mail
// class.
LONG ItemClassOf(LONG itemType) {
  switch (itemType) {
    case 1: return 26;  // olAppointment
    case 2: return 40;  // olContact
    case 3: return 48;  // olTask
    default: return 43;  // olMail
  }
}
// A negative count makes the inspector's ModifiedFormPages.Count fail.
void SetModifiedFormPages(MailItem& item, long count) { item.SetFormPages(count); }

// Returns the first direct child whose name matches case-insensitively, or null; deeper folders
// are not searched.
MailFolder* MailFolder::Find(std::wstring_view name) const {
  for (const auto& f : folders_)
    if (EqualsNoCase(f->Name(), name)) return f.get();
  return nullptr;
}

const ClassInfo& MailFolder::Info() const {
  using F = MailFolder;
  static const ClassInfo& info =
      Members<F>(L"MAPIFolder")
          .Get(L"Name", [](F& f, Call& c) { c.result = f.name_.c_str(); }, {}, DISPID_VALUE)
          .Get(L"Parent",
               [](F& f, Call& c) {
                 // A folder with no parent is a store root, and its parent is reported as a newly
                 // made namespace.
                 if (f.parent_) c.result = Dispatch(f.parent_);
                 else c.result = Dispatch(Make<NamespaceObject>().get());
               })
          .Get(L"Folders", [](F& f, Call& c) { c.result = Dispatch(Make<FoldersObject>(f).get()); })
          .Get(L"Items", [](F& f, Call& c) { c.result = Dispatch(Make<ItemsObject>(f).get()); })
          .Done();
  return info;
}

// ---- MailItem -------------------------------------------------------------------------------------

MailItem::MailItem(MailData data, MailFolder* folder) : data_(std::move(data)), folder_(folder) {}

// On the first save the item is added to its folder's Items, to the default folder for its type if
// it has none; every save takes a fresh snapshot for Discard.
void MailItem::Save() {
  CheckAlive();
  // inFolder_ keeps repeat saves from adding the item to the folder twice.
  if (!inFolder_) {
    if (!folder_) folder_ = &DefaultFolderOf(data_.itemType);
    folder_->Items().push_back(ComPtr<MailItem>(this));
    inFolder_ = true;
  }
  savedData_ = data_;
  saved_ = true;
}

// A filed item rolls back to its last save and stays alive; an item never filed is detached, so
// its references fail from then on.
void MailItem::Discard() {
  if (inFolder_) {
    data_ = savedData_;
    saved_ = true;
  } else {
    Detach();
  }
}

// Moving copies the data into a new item saved in the target; this object is taken out of its
// folder and detached, so callers must use the item returned.
ComPtr<MailItem> MailItem::MoveTo(MailFolder& target) {
  CheckAlive();
  // Removing this item from its folder may drop its last reference; the local reference keeps it
  // alive until the method returns.
  ComPtr<MailItem> keep(this);
  // The copy is saved before the original is removed, so a failure while saving leaves the
  // original in place.
  ComPtr<MailItem> moved = Make<MailItem>(data_, &target);
  moved->Save();
  if (inFolder_ && folder_) std::erase_if(folder_->Items(), [this](const ComPtr<MailItem>& i) { return i.get() == this; });
  inFolder_ = false;
  Detach();
  return moved;
}

// A filed item outside Deleted Items moves there; an item already in Deleted Items, or never
// filed, is removed and detached for good.
void MailItem::Delete() {
  CheckAlive();
  ComPtr<MailItem> keep(this);
  MailFolder& deleted = DefaultFolder(3);
  // MoveTo detaches this object and files a copy, so a deleted item is never the same object that
  // lands in Deleted Items.
  if (inFolder_ && folder_ != &deleted) {
    MoveTo(deleted);
    return;
  }
  if (inFolder_ && folder_) std::erase_if(folder_->Items(), [this](const ComPtr<MailItem>& i) { return i.get() == this; });
  inFolder_ = false;
  Detach();
}

// Writes the item's working data, saved or not, as a message file, its plain body or its HTML
// body, encoded as UTF-8.
void MailItem::SaveAsFile(const std::wstring& path, LONG type) {
  CheckAlive();
  std::string bytes;
  switch (type) {
    case 3:  // olMSG
    case 9:  // olMSGUnicode
      bytes = WriteMailFile(data_);
      break;
    case 0:  // olTXT
      bytes = U8(data_.body);
      break;
    case 5:  // olHTML
      bytes = U8(data_.htmlBody);
      break;
    default: Fail(E_INVALIDARG, L"Items are saved as message (3, 9), text (0) or HTML (5) files, not as type " + std::to_wstring(type) + L".");
  }
  if (!WriteFileBytes(path, bytes, true)) {
    DWORD err = GetLastError();
    // System message text ends in a line break, which is cut so the error message reads as one
    // line.
    std::wstring reason = SystemMessageTextWin32(err);
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r')) reason.pop_back();
    Fail(HRESULT_FROM_WIN32(err), L"\"" + path + L"\" could not be written: " + reason);
  }
}

// Opens the item through the first running Outlook application; if none is running, the call
// fails.
ComPtr<Inspector> MailItem::InspectorOf() {
  CheckAlive();
  std::vector<ComPtr<Application>> running = LiveApplications(AppKind::Outlook);
  if (running.empty()) Fail(E_FAIL, L"Outlook is not running.");
  return static_cast<OutlookApplication*>(running.front().get())->InspectorOf(*this);
}

namespace {

// The members every item has; mail items add theirs.
Members<MailItem>& CommonItemMembers(Members<MailItem>&& members) {
  using M = MailItem;
  // The same set of shared members is added to each of the four ClassInfos built in
  // MailItem::Info.
  return members.Get(L"Class", [](M& m, Call& c) { c.result = ItemClassOf(m.Data().itemType); })
      .Prop(L"Subject", [](M& m, Call& c) { c.result = m.Data().subject.c_str(); },
            [](M& m, Call& c) {
              m.Data().subject = c.Text(0);
              m.Changed();
            })
      .Prop(L"Body", [](M& m, Call& c) { c.result = m.Data().body.c_str(); },
            [](M& m, Call& c) {
              // An HTML mail's HTML body follows its text.
              MailData& d = m.Data();
              d.body = c.Text(0);
              // Only an HTML mail regenerates its HTML body from the new text; plain and rich-text
              // items keep whatever HTML they had.
              if (m.IsMail() && d.bodyFormat == 2) d.htmlBody = HtmlOfText(d.body);
              m.Changed();
            })
      .Get(L"Saved", [](M& m, Call& c) { c.result = m.Saved(); })
      .Get(L"Parent", [](M& m, Call& c) { c.result = Dispatch(m.Folder() ? m.Folder() : &DefaultFolderOf(m.Data().itemType)); })
      .Get(L"UserProperties", [](M& m, Call& c) { c.result = Dispatch(Make<UserProperties>(m).get()); })
      .Method(L"Save", [](M& m, Call&) { m.Save(); })
      .Method(L"Close",
              [](M& m, Call& c) {
                // Without an inspector, mode 0 saves, mode 1 discards, and any other mode (such as
                // 2) leaves the item as it is.
                LONG mode = c.Long(0);
                // An open inspector handles the close itself, so mode 2 can ask the user before
                // closing.
                if (Inspector* i = m.CurrentInspector()) {
                  i->Close(mode);
                } else if (mode == 0) {
                  m.Save();
                } else if (mode == 1) {
                  m.Discard();
                }
              },
              {L"SaveMode"})
      .Method(L"Delete",
              [](M& m, Call&) {
                // Closing the inspector with Discard detaches an item that was never saved, which
                // is why Delete runs only while the item is still live.
                if (m.CurrentInspector()) m.CurrentInspector()->Close(1);
                if (!m.Detached()) m.Delete();
              })
      .Method(L"Move",
              [](M& m, Call& c) {
                ComPtr<MailFolder> target = Native<MailFolder>(c.Object(0).get());
                if (!target) Fail(DISP_E_TYPEMISMATCH, L"Move needs a folder.");
                // The open inspector is closed with Save first, so its edits are part of the copy
                // that moves.
                if (m.CurrentInspector()) m.CurrentInspector()->Close(0);
                c.result = Dispatch(m.MoveTo(*target).get());
              },
              {L"DestFldr"})
      .Method(L"Display",
              [](M& m, Call&) {
                // InspectorOf reuses the item's open inspector if it has one, so Display never
                // opens a second window for the same item.
                ComPtr<Inspector> i = m.InspectorOf();
                i->Show();
              },
              {L"Modal"})
      .Get(L"GetInspector", [](M& m, Call& c) { c.result = Dispatch(m.InspectorOf().get()); });
}

}  // namespace

// Four ClassInfos are built once each, and the item's type picks one of them on every call; types
// outside 1 to 3 use the mail members.
const ClassInfo& MailItem::Info() const {
  using M = MailItem;
  static const ClassInfo& mail =
      CommonItemMembers(Members<M>(L"MailItem"))
          .Prop(L"To", [](M& m, Call& c) { c.result = m.data_.to.c_str(); },
                [](M& m, Call& c) {
                  m.data_.to = c.Text(0);
                  m.Changed();
                })
          .Prop(L"HTMLBody", [](M& m, Call& c) { c.result = m.data_.htmlBody.c_str(); },
                [](M& m, Call& c) {
                  // The HTML makes the mail an HTML one, and its text the plain body.
                  m.data_.htmlBody = c.Text(0);
                  // Setting HTML makes the mail an HTML one and replaces the plain body with
                  // TextOfHtml's rendering of it.
                  m.data_.bodyFormat = 2;
                  m.data_.body = TextOfHtml(m.data_.htmlBody);
                  m.Changed();
                })
          .Prop(L"BodyFormat", [](M& m, Call& c) { c.result = static_cast<long>(m.data_.bodyFormat); },
                [](M& m, Call& c) {
                  LONG f = c.Long(0);
                  // The format is checked before anything changes, so a bad value leaves the item
                  // as it was.
                  if (f < 1 || f > 3) Fail(E_INVALIDARG, L"A body format is 1 (plain), 2 (HTML) or 3 (rich text).");
                  // Switching to HTML rebuilds the HTML from the current text; switching away
                  // keeps the old HTML body untouched.
                  if (f == 2 && m.data_.bodyFormat != 2) m.data_.htmlBody = HtmlOfText(m.data_.body);
                  m.data_.bodyFormat = f;
                  m.Changed();
                })
          .Get(L"Sent", [](M& m, Call& c) { c.result = m.data_.sent; })
          .Get(L"SentOn",
               [](M& m, Call& c) {
                 // An unsent item answers Outlook's "none" date, 1 January 4501.
                 c.result = _variant_t(m.data_.sent ? m.data_.sentOn : 949998.0, VT_DATE);
               })
          .Method(L"SaveAs", [](M& m, Call& c) { m.SaveAsFile(c.Text(0), c.Long(1, 3)); }, {L"Path", L"Type"})
          .Done();
  // Appointments, contacts and tasks: what the suite meets of them (their class, their window).
  static const ClassInfo& appointment = CommonItemMembers(Members<M>(L"AppointmentItem")).Done();
  static const ClassInfo& contact = CommonItemMembers(Members<M>(L"ContactItem")).Done();
  static const ClassInfo& task = CommonItemMembers(Members<M>(L"TaskItem")).Done();
  switch (data_.itemType) {
    case 1: return appointment;
    case 2: return contact;
    case 3: return task;
    default: return mail;
  }
}

// ---- Inspector ----------------------------------------------------------------------------------------

Inspector::Inspector(OutlookApplication& app, MailItem& item) : app_(&app), item_(&item) {}

// The inspector's menu set is built on first request and then reused until Detach drops it.
ComPtr<CommandBars> Inspector::Bars() {
  if (!bars_) bars_ = Make<CommandBars>(*this, std::vector<std::wstring>{L"&File", L"&Edit", L"&View", L"&Insert",
                                                                         L"F&ormat", L"&Tools", L"&Actions", L"&Help"});
  return bars_;
}

// Maps the item to Outlook's editor kinds: mail follows its body format (1 plain, 3 rich text,
// anything else HTML), unless the Word editor setting forces 4.
LONG Inspector::EditorType() const {
  if (!item_->IsMail()) return 3;  // the notes of an appointment, contact or task: rich text
  if (Box().wordEditor) return 4;
  switch (item_->Data().bodyFormat) {
    case 1: return 1;
    case 3: return 3;
    default: return 2;
  }
}

// Showing marks the inspector visible, which RemoveInspector relies on when choosing the next
// active inspector.
void Inspector::Show() {
  CheckAlive();
  visible_ = true;
  app_->SetActiveInspector(this);
}

// Mode 0 saves, mode 2 asks only if there are unsaved changes, and mode 1 discards; any other mode
// closes without touching the item.
void Inspector::Close(LONG saveMode) {
  CheckAlive();
  // RemoveInspector may release the application's reference to this inspector, so a local
  // reference keeps it alive until Detach has run.
  ComPtr<Inspector> keep(this);
  MailItem& item = *item_;
  if (saveMode == 0) {
    item.Save();
  } else if (saveMode == 2 && !item.Saved()) {
    int answer = MessageBox(app_->MainWindow(), L"Do you want to save changes?", app_->Name(), MB_YESNOCANCEL | MB_ICONEXCLAMATION);
    // Cancel returns at once, leaving the inspector open, registered and attached to its item.
    if (answer == IDCANCEL) return;
    if (answer == IDYES) item.Save();
    else item.Discard();
  } else if (saveMode == 1) {
    // Discarding an item that was never saved also detaches the item itself.
    item.Discard();
  }
  // The item is unlinked first so that a later InspectorOf call opens a new inspector rather than
  // reusing this closed one.
  item.SetInspector(nullptr);
  app_->RemoveInspector(this);
  Detach();
}

// The command bars are detached before the inspector itself, so references to them fail once the
// window is gone.
void Inspector::Detach() {
  if (bars_) bars_->Detach();
  bars_ = nullptr;
  Object::Detach();
}

// Only the Save control is handled here; for every other id it returns false.
bool Inspector::RunBuiltIn(LONG id) {
  if (id != kSaveControlId) return false;
  item_->Save();
  return true;
}

const ClassInfo& Inspector::Info() const {
  using I = Inspector;
  static const ClassInfo& info =
      Members<I>(L"Inspector")
          .Get(L"CurrentItem", [](I& i, Call& c) { c.result = Dispatch(i.item_.get()); })
          .Get(L"EditorType", [](I& i, Call& c) { c.result = static_cast<long>(i.EditorType()); })
          .Get(L"ModifiedFormPages", [](I& i, Call& c) { c.result = Dispatch(Make<FormPages>(i.item_->FormPages()).get()); })
          .Get(L"CommandBars", [](I& i, Call& c) { c.result = Dispatch(i.Bars().get()); })
          .Get(L"Caption",
               [](I& i, Call& c) {
                 // Types outside 0 to 3 fall back to the message suffix, so the index into this
                 // array stays in range.
                 static const wchar_t* const kinds[] = {L" - Message", L" - Appointment", L" - Contact", L" - Task"};
                 LONG type = i.item_->Data().itemType;
                 c.result = (i.item_->Data().subject + kinds[type >= 0 && type <= 3 ? type : 0]).c_str();
               })
          .Method(L"Close", [](I& i, Call& c) { i.Close(c.Long(0)); }, {L"SaveMode"})
          .Method(L"Activate", [](I& i, Call&) { i.Show(); })
          .Method(L"Display", [](I& i, Call&) { i.Show(); }, {L"Modal"})
          .Done();
  return info;
}

// ---- OutlookApplication ----------------------------------------------------------------------------------

OutlookApplication::OutlookApplication() : Application(AppKind::Outlook) {}

// Outlook documents cannot be opened by path, so this always raises MK_E_CANTOPENFILE.
ComPtr<Document> OutlookApplication::OpenPath(const std::wstring& path, bool, bool) {
  Fail(MK_E_CANTOPENFILE, L"Outlook opens no file through its moniker: \"" + path + L"\".");
}

// The Inspectors object is made once and kept, because event connections are attached to that one
// instance.
ComPtr<IDispatch> OutlookApplication::InspectorsObject() {
  if (!inspectorsObject_) inspectorsObject_ = ComPtr<IDispatch>(Make<office::InspectorsObject>(*this).get());
  return inspectorsObject_;
}

// The bars of live inspectors are added after the application's own; asking for them builds any
// not yet created.
std::vector<ComPtr<CommandBars>> OutlookApplication::AllBarSets() {
  std::vector<ComPtr<CommandBars>> out = Application::AllBarSets();
  for (auto& i : inspectors_)
    if (!i->Detached()) out.push_back(i->Bars());
  return out;
}

// Each item has at most one inspector: an open one is returned, otherwise a new one is made,
// linked, registered and announced.
ComPtr<Inspector> OutlookApplication::InspectorOf(MailItem& item) {
  CheckAlive();
  if (Inspector* existing = item.CurrentInspector()) return ComPtr<Inspector>(existing);
  ComPtr<Inspector> inspector = Make<Inspector>(*this, item);
  item.SetInspector(inspector.get());
  inspectors_.push_back(inspector);
  // The events object is stored as IDispatch, so Native recovers the concrete type needed to fire
  // the event.
  ComPtr<IDispatch> events = InspectorsObject();
  ComPtr<office::InspectorsObject> source = Native<office::InspectorsObject>(events.get());
  // The event fires after the inspector is registered, so handlers already see it in Inspectors.
  source->FireEvent(kOutlookInspectorsEventsIid, kOutlookNewInspector, {_variant_t(static_cast<IDispatch*>(inspector.get()))});
  return inspector;
}

// Drops the inspector from the list; if it was the active one, the latest visible inspector left
// becomes active, or none.
void OutlookApplication::RemoveInspector(Inspector* inspector) {
  // Erasing from the list may release the last reference, and the local one keeps the pointer
  // valid for the active_ check.
  ComPtr<Inspector> keep(inspector);
  std::erase_if(inspectors_, [inspector](const ComPtr<Inspector>& i) { return i.get() == inspector; });
  if (active_ == inspector) {
    active_ = nullptr;
    for (auto it = inspectors_.rbegin(); it != inspectors_.rend() && !active_; ++it)
      if ((*it)->Visible()) active_ = it->get();
  }
}

// The new item has no folder, so its first Save files it in the default folder for its type.
ComPtr<MailItem> OutlookApplication::CreateItemFromFile(const std::wstring& path) {
  MailData d = ReadMailFile(path);
  d.sent = false;  // an item made from a file is a new, unsent one
  d.sentOn = 0;
  return Make<MailItem>(std::move(d), nullptr);
}

// Closes every open inspector, discarding changes, then detaches the events object so that held
// references fail.
bool OutlookApplication::CloseAllForQuit(bool, std::optional<bool>) {
  // Closing removes inspectors from inspectors_, so the loop walks a copy.
  std::vector<ComPtr<Inspector>> open = inspectors_;
  for (auto& i : open)
    if (!i->Detached()) i->Close(1);
  // inspectorsObject_ is cleared after this detach, so a later request builds a fresh Inspectors
  // object.
  if (inspectorsObject_) Native<office::InspectorsObject>(inspectorsObject_.get())->Detach();
  inspectorsObject_ = nullptr;
  return true;
}

const ClassInfo& OutlookApplication::Info() const {
  using A = OutlookApplication;
  static const ClassInfo& info =
      Members<A>(L"Application")
          .Get(L"Name", [](A&, Call& c) { c.result = L"Outlook"; }, {}, DISPID_VALUE)
          .Get(L"Version", [](A&, Call& c) { c.result = L"10.0"; })
          .Get(L"Inspectors", [](A& a, Call& c) { c.result = Dispatch(a.InspectorsObject().get()); })
          .Get(L"ActiveInspector", [](A& a, Call& c) { c.result = Dispatch(a.active_); })
          .Get(L"CommandBars", [](A& a, Call& c) { c.result = Dispatch(a.Bars().get()); })
          .Method(L"GetNamespace",
                  [](A&, Call& c) {
                    // The namespace type is matched case-insensitively, so "mapi" also works.
                    if (!EqualsNoCase(c.Text(0), L"MAPI")) Fail(E_INVALIDARG, L"The only namespace is \"MAPI\".");
                    c.result = Dispatch(Make<NamespaceObject>().get());
                  },
                  {L"Type"})
          .Method(L"CreateItem",
                  [](A&, Call& c) {
                    // Mail (0), appointments (1), contacts (2) and tasks (3).
                    MailData d;
                    d.itemType = c.Long(0);
                    // The type is checked before an item is made, so a bad type creates nothing.
                    if (d.itemType < 0 || d.itemType > 3)
                      Fail(E_INVALIDARG, L"Items of type " + std::to_wstring(d.itemType) +
                                             L" cannot be created here: mail (0), appointments (1), contacts (2) and tasks (3) can.");
                    c.result = Dispatch(Make<MailItem>(std::move(d), nullptr).get());
                  },
                  {L"ItemType"})
          .Method(L"CreateItemFromTemplate", [](A& a, Call& c) { c.result = Dispatch(a.CreateItemFromFile(c.Text(0)).get()); },
                  {L"TemplatePath", L"InFolder"})
          .Method(L"Quit", [](A& a, Call&) { a.Quit(false); })
          .Done();
  return info;
}

// Each call makes a separate application instance holding its own inspectors.
ComPtr<Application> NewOutlookApplication() { return ComPtr<Application>(Make<OutlookApplication>().get()); }

}  // namespace office
