// The options word of swv_set_options, as the output code reads it: one process's stored options (held
// by its output context, sigweave/output/target/output_context.h).
#pragma once

#include <atomic>
#include <cstdint>

namespace SIGWEAVE {

// Bit 1 of the options word: televisions without 2160p60 Dolby Vision get 50/59.94/60 Hz at 1920x1080.
inline constexpr uint32_t kDvOption1080p60 = 2;

class CDvOutputOptions {
public:
    // Stores the options the output code reads (one atomic byte per option); any thread.
    void Store(uint32_t optionsWord);
    // The 1080p60 option; off until an options word sets it.
    bool Option1080p60() const;

private:
    std::atomic<uint8_t> m_1080p60{0};
};

} // namespace SIGWEAVE
