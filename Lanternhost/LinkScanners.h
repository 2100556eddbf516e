// The link scanners of the host: one per Office application, each opening a document through its
// file moniker, reading the PDM document header and mapping template stored in it, and listing the
// files linked into it (CWord, CExcel, CPowerPoint; CMSProject reads a plan and reports no links).
// mUtils holds the file-name functions, the Office-file test, the format tables and the factory.
//
// Where a document keeps its header: Word in the document variable "PdmDocHeader"; Excel,
// PowerPoint and Project in the custom properties whose names contain "PdmDocHeader" (case
// matters), joined in the order the document lists them. The template is the custom property
// "MappingTemplate" everywhere. A missing variable or property reads as an empty text.
//
// The file and link tables keep an index beside their columns, so looking a path or a link up does
// not walk the table; a path is stored once per table, and a link as the numbers of its ends. Each holds at most 32,767 entries (its count is 16-bit); an entry past that is
// refused and the table marks itself overflowed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/OleAuto.h"

namespace lanternhost {

// The most entries a file or link table holds.
constexpr std::size_t kMaxTableEntries = 32767;

// An index of texts kept in a list elsewhere, by their positions in that list: open addressing
// over positions and hashes, with no copy of a text and no heap block per entry. A position's text
// must not change while it is indexed.
class TextIndex {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  static std::uint32_t Hash(std::wstring_view text);
  // The position whose text (`textAt(position)`) equals `text`; kNone when none.
  template <typename TextAt>
  std::uint32_t Find(std::wstring_view text, std::uint32_t hash, const TextAt& textAt) const {
    if (slots_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.position == kNone) return kNone;
      if (slot.hash == hash && textAt(slot.position) == text) return slot.position;
    }
  }
  // Indexes a position whose text is not indexed yet.
  void Insert(std::uint32_t position, std::uint32_t hash);
  // Makes room for `count` positions in all, so that indexing that many moves no slot.
  void Reserve(std::size_t count);

 private:
  struct Slot {
    std::uint32_t position = kNone;
    std::uint32_t hash = 0;
  };
  void Place(std::uint32_t position, std::uint32_t hash);
  void Rehash(std::size_t slots);
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

struct FileEntry {
  SHORT level = 0;
  std::uint8_t kind = 0;  // the kind of file its extension names, found when it was added
  // Where the table keeps the file's registration path when it differs from the path.
  std::uint32_t registration = TextIndex::kNone;
  std::wstring path;  // as the document or the link names it
};

class FileTable {
 public:
  const std::vector<FileEntry>& Files() const { return files_; }
  std::size_t Count() const { return files_.size(); }
  // The registration path of a column (the folder of its path and the file's PI name): its path
  // unless SetRegistrationPath gave it another.
  const std::wstring& RegistrationPath(std::size_t column) const {
    const FileEntry& file = files_[column];
    return file.registration == TextIndex::kNone ? file.path : registrationPaths_[file.registration];
  }
  // Gives a column its registration path; only one that differs from the column's path is kept.
  void SetRegistrationPath(std::size_t column, std::wstring registrationPath);
  // mUtils::IsOfficeFile of a column's path, without reading the path again.
  bool IsOffice(std::size_t column, bool withMsg) const;
  // mUtils::KindCode of a column's registration path (without reading it when it is the path).
  std::uint8_t RegistrationKind(std::size_t column) const;
  // Makes room for `more` columns beyond those it holds (within the most it takes), so that adding
  // them moves no column; a scanner that knows how many objects it is about to list says so.
  void Reserve(std::size_t more);
  // A column for the path; false (and the table overflowed) when it is full.
  bool Add(SHORT level, const std::wstring& path);
  // A column for the path unless it has one (one look-up either way); false (and the table
  // overflowed) when a new path finds the table full. `column`, when given, receives the path's
  // column.
  bool AddIfNew(SHORT level, const std::wstring& path, std::uint32_t* column = nullptr);
  bool Contains(std::wstring_view path) const { return Find(path) != TextIndex::kNone; }
  // The first column with that path; TextIndex::kNone when none.
  std::uint32_t Find(std::wstring_view path) const;
  // The level of the first column with that path; 0 when none.
  SHORT Level(const std::wstring& path) const;
  bool Overflowed() const { return overflowed_; }

 private:
  // The path of a column, as the index reads it.
  auto PathAt() const {
    return [this](std::uint32_t column) -> const std::wstring& { return files_[column].path; };
  }
  std::vector<FileEntry> files_;
  std::vector<std::wstring> registrationPaths_;  // those that differ from their paths
  TextIndex index_;  // the first column of every path
  bool overflowed_ = false;
};

// A link by the numbers of its two ends in its table (LinkTable::Path).
struct LinkEntry {
  std::uint32_t parent = 0, child = 0;
};

class LinkTable {
 public:
  const std::vector<LinkEntry>& Links() const { return links_; }
  std::size_t Count() const { return links_.size(); }
  // The path of an end's number; every path is kept once, however many links it ends.
  std::wstring_view Path(std::uint32_t number) const { return std::wstring_view(ends_[number].text, ends_[number].length); }
  // How many numbers the ends have (each below this).
  std::size_t PathCount() const { return ends_.size(); }
  // Makes room for `more` links, with their child ends, beyond those it holds (within the most it
  // takes).
  void Reserve(std::size_t more);
  bool Add(const std::wstring& parent, const std::wstring& child);
  // Adds the link unless it is listed; false (and the table overflowed) when a new link finds the
  // table full. The columns the two ends have in the file table, when given, are kept for Column.
  bool AddIfNew(const std::wstring& parent, const std::wstring& child, std::uint32_t parentColumn = TextIndex::kNone,
                std::uint32_t childColumn = TextIndex::kNone);
  // The file-table column given for an end's number; TextIndex::kNone when none was given.
  std::uint32_t Column(std::uint32_t number) const { return ends_[number].column; }
  bool Contains(const std::wstring& parent, const std::wstring& child) const;
  bool Overflowed() const { return overflowed_; }

 private:
  std::uint32_t Number(std::wstring_view path, std::uint32_t column = TextIndex::kNone);
  std::uint32_t Find(std::wstring_view path, std::uint32_t hash) const;
  // The set of links by their two numbers: a child's first parent is kept with the child's end
  // (most ends have one), every other link in an open-addressed set (a free slot holds kFree).
  static constexpr std::uint64_t kFree = ~std::uint64_t{0};
  bool InsertPair(std::uint32_t from, std::uint32_t to);
  void RehashPairs(std::size_t slots);
  bool HasPair(std::uint32_t from, std::uint32_t to) const;

  // A copy of a path among the others, in blocks that never move (growing copies nothing).
  const wchar_t* Keep(std::wstring_view path);
  struct End {
    const wchar_t* text;
    std::uint32_t length;
    std::uint32_t column;  // in the file table, when known
    std::uint32_t parent;  // of the first link with this end as its child; TextIndex::kNone when none
  };
  std::vector<std::unique_ptr<wchar_t[]>> blocks_;  // the paths of the ends, one after another
  std::size_t blockFree_ = 0;                       // characters left in the last block
  std::vector<End> ends_;    // by number
  TextIndex index_;          // the number of every path
  std::vector<std::uint64_t> pairs_;
  std::size_t pairCount_ = 0;
  std::vector<LinkEntry> links_;
  bool overflowed_ = false;
};

// A scanner of one file for one visit. The documents it opens stay open in their applications.
class LinkScanner {
 public:
  virtual ~LinkScanner() = default;
  // Opens the file through its moniker: status "OK" when a document came back, else "Error".
  virtual void OpenFile(const std::wstring& path, std::wstring* status) = 0;
  // Appends the document's header and template to the lists and answers whether it holds a linked
  // object. Status "OK"; "Error" (nothing appended, false) when the document cannot be opened.
  virtual bool ChkIsLinkedFiles(const std::wstring& path, std::vector<std::wstring>* headers,
                                std::vector<std::wstring>* templates, std::wstring* status) = 0;
  // Adds every linked file (with `level`) and link (document, linked file) not yet listed. Status
  // "OK" after the last object; "Error" when the document cannot be opened; left empty when the
  // scan failed part way.
  virtual void AddLinkedFilesAndLinksToArrays(SHORT level, const std::wstring& path, FileTable* files,
                                              LinkTable* links, std::wstring* status) = 0;
  // Why the last open failed (the application's description), for the caller's message.
  const std::wstring& OpenFailure() const { return openFailure_; }

 protected:
  // The document of the path through its moniker (null when it cannot be opened).
  ComPtr<IDispatch> OpenDocument(const std::wstring& path);
  std::wstring openFailure_;
};

class CWord : public LinkScanner {
 public:
  void OpenFile(const std::wstring& path, std::wstring* status) override;
  bool ChkIsLinkedFiles(const std::wstring& path, std::vector<std::wstring>* headers,
                        std::vector<std::wstring>* templates, std::wstring* status) override;
  void AddLinkedFilesAndLinksToArrays(SHORT level, const std::wstring& path, FileTable* files, LinkTable* links,
                                      std::wstring* status) override;
};

class CExcel : public LinkScanner {
 public:
  ~CExcel() override;
  void OpenFile(const std::wstring& path, std::wstring* status) override;
  bool ChkIsLinkedFiles(const std::wstring& path, std::vector<std::wstring>* headers,
                        std::vector<std::wstring>* templates, std::wstring* status) override;
  void AddLinkedFilesAndLinksToArrays(SHORT level, const std::wstring& path, FileTable* files, LinkTable* links,
                                      std::wstring* status) override;

  // The path a link source names ("Excel.Sheet.8|'C:\d\b.xls'!Sheet1" gives C:\d\b.xls): what lies
  // between the last "|" and the last "!" when there is a "|", without one leading and one trailing
  // single quote.
  static std::wstring ParseLinkSource(const std::wstring& source);

 private:
  // The user's "ask to update links" switched off (its value kept) and back.
  void SetAtoumaticUpdateLinks();
  void ResetAtoumaticUpdateLinks();
  // The workbook through its moniker, asked twice when the first attempt fails.
  ComPtr<IDispatch> OpenWorkbook(const std::wstring& path);
  // Marks the workbook saved, unless it held unsaved changes before this scanner first met it.
  void MarkSaved(IDispatch* workbook);

  bool switchedOff_ = false;
  bool askToUpdateLinks_ = true;
  bool keepUnsavedMark_ = false;
};

class CPowerPoint : public LinkScanner {
 public:
  void OpenFile(const std::wstring& path, std::wstring* status) override;
  bool ChkIsLinkedFiles(const std::wstring& path, std::vector<std::wstring>* headers,
                        std::vector<std::wstring>* templates, std::wstring* status) override;
  void AddLinkedFilesAndLinksToArrays(SHORT level, const std::wstring& path, FileTable* files, LinkTable* links,
                                      std::wstring* status) override;
};

// Project plans carry a header and a template but no links: ChkIsLinkedFiles always answers false,
// after letting waiting window messages run and waiting a second.
class CMSProject : public LinkScanner {
 public:
  void OpenFile(const std::wstring& path, std::wstring* status) override;
  bool ChkIsLinkedFiles(const std::wstring& path, std::vector<std::wstring>* headers,
                        std::vector<std::wstring>* templates, std::wstring* status) override;
  // Never called (a plan has no links): adds nothing and reports "OK".
  void AddLinkedFilesAndLinksToArrays(SHORT level, const std::wstring& path, FileTable* files, LinkTable* links,
                                      std::wstring* status) override;
};

namespace mUtils {

// The text after the last ".", lower-cased; the whole text lower-cased when there is no ".".
std::wstring GetFileExtension(const std::wstring& path);
// The text after the last backslash; the whole text when there is none.
std::wstring GetFileName(const std::wstring& path);
// The text up to and including the last backslash; empty when there is none.
std::wstring GetFileFolder(const std::wstring& path);
// doc, dot, xls, xlt, ppt, pps, pot; msg when `withMsg`; mpp only in the program "Lanternhost".
bool IsOfficeFile(const std::wstring& path, bool withMsg);
bool IsInFileList(const std::wstring& path, const FileTable& files);
bool IsInLinkList(const std::wstring& parent, const std::wstring& child, const LinkTable& links);
SHORT GetFileLevel(const std::wstring& path, const FileTable& files);
// By extension: "MS Word", "MS Excel", "MS PowerPoint", "MS Outlook", "BMP", "MS Project", "TEXT".
std::wstring GetFormatName(const std::wstring& path);
// The three names of the file's kind at once, as the table holds them (one pointer per kind).
struct FormatNames {
  const wchar_t *format, *appFormatType, *originatingApplication;
};
FormatNames FormatNamesOf(const std::wstring& path);
// The kind of file a path's extension names, as a small code (FileTable keeps it beside the path),
// and what IsOfficeFile and FormatNamesOf answer for a path of that kind.
std::uint8_t KindCode(const std::wstring& path);
bool IsOfficeKind(std::uint8_t kind, bool withMsg);
FormatNames FormatNamesOfKind(std::uint8_t kind);
std::wstring GetAppFormatType(const std::wstring& path);
std::wstring GetOriginatingApplication(const std::wstring& path);
// The scanner for the file's extension after its OpenFile answered "OK"; null otherwise (and
// `failure`, when given, says why).
std::unique_ptr<LinkScanner> CreateLinkScanner(const std::wstring& path, std::wstring* failure = nullptr);

}  // namespace mUtils

}  // namespace lanternhost
