// GenerateTree: one top-down run builds a PDM item structure in a CAD application.
//
// Init names the item (originating application, key, revision, date, levels), reads
// "TopDown.properties" beside this library and starts the report "TopDownReport.xls" in the
// temporary folder. Create then runs its stages in order; each returns 0 for success, and the first
// that does not ends the work. Every run ends with the CAD object's Close, the report's end (with
// the offer to open it) and the reset of the run's containers, also when an error escaped a stage:
// that error is written to the report as an "#ERROR" line and fails the run.
//
//   connection, adapter, CAD object, CAD Init, working directory, report title,
//   TopDownFiles, MultiSiteOpen, downloads, headers, variants (originating application "Ug" only),
//   parts and assemblies, components and quantities, open, save (AutomaticSave only),
//   then close, report end, reset.
//
// The server requests, their replies and the downloads are described in ServerStages.cpp; the CAD
// calls in CadStages.cpp and Components.cpp.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Interfaces/Linkweave.h"
#include "Interfaces/Treesmith.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Xml/Dom.h"
#include "Treesmith/Wrappers.h"

namespace treesmith {

using Row = std::map<std::wstring, std::wstring>;
using KeyPair = std::pair<std::wstring, std::wstring>;

// An error that ends a stage and, through Create's handler, the run; its text follows "#ERROR ".
struct StageError {
  std::wstring text;
};

// "TopDown.properties": key=value lines (see ParseTopDownProperties).
using Properties = std::map<std::string, std::string>;
// Reads the bytes of the properties file: lines end at LF; a line without "=" or starting with "="
// is skipped; the key is the text before the first "=" as written; the value is the rest with
// leading blanks, tabs and LFs removed and one trailing CR cut (blanks before it stay).
Properties ParseTopDownProperties(const std::string& bytes);
// The properties file beside the library, read; empty when it cannot be read.
Properties ReadTopDownProperties();
// The folder of this library, with its trailing separator.
std::wstring LibraryFolder();

// Splits a command text at blanks outside double quotes; a token that begins with a quote loses
// that quote and its last character. Command texts and tokens of any length are taken whole.
std::vector<std::wstring> SplitCommandLine(const std::wstring& command);
// Opens a document (or starts a program) named by the first token of the command text, the other
// tokens its arguments. The last error code when the shell could not find it (a box says so),
// else 0.
DWORD ShellOpenWithArgs(const std::wstring& command);

// The report of the process (one at a time) and its path.
COFStreamSync& Report();
const std::wstring& ReportPath();

// A quantity text read with a point as the decimal separator: its longest leading number, else 0.
double ReadQuantity(const std::wstring& text);

// One component of a CAD file as GetChildrenList reported it.
struct CadChild {
  Row fields;
  double quantity = 0;  // a numeric cell as its number, a text with a point
};

class CGenerateTree : public ComObject<DispatchImpl<IGenerateTree>, SupportErrorInfoImpl<IGenerateTree>> {
 public:
  CGenerateTree() = default;
  ~CGenerateTree() override;

  HRESULT Init(BSTR bstrOriginatingApp, BSTR bstrItemKey, BSTR bstrItemRevision, BSTR bstrDate, LONG nLevels,
               VARIANT_BOOL* pbSuccessful) override;
  HRESULT Create(VARIANT_BOOL* pbSuccessful) override;
  HRESULT put_AutomaticSave(VARIANT_BOOL newVal) override {
    automaticSave_ = newVal;
    return S_OK;
  }
  HRESULT put_LeaveApplicationRunning(VARIANT_BOOL newVal) override {
    leaveApplicationRunning_ = newVal;
    return S_OK;
  }

  // ---- stages (each returns 0 for success) -----------------------------------------------------
  LONG ConnectStage();
  LONG AdapterStage();
  LONG TopDownFilesStage();
  LONG MultiSiteOpenStage();
  LONG DownloadStage();
  HRESULT CreateCadObject();
  LONG StartCadObject();
  LONG WriteHeaderInformation();
  LONG RegenerateVariants();
  LONG CreatePartsAndAssemblies();
  LONG ReadCadChildren(const std::wstring& parentPath, const std::wstring& parentConfiguration,
                       std::map<KeyPair, CadChild>* children);
  LONG SynchroniseComponents();
  LONG OpenFilesInCad();
  LONG SaveRootFile();
  LONG CloseCadObject();
  void ResetRun();

  // The header field list (a copy the caller owns).
  _variant_t GetHeaderFieldList();

 private:
  // Posts a request through the adapter and gives the reply; an empty reply or a non-zero status
  // writes an "#ERROR" line and gives nullopt.
  std::optional<std::wstring> PostRequest(const wchar_t* name, const std::wstring& request);
  // Whether the reply's result code is "Ok" or "Warning"; otherwise the "#ERROR MethodResponse"
  // line is written.
  bool CheckReply(const Xml::Document& reply);
  LONG HandleOpenedFile(const Xml::Node& file, IPdmDocHeader* header);
  std::wstring RootPath() const;
  void WriteComponentHeader();
  LONG AddMissing(const std::wstring& parentPath, const std::wstring& parentConfiguration, bool editable,
                  const std::vector<const Row*>& rows, std::map<KeyPair, CadChild>* cad);
  void WriteRemovals(const std::wstring& parentPath, const std::wstring& parentConfiguration, bool editable,
                     const std::map<KeyPair, CadChild>& cad);

  VARIANT_BOOL automaticSave_ = VARIANT_FALSE;
  VARIANT_BOOL leaveApplicationRunning_ = VARIANT_FALSE;
  bool regenerateVariants_ = false;
  LONG levels_ = 0;
  std::wstring date_;
  std::wstring rootKey_, rootRevision_;
  std::wstring originatingApp_;
  std::wstring connectInfo_;
  std::wstring serverName_, portText_, userName_;
  std::wstring workingDirectory_;
  Properties properties_;

  std::map<KeyPair, Row> cadItems_;
  std::map<KeyPair, Row> serverFiles_;
  std::map<KeyPair, std::pair<std::wstring, std::wstring>> datasets_;
  std::set<KeyPair> parentItems_;
  std::map<KeyPair, std::set<Row>> childrenByParent_;
  std::map<KeyPair, std::wstring> itemFiles_;
  std::map<std::wstring, _variant_t> linkedItemsByFile_;
  std::map<std::wstring, bool> editableFiles_;
  std::set<std::wstring> processedParents_;
  std::map<std::wstring, std::wstring> headersByFile_;
  std::set<KeyPair> documentLinks_;
  std::set<KeyPair> downloadList_;
  std::map<std::wstring, std::pair<std::wstring, LONG>> downloadSites_;
  std::map<KeyPair, KeyPair> instanceItems_;

  IWininetPost firstAdapter_;
  IWininetPost63 adapter_;
  ComPtr<IIntegrationApi> cad_;
  _variant_t headerFieldList_;
  bool componentHeaderWritten_ = false;
};

// The captions and texts the generator shows.
inline constexpr const wchar_t* kReportCaption = L"Oxa PDM Integration-Top Down Report Generated";
inline constexpr const wchar_t* kReportQuestion =
    L"A report of this Top Down Loading has been generated.\nDo you wish to review it?";
inline constexpr const wchar_t* kDownloadCaption = L"Oxa PDM Integration-Top Down Downloading";
inline constexpr const wchar_t* kLaunchCaption = L"Oxa PDM: Invoke integration failed";

}  // namespace treesmith
