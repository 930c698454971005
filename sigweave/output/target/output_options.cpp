#include "sigweave/output/target/output_options.h"

namespace SIGWEAVE {

void CDvOutputOptions::Store(uint32_t optionsWord) {
    m_1080p60.store((optionsWord & kDvOption1080p60) != 0 ? 1 : 0, std::memory_order_relaxed);
}

bool CDvOutputOptions::Option1080p60() const {
    return m_1080p60.load(std::memory_order_relaxed) != 0;
}

} // namespace SIGWEAVE
