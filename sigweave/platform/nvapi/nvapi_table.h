// CDvNvApi: the table of NVIDIA driver entry points that a caller fills for one operation, and
// IDvNvApiModule, the port that gives the table its entry points. Production takes them from the
// driver's nvapi64.dll (sigweave/platform/win32/nvapi_module_win32.cpp); the display lab hands out its
// simulated driver's functions. The table holds plain function pointers: on x64 Windows there is one
// calling convention, so they match the driver's exports.
#pragma once

#include <cstdint>
#include <memory>

namespace SIGWEAVE {

// Records other modules declare (sigweave/platform/nvapi/edid_records.h, timing_records.h).
struct DvNvHdrCapabilities;
struct DvNvEdidData;
struct DvNvTiming;
struct DvNvTimingInput;
struct DvNvCustomDisplay;
// Records of this module (colour_records.h, infoframe_records.h).
struct DvNvHdrColorData;
struct DvNvColorData;
struct DvNvInfoFrameData;

// Entry points, every one returning the driver's status (0 = success).
using DvNvInitializeFn = int32_t (*)();
using DvNvUnloadFn = int32_t (*)();
using DvNvGetDisplayIdByDisplayNameFn = int32_t (*)(const char* displayName, uint32_t* displayId);
using DvNvGetHdrCapabilitiesFn = int32_t (*)(uint32_t displayId, DvNvHdrCapabilities*);
using DvNvHdrColorControlFn = int32_t (*)(uint32_t displayId, DvNvHdrColorData*);
using DvNvColorControlFn = int32_t (*)(uint32_t displayId, DvNvColorData*);
using DvNvGetOutputModeFn = int32_t (*)(uint32_t displayId, uint32_t* outputMode);
using DvNvGetTimingFn = int32_t (*)(uint32_t displayId, DvNvTimingInput*, DvNvTiming*);
using DvNvTryCustomDisplayFn = int32_t (*)(uint32_t* displayIds, uint32_t count, DvNvCustomDisplay*);
using DvNvRevertCustomDisplayTrialFn = int32_t (*)(uint32_t* displayIds, uint32_t count);
using DvNvGetDriverAndBranchVersionFn = int32_t (*)(uint32_t* driverVersion, char* branch /*64 chars*/);
using DvNvGetEdidDataFn = int32_t (*)(uint32_t displayId, DvNvEdidData*, uint32_t* edidFlag /*kind 0-5*/);
using DvNvInfoFrameControlFn = int32_t (*)(uint32_t displayId, DvNvInfoFrameData*);

// nvapi_QueryInterface: interface id -> entry point, nullptr when the driver does not offer it.
using DvNvQueryInterfaceFn = void* (*)(uint32_t interfaceId);

// Interface ids.
inline constexpr uint32_t kDvNvIdInitialize = 0x0150E828;
inline constexpr uint32_t kDvNvIdUnload = 0xD22BDD7E;
inline constexpr uint32_t kDvNvIdGetDisplayIdByDisplayName = 0xAE457190;
inline constexpr uint32_t kDvNvIdGetHdrCapabilities = 0x84F2A8DF;
inline constexpr uint32_t kDvNvIdHdrColorControl = 0x351DA224;
inline constexpr uint32_t kDvNvIdColorControl = 0x92F9D80D;
inline constexpr uint32_t kDvNvIdGetOutputMode = 0x81FED88D;
inline constexpr uint32_t kDvNvIdGetTiming = 0x175167E9;
inline constexpr uint32_t kDvNvIdTryCustomDisplay = 0x1F7DB630;
inline constexpr uint32_t kDvNvIdRevertCustomDisplayTrial = 0xCBBD40F0;
inline constexpr uint32_t kDvNvIdGetDriverAndBranchVersion = 0x2926AAAD; // optional
inline constexpr uint32_t kDvNvIdGetEdidData = 0x436CED76;               // optional
inline constexpr uint32_t kDvNvIdInfoFrameControl = 0x6067AF3F;          // optional

// The driver port: where a table gets its entry points.
class IDvNvApiModule {
public:
    virtual ~IDvNvApiModule() = default;
    // Loads the driver's module the first time (once per process; it is never freed) and returns its
    // handle, the same on every later call; nullptr when the module is not there.
    virtual void* LoadModule() = 0;
    // The module's nvapi_QueryInterface export, nullptr when the module lacks it.
    virtual DvNvQueryInterfaceFn QueryInterfaceEntry(void* module) = 0;
};

// One operation's table of driver entry points. Empty until Acquire succeeds; an initialized table is
// closed with NvAPI_Unload (Close or the destructor). The optional entries may stay null on a driver
// without them; the required ones are all set whenever `initialized` is.
class CDvNvApi {
public:
    CDvNvApi() = default;
    ~CDvNvApi();
    CDvNvApi(const CDvNvApi&) = delete;
    CDvNvApi& operator=(const CDvNvApi&) = delete;

    // Fills the table from the module port and initializes the driver. False when the module, its
    // query function or a required entry is missing, or NvAPI_Initialize does not return 0; the table
    // is then left empty. True at once when the table is already initialized.
    [[nodiscard]] bool Acquire(IDvNvApiModule& module);
    // NvAPI_Unload when initialized; empties the table.
    void Close();
    // Asks the loaded module again for one entry point (nullptr when not acquired or not offered).
    [[nodiscard]] void* Resolve(uint32_t interfaceId) const;

    DvNvInitializeFn Initialize = nullptr;
    DvNvUnloadFn Unload = nullptr;
    DvNvGetDisplayIdByDisplayNameFn GetDisplayIdByDisplayName = nullptr;
    DvNvGetHdrCapabilitiesFn GetHdrCapabilities = nullptr;
    DvNvHdrColorControlFn HdrColorControl = nullptr;
    DvNvColorControlFn ColorControl = nullptr;
    DvNvGetOutputModeFn GetOutputMode = nullptr;
    DvNvGetTimingFn GetTiming = nullptr;
    DvNvTryCustomDisplayFn TryCustomDisplay = nullptr;
    DvNvRevertCustomDisplayTrialFn RevertCustomDisplayTrial = nullptr;
    DvNvGetDriverAndBranchVersionFn GetDriverAndBranchVersion = nullptr; // optional
    DvNvGetEdidDataFn GetEdidData = nullptr;                             // optional
    DvNvInfoFrameControlFn InfoFrameControl = nullptr;                   // optional

    void* module = nullptr; // the driver module's handle (not owned: never freed)
    DvNvQueryInterfaceFn queryInterface = nullptr;
    bool initialized = false;
};

// The platform's production driver port: nvapi64.dll from the system folder on Windows; natively a
// machine without the driver (LoadModule gives nullptr).
std::unique_ptr<IDvNvApiModule> DvCreatePlatformNvApiModule();

} // namespace SIGWEAVE
