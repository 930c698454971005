// CDvLabMachine: one simulated machine, at once the NVIDIA driver, the Windows display stack and the
// televisions on it. Simulated processes (CDvLabProcess) call into it; two processes of one test (a
// player and its exit guard) share one machine and see each other's changes.
//
// The model follows what the driver, Windows and the television do:
//  - Windows: active paths in its own order (a source with its GDI name and desktop mode, a target with
//    its monitor), clones (one source on two targets), renames, advanced colour on the legacy request
//    (9/10) and, from build 26100, the modern one (15/16/17), the desktop modes it lists, DXGI outputs.
//  - the driver: one display id per target, HDR mode (7 = Dolby Vision), output colour, output mode,
//    custom-timing trials with their tag, InfoFrames, version.
//  - the television: its EDID bytes and the Dolby Vision capability word the driver reports for it.
// Every state field is public so that scenarios and tests set up and inspect the machine directly.
#pragma once

#include "lab/display/lab_calls.h"
#include "lab/display/lab_knobs.h"
#include "lab/display/lab_nvapi.h"
#include "sigweave/base/devmode.h"
#include "sigweave/platform/display_records.h"
#include "sigweave/platform/nvapi/colour_records.h"
#include "sigweave/platform/nvapi/infoframe_records.h"
#include "sigweave/platform/nvapi/timing_records.h"
#include "sigweave/platform/ports.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace SIGWEAVE {

class CDvLabProcess;
class CDvLabMachine;

// The machine's lock: every call of a process and every change of the machine's state holds it
// (recursively). When its holder lets go of it for the last time, the machine publishes the monitor
// list Windows answers monitor lookups from (CDvLabMachine::LookUpMonitor), so that list is always the
// state as of the last finished call or change.
class CDvLabMachineLock {
public:
    explicit CDvLabMachineLock(CDvLabMachine& machine) : m_machine(machine) {}
    CDvLabMachineLock(const CDvLabMachineLock&) = delete;
    CDvLabMachineLock& operator=(const CDvLabMachineLock&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    // Times the calling thread found the lock held by another thread and waited for it (any machine).
    static uint64_t WaitsOfThisThread();

private:
    CDvLabMachine& m_machine;
    std::recursive_mutex m_mutex;
    uint32_t m_depth = 0; // only the holder touches it
};

// Capability word bits of the driver's Dolby Vision static metadata.
inline constexpr uint32_t kDvLabCapabilityVersionMask = 0x7;            // bits 0-2: VSVDB version
inline constexpr uint32_t kDvLabCapability2160p60 = 1u << 11;           // 2160p60 supported
inline constexpr uint32_t kDvLabCapabilityStandardInterface = 1u << 20; // interface 2 or 3

struct DvLabTv {
    std::wstring friendlyName = L"LG TV SSCR2";
    std::wstring devicePath;
    uint16_t edidManufactureId = 0;
    uint16_t edidProductCodeId = 0;
    uint32_t connectorInstance = 1;
    std::vector<uint8_t> edid; // the raw EDID the driver returns
    bool hdr10 = true;
    bool dolbyVision = true;
    uint32_t dolbyCapabilityWord = 0;
    std::wstring monitorDeviceId = L"MONITOR\\GSM83D1\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0001";
    // The timings the driver takes from the EDID for the TV's modes (NvAPI_DISP_GetTiming with the EDID
    // type answers from these; the desktop runs them). The lab's CTA TVs list DvLabCtaTvTimings().
    std::vector<DvNvTiming> edidTimings;
};

// The driver's current timing of a target, as far as the lab models it.
struct DvLabTiming {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t milliHz = 0;
    uint32_t tag = 0; // the status word of the custom timing (0x1B00 while the HDMI_VIC trial runs)
};

struct DvLabTarget {
    DvLuid adapterId;
    uint32_t targetId = 0;
    uint32_t displayId = 0;
    uint32_t outputTechnology = kDvOutputTechnologyHdmi;
    bool nvidia = true;
    bool targetNameReadable = true;
    DvLabTv tv;

    // the driver
    uint32_t hdrMode = kDvLabHdrModeOff;
    uint32_t hdrColorFormat = kDvLabColorFormatRgb;
    uint32_t hdrDynamicRange = kDvLabDynamicRangeVesa;
    uint32_t hdrBpc = kDvLabBpc8;
    DvNvColorData colour;        // the output colour now (cmd unused)
    DvNvColorData defaultColour; // what get-default answers
    bool colourSettable = true;
    uint32_t outputMode = kDvLabOutputModeSdr; // besides Windows HDR, which reads as HDR10
    DvLabTiming timing;
    bool trialActive = false;
    std::array<uint32_t, kDvNvAviVideoWords> aviOverride{}; // all bits set: nothing overridden

    // Windows advanced colour
    bool hdrSupported = true;
    bool hdrOn = false;
    bool wcgSupported = true;
    bool wcgOn = false;
    bool wcgSettable = true;
    uint32_t bitsPerColorChannel = 8;

    // the driver's custom-timing trial: the timing on the link while trialActive, and the whole
    // request it came with (source size, depth, colour format, partition, ratios, flags)
    DvNvTiming trialTiming;
    DvNvCustomDisplay trialRequest;
    uint64_t trialNumber = 0; // counts the trials (a late tag lands only on its own trial)
    // the rest of the last HDR set: its static-metadata descriptor and mastering values (get answers
    // them), and the process that entered Dolby Vision (0: none)
    uint32_t hdrStaticMetadataDescriptorId = 0;
    std::array<uint16_t, 12> hdrMastering{};
    uint32_t dolbyVisionProcessId = 0;
    // the output mode still read for a while after a Windows HDR switch (knobs.latency.outputModeMs)
    std::optional<uint32_t> staleOutputMode;

    DvLabTarget() { aviOverride.fill(0xFFFFFFFFu); }
};

struct DvLabSource {
    DvLuid adapterId;
    uint32_t sourceId = 0;
    std::wstring gdiName;
    DvDevModeW desktop;
    DvDevModeW registry;
    std::vector<DvDevModeW> modes;     // what EnumDisplaySettingsW lists, in order
    uint32_t refuseDesktopChanges = 0; // the next this-many desktop changes fail (DISP_CHANGE_FAILED)
    int32_t dxgiColourSpace = -1;      // forced DXGI colour space; -1 follows the target's HDR state
    // Windows re-picks the desktop refresh when Windows HDR switches: a 59 Hz (59.94) desktop comes back
    // at 60 Hz of the same size (lab_colour.h).
    bool hdrSwitchDropsFractionalRate = false;
    std::wstring adapterName = L"NVIDIA GeForce RTX 4080";
    std::wstring adapterDeviceId = L"PCI\\VEN_10DE&DEV_2704&SUBSYS_167A10DE&REV_A1";
    std::wstring adapterDeviceKey = L"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{"
                                    L"6B5C1A2E-0F3D-4C1B-9E55-3A1F2D7C9B10}\\0000";
};

struct DvLabPath {
    std::size_t source = 0;
    std::size_t target = 0;
};

// What the driver's HDR get answers as the target's mode now: HDR10 (2) while Windows HDR is on, mode 4
// as its knob says, else the mode set.
uint32_t DvLabHdrModeAsRead(const CDvLabMachine& machine, const DvLabTarget& target);
// What the driver's output-mode query answers now (HDR10 while Windows HDR is on, the old mode for a
// while after a switch when its latency knob is set).
uint32_t DvLabOutputModeAsRead(const DvLabTarget& target);

// The refresh in mHz of a rate Windows lists as an integer (23, 29 and 59 stand for 23.976, 29.97 and
// 59.94 Hz).
uint32_t DvLabMilliHzOfWindowsRate(uint32_t hz);

// The link timing of a desktop mode as the lab keeps it: its size and refresh, no custom-timing tag.
DvLabTiming DvLabDesktopTiming(const DvDevModeW& desktop);

// A desktop mode image as Windows lists it (dmSize 220, size, refresh and the flags set).
DvDevModeW DvLabDesktopMode(uint32_t width, uint32_t height, uint32_t hz, bool interlaced = false);

class CDvLabMachine {
public:
    CDvLabMachine();
    CDvLabMachine(const CDvLabMachine&) = delete;
    CDvLabMachine& operator=(const CDvLabMachine&) = delete;

    // ---- set-up ----
    std::size_t AddSource(DvLabSource source);
    std::size_t AddTarget(DvLabTarget target);
    void AddPath(std::size_t source, std::size_t target);
    // Windows renames a source's GDI device (as after a topology change).
    void RenameSource(std::size_t source, std::wstring gdiName);
    // The fake HMONITOR of a source (GetMonitorDeviceName answers its GDI name).
    static void* MonitorHandle(std::size_t source);

    std::vector<DvLabSource> sources;
    std::vector<DvLabTarget> targets;
    std::vector<DvLabPath> paths;    // active paths in Windows' order
    std::vector<DvLabPath> offPaths; // paths of televisions switched off (lab_life.h)
    uint32_t windowsBuild = 26100;
    uint32_t ubr = 4460;
    bool driverInstalled = true;
    std::vector<uint32_t> missingEntries; // interface ids the driver does not offer
    uint32_t driverVersion = 56614;
    std::string branch = "r565_90";
    // The adapters change while a DXGI factory walks them (a hot-plug, a driver reset): the factory is no
    // longer current after the walk.
    bool dxgiAdaptersChangeDuringWalk = false;

    // ---- time: effects that land later ----
    // The clock the machine's time runs on (the computer's virtual clock); without one, effects timed
    // in milliseconds land at once.
    void SetClock(IDvClock* clock);
    // change runs on the machine (under its lock) once ms of the clock have passed from now: at the first
    // call of any process made at or after that time, before that call is answered. name is for reports.
    void ScheduleAfterMs(uint64_t ms, std::string name, std::function<void(CDvLabMachine&)> change);
    // change runs right after the k-th call of that kind from now has been answered (k >= 1): the first
    // k calls see the state before, the next one the state after.
    void ScheduleAfterCalls(DvLabCall call, uint32_t k, std::string name,
                            std::function<void(CDvLabMachine&)> change);
    // The names of the effects still to land; ClearPendingEffects drops them (a reboot).
    std::vector<std::string> PendingEffects();
    void ClearPendingEffects();
    // Applies every timed effect that is due now (calls do this themselves).
    void LandDueEffects();
    // The behaviours no document fixes, each with both answers (lab_knobs.h).
    DvLabKnobs knobs;

    // ---- faults, writes, the safety rule ----
    void AddFault(DvLabFault fault);
    void ClearFaults();
    std::vector<DvLabWrite> Writes();
    void ClearWrites();
    // Calls of one kind so far.
    uint64_t CallCount(DvLabCall call);
    // The process that makes the machine's n-th display write from now (1: the next one, of any
    // process) dies at it with exitCode, whole (lab_computer.h); 0 clears it.
    void KillAtWrite(uint64_t n, uint32_t exitCode = 1, DvLabKillPoint point = DvLabKillPoint::AfterWrite);
    // Every write from now on must go to the television with this monitor device path (compared
    // case-insensitively); a write to any other target is a breach of the safety rule. Empty: any.
    void ExpectWritesTo(std::wstring devicePath);
    // Breaches of the safety rule, in order; the handler (if set) is also told of each at once, so a
    // test can fail at the breaking write.
    std::vector<std::string> Violations();
    void SetViolationHandler(std::function<void(const std::string&)> handler);
    // Told of every write that landed, right after it (under the machine's lock, on the writing
    // thread): a session that follows its own phases, or kills a process at another's write.
    void SetWriteObserver(std::function<void(const DvLabWrite&)> observer);

    // Lookups (nullptr / npos when absent).
    DvLabTarget* TargetByDisplayId(uint32_t displayId);
    // The targets of the known ids of a driver display id list, in the list's order.
    std::vector<std::size_t> TargetsOfDisplayIds(const uint32_t* displayIds, uint32_t count);
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t SourceByName(std::wstring_view gdiName);

    // ---- what the processes call (through CDvLabProcess) ----
    // One call of a process: counts it, applies the faults due, runs it (unless a fault answers
    // instead). A dead process gets deadStatus and nothing runs.
    int64_t Call(CDvLabProcess& process, DvLabCall call, void* answer, const std::function<int64_t()>& run,
                 int64_t deadStatus);
    // One display write on the written targets: checks the safety rule, runs it as a call and records
    // it.
    int64_t Write(CDvLabProcess& process, DvLabCall call, const std::vector<std::size_t>& written,
                  const std::string& detail, void* answer, const std::function<int64_t()>& run,
                  int64_t deadStatus);
    CDvLabMachineLock& Lock() { return m_lock; }

    // GetMonitorInfoW of a process: Windows answers a monitor lookup from its own monitor list, which
    // the driver's calls do not hold (nor Windows' display changes, unless the knob says they do).
    // held: the caller holds the machine; it answers from the sources as they are. Otherwise another
    // thread holds it (inside a driver call or another display call): the answer comes from the list
    // as of the last finished call or change. Answers into gdiName (true: the monitor is known) and
    // counts the call; nullopt when the lookup must go through the machine as a whole call instead (a
    // fault or a counted effect armed on it, a timed effect due, a display change running with the knob
    // on): the caller then waits for the machine as any call does.
    std::optional<bool> LookUpMonitorAside(CDvLabProcess& process, void* monitor,
                                           std::array<char16_t, 32>& gdiName, bool held);
    // Monitor lookups of any thread that found the machine held and had to wait for it.
    uint64_t MonitorLookupsThatWaited() const { return m_lookupsThatWaited.load(); }
    void CountMonitorLookupThatWaited() { m_lookupsThatWaited.fetch_add(1); }
    std::size_t TargetIndex(const DvLuid& adapter, uint32_t targetId);
    std::size_t SourceIndex(const DvLuid& adapter, uint32_t sourceId);
    // The targets a GDI name reaches through the active paths.
    std::vector<std::size_t> TargetsOfName(std::wstring_view gdiName);

private:
    friend class CDvLabMachineLock;
    void Violation(const std::string& text);
    // Called by the lock as its holder lets go for the last time.
    void PublishMonitors();

    CDvLabMachineLock m_lock{*this};
    std::vector<std::pair<DvLabFault, uint32_t>> m_faults; // fault, calls left before it fires
    struct Effect {
        std::string name;
        std::optional<uint64_t> dueTick; // timed
        DvLabCall call = DvLabCall::Count;
        uint32_t callsLeft = 0; // counted
        uint64_t order = 0;
        std::function<void(CDvLabMachine&)> change;
    };
    void LandDueEffectsLocked();
    void CountCallEffectsLocked(DvLabCall call);

    IDvClock* m_clock = nullptr;
    std::vector<Effect> m_effects;
    uint64_t m_effectOrder = 0;
    std::vector<DvLabWrite> m_writes;
    uint64_t m_writeNumber = 0;
    uint64_t m_killAtWrite = 0; // the write number the kill is due at, 0: none
    uint32_t m_killExitCode = 1;
    DvLabKillPoint m_killPoint = DvLabKillPoint::AfterWrite;
    std::wstring m_expectedPath;
    std::array<std::atomic<uint64_t>, static_cast<std::size_t>(DvLabCall::Count)> m_calls{};
    // What monitor lookups answer from while the machine is held (see LookUpMonitorAside).
    struct MonitorList {
        std::vector<std::array<char16_t, 32>> names; // GDI names by source index, as the lookup gives them
        bool armed = false;                          // a fault or counted effect on the lookup
        std::optional<uint64_t> earliestTimedEffect; // due tick of the earliest timed effect
        IDvClock* clock = nullptr;
        bool waitForDisplayChanges = false; // knobs.monitorLookupWaitsForDisplayChange
    };
    std::mutex m_monitorLock;
    MonitorList m_monitors;
    // A Windows display change (desktop mode, advanced colour) runs on some thread.
    std::atomic<uint32_t> m_displayChangesRunning{0};
    std::atomic<uint64_t> m_lookupsThatWaited{0};
    std::vector<std::string> m_violations;
    std::function<void(const std::string&)> m_violationHandler;
    std::function<void(const DvLabWrite&)> m_writeObserver;
};

} // namespace SIGWEAVE
