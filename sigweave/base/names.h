// The names the system uses exactly: kernel objects other processes look for, folders and files people
// and tools find, the environment variables it reads and the helper entry points rundll32 calls. One place,
// so that a player, its exit guard and the explicit restore can never disagree on one of them.
#pragma once

#include <cstddef>
#include <string_view>

namespace SIGWEAVE {

// ---- kernel objects ----
// The output ownership mutex: while it exists, one process owns Dolby Vision output.
inline constexpr wchar_t kDvOwnershipMutexName[] = L"Global\\mpv-Velmor-TV-led-DV";
// The restored event of one player: this prefix, then "<process id>-<creation time>" (both decimal).
inline constexpr wchar_t kDvRestoredEventPrefix[] = L"Local\\mpv-Velmor-DV-restored-";

// ---- the program-data folder (the log's and the journal's) ----
// PROGRAMDATA, unless it is unset, empty or this many characters or longer: then the fallback.
inline constexpr std::wstring_view kDvProgramDataVariable = L"PROGRAMDATA";
inline constexpr std::wstring_view kDvLogFallbackProgramData = L"C:\\ProgramData";
inline constexpr std::size_t kDvLogProgramDataChars = 260;

// ---- the log ----
inline constexpr std::wstring_view kDvLogFolderName = L"\\LumaForge"; // under the program-data folder
inline constexpr std::wstring_view kDvLogFileName = L"\\mpv-dv.log";
inline constexpr std::wstring_view kDvLogRotatedFileName = L"\\mpv-dv.old.log";

// ---- the recovery journal ----
inline constexpr std::wstring_view kDvJournalFolderName = L"\\mpv-Velmor-DV"; // under the program-data folder
inline constexpr std::wstring_view kDvJournalFileName = L"\\output-state.bin";
inline constexpr std::wstring_view kDvJournalMarkerSuffix = L".restore-attempt"; // the marker: journal + this
inline constexpr std::wstring_view kDvJournalTempSuffix = L".tmp"; // what a save writes before its rename

// ---- debugging aids of the frame path ----
inline constexpr char kDvDumpFrameVariable[] = "SWV_DUMP_AT";
inline constexpr char kDvDumpGuiVariable[] = "SWV_DUMP_GUI_AT";
inline constexpr char kDvDebugFrameVariable[] = "VELMOR_DV_DEBUG_FRAME";
inline constexpr std::wstring_view kDvDumpFrameFileName = L"swv_frame.raw";
inline constexpr std::wstring_view kDvDumpGuiFileName = L"swv_gui.raw";
// Where the dumps go: the first of these variables that is set, else the Windows folder.
inline constexpr const wchar_t* kDvTempFolderVariables[] = {L"TMP", L"TEMP", L"USERPROFILE"};

// ---- helper processes ----
// rundll32.exe in the system folder runs the library's entry points by these names (it calls the
// wide-character exports DvGuardW, DvExitHelperW, DvRestoreW).
inline constexpr std::wstring_view kDvRundllFileName = L"\\rundll32.exe";
inline constexpr std::wstring_view kDvGuardEntry = L"DvGuard";
inline constexpr std::wstring_view kDvExitHelperEntry = L"DvExitHelper";
inline constexpr std::wstring_view kDvRestoreEntry = L"DvRestore";
inline constexpr std::wstring_view kDvDiagDumpEntry =
    L"DvDiagDump"; // the hang dump of a player (DvDiagDumpW)

} // namespace SIGWEAVE
