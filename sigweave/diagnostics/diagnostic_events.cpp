#include "sigweave/diagnostics/diagnostic_events.h"

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <initializer_list>

namespace SIGWEAVE {

namespace {

// later minus earlier, 0 when either is never or later is not after earlier.
uint64_t Since(uint64_t later, uint64_t earlier) {
    return earlier == 0 || later <= earlier ? 0 : later - earlier;
}

// The first attach's hooks that are set, in the order given.
void RunHooks(std::initializer_list<const std::function<void()>*> hooks) {
    for (const auto* hook : hooks) {
        if (*hook) {
            (*hook)();
        }
    }
}

} // namespace

void CDvDiagnosticEvents::OnEvent(uint32_t kind, uint64_t value) {
    switch (kind) {
    case kDvDiagAttach:
        Attach(static_cast<uintptr_t>(value));
        break;
    case kDvDiagDetach:
        Detach();
        break;
    case kDvDiagPlaying:
        PlaybackState(kDvPlaybackPlaying);
        break;
    case kDvDiagPaused:
        PlaybackState(kDvPlaybackPaused);
        break;
    case kDvDiagSeek:
        Seek();
        break;
    case kDvDiagPicture:
        Picture(static_cast<int64_t>(value));
        break;
    default:
        break;
    }
}

void CDvDiagnosticEvents::EventLine(const char* format, ...) {
    if (!Attached()) {
        return; // without a window nothing is written, and nothing of the budget is used
    }
    const uint32_t previous = m_state.eventLineCount.fetch_add(1);
    if (previous > kDvDiagEventLines) {
        return;
    }
    if (previous == kDvDiagEventLines) {
        m_system.log->Format(
            "Diagnostics: many seeks and state changes; no more of these lines in this session.");
        return;
    }
    va_list args;
    va_start(args, format);
    m_system.log->FormatV(format, args);
    va_end(args);
}

void CDvDiagnosticEvents::Attach(uintptr_t window) {
    if (!m_reported.exchange(true) && m_hooks.systemReport) {
        m_hooks.systemReport();
    }
    bool first = false;
    {
        std::lock_guard guard(m_mutex);
        first = m_state.started.exchange(1) == 0;
        if (first) {
            // Pinned first: the thread and the filter run the library's code until the process ends.
            RunHooks({&m_hooks.pinLibrary, &m_hooks.startWatchdog});
        }
        const auto token = reinterpret_cast<uintptr_t>(&m_state);
        if (m_state.attachedToken.load() != token || m_state.playerWindow.load() != window) {
            m_state.attachedToken.store(token);
            m_state.playerWindow.store(window);
            m_state.lastShown.store(0);
            m_state.lastReceived.store(0);
            m_state.waitingForSeekPicture.store(0);
            m_state.seekPictureBase.store(0);
        } // else the same window again: its picture times stay
    }
    if (first) {
        // The guard's start may wait seconds for its rundll32: not with the events' lock held, so the
        // player's other events (a detach, another window) meanwhile go through.
        RunHooks({&m_hooks.startExitGuard, &m_hooks.installCrashFilter});
    }
}

void CDvDiagnosticEvents::Detach() {
    std::lock_guard guard(m_mutex);
    if (m_state.attachedToken.load() == 0) {
        return;
    }
    m_state.attachedToken.store(0);
    m_state.playerWindow.store(0);
    m_state.playbackState.store(kDvPlaybackStopped);
    m_state.flushing.store(0);
}

void CDvDiagnosticEvents::PlaybackState(uint32_t state) {
    const uint32_t previous = m_state.playbackState.exchange(state);
    if (previous == state) {
        return; // a repeated report moves nothing: the picture watch keeps counting from the change
    }
    m_state.stateChangeTime.store(Now());
    EventLine("Diagnostics: %s.", state == kDvPlaybackPlaying ? "playing" : "paused");
}

void CDvDiagnosticEvents::Seek() {
    const uint64_t now = Now();
    m_state.seekStart.store(now);
    m_state.seekPictureBase.store(now);
    m_state.flushing.store(1);
    m_state.seekPictureReceived.store(0);
    m_state.seekPictureShown.store(0);
    m_state.waitingForSeekPicture.store(1);
    EventLine("Diagnostics: seek (while %s).", DvPlaybackWord(m_state.playbackState.load()));
    // The host reports a seek as one event, so its flush ends here too; the flush lines and the watchdog's
    // flush checks are kept for a host that will report the flush's end on its own.
    m_state.flushing.store(0);
    const uint64_t took = Since(Now(), m_state.seekStart.load());
    if (took > kDvDiagSlowFlushMs) {
        EventLine("Diagnostics: the seek's flush took %llu ms.", static_cast<unsigned long long>(took));
    }
}

void CDvDiagnosticEvents::Picture(int64_t presentationTime) {
    const uint64_t received = Now();
    m_state.lastReceived.store(received);
    if (m_state.waitingForSeekPicture.load() == 1 && m_state.seekPictureReceived.exchange(1) == 0) {
        const int64_t seconds = presentationTime <= 0 ? 0 : presentationTime / 10'000'000;
        EventLine("Diagnostics: first picture after the seek received in %llu ms (at %lld:%02lld:%02lld).",
                  static_cast<unsigned long long>(Since(received, m_state.seekPictureBase.load())),
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
    }
    const uint64_t shown = Now();
    m_state.lastShown.store(shown);
    if (m_state.waitingForSeekPicture.load() == 1 && m_state.seekPictureReceived.load() == 1 &&
        m_state.seekPictureShown.exchange(1) == 0) {
        m_state.waitingForSeekPicture.store(0);
        EventLine("Diagnostics: first picture after the seek shown in %llu ms.",
                  static_cast<unsigned long long>(Since(shown, m_state.seekPictureBase.load())));
    }
}

} // namespace SIGWEAVE
