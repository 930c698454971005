// The production Windows display port: each call hands the project's records to the Windows function
// of the same name (the records have Windows' layouts; see the asserts below) and returns its result.
#include "sigweave/platform/display_api.h"

#include "sigweave/platform/win32/windows_api.h"

#include <dxgi1_6.h>
#include <wincrypt.h>

#include "sigweave/platform/win32/com.h"

#include <cstring>
#include <string>

namespace SIGWEAVE {

// The methods below cast or copy raw bytes between these pairs of types, so a difference in layout
// would make Windows read or write the wrong fields. Size alone would miss a shifted field, hence
// the offset checks on some members.
static_assert(sizeof(DISPLAYCONFIG_PATH_INFO) == sizeof(DvDisplayConfigPathInfo));
static_assert(offsetof(DISPLAYCONFIG_PATH_INFO, targetInfo) == offsetof(DvDisplayConfigPathInfo, targetInfo));
static_assert(offsetof(DISPLAYCONFIG_PATH_INFO, targetInfo.outputTechnology) ==
              offsetof(DvDisplayConfigPathInfo, targetInfo.outputTechnology));
static_assert(sizeof(DISPLAYCONFIG_MODE_INFO) == sizeof(DvDisplayConfigModeInfo));
static_assert(sizeof(DISPLAYCONFIG_DEVICE_INFO_HEADER) == sizeof(DvDisplayConfigDeviceInfoHeader));
static_assert(sizeof(DISPLAYCONFIG_SOURCE_DEVICE_NAME) == sizeof(DvDisplayConfigSourceDeviceName));
static_assert(sizeof(DISPLAYCONFIG_TARGET_DEVICE_NAME) == sizeof(DvDisplayConfigTargetDeviceName));
static_assert(offsetof(DISPLAYCONFIG_TARGET_DEVICE_NAME, monitorDevicePath) ==
              offsetof(DvDisplayConfigTargetDeviceName, monitorDevicePath));
static_assert(sizeof(DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO) == sizeof(DvDisplayConfigGetAdvancedColorInfo));
static_assert(sizeof(DISPLAYCONFIG_SET_ADVANCED_COLOR_STATE) == sizeof(DvDisplayConfigSetAdvancedColorState));
static_assert(sizeof(DISPLAY_DEVICEW) == sizeof(DvDisplayDevice));
static_assert(offsetof(DISPLAY_DEVICEW, DeviceKey) == offsetof(DvDisplayDevice, deviceKey));
static_assert(sizeof(DEVMODEW) == DvDevModeW::kSize);
// Device names are copied as raw bytes between WCHAR and char16_t arrays.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

namespace {

// A view need not end in a null, but the Windows functions read up to one; the copy supplies it.
// Keep the returned string alive for as long as its c_str() is in use.
std::wstring Terminated(std::wstring_view text) {
    return std::wstring(text);
}

// Windows tells the request kinds apart by the type and size in this header. Nothing here fills
// them in, so the caller must do so before the call.
template <class Record>
DISPLAYCONFIG_DEVICE_INFO_HEADER* Header(Record& record) {
    return reinterpret_cast<DISPLAYCONFIG_DEVICE_INFO_HEADER*>(&record.header);
}

// DisplayConfigSetDeviceInfo takes a non-const header; Windows does not write through it.
template <class Record>
uint32_t SetDeviceInfo(const Record& request) {
    // Windows gets a copy, so the caller's request can stay const.
    Record copy = request;
    return static_cast<uint32_t>(::DisplayConfigSetDeviceInfo(Header(copy)));
}

// Holds no state of its own. Result codes go back as Windows gave them, so the caller decides what
// counts as an error.
class CDvWin32DisplayApi final : public IDvDisplayApi {
public:
    uint32_t GetDisplayConfigBufferSizes(uint32_t flags, uint32_t& pathCount, uint32_t& modeCount) override {
        UINT32 paths = 0;
        UINT32 modes = 0;
        const LONG rc = ::GetDisplayConfigBufferSizes(flags, &paths, &modes);
        // Copied back even on failure, so check the result before using the counts. The display
        // setup can also change before QueryDisplayConfig runs; it then reports a buffer that is
        // too small, and both calls have to be repeated.
        pathCount = paths;
        modeCount = modes;
        return static_cast<uint32_t>(rc);
    }

    // On entry the counts give the room in the two arrays; on return, the number of elements
    // filled. No topology pointer is passed, so flags must not include QDC_DATABASE_CURRENT, which
    // requires one.
    uint32_t QueryDisplayConfig(uint32_t flags, uint32_t& pathCount, DvDisplayConfigPathInfo* paths,
                                uint32_t& modeCount, DvDisplayConfigModeInfo* modes) override {
        UINT32 pathsIo = pathCount;
        UINT32 modesIo = modeCount;
        const LONG rc =
            ::QueryDisplayConfig(flags, &pathsIo, reinterpret_cast<DISPLAYCONFIG_PATH_INFO*>(paths), &modesIo,
                                 reinterpret_cast<DISPLAYCONFIG_MODE_INFO*>(modes), nullptr);
        pathCount = pathsIo;
        modeCount = modesIo;
        return static_cast<uint32_t>(rc);
    }

    // This and the three getters after it make the same Windows call; the header in the request
    // decides which record is filled in.
    uint32_t GetSourceName(DvDisplayConfigSourceDeviceName& request) override {
        return static_cast<uint32_t>(::DisplayConfigGetDeviceInfo(Header(request)));
    }
    uint32_t GetTargetName(DvDisplayConfigTargetDeviceName& request) override {
        return static_cast<uint32_t>(::DisplayConfigGetDeviceInfo(Header(request)));
    }
    uint32_t GetAdvancedColorInfo(DvDisplayConfigGetAdvancedColorInfo& request) override {
        return static_cast<uint32_t>(::DisplayConfigGetDeviceInfo(Header(request)));
    }
    uint32_t GetAdvancedColorInfo2(DvDisplayConfigGetAdvancedColorInfo2& request) override {
        return static_cast<uint32_t>(::DisplayConfigGetDeviceInfo(Header(request)));
    }
    uint32_t SetAdvancedColorState(const DvDisplayConfigSetAdvancedColorState& request) override {
        return SetDeviceInfo(request);
    }
    uint32_t SetHdrState(const DvDisplayConfigSetHdrState& request) override {
        return SetDeviceInfo(request);
    }
    uint32_t SetWcgState(const DvDisplayConfigSetWcgState& request) override {
        return SetDeviceInfo(request);
    }

    bool EnumDisplaySettingsW(std::wstring_view gdiName, uint32_t modeIndex, DvDevModeW& mode) override {
        DEVMODEW native{};
        // Copies the caller's bytes in first because Windows reads the size fields of the record.
        // The whole record is copied back even when the call fails.
        std::memcpy(&native, mode.Bytes().data(), sizeof(native));
        const std::wstring name = Terminated(gdiName);
        const BOOL ok = ::EnumDisplaySettingsW(name.c_str(), modeIndex, &native);
        std::memcpy(mode.MutableBytes().data(), &native, sizeof(native));
        return ok != FALSE;
    }

    int32_t ChangeDisplaySettingsExW(std::wstring_view gdiName, const DvDevModeW* mode,
                                     uint32_t flags) override {
        const std::wstring name = Terminated(gdiName);
        DEVMODEW native{};
        if (mode != nullptr) {
            std::memcpy(&native, mode->Bytes().data(), sizeof(native));
        }
        // A null mode is passed on as null, which tells Windows to go back to the settings stored
        // in the registry. The result is a DISP_CHANGE code, where 0 means success.
        return ::ChangeDisplaySettingsExW(name.c_str(), mode != nullptr ? &native : nullptr, nullptr, flags,
                                          nullptr);
    }

    bool EnumDisplayDevicesW(std::wstring_view device, uint32_t index, DvDisplayDevice& out,
                             uint32_t flags) override {
        DISPLAY_DEVICEW native{};
        // Windows needs the size set before the call.
        native.cb = sizeof(native);
        const std::wstring name = Terminated(device);
        // An empty device becomes null, which makes Windows list display adapters; with an
        // adapter's name it lists the monitors on that adapter.
        const BOOL ok = ::EnumDisplayDevicesW(device.empty() ? nullptr : name.c_str(), index, &native, flags);
        std::memcpy(static_cast<void*>(&out), &native, sizeof(native));
        return ok != FALSE;
    }

    bool GetMonitorDeviceName(void* monitor, std::array<char16_t, 32>& gdiName) override {
        MONITORINFOEXW info{};
        // The size of the extended structure is what asks Windows for szDevice as well. If the
        // call fails, the zeroed name is copied out as an empty string.
        info.cbSize = sizeof(info);
        const BOOL ok = ::GetMonitorInfoW(static_cast<HMONITOR>(monitor), &info);
        static_assert(sizeof(info.szDevice) == sizeof(gdiName));
        std::memcpy(gdiName.data(), info.szDevice, sizeof(info.szDevice));
        return ok != FALSE;
    }

    // Returns an error only when the factory cannot be created. Otherwise the result is S_OK, even
    // with no outputs, and trouble with a single output is kept in that entry's desc1Result.
    int32_t DxgiOutputs(std::vector<DvDxgiOutputDesc>& outputs, bool& factoryCurrent) override {
        outputs.clear();
        factoryCurrent = false;
        // A new factory for each call, because an existing one keeps the adapter list it was
        // created with.
        Com<IDXGIFactory1> factory;
        const HRESULT created =
            ::CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(factory.Put()));
        if (FAILED(created)) {
            return created;
        }
        // Enumeration normally ends when an index past the last adapter fails; 32 is only an upper
        // bound, and the output loop works the same way.
        for (UINT a = 0; a < 32; ++a) {
            Com<IDXGIAdapter1> adapter;
            if (FAILED(factory->EnumAdapters1(a, adapter.Put()))) {
                break;
            }
            for (UINT o = 0; o < 32; ++o) {
                Com<IDXGIOutput> output;
                if (FAILED(adapter->EnumOutputs(o, output.Put()))) {
                    break;
                }
                DvDxgiOutputDesc entry;
                entry.adapterIndex = a;
                entry.outputIndex = o;
                DXGI_OUTPUT_DESC desc{};
                if (SUCCEEDED(output->GetDesc(&desc))) {
                    std::memcpy(entry.deviceName, desc.DeviceName, sizeof(entry.deviceName));
                    entry.attachedToDesktop = desc.AttachedToDesktop != FALSE;
                }
                Com<IDXGIOutput6> output6;
                // IDXGIOutput6 is missing on older Windows. The output is still listed then, with
                // the failure code in desc1Result.
                entry.desc1Result = output.As(output6);
                if (SUCCEEDED(entry.desc1Result)) {
                    DXGI_OUTPUT_DESC1 desc1{};
                    entry.desc1Result = output6->GetDesc1(&desc1);
                    // Stays 0 if GetDesc1 failed, and 0 is also a real color space, so look at
                    // desc1Result first.
                    entry.colorSpace = static_cast<uint32_t>(desc1.ColorSpace);
                }
                outputs.push_back(entry);
            }
        }
        // Asked after the loops, so false also covers a display change while they ran; the list
        // may then be out of date.
        factoryCurrent = factory->IsCurrent() != FALSE;
        return S_OK;
    }

    // Reports the real Windows version, whereas GetVersionEx depends on the application's
    // manifest. The result is an NTSTATUS, and out stays zeroed unless it is 0.
    int32_t RtlGetVersion(DvOsVersion& out) override {
        struct DvRtlOsVersionInfoW {
            ULONG size;
            ULONG major;
            ULONG minor;
            ULONG build;
            ULONG platformId;
            WCHAR servicePack[128];
        };
        using RtlGetVersionFn = LONG(WINAPI*)(DvRtlOsVersionInfoW*);
        out = {};
        // ntdll is loaded in every Windows process, so a plain handle lookup is enough and there
        // is nothing to free.
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        const auto fn = ntdll == nullptr ? nullptr
                                         : reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(
                                               ::GetProcAddress(ntdll, "RtlGetVersion")));
        if (fn == nullptr) {
            return kDvStatusProcedureNotFound;
        }
        DvRtlOsVersionInfoW info{};
        info.size = sizeof(info);
        const LONG status = fn(&info);
        if (status == 0) {
            out.major = info.major;
            out.minor = info.minor;
            out.build = info.build;
        }
        return status;
    }

    uint32_t ReadUbr(uint32_t& type, std::vector<std::byte>& data) override {
        data.assign(16, std::byte{0});
        DWORD valueType = 0;
        DWORD size = static_cast<DWORD>(data.size());
        const LSTATUS rc =
            ::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"UBR",
                           RRF_RT_ANY, &valueType, data.data(), &size);
        type = valueType;
        // Cuts the buffer to the bytes received: a REG_DWORD leaves 4 of the 16. On failure,
        // including a value longer than 16 bytes, data ends up empty.
        data.resize(rc == ERROR_SUCCESS ? size : 0);
        return static_cast<uint32_t>(rc);
    }

    uint32_t Sha256(std::span<const std::byte> data, std::array<std::byte, 32>& digest) override {
        HCRYPTPROV provider = 0;
        // CRYPT_VERIFYCONTEXT avoids any stored key container, which hashing does not need;
        // PROV_RSA_AES is a provider type that offers SHA-256.
        if (!::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
            return ::GetLastError();
        }
        uint32_t rc = ERROR_SUCCESS;
        HCRYPTHASH hash = 0;
        if (!::CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
            rc = ::GetLastError();
        } else {
            DWORD size = static_cast<DWORD>(digest.size());
            if (!::CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()),
                                 static_cast<DWORD>(data.size()), 0) ||
                !::CryptGetHashParam(hash, HP_HASHVAL, reinterpret_cast<BYTE*>(digest.data()), &size, 0)) {
                // Saved before the cleanup calls, which could overwrite the thread's last error.
                // The digest counts only when 0 is returned.
                rc = ::GetLastError();
            }
            ::CryptDestroyHash(hash);
        }
        ::CryptReleaseContext(provider, 0);
        return rc;
    }
};

} // namespace

std::unique_ptr<IDvDisplayApi> DvCreatePlatformDisplayApi() {
    return std::make_unique<CDvWin32DisplayApi>();
}

} // namespace SIGWEAVE
