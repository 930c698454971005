// The options word of swv_set_options, as the output code reads it: one process's stored options (held
// by its output context, sigweave/output/target/output_context.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace SIGWEAVE {

class DvLog;

// Bit 1 of the options word: televisions without 2160p60 Dolby Vision get 50/59.94/60 Hz at 1920x1080.
inline constexpr uint32_t kDvOption1080p60 = 2;

class CDvOutputOptions {
public:
    // swv_set_options: the options word as the player gives it. Every call sets the option bytes; a
    // change of the 1080p60 bit (or that bit set in the first word) is logged as "Dolby Vision output:
    // 1080p60 for TVs without 2160p60 Dolby Vision on." (or "off.").
    void Set(int32_t options, DvLog& log);
    // Sets the option bytes from a word without a line (a tool's options).
    void Store(uint32_t optionsWord);
    // The 1080p60 option; off until an options word sets it. Any thread.
    bool Option1080p60() const;

private:
    std::atomic<uint8_t> m_1080p60{0};
    std::mutex m_lock;
    int64_t m_stored = -1; // the last word Set took; -1: none yet
};

} // namespace SIGWEAVE
