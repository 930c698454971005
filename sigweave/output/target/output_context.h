// CDvOutputContext: what one process keeps for its display output from call to call: the Windows build
// class, the manual SDR authorisation store, the options word of swv_set_options and why the last entry
// did not switch the display. Production holds one instance for the process
// (sigweave/api/production_system.h); a test or the display lab holds one per simulated process, so no
// state of the output code is process-wide.
#pragma once

#include "sigweave/output/display/sdr_authorization.h"
#include "sigweave/output/display/windows_build.h"
#include "sigweave/output/target/output_options.h"

#include <atomic>

namespace SIGWEAVE {

class CDvOutputContext {
public:
    CDvOutputContext() = default;
    CDvOutputContext(const CDvOutputContext&) = delete;
    CDvOutputContext& operator=(const CDvOutputContext&) = delete;

    CDvWindowsBuild& Build() { return m_build; }
    DvSdrAuthorization& Authorization() { return m_authorization; }
    CDvOutputOptions& Options() { return m_options; }
    // lastEntryResult: 0, or why the last entry did not switch the display (kDvEntryResult* of
    // session/dv_output.h). Written by the entry with exchanges, read by any thread.
    std::atomic<int>& LastEntryResult() { return m_lastEntryResult; }

private:
    CDvWindowsBuild m_build;
    DvSdrAuthorization m_authorization;
    CDvOutputOptions m_options;
    std::atomic<int> m_lastEntryResult{0};
};

} // namespace SIGWEAVE
