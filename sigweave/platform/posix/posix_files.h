// The POSIX files port: Windows-shaped paths on a Linux file system, Win32 error numbers.
//
// Path mapping: backslashes become slashes; a drive path "X:\a\b" lies under the drive root as
// "<root>/X/a/b" (the letter upper-cased); any other path ("/tmp/p\LumaForge") is used as it stands.
// So a test either points PROGRAMDATA at a temp folder or gives the port a temp drive root, under which
// "C:\ProgramData" is "<root>/C/ProgramData".
#pragma once

#include "sigweave/platform/ports.h"

#include <filesystem>

namespace SIGWEAVE {

class CDvPosixFiles final : public IDvFiles {
public:
    explicit CDvPosixFiles(std::filesystem::path driveRoot) : m_driveRoot(std::move(driveRoot)) {}

    // The drive root of the production context: $SIGWEAVE_DRIVE_ROOT, else "<temp>/sigweave-drives".
    static std::filesystem::path DefaultDriveRoot();

    std::filesystem::path MapPath(std::wstring_view path) const;
    const std::filesystem::path& DriveRoot() const { return m_driveRoot; }

    uint32_t GetAttributes(std::wstring_view path, DvFileAttributes& out) override;
    uint32_t WriteThrough(std::wstring_view path, std::span<const std::byte> data) override;
    uint32_t ReplaceRename(std::wstring_view from, std::wstring_view to) override;
    uint32_t Read(std::wstring_view path, std::vector<std::byte>& out) override;
    uint32_t ReadAtMost(std::wstring_view path, size_t maxBytes, std::vector<std::byte>& out) override;
    uint32_t Delete(std::wstring_view path) override;
    uint32_t AppendText(std::wstring_view path, std::string_view text) override;
    uint32_t CreateFolder(std::wstring_view path) override;
    uint32_t ListFiles(std::wstring_view folder, std::wstring_view pattern,
                       std::vector<DvListedFile>& out) override;

private:
    std::filesystem::path m_driveRoot;
};

} // namespace SIGWEAVE
