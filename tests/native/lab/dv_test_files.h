// Dolby Vision test files made here, never downloaded: raw 10-bit pictures encoded by Debian's x265
// (always under a time-out, since bad settings can make it hang), with the lab's RPU writer providing
// the RPUs: a profile 8.1 file through x265's own Dolby Vision path, and a profile 7 file spliced from
// two x265 streams (the base layer, and a half-size enhancement layer whose NAL units are wrapped in
// type 63 units) with an RPU appended to every access unit.
#pragma once

#include "lab/rpu/rpu_frame.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace SIGWEAVE::testing {

// The path of a program on PATH, or none.
std::optional<std::string> FindProgram(const std::string& name);

// Runs a program under timeout(1); the exit status (124 for a time-out), its output in *log.
int RunTool(const std::vector<std::string>& args, unsigned timeoutSeconds, std::string* log);

// Raw yuv420p10le frames: a gradient that moves with the frame index (so that frames differ).
void WriteYuvFrames(const std::filesystem::path& path, uint32_t width, uint32_t height, uint32_t frames,
                    uint32_t seed);

// x265 of 10-bit 4:2:0 frames into a raw HEVC stream; extra arguments are appended. Empty on success,
// else what went wrong (with x265's output).
std::string EncodeX265(const std::filesystem::path& yuv, const std::filesystem::path& out, uint32_t width,
                       uint32_t height, uint32_t frames, const std::vector<std::string>& extra);

// The RPU file x265 reads with --dolby-vision-rpu: each RPU's payload (after the NAL header, with its
// emulation-prevention bytes) behind a start code.
void WriteX265RpuFile(const std::filesystem::path& path, const std::vector<LAB::DvRpuFrame>& rpus);

// A single-layer raw HEVC file of x265's Dolby Vision profile "8.1" or "5" with the RPUs (one per
// frame, in display order) at width x height, with up to `bframes` B-frames between references (a raw
// stream has no timestamps: a file remuxed from one gets correct ones only without B-frames).
std::string MakeSingleLayerFile(const std::filesystem::path& dir, const std::filesystem::path& out,
                                uint32_t width, uint32_t height, const std::vector<LAB::DvRpuFrame>& rpus,
                                const std::string& profile = "8.1", unsigned bframes = 3);

// A profile 7 raw HEVC file: base layer width x height, enhancement layer half of it, one RPU per
// frame appended to its access unit (no B-frames, so decode order is display order).
// With `enhancementOut`, the enhancement layer is written there as a stream of its own instead (for a
// second track) and `out` holds the base layer with its RPUs.
std::string MakeProfile7File(const std::filesystem::path& dir, const std::filesystem::path& out,
                             uint32_t width, uint32_t height, const std::vector<LAB::DvRpuFrame>& rpus,
                             const std::filesystem::path& enhancementOut = {});

} // namespace SIGWEAVE::testing
