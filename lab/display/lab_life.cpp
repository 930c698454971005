/*
 * Applies events such as a reboot, a replug or a lost link directly to the machine's shared state,
 * and takes a snapshot of one target. Each event holds the machine's lock throughout, clears the
 * target's transient driver state, and then derives the link timing from the desktop of the source
 * that shows it. Switching a television off parks its paths in offPaths, and switching it on takes
 * them back from there. The snapshot lets due effects land first and uses the same read helpers as
 * the simulated driver, so it shows what a caller would read.
 */
#include "lab/display/lab_life.h"

#include "lab/display/lab_timing.h"

#include <algorithm>
#include <cstdio>

namespace SIGWEAVE {

namespace {

// A new connection of the target: no trial, HDR off, nothing late still to land on it.
void FreshLink(DvLabTarget& target) {
    // With trialActive false, a tag change still scheduled for the old trial has no effect when it
    // lands. The size and rate in timing are left alone; the callers set them where a path exists.
    target.trialActive = false;
    target.timing.tag = 0;
    target.hdrMode = kDvLabHdrModeOff;
    target.dolbyVisionProcessId = 0;
    target.staleOutputMode.reset();
}

// The first path that shows the target decides. npos means that no active path does, as after
// DvLabTelevisionOff.
std::size_t SourceOf(const CDvLabMachine& machine, std::size_t target) {
    for (const DvLabPath& path : machine.paths) {
        if (path.target == target) {
            return path.source;
        }
    }
    return CDvLabMachine::npos;
}

} // namespace

void DvLabReboot(CDvLabMachine& machine) {
    std::lock_guard lock(machine.Lock());
    // Dropped before the state is restored, so that no change from before the reboot can land on
    // the new state.
    machine.ClearPendingEffects();
    for (DvLabSource& source : machine.sources) {
        // A mode that was set without being stored in the registry is lost here.
        source.desktop = source.registry;
    }
    for (std::size_t t = 0; t < machine.targets.size(); ++t) {
        FreshLink(machine.targets[t]);
        const std::size_t s = SourceOf(machine, t);
        if (s != CDvLabMachine::npos) {
            machine.targets[t].timing = DvLabDesktopTiming(machine.sources[s].desktop);
        }
    }
}

uint32_t DvLabReplug(CDvLabMachine& machine, std::size_t target, std::wstring newGdiName) {
    std::lock_guard lock(machine.Lock());
    DvLabTarget& tv = machine.targets.at(target);
    FreshLink(tv);
    // Steps by 0x100 until no target has the id: from 0x100, with another target at 0x200, the
    // result is 0x300. The old id then finds no target.
    uint32_t id = tv.displayId + 0x100;
    while (std::any_of(machine.targets.begin(), machine.targets.end(),
                       [&](const DvLabTarget& other) { return other.displayId == id; })) {
        id += 0x100;
    }
    tv.displayId = id;
    const std::size_t s = SourceOf(machine, target);
    // A target on no active path still gets its new id, but newGdiName is not used.
    if (s != CDvLabMachine::npos) {
        machine.sources[s].gdiName = std::move(newGdiName);
        tv.timing = DvLabDesktopTiming(machine.sources[s].desktop);
    }
    return id;
}

void DvLabTelevisionOff(CDvLabMachine& machine, std::size_t target) {
    std::lock_guard lock(machine.Lock());
    // Copied before the erase below, so that DvLabTelevisionOn can restore the same source. A
    // second call finds no active path and adds nothing.
    for (const DvLabPath& path : machine.paths) {
        if (path.target == target) {
            machine.offPaths.push_back(path);
        }
    }
    std::erase_if(machine.paths, [&](const DvLabPath& path) { return path.target == target; });
    FreshLink(machine.targets.at(target));
}

void DvLabTelevisionOn(CDvLabMachine& machine, std::size_t target) {
    std::lock_guard lock(machine.Lock());
    for (const DvLabPath& path : machine.offPaths) {
        if (path.target == target) {
            // The path goes to the end of the list, so the order of paths can differ from before.
            machine.paths.push_back(path);
            machine.targets.at(target).timing = DvLabDesktopTiming(machine.sources.at(path.source).desktop);
        }
    }
    std::erase_if(machine.offPaths, [&](const DvLabPath& path) { return path.target == target; });
}

void DvLabLinkLost(CDvLabMachine& machine, std::size_t target) {
    std::lock_guard lock(machine.Lock());
    FreshLink(machine.targets.at(target));
    const std::size_t s = SourceOf(machine, target);
    if (s != CDvLabMachine::npos) {
        machine.targets[target].timing = DvLabDesktopTiming(machine.sources[s].desktop);
    }
}

DvLabMachineState DvLabReadState(CDvLabMachine& machine, std::size_t target) {
    std::lock_guard lock(machine.Lock());
    // This read does not go through CDvLabMachine::Call, which would otherwise land the effects
    // that are due.
    machine.LandDueEffects();
    const DvLabTarget& tv = machine.targets.at(target);
    DvLabMachineState state;
    state.colourFormat = tv.colour.colorFormat;
    state.colorimetry = tv.colour.colorimetry;
    state.dynamicRange = tv.colour.dynamicRange;
    state.bpc = tv.colour.bpc;
    state.selectionPolicy = tv.colour.colorSelectionPolicy;
    // For a target on no path the desktop fields stay 0.
    const std::size_t s = SourceOf(machine, target);
    if (s != CDvLabMachine::npos) {
        state.desktopWidth = machine.sources[s].desktop.Width();
        state.desktopHeight = machine.sources[s].desktop.Height();
        state.desktopFrequency = machine.sources[s].desktop.Frequency();
    }
    state.driverHdrMode = DvLabHdrModeAsRead(machine, tv);
    state.outputMode = DvLabOutputModeAsRead(tv);
    const DvNvTiming timing = DvLabCurrentTiming(tv);
    state.activeWidth = timing.hVisible;
    state.activeHeight = timing.vVisible;
    state.totalWidth = timing.hTotal;
    state.totalHeight = timing.vTotal;
    state.pixelClock = timing.pclk;
    state.refreshMilliHz = timing.etc.rrx1k;
    state.timingStatus = timing.etc.status;
    state.windowsHdr = tv.hdrOn;
    state.wcgEnabled = tv.wcgOn;
    // HDR outranks WCG: with both switched on the mode is 2.
    state.wcgMode = tv.hdrOn ? 2u : tv.wcgOn ? 1u : 0u;
    return state;
}

std::string DvLabDescribe(const DvLabMachineState& s) {
    char text[512];
    std::snprintf(text, sizeof(text),
                  "colour %u/%u/%u/%u/%u desktop %ux%u@%u driverHDR %u output %u timing %ux%u total %ux%u "
                  "pclk %u %u mHz status 0x%x windowsHDR %d WCG %d mode %u",
                  s.colourFormat, s.colorimetry, s.dynamicRange, s.bpc, s.selectionPolicy, s.desktopWidth,
                  s.desktopHeight, s.desktopFrequency, s.driverHdrMode, s.outputMode, s.activeWidth,
                  s.activeHeight, s.totalWidth, s.totalHeight, s.pixelClock, s.refreshMilliHz, s.timingStatus,
                  s.windowsHdr ? 1 : 0, s.wcgEnabled ? 1 : 0, s.wcgMode);
    return text;
}

} // namespace SIGWEAVE
