// Folders the lab owns (the library's log folder, the demo's picture folder) and where the library's
// log goes when the lab runs the library in its own process.
#pragma once

#include <string>

namespace SIGWEAVE::LAB {

// Creates `path` (missing parents as the user's umask says) as a folder only this user may use: a new
// folder gets mode 0700; an existing one must be a real folder, not a symbolic link, owned by this user
// and writable by no one else. Throws LabInputError "<path>: ..." otherwise, so a link or folder planted
// in a shared folder (/tmp) is refused, never followed.
void CreatePrivateFolder(const std::string& path);

// Checks, creating nothing, that CreatePrivateFolder(path) can succeed: an existing entry must be a
// folder as it requires, and for a missing one the nearest existing part of the path must be a folder.
// Throws the LabInputError CreatePrivateFolder would.
void CheckPrivateFolder(const std::string& path);

// An output folder named by the user: a missing one is created (parents as the umask says, the folder
// itself with mode 0700); an existing folder is used as it is. Throws LabInputError when it cannot be.
// True when it created the folder.
bool CreateOutputFolder(const std::string& path);
// Checks, creating nothing, that CreateOutputFolder(path) can succeed (as CheckPrivateFolder for a
// missing folder; an existing entry must be a folder).
void CheckOutputFolder(const std::string& path);

// The library's log and the rest of its Windows drive C: lie under `folder` (created as above): the log
// is "<folder>/C/ProgramData/LumaForge/mpv-dv.log". Sets SIGWEAVE_DRIVE_ROOT and PROGRAMDATA for this
// process; call it before the library's first log line. Returns the log file's path.
std::string RouteLibraryLog(const std::string& folder);

// The default log folder beside an output file: "<folder of out>/sigweave-log" ("sigweave-log" in the
// current folder for an output that is not a regular file, such as /dev/stdout).
std::string LogFolderBeside(const std::string& out);

} // namespace SIGWEAVE::LAB
