// The portable bodies of the library's rundll32 entry points, each run in a process of its own:
//   DvGuardW       the exit guard: waits for the player to end, logs how it ended, restores what it left;
//   DvExitHelperW  the exit helper: ends the driver's Dolby Vision state from outside the player;
//   DvRestoreW     the explicit restore: restores (no argument), inspects ("status") or accepts the
//                  current desktop as normal ("keep-sdr").
// The exports hand over the command-line tail and the process's context; nothing here throws past the
// body.
#pragma once

#include "sigweave/output/display/topology.h"
#include "sigweave/output/session/restore_reads.h"
#include "sigweave/output/target/output_context.h"
#include "sigweave/platform/ports.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace SIGWEAVE {

// The text of the guard's exit line for an exit code: ", normal" (0), ", ended by force" (1 and
// 0xFFFFFFFF), ", crashed" (0xC0000000 and above), else nothing.
std::string_view DvExitCodeText(uint32_t exitCode);

// Each body returns its process's exit code (0).
uint32_t DvGuardBody(DvSystem& system, std::wstring_view commandLine);
uint32_t DvExitHelperBody(DvSystem& system, std::wstring_view commandLine);
uint32_t DvRestoreBody(DvSystem& system, std::wstring_view commandLine);

// Results of the explicit restore and of the explicit confirmation.
inline constexpr int kDvRestoreOwnedElsewhere = -3; // another player owns output; no changes
inline constexpr int kDvRestoreFailed = -2;         // FAILED; state retained
inline constexpr int kDvRestoreNoDriver = -1;       // NVAPI not available
inline constexpr int kDvRestoreNothing = 0;         // nothing to restore
inline constexpr int kDvRestoreDone = 1;            // restored
inline constexpr int kDvRestoreColourPending = 2;   // SDR verified; colour-only-pending
std::string_view DvRestoreResultText(int result);

// The explicit restore (ignores the automatic-retry block) and the explicit confirmation ("keep-sdr":
// no display setters at all), with their results; the inspection ("status": reads only).
int DvExplicitRestore(DvSystem& system, CDvOutputContext& context);
int DvKeepCurrentSdr(DvSystem& system, CDvOutputContext& context);
void DvInspectRecovery(DvSystem& system, CDvOutputContext& context);

// The display (identity) shows a normal desktop without Dolby Vision: every read done, no mode 7 and an
// untagged timing; then an HDR desktop (output HDR10, driver HDR10, Windows HDR on or unknown; the flag
// set) or an SDR one (driver off or SDR signalling, SDR output, Windows HDR off or unknown). Logged.
bool NormalDesktopVerified(CDvDisplaySession& session, const DvDisplayIdentity& identity,
                           bool& windowsHdrDesktop);

} // namespace SIGWEAVE
