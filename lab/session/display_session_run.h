// One output session of a player on a display-lab computer, as `sigweave-lab display` shows it and the
// kill-point tests sweep it: the player takes the output ownership and starts its exit guard, enters
// Dolby Vision at the film's rate (answering the SDR carrier request at once), plays a few frames' time,
// leaves, and ends. With a kill point the player dies whole right after the session's n-th display
// write; its exit guard then restores from the files on disk alone, and when the guard finds the
// restore blocked, the explicit restore runs as a user would start it.
//
// Every display write of every process is recorded with the phase it belongs to; every write must go to
// the scenario's television (the expected-target check) after a re-bind of it (the lab's re-bind rule).
#pragma once

#include "lab/display/lab_life.h"
#include "lab/display/lab_machine.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace SIGWEAVE {

struct DvLabDisplayRequest {
    std::string scenario = "default";
    double fps = 23.976;
    int sizeRequest = 0; // 0, 1920, 3840 or -3840
    // The user's television: its EDID replaces the scenario television's, with what Windows and the
    // driver derive from it.
    std::optional<std::vector<uint8_t>> edid;
    uint64_t killAt = 0; // the player dies right after the session's n-th display write; 0: never
    // Run on the machine after the scenario (and the EDID) are set, before anything reads it (tests).
    std::function<void(CDvLabMachine&)> setUp;
};

struct DvLabDisplayWrite {
    uint64_t n = 0; // from 1, over the whole session and every process
    std::string call;
    std::string phase; // "enter", "rollback", "leave", "guard" or "explicit"
    uint32_t processId = 0;
    std::string detail;
    int64_t result = 0;
};

struct DvLabDisplayEntered {
    std::size_t row = 0;
    uint32_t width = 0, height = 0, refreshMilliHz = 0, pixelClock = 0;
    uint32_t tag = 0; // the status word of the timing the link ran in Dolby Vision
};

struct DvLabDisplayLine {
    std::string process; // "player", or the rundll32 entry ("DvGuard", "DvExitHelper", "DvRestore")
    std::string line;
};

struct DvLabDisplayReport {
    std::string error; // non-empty: the session could not be set up (an unknown scenario)
    std::vector<std::string> statuses;
    std::optional<DvLabDisplayEntered> entered;
    bool enterReturned = false; // what Enter answered
    std::vector<DvLabDisplayWrite> writes;
    std::optional<uint64_t> killedAt;
    std::optional<std::string> recoveredBy; // "leave", "guard", "explicit"
    DvLabMachineState original;
    DvLabMachineState final;
    bool restored = false;
    std::string journal = "absent"; // "absent", "present" or "colour-only-pending"
    bool restoredEventSet = false;  // the player's restored event, as another process sees it at the end
    std::vector<DvLabDisplayLine> log;
    std::vector<std::string> violations; // breaches of the lab's safety rules
};

// Runs the session with the computer's drive under driveRoot (a folder the caller owns; the run
// creates "C/ProgramData" in it).
DvLabDisplayReport DvLabRunDisplaySession(const std::filesystem::path& driveRoot,
                                          const DvLabDisplayRequest& request);

// The scenario television with the user's EDID: the bytes, Windows' view of them (device path with the
// EDID's manufacturer and product code, the ids), the Dolby Vision capability word of its Dolby block
// (none: no Dolby Vision) and the CTA timings of its modes.
void DvLabUseTelevisionEdid(CDvLabMachine& machine, const std::vector<uint8_t>& edid);

} // namespace SIGWEAVE
