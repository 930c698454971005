// The NVIDIA driver's timing records, declared byte for byte as the x64 driver lays them out:
// DvNvTiming (a scan-out timing with the driver's extension) as NvAPI_DISP_GetTiming fills it,
// DvNvTimingInput (what timing to compute or read) and DvNvCustomDisplay (the custom timing that
// NvAPI_DISP_TryCustomDisplay applies). The driver reads and writes these through pointers, so they are
// plain structs; only the fields the system uses are named, the rest are reserved bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace SIGWEAVE {

// ---- DvNvTiming ----

// The driver's extension of a timing: the physical refresh in mHz and the timing-standard word.
struct DvNvTimingExtension {
    uint32_t flag = 0;      // reserved for the driver (double scan and the like)
    uint16_t rr = 0;        // logical refresh in Hz
    uint16_t reserved0 = 0; // alignment
    uint32_t rrx1k = 0;     // physical vertical refresh in mHz
    uint32_t aspect = 0;    // aspect ratio (high half horizontal, low half vertical)
    uint16_t rep = 0;       // pixel repetition bits
    uint16_t reserved1 = 0; // alignment
    uint32_t status = 0;    // timing standard; 0x1B00 = the HDMI_VIC-tagged timing
    uint8_t name[40] = {};  // timing name
};

// A scan-out timing: all sizes in pixels or lines, the pixel clock in units of 10 kHz.
struct DvNvTiming {
    uint16_t hVisible = 0;
    uint16_t hBorder = 0;
    uint16_t hFrontPorch = 0;
    uint16_t hSyncWidth = 0;
    uint16_t hTotal = 0;
    uint8_t hSyncPolarity = 0; // 1 negative, 0 positive
    uint8_t reserved0 = 0;     // alignment
    uint16_t vVisible = 0;
    uint16_t vBorder = 0;
    uint16_t vFrontPorch = 0;
    uint16_t vSyncWidth = 0;
    uint16_t vTotal = 0;
    uint8_t vSyncPolarity = 0; // 1 negative, 0 positive
    uint8_t reserved1 = 0;     // alignment
    uint16_t interlaced = 0;   // 1 interlaced, 0 progressive
    uint16_t reserved2 = 0;    // alignment
    uint32_t pclk = 0;         // pixel clock in 10 kHz
    DvNvTimingExtension etc;
};

// The status word of the driver's HDMI_VIC-tagged timing; every other value is untagged.
inline constexpr uint32_t kDvNvTimingStatusHdmiVic = 0x1B00;

static_assert(sizeof(DvNvTimingExtension) == 64);
static_assert(offsetof(DvNvTimingExtension, rr) == 4);
static_assert(offsetof(DvNvTimingExtension, rrx1k) == 8);
static_assert(offsetof(DvNvTimingExtension, status) == 20);
static_assert(offsetof(DvNvTimingExtension, name) == 24);
static_assert(sizeof(DvNvTiming) == 96);
static_assert(offsetof(DvNvTiming, hVisible) == 0);
static_assert(offsetof(DvNvTiming, hBorder) == 2);
static_assert(offsetof(DvNvTiming, hFrontPorch) == 4);
static_assert(offsetof(DvNvTiming, hSyncWidth) == 6);
static_assert(offsetof(DvNvTiming, hTotal) == 8);
static_assert(offsetof(DvNvTiming, vVisible) == 12);
static_assert(offsetof(DvNvTiming, vBorder) == 14);
static_assert(offsetof(DvNvTiming, vFrontPorch) == 16);
static_assert(offsetof(DvNvTiming, vSyncWidth) == 18);
static_assert(offsetof(DvNvTiming, vTotal) == 20);
static_assert(offsetof(DvNvTiming, interlaced) == 24);
static_assert(offsetof(DvNvTiming, pclk) == 28);
static_assert(offsetof(DvNvTiming, etc) == 32);

// ---- DvNvTimingInput ----

// Which timing NvAPI_DISP_GetTiming answers with (the driver's timing-override numbers).
inline constexpr uint32_t kDvNvTimingTypeCurrent = 0; // the timing on the link now
inline constexpr uint32_t kDvNvTimingTypeEdid = 2;    // the EDID's timing for a width, height and refresh

// The request of NvAPI_DISP_GetTiming.
struct DvNvTimingInput {
    uint32_t version = 0;  // kDvNvTimingInputVersion
    uint32_t width = 0;    // visible width
    uint32_t height = 0;   // visible height
    float rr = 0.0f;       // refresh in Hz
    uint32_t flag[3] = {}; // interlaced bits, CTA/PsF id and scaling; zero for a progressive timing
    uint32_t type = 0;     // kDvNvTimingType*
};

inline constexpr uint32_t kDvNvTimingInputVersion = 0x00010020; // size 32, version 1

static_assert(sizeof(DvNvTimingInput) == 32);
static_assert(offsetof(DvNvTimingInput, width) == 4);
static_assert(offsetof(DvNvTimingInput, height) == 8);
static_assert(offsetof(DvNvTimingInput, rr) == 12);
static_assert(offsetof(DvNvTimingInput, flag) == 16);
static_assert(offsetof(DvNvTimingInput, type) == 28);
static_assert((kDvNvTimingInputVersion & 0xFFFF) == sizeof(DvNvTimingInput));

// A timing request of the given type (width, height and refresh are ignored for the current timing).
inline DvNvTimingInput DvMakeTimingInput(uint32_t type, uint32_t width = 0, uint32_t height = 0,
                                         float refreshHz = 0.0f) {
    DvNvTimingInput input;
    input.version = kDvNvTimingInputVersion;
    input.width = width;
    input.height = height;
    input.rr = refreshHz;
    input.type = type;
    return input;
}

// ---- DvNvCustomDisplay ----

// A viewport in fractions of the source surface.
struct DvNvViewport {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
};

inline constexpr uint32_t kDvNvFormatA8R8G8B8 = 21;            // the 32 bpp colour format
inline constexpr uint32_t kDvNvCustomDisplayHwModeSetOnly = 1; // bit 0 of flags

// The custom timing of NvAPI_DISP_TryCustomDisplay: a source mode and the timing to drive it with.
struct DvNvCustomDisplay {
    uint32_t version = 0;      // kDvNvCustomDisplayVersion
    uint32_t width = 0;        // source mode width
    uint32_t height = 0;       // source mode height
    uint32_t depth = 0;        // source colour depth in bits (0 = any)
    uint32_t colorFormat = 0;  // kDvNvFormat*
    DvNvViewport srcPartition; // (0, 0, 1, 1)
    float xRatio = 0.0f;       // horizontal scaling
    float yRatio = 0.0f;       // vertical scaling
    DvNvTiming timing;
    uint32_t flags = 0; // bit 0: hardware mode set only, without telling the OS
};

inline constexpr uint32_t kDvNvCustomDisplayVersion = 0x00010090; // size 144, version 1

static_assert(sizeof(DvNvViewport) == 16);
static_assert(sizeof(DvNvCustomDisplay) == 144);
static_assert(offsetof(DvNvCustomDisplay, width) == 4);
static_assert(offsetof(DvNvCustomDisplay, height) == 8);
static_assert(offsetof(DvNvCustomDisplay, depth) == 12);
static_assert(offsetof(DvNvCustomDisplay, colorFormat) == 16);
static_assert(offsetof(DvNvCustomDisplay, srcPartition) == 20);
static_assert(offsetof(DvNvCustomDisplay, xRatio) == 36);
static_assert(offsetof(DvNvCustomDisplay, yRatio) == 40);
static_assert(offsetof(DvNvCustomDisplay, timing) == 44);
static_assert(offsetof(DvNvCustomDisplay, flags) == 140);
static_assert((kDvNvCustomDisplayVersion & 0xFFFF) == sizeof(DvNvCustomDisplay));

} // namespace SIGWEAVE
