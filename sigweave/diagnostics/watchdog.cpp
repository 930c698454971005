/*
 * Detects a stuck player and starts a helper process that records its stacks. Each pass sleeps,
 * then runs CheckResponsive and CheckPictures, which keep one start time per kind of trouble, with
 * 0 meaning none. CheckStuck runs last, because it takes the earliest of those times and decides
 * whether StartDump is due. The attached window and the playback times come from the shared
 * DvDiagnosticState; the episode fields belong to the watchdog itself.
 */
#include "sigweave/diagnostics/watchdog.h"

#include "sigweave/base/names.h"
#include "sigweave/platform/player_window.h"
#include "sigweave/platform/processes.h"

#include <cstdarg>
#include <cstdio>

namespace SIGWEAVE {

namespace {

// A time of 0 means "not set" and gives 0. So does an earlier time that is not in the past, which
// would otherwise wrap to a huge unsigned difference.
uint64_t Since(uint64_t later, uint64_t earlier) {
    return earlier == 0 || later <= earlier ? 0 : later - earlier;
}

unsigned long long Ull(uint64_t value) {
    return static_cast<unsigned long long>(value);
}

} // namespace

// Formats into a stack buffer, cutting longer text at kDvLogEntryChars. If formatting fails or
// gives no text, nothing is written.
void CDvWatchdog::Line(const char* format, ...) {
    char buffer[kDvLogEntryChars + 1];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (written > 0) {
        m_system.log->WriteFileBounded(buffer, kDvWatchdogLockWaitMs);
    }
}

void CDvWatchdog::Run() {
    for (;;) {
        Pass();
    }
}

void CDvWatchdog::Pass() {
    m_system.clock->SleepMs(kDvWatchdogPeriodMs);
    const uintptr_t window = m_state.playerWindow.load();
    if (window == 0) {
        // The episode fields keep their values while no window is attached; they are cleared when
        // the next one appears. m_dumps is not cleared there, so the dump limit holds across
        // windows.
        m_sawWindow = false;
        return;
    }
    if (!m_sawWindow) {
        // A window (again): a new episode state.
        m_sawWindow = true;
        m_notRespondingSince = 0;
        m_noPictureSince = 0;
        m_flushReported = 0;
        m_lockedOut = false;
    }
    CheckResponsive(window);
    CheckPictures();
    CheckStuck();
}

void CDvWatchdog::CheckResponsive(uintptr_t window) {
    if (m_lastCheck != 0 && Now() - m_lastCheck < kDvWatchdogCheckEveryMs) {
        return;
    }
    // Taken before the send, so the time spent waiting for the answer counts as not responding. A
    // send at 10000 that times out at 12000 sets m_notRespondingSince to 10000, and the next send
    // comes no earlier than 13000.
    const uint64_t t = Now();
    constexpr uint32_t kNullMessage = 0; // WM_NULL
    const DvSentMessage sent =
        m_system.playerWindow->SendWithTimeout(window, kNullMessage, 0, 0, kDvWatchdogSendTimeoutMs);
    // A failed send counts as a hang only if the window still exists and is still the attached
    // one; a window closed or replaced during the wait is no hang.
    if (!sent.sent && m_system.playerWindow->IsWindow(window) && m_state.playerWindow.load() == window) {
        m_lastCheck = Now();
        if (m_notRespondingSince == 0) {
            Line("Diagnostics: the player window is not responding (%s, last picture shown %llu ms ago).",
                 DvPlaybackWord(m_state.playbackState.load()), Ull(Since(t, m_state.lastShown.load())));
            m_notRespondingSince = t;
        }
        return;
    }
    if (m_notRespondingSince != 0) {
        Line("Diagnostics: the player window responds again after %llu ms.",
             Ull(Since(Now(), m_notRespondingSince)));
    }
    m_lastCheck = Now();
    m_notRespondingSince = 0;
}

void CDvWatchdog::CheckPictures() {
    const uint64_t now = Now();
    const bool flushing = m_state.flushing.load() != 0;
    const bool playing = m_state.playbackState.load() == kDvPlaybackPlaying;
    // m_flushReported holds the start of the seek, not the time of the report, so the logged
    // duration covers the whole seek.
    const auto finishedFlushing = [&] {
        if (m_flushReported != 0) {
            Line("Diagnostics: the seek finished flushing after %llu ms.",
                 Ull(Since(Now(), m_flushReported)));
            m_flushReported = 0;
        }
    };
    if (flushing || !playing) {
        const uint64_t seekStart = m_state.seekStart.load();
        // While paused or seeking, missing pictures are expected, so that episode is dropped
        // without a line.
        m_noPictureSince = 0;
        if (flushing && seekStart != 0 && Since(now, seekStart) > kDvWatchdogLongFlushMs) {
            if (m_flushReported == 0) {
                m_flushReported = seekStart;
                Line("Diagnostics: a seek has been flushing for %llu ms.", Ull(Since(now, seekStart)));
            }
        } else {
            finishedFlushing();
        }
        return;
    }
    const uint64_t lastShown = m_state.lastShown.load();
    const uint64_t lastReceived = m_state.lastReceived.load();
    // The latest of the three restarts the wait, so resuming after a long pause does not count the
    // pause. With a last picture at 1000 and a state change at 50000, the report comes only after
    // 54000.
    const uint64_t m = std::max({lastShown, m_state.stateChangeTime.load(), m_state.seekPictureBase.load()});
    if (m == 0 || m >= now || now - m <= kDvWatchdogNoPictureMs) {
        if (m_noPictureSince != 0) {
            Line("Diagnostics: pictures again after %llu ms.", Ull(Since(now, m_noPictureSince)));
            m_noPictureSince = 0;
        }
    } else if (m_noPictureSince == 0) {
        const bool waitingForSeek =
            m_state.waitingForSeekPicture.load() == 1 && m_state.seekPictureShown.load() == 0;
        Line("Diagnostics: no new picture for %llu ms while playing (last shown %llu ms ago, last received "
             "%llu ms "
             "ago%s).",
             Ull(now - m), Ull(Since(now, lastShown)), Ull(Since(now, lastReceived)),
             waitingForSeek ? ", waiting for the first picture after a seek" : "");
        // Set to m, not now, so the stuck time includes the 4 seconds before the report: with m =
        // 50000, a dump is due from 58000.
        m_noPictureSince = m;
    }
    finishedFlushing();
}

void CDvWatchdog::CheckStuck() {
    uint64_t s = 0;
    // Picks the earliest start that is set. From 10000, 8500 and 0 it takes 8500, so the stuck
    // limit is reached at 16500.
    for (const uint64_t since : {m_notRespondingSince, m_noPictureSince, m_flushReported}) {
        if (since != 0 && (s == 0 || since < s)) {
            s = since;
        }
    }
    if (s == 0) {
        // The lock is lifted only when all three troubles are over, so one that begins before
        // another ends continues the same episode.
        m_lockedOut = false;
        return;
    }
    if (m_lockedOut || m_dumps >= kDvWatchdogMaxDumps) {
        return;
    }
    const uint64_t stuck = Since(Now(), s);
    if (stuck < kDvWatchdogStuckMs) {
        return;
    }
    Line("Diagnostics: stuck for %llu ms; recording the call stacks of all threads.", Ull(stuck));
    StartDump();
    ++m_dumps;
    m_lockedOut = true; // one dump per stuck episode
}

// Builds a command line of the form "<rundll32>" "<library>",<entry> <pid>, with both paths quoted
// because they may contain spaces. Each step runs only if the one before returned 0, and the first
// error is the one logged.
void CDvWatchdog::StartDump() {
    IDvProcesses& processes = *m_system.processes;
    std::wstring system;
    std::wstring library;
    uint32_t error = processes.SystemFolder(system);
    if (error == 0) {
        error = processes.LibraryModulePath(library);
    }
    if (error == 0) {
        // No separator is inserted, so the folder or kDvRundllFileName has to supply it.
        const std::wstring application = system + std::wstring(kDvRundllFileName);
        const std::wstring commandLine = L"\"" + application + L"\" \"" + library + L"\"," +
                                         std::wstring(kDvDiagDumpEntry) + L" " +
                                         std::to_wstring(processes.CurrentProcessId());
        error = processes.StartHelperProcess(application, commandLine, {});
    }
    if (error != 0) {
        Line("Diagnostics: could not start the stack dump (%lu).", static_cast<unsigned long>(error));
    }
}

} // namespace SIGWEAVE
