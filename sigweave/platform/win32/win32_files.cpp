// The Win32 files port: UTF-16 paths straight to the file API, GetLastError as the result.
#include "sigweave/platform/win32/win32_ports.h"

#include "sigweave/platform/win32/windows_api.h"

#include <algorithm>
#include <limits>

namespace SIGWEAVE {

namespace {

// A file handle, closed once.
class CDvHandle {
public:
    explicit CDvHandle(HANDLE handle) : m_handle(handle) {}
    CDvHandle(const CDvHandle&) = delete;
    CDvHandle& operator=(const CDvHandle&) = delete;
    ~CDvHandle() {
        if (Valid()) {
            ::CloseHandle(m_handle);
        }
    }
    HANDLE Get() const { return m_handle; }
    bool Valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    // Closes now and reports the close's own error.
    uint32_t Close() {
        const HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return ::CloseHandle(handle) ? kDvErrorSuccess : ::GetLastError();
    }

private:
    HANDLE m_handle;
};

uint32_t WriteAll(HANDLE file, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(file, bytes, chunk, &written, nullptr)) {
            return ::GetLastError();
        }
        if (written == 0) {
            return kDvErrorGenFailure;
        }
        bytes += written;
        size -= written;
    }
    return kDvErrorSuccess;
}

// A null-terminated copy; a path with an embedded null would name a different file.
bool ToPath(std::wstring_view path, std::wstring& out) {
    if (path.find(L'\0') != std::wstring_view::npos) {
        return false;
    }
    out.assign(path);
    return true;
}

} // namespace

uint32_t CDvWin32Files::GetAttributes(std::wstring_view path, DvFileAttributes& out) {
    out = {};
    std::wstring p;
    if (!ToPath(path, p)) {
        return kDvErrorInvalidName;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) {
        return ::GetLastError();
    }
    out.attributes = data.dwFileAttributes;
    out.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return kDvErrorSuccess;
}

uint32_t CDvWin32Files::WriteThrough(std::wstring_view path, std::span<const std::byte> data) {
    std::wstring p;
    if (!ToPath(path, p)) {
        return kDvErrorInvalidName;
    }
    CDvHandle file(::CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
    if (!file.Valid()) {
        return ::GetLastError();
    }
    if (const uint32_t error = WriteAll(file.Get(), data.data(), data.size()); error != kDvErrorSuccess) {
        return error;
    }
    if (!::FlushFileBuffers(file.Get())) {
        return ::GetLastError();
    }
    return file.Close();
}

uint32_t CDvWin32Files::ReplaceRename(std::wstring_view from, std::wstring_view to) {
    std::wstring source;
    std::wstring target;
    if (!ToPath(from, source) || !ToPath(to, target)) {
        return kDvErrorInvalidName;
    }
    if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return ::GetLastError();
    }
    return kDvErrorSuccess;
}

uint32_t CDvWin32Files::Read(std::wstring_view path, std::vector<std::byte>& out) {
    // The whole file: a bound no file reaches.
    return CDvWin32Files::ReadAtMost(path, std::numeric_limits<size_t>::max(), out);
}

uint32_t CDvWin32Files::ReadAtMost(std::wstring_view path, size_t maxBytes, std::vector<std::byte>& out) {
    out.clear();
    std::wstring p;
    if (!ToPath(path, p)) {
        return kDvErrorInvalidName;
    }
    CDvHandle file(::CreateFileW(p.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        return ::GetLastError();
    }
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.Get(), &size) && size.QuadPart > 0) {
        out.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size.QuadPart), maxBytes)));
    }
    std::byte chunk[65536];
    while (out.size() < maxBytes) {
        const DWORD want = static_cast<DWORD>(std::min(sizeof chunk, maxBytes - out.size()));
        DWORD got = 0;
        if (!::ReadFile(file.Get(), chunk, want, &got, nullptr)) {
            const uint32_t error = ::GetLastError();
            out.clear();
            return error;
        }
        if (got == 0) {
            break;
        }
        out.insert(out.end(), chunk, chunk + got);
    }
    return kDvErrorSuccess;
}

uint32_t CDvWin32Files::Delete(std::wstring_view path) {
    std::wstring p;
    if (!ToPath(path, p)) {
        return kDvErrorInvalidName;
    }
    return ::DeleteFileW(p.c_str()) ? kDvErrorSuccess : ::GetLastError();
}

uint32_t CDvWin32Files::AppendText(std::wstring_view path, std::string_view text) {
    std::wstring p;
    if (!ToPath(path, p)) {
        return kDvErrorInvalidName;
    }
    // Append-only access (no FILE_WRITE_DATA): every write goes to the current end of the file. Sharing
    // delete lets another process rotate the file meanwhile. Read access is there for the lock below.
    CDvHandle file(::CreateFileW(p.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        return ::GetLastError();
    }
    // Not every file system makes "find the end, write there" one step for appends of several processes
    // (Wine's does not, and lines of the player and its helpers were lost). An exclusive lock of one byte
    // far past any real end serialises the appenders without locking bytes that readers read. The wait
    // is bounded: a holder suspended mid-append (a hang dump suspends the player's threads) must not
    // stop the helper's own lines, which then go out unlocked.
    OVERLAPPED lockAt{};
    lockAt.Offset = 0xFFFFFFFEu;
    lockAt.OffsetHigh = 0x7FFFFFFFu;
    constexpr ULONGLONG kLockWaitMs = 250;
    const ULONGLONG lockStart = ::GetTickCount64();
    bool locked = false;
    for (;;) {
        locked = ::LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                              &lockAt) != 0;
        if (locked || ::GetLastError() != ERROR_LOCK_VIOLATION ||
            ::GetTickCount64() - lockStart >= kLockWaitMs) {
            break;
        }
        ::Sleep(1);
    }
    const uint32_t error = WriteAll(file.Get(), text.data(), text.size());
    if (locked) {
        ::UnlockFileEx(file.Get(), 0, 1, 0, &lockAt);
    }
    if (error != kDvErrorSuccess) {
        return error;
    }
    return file.Close();
}

uint32_t CDvWin32Files::CreateFolder(std::wstring_view path) {
    std::wstring p;
    if (!ToPath(path, p)) {
        return kDvErrorInvalidName;
    }
    return ::CreateDirectoryW(p.c_str(), nullptr) ? kDvErrorSuccess : ::GetLastError();
}

uint32_t CDvWin32Files::ListFiles(std::wstring_view folder, std::wstring_view pattern,
                                  std::vector<DvListedFile>& out) {
    out.clear();
    std::wstring base;
    std::wstring mask;
    if (!ToPath(folder, base) || !ToPath(pattern, mask)) {
        return kDvErrorInvalidName;
    }
    while (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) {
        base.pop_back();
    }
    WIN32_FIND_DATAW found{};
    const HANDLE find = ::FindFirstFileExW((base + L"\\" + mask).c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return ::GetLastError();
    }
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            continue;
        }
        const uint64_t written = (static_cast<uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                                 found.ftLastWriteTime.dwLowDateTime;
        out.push_back({base + L"\\" + found.cFileName, written});
    } while (::FindNextFileW(find, &found));
    const DWORD ended = ::GetLastError();
    ::FindClose(find);
    if (ended != ERROR_NO_MORE_FILES) {
        return ended;
    }
    return out.empty() ? ERROR_FILE_NOT_FOUND : kDvErrorSuccess;
}

} // namespace SIGWEAVE
