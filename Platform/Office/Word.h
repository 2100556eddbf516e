// Word: the application, its documents (WordprocessingML packages), their document variables
// (w:docVar in word/settings.xml), floating and inline shapes, fields, sections with their
// headers and footers, and the templates and add-in templates of the application.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Office/Application.h"
#include "Platform/Office/Package.h"

namespace office {

class WordDocument;

struct WordTemplate {
  std::wstring fullName;
  bool saved = true;
  bool global = false;     // loaded as an add-in
  bool installed = false;  // the add-in is installed
  bool normal = false;
};

class WordApplication : public Application {
 public:
  WordApplication();
  const ClassInfo& Info() const override;
  LONG NormalState() const override { return 0; }
  LONG MaximizedState() const override { return 1; }
  LONG MinimizedState() const override { return 2; }

  ComPtr<Document> OpenPath(const std::wstring& path, bool readOnly, bool withWindow) override;
  ComPtr<WordDocument> NewDocument(const std::wstring& templatePath, bool visible);
  void CommandBarsChanged() override;

  std::vector<WordTemplate>& Templates() { return templates_; }
  std::size_t Context() const { return context_; }
  void SetContext(std::size_t index) { context_ = index; }
  // The template entry of a file, made when missing.
  std::size_t TemplateIndex(const std::wstring& fullName);
  void FireDocumentChange();

 protected:
  void OnActivated(Document* doc) override;
  bool CloseAllForQuit(bool prompt, std::optional<bool> saveChanges) override;

 private:
  void SaveAll(bool noPrompt);
  std::vector<WordTemplate> templates_;
  std::size_t context_ = 0;
};

struct WordShape {
  long id = 0;
  pugi::xml_node node;  // the w:object or w:drawing element in the main part
  bool floating = false;
  LONG type = 0;        // msoShapeType for floating shapes (10, 7, 11, 13), wdInlineShapeType for inline ones (2, 1, 4, 3)
  std::string relId;    // the relationship of its link or embedded part
  bool linked = false;
  double width = 100, height = 100, left = 0, top = 0;  // points
  // The element of its relationship, once looked up, while the package's relationships generation
  // is still `relAt`.
  pugi::xml_node rel;
  std::uint64_t relAt = 0;
};

// A shape as a collection lists it: its id, and where it stood in the document's shapes then.
struct WordShapeRef {
  long id = 0;
  std::size_t at = 0;
};

class WordDocument : public Document {
 public:
  explicit WordDocument(WordApplication& app);
  const ClassInfo& Info() const override;

  WordApplication& Word() const { return static_cast<WordApplication&>(RequireApp()); }
  Package& Pkg() { return package_; }
  const std::string& MainPart() const { return mainPart_; }
  void NewContent(const std::string& templateBytes, const std::wstring& templateName);

  // ---- variables ----
  struct Variable {
    long id;
    std::wstring name;
    std::wstring value;
  };
  std::vector<Variable>& Variables() { return variables_; }
  void VariablesChanged() {
    variablesChanged_ = true;
    MarkChanged();
  }
  long NextId() { return nextId_++; }

  // ---- shapes ----
  const std::vector<WordShape>& Shapes() const { return shapes_; }
  // The floating shapes (the inline ones when `inlineShapes`), in document order. The lists are
  // kept, and shared with the enumerators walking them, until the shapes change, so that walking a
  // collection by its Count and Item costs one pass in all.
  std::shared_ptr<const std::vector<WordShapeRef>> ShapeRefs(bool inlineShapes);
  WordShape* ShapeById(long id);
  // The shape of a reference: where it stood, else found by its id; null when it is gone.
  WordShape* ShapeAt(const WordShapeRef& ref);
  std::wstring LinkSource(WordShape& shape);
  void SetLinkSource(long id, const std::wstring& path);
  void UpdateLink(long id);
  // Adds an object or a picture at the end of the body (what the user's Insert commands do).
  long InsertObject(const std::wstring& file, bool link, bool floating, bool picture);

  // ---- fields ----
  // The fields of a part's story; Update recomputes DOCVARIABLE, DOCPROPERTY and FILENAME fields.
  std::size_t CountFields(const std::string& part);
  void UpdateFields(const std::string& part);
  // Adds a paragraph holding a simple field to the body or to a header or footer story.
  void InsertField(const std::string& part, const std::wstring& instruction);
  // The header (footer when `footer`) part of a section (1-based) and kind (1 primary, 2 first
  // page, 3 even pages); empty when the section has none of that kind.
  std::string HeaderPart(std::size_t section, LONG kind, bool footer);
  std::size_t SectionCount();
  // Adds a primary header (or footer) to the last section when it has none; returns its part.
  std::string AddHeader(bool footer);

  void Close() override;

 protected:
  void Parse(const std::string& bytes, const std::wstring& path) override;
  std::string Serialize() override;
  bool SerializeTo(const std::function<bool(std::string_view)>& sink) override;
  void BeforeSave() override;
  std::wstring DefaultExtension() const override { return L".doc"; }

 private:
  void ReadShapes();
  void ReadVariables();
  std::string SettingsPart(bool create);
  std::wstring FieldValue(const std::wstring& instruction, bool* known);

  Package package_;
  std::string mainPart_;
  std::vector<Variable> variables_;
  bool variablesChanged_ = false;
  std::vector<WordShape> shapes_;
  // Bumped whenever the shapes change; the lists remember the change they were made after.
  std::uint64_t shapesChange_ = 0;
  std::shared_ptr<const std::vector<WordShapeRef>> shapeRefs_[2];
  std::uint64_t shapeRefsMadeAt_[2] = {~std::uint64_t{0}, ~std::uint64_t{0}};
  long nextId_ = 1;
  int linkUpdates_ = 0;
};

ComPtr<IDispatch> MakeWordShapes(WordDocument& doc, bool inlineShapes);
ComPtr<IDispatch> MakeWordFields(WordDocument& doc, const std::string& part);
ComPtr<IDispatch> MakeWordSections(WordDocument& doc);

}  // namespace office
