// What the job does in its program folder before it starts anything: one run at a time holds the
// folder, the user's own files under the names the job writes there wait aside until its end, and
// a folder the job cannot write stops it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace demo {

// The folder of this program, with a separator at its end.
std::wstring TheProgramFolder();

// The folder beside the hub that holds the add-ins' descriptions.
std::filesystem::path AddinModulesFolder(const std::wstring& programFolder);

// Why the job cannot write in its program folder and in the add-in descriptions' folder there (a
// file written and removed in each); empty when it can. Leaves both as they were.
std::string CannotInstallBesideTheHub();

// What a run that was killed left noted in its lock file: its process, its work folder, what it
// made beside the programs and, for each file it wrote there, the size and digest of what it wrote
// (FileFingerprint; the last one noted for the path).
struct KilledRun {
  std::string pid;
  std::filesystem::path work;
  std::vector<std::filesystem::path> made;
  std::map<std::filesystem::path, std::string> written;
};

// A file's size and the SHA-256 digest of its bytes ("<size> <64 hexadecimal digits>"); none when
// it cannot be read.
std::optional<std::string> FileFingerprint(const std::filesystem::path& path);

// The user's files beside the programs. What stands, before the run, under a name the job (or the
// hub or a control it drives) writes beside the programs is the user's: before the job changes
// anything it moves each one into the folder ".suite_demo-kept" of its program folder (a rename
// within the folder's file system: the file is whole at one place or the other, never lost), and
// at its end, however it ends short of being killed, moves it back over what the job left there. A
// run killed before that leaves them there: the next run puts them back before it does anything
// else.
class KeptBesideProgram {
 public:
  explicit KeptBesideProgram(const std::filesystem::path& programFolder)
      : programFolder_(programFolder), folder_(programFolder / ".suite_demo-kept") {}
  KeptBesideProgram(const KeptBesideProgram&) = delete;
  KeptBesideProgram& operator=(const KeptBesideProgram&) = delete;

  // Puts back what a run that was killed kept aside (its names in `putBack`), removes what that run
  // made beside the programs (`killed`, as its lock file noted; the names it removed in `removed`),
  // then keeps the user's files aside. Of what the killed run made, only a folder left empty and a
  // file still byte for byte what that run noted it wrote (its size and digest) go: any other file
  // under those names (changed since, or one the run noted it would make but not what it wrote) is
  // the user's, kept aside with the others and put back at the end (its name in `usersOwn`). Empty
  // when done; else why not, with none of the user's files moved aside.
  std::string Keep(std::vector<std::string>* putBack, const KilledRun* killed = nullptr,
                   std::vector<std::string>* removed = nullptr, std::vector<std::string>* usersOwn = nullptr);

  // The names of the files kept aside.
  const std::vector<std::string>& Names() const { return kept_; }
  const std::filesystem::path& Folder() const { return folder_; }

  // Moves every file kept aside back to its place, over what the job left there; one that cannot be
  // is named on the standard error and stays kept.
  void PutBack();

 private:
  // Moves the kept files back; why some could not be (those stay kept). The folder goes once empty.
  std::string MoveBack();

  std::filesystem::path programFolder_, folder_;
  std::vector<std::string> kept_;
};

// One run per build folder. What the job puts beside the programs (the add-in descriptions, the
// hub's working preferences, the generator's properties, the skip list) has fixed names there: two
// runs from one build folder would overwrite and remove each other's files. A run therefore holds a
// lock on "suite_demo.lock" in its program folder while it runs, with its process id written in the
// file. The kernel lets go of the lock when the process ends, however it ends, so a file left by a
// run that no longer lives stops nobody. The file is not handed on to the programs the job starts.
// The run notes in the file, below its process id, its work folder ("work <path>"), each file or
// folder it is about to make beside the programs ("made <path>") and, once it wrote such a file, its
// size and digest ("wrote <size> <digest> <path>"): a run that ends removes the file, so a file with
// notes that the next run finds is a killed run's, whose leftovers that run removes.
class BuildFolderLock {
 public:
  BuildFolderLock() = default;
  BuildFolderLock(const BuildFolderLock&) = delete;
  BuildFolderLock& operator=(const BuildFolderLock&) = delete;
  ~BuildFolderLock() { Release(); }

  // Takes the lock of `folder`; false, with why in `why`, when another run holds it or the file
  // cannot be made there.
  bool Take(const std::filesystem::path& folder, std::string* why);

  // Removes the file and lets go of the lock (the lock is let go first by nobody else: a run that
  // opened the file meanwhile finds it gone once it has the lock, and makes it anew).
  void Release();

  // Appends a line to the notes in the file (kept while the lock is held).
  void Note(const std::string& line);
  // What a killed run had noted in the file the lock was taken on; none when the file was new, or
  // held no notes.
  const std::optional<KilledRun>& Killed() const { return killed_; }

 private:
  std::filesystem::path file_;
  int fd_ = -1;
  std::optional<KilledRun> killed_;
};

// Removes a killed run's work folder (only a folder named as the job names its work folders, for
// that run's process; what it made beside the programs goes in KeptBesideProgram::Keep). Says so on
// the standard output.
void RemoveTheWorkFolderOf(const KilledRun& killed);

}  // namespace demo
