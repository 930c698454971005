/*
 * Keeps the 1080p60 bit in a relaxed atomic byte, so readers need no lock; word 3 stores 1, word 5
 * stores 0.
 */
#include "sigweave/output/session/output_options.h"

#include <atomic>

namespace SIGWEAVE {

namespace {
std::atomic<uint8_t> g_option1080p60{0};
} // namespace

void DvStoreOutputOptions(uint32_t optionsWord) {
    g_option1080p60.store((optionsWord & kDvOption1080p60) != 0 ? 1 : 0, std::memory_order_relaxed);
}

bool DvOption1080p60() {
    return g_option1080p60.load(std::memory_order_relaxed) != 0;
}

} // namespace SIGWEAVE
