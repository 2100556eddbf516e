// What a Word document holds that the stand-in models inside its main part: linked and embedded
// objects and pictures (floating and inline), fields, and sections with headers and footers.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>

#include "Platform/Office/Application.h"
#include "Platform/Office/Links.h"
#include "Platform/Office/PartXml.h"
#include "Platform/Office/Word.h"
#include "Platform/OleAuto/Locale.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/Clipboard.h"
#include "Platform/Win/File.h"
#include "Platform/Win/LastError.h"
#include "Platform/Win/Path.h"

namespace office {

namespace {

using namespace part_xml;

// Reads and edits the embedded and linked objects, pictures, fields, sections, headers and footers
// of a Word main part, and offers them as automation objects: Shapes, Shape, Fields, Range,
// Sections, Section, HeadersFooters and HeaderFooter. ReadShapes walks the main part once to fill
// shapes_, and InsertObject appends to both the XML and that list; each shape gets the next id
// from nextId_, and every change to the list bumps shapesChange_ so that ShapeRefs rebuilds its
// cached lists. Automation objects keep only the document and an {id, position} ref, and resolve
// it on every call through ShapeAt. Fields are counted and recomputed one part at a time. Headers
// and footers are found by walking the body's section properties back from a section.
constexpr char kV[] = "urn:schemas-microsoft-com:vml";
constexpr char kO[] = "urn:schemas-microsoft-com:office:office";
constexpr char kWp[] = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr char kPic[] = "http://schemas.openxmlformats.org/drawingml/2006/picture";
// Content types given as overrides to the header and footer parts that AddHeader creates.
constexpr char kHeaderType[] = "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml";
constexpr char kFooterType[] = "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml";

// A new paragraph of a story goes before the story's own section properties, which close the body
// (after every paragraph and table): only the last element is looked at, so that adding paragraph
// after paragraph does not walk the whole story each time.
pugi::xml_node AppendParagraph(pugi::xml_node story, const std::string& w) {
  // Trailing whitespace text or comments can follow the last element, so non-element nodes are
  // skipped backwards first.
  pugi::xml_node last = story.last_child();
  while (last && last.type() != pugi::node_element) last = last.previous_sibling();
  const std::string name = Qualified(w, "p");
  // Example: a body [p, tbl, sectPr] gets the new paragraph between tbl and sectPr. A header story
  // of paragraphs only gets it at the end.
  return last && Is(last, kW, "sectPr") ? story.insert_child_before(name.c_str(), last) : story.append_child(name.c_str());
}

// "width:120pt;height:40.5pt;position:absolute" into its values.
double StyleNumber(const std::string& style, const char* key, double fallback) {
  // The first place the key appears is taken, then the next colon after it. Example: for
  // "width:120pt;height:40.5pt" and key "height", the text after the colon is "40.5pt", and
  // std::stod stops at "pt" and gives 40.5.
  std::size_t at = style.find(key);
  if (at == std::string::npos) return fallback;
  at = style.find(':', at);
  if (at == std::string::npos) return fallback;
  try {
    return std::stod(style.substr(at + 1));
  } catch (...) {
    return fallback;
  }
}

std::string Points(double v) {
  char buf[40];
  // As "%g" writes it: six significant digits.
  const std::to_chars_result end = std::to_chars(buf, buf + sizeof buf - 2, v, std::chars_format::general, 6);
  return std::string(buf, end.ptr) + "pt";
}

std::string ImageContentType(const std::wstring& ext) {
  // The match ignores case. Any other extension, the empty one included, maps to image/bmp, which
  // agrees with the ".bmp" name InsertObject gives a file without an extension.
  std::wstring e = ToLower(ext);
  if (e == L".png") return "image/png";
  if (e == L".jpg" || e == L".jpeg") return "image/jpeg";
  if (e == L".gif") return "image/gif";
  if (e == L".emf") return "image/x-emf";
  if (e == L".wmf") return "image/x-wmf";
  return "image/bmp";
}

// The text of a field's first argument: a word, or a quoted text.
std::wstring FieldArgument(const std::wstring& rest) {
  std::size_t i = 0;
  while (i < rest.size() && iswspace(rest[i])) ++i;
  // Example: for ` "Client Name" \* MERGEFORMAT` the result is `Client Name`. A quote that is
  // never closed takes the rest of the text. Empty or all-space input gives an empty string.
  if (i < rest.size() && rest[i] == L'"') {
    std::size_t end = rest.find(L'"', i + 1);
    return rest.substr(i + 1, end == std::wstring::npos ? std::wstring::npos : end - i - 1);
  }
  std::size_t end = i;
  while (end < rest.size() && !iswspace(rest[end])) ++end;
  // Example: for ` Title \* Upper` the result is `Title`.
  return rest.substr(i, end - i);
}

void SetRunText(pugi::xml_node run, const std::string& text) {
  pugi::xml_node t;
  // When a run holds several w:t elements, the last one is reused and the others keep their text.
  for (pugi::xml_node c : run.children())
    if (Is(c, kW, "t")) t = c;
  std::string prefix = PrefixOf(run, kW, "w");
  if (!t) t = run.append_child(Qualified(prefix, "t").c_str());
  RemoveChildren(t);
  // Empty text leaves an empty w:t rather than removing it, so the run still has a text element to
  // write into later.
  if (!text.empty()) t.append_child(pugi::node_pcdata).set_value(text.c_str());
  // The preserve flag keeps leading and trailing spaces of field results when the part is read
  // again.
  if (!t.attribute("xml:space")) t.append_attribute("xml:space") = "preserve";
}

}  // namespace

// ---- shapes -------------------------------------------------------------------------------------------------

void WordDocument::ReadShapes() {
  // Ids continue from nextId_ rather than starting over, so a ref held from before a re-read finds
  // no shape and is reported as deleted. The bump of shapesChange_ makes cached ref lists stale.
  shapes_.clear();
  ++shapesChange_;
  pugi::xml_node root = package_.Xml(mainPart_).document_element();
  WalkElements(root, [&](pugi::xml_node c) {
    // Walk::Over below keeps anything nested in an object from being seen as a second shape. An
    // object without o:OLEObject is skipped whole.
    if (Is(c, kW, "object")) {
      pugi::xml_node ole = Descendant(c, kO, "OLEObject");
      if (!ole) return Walk::Over;
      WordShape s;
      s.id = nextId_++;
      s.node = c;
      s.linked = std::string(ole.attribute("Type").value()) == "Link";
      s.relId = AttributeNs(ole, ooxml::kRelNs, "id").value();
      // Without a v:shape the style is empty, so the object counts as inline at the default 100 by
      // 100 with no offset.
      pugi::xml_node vshape = Descendant(c, kV, "shape");
      std::string style = vshape.attribute("style").value();
      s.floating = style.find("position:absolute") != std::string::npos;
      s.width = StyleNumber(style, "width", 100);
      s.height = StyleNumber(style, "height", 100);
      s.left = StyleNumber(style, "margin-left", 0);
      s.top = StyleNumber(style, "margin-top", 0);
      // These are the same type codes InsertObject assigns, so read and inserted shapes report
      // alike.
      s.type = s.floating ? (s.linked ? 10 : 7) : (s.linked ? 2 : 1);
      shapes_.push_back(s);
      return Walk::Over;
    }
    if (Is(c, kW, "drawing")) {
      // wp:anchor marks a floating drawing and wp:inline an inline one. A drawing with neither, or
      // with no a:blip (not a picture), is skipped.
      pugi::xml_node frame = ChildNs(c, kWp, "anchor");
      bool floating = static_cast<bool>(frame);
      if (!frame) frame = ChildNs(c, kWp, "inline");
      pugi::xml_node blip = Descendant(c, kA, "blip");
      if (!frame || !blip) return Walk::Over;
      WordShape s;
      s.id = nextId_++;
      s.node = c;
      s.floating = floating;
      pugi::xml_attribute link = AttributeNs(blip, ooxml::kRelNs, "link");
      pugi::xml_attribute embed = AttributeNs(blip, ooxml::kRelNs, "embed");
      s.linked = static_cast<bool>(link);
      // When a blip has both attributes, the link wins and the shape counts as linked.
      s.relId = link ? link.value() : embed.value();
      pugi::xml_node extent = ChildNs(frame, kWp, "extent");
      // Extents are in EMU and are divided by kEmuPerPoint into points. A missing cx or cy gives
      // 100 points. Drawings keep no left or top offset here.
      s.width = extent.attribute("cx").as_double(100 * kEmuPerPoint) / kEmuPerPoint;
      s.height = extent.attribute("cy").as_double(100 * kEmuPerPoint) / kEmuPerPoint;
      s.type = floating ? (s.linked ? 11 : 13) : (s.linked ? 4 : 3);
      shapes_.push_back(s);
      return Walk::Over;
    }
    // Other elements are entered, so objects inside tables, text boxes and similar containers are
    // found too.
    return Walk::Into;
  });
}

std::shared_ptr<const std::vector<WordShapeRef>> WordDocument::ShapeRefs(bool inlineShapes) {
  // Slot 0 caches the floating shapes and slot 1 the inline ones. Each list is stamped with the
  // shapesChange_ it was built at.
  const int kind = inlineShapes ? 1 : 0;
  if (!shapeRefs_[kind] || shapeRefsMadeAt_[kind] != shapesChange_) {
    auto refs = std::make_shared<std::vector<WordShapeRef>>();
    for (std::size_t i = 0; i < shapes_.size(); ++i)
      if (shapes_[i].floating != inlineShapes) refs->push_back(WordShapeRef{shapes_[i].id, i});
    // A new vector replaces the old one rather than changing it, so callers still holding the old
    // shared list, such as a running enumeration, keep a valid snapshot.
    shapeRefs_[kind] = std::move(refs);
    shapeRefsMadeAt_[kind] = shapesChange_;
  }
  return shapeRefs_[kind];
}

WordShape* WordDocument::ShapeAt(const WordShapeRef& ref) {
  // The stored position is tried first. If the list was re-read or changed and the id no longer
  // sits there, ShapeAt falls back to a search by id, and the result is null once the shape is
  // gone.
  if (ref.at < shapes_.size() && shapes_[ref.at].id == ref.id) return &shapes_[ref.at];
  return ShapeById(ref.id);
}

WordShape* WordDocument::ShapeById(long id) {
  // The list is sorted by id: shapes are only ever appended (read in document order after the
  // list was emptied, or inserted), each with the next of the document's ids, which only grow;
  // none is taken out but by emptying the whole list.
  auto found = std::lower_bound(shapes_.begin(), shapes_.end(), id,
                                [](const WordShape& s, long wanted) { return s.id < wanted; });
  // Null here is what callers turn into OFFICE_E_DELETED.
  return found != shapes_.end() && found->id == id ? &*found : nullptr;
}

std::wstring WordDocument::LinkSource(WordShape& shape) {
  if (!shape.linked) Fail(E_FAIL, L"The object is not linked to a file.");
  // The relationship is looked up by its id once, and read in place while it stays.
  const std::uint64_t generation = package_.RelsGeneration();
  if (!shape.rel || shape.relAt != generation) {
    shape.rel = package_.RelNode(mainPart_, shape.relId);
    shape.relAt = generation;
  }
  if (!shape.rel) Fail(OFFICE_E_CORRUPT, L"The link of an object in \"" + Name() + L"\" names no relationship.");
  // The Target is turned into a path with the document's own path given as base.
  return PathFromTarget(shape.rel.attribute("Target").value(), Path());
}

void WordDocument::SetLinkSource(long id, const std::wstring& path) {
  WordShape* s = ShapeById(id);
  // The checks run in this order: deleted shape, then an object that is not linked, then an empty
  // path. Only after all of them pass is the relationship rewritten.
  if (!s) Fail(OFFICE_E_DELETED, L"The shape has been deleted.");
  if (!s->linked) Fail(E_FAIL, L"The object is not linked to a file.");
  if (path.empty()) Fail(E_INVALIDARG, L"A link needs a source file.");
  // The existing relationship is rewritten in place, so the relId in the shape and in the XML
  // stays valid.
  package_.SetRelTarget(mainPart_, s->relId, FileUrl(path));
  MarkChanged();
}

void WordDocument::UpdateLink(long id) {
  WordShape* s = ShapeById(id);
  if (!s) Fail(OFFICE_E_DELETED, L"The shape has been deleted.");
  std::wstring source = LinkSource(*s);
  // An update checks only that the source file exists and counts it in linkUpdates_. Nothing is
  // read from the file.
  if (!PathFileExists(source))
    Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"The linked file \"" + source + L"\" is not available.");
  ++linkUpdates_;
  MarkChanged();
}

long WordDocument::InsertObject(const std::wstring& file, bool link, bool floating, bool picture) {
  // The file is read before anything changes (once: a picture's own bytes tell its size), so that
  // one that cannot be read changes nothing.
  double width = 100, height = 100;
  std::optional<ui::Picture> pic = picture ? ui::LoadPicture(file) : std::nullopt;
  if (pic && pic->width > 0 && pic->height > 0) {
    // Pixels become points at three quarters. Example: a 200 by 80 pixel picture is inserted at
    // 150 by 60 points. A picture that cannot be loaded keeps 100 by 100.
    width = pic->width * 0.75;
    height = pic->height * 0.75;
  }
  std::string bytes;
  if (!link) {
    if (pic) {
      // The loaded picture's bytes are reused. A picture file that LoadPicture cannot read falls
      // to the else branch and is embedded as raw file bytes.
      bytes = std::move(pic->bytes);
    } else {
      if (!FileExists(file)) Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"The file \"" + file + L"\" was not found.");
      bytes = ReadInsertedFile(file);
    }
  } else if (picture && !pic && !FileExists(file)) {
    Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"The file \"" + file + L"\" was not found.");
  }
  pugi::xml_document& doc = package_.Edit(mainPart_);
  pugi::xml_node root = doc.document_element();
  pugi::xml_node body = ChildNs(root, kW, "body");
  if (!body) Fail(OFFICE_E_CORRUPT, L"The document has no body.");
  std::string w = PrefixOf(root, kW, "w");
  std::string r = PrefixOf(root, ooxml::kRelNs, "r");
  // Each insertion adds its own paragraph, placed before the body's closing sectPr.
  pugi::xml_node p = AppendParagraph(body, w);
  pugi::xml_node run = p.append_child(Qualified(w, "r").c_str());
  std::wstring name = PathFindFileName(file);
  std::string relId;
  if (link) {
    // A link points the relationship at the file's URL. Embedding below copies the bytes into a
    // new part and points at it by a path relative to the main part.
    relId = package_.AddRel(mainPart_, picture ? ooxml::kImage : ooxml::kOleObject, FileUrl(file), true);
  } else {
    std::string part;
    if (picture) {
      std::string ext = U8(ToLower(PathFindExtension(file)));
      // Example: "photo.JPG" gives ".jpg", a free name under word/media/image ending in .jpg, and
      // the default "jpg" mapped to image/jpeg. A file without an extension is stored as ".bmp".
      if (ext.empty()) ext = ".bmp";
      part = FreePart(package_, "word/media/image", ext);
      // The default content type is keyed by the extension without its dot.
      package_.SetDefault(ext.substr(1), ImageContentType(PathFindExtension(file)));
      package_.SetBytes(part, std::move(bytes));
      relId = package_.AddRel(mainPart_, ooxml::kImage, RelativeTarget(mainPart_, part), false);
    } else {
      part = FreePart(package_, "word/embeddings/oleObject", ".bin");
      package_.SetDefault("bin", "application/vnd.openxmlformats-officedocument.oleObject");
      package_.SetBytes(part, std::move(bytes));
      relId = package_.AddRel(mainPart_, ooxml::kOleObject, RelativeTarget(mainPart_, part), false);
    }
  }
  // Example: with three shapes listed, the number is 1028, giving the VML id "_x0000_i1028" or the
  // drawing name "Picture 1028".
  long shapeNumber = 1025 + static_cast<long>(shapes_.size());
  WordShape s;
  // nextId_ is above every id already listed, so the push_back below keeps shapes_ sorted by id as
  // ShapeById requires.
  s.id = nextId_++;
  s.floating = floating;
  s.linked = link;
  s.relId = relId;
  s.width = width;
  s.height = height;
  if (!picture) {
    std::string v = PrefixOf(root, kV, "v");
    std::string o = PrefixOf(root, kO, "o");
    pugi::xml_node object = run.append_child(Qualified(w, "object").c_str());
    std::string shapeId = "_x0000_i" + std::to_string(shapeNumber);
    pugi::xml_node vshape = object.append_child(Qualified(v, "shape").c_str());
    vshape.append_attribute("id") = shapeId.c_str();
    vshape.append_attribute("type") = "#_x0000_t75";
    // Floating objects are placed at offset 0,0. Inline ones carry only their size. ReadShapes
    // parses this same style back. Example: 150 by 60 gives "width:150pt;height:60pt".
    std::string style = floating ? "position:absolute;margin-left:0;margin-top:0;" : "";
    style += "width:" + Points(width) + ";height:" + Points(height);
    vshape.append_attribute("style") = style.c_str();
    vshape.append_attribute(Qualified(o, "ole").c_str()) = "";
    pugi::xml_node ole = object.append_child(Qualified(o, "OLEObject").c_str());
    // ReadShapes decides linked against embedded from this Type value.
    ole.append_attribute("Type") = link ? "Link" : "Embed";
    ole.append_attribute("ProgID") = U8(ProgIdForFile(file)).c_str();
    ole.append_attribute("ShapeID") = shapeId.c_str();
    ole.append_attribute("DrawAspect") = "Content";
    ole.append_attribute(Qualified(r, "id").c_str()) = relId.c_str();
    if (link) {
      ole.append_attribute("UpdateMode") = "Always";
      ole.append_child(Qualified(o, "LinkType").c_str()).text().set("EnhancedMetaFile");
      ole.append_child(Qualified(o, "LockedField").c_str()).text().set("false");
    }
    s.node = object;
    s.type = floating ? (link ? 10 : 7) : (link ? 2 : 1);
  } else {
    std::string wp = PrefixOf(root, kWp, "wp");
    std::string a = PrefixOf(root, kA, "a");
    std::string pic = PrefixOf(root, kPic, "pic");
    pugi::xml_node drawing = run.append_child(Qualified(w, "drawing").c_str());
    pugi::xml_node frame = drawing.append_child(Qualified(wp, floating ? "anchor" : "inline").c_str());
    for (const char* d : {"distT", "distB", "distL", "distR"}) frame.append_attribute(d) = "0";
    long long cx = std::llround(width * kEmuPerPoint), cy = std::llround(height * kEmuPerPoint);
    // Floating pictures get the wp:anchor attributes and children first. Children are appended in
    // the order the wordprocessingDrawing schema lists them: position, extent, wrap, docPr,
    // graphic.
    if (floating) {
      frame.append_attribute("simplePos") = "0";
      frame.append_attribute("relativeHeight") = "1";
      frame.append_attribute("behindDoc") = "0";
      frame.append_attribute("locked") = "0";
      frame.append_attribute("layoutInCell") = "1";
      frame.append_attribute("allowOverlap") = "1";
      pugi::xml_node simple = frame.append_child(Qualified(wp, "simplePos").c_str());
      simple.append_attribute("x") = "0";
      simple.append_attribute("y") = "0";
      pugi::xml_node h = frame.append_child(Qualified(wp, "positionH").c_str());
      h.append_attribute("relativeFrom") = "column";
      h.append_child(Qualified(wp, "posOffset").c_str()).text().set("0");
      pugi::xml_node vpos = frame.append_child(Qualified(wp, "positionV").c_str());
      vpos.append_attribute("relativeFrom") = "paragraph";
      vpos.append_child(Qualified(wp, "posOffset").c_str()).text().set("0");
    }
    pugi::xml_node extent = frame.append_child(Qualified(wp, "extent").c_str());
    // The same cx and cy go to wp:extent and a:ext below, so the frame and the picture agree.
    // ReadShapes reads its size from wp:extent.
    extent.append_attribute("cx") = cx;
    extent.append_attribute("cy") = cy;
    if (floating) frame.append_child(Qualified(wp, "wrapNone").c_str());
    pugi::xml_node docPr = frame.append_child(Qualified(wp, "docPr").c_str());
    docPr.append_attribute("id") = shapeNumber;
    docPr.append_attribute("name") = ("Picture " + std::to_string(shapeNumber)).c_str();
    pugi::xml_node graphic = frame.append_child(Qualified(a, "graphic").c_str());
    pugi::xml_node data = graphic.append_child(Qualified(a, "graphicData").c_str());
    data.append_attribute("uri") = kPic;
    pugi::xml_node picture = data.append_child(Qualified(pic, "pic").c_str());
    pugi::xml_node nv = picture.append_child(Qualified(pic, "nvPicPr").c_str());
    pugi::xml_node cnv = nv.append_child(Qualified(pic, "cNvPr").c_str());
    cnv.append_attribute("id") = 0;
    cnv.append_attribute("name") = U8(name).c_str();
    nv.append_child(Qualified(pic, "cNvPicPr").c_str());
    pugi::xml_node fill = picture.append_child(Qualified(pic, "blipFill").c_str());
    pugi::xml_node blip = fill.append_child(Qualified(a, "blip").c_str());
    // r:link or r:embed is what ReadShapes later uses to tell linked from embedded pictures.
    blip.append_attribute(Qualified(r, link ? "link" : "embed").c_str()) = relId.c_str();
    fill.append_child(Qualified(a, "stretch").c_str()).append_child(Qualified(a, "fillRect").c_str());
    pugi::xml_node sp = picture.append_child(Qualified(pic, "spPr").c_str());
    pugi::xml_node xfrm = sp.append_child(Qualified(a, "xfrm").c_str());
    pugi::xml_node off = xfrm.append_child(Qualified(a, "off").c_str());
    off.append_attribute("x") = "0";
    off.append_attribute("y") = "0";
    pugi::xml_node ext = xfrm.append_child(Qualified(a, "ext").c_str());
    ext.append_attribute("cx") = cx;
    ext.append_attribute("cy") = cy;
    pugi::xml_node geom = sp.append_child(Qualified(a, "prstGeom").c_str());
    geom.append_attribute("prst") = "rect";
    geom.append_child(Qualified(a, "avLst").c_str());
    s.node = drawing;
    s.type = floating ? (link ? 11 : 13) : (link ? 4 : 3);
  }
  shapes_.push_back(s);
  // The bump makes the next ShapeRefs call rebuild its lists, so Shapes collections see the new
  // shape.
  ++shapesChange_;
  MarkChanged();
  return s.id;
}

namespace {

class WordShapeObject : public Object {
 public:
  WordShapeObject(WordDocument& doc, const WordShapeRef& ref) : doc_(&doc), ref_(ref) {}
  const ClassInfo& Info() const override {
    using S = WordShapeObject;
    // Every property resolves the shape again through Shape(), so a shape gone from the list fails
    // with OFFICE_E_DELETED instead of reading stale data.
    static const ClassInfo& info =
        Members<S>(L"Shape")
            .Get(L"Type", [](S& s, Call& c) { c.result = static_cast<long>(s.Shape().type); })
            .Get(L"Width", [](S& s, Call& c) { c.result = s.Shape().width; })
            .Get(L"Height", [](S& s, Call& c) { c.result = s.Shape().height; })
            .Get(L"Left", [](S& s, Call& c) { c.result = s.Shape().left; })
            .Get(L"Top", [](S& s, Call& c) { c.result = s.Shape().top; })
            .Get(L"LinkFormat",
                 [](S& s, Call& c) {
                   // Unlinked shapes refuse LinkFormat up front. The getter, setter and update
                   // calls below each check the document again when they run.
                   if (!s.Shape().linked) Fail(E_FAIL, L"The shape is not linked to a file.");
                   // The link format keeps this shape object, and with it the document; it fails
                   // once the document is closed.
                   S* shape = &s;
                   LinkAccess access{[shape] { return shape->Source(); },
                                     [shape](const std::wstring& path) {
                                       shape->doc_->CheckAlive();
                                       shape->doc_->SetLinkSource(shape->ref_.id, path);
                                     },
                                     [shape] {
                                       shape->doc_->CheckAlive();
                                       shape->doc_->UpdateLink(shape->ref_.id);
                                     }};
                   // The three callbacks go to MakeLinkFormat together with this shape object.
                   c.result = Dispatch(MakeLinkFormat(s, std::move(access)).get());
                 })
            .Done();
    return info;
  }

 private:
  WordShape& Shape() const {
    // RequireApp is checked before the lookup, and ShapeAt handles a ref whose position has moved.
    doc_->RequireApp();
    WordShape* s = doc_->ShapeAt(ref_);
    if (!s) Fail(OFFICE_E_DELETED, L"The shape has been deleted.");
    return *s;
  }
  std::wstring Source() const {
    // CheckAlive here, unlike RequireApp in Shape(), is the same check the setter and update
    // callbacks run.
    doc_->CheckAlive();
    WordShape* s = doc_->ShapeAt(ref_);
    if (!s) Fail(OFFICE_E_DELETED, L"The shape has been deleted.");
    return doc_->LinkSource(*s);
  }
  ComPtr<WordDocument> doc_;
  // The ref holds the shape's id and its position in shapes_ at the time the ref was listed.
  WordShapeRef ref_;
};

class WordShapes : public Object {
 public:
  // inline_ chooses which of the two cached lists of ShapeRefs this collection shows.
  WordShapes(WordDocument& doc, bool inlineShapes) : doc_(&doc), inline_(inlineShapes) {}
  const ClassInfo& Info() const override {
    using S = WordShapes;
    static const ClassInfo& info =
        Members<S>(L"Shapes")
            .Get(L"Item",
                 [](S& s, Call& c) {
                   std::shared_ptr<const std::vector<WordShapeRef>> refs = s.Refs();
                   // Shapes have no names here, so the name lookup given to PickIndex returns an
                   // empty string for each one.
                   std::size_t i =
                       PickIndex(c.Arg(0), refs->size(), [](std::size_t) { return std::wstring(); }, L"shape");
                   c.result = Dispatch(Make<WordShapeObject>(*s.doc_, (*refs)[i]).get());
                 },
                 {L"Index"}, DISPID_VALUE)
            .Get(L"Count", [](S& s, Call& c) { c.result = static_cast<long>(s.Refs()->size()); })
            .Get(L"_NewEnum",
                 [](S& s, Call& c) {
                   // The shapes as they are now; each one's object is made when the walk reaches it.
                   std::shared_ptr<const std::vector<WordShapeRef>> refs = s.Refs();
                   const std::size_t count = refs->size();
                   // The document and the shared list are captured by value, so the enumeration
                   // outlives this call and keeps its list even after new shapes are inserted.
                   ComPtr<WordDocument> doc = s.doc_;
                   ReturnEnum(
                       c, count,
                       [doc, refs](std::size_t i) { return Dispatch(Make<WordShapeObject>(*doc, (*refs)[i]).get()); },
                       static_cast<IDispatch*>(&s));
                 },
                 {}, DISPID_NEWENUM)
            .Done();
    return info;
  }

 private:
  std::shared_ptr<const std::vector<WordShapeRef>> Refs() const {
    doc_->RequireApp();
    return doc_->ShapeRefs(inline_);
  }
  ComPtr<WordDocument> doc_;
  bool inline_;
};

}  // namespace

ComPtr<IDispatch> MakeWordShapes(WordDocument& doc, bool inlineShapes) {
  return ComPtr<IDispatch>(Make<WordShapes>(doc, inlineShapes).get());
}

// ---- fields -------------------------------------------------------------------------------------------------

std::wstring WordDocument::FieldValue(const std::wstring& instruction, bool* known) {
  // The first word names the field type, compared in upper case. The text after it is the
  // argument. Example: ` DOCVARIABLE "Client" \* MERGEFORMAT ` gives the type DOCVARIABLE and the
  // name Client.
  std::size_t i = 0;
  while (i < instruction.size() && iswspace(instruction[i])) ++i;
  std::size_t end = i;
  while (end < instruction.size() && !iswspace(instruction[end])) ++end;
  std::wstring type = ToUpper(instruction.substr(i, end - i));
  std::wstring rest = instruction.substr(end);
  *known = true;
  if (type == L"DOCVARIABLE") {
    std::wstring name = FieldArgument(rest);
    // Names match without regard to case. The first matching variable wins.
    for (const Variable& v : variables_)
      if (EqualsNoCase(v.name, name)) return v.value;
    return L"Error! No document variable supplied.";
  }
  if (type == L"DOCPROPERTY") {
    std::wstring name = FieldArgument(rest);
    // Built-in properties come first, so a custom property with a built-in's name is never shown.
    long b = PropertyStore::BuiltInIndex(name);
    if (b >= 0) {
      const _variant_t& v = props_.BuiltIn(static_cast<std::size_t>(b));
      // Date properties are shown as short dates in the user's locale. Other built-ins use the
      // store's own text.
      if (v.vt == VT_DATE) return FormatShortDate(v.date, UserLocale());
      return props_.BuiltInText(name);
    }
    if (const CustomProperty* p = props_.FindCustom(name, false)) {
      _variant_t text;
      if (p->value.vt == VT_DATE) return FormatShortDate(p->value.date, UserLocale());
      // VARIANT_ALPHABOOL writes booleans as words. A value that cannot become text gives an empty
      // result rather than an error.
      if (SUCCEEDED(VariantChangeType(&text, &p->value, VARIANT_ALPHABOOL, VT_BSTR))) return BstrToWstring(text.bstrVal);
      return {};
    }
    return L"Error! Unknown document property name.";
  }
  if (type == L"FILENAME") {
    // The \p switch is found anywhere in the argument, in either case. A document that has no file
    // shows its Name even with \p.
    bool withPath = ToUpper(rest).find(L"\\P") != std::wstring::npos;
    return withPath && HasFile() ? FullName() : Name();
  }
  *known = false;
  return {};
}

std::size_t WordDocument::CountFields(const std::string& part) {
  // An empty part name, such as the one HeaderPart returns for a missing header, counts as no
  // fields.
  if (part.empty() || !package_.Has(part)) return 0;
  std::size_t count = 0;
  WalkElements(package_.Xml(part).document_element(), [&](pugi::xml_node c) {
    if (Is(c, kW, "fldSimple")) ++count;
    // A complex field counts once, at its begin mark. Nested fields count each on their own.
    if (Is(c, kW, "fldChar") && std::string(AttributeNs(c, kW, "fldCharType").value()) == "begin") ++count;
    return Walk::Into;
  });
  return count;
}

void WordDocument::UpdateFields(const std::string& part) {
  if (part.empty() || !package_.Has(part)) return;
  pugi::xml_node root = package_.Edit(part).document_element();
  std::string w = PrefixOf(root, kW, "w");
  bool changed = false;
  // Simple fields: their result becomes one run with the new text, formatted as the first one was.
  std::vector<pugi::xml_node> simple;
  WalkElements(root, [&](pugi::xml_node c) {
    if (Is(c, kW, "fldSimple")) simple.push_back(c);
    return Walk::Into;
  });
  // Last first: a field nested in another is rewritten before the outer field's new result
  // replaces (and frees) it, so no field is touched after it is gone.
  for (auto it = simple.rbegin(); it != simple.rend(); ++it) {
    pugi::xml_node f = *it;
    bool known = false;
    std::wstring value = FieldValue(W(AttributeNs(f, kW, "instr").value()), &known);
    if (!known) continue;
    pugi::xml_node firstRun = ChildNs(f, kW, "r");
    // The first run's formatting is copied into a separate document before RemoveChildren frees
    // the original.
    pugi::xml_document keep;
    pugi::xml_node rPr = firstRun ? ChildNs(firstRun, kW, "rPr") : pugi::xml_node();
    if (rPr) keep.append_copy(rPr);
    RemoveChildren(f);
    pugi::xml_node run = f.append_child(Qualified(w, "r").c_str());
    if (keep.first_child()) run.append_copy(keep.first_child());
    SetRunText(run, U8(value));
    changed = true;
  }
  // Complex fields: begin, the instruction's runs, separate, the result's runs, end.
  std::vector<pugi::xml_node> runs;
  // Runs are gathered in document order, and their contents are not entered. Simple fields were
  // already rewritten above, so their new runs appear in this list.
  WalkElements(root, [&](pugi::xml_node c) {
    if (!Is(c, kW, "r")) return Walk::Into;
    runs.push_back(c);
    return Walk::Over;
  });
  // depth counts open fields. Only the outermost field (depth 1) is evaluated, and runs of nested
  // fields are neither instruction nor result.
  int depth = 0;
  bool inResult = false;
  std::wstring instruction;
  std::vector<pugi::xml_node> result;
  for (pugi::xml_node run : runs) {
    pugi::xml_node fldChar = ChildNs(run, kW, "fldChar");
    std::string kind = fldChar ? AttributeNs(fldChar, kW, "fldCharType").value() : "";
    if (kind == "begin") {
      // Example: begin, instrText " FILENAME ", separate, a run "old.docx", end. The instruction
      // is collected, the run is kept as the result, and at end its text becomes the new name.
      if (++depth == 1) {
        instruction.clear();
        result.clear();
        inResult = false;
      }
      continue;
    }
    if (kind == "separate") {
      if (depth == 1) inResult = true;
      continue;
    }
    if (kind == "end") {
      if (depth == 1 && inResult) {
        bool known = false;
        std::wstring value = FieldValue(instruction, &known);
        // A field with no result runs is left alone, because there is no run to write into.
        if (known && !result.empty()) {
          SetRunText(result.front(), U8(value));
          // Extra result runs are emptied rather than removed, so their formatting runs stay in
          // place.
          for (std::size_t k = 1; k < result.size(); ++k) SetRunText(result[k], "");
          changed = true;
        }
      }
      // An end without a begin leaves depth at zero instead of going negative.
      if (depth > 0) --depth;
      inResult = false;
      continue;
    }
    if (depth == 1 && !inResult) {
      for (pugi::xml_node c : run.children())
        if (Is(c, kW, "instrText")) instruction += W(c.text().get());
    } else if (depth == 1 && inResult) {
      result.push_back(run);
    }
  }
  if (changed) MarkChanged();
}

void WordDocument::InsertField(const std::string& part, const std::wstring& instruction) {
  pugi::xml_node root = package_.Edit(part).document_element();
  std::string w = PrefixOf(root, kW, "w");
  pugi::xml_node story = root;
  // The main part keeps its paragraphs in w:body. Header and footer roots hold paragraphs
  // directly.
  if (LocalName(root) == "document") story = ChildNs(root, kW, "body");
  pugi::xml_node p = AppendParagraph(story, w);
  pugi::xml_node f = p.append_child(Qualified(w, "fldSimple").c_str());
  // The instruction is padded with a space on each side.
  f.append_attribute(Qualified(w, "instr").c_str()) = U8(L" " + instruction + L" ").c_str();
  // The result starts empty and gets its text from the next UpdateFields.
  SetRunText(f.append_child(Qualified(w, "r").c_str()), "");
  MarkChanged();
}

namespace {

class WordFields : public Object {
 public:
  // The part name is fixed at creation. An empty one makes Count 0 and Update do nothing.
  WordFields(WordDocument& doc, std::string part) : doc_(&doc), part_(std::move(part)) {}
  const ClassInfo& Info() const override {
    using F = WordFields;
    static const ClassInfo& info =
        Members<F>(L"Fields")
            .Get(L"Count",
                 [](F& f, Call& c) {
                   f.doc_->RequireApp();
                   c.result = static_cast<long>(f.doc_->CountFields(f.part_));
                 })
            .Method(L"Update",
                    [](F& f, Call& c) {
                      f.doc_->RequireApp();
                      f.doc_->UpdateFields(f.part_);
                      c.result = 0L;
                    })
            .Done();
    return info;
  }

 private:
  ComPtr<WordDocument> doc_;
  std::string part_;
};

class WordRange : public Object {
 public:
  WordRange(WordDocument& doc, std::string part) : doc_(&doc), part_(std::move(part)) {}
  const ClassInfo& Info() const override {
    static const ClassInfo& info =
        Members<WordRange>(L"Range")
            .Get(L"Fields", [](WordRange& r, Call& c) { c.result = Dispatch(MakeWordFields(*r.doc_, r.part_).get()); })
            .Done();
    return info;
  }

 private:
  ComPtr<WordDocument> doc_;
  std::string part_;
};

class HeaderFooter : public Object {
 public:
  HeaderFooter(WordDocument& doc, std::size_t section, LONG kind, bool footer)
      : doc_(&doc), section_(section), kind_(kind), footer_(footer) {}
  const ClassInfo& Info() const override {
    using H = HeaderFooter;
    static const ClassInfo& info =
        Members<H>(L"HeaderFooter")
            .Get(L"Exists",
                 [](H& h, Call& c) {
                   h.doc_->RequireApp();
                   // The primary header and footer always exist; the others when the section has them.
                   c.result = h.kind_ == 1 || !h.doc_->HeaderPart(h.section_, h.kind_, h.footer_).empty();
                 })
            .Get(L"Range",
                 [](H& h, Call& c) {
                   h.doc_->RequireApp();
                   // The part is looked up on each call, so a header added later is seen. When
                   // there is none, the range has an empty part.
                   c.result = Dispatch(Make<WordRange>(*h.doc_, h.doc_->HeaderPart(h.section_, h.kind_, h.footer_)).get());
                 })
            .Get(L"Index", [](H& h, Call& c) { c.result = static_cast<long>(h.kind_); })
            .Done();
    return info;
  }

 private:
  ComPtr<WordDocument> doc_;
  std::size_t section_;
  LONG kind_;
  bool footer_;
};

class HeadersFooters : public Object {
 public:
  HeadersFooters(WordDocument& doc, std::size_t section, bool footer) : doc_(&doc), section_(section), footer_(footer) {}
  const ClassInfo& Info() const override {
    using H = HeadersFooters;
    static const ClassInfo& info =
        Members<H>(L"HeadersFooters")
            .Get(L"Item",
                 [](H& h, Call& c) {
                   h.doc_->RequireApp();
                   LONG kind = c.Long(0);
                   // Kinds outside 1 to 3 fail here rather than giving an object that finds
                   // nothing.
                   if (kind < 1 || kind > 3) Fail(DISP_E_BADINDEX, L"A header or footer is 1 (primary), 2 (first page) or 3 (even pages).");
                   c.result = Dispatch(Make<HeaderFooter>(*h.doc_, h.section_, kind, h.footer_).get());
                 },
                 {L"Index"}, DISPID_VALUE)
            .Get(L"Count", [](H&, Call& c) { c.result = 3L; })
            .Get(L"_NewEnum",
                 [](H& h, Call& c) {
                   std::vector<_variant_t> items;
                   for (LONG k = 1; k <= 3; ++k) items.push_back(Dispatch(Make<HeaderFooter>(*h.doc_, h.section_, k, h.footer_).get()));
                   ReturnEnum(c, std::move(items), static_cast<IDispatch*>(&h));
                 },
                 {}, DISPID_NEWENUM)
            .Done();
    return info;
  }

 private:
  ComPtr<WordDocument> doc_;
  std::size_t section_;
  bool footer_;
};

class Section : public Object {
 public:
  Section(WordDocument& doc, std::size_t index) : doc_(&doc), index_(index) {}
  const ClassInfo& Info() const override {
    static const ClassInfo& info =
        Members<Section>(L"Section")
            .Get(L"Headers", [](Section& s, Call& c) { c.result = Dispatch(Make<HeadersFooters>(*s.doc_, s.index_, false).get()); })
            .Get(L"Footers", [](Section& s, Call& c) { c.result = Dispatch(Make<HeadersFooters>(*s.doc_, s.index_, true).get()); })
            .Get(L"Index", [](Section& s, Call& c) { c.result = static_cast<long>(s.index_); })
            .Done();
    return info;
  }

 private:
  ComPtr<WordDocument> doc_;
  std::size_t index_;
};

class Sections : public Object {
 public:
  explicit Sections(WordDocument& doc) : doc_(&doc) {}
  const ClassInfo& Info() const override {
    static const ClassInfo& info =
        Members<Sections>(L"Sections")
            .Get(L"Item",
                 [](Sections& s, Call& c) {
                   std::size_t i = PickIndex(c.Arg(0), s.Count(), [](std::size_t) { return std::wstring(); }, L"section");
                   // PickIndex gives a zero-based position. Sections are numbered from 1, as
                   // HeaderPart expects.
                   c.result = Dispatch(Make<Section>(*s.doc_, i + 1).get());
                 },
                 {L"Index"}, DISPID_VALUE)
            .Get(L"Count", [](Sections& s, Call& c) { c.result = static_cast<long>(s.Count()); })
            .Get(L"_NewEnum",
                 [](Sections& s, Call& c) {
                   std::vector<_variant_t> items;
                   for (std::size_t i = 1; i <= s.Count(); ++i) items.push_back(Dispatch(Make<Section>(*s.doc_, i).get()));
                   ReturnEnum(c, std::move(items), static_cast<IDispatch*>(&s));
                 },
                 {}, DISPID_NEWENUM)
            .Done();
    return info;
  }

 private:
  std::size_t Count() const {
    doc_->RequireApp();
    return doc_->SectionCount();
  }
  ComPtr<WordDocument> doc_;
};

// The section properties of the body, in order: those ending paragraphs, then the body's last.
std::vector<pugi::xml_node> SectionProperties(pugi::xml_node root) {
  std::vector<pugi::xml_node> out;
  // A missing body gives an empty node with no children, and so an empty list. Only direct
  // children of the body are looked at.
  pugi::xml_node body = ChildNs(root, kW, "body");
  for (pugi::xml_node c : body.children()) {
    if (Is(c, kW, "p")) {
      pugi::xml_node pPr = ChildNs(c, kW, "pPr");
      if (pugi::xml_node s = ChildNs(pPr, kW, "sectPr")) out.push_back(s);
    } else if (Is(c, kW, "sectPr")) {
      // Example: a body [p, p with sectPr A, tbl, p, sectPr B] gives [A, B].
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

ComPtr<IDispatch> MakeWordFields(WordDocument& doc, const std::string& part) {
  return ComPtr<IDispatch>(Make<WordFields>(doc, part).get());
}

ComPtr<IDispatch> MakeWordSections(WordDocument& doc) { return ComPtr<IDispatch>(Make<Sections>(doc).get()); }

std::size_t WordDocument::SectionCount() {
  std::size_t n = SectionProperties(package_.Xml(mainPart_).document_element()).size();
  // A body without section properties still holds one section.
  return n ? n : 1;
}

std::string WordDocument::HeaderPart(std::size_t section, LONG kind, bool footer) {
  static const char* const kinds[] = {"", "default", "first", "even"};
  if (kind < 1 || kind > 3) return {};
  std::vector<pugi::xml_node> sects = SectionProperties(package_.Xml(mainPart_).document_element());
  // A section without its own header of a kind shows the one of the section before.
  for (std::size_t s = std::min(section, sects.size()); s >= 1; --s) {
    for (pugi::xml_node ref : sects[s - 1].children()) {
      if (!Is(ref, kW, footer ? "footerReference" : "headerReference")) continue;
      std::string type = AttributeNs(ref, kW, "type").value();
      // A reference without a type counts as the default kind.
      if (type.empty()) type = "default";
      if (type != kinds[kind]) continue;
      std::optional<Relationship> rel = package_.Rel(mainPart_, AttributeNs(ref, ooxml::kRelNs, "id").value());
      // The first matching reference decides. A broken or external relationship gives an empty
      // result without looking at earlier sections.
      if (!rel || rel->external) return {};
      return Package::Resolve(mainPart_, rel->target);
    }
  }
  return {};
}

std::string WordDocument::AddHeader(bool footer) {
  std::size_t count = SectionCount();
  // A primary header the last section already shows, even one it takes from an earlier section, is
  // reused and no part is made.
  std::string existing = HeaderPart(count, 1, footer);
  if (!existing.empty()) return existing;
  std::string part = FreePart(package_, footer ? "word/footer" : "word/header", ".xml");
  pugi::xml_document& doc = package_.Edit(part);
  // The part is new, so its prefixes can be fixed as w and r and declared on its root.
  pugi::xml_node root = doc.append_child(footer ? "w:ftr" : "w:hdr");
  root.append_attribute("xmlns:w") = kW;
  root.append_attribute("xmlns:r") = ooxml::kRelNs;
  // The new header or footer starts with one empty paragraph.
  root.append_child("w:p");
  package_.SetOverride(part, footer ? kFooterType : kHeaderType);
  std::string relId = package_.AddRel(mainPart_, footer ? ooxml::kFooter : ooxml::kHeader, RelativeTarget(mainPart_, part), false);
  pugi::xml_node main = package_.Edit(mainPart_).document_element();
  std::string w = PrefixOf(main, kW, "w");
  std::string r = PrefixOf(main, ooxml::kRelNs, "r");
  std::vector<pugi::xml_node> sects = SectionProperties(main);
  // Without section properties, one is appended to the body, so the reference has a place to go.
  pugi::xml_node sect = sects.empty() ? ChildNs(main, kW, "body").append_child(Qualified(w, "sectPr").c_str()) : sects.back();
  // References go at the front of the section properties, before other settings, and point the
  // last section at the new part.
  pugi::xml_node ref = sect.prepend_child(Qualified(w, footer ? "footerReference" : "headerReference").c_str());
  ref.append_attribute(Qualified(w, "type").c_str()) = "default";
  ref.append_attribute(Qualified(r, "id").c_str()) = relId.c_str();
  MarkChanged();
  return part;
}

}  // namespace office
