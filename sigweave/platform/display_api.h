// IDvDisplayApi: the Windows display port. One thin call per Windows operation with Windows' own result
// codes and records (sigweave/platform/display_records.h); the retries, bounds and decisions stay in
// the portable callers. Production: sigweave/platform/win32/display_api_win32.cpp; the display lab
// (lab/display/) is a whole simulated display stack behind the same calls.
#pragma once

#include "sigweave/base/devmode.h"
#include "sigweave/platform/display_records.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace SIGWEAVE {

class IDvDisplayApi {
public:
    virtual ~IDvDisplayApi() = default;

    // ---- display configuration (Win32 error codes: 0, 87, 122, ...) ----

    // GetDisplayConfigBufferSizes.
    [[nodiscard]] virtual uint32_t GetDisplayConfigBufferSizes(uint32_t flags, uint32_t& pathCount,
                                                               uint32_t& modeCount) = 0;
    // QueryDisplayConfig into caller arrays of pathCount and modeCount entries; on success the counts
    // become the numbers written. 122 when the arrays are too small for the current topology.
    [[nodiscard]] virtual uint32_t QueryDisplayConfig(uint32_t flags, uint32_t& pathCount,
                                                      DvDisplayConfigPathInfo* paths, uint32_t& modeCount,
                                                      DvDisplayConfigModeInfo* modes) = 0;
    // DisplayConfigGetDeviceInfo for the request records the system reads. The caller presets the
    // header's adapter and id; type and size come preset with the record.
    [[nodiscard]] virtual uint32_t GetSourceName(DvDisplayConfigSourceDeviceName& request) = 0;
    [[nodiscard]] virtual uint32_t GetTargetName(DvDisplayConfigTargetDeviceName& request) = 0;
    [[nodiscard]] virtual uint32_t GetAdvancedColorInfo(DvDisplayConfigGetAdvancedColorInfo& request) = 0;
    [[nodiscard]] virtual uint32_t GetAdvancedColorInfo2(DvDisplayConfigGetAdvancedColorInfo2& request) = 0;
    // DisplayConfigSetDeviceInfo (writes to the display).
    [[nodiscard]] virtual uint32_t
    SetAdvancedColorState(const DvDisplayConfigSetAdvancedColorState& request) = 0;
    [[nodiscard]] virtual uint32_t SetHdrState(const DvDisplayConfigSetHdrState& request) = 0;
    [[nodiscard]] virtual uint32_t SetWcgState(const DvDisplayConfigSetWcgState& request) = 0;

    // ---- desktop modes ----

    // EnumDisplaySettingsW of a GDI device (names are wide text, one wchar_t per UTF-16 unit) (modeIndex or
    // kDvEnumCurrentSettings). The caller presets dmSize in mode. False when there is no such mode (the BOOL
    // result).
    [[nodiscard]] virtual bool EnumDisplaySettingsW(std::wstring_view gdiName, uint32_t modeIndex,
                                                    DvDevModeW& mode) = 0;
    // ChangeDisplaySettingsExW: mode null resets to the registry mode; DISP_CHANGE_* result.
    [[nodiscard]] virtual int32_t ChangeDisplaySettingsExW(std::wstring_view gdiName, const DvDevModeW* mode,
                                                           uint32_t flags) = 0;

    // ---- devices and monitors ----

    // EnumDisplayDevicesW: device empty for the adapters, a GDI name for its monitors. False when
    // index is past the end (the BOOL result).
    [[nodiscard]] virtual bool EnumDisplayDevicesW(std::wstring_view device, uint32_t index,
                                                   DvDisplayDevice& out, uint32_t flags) = 0;
    // GetMonitorInfoW with MONITORINFOEXW: the monitor's GDI device name (szDevice). False on failure.
    [[nodiscard]] virtual bool GetMonitorDeviceName(void* monitor, std::array<char16_t, 32>& gdiName) = 0;

    // ---- DXGI ----

    // One DXGI 1.1 factory walk over adapters 0-31 and their outputs 0-31: every output found with its
    // GetDesc1 answer, and whether the factory was still current at the end. The HRESULT of creating the
    // factory (0 when it was created).
    [[nodiscard]] virtual int32_t DxgiOutputs(std::vector<DvDxgiOutputDesc>& outputs,
                                              bool& factoryCurrent) = 0;

    // ---- Windows version and hashing ----

    // RtlGetVersion looked up in ntdll.dll by name: its NTSTATUS, kDvStatusProcedureNotFound when absent.
    [[nodiscard]] virtual int32_t RtlGetVersion(DvOsVersion& out) = 0;
    // The "UBR" value of HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion: the registry result code,
    // the value's type (REG_DWORD = 4) and its bytes.
    [[nodiscard]] virtual uint32_t ReadUbr(uint32_t& type, std::vector<std::byte>& data) = 0;
    // SHA-256 of data (CryptoAPI, AES provider, verify context): a Win32 error code, 0 on success.
    [[nodiscard]] virtual uint32_t Sha256(std::span<const std::byte> data,
                                          std::array<std::byte, 32>& digest) = 0;
};

// The platform's production display port (Win32 on Windows; natively none: nullptr).
std::unique_ptr<IDvDisplayApi> DvCreatePlatformDisplayApi();

} // namespace SIGWEAVE
