/*
 * Exposes a presentation held as an Office package to automation callers, through an application
 * object, a presentations collection, and slide, shape and link objects. A Presentation keeps the
 * package, the name of its main part, one Slide per slide part, a map from slide part to slide
 * index, and a map of SlideShape records keyed by a running id. ReadSlides rebuilds all of that
 * after NewContent or Parse. After that, each edit (AddOleObject, AddPicture, DeleteShape,
 * AddSlide) changes the slide XML in the package and the bookkeeping together. The wrapper objects
 * hold only the presentation and a slide index or shape id, and look the item up again on every
 * call, so a deleted item fails with OFFICE_E_DELETED. Saving writes the document properties and a
 * main-part content type chosen by the target's extension.
 */
#include "Platform/Office/PowerPoint.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "Platform/Office/CommandBars.h"
#include "Platform/Office/DocumentCollection.h"
#include "Platform/Office/Events.h"
#include "Platform/Office/Links.h"
#include "Platform/Office/PartXml.h"
#include "Platform/Office/PowerPointParts.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/Clipboard.h"
#include "Platform/Win/LastError.h"
#include "Platform/Win/Path.h"

namespace office {

namespace {

using namespace part_xml;

// Namespaces and the relationship type URIs used here; SerializeTo picks one of the three
// main-part content types when the package is written.
constexpr char kP[] = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr char kP14[] = "http://schemas.microsoft.com/office/powerpoint/2010/main";
constexpr char kOleUri[] = "http://schemas.openxmlformats.org/presentationml/2006/ole";
constexpr char kPresentationType[] = "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml";
constexpr char kPresentationTemplateType[] = "application/vnd.openxmlformats-officedocument.presentationml.template.main+xml";
constexpr char kShowType[] = "application/vnd.openxmlformats-officedocument.presentationml.slideshow.main+xml";
constexpr char kSlideType[] = "application/vnd.openxmlformats-officedocument.presentationml.slide+xml";
constexpr char kMasterRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideMaster";
constexpr char kThemeRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme";

// The relative target from a slide ("ppt/slides/slide1.xml") to another part of the package.
std::string FromSlide(const std::string& part) { return "../" + part.substr(part.find('/') + 1); }

// PathFindExtension keeps the dot, so "C:\\A.PNG" gives ".png"; AddPicture relies on the dot when
// it drops it with substr(1).
std::wstring ToLowerExt(const std::wstring& path) { return ToLower(PathFindExtension(path)); }

// The transform element of a shape.
pugi::xml_node TransformOf(pugi::xml_node shape) {
  if (Is(shape, kP, "graphicFrame")) return ChildNs(shape, kP, "xfrm");
  pugi::xml_node props = ChildNs(shape, kP, Is(shape, kP, "grpSp") ? "grpSpPr" : "spPr");
  return ChildNs(props, kA, "xfrm");
}

// ---- objects --------------------------------------------------------------------------------------------

class PptShape : public Object {
 public:
  PptShape(Presentation& pres, long id) : pres_(&pres), id_(id) {}
  const ClassInfo& Info() const override {
    using S = PptShape;
    static const ClassInfo& info =
        Members<S>(L"Shape")
            .Get(L"Type", [](S& s, Call& c) { c.result = static_cast<long>(s.Shape().type); })
            .Get(L"Name",
                 [](S& s, Call& c) {
                   // The name is read from the first p:cNvPr below the shape, depth first; for a
                   // group this is the group's own non-visual properties.
                   pugi::xml_node cnv = Descendant(s.Shape().node, kP, "cNvPr");
                   c.result = W(cnv.attribute("name").value()).c_str();
                 })
            .Get(L"Left", [](S& s, Call& c) { c.result = s.Measure(0); })
            .Get(L"Top", [](S& s, Call& c) { c.result = s.Measure(1); })
            .Get(L"Width", [](S& s, Call& c) { c.result = s.Measure(2); })
            .Get(L"Height", [](S& s, Call& c) { c.result = s.Measure(3); })
            .Get(L"LinkFormat",
                 [](S& s, Call& c) {
                   // Only shapes that ReadSlides, AddOleObject or AddPicture marked as linked have
                   // a relationship target that can be read as a file path.
                   if (!s.Shape().linked) Fail(E_FAIL, L"The shape is not linked to a file.");
                   Presentation* pres = s.pres_.get();
                   long id = s.id_;
                   // The three callbacks capture the raw presentation and the id rather than the
                   // record. Each call therefore finds the shape anew, and a later deletion is
                   // reported instead of using a stale SlideShape.
                   LinkAccess access{[pres, id] {
                                       SlideShape* shape = pres->ShapeById(id);
                                       if (!shape) Fail(OFFICE_E_DELETED, L"The shape has been deleted.");
                                       return pres->LinkSource(*shape);
                                     },
                                     [pres, id](const std::wstring& path) { pres->SetLinkSource(id, path); },
                                     [pres, id] { pres->UpdateLink(id); }};
                   c.result = Dispatch(MakeLinkFormat(*s.pres_, std::move(access)).get());
                 })
            .Method(L"Delete",
                    [](S& s, Call&) {
                      // Called only for its checks (application present, shape not deleted) before
                      // DeleteShape edits the slide.
                      s.Shape();
                      s.pres_->DeleteShape(s.id_);
                    })
            .Done();
    return info;
  }

 private:
  // RequireApp runs first, so a presentation whose application is gone fails before any lookup.
  SlideShape& Shape() const {
    pres_->RequireApp();
    SlideShape* s = pres_->ShapeById(id_);
    if (!s) Fail(OFFICE_E_DELETED, L"The shape has been deleted.");
    return *s;
  }
  // which selects 0 left, 1 top, 2 width or 3 height, in points, from Geometry.
  double Measure(int which) const {
    double v[4] = {0, 0, 0, 0};
    pres_->Geometry(Shape(), &v[0], &v[1], &v[2], &v[3]);
    return v[which];
  }
  ComPtr<Presentation> pres_;
  long id_;
};

// The shapes of the slide at index slide_. The index is fixed when the object is made, so it
// refers to whichever slide sits at that position when a member is called.
class PptShapes : public Object {
 public:
  PptShapes(Presentation& pres, std::size_t slide) : pres_(&pres), slide_(slide) {}
  const ClassInfo& Info() const override {
    using S = PptShapes;
    static const ClassInfo& info =
        Members<S>(L"Shapes")
            .Get(L"Item",
                 [](S& s, Call& c) {
                   const std::vector<long>& ids = s.Ids();
                   // The callback gives PickIndex each shape's cNvPr name, so Item accepts a name
                   // as well as a number.
                   std::size_t i = PickIndex(c.Arg(0), ids.size(), [&](std::size_t k) {
                     SlideShape* shape = s.pres_->ShapeById(ids[k]);
                     return W(Descendant(shape->node, kP, "cNvPr").attribute("name").value());
                   }, L"shape");
                   c.result = Dispatch(Make<PptShape>(*s.pres_, ids[i]).get());
                 },
                 {L"Index"}, DISPID_VALUE)
            .Get(L"Count", [](S& s, Call& c) { c.result = static_cast<long>(s.Ids().size()); })
            .Method(L"AddOLEObject",
                    [](S& s, Call& c) {
                      s.TheSlide();
                      // Link is a tristate: msoTrue (-1) or 1 links, 0 embeds.
                      bool link = c.Has(10) && c.Long(10) != 0;
                      // Arguments by position: 0–3 are left, top, width and height (width and
                      // height default to -1, which AddOleObject turns into 200 by 150), 4 is
                      // ClassName used as the ProgID, and 5 is FileName.
                      long id = s.pres_->AddOleObject(s.slide_, c.Double(0, 0), c.Double(1, 0), c.Double(2, -1),
                                                      c.Double(3, -1), c.Text(5, L""), link, c.Text(4, L""));
                      c.result = Dispatch(Make<PptShape>(*s.pres_, id).get());
                    },
                    {L"Left", L"Top", L"Width", L"Height", L"ClassName", L"FileName", L"DisplayAsIcon",
                     L"IconFileName", L"IconIndex", L"IconLabel", L"Link"})
            .Get(L"_NewEnum",
                 [](S& s, Call& c) {
                   // The slide's shapes as they are now; each one's object is made when the walk
                   // reaches it.
                   auto ids = std::make_shared<const std::vector<long>>(s.Ids());
                   // The enumerator owns its copy of the ids and a reference to the presentation,
                   // so shapes added or deleted during the walk do not change what it yields.
                   ComPtr<Presentation> pres = s.pres_;
                   ReturnEnum(
                       c, ids->size(),
                       [pres, ids](std::size_t i) { return Dispatch(Make<PptShape>(*pres, (*ids)[i]).get()); },
                       static_cast<IDispatch*>(&s));
                 },
                 {}, DISPID_NEWENUM)
            .Done();
    return info;
  }

 private:
  // A slide index at or past the count means slides were removed since this object was made; that
  // is reported as a deletion.
  const office::Slide& TheSlide() const {
    pres_->RequireApp();
    if (slide_ >= pres_->Slides().size()) Fail(OFFICE_E_DELETED, L"The slide has been deleted.");
    return pres_->Slides()[slide_];
  }
  // The slide's list as the presentation keeps it (counting the shapes copies nothing).
  const std::vector<long>& Ids() const {
    // Called only for its range check before the cached order is handed out.
    TheSlide();
    return pres_->ShapeIds(slide_);
  }
  ComPtr<Presentation> pres_;
  std::size_t slide_;
};

// SlideIndex is one-based: the slide at index 0 reports 1.
class SlideObject : public Object {
 public:
  SlideObject(Presentation& pres, std::size_t index) : pres_(&pres), index_(index) {}
  const ClassInfo& Info() const override {
    static const ClassInfo& info =
        Members<SlideObject>(L"Slide")
            .Get(L"Shapes", [](SlideObject& s, Call& c) { c.result = Dispatch(Make<PptShapes>(*s.pres_, s.index_).get()); })
            .Get(L"SlideIndex", [](SlideObject& s, Call& c) { c.result = static_cast<long>(s.index_ + 1); })
            .Done();
    return info;
  }

 private:
  ComPtr<Presentation> pres_;
  std::size_t index_;
};

class SlidesObject : public Object {
 public:
  explicit SlidesObject(Presentation& pres) : pres_(&pres) {}
  const ClassInfo& Info() const override {
    using S = SlidesObject;
    static const ClassInfo& info =
        Members<S>(L"Slides")
            .Get(L"Item",
                 [](S& s, Call& c) {
                   // The name callback gives every slide an empty name.
                   std::size_t i = PickIndex(c.Arg(0), s.Count(), [](std::size_t) { return std::wstring(); }, L"slide");
                   c.result = Dispatch(Make<SlideObject>(*s.pres_, i).get());
                 },
                 {L"Index"}, DISPID_VALUE)
            .Get(L"Count", [](S& s, Call& c) { c.result = static_cast<long>(s.Count()); })
            .Get(L"_NewEnum",
                 [](S& s, Call& c) {
                   std::vector<_variant_t> items;
                   // Unlike the shapes enumerator, this one makes every slide object up front, one
                   // per index from 0 to Count()-1.
                   for (std::size_t i = 0; i < s.Count(); ++i) items.push_back(Dispatch(Make<SlideObject>(*s.pres_, i).get()));
                   ReturnEnum(c, std::move(items), static_cast<IDispatch*>(&s));
                 },
                 {}, DISPID_NEWENUM)
            .Done();
    return info;
  }

 private:
  std::size_t Count() const {
    pres_->RequireApp();
    return pres_->Slides().size();
  }
  ComPtr<Presentation> pres_;
};

// Fills in the DocumentCollection template for presentations: the collection and item names used
// in its messages, plus the Open and Add methods.
struct PowerPointPresentationList {
  using App = PowerPointApplication;
  using C = DocumentCollection<PowerPointPresentationList>;
  static constexpr const wchar_t* kName = L"Presentations";
  static constexpr const wchar_t* kItem = L"presentation";
  static void AddMembers(Members<C>& members) {
    members
        .Method(L"Open",
                [](C& p, Call& c) {
                  PowerPointApplication& app = p.Owner();
                  // ReadOnly is argument 1 and WithWindow is argument 3. An omitted WithWindow
                  // opens with a window, and any nonzero value counts as true.
                  bool readOnly = c.Has(1) && c.Long(1) != 0;
                  bool withWindow = !c.Has(3) || c.Long(3) != 0;
                  c.result = Dispatch(app.OpenPath(c.Text(0), readOnly, withWindow).get());
                },
                {L"FileName", L"ReadOnly", L"Untitled", L"WithWindow"})
        .Method(L"Add",
                [](C& p, Call& c) {
                  PowerPointApplication& app = p.Owner();
                  // A new presentation gets a window unless WithWindow is given as 0.
                  c.result = Dispatch(app.NewPresentation(!c.Has(0) || c.Long(0) != 0).get());
                },
                {L"WithWindow"});
  }
};

// Automation booleans: true becomes -1 and false becomes 0.
long Tristate(bool v) { return v ? -1 : 0; }

}  // namespace

// ---- PowerPointApplication --------------------------------------------------------------------------------

PowerPointApplication::PowerPointApplication() : Application(AppKind::PowerPoint) {}

// The event carries the presentation as its only argument.
void PowerPointApplication::FirePresentation(DISPID event, Document* doc) {
  FireEvent(kPowerPointApplicationEventsIid, event, {_variant_t(static_cast<IDispatch*>(doc))});
}

// Documents without a window raise no WindowActivate; the others pass the document and a fresh
// window object.
void PowerPointApplication::OnActivated(Document* doc) {
  if (!doc || !doc->HasWindow()) return;
  ComPtr<IDispatch> window = MakeWindow(*doc);
  FireEvent(kPowerPointApplicationEventsIid, kPowerPointWindowActivate,
            {_variant_t(static_cast<IDispatch*>(doc)), _variant_t(window.get())});
}

ComPtr<Document> PowerPointApplication::OpenPath(const std::wstring& path, bool readOnly, bool withWindow) {
  // OpenDocument receives a factory for an empty Presentation and fills it in; the factory only
  // constructs the object.
  return OpenDocument(path, readOnly, withWindow, [this] { return ComPtr<Document>(Make<Presentation>(*this).get()); });
}

void PowerPointApplication::ShowDocumentWindow(Document& pres, bool shown) { pres.SetHasWindow(shown); }

// NewContent builds the package before AddUntitled registers the presentation, so the collection
// never holds one without content.
ComPtr<Document> PowerPointApplication::NewPresentation(bool withWindow) {
  ComPtr<Presentation> pres = Make<Presentation>(*this);
  pres->NewContent();
  return AddUntitled(ComPtr<Document>(pres.get()), withWindow);
}

// Members reachable from the Application object; Version always reports the same fixed string.
const ClassInfo& PowerPointApplication::Info() const {
  using A = PowerPointApplication;
  static const ClassInfo& info =
      Members<A>(L"Application")
          .Get(L"Name", [](A& a, Call& c) { c.result = a.Name().c_str(); }, {}, DISPID_VALUE)
          .Get(L"Version", [](A&, Call& c) { c.result = L"10.0"; })
          .Prop(L"Visible", [](A& a, Call& c) { c.result = Tristate(a.Visible()); },
                [](A& a, Call& c) { a.SetVisible(c.Long(0) != 0); })
          .Prop(L"WindowState", [](A& a, Call& c) { c.result = static_cast<long>(a.WindowState()); },
                [](A& a, Call& c) { a.SetWindowState(c.Long(0)); })
          .Get(L"Presentations",
               [](A& a, Call& c) { c.result = Dispatch(Make<DocumentCollection<PowerPointPresentationList>>(a).get()); })
          .Get(L"ActivePresentation",
               [](A& a, Call& c) {
                 Document* d = a.ActiveDoc();
                 if (!d) Fail(E_FAIL, L"There is no active presentation.");
                 c.result = Dispatch(d);
               })
          .Get(L"ActiveWindow",
               [](A& a, Call& c) {
                 // ActiveWindow fails both when there is no active presentation and when the
                 // active one has no window.
                 Document* d = a.ActiveDoc();
                 if (!d || !d->HasWindow()) Fail(E_FAIL, L"There is no active window.");
                 c.result = Dispatch(MakeWindow(*d).get());
               })
          .Get(L"Windows", [](A& a, Call& c) { c.result = Dispatch(MakeWindows(a).get()); })
          .Get(L"CommandBars", [](A& a, Call& c) { c.result = Dispatch(a.Bars().get()); })
          .Get(L"FileSearch", [](A& a, Call& c) { c.result = Dispatch(MakeFileSearch(a).get()); })
          .Method(L"Activate", [](A& a, Call&) { a.Activate(); })
          .Method(L"Quit", [](A& a, Call&) { a.Quit(true); })
          .Done();
  return info;
}

// ---- Presentation ------------------------------------------------------------------------------------------

Presentation::Presentation(PowerPointApplication& app) : Document(app) {}

// Builds the smallest package: the main part, one master, one blank layout, a theme, one empty
// slide, and their relationships. The markup names its relationships by id: the main part's rId1
// (master) and rId2 (slide), and the master's rId1 (layout). These match only because each part's
// AddRel calls run in that order, starting from rId1 on a new relationships part.
void Presentation::NewContent() {
  using namespace pptparts;
  package_ = NewPackage();
  mainPart_ = "ppt/presentation.xml";
  std::string ns = kNs;
  package_.SetBytes(mainPart_,
                    std::string(kDecl) + "<p:presentation " + ns + "><p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" "
                    "r:id=\"rId1\"/></p:sldMasterIdLst><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId2\"/></p:sldIdLst>"
                    "<p:sldSz cx=\"9144000\" cy=\"6858000\" type=\"screen4x3\"/><p:notesSz cx=\"6858000\" "
                    "cy=\"9144000\"/></p:presentation>",
                    kPresentationType);
  package_.SetBytes("ppt/slideMasters/slideMaster1.xml",
                    std::string(kDecl) + "<p:sldMaster " + ns + "><p:cSld>" + kEmptyTree + "</p:cSld><p:clrMap "
                    "bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" accent2=\"accent2\" "
                    "accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" hlink=\"hlink\" "
                    "folHlink=\"folHlink\"/><p:sldLayoutIdLst><p:sldLayoutId id=\"2147483649\" r:id=\"rId1\"/>"
                    "</p:sldLayoutIdLst></p:sldMaster>",
                    "application/vnd.openxmlformats-officedocument.presentationml.slideMaster+xml");
  package_.SetBytes("ppt/slideLayouts/slideLayout1.xml",
                    std::string(kDecl) + "<p:sldLayout " + ns + " type=\"blank\" preserve=\"1\"><p:cSld name=\"Blank\">" +
                        kEmptyTree + "</p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>",
                    "application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml");
  package_.SetBytes("ppt/theme/theme1.xml", std::string(kDecl) + kTheme, "application/vnd.openxmlformats-officedocument.theme+xml");
  package_.SetBytes("ppt/slides/slide1.xml",
                    std::string(kDecl) + "<p:sld " + ns + "><p:cSld>" + kEmptyTree +
                        "</p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>",
                    kSlideType);
  // The package-level relationship has the empty source and marks ppt/presentation.xml as the main
  // part that ReadDocumentPackage later looks for.
  package_.AddRel("", ooxml::kOfficeDocument, mainPart_, false);
  package_.AddRel(mainPart_, kMasterRel, "slideMasters/slideMaster1.xml", false);
  package_.AddRel(mainPart_, ooxml::kSlide, "slides/slide1.xml", false);
  package_.AddRel(mainPart_, kThemeRel, "theme/theme1.xml", false);
  package_.AddRel("ppt/slideMasters/slideMaster1.xml", ooxml::kSlideLayout, "../slideLayouts/slideLayout1.xml", false);
  package_.AddRel("ppt/slideMasters/slideMaster1.xml", kThemeRel, "../theme/theme1.xml", false);
  package_.AddRel("ppt/slideLayouts/slideLayout1.xml", kMasterRel, "../slideMasters/slideMaster1.xml", false);
  package_.AddRel("ppt/slides/slide1.xml", ooxml::kSlideLayout, "../slideLayouts/slideLayout1.xml", false);
  // The properties are reset, so nothing from earlier content carries over. ReadSlides then builds
  // the slide and shape state from the fresh XML, just as after Parse.
  props_ = PropertyStore();
  ReadSlides();
  MarkChanged();
}

void Presentation::Parse(const std::string& bytes, const std::wstring& path) {
  // Fails with OFFICE_E_CORRUPT when the package has no main part or its root is not a
  // presentation element. In that case mainPart_ is left as it was.
  package_ = ReadDocumentPackage(bytes, path, "presentation", L"presentation", &mainPart_);
  props_.ReadPackage(package_);
  ReadSlides();
}

// Rebuilds slides_, shapes_ and slideIndex_ from the main part's slide list in list order. An
// entry whose relationship is missing, or whose target part does not exist, is skipped. nextId_ is
// not reset, so ids handed out before a re-read are never reused and old shape objects simply find
// nothing.
void Presentation::ReadSlides() {
  slides_.clear();
  shapes_.clear();
  slideIndex_.clear();
  pugi::xml_node root = package_.Xml(mainPart_).document_element();
  for (pugi::xml_node id : ChildNs(root, kP, "sldIdLst").children()) {
    if (!Is(id, kP, "sldId")) continue;
    std::optional<Relationship> rel = package_.Rel(mainPart_, AttributeNs(id, ooxml::kRelNs, "id").value());
    if (!rel) continue;
    std::string part = Package::Resolve(mainPart_, rel->target);
    if (!package_.Has(part)) continue;
    slideIndex_[part] = slides_.size();
    slides_.emplace_back().part = part;
    // Counts the whole slide once: this sets topNumber to the highest cNvPr id and fills relUses
    // with every prefixed attribute value, before any shape record exists.
    CountMarkup(slides_.back(), package_.Xml(part).document_element(), 1);
    pugi::xml_node tree = ShapeTree(part);
    // Only direct children of p:spTree become shapes, so the members of a group are not listed
    // separately. Its property elements fall to the final continue.
    for (pugi::xml_node n : tree.children()) {
      if (n.type() != pugi::node_element) continue;
      SlideShape s;
      s.slidePart = part;
      s.node = n;
      if (Is(n, kP, "sp")) {
        pugi::xml_node cnv = Descendant(n, kP, "cNvSpPr");
        bool placeholder = static_cast<bool>(Descendant(ChildNs(n, kP, "nvSpPr"), kP, "ph"));
        // A placeholder (nvSpPr holding p:ph) gets 14 even if it is also a text box; otherwise
        // txBox="1" gives 17, and anything else gives 1.
        s.type = placeholder ? 14 : std::string(cnv.attribute("txBox").value()) == "1" ? 17 : 1;
      } else if (Is(n, kP, "pic")) {
        pugi::xml_node nvPr = Descendant(ChildNs(n, kP, "nvPicPr"), kP, "nvPr");
        pugi::xml_node media;
        // The first of a:videoFile, a:audioFile and a:quickTimeFile under nvPr wins. A p14:media
        // element alone also marks the picture as media, but leaves it unlinked with an empty
        // relId.
        for (const char* kind : {"videoFile", "audioFile", "quickTimeFile"})
          if (!media) media = ChildNs(nvPr, kA, kind);
        pugi::xml_node blip = Descendant(ChildNs(n, kP, "blipFill"), kA, "blip");
        if (media || Descendant(nvPr, kP14, "media")) {
          s.type = 16;
          pugi::xml_attribute link = media ? AttributeNs(media, ooxml::kRelNs, "link") : pugi::xml_attribute();
          s.linked = static_cast<bool>(link);
          s.relId = link.value();
        } else if (AttributeNs(blip, ooxml::kRelNs, "link")) {
          s.type = 11;
          s.linked = true;
          s.relId = AttributeNs(blip, ooxml::kRelNs, "link").value();
        } else {
          s.type = 13;
          s.relId = AttributeNs(blip, ooxml::kRelNs, "embed").value();
        }
      } else if (Is(n, kP, "graphicFrame")) {
        pugi::xml_node data = Descendant(n, kA, "graphicData");
        std::string uri = data.attribute("uri").value();
        // An OLE frame is linked when p:oleObj holds a p:link child (10) and embedded otherwise
        // (7). Either way its r:id names the relationship that LinkSource reads.
        if (uri == kOleUri) {
          pugi::xml_node ole = Descendant(data, kP, "oleObj");
          s.linked = static_cast<bool>(Descendant(ole, kP, "link"));
          s.type = s.linked ? 10 : 7;
          s.relId = AttributeNs(ole, ooxml::kRelNs, "id").value();
        } else if (uri.find("/chart") != std::string::npos) {
          s.type = 3;
        } else if (uri.find("/table") != std::string::npos) {
          s.type = 19;
        } else {
          s.type = 1;
        }
      } else if (Is(n, kP, "grpSp")) {
        s.type = 6;
      } else if (Is(n, kP, "cxnSp")) {
        s.type = 9;
      } else {
        continue;  // the group's own properties and anything else
      }
      s.id = nextId_++;
      AddShape(std::move(s));
    }
  }
}

// Every slide part seen by ReadSlides or AddSlide is in slideIndex_, so a miss means the part is
// not a slide of this presentation.
Slide& Presentation::SlideOf(const std::string& part) {
  auto found = slideIndex_.find(part);
  if (found == slideIndex_.end()) Fail(OFFICE_E_DELETED, L"The slide has been deleted.");
  return slides_[found->second];
}

// The slide's cached order is marked stale, not rebuilt; ShapeIds rebuilds it on the next request.
void Presentation::AddShape(SlideShape shape) {
  Slide& slide = SlideOf(shape.slidePart);
  slide.ids.insert(shape.id);
  slide.orderValid = false;
  long id = shape.id;
  shapes_.emplace(id, std::move(shape));
}

// Returns a reference into the slide, which stays valid only until slides_ changes. Its order is
// the iteration order of the slide's id set at rebuild time.
const std::vector<long>& Presentation::ShapeIds(std::size_t index) {
  if (index >= slides_.size()) Fail(OFFICE_E_DELETED, L"The slide has been deleted.");
  Slide& slide = slides_[index];
  if (!slide.orderValid) {
    slide.order.assign(slide.ids.begin(), slide.ids.end());
    slide.orderValid = true;
  }
  return slide.order;
}

// Applies delta (+1 or -1) to relUses for each prefixed attribute value in the subtree, skipping
// xmlns: declarations. Any value that is still used stays counted, and a count that falls to 0 is
// erased. Example: two pictures naming rId3 give 2; deleting one leaves 1 and keeps the
// relationship. topNumber only grows, and only when delta is positive.
void Presentation::CountMarkup(Slide& slide, pugi::xml_node subtree, long delta) {
  auto count = [&](pugi::xml_node n) {
    if (delta > 0 && Is(n, kP, "cNvPr")) slide.topNumber = std::max(slide.topNumber, static_cast<long>(n.attribute("id").as_llong()));
    for (pugi::xml_attribute at : n.attributes()) {
      std::string_view name = at.name();
      if (name.find(':') == std::string_view::npos || name.starts_with("xmlns:")) continue;
      auto it = slide.relUses.try_emplace(at.value(), 0).first;
      it->second += delta;
      if (it->second <= 0) slide.relUses.erase(it);
    }
  };
  // The subtree's own element is counted here; the walk, as Descendant uses it, covers the
  // elements below it.
  if (subtree.type() == pugi::node_element) count(subtree);
  WalkElements(subtree, [&](pugi::xml_node n) {
    count(n);
    return Walk::Into;
  });
}

pugi::xml_node Presentation::ShapeTree(const std::string& slidePart) {
  pugi::xml_node root = package_.Xml(slidePart).document_element();
  return ChildNs(ChildNs(root, kP, "cSld"), kP, "spTree");
}

SlideShape* Presentation::ShapeById(long id) {
  auto found = shapes_.find(id);
  return found == shapes_.end() ? nullptr : &found->second;
}

// Fails with OFFICE_E_CORRUPT when the shape's relationship id is not found on its slide. A
// relative target is resolved against the presentation's folder.
std::wstring Presentation::LinkSource(const SlideShape& shape) {
  if (!shape.linked) Fail(E_FAIL, L"The shape is not linked to a file.");
  std::optional<Relationship> rel = package_.Rel(shape.slidePart, shape.relId);
  if (!rel) Fail(OFFICE_E_CORRUPT, L"The link of a shape in \"" + Name() + L"\" names no relationship.");
  return PathFromTarget(rel->target, Path());
}

void Presentation::SetLinkSource(long id, const std::wstring& path) {
  SlideShape* s = ShapeById(id);
  if (!s) Fail(OFFICE_E_DELETED, L"The shape has been deleted.");
  if (!s->linked) Fail(E_FAIL, L"The shape is not linked to a file.");
  // Only the relationship's target changes; the shape keeps its relId, so relUses needs no update.
  package_.SetRelTarget(s->slidePart, s->relId, FileUrl(path));
  MarkChanged();
}

// Checks only that the linked file exists before marking the presentation changed; the slide
// content itself is left as it is.
void Presentation::UpdateLink(long id) {
  SlideShape* s = ShapeById(id);
  if (!s) Fail(OFFICE_E_DELETED, L"The shape has been deleted.");
  std::wstring source = LinkSource(*s);
  if (!PathFileExists(source))
    Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"The linked file \"" + source + L"\" is not available.");
  MarkChanged();
}

// Offsets and extents are stored in EMUs and divided by 12700 to give points: x="914400" reads as
// 72. A missing element or attribute reads as 0.
void Presentation::Geometry(const SlideShape& shape, double* left, double* top, double* width, double* height) {
  pugi::xml_node xfrm = TransformOf(shape.node);
  pugi::xml_node off = ChildNs(xfrm, kA, "off");
  pugi::xml_node ext = ChildNs(xfrm, kA, "ext");
  *left = off.attribute("x").as_double() / kEmuPerPoint;
  *top = off.attribute("y").as_double() / kEmuPerPoint;
  *width = ext.attribute("cx").as_double() / kEmuPerPoint;
  *height = ext.attribute("cy").as_double() / kEmuPerPoint;
}

namespace {

// The caller passes the qualified tag because a graphic frame uses p:xfrm and a picture uses
// a:xfrm under spPr. Points become EMUs rounded to the nearest unit: 200 points gives 2540000.
void AddTransform(pugi::xml_node parent, const std::string& a, const std::string& tag, double left, double top,
                  double width, double height) {
  pugi::xml_node xfrm = parent.append_child(tag.c_str());
  pugi::xml_node off = xfrm.append_child(Qualified(a, "off").c_str());
  off.append_attribute("x") = static_cast<long long>(std::llround(left * kEmuPerPoint));
  off.append_attribute("y") = static_cast<long long>(std::llround(top * kEmuPerPoint));
  pugi::xml_node ext = xfrm.append_child(Qualified(a, "ext").c_str());
  ext.append_attribute("cx") = static_cast<long long>(std::llround(width * kEmuPerPoint));
  ext.append_attribute("cy") = static_cast<long long>(std::llround(height * kEmuPerPoint));
}

}  // namespace

// Appends an OLE graphic frame to the given slide and returns the new shape's id. All argument
// checks run before the package changes; a width or height of zero or less falls back to 200 or
// 150 points.
long Presentation::AddOleObject(std::size_t slide, double left, double top, double width, double height,
                                const std::wstring& file, bool link, const std::wstring& progId) {
  if (slide >= slides_.size()) Fail(DISP_E_BADINDEX, L"The presentation has no such slide.");
  if (file.empty()) Fail(E_INVALIDARG, L"AddOLEObject needs a file.");
  if (!FileExists(file)) Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"The file \"" + file + L"\" was not found.");
  if (width <= 0) width = 200;
  if (height <= 0) height = 150;
  // An embedded file is read before the slide changes: one that cannot be read changes nothing.
  std::string bytes;
  if (!link) bytes = ReadInsertedFile(file);
  const std::string part = slides_[slide].part;
  // Edit hands out the slide's tree for changes. New elements use the prefixes the root already
  // binds to each namespace, with p, a and r given to PrefixOf as defaults.
  pugi::xml_node root = package_.Edit(part).document_element();
  pugi::xml_node tree = ChildNs(ChildNs(root, kP, "cSld"), kP, "spTree");
  std::string p = PrefixOf(root, kP, "p");
  std::string a = PrefixOf(root, kA, "a");
  std::string r = PrefixOf(root, ooxml::kRelNs, "r");
  std::string relId;
  if (link) {
    // A linked object's relationship targets the file URL directly. An embedded one is copied into
    // the next free ppt/embeddings/oleObjectN.bin, with a default content type for .bin, and named
    // relative to the slide.
    relId = package_.AddRel(part, ooxml::kOleObject, FileUrl(file), true);
  } else {
    std::string embedded = FreePart(package_, "ppt/embeddings/oleObject", ".bin");
    package_.SetDefault("bin", "application/vnd.openxmlformats-officedocument.oleObject");
    package_.SetBytes(embedded, std::move(bytes));
    relId = package_.AddRel(part, ooxml::kOleObject, FromSlide(embedded), false);
  }
  Slide& slideState = SlideOf(part);
  long number = slideState.topNumber + 1;
  pugi::xml_node frame = tree.append_child(Qualified(p, "graphicFrame").c_str());
  pugi::xml_node nv = frame.append_child(Qualified(p, "nvGraphicFramePr").c_str());
  pugi::xml_node cnv = nv.append_child(Qualified(p, "cNvPr").c_str());
  cnv.append_attribute("id") = number;
  cnv.append_attribute("name") = ("Object " + std::to_string(number - 1)).c_str();
  nv.append_child(Qualified(p, "cNvGraphicFramePr").c_str());
  nv.append_child(Qualified(p, "nvPr").c_str());
  AddTransform(frame, a, Qualified(p, "xfrm"), left, top, width, height);
  pugi::xml_node data = frame.append_child(Qualified(a, "graphic").c_str()).append_child(Qualified(a, "graphicData").c_str());
  data.append_attribute("uri") = kOleUri;
  pugi::xml_node ole = data.append_child(Qualified(p, "oleObj").c_str());
  ole.append_attribute("name") = U8(PathFindFileName(file)).c_str();
  ole.append_attribute(Qualified(r, "id").c_str()) = relId.c_str();
  // An empty ClassName falls back to the ProgID registered for the file.
  ole.append_attribute("progId") = U8(progId.empty() ? ProgIdForFile(file) : progId).c_str();
  if (link)
    ole.append_child(Qualified(p, "link").c_str()).append_attribute("updateAutomatic") = "1";
  else
    ole.append_child(Qualified(p, "embed").c_str());
  // Counts the new frame before the record is stored, so its relId enters relUses and a later
  // DeleteShape can tell when the relationship is no longer named.
  CountMarkup(slideState, frame, 1);
  SlideShape s;
  s.id = nextId_++;
  s.slidePart = part;
  s.node = frame;
  s.type = link ? 10 : 7;
  s.relId = relId;
  s.linked = link;
  long id = s.id;
  AddShape(std::move(s));
  MarkChanged();
  return id;
}

// Appends a picture, or with media a video, at the slide's top left and returns its id. Only a
// linked media file may be missing on disk; every other case needs the file to exist.
long Presentation::AddPicture(std::size_t slide, const std::wstring& file, bool link, bool media) {
  if (slide >= slides_.size()) Fail(DISP_E_BADINDEX, L"The presentation has no such slide.");
  if (!link || !media) {
    if (!FileExists(file)) Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"The file \"" + file + L"\" was not found.");
  }
  // An embedded file is read before the slide changes: one that cannot be read changes nothing.
  std::string bytes;
  if (!link) bytes = ReadInsertedFile(file);
  const std::string part = slides_[slide].part;
  pugi::xml_node root = package_.Edit(part).document_element();
  pugi::xml_node tree = ChildNs(ChildNs(root, kP, "cSld"), kP, "spTree");
  std::string p = PrefixOf(root, kP, "p");
  std::string a = PrefixOf(root, kA, "a");
  std::string r = PrefixOf(root, ooxml::kRelNs, "r");
  double width = 100, height = 100;
  if (!media) {
    // Pictures that load are sized at 0.75 of their loaded size: 400 by 300 becomes 300 by 225
    // points. Media, and pictures that fail to load, stay 100 by 100.
    if (auto pic = ui::LoadPicture(file); pic && pic->width > 0) {
      width = pic->width * 0.75;
      height = pic->height * 0.75;
    }
  }
  std::string relId;
  if (link) {
    relId = package_.AddRel(part, media ? ooxml::kVideo : ooxml::kImage, FileUrl(file), true);
  } else {
    // An embedded file goes to ppt/media/mediaN with its own lowercased extension, or .bin when it
    // has none. That extension, without its dot, gets a default content type: video/unknown for
    // media, image/png for .png, and image/bmp for every other picture.
    std::string ext = U8(ToLowerExt(file));
    if (ext.empty()) ext = ".bin";
    std::string stored = FreePart(package_, "ppt/media/media", ext);
    package_.SetDefault(ext.substr(1), media ? "video/unknown" : (ext == ".png" ? "image/png" : "image/bmp"));
    package_.SetBytes(stored, std::move(bytes));
    relId = package_.AddRel(part, media ? ooxml::kVideo : ooxml::kImage, FromSlide(stored), false);
  }
  Slide& slideState = SlideOf(part);
  long number = slideState.topNumber + 1;
  pugi::xml_node pic = tree.append_child(Qualified(p, "pic").c_str());
  pugi::xml_node nv = pic.append_child(Qualified(p, "nvPicPr").c_str());
  pugi::xml_node cnv = nv.append_child(Qualified(p, "cNvPr").c_str());
  cnv.append_attribute("id") = number;
  cnv.append_attribute("name") = U8(PathFindFileName(file)).c_str();
  nv.append_child(Qualified(p, "cNvPicPr").c_str());
  pugi::xml_node nvPr = nv.append_child(Qualified(p, "nvPr").c_str());
  pugi::xml_node fill = pic.append_child(Qualified(p, "blipFill").c_str());
  // For media the relationship id goes on a:videoFile under nvPr and the fill holds no blip; for a
  // picture it goes on the blip. This matches what ReadSlides reads back.
  if (media) {
    nvPr.append_child(Qualified(a, "videoFile").c_str()).append_attribute(Qualified(r, link ? "link" : "embed").c_str()) =
        relId.c_str();
  } else {
    fill.append_child(Qualified(a, "blip").c_str()).append_attribute(Qualified(r, link ? "link" : "embed").c_str()) =
        relId.c_str();
  }
  fill.append_child(Qualified(a, "stretch").c_str()).append_child(Qualified(a, "fillRect").c_str());
  pugi::xml_node sp = pic.append_child(Qualified(p, "spPr").c_str());
  AddTransform(sp, a, Qualified(a, "xfrm"), 0, 0, width, height);
  pugi::xml_node geom = sp.append_child(Qualified(a, "prstGeom").c_str());
  geom.append_attribute("prst") = "rect";
  geom.append_child(Qualified(a, "avLst").c_str());
  CountMarkup(slideState, pic, 1);
  SlideShape s;
  s.id = nextId_++;
  s.slidePart = part;
  s.node = pic;
  // Same type numbers ReadSlides assigns: 16 media, 11 linked picture, 13 embedded picture.
  s.type = media ? 16 : (link ? 11 : 13);
  s.relId = relId;
  s.linked = link;
  long id = s.id;
  AddShape(std::move(s));
  MarkChanged();
  return id;
}

// The part, relId and node are copied first because s points into shapes_, which the erase below
// invalidates. The markup is uncounted while the node still exists to be walked.
void Presentation::DeleteShape(long id) {
  SlideShape* s = ShapeById(id);
  if (!s) Fail(OFFICE_E_DELETED, L"The shape has been deleted.");
  std::string part = s->slidePart;
  std::string relId = s->relId;
  pugi::xml_node node = s->node;
  Slide& slide = SlideOf(part);
  package_.Edit(part);
  CountMarkup(slide, node, -1);
  RemoveNode(node);
  shapes_.erase(id);
  slide.ids.erase(id);
  slide.orderValid = false;
  // The relationship goes too when nothing on the slide names it any more.
  if (!relId.empty() && !slide.relUses.count(relId)) package_.RemoveRel(part, relId);
  MarkChanged();
}

// Adds an empty slide at the end and returns its zero-based index. No shapes are recorded, since
// its tree is empty.
std::size_t Presentation::AddSlide() {
  std::string part = FreePart(package_, "ppt/slides/slide", ".xml");
  using namespace pptparts;
  package_.SetBytes(part,
                    std::string(kDecl) + "<p:sld " + kNs + "><p:cSld>" + kEmptyTree +
                        "</p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>",
                    kSlideType);
  // substr(4) drops "ppt/", giving a target such as "slides/slide2.xml" relative to the main
  // part's folder.
  std::string relId = package_.AddRel(mainPart_, ooxml::kSlide, part.substr(4), false);
  pugi::xml_node root = package_.Edit(mainPart_).document_element();
  std::string p = PrefixOf(root, kP, "p");
  std::string r = PrefixOf(root, ooxml::kRelNs, "r");
  pugi::xml_node list = ChildNs(root, kP, "sldIdLst");
  // A missing slide list is created right after the notes-master list, or else after the master
  // list, or else as the root's first child.
  if (!list) {
    pugi::xml_node after = ChildNs(root, kP, "notesMasterIdLst");
    if (!after) after = ChildNs(root, kP, "sldMasterIdLst");
    list = after ? root.insert_child_after(Qualified(p, "sldIdLst").c_str(), after) : root.prepend_child(Qualified(p, "sldIdLst").c_str());
  }
  // The new id is one above the highest existing one, with a floor of 255: an empty list gives
  // 256, and ids 256 and 300 give 301.
  long top = 255;
  for (pugi::xml_node id : list.children()) top = std::max(top, static_cast<long>(id.attribute("id").as_llong()));
  pugi::xml_node id = list.append_child(Qualified(p, "sldId").c_str());
  id.append_attribute("id") = top + 1;
  id.append_attribute(Qualified(r, "id").c_str()) = relId.c_str();
  // The new slide uses the layout of the first slide (or none when the presentation has none).
  if (!slides_.empty()) {
    // Every layout relationship of the first slide is copied with the same target, which resolves
    // the same way because all slides share one folder.
    for (const Relationship& rel : package_.Rels(slides_.front().part))
      if (rel.type == ooxml::kSlideLayout) package_.AddRel(part, ooxml::kSlideLayout, rel.target, false);
  }
  slideIndex_[part] = slides_.size();
  slides_.emplace_back().part = part;
  CountMarkup(slides_.back(), package_.Xml(part).document_element(), 1);
  MarkChanged();
  return slides_.size() - 1;
}

std::string Presentation::Serialize() {
  return CollectWritten([this](const std::function<bool(std::string_view)>& sink) { return SerializeTo(sink); });
}

bool Presentation::SerializeTo(const std::function<bool(std::string_view)>& sink) {
  props_.WritePackage(package_);
  std::wstring ext = ToLower(PathFindExtension(SaveTarget()));
  const char* type = ext == L".pot" || ext == L".potx" ? kPresentationTemplateType : ext == L".pps" || ext == L".ppsx" ? kShowType
                                                                                                       : kPresentationType;
  package_.SetOverride(mainPart_, type);
  package_.SetFile(SaveTarget());
  return package_.WriteTo(sink);
}

void Presentation::AfterSave() {
  auto* app = static_cast<PowerPointApplication*>(App());
  if (app) app->FirePresentation(kPowerPointPresentationSave, this);
}

// The local reference keeps this presentation alive through the Close event and Document::Close.
void Presentation::Close() {
  auto* app = static_cast<PowerPointApplication*>(App());
  ComPtr<Document> keep(this);
  if (app) app->FirePresentation(kPowerPointPresentationClose, this);
  Document::Close();
}

const ClassInfo& Presentation::Info() const {
  using P = Presentation;
  static const ClassInfo& info =
      Members<P>(L"Presentation")
          .Get(L"Name", [](P& p, Call& c) { c.result = p.Name().c_str(); }, {}, DISPID_VALUE)
          .Get(L"FullName", [](P& p, Call& c) { c.result = p.HasFile() ? p.FullName().c_str() : p.Name().c_str(); })
          .Get(L"Path", [](P& p, Call& c) { c.result = p.Path().c_str(); })
          .Prop(L"Saved", [](P& p, Call& c) { c.result = Tristate(p.Saved()); },
                [](P& p, Call& c) { p.SetSaved(c.Long(0) != 0); })
          .Get(L"ReadOnly", [](P& p, Call& c) { c.result = Tristate(p.ReadOnly()); })
          .Method(L"Save", [](P& p, Call&) { p.Save(); })
          .Method(L"SaveAs", [](P& p, Call& c) { p.SaveAs(c.Text(0)); }, {L"FileName", L"FileFormat", L"EmbedTrueTypeFonts"})
          .Method(L"Close",
                  [](P& p, Call&) {
                    // Holds its own reference before RequireApp and Close, so the object outlives
                    // its own closing.
                    ComPtr<P> keep(&p);
                    p.RequireApp();
                    p.Close();  // PowerPoint closes without asking
                  })
          .Get(L"Slides", [](P& p, Call& c) { c.result = Dispatch(Make<SlidesObject>(p).get()); })
          .Get(L"CustomDocumentProperties", [](P& p, Call& c) { c.result = Dispatch(MakeDocumentProperties(p, false).get()); })
          .Get(L"BuiltInDocumentProperties", [](P& p, Call& c) { c.result = Dispatch(MakeDocumentProperties(p, true).get()); })
          .Done();
  return info;
}

// Hands out the application as its Application base, the form that generic callers use.
ComPtr<Application> NewPowerPointApplication() { return ComPtr<Application>(Make<PowerPointApplication>().get()); }

}  // namespace office
