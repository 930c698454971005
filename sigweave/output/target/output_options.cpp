/*
 * Keeps the 1080p60 bit of the options word in an atomic that readers load without the lock, while
 * Set compares words under m_lock to find real changes.
 */
#include "sigweave/output/target/output_options.h"

#include "sigweave/log/log.h"

namespace SIGWEAVE {

void CDvOutputOptions::Set(int32_t options, DvLog& log) {
    bool changed = false;
    bool on = false;
    {
        std::lock_guard lock(m_lock);
        const auto bit = static_cast<uint32_t>(options) & kDvOption1080p60;
        on = bit != 0;
        // A first word has nothing to compare with, so only a set bit counts as a change.
        if (m_stored < 0) {
            changed = on;
        } else if (options != m_stored) {
            // Other bits stay silent: 2 to 3 logs nothing, 2 to 1 logs "off".
            changed = (static_cast<uint32_t>(m_stored) & kDvOption1080p60) != bit;
        }
        m_stored = options;
        Store(static_cast<uint32_t>(options));
    }
    if (changed) {
        log.Format("Dolby Vision output: 1080p60 for TVs without 2160p60 Dolby Vision %s.",
                   on ? "on" : "off");
    }
}

void CDvOutputOptions::Store(uint32_t optionsWord) {
    m_1080p60.store((optionsWord & kDvOption1080p60) != 0 ? 1 : 0, std::memory_order_relaxed);
}

bool CDvOutputOptions::Option1080p60() const {
    return m_1080p60.load(std::memory_order_relaxed) != 0;
}

} // namespace SIGWEAVE
