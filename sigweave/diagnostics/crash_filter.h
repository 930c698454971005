// CDvCrashFilter: the process's unhandled-exception filter. The first exception that reaches it writes one
// log line (process, exception code, module + offset, the access-violation address, thread) and a "crash"
// minidump; every exception then goes on to the filter it replaced.
//
// The filter runs on the crashing thread, which may hold any lock, the log's own included: it writes to
// the log file only (never through the host's callback, which may wait on a lock of the host's), and
// waits at most kLockWaitMs for the log's lock before appending without it.
//
// What never reaches an unhandled-exception filter, on Windows as under Wine: abort() and std::terminate
// (the C runtime ends the process itself) and a stack overflow (no stack is left to run a filter on).
// Those end the player without a crash line; the exit guard still restores the display.
#pragma once

#include "sigweave/platform/diagnostics_port.h"
#include "sigweave/platform/ports.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace SIGWEAVE {

// The crash line: "Diagnostics: <name> crashed: exception 0x<code> at <module>+0x<offset><suffix>, thread
// <id>." with the suffix " (reading|writing|running address 0x<address>)" for an access violation with two
// parameters. moduleName is already escaped; "?" with base 0 for an address outside every module.
std::string DvCrashLine(std::string_view processName, const DvExceptionInfo& info,
                        std::string_view moduleName, uint64_t moduleBase, uint32_t threadId);

class CDvCrashFilter {
public:
    // How long the filter waits for the log's lock.
    static constexpr uint32_t kLockWaitMs = 1000;

    // system needs diagnostics, files, clock, environment and log; they outlive the filter.
    explicit CDvCrashFilter(DvSystem& system) : m_system(system) {}
    CDvCrashFilter(const CDvCrashFilter&) = delete;
    CDvCrashFilter& operator=(const CDvCrashFilter&) = delete;

    // Installs the filter the first time (later calls do nothing). False without a diagnostics port.
    bool Install();
    bool Installed() const { return m_installed.load(); }

    // The filter's body: the line and the dump for the first exception with a record, then the previous
    // filter's answer (0 without one). Never throws.
    int32_t Handle(const DvExceptionInfo& info) noexcept;

private:
    static int32_t Trampoline(void* user, const DvExceptionInfo& info);
    void Report(const DvExceptionInfo& info);

    DvSystem& m_system;
    std::atomic<bool> m_installed{false};
    std::atomic<bool> m_handled{false};
};

} // namespace SIGWEAVE
