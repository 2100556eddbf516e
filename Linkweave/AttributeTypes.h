// The attribute-type table: what kind of value (text, date, integer, floating point, time) each PDM
// attribute holds, read once per process from the PDM objects definition file "ui_def.xml" of the
// client installation. The generators use it to type attribute values before they go into a request.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Keelbase/DpOleVariant.h"

class CMappingPdmObjects {
 public:
  // The table of the process (not to be freed by the caller). The first call constructs it, which
  // loads the file; later calls return the same table without touching the file. When the
  // construction throws (_com_error), nothing is kept, the error passes on and the next call tries
  // again. Calls from several threads at once are safe: the table is made once. When no file was
  // found, the missing-file box (see the constructor) is shown once per process, after the table
  // is kept and with no lock held: other threads, and a call made on the same thread while the box
  // is up, get the kept table at once and show no box of their own. A box that cannot be shown
  // passes its error on; the table stays kept and the box is not tried again.
  static CMappingPdmObjects* Instance();

  // Finds the first readable of CandidatePaths() and loads it. When none is readable it shows the
  // message box "ERROR: Failed to find pdm objects definition file" (caption "Wrenlox Mapping
  // Error") and keeps an empty table; a file that does not load as XML gives an empty table without
  // a message.
  CMappingPdmObjects();
  virtual ~CMappingPdmObjects();
  CMappingPdmObjects(const CMappingPdmObjects&) = delete;
  CMappingPdmObjects& operator=(const CMappingPdmObjects&) = delete;

  // The type code (a tagFIELDS_TYPES value: 0 string, 1 date, 2 long, 3 double, 4 time) of the
  // attribute ID, compared exactly (case counts); 0 for an ID the table does not hold. Never fails.
  int GetAttributeType(const std::wstring& attributeId) const;

  // Where "ui_def.xml" is looked for, in order: VIX_CLIENT_HOME (expected to end with a separator)
  // + "Config\download", the application-data folder + "OXAPLM\Config\download", the parent of the
  // program's folder + "Config\download", each followed by "\ui_def.xml". A location whose folder
  // is not known (unset, or a relative path) is left out: the current folder is never looked in.
  static std::vector<std::wstring> CandidatePaths();

  // Drops the table of the process, so that the next Instance() loads the file again (and may show
  // the missing-file box again). For tests, which change the environment between cases; the suite
  // itself never calls it.
  static void ResetInstance();

  static constexpr const wchar_t* kFileName = L"ui_def.xml";

 private:
  // Finds and loads the file as the public constructor does, without any message: whether no file
  // was found is kept in m_bFileMissing.
  struct Quiet {};
  explicit CMappingPdmObjects(Quiet);
  static void ShowMissingFileBox();
  void Load(const std::wstring& path);

  bool m_bFileMissing = false;

  // Attribute ID to type code, in code-unit order of the IDs.
  std::map<std::wstring, int> m_mapTypes;
};
