// CDvRecoveryJournal: the on-disk record of what a display looked like before the library changed it,
// and which kinds of change have been made since, so that a display can be brought back even after the
// player process was killed.
//
// Two files in "<PROGRAMDATA>\mpv-Velmor-DV" (PROGRAMDATA as the log finds it, "C:\ProgramData" when
// it is unset, empty or 260 characters or longer):
//   output-state.bin                   the journal: the record of the active output session;
//   output-state.bin.restore-attempt   the marker: a copy of the record a restore is working on.
// Writers never write a file in place: they write "<target>.tmp" with write-through and rename it onto
// the target, replacing it, so every reader sees either the old or the new complete record.
//
// All operations are synchronous, return a success flag and never throw. The files are shared between
// the player, its guard and exit helper, a later player and the explicit restore; decisions that depend
// on the file compare it first (MatchesDisk) and act only while it is unchanged.
//
// The owner and target checks (OwnerAlive, Bind) join this class with the processes
// port's open/wait/creation-time calls and the display topology.
#pragma once

#include "sigweave/base/names.h"
#include "sigweave/log/log.h"
#include "sigweave/output/display/topology.h"
#include "sigweave/output/journal/recovery_record.h"
#include "sigweave/platform/nvapi/nvapi_table.h"
#include "sigweave/platform/ports.h"
#include "sigweave/platform/processes.h"

#include <string>
#include <string_view>

namespace SIGWEAVE {

// The folder and file names are the system's (sigweave/base/names.h).

// A journal-format file is read with this many bytes at most: one more than the longest record, so a
// longer file is told from a complete one without reading it all.
inline constexpr size_t kDvJournalReadLimit = kDvRecoveryBytesV3 + 1;

// What reading one journal-format file found.
struct DvJournalFileRead {
    uint32_t error = kDvErrorSuccess; // the files port's error when the file could not be opened or read
    size_t bytes = 0;                 // bytes read (at most kDvJournalReadLimit)
    bool valid = false;               // the bytes are one complete, well-formed record
};

// The checks a journal-format file's bytes must pass: a length that matches its magic (384 / version 1,
// 648 / version 2, 656 / version 3), flag bytes 0 or 1, and wcgFlags 0, 1, 3, 5 or 7.
bool DvRecoveryBytesValid(std::span<const std::byte> bytes);

// Two records name the same owner and the same target: magic, owner id and start time, display id, the
// GDI name's and physical path's field bytes, EDID ids and connector instance (what a marker must share
// with the journal it belongs to).
bool DvSameOwnerAndTarget(const DvRecoveryRecord& a, const DvRecoveryRecord& b);

class CDvRecoveryJournal {
public:
    // system.files, system.environment, system.processes and system.log must be set and outlive this;
    // Bind also needs system.display. The target checks built on Bind are CDvDisplaySession's
    // (sigweave/output/target/display_session.h).
    explicit CDvRecoveryJournal(DvSystem& system) : m_system(system) {}

    // Paths as of now (PROGRAMDATA is read each time). FolderPath creates the folder (an error, such as
    // an existing folder, is ignored); the others go through it.
    std::wstring FolderPath();
    std::wstring JournalPath();
    std::wstring MarkerPath();

    // A fresh version-3 record owned by this process (its id and creation time, 0 when that cannot be
    // read), every other byte zero.
    DvRecoveryRecord NewRecord();

    // Writes the record to the journal / the marker through "<target>.tmp" and a replacing rename, in
    // the record's own length. A record ReadFile would reject is refused without touching the files. Any
    // failure logs the refusal line and returns false: the caller must not make the display change it
    // was about to make. The temporary file may remain.
    bool Save(const DvRecoveryRecord& record);
    bool SaveAttempt(const DvRecoveryRecord& record);

    // Reads one journal-format file into record (preset as NewRecord; fields beyond the file's version
    // keep the preset). False for a missing or unreadable file and for invalid bytes; record then holds
    // the preset.
    bool ReadFile(std::wstring_view path, DvRecoveryRecord& record);
    // The same read, with what it found.
    DvJournalFileRead ReadFileDetail(std::wstring_view path, DvRecoveryRecord& record);

    // The journal; when the journal is absent (error 2 or 3), the marker. An existing journal that cannot
    // be read or is invalid is never replaced by the marker: false.
    bool Load(DvRecoveryRecord& record);
    // True only when neither the journal nor the marker exists.
    bool IsAbsent();
    // True while the record is the one on disk: the journal equals it over its own length, and the
    // marker is absent or names the same owner and target.
    bool MatchesDisk(const DvRecoveryRecord& record);
    // Only while MatchesDisk holds: deletes the journal, then the marker (a file already absent counts
    // as deleted), then resets record to NewRecord. Any other failure: false, nothing further deleted.
    bool Clear(DvRecoveryRecord& record);

    // Whether the record's owner (ownerPid, ownerStartTime) still runs: see DvOwnerAlive. A journal
    // whose owner is alive is left to that owner.
    bool OwnerAlive(const DvRecoveryRecord& record);

    // Resolves the record's saved target to the one current display path it names. The record must
    // have a display id and a GDI name ending within its 32 units; a version-2/3 record also a physical
    // path ending within its 128 units (any other magic fails). A version-2/3 record matches the path
    // with its monitor device path (without case), EDID ids and connector instance; a legacy version-1
    // record, which has no physical identity, the path with its display id. Every matching path must be
    // a unique HDMI target and there must be exactly one; identity is then that path (unchanged on
    // failure). passive is set only for a legacy record whose display now has another GDI name: it was
    // found by display id alone, so callers may only read it, never change it.
    bool Bind(const CDvNvApi& api, const DvRecoveryRecord& record, DvDisplayIdentity& identity,
              bool& passive);

private:
    bool SaveTo(const std::wstring& target, const DvRecoveryRecord& record);
    // 0 when the file exists, else the attribute lookup's error.
    uint32_t Existence(const std::wstring& path);

    DvSystem& m_system;
};

} // namespace SIGWEAVE
