// The process-wide options word of swv_set_options, as the output code reads it.
#pragma once

#include <cstdint>
#include <mutex>

namespace SIGWEAVE {

// Bit 1 of the options word: televisions without 2160p60 Dolby Vision get 50/59.94/60 Hz at 1920x1080.
inline constexpr uint32_t kDvOption1080p60 = 2;

// Stores the options the output code reads (one atomic byte per option).
void DvStoreOutputOptions(uint32_t optionsWord);

// The 1080p60 option; off until an options word sets it.
bool DvOption1080p60();

class DvLog;

// swv_set_options: the options word as the player last gave it (none yet at first). Every call sets
// the option bytes; a change of the 1080p60 bit (or that bit set in the first word) is logged as
// "Dolby Vision output: 1080p60 for TVs without 2160p60 Dolby Vision on." (or "off.").
class CDvOutputOptions {
public:
    void Set(int32_t options, DvLog& log);

private:
    std::mutex m_lock;
    int64_t m_stored = -1; // -1: nothing stored yet
};

} // namespace SIGWEAVE
