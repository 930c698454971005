/*
 * Creates or checks folders for logs and output, under two policies. The private one accepts an
 * existing folder only if this user owns it and no one else can write to it; the output one takes
 * any existing folder and uses the private path just to create a missing one. The check functions
 * change nothing on disk, so a bad path can be reported before work begins. Log routing builds on
 * the private policy and then changes the process environment.
 */
#include "lab/cli/private_folder.h"

#include "lab/cli/lab_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace SIGWEAVE::LAB {

namespace {

// An existing entry at `folder` must be a real folder of this user that no one else may write into.
void RequirePrivate(const std::string& path, const std::filesystem::path& folder) {
    // Reading by others is allowed: mode 0755 passes, while 0775 is refused for its group write
    // bit. The mode is only tested, never corrected.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        throw LabInputError(path + ": cannot create the folder (" + std::strerror(errno) + ")");
    }
    if (S_ISLNK(st.st_mode)) {
        throw LabInputError(path + ": is a symbolic link, not a folder of this user (not followed)");
    }
    if (!S_ISDIR(st.st_mode)) {
        throw LabInputError(path + ": exists and is not a folder");
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw LabInputError(path + ": the folder belongs to another user or others may write into it");
    }
}

// The nearest part of `folder` that exists must be a folder, or nothing can be created below it.
void RequireCreatableBelow(const std::string& path, const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    // Climbs until something exists, and that entry decides. For "a.txt/x/y" with a regular file
    // a.txt, "a.txt/x" is not found, then a.txt is refused. A relative path ends when the parent
    // is empty, an absolute one at the root, which is its own parent.
    for (fs::path at = folder.parent_path(); !at.empty(); at = at.parent_path()) {
        std::error_code error;
        const fs::file_status status = fs::status(at, error);
        if (fs::exists(status)) {
            if (!fs::is_directory(status)) {
                throw LabInputError(path + ": cannot create the folder (" + at.string() +
                                    " is not a folder)");
            }
            return;
        }
        if (at == at.parent_path()) {
            return;
        }
    }
}

// Works on the text alone, without looking at the disk: "a/../logs" becomes "logs" even where "a"
// does not exist.
std::filesystem::path Normal(const std::string& path) {
    if (path.empty()) {
        throw LabInputError("an empty folder name");
    }
    return std::filesystem::path(path).lexically_normal();
}

} // namespace

void CreatePrivateFolder(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path folder = Normal(path);
    const fs::path parent = folder.has_relative_path() ? folder.parent_path() : fs::path();
    std::error_code error;
    // An empty parent means the current folder, so there is nothing to create above the target.
    if (!parent.empty()) {
        fs::create_directories(parent, error);
        if (error) {
            throw LabInputError(path + ": cannot create the folder (" + error.message() + ")");
        }
    }
    // Creating first and looking only on EEXIST leaves no gap between a test and the creation, and
    // a new folder has its narrow mode from the start.
    if (::mkdir(folder.c_str(), 0700) == 0) {
        return;
    }
    if (errno != EEXIST) {
        throw LabInputError(path + ": cannot create the folder (" + std::strerror(errno) + ")");
    }
    RequirePrivate(path, folder);
}

void CheckPrivateFolder(const std::string& path) {
    const std::filesystem::path folder = Normal(path);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0) {
        RequirePrivate(path, folder);
    } else {
        RequireCreatableBelow(path, folder);
    }
}

bool CreateOutputFolder(const std::string& path) {
    std::error_code error;
    // This test follows symbolic links, so a link to a folder counts as an existing output folder
    // and is used without the ownership check.
    if (std::filesystem::is_directory(path, error)) {
        return false;
    }
    CreatePrivateFolder(path);
    return true;
}

void CheckOutputFolder(const std::string& path) {
    const std::filesystem::path folder = Normal(path);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(folder, error);
    if (std::filesystem::is_directory(status)) {
        return;
    }
    if (std::filesystem::exists(status)) {
        throw LabInputError(path + ": exists and is not a folder");
    }
    RequireCreatableBelow(path, folder);
}

// The folder is made first, so a refusal leaves the environment as it was. Call this before other
// threads read the environment, as setenv is not synchronised with them.
std::string RouteLibraryLog(const std::string& folder) {
    CreatePrivateFolder(folder);
    std::error_code error;
    // An absolute root keeps the log in place if the process later changes its current folder.
    std::filesystem::path root = std::filesystem::absolute(folder, error);
    if (error) {
        root = folder;
    }
    root = root.lexically_normal();
    ::setenv("SIGWEAVE_DRIVE_ROOT", root.c_str(), 1);
    ::setenv("PROGRAMDATA", "C:\\ProgramData", 1);
    return (root / "C" / "ProgramData" / "LumaForge" / "mpv-dv.log").string();
}

std::string LogFolderBeside(const std::string& out) {
    // An output that is no regular file (/dev/stdout, a FIFO) has no folder of its own.
    std::error_code error;
    // An output that does not exist yet is treated like a regular file: "out/a.png" gives
    // "out/sigweave-log", and a bare "a.png" gives "sigweave-log".
    const std::filesystem::file_status status = std::filesystem::status(out, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        return "sigweave-log";
    }
    const std::filesystem::path parent = std::filesystem::path(out).parent_path();
    return (parent.empty() ? std::filesystem::path("sigweave-log") : parent / "sigweave-log").string();
}

} // namespace SIGWEAVE::LAB
