// Debugging aids of the render entry points: a raw dump of one chosen frame (SWV_DUMP_AT,
// SWV_DUMP_GUI_AT) and the per-frame statistics line (VELMOR_DV_DEBUG_FRAME). Both read the picture back
// through a staging copy of the resource port. Neither ever affects the frame: every failure ends the aid
// silently.
#pragma once

#include "sigweave/base/names.h" // the variable names
#include "sigweave/gpu/gpu_resources.h"
#include "sigweave/log/log.h"
#include "sigweave/platform/ports.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace SIGWEAVE {

// The debug statistics are on when the variable exists, fits in 8 bytes with its terminator (at most 7
// characters) and begins with "1".
bool DvDebugFramesRequested(IDvEnvironment& environment);

// True when the dump variable names frameNumber: its value is a decimal unsigned 64-bit number of at most
// 31 digits equal to it. False for a missing or empty variable and for any other text.
bool DvDumpFrameRequested(IDvEnvironment& environment, std::string_view variable, uint64_t frameNumber);

// The user's temporary folder, with a trailing backslash (TMP, TEMP, USERPROFILE, else the Windows folder).
std::wstring DvTempFolder(IDvEnvironment& environment);

// Dumps the texture to "<temp>\<fileName>" (DvTempFolder) when the variable names frameNumber: a 12-byte
// header of width, height and DXGI format (little-endian u32), then width x 4 bytes of every row; logs
// "Dolby Vision tunnel: frame <n> written for <variable>." into the context's log once the file is written.
void DvDumpFrame(DvSystem& system, IDvGpuResources& resources, DvGpuTexture texture,
                 std::string_view variable, std::wstring_view fileName, uint64_t frameNumber);

// The statistics of one picture: corner, second and centre pixels, and over a grid of every (width / 32)th
// column and (height / 16)th row the count of pixels whose low 24 bits are none of 0x000000, 0x000080 and
// 0x800000 (black, with or without a metadata bit), and an FNV-1a hash of the 32-bit pixels.
struct DvPictureProbe {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t top0 = 0;
    uint32_t top1 = 0;
    uint32_t center = 0;
    uint32_t nonBlack = 0;
    uint32_t hash = 0;
};

// pixels: rows of 4-byte pixels, rowPitch bytes apart.
DvPictureProbe DvProbePicture(const uint8_t* pixels, uint64_t rowPitch, uint32_t width, uint32_t height);

// Frames 1 to 10 and every 300th get a statistics line.
inline bool DvDebugFrameSelected(uint64_t frameNumber) {
    return frameNumber < 11 || frameNumber % 300 == 0;
}

// Writes the "DV debug frame [label] #n: ..." line for the texture when the frame number is selected
// (DvDebugFrameSelected) into log; the caller checks DvDebugFramesRequested.
void DvLogFrameStatistics(DvLog& log, IDvGpuResources& resources, DvGpuTexture texture, const char* label,
                          uint64_t frameNumber, double milliseconds);

} // namespace SIGWEAVE
