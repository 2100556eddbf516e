// Where the file store keeps a dataset revision's bytes, and how they are copied from the place of
// another revision (a check-out gives the new revision a copy of the bytes it inherits).
//
// Each dataset revision has a place of its own, "vault/<DSET_KEY>/<REVISION>/<name>", on the site
// that keeps its file (this server, or the one its attributes FILE.Server and FILE.Port name).
// The registration answers that place, a file update puts the bytes there, and the revision keeps
// answering its last complete bytes meanwhile: new bytes never go into a file that holds another
// revision's bytes.
#pragma once

#include <filesystem>
#include <string>

#include "testing/pdmserver/Store.h"

namespace pdmserver {

// "vault/<key>/<revision>/<name>" of the dataset.
std::string OwnPlace(const Object& dataset);

// Where the last complete bytes of a dataset (or file) lie in this server's file store: the
// remotePath of the File object of its key and revision (the file update writes it), else its
// own; "" when it has none here.
std::string CurrentPlace(Store& store, const Object& dataset);

// The text of a download of a dataset revision that never had bytes.
std::string NoFileYet(const Object& dataset);

// Makes the file `to` of the file store under dataDir hold the bytes of the file `from`, replacing
// it whole (never writing into the file it was). False, and `to` as it was, when `from` is missing
// or the copy fails.
bool CopyPlace(const std::filesystem::path& dataDir, const std::string& from, const std::string& to);

// The same on the file store of another server, over its file transfer: the bytes of `from` there
// are downloaded (into a scratch file below scratchDir) and uploaded as `to`. Every other request
// waits for the copy, so it waits on the site at most a few seconds (kSiteCopySeconds for the whole
// copy, less for a connection or a silence).
enum class SiteCopy {
  Copied,
  NoBytes,  // the site has no file `from` (answered 404): there is nothing to copy
  Failed,   // the site did not answer in time, or refused the download or the upload
};
inline constexpr int kSiteCopySeconds = 5;
// `failure`, when given, is told what went wrong for Failed.
SiteCopy CopyOnSite(const Store::Site& site, const std::string& from, const std::string& to,
                    const std::filesystem::path& scratchDir, std::string* failure = nullptr);

}  // namespace pdmserver
