// The PDM document header of one managed file: the keys, revisions and statuses of its document,
// item and dataset, the author, the dataset's file name, the editable flag and the lock date and
// time; read from and written to the header text
//   <PdmDocHeader><EDITABLE>..</EDITABLE>[<LOCKED_DATE>..][<LOCKED_TIME>..]
//     [<DOC><DOC_KEY/><REVISION/><STATUS/><AUTHOR/></DOC>] [<ITEM><ITEM_KEY/><REVISION/><STATUS/></ITEM>]
//     [<DATASET><DSET_KEY/><REVISION/><DSET_NAME/></DATASET>]</PdmDocHeader>
#pragma once

#include <string>
#include <string_view>

#include "Platform/OleAuto/Types.h"

class CDocHdr {
 public:
  // A record of empty fields.
  CDocHdr() = default;
  // Parses a header text (null allowed). Never fails: a text that is not XML, or a DOC, ITEM or
  // DATASET that lacks a required child, shows the assertion box and ends the parse; the fields
  // read before keep their values, the others stay empty.
  explicit CDocHdr(BSTR text);
  static CDocHdr Parse(std::wstring_view text);

  std::wstring GetDocId() const { return docId_; }
  std::wstring GetDocRevision() const { return docRevision_; }
  std::wstring GetDocStatus() const { return docStatus_; }
  std::wstring GetDocAuthor() const { return docAuthor_; }
  std::wstring GetDatasetId() const { return datasetId_; }
  std::wstring GetDatasetRevision() const { return datasetRevision_; }
  std::wstring GetDatasetName() const { return datasetName_; }
  std::wstring GetItemId() const { return itemId_; }
  std::wstring GetItemRevision() const { return itemRevision_; }
  std::wstring GetItemStatus() const { return itemStatus_; }
  std::wstring GetFileEditable() const { return fileEditable_; }
  std::wstring GetLockedDate() const { return lockedDate_; }
  std::wstring GetLockedTime() const { return lockedTime_; }

  void SetDocId(std::wstring value) { docId_ = std::move(value); }
  void SetDocRevision(std::wstring value) { docRevision_ = std::move(value); }
  void SetDocStatus(std::wstring value) { docStatus_ = std::move(value); }
  void SetDocAuthor(std::wstring value) { docAuthor_ = std::move(value); }
  void SetDatasetId(std::wstring value) { datasetId_ = std::move(value); }
  void SetDatasetRevision(std::wstring value) { datasetRevision_ = std::move(value); }
  void SetDatasetName(std::wstring value) { datasetName_ = std::move(value); }
  void SetItemId(std::wstring value) { itemId_ = std::move(value); }
  void SetItemRevision(std::wstring value) { itemRevision_ = std::move(value); }
  void SetItemStatus(std::wstring value) { itemStatus_ = std::move(value); }
  void SetFileEditable(std::wstring value) { fileEditable_ = std::move(value); }
  void SetLockedDate(std::wstring value) { lockedDate_ = std::move(value); }
  void SetLockedTime(std::wstring value) { lockedTime_ = std::move(value); }

  // The header text: EDITABLE always; LOCKED_DATE and LOCKED_TIME when set; the DOC, ITEM and
  // DATASET groups when their key is set, each with all its children. Values are escaped so that
  // the text reads back unchanged.
  std::wstring Write() const;

  friend bool operator==(const CDocHdr&, const CDocHdr&) = default;

 private:
  void ParseInto(std::wstring_view text);

  std::wstring docId_;
  std::wstring docRevision_;
  std::wstring docStatus_;
  std::wstring docAuthor_;
  std::wstring datasetId_;
  std::wstring datasetRevision_;
  std::wstring datasetName_;
  std::wstring itemId_;
  std::wstring itemRevision_;
  std::wstring itemStatus_;
  std::wstring fileEditable_;
  std::wstring lockedDate_;
  std::wstring lockedTime_;
};

// The caption and text of the box a failed header check shows: "( <condition>), DocHdr,<line>".
inline constexpr const wchar_t* kAssertionCaption = L"Assertion Failed!";
std::wstring AssertionText(std::wstring_view condition, int line);
