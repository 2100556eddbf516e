/*
 * Holds a document's properties and moves them between memory and two file forms. The built-in
 * ones come from a fixed table and the custom ones from a list. PropertyStore keeps the values, an
 * index of custom names, and a changed flag for each group. ReadPackage/WritePackage map the store
 * onto the core, app and custom parts of an OOXML package, and ReadElement/WriteElement map it
 * onto the BuiltIn and Custom children of a plan's Properties element. Each read replaces all
 * values and clears the flags, and a package write touches only the groups changed since.
 * DocumentProperties and DocumentProperty are dispatch objects over a PropertyHost's store, which
 * re-check the host and look up their property on every call.
 */
#include "Platform/Office/Properties.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "Platform/Office/Package.h"
#include "Platform/OleAuto/Locale.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Clock.h"

namespace office {

namespace {

constexpr char kCoreNs[] = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
constexpr char kDcNs[] = "http://purl.org/dc/elements/1.1/";
constexpr char kDcTermsNs[] = "http://purl.org/dc/terms/";
constexpr char kXsiNs[] = "http://www.w3.org/2001/XMLSchema-instance";
constexpr char kAppNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
constexpr char kCustomNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties";
constexpr char kVtNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";
// Every custom property written to a package gets this format id.
constexpr char kCustomFmtId[] = "{D5CDD505-2E9C-101B-9397-08002B2CF9AE}";
// The part names a new properties part of each kind gets, unless a part of that name already
// exists.
constexpr char kCorePart[] = "docProps/core.xml";
constexpr char kAppPart[] = "docProps/app.xml";
constexpr char kCustomPart[] = "docProps/custom.xml";

// A kind of properties part: its relationship, its content type, its root element and the name a
// new one gets.
struct PropertiesKind {
  // The relationship type that leads from the package root to the part.
  const char* relationship;
  const char* contentType;
  // The namespace and local name the part's root element must have to count as this kind's.
  const char* ns;
  const char* root;
  // The part name a new part of this kind takes first.
  const char* usual;
};
const PropertiesKind kCoreKind{ooxml::kCoreProperties, "application/vnd.openxmlformats-package.core-properties+xml",
                               kCoreNs, "coreProperties", kCorePart};
const PropertiesKind kAppKind{ooxml::kExtendedProperties,
                              "application/vnd.openxmlformats-officedocument.extended-properties+xml", kAppNs,
                              "Properties", kAppPart};
const PropertiesKind kCustomKind{ooxml::kCustomProperties,
                                 "application/vnd.openxmlformats-officedocument.custom-properties+xml", kCustomNs,
                                 "Properties", kCustomPart};

// Letter case is ignored per character, so "Application/XML" equals "application/xml"; strings of
// different lengths never match.
bool SameContentType(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether a part's root element is the properties' own (a part that does not parse holds none).
bool HoldsOwnRoot(Package& package, const std::string& part, const PropertiesKind& kind) {
  // Package::Xml throws Error for a part that does not parse; that part then counts as not theirs.
  try {
    pugi::xml_node root = package.Xml(part).document_element();
    return LocalName(root) == kind.root && NamespaceOf(root) == kind.ns;
  } catch (const Error&) {
    return false;
  }
}

// The part that holds a document's properties of a kind: the target of the package's first
// relationship of their type that names a part which is theirs. A relationship may name any part of
// the package (the main document, a sheet, an image); its target is taken as theirs only when it
// exists, no Override of the content types gives it another type than theirs, and its root element
// is theirs. So a save writes properties only into a part that holds properties of that kind
// already, and never replaces what another part holds: for a target that is not theirs the
// properties read as absent, and a save writes them into a part of their own beside it.
std::optional<std::string> PropertiesPart(Package& package, const PropertiesKind& kind) {
  // Only relationships of the package root (source "") are searched, in their order, and the first
  // that qualifies wins.
  for (const Relationship& r : package.Rels("")) {
    if (r.type != kind.relationship || r.external) continue;
    // The target is resolved against the package root before it is tested as a part name.
    std::string part = Package::Resolve("", r.target);
    if (!Package::PartName(part) || !package.Has(part)) continue;
    const std::string type = package.OverrideOf(part);
    // An Override of another type rules the part out; with no Override (empty text) the decision
    // is left to the root check.
    if (!type.empty() && !SameContentType(type, kind.contentType)) continue;
    if (HoldsOwnRoot(package, part, kind)) return part;
  }
  return std::nullopt;
}

// A new part for the properties of a kind, with its relationship and content type: under the usual
// name, or a free variant of it when the package holds a part of that name that is not theirs (it
// is left as it is).
std::string NewPropertiesPart(Package& package, const PropertiesKind& kind) {
  const std::string usual = kind.usual;
  // The usual name always ends in ".xml", and substr drops those 4 characters: when
  // "docProps/core.xml" is taken, FreePart gets "docProps/core" and ".xml" to find a free name.
  std::string part = package.Has(usual) ? package.FreePart(usual.substr(0, usual.size() - 4), ".xml") : usual;
  package.AddRel("", kind.relationship, part, false);
  package.SetOverride(part, kind.contentType);
  return part;
}

enum class Where { Core, App };

// One built-in property: its name in the collection, its type, the part that stores it and the
// element there that holds its value.
struct BuiltInSpec {
  const wchar_t* name;
  LONG type;
  Where where;
  const char* ns;     // for core properties
  const char* local;  // element name
  const char* prefix; // preferred prefix when the element is made
};

// The order is that of the BuiltinDocumentProperties collection and of builtIn_; a built-in
// DocumentProperty holds an index into it. App entries have no prefix, so they are made in the app
// root's default namespace.
const BuiltInSpec kBuiltIns[] = {
    {L"Title", kPropString, Where::Core, kDcNs, "title", "dc"},
    {L"Subject", kPropString, Where::Core, kDcNs, "subject", "dc"},
    {L"Author", kPropString, Where::Core, kDcNs, "creator", "dc"},
    {L"Keywords", kPropString, Where::Core, kCoreNs, "keywords", "cp"},
    {L"Comments", kPropString, Where::Core, kDcNs, "description", "dc"},
    {L"Template", kPropString, Where::App, kAppNs, "Template", ""},
    {L"Last author", kPropString, Where::Core, kCoreNs, "lastModifiedBy", "cp"},
    {L"Revision number", kPropString, Where::Core, kCoreNs, "revision", "cp"},
    {L"Application name", kPropString, Where::App, kAppNs, "Application", ""},
    {L"Last print date", kPropDate, Where::Core, kCoreNs, "lastPrinted", "cp"},
    {L"Creation date", kPropDate, Where::Core, kDcTermsNs, "created", "dcterms"},
    {L"Last save time", kPropDate, Where::Core, kDcTermsNs, "modified", "dcterms"},
    {L"Total editing time", kPropNumber, Where::App, kAppNs, "TotalTime", ""},
    {L"Number of pages", kPropNumber, Where::App, kAppNs, "Pages", ""},
    {L"Number of words", kPropNumber, Where::App, kAppNs, "Words", ""},
    {L"Number of characters", kPropNumber, Where::App, kAppNs, "Characters", ""},
    {L"Security", kPropNumber, Where::App, kAppNs, "DocSecurity", ""},
    {L"Category", kPropString, Where::Core, kCoreNs, "category", "cp"},
    {L"Format", kPropString, Where::App, kAppNs, "PresentationFormat", ""},
    {L"Manager", kPropString, Where::App, kAppNs, "Manager", ""},
    {L"Company", kPropString, Where::App, kAppNs, "Company", ""},
    {L"Number of lines", kPropNumber, Where::App, kAppNs, "Lines", ""},
    {L"Number of paragraphs", kPropNumber, Where::App, kAppNs, "Paragraphs", ""},
    {L"Number of slides", kPropNumber, Where::App, kAppNs, "Slides", ""},
    {L"Number of notes", kPropNumber, Where::App, kAppNs, "Notes", ""},
    {L"Number of hidden Slides", kPropNumber, Where::App, kAppNs, "HiddenSlides", ""},
    {L"Number of multimedia clips", kPropNumber, Where::App, kAppNs, "MMClips", ""},
    {L"Hyperlink base", kPropString, Where::App, kAppNs, "HyperlinkBase", ""},
    {L"Number of characters (with spaces)", kPropNumber, Where::App, kAppNs, "CharactersWithSpaces", ""},
    {L"Content type", kPropString, Where::Core, kCoreNs, "contentType", "cp"},
    {L"Content status", kPropString, Where::Core, kCoreNs, "contentStatus", "cp"},
    {L"Language", kPropString, Where::Core, kDcNs, "language", "dc"},
    {L"Document version", kPropString, Where::Core, kCoreNs, "version", "cp"},
};
constexpr std::size_t kBuiltInCount = sizeof(kBuiltIns) / sizeof(kBuiltIns[0]);

// Empty and null give empty text, and booleans "true" or "false". Anything else is converted with
// the invariant locale, so 2.5 is written "2.5" whatever the user's locale. A failed conversion
// also gives empty text.
std::wstring TextOf(const _variant_t& v) {
  if (v.vt == VT_EMPTY || v.vt == VT_NULL) return {};
  if (v.vt == VT_BOOL) return v.boolVal ? L"true" : L"false";
  _variant_t t;
  if (FAILED(VariantChangeTypeEx(&t, &v, LOCALE_INVARIANT, 0, VT_BSTR))) return {};
  return BstrToWstring(t.bstrVal);
}

// A value read from a file's text, in the property's type; empty when the text does not convert.
_variant_t FromFileText(const std::wstring& text, LONG type) {
  switch (type) {
    case kPropString: return _variant_t(text.c_str());
    // Only "true" and "1" read as true; any other text, empty included, reads as false, so a
    // boolean never comes back empty.
    case kPropBoolean: return _variant_t(text == L"true" || text == L"1");
    case kPropDate: {
      auto d = LocalFromW3c(text);
      return d ? _variant_t(*d, VT_DATE) : _variant_t();
    }
    default: {
      // Covers kPropNumber, read as VT_I4, and every other type, read as VT_R8; text that does not
      // convert gives an empty variant.
      _variant_t in(text.c_str()), out;
      if (FAILED(VariantChangeTypeEx(&out, &in, LOCALE_INVARIANT, 0, type == kPropNumber ? VT_I4 : VT_R8)))
        return _variant_t();
      return out;
    }
  }
}

// The value as a file writes it.
std::wstring ToFileText(const _variant_t& v, LONG type) {
  // An empty value writes empty text, and the writers below then leave the element without text.
  if (v.vt == VT_EMPTY) return {};
  // Dates are written as UTC text by W3cFromLocal; the other types go through TextOf.
  if (type == kPropDate) return W3cFromLocal(v.date);
  return TextOf(v);
}

std::string Narrow(const std::wstring& s) { return WideToUtf8(s); }
// A null pointer (a missing attribute or text) widens to an empty string.
std::wstring Wide(const char* s) { return Utf8ToWide(s ? s : ""); }

}  // namespace

// ---- dates ---------------------------------------------------------------------------------------

std::wstring W3cFromLocal(DATE local) {
  // The local DATE becomes a UTC FILETIME first, so the text is always UTC and ends in Z, in whole
  // seconds.
  FILETIME utc = LocalDateToFileTime(local);
  SYSTEMTIME st;
  if (!FileTimeToSystemTime(&utc, &st)) return {};
  wchar_t buf[32];
  std::swprintf(buf, 32, L"%04u-%02u-%02uT%02u:%02u:%02uZ", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                st.wSecond);
  return buf;
}

// Accepts a date alone, or a date with 'T' and a time, an optional fraction that is dropped, and
// an optional Z or ±hh:mm. Text left over after that rejects the whole string, and a date alone
// reads as midnight UTC.
std::optional<DATE> LocalFromW3c(std::wstring_view text) {
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  std::wstring t(text);
  int consumed = 0;
  // %n gives the count of characters consumed; fewer than the three date fields converted rejects
  // the text.
  if (std::swscanf(t.c_str(), L"%4u-%2u-%2u%n", &y, &mo, &d, &consumed) < 3) return std::nullopt;
  std::size_t at = static_cast<std::size_t>(consumed);
  long offsetMinutes = 0;
  if (at < t.size() && t[at] == L'T') {
    int more = 0;
    if (std::swscanf(t.c_str() + at + 1, L"%2u:%2u:%2u%n", &h, &mi, &s, &more) < 3) return std::nullopt;
    at += 1 + static_cast<std::size_t>(more);
    // Fraction digits are skipped, so precision below a second is lost.
    if (at < t.size() && t[at] == L'.')
      while (++at < t.size() && iswdigit(t[at])) {
      }
    if (at < t.size() && (t[at] == L'+' || t[at] == L'-')) {
      unsigned oh = 0, om = 0;
      if (std::swscanf(t.c_str() + at + 1, L"%2u:%2u", &oh, &om) < 2) return std::nullopt;
      // The offset in minutes, signed: "-05:30" gives -330 and "+02:00" gives 120.
      offsetMinutes = static_cast<long>(oh * 60 + om) * (t[at] == L'-' ? -1 : 1);
      // Skips the sign and "hh:mm"; an offset written shorter leaves at past the end, and the
      // check below rejects it.
      at += 6;
    } else if (at < t.size() && t[at] == L'Z') {
      ++at;
    }
  }
  if (at != t.size()) return std::nullopt;
  // Fields in SYSTEMTIME order: year, month, day of week (0), day, hour, minute, second,
  // milliseconds.
  SYSTEMTIME st{static_cast<WORD>(y), static_cast<WORD>(mo), 0, static_cast<WORD>(d), static_cast<WORD>(h),
                static_cast<WORD>(mi), static_cast<WORD>(s), 0};
  FILETIME ft;
  // Fields out of range, such as month 13, are rejected here.
  if (!SystemTimeToFileTime(&st, &ft)) return std::nullopt;
  // FILETIME counts 100 ns ticks, 600,000,000 per minute; subtracting the offset makes the time
  // UTC, so +02:00 subtracts 120 minutes. For a negative offset the unsigned product wraps and the
  // subtraction wraps back, which adds the minutes.
  ULONGLONG ticks = FileTimeToUInt64(ft) - static_cast<ULONGLONG>(offsetMinutes) * 60ull * 10000000ull;
  return FileTimeToLocalDate(FileTimeFromUInt64(ticks));
}

// ---- PropertyStore ---------------------------------------------------------------------------------

PropertyStore::PropertyStore() : builtIn_(kBuiltInCount) {}

// Built once, in table order, so a built-in index is also its position in this list.
const std::vector<std::wstring>& PropertyStore::BuiltInNames() {
  static const std::vector<std::wstring> names = [] {
    std::vector<std::wstring> out;
    for (const BuiltInSpec& b : kBuiltIns) out.push_back(b.name);
    return out;
  }();
  return names;
}

// The index must be below kBuiltInCount; it is not checked.
LONG PropertyStore::BuiltInType(std::size_t index) { return kBuiltIns[index].type; }

// A linear search over the table with letter case ignored; -1 when no built-in has the name.
long PropertyStore::BuiltInIndex(std::wstring_view name) {
  for (std::size_t i = 0; i < kBuiltInCount; ++i)
    if (EqualsNoCase(kBuiltIns[i].name, name)) return static_cast<long>(i);
  return -1;
}

_variant_t PropertyStore::Convert(const VARIANT& value, LONG type) {
  VARIANT scratch;
  VariantInit(&scratch);
  // A VT_BYREF value is dereferenced into scratch; no value at all fails as a type mismatch.
  const VARIANT* v = VariantDeref(&value, &scratch);
  if (!v) Fail(DISP_E_TYPEMISMATCH, L"Type mismatch.");
  VARTYPE vt = VT_BSTR;
  switch (type) {
    case kPropNumber: vt = VT_I4; break;
    case kPropBoolean: vt = VT_BOOL; break;
    case kPropDate: vt = VT_DATE; break;
    case kPropString: vt = VT_BSTR; break;
    case kPropFloat: vt = VT_R8; break;
    default: Fail(E_INVALIDARG, L"The property type " + std::to_wstring(type) + L" is not one of 1 to 5.");
  }
  _variant_t out;
  // Conversion happens before any range check, so e.g. "12" for a number becomes 12, and "abc"
  // fails.
  if (FAILED(VariantChangeType(&out, v, 0, vt))) Fail(DISP_E_TYPEMISMATCH, L"The value does not fit the property's type.");
  if (vt == VT_BSTR) {
    std::wstring text = BstrToWstring(out.bstrVal);
    // Text longer than kMaxPropertyText or holding a character a package cannot store is refused
    // rather than cut.
    if (text.size() > kMaxPropertyText)
      Fail(E_INVALIDARG, L"A text property holds at most 255 characters; this value has " +
                             std::to_wstring(text.size()) + L".");
    if (!Package::Storable(text)) Fail(E_INVALIDARG, L"The value holds a character a document cannot store.");
    // A null BSTR is replaced, so the value reads as an empty string rather than a null pointer.
    if (!out.bstrVal) out = L"";
  }
  return out;
}

void PropertyStore::SetBuiltIn(std::size_t index, const VARIANT& value) {
  // at() throws on a bad index, and Convert runs before the assignment, so a failed set leaves
  // both the old value and the changed flag as they were.
  builtIn_.at(index) = Convert(value, kBuiltIns[index].type);
  builtInChanged_ = true;
}

std::wstring PropertyStore::BuiltInText(std::wstring_view name) const {
  long i = BuiltInIndex(name);
  // Unknown names read as empty text.
  return i < 0 ? std::wstring() : TextOf(builtIn_[static_cast<std::size_t>(i)]);
}

void PropertyStore::SetBuiltInText(std::wstring_view name, const std::wstring& value) {
  long i = BuiltInIndex(name);
  // A name that is not a built-in is ignored without error.
  if (i >= 0) SetBuiltIn(static_cast<std::size_t>(i), _variant_t(value.c_str()));
}

// custom_ stays sorted by id because ids only grow and Append adds at the end, so a binary search
// finds one; size() stands for not found.
std::size_t PropertyStore::PositionOf(long id) const {
  auto found = std::lower_bound(custom_.begin(), custom_.end(), id,
                                [](const CustomProperty& p, long wanted) { return p.id < wanted; });
  return found != custom_.end() && found->id == id ? static_cast<std::size_t>(found - custom_.begin()) : custom_.size();
}

void PropertyStore::Append(CustomProperty p) {
  // Keyed by the upper-cased name: the first property of a name sets the id, and each one after it
  // only raises the count. A file with "Rate" then "RATE" gives one entry with Rate's id and count
  // 2.
  ++firstByName_.try_emplace(ToUpper(p.name), NameEntry{p.id, 0}).first->second.count;
  custom_.push_back(std::move(p));
}

const CustomProperty* PropertyStore::FindCustom(std::wstring_view name, bool exactCase) const {
  auto first = firstByName_.find(ToUpper(name));
  if (first == firstByName_.end()) return nullptr;
  const CustomProperty* p = CustomById(first->second.first);
  // With exactCase false, any spelling of the name matches, so the first property of that name is
  // returned.
  if (!p || !exactCase || p->name == name) return p;
  // Another spelling of the name comes first: one spelt exactly so may follow when the name has
  // more than one property (only a file holds such names).
  if (first->second.count < 2) return nullptr;
  // Walks in id order, so the first exact spelling found is the earliest one read.
  for (const CustomProperty& q : custom_)
    if (q.name == name) return &q;
  return nullptr;
}

const CustomProperty* PropertyStore::CustomById(long id) const {
  const std::size_t at = PositionOf(id);
  return at == custom_.size() ? nullptr : &custom_[at];
}

const CustomProperty& PropertyStore::AddCustom(const std::wstring& name, LONG type, const VARIANT& value,
                                               const std::wstring& linkSource) {
  // Checked in this order: an empty or unstorable name, its length, then a name taken in any
  // letter case, so "rate" is refused beside "Rate".
  if (name.empty() || !Package::Storable(name)) Fail(E_INVALIDARG, L"A property needs a name.");
  if (name.size() > kMaxPropertyText) Fail(E_INVALIDARG, L"A property name holds at most 255 characters.");
  if (FindCustom(name, false)) Fail(E_INVALIDARG, L"The document already has a property \"" + name + L"\".");
  CustomProperty p;
  // The id is taken before Convert; a failed conversion throws with nothing appended and only that
  // id spent.
  p.id = nextId_++;
  p.name = name;
  p.type = type;
  p.value = Convert(value, type);
  p.linkSource = linkSource;
  Append(std::move(p));
  customChanged_ = true;
  // A reference into custom_, valid until the list next grows or loses an element.
  return custom_.back();
}

void PropertyStore::SetCustomValue(long id, const VARIANT& value) {
  const std::size_t at = PositionOf(id);
  if (at == custom_.size()) Fail(OFFICE_E_DELETED, L"The property has been deleted.");
  CustomProperty& p = custom_[at];
  // The property keeps its type; the new value must convert to it.
  p.value = Convert(value, p.type);
  customChanged_ = true;
}

void PropertyStore::RemoveCustom(long id) {
  const std::size_t at = PositionOf(id);
  if (at == custom_.size()) Fail(OFFICE_E_DELETED, L"The property has been deleted.");
  // The key is taken before the erase, which ends the property's life.
  const std::wstring key = ToUpper(custom_[at].name);
  custom_.erase(custom_.begin() + static_cast<std::ptrdiff_t>(at));
  customChanged_ = true;
  auto entry = firstByName_.find(key);
  if (entry == firstByName_.end()) return;
  // A count of 0 means no property of that name remains, so the name leaves the index.
  if (--entry->second.count == 0) {
    firstByName_.erase(entry);
    return;
  }
  // The name's first property went while others of it (from a file) remain: the next of them
  // takes its place.
  if (entry->second.first != id) return;
  // The name's first property had the lowest id of that name, so any others come after it; the
  // search can start at the erased position, which now holds the next property.
  const auto next = std::find_if(custom_.begin() + static_cast<std::ptrdiff_t>(at), custom_.end(),
                                 [&key](const CustomProperty& q) { return EqualsNoCase(q.name, key); });
  if (next == custom_.end())
    firstByName_.erase(entry);
  else
    entry->second.first = next->id;
}

// ---- OOXML ---------------------------------------------------------------------------------------------

void PropertyStore::ReadPackage(Package& package) {
  // Everything is replaced, but nextId_ keeps growing, so a DocumentProperty made before a reread
  // finds no property and fails as deleted.
  builtIn_.assign(kBuiltInCount, _variant_t());
  custom_.clear();
  firstByName_.clear();
  std::optional<std::string> core = PropertiesPart(package, kCoreKind);
  std::optional<std::string> app = PropertiesPart(package, kAppKind);
  std::optional<std::string> custom = PropertiesPart(package, kCustomKind);
  auto readFrom = [&](const std::optional<std::string>& part, Where where) {
    if (!part) return;
    // PropertiesPart has already parsed this part and checked its root, so the document exists
    // here.
    pugi::xml_node root = package.Xml(*part).document_element();
    for (std::size_t i = 0; i < kBuiltInCount; ++i) {
      if (kBuiltIns[i].where != where) continue;
      pugi::xml_node e = ChildNs(root, kBuiltIns[i].ns, kBuiltIns[i].local);
      // A missing element, or text that does not convert, leaves the value empty.
      if (e) builtIn_[i] = FromFileText(Wide(e.text().get()), kBuiltIns[i].type);
    }
  };
  readFrom(core, Where::Core);
  readFrom(app, Where::App);
  if (custom) {
    pugi::xml_node root = package.Xml(*custom).document_element();
    for (pugi::xml_node prop : root.children()) {
      // Text, comments and elements other than property are skipped.
      if (prop.type() != pugi::node_element || LocalName(prop) != "property") continue;
      CustomProperty p;
      p.id = nextId_++;
      p.name = Wide(prop.attribute("name").value());
      p.linkSource = Wide(prop.attribute("linkTarget").value());
      // The value is the first element child; its local name decides the type.
      pugi::xml_node value = prop.first_child();
      while (value && value.type() != pugi::node_element) value = value.next_sibling();
      std::string vt = value ? LocalName(value) : std::string();
      std::wstring text = value ? Wide(value.text().get()) : std::wstring();
      if (vt == "i1" || vt == "i2" || vt == "i4" || vt == "int" || vt == "ui1" || vt == "ui2" || vt == "ui4" ||
          vt == "uint" || vt == "i8" || vt == "ui8") {
        p.type = kPropNumber;
      } else if (vt == "bool") {
        p.type = kPropBoolean;
      } else if (vt == "filetime" || vt == "date") {
        p.type = kPropDate;
      } else if (vt == "r4" || vt == "r8" || vt == "decimal" || vt == "cy") {
        p.type = kPropFloat;
      } else {
        p.type = kPropString;  // lpwstr, lpstr, bstr, and anything else read as its text
      }
      p.value = FromFileText(text, p.type);
      // A value that does not convert to its type is kept as its text and typed string, so
      // "<vt:i4>abc</vt:i4>" reads as the string "abc".
      if (p.value.vt == VT_EMPTY) {
        p.type = kPropString;
        p.value = text.c_str();
      }
      Append(std::move(p));
    }
  }
  // Values just read count as unchanged, so writing right after a read touches no part.
  builtInChanged_ = customChanged_ = false;
}

void PropertyStore::WritePackage(Package& package) {
  // Each group is written only when changed since the last read or write, leaving an untouched
  // package's parts as they were.
  if (builtInChanged_) {
    for (Where where : {Where::Core, Where::App}) {
      const bool isCore = where == Where::Core;
      bool any = false;
      for (std::size_t i = 0; i < kBuiltInCount; ++i)
        if (kBuiltIns[i].where == where && builtIn_[i].vt != VT_EMPTY) any = true;
      const PropertiesKind& kind = isCore ? kCoreKind : kAppKind;
      std::optional<std::string> part = PropertiesPart(package, kind);
      // With no part and no values nothing is created; with a part and no values, its built-in
      // elements are removed below.
      if (!part && !any) continue;
      // A new part is added with its relationship and content type and starts without a root,
      // which is made below.
      pugi::xml_document& doc = package.Edit(part ? *part : NewPropertiesPart(package, kind));
      pugi::xml_node root = doc.document_element();
      if (!root) {
        if (isCore) {
          root = doc.append_child("cp:coreProperties");
          root.append_attribute("xmlns:cp") = kCoreNs;
          root.append_attribute("xmlns:dc") = kDcNs;
          root.append_attribute("xmlns:dcterms") = kDcTermsNs;
          root.append_attribute("xmlns:dcmitype") = "http://purl.org/dc/dcmitype/";
          root.append_attribute("xmlns:xsi") = kXsiNs;
        } else {
          root = doc.append_child("Properties");
          root.append_attribute("xmlns") = kAppNs;
          root.append_attribute("xmlns:vt") = kVtNs;
        }
      }
      for (std::size_t i = 0; i < kBuiltInCount; ++i) {
        const BuiltInSpec& b = kBuiltIns[i];
        if (b.where != where) continue;
        pugi::xml_node e = ChildNs(root, b.ns, b.local);
        if (builtIn_[i].vt == VT_EMPTY) {
          // Clearing a value removes its element from the part.
          RemoveNode(e);
          continue;
        }
        if (!e) {
          // The prefix the root uses for the namespace, with b.prefix as the one preferred; app
          // entries pass an empty one.
          std::string prefix = PrefixOf(root, b.ns, b.prefix);
          e = root.append_child(Qualified(prefix, b.local).c_str());
          // Only created and modified, in the dcterms namespace, get xsi:type W3CDTF, and only
          // when their element is made here; an existing element keeps its attributes.
          if (isCore && b.type == kPropDate && std::string(b.ns) == kDcTermsNs) {
            std::string xsi = PrefixOf(root, kXsiNs, "xsi");
            std::string dcterms = PrefixOf(root, kDcTermsNs, "dcterms");
            e.append_attribute(Qualified(xsi, "type").c_str()) = Qualified(dcterms, "W3CDTF").c_str();
          }
        }
        e.text().set(Narrow(ToFileText(builtIn_[i], b.type)).c_str());
      }
    }
  }
  if (customChanged_) {
    std::optional<std::string> part = PropertiesPart(package, kCustomKind);
    // An empty list with no part creates nothing; with a part, the part is emptied below.
    if (!part && !custom_.empty()) part = NewPropertiesPart(package, kCustomKind);
    if (part) {
      pugi::xml_document& doc = package.Edit(*part);
      pugi::xml_node root = doc.document_element();
      if (!root) {
        root = doc.append_child("Properties");
        root.append_attribute("xmlns") = kCustomNs;
        root.append_attribute("xmlns:vt") = kVtNs;
      }
      // The custom part is rewritten whole from custom_, in id order.
      RemoveChildren(root);
      std::string vt = PrefixOf(root, kVtNs, "vt");
      std::string own = PrefixOf(root, kCustomNs, "op");
      // Numbered from 2 in list order, so three properties get pids 2, 3 and 4 whatever pids the
      // file held.
      int pid = 2;  // 0 and 1 are reserved
      for (const CustomProperty& p : custom_) {
        pugi::xml_node e = root.append_child(Qualified(own, "property").c_str());
        e.append_attribute("fmtid") = kCustomFmtId;
        e.append_attribute("pid") = pid++;
        e.append_attribute("name") = Narrow(p.name).c_str();
        if (!p.linkSource.empty()) e.append_attribute("linkTarget") = Narrow(p.linkSource).c_str();
        // Text properties, and any type not listed, are written as lpwstr.
        const char* kind = "lpwstr";
        switch (p.type) {
          case kPropNumber: kind = "i4"; break;
          case kPropBoolean: kind = "bool"; break;
          case kPropDate: kind = "filetime"; break;
          case kPropFloat: kind = "r8"; break;
          default: break;
        }
        pugi::xml_node v = e.append_child(Qualified(vt, kind).c_str());
        std::wstring text = ToFileText(p.value, p.type);
        // An empty value leaves its vt element without text.
        if (!text.empty()) v.append_child(pugi::node_pcdata).set_value(Narrow(text).c_str());
      }
    }
  }
  builtInChanged_ = customChanged_ = false;
}

// Built-ins are matched by name, and unknown names are skipped. A Custom element needs a name, and
// a type attribute missing or outside 1 to 5 reads as string. Unlike ReadPackage, text that does
// not convert leaves the value empty with its type kept.
void PropertyStore::ReadElement(pugi::xml_node properties) {
  builtIn_.assign(kBuiltInCount, _variant_t());
  custom_.clear();
  firstByName_.clear();
  for (pugi::xml_node e : properties.children()) {
    if (e.type() != pugi::node_element) continue;
    std::wstring name = Wide(e.attribute("name").value());
    std::wstring text = Wide(e.text().get());
    if (std::string(e.name()) == "BuiltIn") {
      long i = BuiltInIndex(name);
      if (i >= 0) builtIn_[static_cast<std::size_t>(i)] = FromFileText(text, kBuiltIns[i].type);
    } else if (std::string(e.name()) == "Custom" && !name.empty()) {
      CustomProperty p;
      p.id = nextId_++;
      p.name = name;
      // A missing type attribute gives kPropString.
      p.type = e.attribute("type").as_int(kPropString);
      if (p.type < kPropNumber || p.type > kPropFloat) p.type = kPropString;
      p.linkSource = Wide(e.attribute("linkSource").value());
      p.value = FromFileText(text, p.type);
      Append(std::move(p));
    }
  }
  builtInChanged_ = customChanged_ = false;
}

void PropertyStore::WriteElement(pugi::xml_node parent) const {
  // Only built-ins that hold a value are written, in table order, then every custom property in id
  // order; the flags are left as they are.
  for (std::size_t i = 0; i < kBuiltInCount; ++i) {
    if (builtIn_[i].vt == VT_EMPTY) continue;
    pugi::xml_node e = parent.append_child("BuiltIn");
    e.append_attribute("name") = Narrow(kBuiltIns[i].name).c_str();
    e.text().set(Narrow(ToFileText(builtIn_[i], kBuiltIns[i].type)).c_str());
  }
  for (const CustomProperty& p : custom_) {
    pugi::xml_node e = parent.append_child("Custom");
    e.append_attribute("name") = Narrow(p.name).c_str();
    e.append_attribute("type") = p.type;
    // In this format the link is the linkSource attribute, where a package uses linkTarget.
    if (!p.linkSource.empty()) e.append_attribute("linkSource") = Narrow(p.linkSource).c_str();
    std::wstring text = ToFileText(p.value, p.type);
    if (!text.empty()) e.append_child(pugi::node_pcdata).set_value(Narrow(text).c_str());
  }
}

// ---- DocumentProperties and DocumentProperty ------------------------------------------------------------

namespace {

// One property seen through dispatch: key_ names it, and keep_ holds the host object so host_
// stays valid. Each call checks the host is alive and looks the property up again, so a deleted
// property fails with OFFICE_E_DELETED.
class DocumentProperty : public Object {
 public:
  DocumentProperty(PropertyHost& host, bool builtIn, long key) : host_(&host), keep_(&host.HostObject()), builtIn_(builtIn), key_(key) {}

  const ClassInfo& Info() const override {
    static const ClassInfo& info =
        Members<DocumentProperty>(L"DocumentProperty")
            .Prop(L"Value", [](DocumentProperty& p, Call& c) { c.result = p.Value(); },
                  [](DocumentProperty& p, Call& c) { p.SetValue(c.Arg(0)); }, DISPID_VALUE)
            .Get(L"Name", [](DocumentProperty& p, Call& c) { c.result = p.Name().c_str(); })
            .Get(L"Type", [](DocumentProperty& p, Call& c) { c.result = static_cast<long>(p.Type()); })
            .Get(L"LinkToContent", [](DocumentProperty& p, Call& c) { c.result = !p.LinkSource().empty(); })
            .Get(L"LinkSource", [](DocumentProperty& p, Call& c) { c.result = p.LinkSource().c_str(); })
            .Method(L"Delete", [](DocumentProperty& p, Call&) { p.Delete(); })
            .Done();
    return info;
  }

 private:
  const CustomProperty& Custom() const {
    keep_->CheckAlive();
    const CustomProperty* p = host_->Properties().CustomById(key_);
    if (!p) Fail(OFFICE_E_DELETED, L"The property has been deleted.");
    return *p;
  }
  // A built-in's key is its index, which never goes stale; only the host is checked.
  std::size_t Index() const {
    keep_->CheckAlive();
    return static_cast<std::size_t>(key_);
  }
  _variant_t Value() const { return builtIn_ ? host_->Properties().BuiltIn(Index()) : Custom().value; }
  void SetValue(const VARIANT& v) {
    if (builtIn_)
      host_->Properties().SetBuiltIn(Index(), v);
    else
      host_->Properties().SetCustomValue(Custom().id, v);
    // The host hears of the change only after the store took the value; a failed conversion throws
    // before this.
    host_->PropertiesChanged();
  }
  std::wstring Name() const { return builtIn_ ? PropertyStore::BuiltInNames()[Index()] : Custom().name; }
  LONG Type() const { return builtIn_ ? PropertyStore::BuiltInType(Index()) : Custom().type; }
  std::wstring LinkSource() const { return builtIn_ ? std::wstring() : Custom().linkSource; }
  void Delete() {
    // Only custom properties can be deleted.
    if (builtIn_) Fail(E_FAIL, L"A built-in document property cannot be deleted.");
    host_->Properties().RemoveCustom(Custom().id);
    host_->PropertiesChanged();
  }

  PropertyHost* host_;
  ComPtr<Object> keep_;
  bool builtIn_;
  long key_;  // custom: the property's id; built-in: its index
};

// The dispatch collection of either the built-in properties (fixed, by table index) or the custom
// ones (by id), over the host's store.
class DocumentProperties : public Object {
 public:
  DocumentProperties(PropertyHost& host, bool builtIn) : host_(&host), keep_(&host.HostObject()), builtIn_(builtIn) {}

  const ClassInfo& Info() const override {
    static const ClassInfo& info =
        Members<DocumentProperties>(L"DocumentProperties")
            .Get(L"Item", [](DocumentProperties& p, Call& c) { c.result = Dispatch(p.Item(c.Arg(0))); }, {L"Index"},
                 DISPID_VALUE)
            .Get(L"Count", [](DocumentProperties& p, Call& c) { c.result = static_cast<long>(p.Count()); })
            .Method(L"Add",
                    [](DocumentProperties& p, Call& c) {
                      // Defaults: LinkToContent false, Type string, Value an empty string when
                      // missing, LinkSource empty.
                      c.result = Dispatch(p.Add(c.Text(0), c.Bool(1, false), c.Long(2, kPropString),
                                                c.Has(3) ? c.Value(3) : _variant_t(L""), c.Text(4, L"")));
                    },
                    {L"Name", L"LinkToContent", L"Type", L"Value", L"LinkSource"})
            .Get(L"_NewEnum", [](DocumentProperties& p, Call& c) { p.Enumerate(c); }, {}, DISPID_NEWENUM)
            .Done();
    return info;
  }

 private:
  // What an index that finds nothing is said to miss.
  static constexpr const wchar_t* kWhat = L"document property";

  PropertyStore& Store() const {
    keep_->CheckAlive();
    return host_->Properties();
  }
  // The built-in count is the table's size, whether or not values are set.
  std::size_t Count() const {
    return builtIn_ ? PropertyStore::BuiltInNames().size() : Store().Custom().size();
  }
  ComPtr<IDispatch> At(std::size_t i) {
    // For custom properties i is a position and the key is its id; i must be below Count().
    long key = builtIn_ ? static_cast<long>(i) : Store().Custom()[i].id;
    return ComPtr<IDispatch>(Make<DocumentProperty>(*host_, builtIn_, key).get());
  }
  ComPtr<IDispatch> Item(const VARIANT& index) {
    if (builtIn_)
      return At(PickIndex(index, Count(), [](std::size_t k) { return PropertyStore::BuiltInNames()[k]; }, kWhat));
    // A custom property by name is found through the store's index of names (the first of that
    // name, letter case ignored), so that a name no property has costs no walk either.
    const PropertyStore& store = Store();
    return At(PickIndex(index, Count(), [&store](const std::wstring& name) -> std::optional<std::size_t> {
      const CustomProperty* p = store.FindCustom(name, false);
      if (!p) return std::nullopt;
      // A position, from the pointer FindCustom returns into the same list Count() measures.
      return static_cast<std::size_t>(p - store.Custom().data());
    }, kWhat));
  }
  ComPtr<IDispatch> Add(const std::wstring& name, bool linkToContent, LONG type, const _variant_t& value,
                        const std::wstring& linkSource) {
    if (builtIn_) Fail(E_FAIL, L"Built-in document properties cannot be added.");
    // A linked property needs its source; an unlinked one drops any given source.
    if (linkToContent && linkSource.empty()) Fail(E_INVALIDARG, L"A property linked to content needs its source.");
    const CustomProperty& p = Store().AddCustom(name, type, value, linkToContent ? linkSource : std::wstring());
    // The host is told only after the store accepted the property.
    host_->PropertiesChanged();
    return ComPtr<IDispatch>(Make<DocumentProperty>(*host_, false, p.id).get());
  }
  void Enumerate(Call& c) {
    std::vector<_variant_t> items;
    // The items are made now, so properties added or deleted later do not change an enumeration
    // already handed out.
    for (std::size_t i = 0; i < Count(); ++i) items.push_back(Dispatch(At(i)));
    ReturnEnum(c, std::move(items), static_cast<IDispatch*>(this));
  }

  PropertyHost* host_;
  ComPtr<Object> keep_;
  bool builtIn_;
};

}  // namespace

// The one way code outside this file makes a properties collection; each call makes a new object.
ComPtr<IDispatch> MakeDocumentProperties(PropertyHost& host, bool builtIn) {
  return ComPtr<IDispatch>(Make<DocumentProperties>(host, builtIn).get());
}

}  // namespace office
