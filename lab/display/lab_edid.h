// Minimal EDIDs for the display lab's televisions: a base block and one CTA-861 extension (256 bytes)
// with the blocks a Dolby Vision television shows: video data (VIC 96/97 for 2160p50/60), the HDMI
// and HDMI Forum vendor-specific blocks (TMDS limit, SCDC, FRL) and the Dolby vendor-specific video
// block. The shared EDID builder (lab/edid/) takes over where finer control is needed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SIGWEAVE {

struct DvLabEdidOptions {
    char manufacturer[3] = {'G', 'S', 'M'}; // three letters A-Z
    uint16_t productCode = 0x83D1;
    uint32_t serial = 0x01010101;
    std::string monitorName = "LG TV SSCR2"; // at most 13 characters
    bool vic2160p50And60 = true;             // VIC 96 and 97 in the video data block
    uint32_t hdmiMaxTmdsMhz = 340;           // the HDMI VSDB's limit (a multiple of 5)
    bool hdmiForumBlock = true;              // an HDMI Forum VSDB
    uint32_t hdmiForumMaxTmdsMhz = 600;      // its Max_TMDS_Character_Rate (a multiple of 5)
    bool scdc = true;                        // its SCDC_Present bit
    uint8_t maxFrl = 0;                      // its Max_FRL_Rate (0-15)
    uint32_t dolbyBlocks = 1;                // Dolby VSVDBs (0 for a television without)
    uint8_t vsvdbVersion = 2;                // 0-7
    uint8_t vsvdbInterface = 2; // version 2: 0-1 low-latency only, 2-3 with the standard interface
};

// The EDID manufacturer id as Windows reports it (the two EDID bytes read little-endian).
uint16_t DvLabEdidManufactureId(const DvLabEdidOptions& options);

// 256 bytes, both block checksums valid.
std::vector<uint8_t> DvBuildLabEdid(const DvLabEdidOptions& options);

} // namespace SIGWEAVE
