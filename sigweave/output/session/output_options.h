// The process-wide options word of swv_set_options, as the output code reads it.
#pragma once

#include <cstdint>

namespace SIGWEAVE {

// Bit 1 of the options word: televisions without 2160p60 Dolby Vision get 50/59.94/60 Hz at 1920x1080.
inline constexpr uint32_t kDvOption1080p60 = 2;

// Stores the options the output code reads (one atomic byte per option).
void DvStoreOutputOptions(uint32_t optionsWord);

// The 1080p60 option; off until an options word sets it.
bool DvOption1080p60();

} // namespace SIGWEAVE
