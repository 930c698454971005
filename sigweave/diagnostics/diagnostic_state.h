// DvDiagnosticState: what the host's playback events leave for the watchdog. Every member is an atomic
// value, written by the host's threads (swv_diag) and read by the watchdog thread without a lock. The
// process's own instance lives in the production context; a test builds its own.
#pragma once

#include <atomic>
#include <cstdint>

namespace SIGWEAVE {

// Playback states.
inline constexpr uint32_t kDvPlaybackStopped = 0;
inline constexpr uint32_t kDvPlaybackPaused = 1;
inline constexpr uint32_t kDvPlaybackPlaying = 2;

// "playing", "paused", else "stopped".
inline const char* DvPlaybackWord(uint32_t state) {
    return state == kDvPlaybackPlaying ? "playing" : state == kDvPlaybackPaused ? "paused" : "stopped";
}

// Times are milliseconds of the clock's tick counter; 0 means never.
struct DvDiagnosticState {
    std::atomic<uintptr_t> attachedToken{0}; // set while attached
    std::atomic<uintptr_t> playerWindow{0};
    std::atomic<uint32_t> playbackState{kDvPlaybackStopped};
    std::atomic<uint64_t> stateChangeTime{0};
    std::atomic<uint64_t> lastShown{0};
    std::atomic<uint64_t> lastReceived{0};
    std::atomic<uint8_t> waitingForSeekPicture{0};
    std::atomic<uint64_t> seekPictureBase{0};
    std::atomic<uint64_t> seekStart{0};
    std::atomic<uint8_t> flushing{0};
    std::atomic<uint8_t> seekPictureReceived{0};
    std::atomic<uint8_t> seekPictureShown{0};
    std::atomic<uint32_t> eventLineCount{0};
    std::atomic<uint8_t> started{0}; // the first attach's starts ran (under the events' mutex)
};

} // namespace SIGWEAVE
