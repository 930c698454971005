// CDvOutput: the Dolby Vision output of one process on one display — whether it is entered, whether a
// failed restore blocked further changes, and the current recovery record of the session. Only the
// output worker thread uses it. Leave restores what the entry changed.
#pragma once

#include "sigweave/output/colour/windows_build.h"
#include "sigweave/output/journal/recovery_record.h"
#include "sigweave/platform/ports.h"

namespace SIGWEAVE {

class CDvOutput {
public:
    // system has clock, files, environment, processes, nvapi, display and log; it and build outlive the
    // output.
    CDvOutput(DvSystem& system, CDvWindowsBuild& build) : m_system(system), m_build(build) {}

    // Restores the display from the current record (automatic mode, colour-only-pending accepted) and
    // logs how it left. True when nothing was entered or the restore succeeded; a failure (or no driver)
    // blocks every later change of this output.
    bool Leave();

    bool Entered() const { return m_entered; }
    bool Blocked() const { return m_blocked; }
    // The current record: built and changed by the enter sequence, restored by Leave.
    DvRecoveryRecord& Record() { return m_record; }
    // Set by the enter sequence once the display is in Dolby Vision.
    void SetEntered(bool entered) { m_entered = entered; }
    // Set when a restore of this output failed.
    void Block() { m_blocked = true; }

private:
    DvSystem& m_system;
    CDvWindowsBuild& m_build;
    bool m_entered = false;
    bool m_blocked = false;
    DvRecoveryRecord m_record;
};

// What a previous session left: nothing on disk → true; a journal whose owner still runs → false (another
// player owns the output); otherwise the display is restored in automatic mode (colour-only-pending not
// accepted) and the result returned. False also when the journal cannot be read or the driver is absent.
bool CheckPreviousSession(DvSystem& system, CDvWindowsBuild& build);

} // namespace SIGWEAVE
