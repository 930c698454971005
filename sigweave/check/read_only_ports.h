// Read-only stand-ins over a files port and a display port, for the tools that only look: every read
// goes through to the port underneath, every write is refused (access denied / failed) and counted,
// so nothing on disk or on the display can change whatever code runs over them.
#pragma once

#include "sigweave/platform/display_api.h"
#include "sigweave/platform/ports.h"

#include <atomic>
#include <cstdint>

namespace SIGWEAVE {

// Arguments and results cross unchanged, so a caller gets the same error codes and data as from
// the port underneath. Nothing is simulated: a refused write leaves no trace but the count, and a
// later read still shows the old content.
class CDvReadOnlyFiles final : public IDvFiles {
public:
    // Only a reference is kept, so files must outlive this object.
    explicit CDvReadOnlyFiles(IDvFiles& files) : m_files(files) {}
    uint32_t GetAttributes(std::wstring_view path, DvFileAttributes& out) override {
        return m_files.GetAttributes(path, out);
    }
    uint32_t Read(std::wstring_view path, std::vector<std::byte>& out) override {
        return m_files.Read(path, out);
    }
    uint32_t ReadAtMost(std::wstring_view path, size_t maxBytes, std::vector<std::byte>& out) override {
        return m_files.ReadAtMost(path, maxBytes, out);
    }
    uint32_t ListFiles(std::wstring_view folder, std::wstring_view pattern,
                       std::vector<DvListedFile>& out) override {
        return m_files.ListFiles(folder, pattern, out);
    }
    // The write overrides leave their parameters unnamed because none is looked at: an empty path
    // or empty data is refused and counted like any other.
    uint32_t WriteThrough(std::wstring_view, std::span<const std::byte>) override { return Refuse(); }
    uint32_t ReplaceRename(std::wstring_view, std::wstring_view) override { return Refuse(); }
    // Cleanup code such as DvPruneDumps ignores this result, so over this port it still walks its
    // whole list and adds one refusal for each file it tries to delete.
    uint32_t Delete(std::wstring_view) override { return Refuse(); }
    uint32_t AppendText(std::wstring_view, std::string_view) override { return Refuse(); }
    // Refused even when the folder already exists, so the error does not tell a caller that the
    // folder is absent.
    uint32_t CreateFolder(std::wstring_view) override { return Refuse(); }

    // File writes asked for and refused (the log's appends among them).
    uint64_t RefusedWrites() const { return m_refused.load(); }

private:
    // Counts before it answers, so a caller that has the error in hand already finds it in
    // RefusedWrites(). One Delete and two AppendText calls make the count 3.
    uint32_t Refuse() {
        ++m_refused;
        return kDvErrorAccessDenied;
    }
    IDvFiles& m_files;
    // Atomic so that refusals from several threads at once are not lost. It is never reset: a tool
    // that wants the count for one step has to take the difference of two readings.
    std::atomic<uint64_t> m_refused{0};
};

// Queries pass straight through. The setters are refused with one of two codes, because
// ChangeDisplaySettingsExW reports in a different set of values from the other three.
class CDvReadOnlyDisplay final : public IDvDisplayApi {
public:
    explicit CDvReadOnlyDisplay(IDvDisplayApi& display) : m_display(display) {}
    uint32_t GetDisplayConfigBufferSizes(uint32_t flags, uint32_t& pathCount, uint32_t& modeCount) override {
        return m_display.GetDisplayConfigBufferSizes(flags, pathCount, modeCount);
    }
    // The counts go down by reference, so what the port underneath stores in them reaches the
    // caller. Neither they nor the array pointers are checked here.
    uint32_t QueryDisplayConfig(uint32_t flags, uint32_t& pathCount, DvDisplayConfigPathInfo* paths,
                                uint32_t& modeCount, DvDisplayConfigModeInfo* modes) override {
        return m_display.QueryDisplayConfig(flags, pathCount, paths, modeCount, modes);
    }
    uint32_t GetSourceName(DvDisplayConfigSourceDeviceName& request) override {
        return m_display.GetSourceName(request);
    }
    uint32_t GetTargetName(DvDisplayConfigTargetDeviceName& request) override {
        return m_display.GetTargetName(request);
    }
    uint32_t GetAdvancedColorInfo(DvDisplayConfigGetAdvancedColorInfo& request) override {
        return m_display.GetAdvancedColorInfo(request);
    }
    uint32_t GetAdvancedColorInfo2(DvDisplayConfigGetAdvancedColorInfo2& request) override {
        return m_display.GetAdvancedColorInfo2(request);
    }
    // The requested state is not compared with the current one: asking for what is already set is
    // refused and counted too.
    uint32_t SetAdvancedColorState(const DvDisplayConfigSetAdvancedColorState&) override { return Refuse(); }
    uint32_t SetHdrState(const DvDisplayConfigSetHdrState&) override { return Refuse(); }
    uint32_t SetWcgState(const DvDisplayConfigSetWcgState&) override { return Refuse(); }
    bool EnumDisplaySettingsW(std::wstring_view gdiName, uint32_t modeIndex, DvDevModeW& mode) override {
        return m_display.EnumDisplaySettingsW(gdiName, modeIndex, mode);
    }
    // Cannot share Refuse(), whose access-denied value belongs to the other setters' error codes;
    // a caller here compares with display-change results. The flags are ignored, so even a request
    // that would only test a mode is refused.
    int32_t ChangeDisplaySettingsExW(std::wstring_view, const DvDevModeW*, uint32_t) override {
        ++m_refused;
        return kDvDispChangeFailed;
    }
    bool EnumDisplayDevicesW(std::wstring_view device, uint32_t index, DvDisplayDevice& out,
                             uint32_t flags) override {
        return m_display.EnumDisplayDevicesW(device, index, out, flags);
    }
    bool GetMonitorDeviceName(void* monitor, std::array<char16_t, 32>& gdiName) override {
        return m_display.GetMonitorDeviceName(monitor, gdiName);
    }
    int32_t DxgiOutputs(std::vector<DvDxgiOutputDesc>& outputs, bool& factoryCurrent) override {
        return m_display.DxgiOutputs(outputs, factoryCurrent);
    }
    int32_t RtlGetVersion(DvOsVersion& out) override { return m_display.RtlGetVersion(out); }
    uint32_t ReadUbr(uint32_t& type, std::vector<std::byte>& data) override {
        return m_display.ReadUbr(type, data);
    }
    uint32_t Sha256(std::span<const std::byte> data, std::array<std::byte, 32>& digest) override {
        return m_display.Sha256(data, digest);
    }

    // Display writes asked for and refused.
    uint64_t RefusedWrites() const { return m_refused.load(); }

private:
    uint32_t Refuse() {
        ++m_refused;
        return kDvErrorAccessDenied;
    }
    IDvDisplayApi& m_display;
    // Shared by Refuse() and ChangeDisplaySettingsExW: one SetHdrState and one mode change make it
    // 2.
    std::atomic<uint64_t> m_refused{0};
};

} // namespace SIGWEAVE
