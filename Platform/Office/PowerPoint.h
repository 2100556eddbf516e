// PowerPoint: the application (with its PresentationClose, PresentationSave and WindowActivate
// events), its presentations (PresentationML packages), their slides and the shapes on them:
// linked and embedded OLE objects, pictures (linked or not), media, and the other shapes.
#pragma once

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Office/Application.h"
#include "Platform/Office/Package.h"

namespace office {

class PowerPointApplication : public Application {
 public:
  PowerPointApplication();
  const ClassInfo& Info() const override;
  LONG NormalState() const override { return 1; }
  LONG MaximizedState() const override { return 3; }
  LONG MinimizedState() const override { return 2; }

  ComPtr<Document> OpenPath(const std::wstring& path, bool readOnly, bool withWindow) override;
  ComPtr<Document> OpenForMoniker(const std::wstring& path) override { return OpenPath(path, false, true); }
  ComPtr<Document> NewPresentation(bool withWindow);
  void FirePresentation(DISPID event, Document* doc);

 protected:
  void OnActivated(Document* doc) override;
  void ShowDocumentWindow(Document& pres, bool shown) override;
};

struct Slide {
  std::string part;
  std::set<long> ids;  // its shapes, in the order of the slide's shape tree (a new one comes last)
  long topNumber = 1;  // the highest shape number (cNvPr id) met on the slide
  // How often the slide's markup names each value of a prefixed attribute (relationship ids among
  // them), so that a deleted shape's relationship goes when nothing names it any more.
  std::unordered_map<std::string, long> relUses;
  std::vector<long> order;  // `ids` as a list; made again after a change
  bool orderValid = false;
};

struct SlideShape {
  long id = 0;
  std::string slidePart;
  pugi::xml_node node;  // p:sp, p:pic, p:graphicFrame, p:grpSp or p:cxnSp
  LONG type = 1;        // msoShapeType: 10 linked OLE, 7 embedded OLE, 11 linked picture, 13 picture, 16 media, ...
  std::string relId;    // of the link (or embedded part) for objects, pictures and media
  bool linked = false;
};

class Presentation : public Document {
 public:
  explicit Presentation(PowerPointApplication& app);
  const ClassInfo& Info() const override;
  void NewContent();

  std::vector<Slide>& Slides() { return slides_; }
  SlideShape* ShapeById(long id);
  // The shapes of a slide (0-based) in the slide's order.
  const std::vector<long>& ShapeIds(std::size_t slide);
  std::wstring LinkSource(const SlideShape& shape);
  void SetLinkSource(long id, const std::wstring& path);
  void UpdateLink(long id);
  // Position and size in points, from the shape's transform.
  void Geometry(const SlideShape& shape, double* left, double* top, double* width, double* height);
  // Shapes.AddOLEObject: a linked (or embedded) object on a slide (0-based); AddPicture and the
  // user's Insert > Movie for linked pictures and media.
  long AddOleObject(std::size_t slide, double left, double top, double width, double height, const std::wstring& file,
                    bool link, const std::wstring& progId);
  long AddPicture(std::size_t slide, const std::wstring& file, bool link, bool media);
  void DeleteShape(long id);
  std::size_t AddSlide();
  void Close() override;

 protected:
  void Parse(const std::string& bytes, const std::wstring& path) override;
  std::string Serialize() override;
  bool SerializeTo(const std::function<bool(std::string_view)>& sink) override;
  void AfterSave() override;
  std::wstring DefaultExtension() const override { return L".ppt"; }

 private:
  void ReadSlides();
  pugi::xml_node ShapeTree(const std::string& slidePart);
  Slide& SlideOf(const std::string& part);
  // Adds (delta 1) or takes away (-1) what a piece of a slide's markup holds: shape numbers and
  // the values its prefixed attributes name.
  static void CountMarkup(Slide& slide, pugi::xml_node subtree, long delta);
  void AddShape(SlideShape shape);

  Package package_;
  std::string mainPart_;
  std::vector<Slide> slides_;
  std::unordered_map<long, SlideShape> shapes_;
  std::unordered_map<std::string, std::size_t> slideIndex_;
  long nextId_ = 1;
};

}  // namespace office
