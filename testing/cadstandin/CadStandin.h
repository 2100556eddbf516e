// A CAD application behind IIntegrationApi, for tests and the main job.
//
// While a CadStandin lives, creating "CadStandin.IntegrationApi" (its class id below) in this
// process gives an object that builds "files" in the script's working folder:
//   CreatePart / CreateAssembly  write "<folder><name>.Prt" / ".Asm" (a small text file) and return
//                                that path as written, in mixed case;
//   SetHeaderInformation         records the file's header and linked items;
//   SetTopDownItemInfo           records the item of a file and configuration;
//   AddComponent                 adds the quantity of a child configuration under the parent's
//                                configuration;
//   GetChildrenList              answers the recorded components of a parent configuration:
//                                columns FILE.FILENAME, ITEM.CAD_INSTANCE_NAME, QUANTITY (text with
//                                a point, or VT_R8 when the script asks), VT_EMPTY for none;
//   GetHeaderInformation         answers the recorded header and linked items.
// Files are known by their path without regard to case. The record is read from "CadRecord.xml" in
// the working folder by Init and written there by Close, so a later run sees an earlier one's work:
//   <CadRecord><File path=".." kind="part|assembly|file"><Header>..</Header>
//     <LinkedItem CAD_INSTANCE_NAME=".." ../>.. <ItemInfo configuration key revision status/>..
//     <Component configuration=".." child=".." childConfiguration=".." quantity=".."/>..</File>..
//   </CadRecord>
// Every call is logged as "Method(arg, ...)"; the script sets each method's outcome.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Interfaces/Treesmith.h"
#include "Platform/OleAuto/Guid.h"

namespace cadstandin {

inline constexpr CLSID CLSID_CadStandin = MakeGuid("{3C1F8E52-7A44-4B0E-9D61-2E5B7C0A9F13}");
inline constexpr const wchar_t* kProgId = L"CadStandin.IntegrationApi";

enum class Outcome {
  Success,        // the work is done, the flag VARIANT_TRUE
  FlagUnwritten,  // the work is done, the flag left as it came
  FlagOne,        // S_OK with the flag 1, nothing done
  FlagZero,       // S_OK with the flag 0, nothing done
  FailingHr,      // the script's failure HRESULT, nothing done
  Exception,      // a C++ exception out of the call
};

struct Script {
  std::wstring workingFolder;                // what GetWorkingDirectory answers
  std::map<std::wstring, Outcome> outcomes;  // by method name; unlisted methods succeed
  HRESULT failure = E_FAIL;
  bool quantitiesAsNumbers = false;          // GetChildrenList's QUANTITY cells as VT_R8
};

struct Component {
  std::wstring configuration, child, childConfiguration;
  double quantity = 0;
};

struct FileRecord {
  std::wstring path, kind;
  std::wstring header;
  std::vector<std::map<std::wstring, std::wstring>> linkedItems;
  std::vector<std::map<std::wstring, std::wstring>> itemInfo;
  std::vector<Component> components;
};

class CadStandin {
 public:
  // Registers the class object and the ProgID (in the registry the caller has set up).
  CadStandin();
  ~CadStandin();
  CadStandin(const CadStandin&) = delete;
  CadStandin& operator=(const CadStandin&) = delete;

  Script& GetScript() { return script_; }
  const std::vector<std::wstring>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  // The record file of the working folder, and its files as last written.
  std::wstring RecordPath() const;
  std::vector<FileRecord> ReadRecord() const;

  // The objects made and not yet let go.
  int LiveObjects() const { return live_; }

  // For the objects.
  void Log(std::wstring call) { calls_.push_back(std::move(call)); }
  std::map<std::wstring, FileRecord>& Files() { return files_; }
  void ObjectMade() { ++live_; }
  void ObjectGone() { --live_; }

 private:
  Script script_;
  std::vector<std::wstring> calls_;
  std::map<std::wstring, FileRecord> files_;  // by the path's key
  DWORD cookie_ = 0;
  int live_ = 0;
};

// The record file's files, read (none when it is missing).
std::vector<FileRecord> ReadRecordFile(const std::wstring& path);

}  // namespace cadstandin
