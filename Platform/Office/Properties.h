// Document properties: the built-in ones (title, author, template, ...) and the custom ones of a
// document, their storage in a package (docProps/core.xml, docProps/app.xml, docProps/custom.xml)
// and the DocumentProperties and DocumentProperty objects that expose them.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Office/Object.h"

namespace pugi {
class xml_node;
}

namespace office {

class Package;

// The property types of Office (msoPropertyType...).
constexpr LONG kPropNumber = 1;
constexpr LONG kPropBoolean = 2;
constexpr LONG kPropDate = 3;
constexpr LONG kPropString = 4;
constexpr LONG kPropFloat = 5;
// The longest text a property holds: a longer one is refused, not cut.
constexpr std::size_t kMaxPropertyText = 255;

struct CustomProperty {
  long id = 0;  // stable while the property exists
  std::wstring name;
  LONG type = kPropString;
  _variant_t value;
  std::wstring linkSource;  // the bookmark or range a property linked to content names
};

class PropertyStore {
 public:
  PropertyStore();

  // ---- built-in properties, by their English names as Office reports them, letter case included
  // ("Title", "Last save time", "Number of hidden Slides", ...) ----
  static const std::vector<std::wstring>& BuiltInNames();
  static LONG BuiltInType(std::size_t index);
  // Index of a built-in name (letter case ignored), or -1.
  static long BuiltInIndex(std::wstring_view name);
  const _variant_t& BuiltIn(std::size_t index) const { return builtIn_[index]; }
  // Sets a value, converted to the property's type (fails with DISP_E_TYPEMISMATCH when it does
  // not convert, OFFICE_E_CORRUPT-free: a text longer than 255 characters fails).
  void SetBuiltIn(std::size_t index, const VARIANT& value);
  std::wstring BuiltInText(std::wstring_view name) const;
  void SetBuiltInText(std::wstring_view name, const std::wstring& value);

  // ---- custom properties, in the order they were added ----
  // Ids grow in that order (a property is only ever appended), so a property is found by its id
  // without a walk; the first property of each name (letters compared without regard to case) is
  // kept by its upper-cased name, so that finding or adding one by name does not walk them either.
  const std::vector<CustomProperty>& Custom() const { return custom_; }
  // By exact name, or by name without regard to case; null when absent. With several of one name
  // (a file may hold them), the first.
  const CustomProperty* FindCustom(std::wstring_view name, bool exactCase) const;
  const CustomProperty* CustomById(long id) const;
  // Adds one; fails for a name already used (letter case ignored), a value that does not convert to
  // `type`, or a text longer than 255 characters.
  const CustomProperty& AddCustom(const std::wstring& name, LONG type, const VARIANT& value,
                                  const std::wstring& linkSource);
  void SetCustomValue(long id, const VARIANT& value);
  void RemoveCustom(long id);

  // A value converted to a property type, checked as Add and Value checks it.
  static _variant_t Convert(const VARIANT& value, LONG type);

  // ---- storage ----
  // From a package's property parts (a missing part reads as no properties). A properties
  // relationship is followed only to a part that is theirs: one whose root element is theirs and
  // that no Override of the content types gives another type. Any other part it names (the main
  // document, a sheet) reads as no properties and is never written to.
  void ReadPackage(Package& package);
  // Writes the parts that changed since they were read; custom properties go to
  // docProps/custom.xml, made (with its relationship and content type) when first needed.
  void WritePackage(Package& package);
  // Whether anything changed since the last read or write.
  bool Changed() const { return builtInChanged_ || customChanged_; }
  // The store in another XML form: <Properties><BuiltIn name="...">text</BuiltIn>...
  // <Custom name="..." type="4">text</Custom></Properties> under `parent` (the Project plan's own
  // format keeps them so).
  void ReadElement(pugi::xml_node properties);
  void WriteElement(pugi::xml_node parent) const;

 private:
  // The position of a property in custom_ by its id; custom_.size() when none has it.
  std::size_t PositionOf(long id) const;
  // Appends a property (its id above every other) and indexes its name when it is the first of it.
  void Append(CustomProperty p);
  std::vector<_variant_t> builtIn_;
  std::vector<CustomProperty> custom_;
  // Per upper-cased name: the id of its first custom property and how many properties have it.
  struct NameEntry {
    long first;
    std::size_t count;
  };
  std::unordered_map<std::wstring, NameEntry> firstByName_;
  long nextId_ = 1;
  bool builtInChanged_ = false;
  bool customChanged_ = false;
};

// What owns a property store: a document. Properties change through it, so that the document
// knows it has unsaved changes.
class PropertyHost {
 public:
  virtual PropertyStore& Properties() = 0;
  virtual void PropertiesChanged() = 0;
  virtual Object& HostObject() = 0;

 protected:
  ~PropertyHost() = default;
};

// BuiltInDocumentProperties (builtIn) or CustomDocumentProperties of a document.
ComPtr<IDispatch> MakeDocumentProperties(PropertyHost& host, bool builtIn);

// Date and time as the package writes them: UTC in W3C form ("2007-03-05T14:07:09Z"), from and to
// a local DATE. Nothing when the text is no such time.
std::wstring W3cFromLocal(DATE local);
std::optional<DATE> LocalFromW3c(std::wstring_view text);

}  // namespace office
