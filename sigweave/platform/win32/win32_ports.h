// The Win32 ports (built only for Windows).
#pragma once

#include "sigweave/platform/ports.h"

namespace SIGWEAVE {

class CDvWin32Clock final : public IDvClock {
public:
    uint64_t TickMs() override;
    void SleepMs(uint32_t ms) override;
    DvLocalTime LocalTime() override;
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t ms,
                 const std::function<bool()>& done) override;
};

class CDvWin32Files final : public IDvFiles {
public:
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
};

class CDvWin32Environment final : public IDvEnvironment {
public:
    std::optional<std::wstring> GetVariable(std::wstring_view name) override;
    uint32_t CurrentProcessId() override;
};

} // namespace SIGWEAVE
