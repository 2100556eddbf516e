// The dependency model: the files a client described, the FILE, DOC and ITEM objects of each file
// with their attribute values and parameters, and the links between files. The generator fills it,
// the queries read it, the request writer turns it into the registration request and the tree
// control shows it.
//
// Files are keyed by their name with extension, upper-cased, without folder; two files of the same
// name in different folders share a key. Names in the attribute and parameter maps sort by UTF-16
// code units, a name that begins a longer one first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Linkweave/Dependency/ChildList.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Ui/Controls.h"
#include "Platform/Xml/Dom.h"

class CMarkupWriter;

// Orders texts by their UTF-16 code units (not by code points: U+E000..U+FFFF sort after the
// characters beyond U+FFFF, whose first code unit is a surrogate).
struct Utf16Less {
  using is_transparent = void;
  bool operator()(std::wstring_view a, std::wstring_view b) const;
};
// Orders pairs of texts by the first text, then the second, each by UTF-16 code units.
struct Utf16PairLess {
  bool operator()(const std::pair<std::wstring, std::wstring>& a,
                  const std::pair<std::wstring, std::wstring>& b) const;
};

// The memory of one generator's model. Small blocks (a file node, its objects, their values, the
// nodes of the model's maps) are cut one after another from large chunks, so that a file costs a
// few cuts instead of a score of heap blocks and its data lie together; a block given back is kept
// by its size for the next block of that size. Blocks up to 1 MiB that are too large to cut come
// from the heap; blocks above 1 MiB are mapped apart and, given back, kept by the process for a
// later block of the same size (64 MiB at most). Every chunk goes
// with the pool, or by Release once nothing cut from it is used any more; the process keeps chunks
// of released pools for the next ones (512 MiB at most), so that a model built again does not
// fault its memory in anew. Chunks, and blocks above 1 MiB (the hash tables), lie in memory the
// system is asked to back by huge pages. A pool serves one thread at a time. Builds with the address sanitizer
// take every block from the heap, so that a block used after it was given back is caught.
class CModelPool {
 public:
  CModelPool() = default;
  CModelPool(const CModelPool&) = delete;
  CModelPool& operator=(const CModelPool&) = delete;
  ~CModelPool() { Release(); }

  void* Allocate(size_t bytes);
  void Deallocate(void* block, size_t bytes);
  // Frees every chunk; the pool serves anew afterwards.
  void Release();
  // The small blocks given back from now until Release are only forgotten: the objects are being
  // destroyed before the pool is released, and keeping their blocks would touch each once more.
  void BeginRelease() { releasing_ = true; }
  // A text the pool keeps until Release, one object for equal texts: the many file nodes of a
  // model that share a configuration or application name refer to one copy of it instead of each
  // holding a block of its own.
  const std::wstring& Intern(std::wstring_view text);

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  static constexpr size_t kStep = 16;
  static constexpr size_t kLargest = 4096;
  static constexpr size_t kChunkBytes = 64 * 1024;  // below the allocator's threshold for mapping

  static size_t ClassOf(size_t bytes) { return (bytes + kStep - 1) / kStep - 1; }
  // A chunk kept from a model released earlier, or a new one.
  static void* NewChunk();

  FreeBlock* free_[kLargest / kStep] = {};
  std::vector<void*> chunks_;
  std::unordered_map<std::wstring_view, std::unique_ptr<std::wstring>> interned_;
  char* next_ = nullptr;
  size_t left_ = 0;
  bool releasing_ = false;
};

// A container allocator that takes its memory from a model's pool, or from the heap without one.
template <typename T>
class CPoolAllocator {
 public:
  using value_type = T;
  CPoolAllocator() noexcept = default;
  explicit CPoolAllocator(CModelPool* pool) noexcept : pool_(pool) {}
  template <typename U>
  CPoolAllocator(const CPoolAllocator<U>& other) noexcept : pool_(other.Pool()) {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(pool_ ? pool_->Allocate(n * sizeof(T)) : ::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept {
    if (pool_) {
      pool_->Deallocate(p, n * sizeof(T));
    } else {
      ::operator delete(p);
    }
  }
  CModelPool* Pool() const noexcept { return pool_; }

  template <typename U>
  bool operator==(const CPoolAllocator<U>& other) const noexcept {
    return pool_ == other.Pool();
  }
  template <typename U>
  bool operator!=(const CPoolAllocator<U>& other) const noexcept {
    return pool_ != other.Pool();
  }

 private:
  CModelPool* pool_ = nullptr;
};

// Deletes an object made in a model's pool (MakeInPool), or on the heap (std::make_unique).
template <typename T>
struct CPoolDelete {
  CModelPool* pool = nullptr;
  CPoolDelete() noexcept = default;
  explicit CPoolDelete(CModelPool* from) noexcept : pool(from) {}
  CPoolDelete(std::default_delete<T>) noexcept {}  // an object of the heap
  void operator()(T* object) const noexcept {
    if (!pool) {
      delete object;
      return;
    }
    object->~T();
    pool->Deallocate(object, sizeof(T));
  }
};
template <typename T>
using PoolPtr = std::unique_ptr<T, CPoolDelete<T>>;

// An object made in the pool (on the heap without one).
template <typename T, typename... Args>
PoolPtr<T> MakeInPool(CModelPool* pool, Args&&... args) {
  if (!pool) return PoolPtr<T>(new T(std::forward<Args>(args)...));
  void* memory = pool->Allocate(sizeof(T));
  try {
    return PoolPtr<T>(new (memory) T(std::forward<Args>(args)...), CPoolDelete<T>(pool));
  } catch (...) {
    pool->Deallocate(memory, sizeof(T));
    throw;
  }
}

// The values of one kind (attribute values or parameters) of a PDM object: names with their
// values, in name order (Utf16Less), each name once. Names and values are kept in one character
// store and the entries are five numbers each, so that an object's values cost two allocations
// however many they are (from the model's pool when the list has one). A value that grows beyond
// its room moves to the end of the store with room to spare, so that appending to one value costs
// its length in the end; the room left behind is taken back when it makes up half the store.
class NameValueList {
 public:
  // One name and its value: views into the list, valid until the list next changes.
  using value_type = std::pair<std::wstring_view, std::wstring_view>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = NameValueList::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    const_iterator() = default;
    value_type operator*() const { return list_->At(index_); }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }
    bool operator!=(const const_iterator& other) const { return index_ != other.index_; }

   private:
    friend class NameValueList;
    const_iterator(const NameValueList* list, size_t index) : list_(list), index_(index) {}
    const NameValueList* list_ = nullptr;
    size_t index_ = 0;
  };

  NameValueList() = default;
  // A list whose first value makes room for `firstRoom` characters and `firstEntries` values; its
  // memory comes from the pool when one is given (which must outlive the list).
  NameValueList(uint32_t firstRoom, uint32_t firstEntries, CModelPool* pool = nullptr)
      : pool_(pool), firstRoom_(firstRoom), firstEntries_(firstEntries) {}
  // A copy takes its memory from the heap; an assignment keeps the list's own pool.
  NameValueList(const NameValueList& other);
  NameValueList& operator=(const NameValueList& other);
  NameValueList(NameValueList&& other) noexcept;
  NameValueList& operator=(NameValueList&& other);
  ~NameValueList();

  bool empty() const { return entryCount_ == 0; }
  size_t size() const { return entryCount_; }
  size_t count(std::wstring_view name) const { return Find(name) != nullptr ? 1 : 0; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, entryCount_); }
  void clear();

  // Whether the list has the name; its value (valid until the list next changes) when it has.
  bool Lookup(std::wstring_view name, std::wstring_view& value) const;
  // Replaces an earlier value of that name.
  void Set(std::wstring_view name, std::wstring_view value);
  // Adds the value to the end of the one stored, with the separator between them; a value stored
  // empty, or none, is replaced.
  void Append(std::wstring_view name, std::wstring_view value, std::wstring_view separator);
  // Deletes the name and its value; false when there is none.
  bool Remove(std::wstring_view name);

  // The same names with the same values.
  bool operator==(const NameValueList& other) const;
  bool operator!=(const NameValueList& other) const { return !(*this == other); }

 private:
  struct Entry {
    uint32_t name;           // start of the name in the store
    uint32_t nameLength;
    uint32_t value;          // start of the value in the store
    uint32_t valueLength;
    uint32_t valueRoom;      // characters the value may take where it stands
  };

  value_type At(size_t index) const {
    const Entry& e = entries_[index];
    return {std::wstring_view(store_ + e.name, e.nameLength), std::wstring_view(store_ + e.value, e.valueLength)};
  }
  std::wstring_view NameOf(const Entry& e) const { return std::wstring_view(store_ + e.name, e.nameLength); }
  const Entry* Find(std::wstring_view name) const;
  // Whether a text lies in the store (and would move with it).
  bool InStore(std::wstring_view text) const;
  // The first entry whose name does not sort before the name.
  size_t LowerBound(std::wstring_view name) const;
  // Appends characters to the store and returns where they start; `room` characters are taken
  // (at least the text's length).
  uint32_t Store(std::wstring_view text, size_t room);
  // Makes the store `size` characters long (the characters added are left as they are).
  void ResizeStore(size_t size);
  // Puts the entry's value where it has room for `length` characters, keeping the first `keep`.
  void Reserve(Entry& e, size_t length, size_t keep);
  // Takes back the room of removed and moved values when it is half the store.
  void CompactIfWasteful();
  // Copies another list's names and values into this one's memory.
  void CopyFrom(const NameValueList& other);
  // Gives back both blocks.
  void FreeMemory();
  // Becomes a copy of the other list's names and values, in this list's memory.
  NameValueList& AssignCopyOf(const NameValueList& other);
  // Exchanges the names and values (their blocks) with another list of the same memory.
  void SwapBlocks(NameValueList& other) noexcept;

  void* Take(size_t bytes) const { return CPoolAllocator<char>(pool_).allocate(bytes); }
  void Give(void* block, size_t bytes) const {
    if (block) CPoolAllocator<char>(pool_).deallocate(static_cast<char*>(block), bytes);
  }

  Entry* entries_ = nullptr;
  wchar_t* store_ = nullptr;
  CModelPool* pool_ = nullptr;
  uint32_t entryCount_ = 0;
  uint32_t entryRoom_ = 0;
  size_t storeSize_ = 0;
  size_t storeRoom_ = 0;
  size_t unused_ = 0;  // characters of the store that no entry uses
  uint32_t firstRoom_ = 64;
  uint32_t firstEntries_ = 4;
};

// The former name of the values' type.
using NameValueMap = NameValueList;

// ---- Codes the model stores --------------------------------------------------------------------

// "Create" 0, "Update" 1, "Open" 2; any other text 0.
long GetActionType(std::wstring_view action);
// 0 "Create", 1 "Update", 2 "Open"; any other number an empty text.
std::wstring GetActionText(long actionCode);
// 0 for a new object (action code 0); otherwise "UNDEFINED" 1, "UNDER_CHANGE" 2, "RELEASED" 3,
// any other status 0.
long GetStatusCode(long actionCode, std::wstring_view status);
// From the application format type: contains "Drawing" 0; else "Assembly" 2; else "Part" 1; else 3.
long GetDocumentTypeCode(std::wstring_view appFormatType);
// The name of a link mask's type ("parent-child", "logical", "neutral-optional", ...).
std::wstring GetLinkTypeName(unsigned short mask);

// The mask of an item link (LinkItem2Item): a bit outside the link types.
constexpr long kItemLinkMask = 0x80;

// What a file link is written as in the registration request. The type comes from the mask's low
// four bits, exactly one of parent-child, dependency and neutral; of the flags only the suppressed
// one counts, for a parent-child link (its DOC_TREE stands alone). Further bits change nothing,
// since the model reads a link by the same bits. The item-link mask alone is a part-list entry. Any
// other mask (none of the three types, two of them, bit 3) has no element.
enum class LinkElement { None, ParentChild, SuppressedParentChild, Dependency, Neutral, PartList };
LinkElement LinkElementOf(long mask);
// A neutral link: the low four bits are the neutral type alone. Its child takes the document of its
// parent (and it is written as a NEUTRAL_LINK).
bool IsNeutralLinkMask(long mask);

// The member types of a forward iterator over `Value`, for the model's own containers.
template <typename Value>
struct ForwardIteratorTypes {
  using iterator_category = std::forward_iterator_tag;
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using pointer = Value*;
  using reference = Value&;
};

// An empty configuration name stands for "Default" in links. The view is of the name given, or of
// a text that lives as long as the program.
std::wstring_view ConfigOrDefault(std::wstring_view configName);
// The key of a file link: first file's key, "#", parent configuration, "#", second file's key, "#",
// child configuration; empty configurations become "Default".
std::wstring MakeLinkKey(std::wstring_view firstFileKey, std::wstring_view parentConfig,
                         std::wstring_view secondFileKey, std::wstring_view childConfig);
// Appends a link key to `key` in the form above, the file keys written by `appendFirst` and
// `appendSecond` (each given `key`); returns where the second file's key starts.
template <typename AppendFirst, typename AppendSecond>
size_t AppendLinkKey(std::wstring& key, AppendFirst&& appendFirst, std::wstring_view parentConfig,
                     AppendSecond&& appendSecond, std::wstring_view childConfig) {
  appendFirst(key);
  key += L'#';
  key.append(ConfigOrDefault(parentConfig));
  key += L'#';
  const size_t secondStart = key.size();
  appendSecond(key);
  key += L'#';
  key.append(ConfigOrDefault(childConfig));
  return secondStart;
}

// ---- Files and their objects -------------------------------------------------------------------

// A file's key: its name with extension, upper-cased.
class CFileKey {
 public:
  CFileKey() = default;
  explicit CFileKey(std::wstring key) : key_(std::move(key)) {}
  const std::wstring& Key() const { return key_; }

 private:
  std::wstring key_;
};

// The characters of a BSTR without a copy (none for a null BSTR).
inline std::wstring_view BstrText(BSTR text) { return std::wstring_view(text, text ? SysStringLen(text) : 0); }

struct CDepHelper {
  // Client path (drive and folder, "\" turned into "/", ending in "/"; empty without folder) and
  // file key of a full file name. The key is upper-cased one character at a time by the platform's
  // simple case mapping, the same in every locale.
  static void GetFilePathAndName(std::wstring_view fullName, std::wstring& clientPath, std::wstring& fileKey);
  static std::wstring FileKeyOf(std::wstring_view fullName);
  // Appends the file key of a full name to `out`; returns its length.
  static size_t AppendFileKey(std::wstring& out, std::wstring_view fullName);
};

// One PDM object of a file: a DOC, a DATASET (id "FILE") or an ITEM. Every access names the map by
// a flag: false for attribute values (written under ATTRS), true for parameters (under PARAMS).
class CPdmObject {
 public:
  // The element name and id are texts of the program's own that outlive every object. The values
  // take their memory from the pool when one is given (a model's, which outlives the object).
  CPdmObject(const wchar_t* elementName, const wchar_t* id, CModelPool* pool = nullptr)
      : serial_(NewSerial()),
        elementName_(elementName),
        id_(id),
        attributes_(kAttributesRoom, 8, pool),
        parameters_(kParametersRoom, 4, pool) {}
  // A copy or a moved object is another object (its own serial); an assignment changes the values
  // of the same object.
  CPdmObject(const CPdmObject& other);
  CPdmObject& operator=(const CPdmObject& other);
  CPdmObject(CPdmObject&& other) noexcept;
  CPdmObject& operator=(CPdmObject&& other);
  ~CPdmObject();

  // How many objects this process has released so far: an index of objects that saw the same
  // count when it was last checked holds no released object.
  static uint64_t ReleasedCount();
  // A number no other object of this process had or will have: an index that kept an object's
  // address with its serial never takes a later object at the same address for it.
  uint64_t Serial() const { return serial_; }

  // Replaces an earlier value of that name.
  void Set(std::wstring_view name, std::wstring_view value, bool parameter);
  // Adds the value to the end of the one stored, with the separator between them; a value stored
  // empty, or none, is replaced. The stored text grows in place.
  void Append(std::wstring_view name, std::wstring_view value, std::wstring_view separator, bool parameter);
  // The value, or an empty text when there is none.
  std::wstring Get(std::wstring_view name, bool parameter) const;
  bool Has(std::wstring_view name, bool parameter) const;
  void Remove(std::wstring_view name, bool parameter);
  void Clear();

  std::wstring_view ElementName() const { return elementName_; }
  std::wstring_view Id() const { return id_; }
  long StatusCode() const { return statusCode_; }
  void SetStatusCode(long code) { statusCode_ = code; }
  const NameValueMap& Attributes() const { return attributes_; }
  const NameValueMap& Parameters() const { return parameters_; }

  // Writes the object's element (with ATTRS and PARAMS) into a request; nothing when the object
  // has no attribute value.
  void Write(CMarkupWriter& writer) const;

 private:
  NameValueMap& Map(bool parameter) { return parameter ? parameters_ : attributes_; }
  const NameValueMap& Map(bool parameter) const { return parameter ? parameters_ : attributes_; }

  // Room for the names and values of a file's usual objects, so that they fill without growing.
  static constexpr uint32_t kAttributesRoom = 192;
  static constexpr uint32_t kParametersRoom = 64;

  static uint64_t NewSerial();

  uint64_t serial_;
  long statusCode_ = 0;
  std::wstring_view elementName_;
  std::wstring_view id_;
  NameValueMap attributes_;
  NameValueMap parameters_;
};

using ItemMap = std::map<std::wstring, PoolPtr<CPdmObject>, Utf16Less,
                         CPoolAllocator<std::pair<const std::wstring, PoolPtr<CPdmObject>>>>;

// One file node: its DOC and FILE objects and one ITEM per configuration. A node of a model takes
// its objects, their values and its items from the model's pool.
class CAssemblyFile {
 public:
  explicit CAssemblyFile(CModelPool* pool = nullptr)
      : doc_(L"DOC", L"DOC", pool), file_(L"DATASET", L"FILE", pool), items_(ItemMap::allocator_type(pool)) {}
  CAssemblyFile(const CAssemblyFile&) = delete;
  CAssemblyFile& operator=(const CAssemblyFile&) = delete;

  void SetFileValue(std::wstring_view name, std::wstring_view value, bool parameter) {
    file_.Set(name, value, parameter);
  }
  std::wstring GetFileValue(std::wstring_view name, bool parameter) const { return file_.Get(name, parameter); }
  void SetDocValue(std::wstring_view name, std::wstring_view value, bool parameter) {
    doc_.Set(name, value, parameter);
  }
  std::wstring GetDocValue(std::wstring_view name, bool parameter) const { return doc_.Get(name, parameter); }

  // The FILE object's parameter "_ACTION".
  std::wstring GetFileAction() const { return file_.Get(L"_ACTION", true); }
  // The FILE attribute "FILE.FILE_NAME".
  std::wstring GetFileName() const { return file_.Get(L"FILE.FILE_NAME", false); }
  // True unless the file's action is exactly "Open".
  bool IsModified() const { return GetFileAction() != L"Open"; }

  long StatusCode() const { return statusCode_; }
  void SetStatusCode(long code) { statusCode_ = code; }
  long DocumentTypeCode() const { return documentTypeCode_; }
  void SetDocumentTypeCode(long code) { documentTypeCode_ = code; }
  const std::wstring& MainConfiguration() const { return *mainConfiguration_; }
  void SetMainConfiguration(std::wstring configName) {
    mainConfiguration_ = Keep(std::move(configName), ownMainConfiguration_);
  }
  // Null (empty and unset) until set.
  bool HasOriginatingApplication() const { return hasOriginatingApplication_; }
  const std::wstring& OriginatingApplication() const { return *originatingApplication_; }
  void SetOriginatingApplication(std::wstring application) {
    originatingApplication_ = Keep(std::move(application), ownOriginatingApplication_);
    hasOriginatingApplication_ = true;
  }

  // The item of that configuration (exact comparison); a new ITEM object is made when there is none.
  CPdmObject& FindOrCreateItem(const std::wstring& configName);
  bool HasItem(std::wstring_view configName) const { return items_.find(configName) != items_.end(); }
  // The item of that configuration, or null.
  CPdmObject* FindItem(const std::wstring& configName) const;
  // The items in configuration-name order.
  const ItemMap& Items() const { return items_; }
  size_t ItemCount() const { return items_.size(); }
  // Deletes one item; false when there is none of that name. The model's object indexes are not
  // told: the queries check that an indexed item still lives when an object was released since
  // they last looked.
  bool RemoveItem(const std::wstring& configName) { return items_.erase(configName) != 0; }

  CPdmObject& FileObject() { return file_; }
  const CPdmObject& FileObject() const { return file_; }
  CPdmObject& DocObject() { return doc_; }
  const CPdmObject& DocObject() const { return doc_; }

  // Deletes all items and empties both maps of the DOC object; the FILE object stays. A file of a
  // generator's model is cleared through CDependencyModel::ClearFile, which keeps the model's
  // object indexes from pointing at the deleted items.
  void Clear();

  // A PDM document header text built from the node's dataset, document and main item values.
  std::wstring HeaderText() const;

  // Inserts the file's tree items under the parent: the file, then (for a drawing, part or
  // assembly) its document, then (for a part or assembly) its item. Returns the file's item.
  ui::TreeItem InsertIntoTree(ui::TreeView& tree, ui::TreeItem parent, const std::wstring& text1,
                              const std::wstring& text2);

  // Writes the file's WX_FILE element into a request.
  void Write(CMarkupWriter& writer) const;

 private:
  long statusCode_ = 0;
  long documentTypeCode_ = 0;
  CPdmObject doc_;
  // The text a name is kept in: the pool's shared copy for a node of a model, else the node's own.
  const std::wstring* Keep(std::wstring text, std::wstring& own) {
    if (CModelPool* pool = items_.get_allocator().Pool()) return &pool->Intern(text);
    own = std::move(text);
    return &own;
  }
  static const std::wstring& NoText();

  bool hasOriginatingApplication_ = false;
  const std::wstring* originatingApplication_ = &NoText();
  const std::wstring* mainConfiguration_ = &NoText();
  std::wstring ownOriginatingApplication_;  // without a pool
  std::wstring ownMainConfiguration_;
  CPdmObject file_;
  ItemMap items_;
};

// File nodes by their position. The model gives positions from 0 up in the order of AddFile, so
// the nodes stand in a table indexed by position: a lookup reads one entry (a search tree would
// read one node per level, each far from the others in a large model). Positions are at least 0;
// a position is present once set, even to a null node. Walks go in position order.
class AssemblyFileMap {
 public:
  using key_type = long;
  using mapped_type = PoolPtr<CAssemblyFile>;
  using value_type = std::pair<const long, PoolPtr<CAssemblyFile>>;

  template <typename Value, typename Table>
  class Iterator : public ForwardIteratorTypes<Value> {
   public:

    Iterator() = default;
    // An iterator may be turned into one that only reads.
    template <typename OtherValue, typename OtherTable>
    Iterator(const Iterator<OtherValue, OtherTable>& other) : table_(other.table_), index_(other.index_) {}
    Value& operator*() const { return *(*table_)[index_]; }
    Value* operator->() const { return &*(*table_)[index_]; }
    Iterator& operator++() {
      ++index_;
      SkipAbsent();
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    template <typename OtherValue, typename OtherTable>
    bool operator==(const Iterator<OtherValue, OtherTable>& other) const {
      return index_ == other.index_;
    }
    template <typename OtherValue, typename OtherTable>
    bool operator!=(const Iterator<OtherValue, OtherTable>& other) const {
      return index_ != other.index_;
    }

   private:
    friend class AssemblyFileMap;
    template <typename, typename>
    friend class Iterator;
    Iterator(Table* table, size_t index) : table_(table), index_(index) {}
    void SkipAbsent() {
      while (index_ < table_->size() && !(*table_)[index_]) ++index_;
    }
    Table* table_ = nullptr;
    size_t index_ = 0;
  };
  using Slots = std::vector<std::optional<value_type>>;
  using iterator = Iterator<value_type, Slots>;
  using const_iterator = Iterator<const value_type, const Slots>;

  AssemblyFileMap() = default;
  AssemblyFileMap(const AssemblyFileMap&) = delete;
  AssemblyFileMap& operator=(const AssemblyFileMap&) = delete;

  // The node of the position (null when it is added).
  PoolPtr<CAssemblyFile>& operator[](long position);
  // The node of a present position; std::out_of_range for any other.
  PoolPtr<CAssemblyFile>& at(long position);
  const PoolPtr<CAssemblyFile>& at(long position) const;
  iterator find(long position) { return iterator(&slots_, IndexOf(position)); }
  const_iterator find(long position) const { return const_iterator(&slots_, IndexOf(position)); }
  size_t count(long position) const { return IndexOf(position) != slots_.size() ? 1 : 0; }
  iterator begin() {
    iterator first(&slots_, 0);
    first.SkipAbsent();
    return first;
  }
  const_iterator begin() const {
    const_iterator first(&slots_, 0);
    first.SkipAbsent();
    return first;
  }
  iterator end() { return iterator(&slots_, slots_.size()); }
  const_iterator end() const { return const_iterator(&slots_, slots_.size()); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Deletes every node.
  void clear();

 private:
  // The slot of a present position, else the end.
  size_t IndexOf(long position) const {
    const size_t index = static_cast<size_t>(position);
    return position >= 0 && index < slots_.size() && slots_[index] ? index : slots_.size();
  }

  Slots slots_;
  size_t size_ = 0;
};
// The hash of a key in the tables of files and of links below: never 0, which marks an empty slot.
size_t KeySlotHash(std::wstring_view key);

// File keys to positions, found by hashing the key (the files are never walked in key order). Each
// slot holds a key's hash, its position and where its characters lie (a copy of the key's own, from
// the pool when the map has one), so that a lookup reads one slot and the key's characters: a
// node-based hash map reads a bucket, the node before, the node and the key's heap block.
class FilesOrderMap {
 public:
  struct value_type {
    std::wstring_view first;  // the key, valid while the map holds it
    long second;
  };
  using iterator = value_type*;
  using const_iterator = const value_type*;

  explicit FilesOrderMap(CModelPool* pool = nullptr) : pool_(pool) {}
  FilesOrderMap(const FilesOrderMap&) = delete;
  FilesOrderMap& operator=(const FilesOrderMap&) = delete;
  ~FilesOrderMap() { clear(); }

  // The position of the key, 0 when the key is added.
  long& operator[](std::wstring_view key) { return Place(key, KeySlotHash(key)); }
  // The same with the key's KeySlotHash computed by the caller.
  long& Place(std::wstring_view key, size_t hash);
  iterator find(std::wstring_view key) { return const_cast<iterator>(std::as_const(*this).find(key)); }
  const_iterator find(std::wstring_view key) const;
  // The same with the key's KeySlotHash computed by the caller.
  const_iterator find(std::wstring_view key, size_t hash) const;
  // Asks the processor to fetch the slot a key of that hash is looked for first, so that the
  // lookup that follows some work later does not wait for memory.
  void Prefetch(size_t hash) const {
    if (capacity_ != 0) __builtin_prefetch(&slots_[hash & (capacity_ - 1)]);
  }
  iterator end() { return nullptr; }
  const_iterator end() const { return nullptr; }
  size_t count(std::wstring_view key) const { return find(key) != nullptr ? 1 : 0; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Forgets every key and gives its memory back.
  void clear();

 private:
  struct Slot {
    value_type entry;
    size_t hash;  // 0 for an empty slot
  };
  // The keys' characters lie one after another in blocks (a key longer than a block has one of
  // its own): keys added one after another, as files are, lie together, so that looking them up
  // in the same order reads memory in order. Each block starts with the one made before it.
  struct KeyBlock {
    KeyBlock* previous;
    size_t characters;  // the room after the head
  };
  static constexpr size_t kKeyBlockCharacters = (4096 - sizeof(KeyBlock)) / sizeof(wchar_t);

  // The slot of the key, or the empty slot where it would go.
  Slot* Probe(std::wstring_view key, size_t hash) const;
  void Grow();
  // A copy of the key's characters in the blocks.
  const wchar_t* StoreKey(std::wstring_view key);

  CModelPool* pool_ = nullptr;
  Slot* slots_ = nullptr;
  size_t capacity_ = 0;  // a power of two, or 0
  size_t size_ = 0;
  KeyBlock* keys_ = nullptr;  // the block the next key goes to
  wchar_t* nextKey_ = nullptr;
  size_t keyRoom_ = 0;
};

// A parent file's position to its CAD instances (CChildList).
using FileChildrenMap = std::map<long, CChildList>;

// The pairs of files (first, second) whose DOC_TREE a request holds, found in constant time. The
// pairs stand in one table (open addressing): a lookup reads one slot, and a pair added takes no
// block of its own. The request keeps the pairs of one first file at a time (see WriteRequest), so
// that the table stays small.
class CDocTreePairs {
 public:
  CDocTreePairs() = default;
  CDocTreePairs(const CDocTreePairs&) = delete;
  CDocTreePairs& operator=(const CDocTreePairs&) = delete;
  ~CDocTreePairs();

  // The texts are not copied: they must outlive the object (they are those of the model's links).
  bool Contains(std::wstring_view first, std::wstring_view second) const;
  void Add(std::wstring_view first, std::wstring_view second);
  // Forgets every pair, in time that grows with the pairs held (not with the table's size).
  void Clear();

 private:
  struct Slot {
    std::wstring_view first;
    std::wstring_view second;
    size_t hash;  // 0 for an empty slot
  };
  static size_t HashOf(std::wstring_view first, std::wstring_view second);
  // The slot of the pair, or the empty slot where it would go.
  Slot* Probe(std::wstring_view first, std::wstring_view second, size_t hash) const;
  // A table of `capacity` slots (a power of two) holding the pairs.
  void Rebuild(size_t capacity);

  Slot* slots_ = nullptr;
  size_t capacity_ = 0;  // a power of two, or 0
  size_t size_ = 0;
};

// One file-to-file link.
class CFileLink {
 public:
  // The four texts are kept together in one block, from the pool when one is given (a model's,
  // which outlives the link). The second file's position in the model, when given (a file keeps its
  // position while the model holds it), spares the request looking its key up; -1 when unknown.
  CFileLink(std::wstring_view firstFile, std::wstring_view secondFile, long mask, double quantity, long findNumber,
            std::wstring_view parentConfig, std::wstring_view childConfig, CModelPool* pool = nullptr,
            long secondPosition = -1);
  CFileLink(const CFileLink&) = delete;
  CFileLink& operator=(const CFileLink&) = delete;
  ~CFileLink();

  std::wstring_view FirstFile() const { return Text(0); }
  std::wstring_view SecondFile() const { return Text(1); }
  long Mask() const { return mask_; }
  void SetMask(long mask) { mask_ = mask; }
  double Quantity() const { return quantity_; }
  void SetQuantity(double quantity) { quantity_ = quantity; }
  long FindNumber() const { return findNumber_; }
  std::wstring_view ParentConfig() const { return Text(2); }
  std::wstring_view ChildConfig() const { return Text(3); }
  long SecondPosition() const { return secondPosition_; }

  // Writes the link's elements (if its mask has any) into a request. The pairs whose DOC_TREE the
  // request holds are read and kept up to date. The second file's node is the one its key names
  // now; the noted position stands for it only while `notedPositionHolds` (no key was added again).
  void Write(CMarkupWriter& writer, const FilesOrderMap& filesOrder, const AssemblyFileMap& files,
             CDocTreePairs& docTrees, bool notedPositionHolds) const;

 private:
  std::wstring_view Text(size_t index) const {
    return std::wstring_view(texts_ + starts_[index], starts_[index + 1] - starts_[index]);
  }

  CModelPool* pool_;
  wchar_t* texts_ = nullptr;  // first file, second file, parent and child configuration, one after another
  size_t starts_[5] = {};     // where each text starts, then the end of the last
  long mask_;
  double quantity_;
  long findNumber_;
  long secondPosition_;
};
// Link keys to links, owning. A key is found by its hash in one table (open addressing), each
// entry a block of the pool with the key's characters beside it; a walk goes in key order
// (Utf16Less), the order of the request. That order is built as the keys come: each key goes to the
// end of the sorted run whose last key is the greatest below it (a new run when there is none), so
// that a client adding the links of one parent after another keeps a few runs, which the first walk
// merges (in a number of passes that grows with the logarithm of the runs, not of the keys). A key
// removed, or keys in so little order that they would make many runs, have the order made anew, by
// one sort, at the next walk.
class FileLinkMap {
 public:
  struct value_type {
    std::wstring_view first;  // the key, valid while the map holds it
    PoolPtr<CFileLink> second;
  };

  // Walks the keys in order when it comes from begin(); one from find() stands for its key alone
  // until it is moved on (it then finds its place in the order).
  template <typename Value>
  class Iterator : public ForwardIteratorTypes<Value> {
   public:

    Iterator() = default;
    template <typename OtherValue>
    Iterator(const Iterator<OtherValue>& other) : map_(other.map_), value_(other.value_), index_(other.index_) {}
    Value& operator*() const { return *value_; }
    Value* operator->() const { return value_; }
    Iterator& operator++() {
      value_ = map_->Next(value_, index_);
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    template <typename OtherValue>
    bool operator==(const Iterator<OtherValue>& other) const {
      return value_ == other.value_;
    }
    template <typename OtherValue>
    bool operator!=(const Iterator<OtherValue>& other) const {
      return value_ != other.value_;
    }

   private:
    friend class FileLinkMap;
    template <typename>
    friend class Iterator;
    Iterator(const FileLinkMap* map, Value* value, size_t index) : map_(map), value_(value), index_(index) {}
    const FileLinkMap* map_ = nullptr;
    Value* value_ = nullptr;  // null at the end
    size_t index_ = SIZE_MAX;  // the place in the order, SIZE_MAX when not known
  };
  using iterator = Iterator<value_type>;
  using const_iterator = Iterator<const value_type>;

  explicit FileLinkMap(CModelPool* pool = nullptr) : pool_(pool) {}
  FileLinkMap(const FileLinkMap&) = delete;
  FileLinkMap& operator=(const FileLinkMap&) = delete;
  ~FileLinkMap() { clear(); }

  // The link of the key (null when the key is added).
  PoolPtr<CFileLink>& operator[](std::wstring_view key) { return Insert(key, KeySlotHash(key)).first->second; }
  // The link of a key the map holds; std::out_of_range for any other.
  PoolPtr<CFileLink>& at(std::wstring_view key);
  const PoolPtr<CFileLink>& at(std::wstring_view key) const;
  iterator find(std::wstring_view key) { return iterator(this, FindEntry(key), SIZE_MAX); }
  const_iterator find(std::wstring_view key) const { return const_iterator(this, FindEntry(key), SIZE_MAX); }
  // The same with the key's KeySlotHash computed by the caller.
  iterator find(std::wstring_view key, size_t hash) { return iterator(this, FindEntry(key, hash), SIZE_MAX); }
  // Asks the processor to fetch the slot a key of that hash is looked for first.
  void Prefetch(size_t hash) const {
    if (capacity_ != 0) __builtin_prefetch(&slots_[hash & (capacity_ - 1)]);
  }
  size_t count(std::wstring_view key) const { return FindEntry(key) != nullptr ? 1 : 0; }
  // Adds the link unless the key is held (the link given is then dropped).
  std::pair<iterator, bool> emplace(std::wstring_view key, PoolPtr<CFileLink> link);
  // Adds the link, or replaces the one held under the key.
  std::pair<iterator, bool> insert_or_assign(std::wstring_view key, PoolPtr<CFileLink> link);
  // The same with the key's KeySlotHash computed by the caller.
  std::pair<iterator, bool> insert_or_assign(std::wstring_view key, size_t hash, PoolPtr<CFileLink> link);
  // Deletes the key and its link.
  void erase(const_iterator position);
  size_t erase(std::wstring_view key);
  iterator begin() { return iterator(this, First(), 0); }
  const_iterator begin() const { return const_iterator(this, First(), 0); }
  iterator end() { return iterator(this, nullptr, SIZE_MAX); }
  const_iterator end() const { return const_iterator(this, nullptr, SIZE_MAX); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Deletes every key and link.
  void clear();

 private:
  // One key and its link, in one block with the key's characters after it.
  struct Entry {
    value_type value;
  };
  struct Slot {
    size_t hash;  // 0 for an empty slot
    Entry* entry;
  };

  // The slot of the key, or the empty slot where it would go.
  Slot* Probe(std::wstring_view key, size_t hash) const;
  value_type* FindEntry(std::wstring_view key) const;
  value_type* FindEntry(std::wstring_view key, size_t hash) const;
  // The key's entry, made (with a null link) when the key is not held; true when it was made.
  std::pair<iterator, bool> Insert(std::wstring_view key, size_t hash);
  void Grow();
  void DeleteEntry(Entry* entry);
  // The runs kept at most: a key that would start one more leaves the order to one sort.
  static constexpr size_t kMostRuns = 64;
  // Puts a new entry into the runs of the order.
  void Order(Entry* entry);
  // The keys in order: the runs merged into one (or sorted from the table after a removal).
  const std::vector<Entry*>& SortOrder() const;
  value_type* First() const;
  // The entry after this one in key order (its place in the order when known), null after the last.
  value_type* Next(const value_type* value, size_t& index) const;

  CModelPool* pool_ = nullptr;
  Slot* slots_ = nullptr;
  size_t capacity_ = 0;  // a power of two, or 0
  size_t size_ = 0;
  // The order: runs of entries, each in key order, and the runs by their last key. While not
  // `ordered_` (after a removal) the runs are empty and the order is made from the table.
  mutable std::vector<std::vector<Entry*>> runs_;
  mutable std::vector<size_t> runsByLast_;
  mutable bool ordered_ = true;
};

// One contextual link (kind 0) or external reference (kind 1) between files. Its link type is the
// caller's number, stored and written as given (any value): the library gives it no meaning.
class CContextualLink {
 public:
  CContextualLink(std::wstring contextFile, std::wstring driverFile, std::wstring impactedFile, long linkType,
                  std::wstring fromElement, std::wstring toElement, const VARIANT& additionalFields, long kind);
  virtual ~CContextualLink();
  CContextualLink(const CContextualLink&) = delete;
  CContextualLink& operator=(const CContextualLink&) = delete;

  const std::wstring& ContextFile() const { return contextFile_; }
  const std::wstring& DriverFile() const { return driverFile_; }
  const std::wstring& ImpactedFile() const { return impactedFile_; }
  long LinkType() const { return linkType_; }
  const std::wstring& FromElement() const { return fromElement_; }
  const std::wstring& ToElement() const { return toElement_; }
  const VARIANT& AdditionalFields() const { return additionalFields_; }
  long Kind() const { return kind_; }

  // Writes the link's element into a request: its six attributes, then one per row of the
  // additional fields (a name given again replaces the earlier value and moves to the end).
  void Write(CMarkupWriter& writer) const;

 private:
  std::wstring contextFile_;
  std::wstring driverFile_;
  std::wstring impactedFile_;
  long linkType_;
  std::wstring fromElement_;
  std::wstring toElement_;
  VARIANT additionalFields_;
  long kind_;
};
using ContextualLinkList = std::vector<std::unique_ptr<CContextualLink>>;

// What the tree control attaches to each of its items: kind 0 file, 1 document, 5 item.
struct CTreeNodeInfo {
  short kind = 0;
  CAssemblyFile* file = nullptr;
  std::wstring text1;
  std::wstring text2;
};

using ObjectKey = std::pair<std::wstring, std::wstring>;

// An object of an index with the serial it had when it was indexed: the entry stands for that
// object only, not for a later one made at the same address.
class CIndexedObject {
 public:
  CIndexedObject() = default;
  CIndexedObject(CPdmObject* object) : object_(object), serial_(object ? object->Serial() : 0) {}
  operator CPdmObject*() const { return object_; }
  CPdmObject* Object() const { return object_; }
  uint64_t Serial() const { return serial_; }

 private:
  CPdmObject* object_ = nullptr;
  uint64_t serial_ = 0;
};
using ObjectIndex = std::map<ObjectKey, CIndexedObject, Utf16PairLess>;

// The containers of one generator's model.
struct CDependencyModel {
  CDependencyModel();
  CDependencyModel(const CDependencyModel&) = delete;
  CDependencyModel& operator=(const CDependencyModel&) = delete;
  ~CDependencyModel();

  // The memory of the file nodes and of the containers below that hold them: first made, last gone.
  CModelPool m_pool;
  AssemblyFileMap m_mapAssemblyFiles;    // position to file node, owning; positions in order of AddFile
  FilesOrderMap m_mapFilesOrder;         // file key to position
  FileChildrenMap m_mapFileChildren;     // parent position to its CAD instances
  ObjectIndex m_mapFileObjects;          // (FILE.FILE_ID, FILE.VERSION) to FILE object, not owning
  ObjectIndex m_mapDocObjects;           // (DOC.DOC_KEY, DOC.REVISION) to DOC object, not owning
  ObjectIndex m_mapItemObjects;          // (ITEM.ITEM_KEY, ITEM.REVISION) to item object, not owning
  ContextualLinkList m_vecContextualLinks;
  FileLinkMap m_mapFileLinks;            // link key to link, owning
  // CPdmObject::ReleasedCount() when the object indexes were last rid of released objects.
  uint64_t m_releasesSeen = UINT64_MAX;
  // Whether a file key was added again (its key now names a later node): the positions links noted
  // for their second files may then name a node the key no longer names.
  bool m_fileKeyAddedAgain = false;

  // The node of a file key, or null when the key is not in the model.
  CAssemblyFile* FindFile(std::wstring_view fileKey) const;
  // The same, with the key's hash (KeySlotHash) already worked out.
  CAssemblyFile* FindFile(std::wstring_view fileKey, size_t hash) const;
  // The position of a file key, or -1.
  long PositionOf(std::wstring_view fileKey) const;
  long PositionOf(std::wstring_view fileKey, size_t hash) const;
  // The node at a position, or null.
  CAssemblyFile* FileAt(long position) const {
    auto file = m_mapAssemblyFiles.find(position);
    return file == m_mapAssemblyFiles.end() ? nullptr : file->second.get();
  }
  // A new file node of this model (its memory from the model's pool).
  PoolPtr<CAssemblyFile> NewFile() { return MakeInPool<CAssemblyFile>(&m_pool, &m_pool); }
  // A new file link of this model (its memory from the model's pool).
  PoolPtr<CFileLink> NewLink(std::wstring_view firstFile, std::wstring_view secondFile, long mask, double quantity,
                             long findNumber, std::wstring_view parentConfig, std::wstring_view childConfig,
                             long secondPosition = -1) {
    return MakeInPool<CFileLink>(&m_pool, firstFile, secondFile, mask, quantity, findNumber, parentConfig, childConfig,
                                 &m_pool, secondPosition);
  }
  // Clears a file node of this model (its items deleted, its DOC object emptied). The object-index
  // entries of the deleted items are dropped when the indexes are next used
  // (ForgetRemovedObjects), in one pass however many files were cleared.
  void ClearFile(CAssemblyFile& file);
  // Rids the object indexes of the objects released since they were last looked at: an entry is
  // kept while its object is still held by a file node, whatever values it holds now.
  void ForgetRemovedObjects();
  // Deletes every file node and link and empties every container.
  void ClearModel();
};
