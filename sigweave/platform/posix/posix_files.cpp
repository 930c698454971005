/*
 * Carries out file operations on Windows-style paths with POSIX calls and answers in Win32 error
 * numbers. Each public operation refuses an empty path and one holding a NUL, turns the rest into
 * a native path with MapPath, makes its system calls and sends a failure through FromErrno, except
 * where the same errno needs another Win32 code for that operation. Descriptors opened here sit in
 * a CFd, so early returns close them. The operations keep no state between calls; what they share
 * is the drive root that MapPath puts in front of drive paths.
 */
#include "sigweave/platform/posix/posix_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace SIGWEAVE {

namespace {

// Codes that the shared list in ports.h does not name.
constexpr uint32_t kErrorWriteProtect = 19;    // ERROR_WRITE_PROTECT
constexpr uint32_t kErrorTooManyOpenFiles = 4; // ERROR_TOO_MANY_OPEN_FILES
constexpr uint32_t kErrorNotSameDevice = 17;   // ERROR_NOT_SAME_DEVICE
constexpr uint32_t kFileAttributeReadonly = 0x01;
constexpr uint32_t kFileAttributeArchive = 0x20;

// Uses stat, which follows links, so a link to a folder counts as a folder; a path that cannot be
// examined counts as none.
bool IsFolder(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Uses lstat, so a link whose target is gone still exists. ReplaceRename needs that, because
// rename moves the link itself and not what it points to.
bool Exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Windows tells a missing file in an existing folder (2) from a missing folder on the way (3).
uint32_t MissingCode(const std::filesystem::path& path) {
    // A bare relative name has an empty parent, which stands for the current folder and gives 2.
    // For root/C/logs/a.txt the answer is 2 when root/C/logs is a folder and 3 otherwise.
    const std::filesystem::path parent = path.parent_path();
    return parent.empty() || IsFolder(parent) ? kDvErrorFileNotFound : kDvErrorPathNotFound;
}

// Takes the error as a parameter because the ENOENT case calls stat again, which can overwrite
// errno. Zero maps to success, so the result of CFd::Close can be passed straight in. EEXIST
// becomes 80 here; CreateFolder needs 183 and handles that case before calling.
uint32_t FromErrno(int error, const std::filesystem::path& path) {
    switch (error) {
    case 0:
        return kDvErrorSuccess;
    case ENOENT:
        return MissingCode(path);
    case ENOTDIR:
        return kDvErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
        return kDvErrorAccessDenied;
    case EROFS:
        return kErrorWriteProtect;
    case EEXIST:
        return kDvErrorFileExists;
    case ENOSPC:
    case EDQUOT:
        return kDvErrorDiskFull;
    case ENAMETOOLONG:
        return kDvErrorFilenameTooLong;
    case EINVAL:
        return kDvErrorInvalidParameter;
    case EBUSY:
    case ETXTBSY:
        return kDvErrorSharingViolation;
    case ENOTEMPTY:
        return kDvErrorDirNotEmpty;
    case EXDEV:
        return kErrorNotSameDevice;
    case EMFILE:
    case ENFILE:
        return kErrorTooManyOpenFiles;
    default:
        return kDvErrorGenFailure;
    }
}

// An open descriptor, closed once.
class CFd {
public:
    explicit CFd(int fd) : m_fd(fd) {}
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    ~CFd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    // Closes now and reports the close's own error (a delayed write error shows up here).
    int Close() {
        // The member is cleared before the close, so the destructor does not close the same number
        // again, which another thread may have been given by then.
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

// Returns 0 or the errno of the failed write. One write may take only part of the data: with 10
// bytes to go and 4 written, the loop moves on by 4 and offers the other 6. A call interrupted by
// a signal is repeated with the same range.
int WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

// The system calls take c_str(), which ends at the first NUL, so such a path would reach a
// different, shorter name than the caller gave.
bool HasEmbeddedNul(std::wstring_view path) {
    return path.find(L'\0') != std::wstring_view::npos;
}

// FindFirstFileW's matching: '*' any run, '?' one character, letters of any case.
bool MatchesPattern(std::wstring_view name, std::wstring_view pattern) {
    // Only the last '*' is remembered, with the name position where its run ends. For name "aab"
    // and pattern "*ab", the star first takes nothing, 'a' matches, then 'a' against 'b' fails;
    // the star takes one character, the match restarts at the second 'a' and succeeds.
    size_t n = 0;
    size_t p = 0;
    size_t starP = std::wstring_view::npos;
    size_t starN = 0;
    while (n < name.size()) {
        // The star is tested before the literal comparison, because a POSIX file name may itself
        // contain '*', which would otherwise use up the pattern's star as an ordinary character.
        if (p < pattern.size() && pattern[p] == L'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == L'?' || std::towlower(pattern[p]) == std::towlower(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::wstring_view::npos) {
            // Mismatch after a star: let its run grow by one character and retry the pattern from
            // just behind it.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // The name is used up, so whatever is left of the pattern must be stars, which can match
    // nothing.
    while (p < pattern.size() && pattern[p] == L'*') {
        ++p;
    }
    return p == pattern.size();
}

// FILETIME of a POSIX time: 100-ns units since 1601-01-01.
uint64_t FileTimeOf(const struct timespec& time) {
    // The sum is taken modulo 2^64, so times before 1970 also come out right: tv_sec = -1 gives
    // this constant minus 10,000,000.
    constexpr uint64_t kEpochDifference = 116444736000000000ull; // 1601 to 1970 in 100-ns units
    return kEpochDifference + static_cast<uint64_t>(time.tv_sec) * 10'000'000ull +
           static_cast<uint64_t>(time.tv_nsec) / 100;
}

} // namespace

std::filesystem::path CDvPosixFiles::DefaultDriveRoot() {
    // A variable that is set but empty counts as not set.
    if (const char* root = std::getenv("SIGWEAVE_DRIVE_ROOT"); root != nullptr && *root != '\0') {
        return root;
    }
    // The error_code overload reports failure with an empty path and does not throw for it, which
    // leads to the fallback below.
    std::error_code ignored;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ignored);
    if (temp.empty()) {
        temp = "/tmp";
    }
    return temp / "sigweave-drives";
}

// "c:\logs\a.txt" becomes root/C/logs/a.txt. A path without a drive letter only gets its
// backslashes turned and does not go under the drive root.
std::filesystem::path CDvPosixFiles::MapPath(std::wstring_view path) const {
    std::string text = DvUtf8FromWide(path);
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    const bool drive = text.size() >= 2 && text[1] == ':' &&
                       ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
    if (!drive) {
        return text;
    }
    // Both cases of a drive letter must lead to the same folder, since native names are usually
    // case-sensitive.
    const char letter = text[0] >= 'a' ? static_cast<char>(text[0] - 'a' + 'A') : text[0];
    size_t rest = 2;
    // The slashes after the colon have to go: appending "/logs" to a std::filesystem::path would
    // replace the drive root instead of extending it.
    while (rest < text.size() && text[rest] == '/') {
        ++rest;
    }
    std::filesystem::path mapped = m_driveRoot / std::string(1, letter);
    if (rest < text.size()) {
        mapped /= text.substr(rest);
    }
    return mapped;
}

uint32_t CDvPosixFiles::GetAttributes(std::wstring_view path, DvFileAttributes& out) {
    // Cleared first, so a failed call leaves zeros and a folder keeps size 0.
    out = {};
    if (path.empty()) {
        return kDvErrorPathNotFound;
    }
    if (HasEmbeddedNul(path)) {
        return kDvErrorInvalidName;
    }
    const std::filesystem::path mapped = MapPath(path);
    struct stat st {};
    if (::stat(mapped.c_str(), &st) != 0) {
        return FromErrno(errno, mapped);
    }
    if (S_ISDIR(st.st_mode)) {
        out.attributes = kDvFileAttributeDirectory;
    } else {
        out.attributes = kFileAttributeArchive;
        out.size = static_cast<uint64_t>(st.st_size);
    }
    // Looks at the owner's write bit alone, not at whether this process may write.
    if ((st.st_mode & S_IWUSR) == 0) {
        out.attributes |= kFileAttributeReadonly;
    }
    return kDvErrorSuccess;
}

uint32_t CDvPosixFiles::WriteThrough(std::wstring_view path, std::span<const std::byte> data) {
    if (path.empty()) {
        return kDvErrorPathNotFound;
    }
    if (HasEmbeddedNul(path)) {
        return kDvErrorInvalidName;
    }
    const std::filesystem::path mapped = MapPath(path);
    // O_TRUNC empties an existing file at once, so a later failure leaves it short or empty. A
    // caller that must keep the old contents can write another file and put it in place with
    // ReplaceRename.
    CFd fd(::open(mapped.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.Valid()) {
        return FromErrno(errno, mapped);
    }
    if (const int error = WriteAll(fd.Get(), reinterpret_cast<const char*>(data.data()), data.size());
        error != 0) {
        return FromErrno(error, mapped);
    }
    if (::fsync(fd.Get()) != 0) {
        return FromErrno(errno, mapped);
    }
    return FromErrno(fd.Close(), mapped);
}

uint32_t CDvPosixFiles::ReplaceRename(std::wstring_view from, std::wstring_view to) {
    if (from.empty() || to.empty()) {
        return kDvErrorPathNotFound;
    }
    if (HasEmbeddedNul(from) || HasEmbeddedNul(to)) {
        return kDvErrorInvalidName;
    }
    const std::filesystem::path source = MapPath(from);
    const std::filesystem::path target = MapPath(to);
    // Checked before the rename so that ENOENT from rename can be read as a missing target folder,
    // which is reported as 3.
    if (!Exists(source)) {
        return MissingCode(source);
    }
    if (IsFolder(target)) {
        return kDvErrorAccessDenied; // MoveFileExW never replaces a folder
    }
    if (::rename(source.c_str(), target.c_str()) != 0) {
        const int error = errno;
        return error == ENOENT ? kDvErrorPathNotFound : FromErrno(error, target);
    }
    // Write-through: the rename itself is on the disk when this returns.
    std::filesystem::path folder = target.parent_path();
    // A bare file name has no parent part; its folder is the current one.
    if (folder.empty()) {
        folder = ".";
    }
    CFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) {
        ::fsync(dir.Get());
    }
    return kDvErrorSuccess;
}

uint32_t CDvPosixFiles::Read(std::wstring_view path, std::vector<std::byte>& out) {
    // The whole file: a bound no file reaches.
    return CDvPosixFiles::ReadAtMost(path, std::numeric_limits<size_t>::max(), out);
}

uint32_t CDvPosixFiles::ReadAtMost(std::wstring_view path, size_t maxBytes, std::vector<std::byte>& out) {
    out.clear();
    if (path.empty()) {
        return kDvErrorPathNotFound;
    }
    if (HasEmbeddedNul(path)) {
        return kDvErrorInvalidName;
    }
    const std::filesystem::path mapped = MapPath(path);
    CFd fd(::open(mapped.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        return FromErrno(errno, mapped);
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        return FromErrno(errno, mapped);
    }
    // POSIX lets a folder be opened for reading, so it is refused here with 5.
    if (S_ISDIR(st.st_mode)) {
        return kDvErrorAccessDenied;
    }
    // The size is only a hint for the allocation, capped by maxBytes. The loop reads until the
    // limit or the end, so a file that grows meanwhile or reports size 0 is still read.
    out.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), maxBytes)));
    std::byte chunk[65536];
    while (out.size() < maxBytes) {
        // With maxBytes = 70000 the requests are at most 65536 and, after a full first read, 4464,
        // so the limit is not passed.
        const size_t want = std::min(sizeof chunk, maxBytes - out.size());
        const ssize_t got = ::read(fd.Get(), chunk, want);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Nothing partial is handed out: on a read error the bytes gathered so far are
            // dropped.
            const int error = errno;
            out.clear();
            return FromErrno(error, mapped);
        }
        if (got == 0) {
            break;
        }
        out.insert(out.end(), chunk, chunk + got);
    }
    return kDvErrorSuccess;
}

uint32_t CDvPosixFiles::Delete(std::wstring_view path) {
    if (path.empty()) {
        return kDvErrorPathNotFound;
    }
    if (HasEmbeddedNul(path)) {
        return kDvErrorInvalidName;
    }
    const std::filesystem::path mapped = MapPath(path);
    if (IsFolder(mapped)) {
        return kDvErrorAccessDenied; // DeleteFileW refuses folders
    }
    if (::unlink(mapped.c_str()) != 0) {
        return FromErrno(errno, mapped);
    }
    return kDvErrorSuccess;
}

uint32_t CDvPosixFiles::AppendText(std::wstring_view path, std::string_view text) {
    if (path.empty()) {
        return kDvErrorPathNotFound;
    }
    if (HasEmbeddedNul(path)) {
        return kDvErrorInvalidName;
    }
    const std::filesystem::path mapped = MapPath(path);
    // O_APPEND: each write lands at the end, also with other processes appending at the same time.
    CFd fd(::open(mapped.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.Valid()) {
        return FromErrno(errno, mapped);
    }
    // Unlike WriteThrough there is no fsync, so success does not mean that the text is on the disk
    // yet.
    if (const int error = WriteAll(fd.Get(), text.data(), text.size()); error != 0) {
        return FromErrno(error, mapped);
    }
    return FromErrno(fd.Close(), mapped);
}

uint32_t CDvPosixFiles::CreateFolder(std::wstring_view path) {
    if (path.empty()) {
        return kDvErrorPathNotFound;
    }
    if (HasEmbeddedNul(path)) {
        return kDvErrorInvalidName;
    }
    const std::filesystem::path mapped = MapPath(path);
    if (::mkdir(mapped.c_str(), 0755) != 0) {
        const int error = errno;
        if (error == EEXIST) {
            return kDvErrorAlreadyExists;
        }
        return error == ENOENT ? kDvErrorPathNotFound : FromErrno(error, mapped);
    }
    return kDvErrorSuccess;
}

uint32_t CDvPosixFiles::ListFiles(std::wstring_view folder, std::wstring_view pattern,
                                  std::vector<DvListedFile>& out) {
    out.clear();
    if (folder.empty()) {
        return kDvErrorPathNotFound;
    }
    if (HasEmbeddedNul(folder) || HasEmbeddedNul(pattern)) {
        return kDvErrorInvalidName;
    }
    const std::filesystem::path mapped = MapPath(folder);
    DIR* dir = ::opendir(mapped.c_str());
    if (dir == nullptr) {
        const int error = errno;
        // ENOENT does not go through FromErrno here, as that would give 2 when only the last
        // folder is missing; 2 is kept for a folder without matches.
        return error == ENOENT || error == ENOTDIR ? kDvErrorPathNotFound : FromErrno(error, mapped);
    }
    // Results are built on the caller's own spelling, not the mapped path, so they can be passed
    // back to the other methods. Trimming makes "C:\logs\" and "C:\logs" both give
    // "C:\logs\a.txt".
    std::wstring base(folder);
    while (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) {
        base.pop_back();
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st {};
        // Skips folders and other non-regular entries, and files that vanish between readdir and
        // stat; a link to a regular file is listed.
        if (::stat((mapped / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        const std::wstring wide = DvWideFromUtf8(name);
        if (!MatchesPattern(wide, pattern)) {
            continue;
        }
        out.push_back({base + L"\\" + wide, FileTimeOf(st.st_mtim)});
    }
    ::closedir(dir);
    return out.empty() ? kDvErrorFileNotFound : kDvErrorSuccess;
}

} // namespace SIGWEAVE
