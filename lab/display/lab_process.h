// CDvLabProcess: the display side of one simulated process on a lab machine. It is the process's driver
// port (the table it fills holds plain function pointers routed to this process) and its Windows display
// port. Each process keeps its own driver initialization, its safety rule and its re-bind bookkeeping;
// the state of the displays is the machine's. A whole simulated process (files, log, kernel process)
// is a CDvLabSystemProcess (lab_computer.h); bound to its kernel process (BindLife), this one dies with
// it, and its own deaths (KillAfterWrites, CDvLabMachine::KillAtWrite) end the kernel process too.
//
// The safety rule (RequireRebind): every display write of a thread of the process must be preceded,
// since that thread's previous write, by a re-bind of the written target on the same thread: a
// successful QueryDisplayConfig, then the target name of that very target and the driver's display id
// of its GDI name. A write without one is a breach (CDvLabMachine::Violations). The rule is off by
// default: the player's own exports write without a journal; tests of the enter, restore and helper
// sequences turn it on.
#pragma once

#include "lab/display/lab_machine.h"
#include "sigweave/platform/display_api.h"
#include "sigweave/platform/nvapi/nvapi_table.h"
#include "sigweave/platform/ports.h"
#include "sigweave/platform/processes_fake.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace SIGWEAVE {

// Processes that may exist at once (each holds one routing slot for its driver entry points).
inline constexpr std::size_t kDvLabProcessSlots = 32;

class CDvLabProcess final : public IDvNvApiModule, public IDvDisplayApi {
public:
    explicit CDvLabProcess(CDvLabMachine& machine, uint32_t processId = 4242);
    ~CDvLabProcess() override;
    CDvLabProcess(const CDvLabProcess&) = delete;
    CDvLabProcess& operator=(const CDvLabProcess&) = delete;

    CDvLabMachine& Machine() { return m_machine; }
    uint32_t ProcessId() const { return m_processId; }

    // Sets this process's ports into a system context (nvapi and display).
    void Attach(DvSystem& system);

    void RequireRebind(bool on);
    bool RebindRequired() const { return m_requireRebind; }
    // The process dies right after its n-th write from now (0: never), with exitCode: every later call
    // of it fails and changes nothing.
    void KillAfterWrites(uint32_t n, uint32_t exitCode = 1);
    // Lives as long as the kernel process does; its deaths end the kernel process.
    void BindLife(CDvFakeProcess& kernelProcess);
    bool Dead() const;
    // Dies now with exitCode (the machine's lock held or not).
    void Die(uint32_t exitCode);

    // ---- IDvNvApiModule ----
    void* LoadModule() override;
    DvNvQueryInterfaceFn QueryInterfaceEntry(void* module) override;

    // ---- the driver entry points of this process (the routed table calls these) ----
    void* QueryInterface(uint32_t interfaceId);
    int32_t NvInitialize();
    int32_t NvUnload();
    int32_t NvGetDisplayIdByDisplayName(const char* displayName, uint32_t* displayId);
    int32_t NvGetHdrCapabilities(uint32_t displayId, DvNvHdrCapabilities* capabilities);
    int32_t NvHdrColorControl(uint32_t displayId, DvNvHdrColorData* data);
    int32_t NvColorControl(uint32_t displayId, DvNvColorData* data);
    int32_t NvGetOutputMode(uint32_t displayId, uint32_t* outputMode);
    int32_t NvGetTiming(uint32_t displayId, DvNvTimingInput* input, DvNvTiming* timing);
    int32_t NvTryCustomDisplay(uint32_t* displayIds, uint32_t count, DvNvCustomDisplay* custom);
    int32_t NvRevertCustomDisplayTrial(uint32_t* displayIds, uint32_t count);
    int32_t NvGetDriverAndBranchVersion(uint32_t* driverVersion, char* branch);
    int32_t NvGetEdidData(uint32_t displayId, DvNvEdidData* edid, uint32_t* edidFlag);
    int32_t NvInfoFrameControl(uint32_t displayId, DvNvInfoFrameData* data);

    // ---- IDvDisplayApi ----
    uint32_t GetDisplayConfigBufferSizes(uint32_t flags, uint32_t& pathCount, uint32_t& modeCount) override;
    uint32_t QueryDisplayConfig(uint32_t flags, uint32_t& pathCount, DvDisplayConfigPathInfo* paths,
                                uint32_t& modeCount, DvDisplayConfigModeInfo* modes) override;
    uint32_t GetSourceName(DvDisplayConfigSourceDeviceName& request) override;
    uint32_t GetTargetName(DvDisplayConfigTargetDeviceName& request) override;
    uint32_t GetAdvancedColorInfo(DvDisplayConfigGetAdvancedColorInfo& request) override;
    uint32_t GetAdvancedColorInfo2(DvDisplayConfigGetAdvancedColorInfo2& request) override;
    uint32_t SetAdvancedColorState(const DvDisplayConfigSetAdvancedColorState& request) override;
    uint32_t SetHdrState(const DvDisplayConfigSetHdrState& request) override;
    uint32_t SetWcgState(const DvDisplayConfigSetWcgState& request) override;
    bool EnumDisplaySettingsW(std::wstring_view gdiName, uint32_t modeIndex, DvDevModeW& mode) override;
    int32_t ChangeDisplaySettingsExW(std::wstring_view gdiName, const DvDevModeW* mode,
                                     uint32_t flags) override;
    bool EnumDisplayDevicesW(std::wstring_view device, uint32_t index, DvDisplayDevice& out,
                             uint32_t flags) override;
    bool GetMonitorDeviceName(void* monitor, std::array<char16_t, 32>& gdiName) override;
    int32_t DxgiOutputs(std::vector<DvDxgiOutputDesc>& outputs, bool& factoryCurrent) override;
    int32_t RtlGetVersion(DvOsVersion& out) override;
    uint32_t ReadUbr(uint32_t& type, std::vector<std::byte>& data) override;
    uint32_t Sha256(std::span<const std::byte> data, std::array<std::byte, 32>& digest) override;

    // ---- bookkeeping the machine keeps through the process ----
    // True when target was re-bound on the calling thread since that thread's previous write.
    bool Rebound(std::size_t target) const;
    // Called for each write the machine accepts from this process (after the rule was checked).
    void OnWrite();

private:
    // Runs body once the process initialized the driver; else answers "API not initialized".
    int64_t RunInitialized(const std::function<int64_t()>& body);

    // One driver entry point of an initialized driver: runs body as a machine call once the process
    // initialized the driver (an uninitialized process gets "API not initialized"; a dead one a generic
    // error).
    int32_t NvCall(DvLabCall call, void* answer, const std::function<int64_t()>& body);
    // The same as a display write on the written targets.
    int32_t NvWrite(DvLabCall call, const std::vector<std::size_t>& written, const std::string& detail,
                    void* answer, const std::function<int64_t()>& body);
    // A driver entry point on one display id: under the machine's lock, finds the id's target (null when
    // none has it) and runs body with it, as a write on that target when writeDetail is set (what the
    // write asks), else as a read.
    int32_t NvDisplayCall(DvLabCall call, uint32_t displayId, const char* writeDetail, void* answer,
                          const std::function<int64_t(DvLabTarget*)>& body);
    // One Windows call answering a Win32 error code (ERROR_GEN_FAILURE in a dead process).
    uint32_t ErrorCodeCall(DvLabCall call, void* answer, const std::function<int64_t()>& body);
    // One Windows call answering TRUE or FALSE (FALSE in a dead process).
    bool BoolCall(DvLabCall call, void* answer, const std::function<int64_t()>& body);
    // A Windows advanced-colour switch on the target the request's header names, recorded as a write of
    // that target (detail: what it asks). A request type unknown to this build (modernOnly before build
    // 26100), a header not of the request's type (headerValid) or an unknown target is an invalid
    // parameter; otherwise apply runs with the target's index.
    uint32_t AdvancedColourWrite(DvLabCall call, const DvDisplayConfigDeviceInfoHeader& header,
                                 bool headerValid, bool modernOnly, const char* detail,
                                 const std::function<int64_t(std::size_t)>& apply);
    // The driver's checks of a call on one display with a versioned record, in its order: the arguments
    // (the record given), the record's version (known(record)), the display id (its target found).
    template <typename Record, typename Known>
    static int32_t CheckRecordCall(bool arguments, const Record* record, Known known,
                                   const DvLabTarget* target) {
        if (!arguments || record == nullptr) {
            return kDvLabNvInvalidArgument;
        }
        if (!known(*record)) {
            return kDvLabNvIncompatibleStructVersion;
        }
        if (target == nullptr) {
            return kDvLabNvInvalidDisplayId;
        }
        return kDvLabNvOk;
    }

    CDvLabMachine& m_machine;
    uint32_t m_processId;
    std::size_t m_slot;
    uint32_t m_initializations = 0;
    bool m_requireRebind = false;
    uint32_t m_writesUntilDeath = 0;
    uint32_t m_deathExitCode = 1;
    // read without the machine's lock by a monitor lookup (CDvLabMachine::LookUpMonitorAside)
    std::atomic<bool> m_dead{false};
    std::atomic<CDvFakeProcess*> m_life{nullptr};
    // re-bind bookkeeping of one thread since its last write
    struct Rebinding {
        bool topologyRead = false;
        std::set<std::size_t> namedTargets;
        std::set<std::size_t> resolvedTargets;
    };
    Rebinding& ThreadRebinding();
    const Rebinding* FindThreadRebinding() const;
    std::map<std::thread::id, Rebinding> m_rebinding;
};

} // namespace SIGWEAVE
