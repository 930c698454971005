// The lab's RPU writer, the mirror of the parser (lab/rpu/rpu_parser.h), for tests and generated test
// files: a DvRpuFrame into the bytes of an RPU NAL unit.
//
//   DvRpuFrame rpu = Profile81Rpu();                 // a typical single-layer RPU
//   rpu.extensions.push_back(RpuLevel1(0, 2081, 1023));
//   std::vector<uint8_t> nal = WriteRpuNal(rpu);     // 7C 01 19 ... CRC 80, emulation-prevented
//
// Every field is written as the parser reads it; an extension block with length 0 gets the length of
// its fields. The options write broken RPUs on purpose.
#pragma once

#include "lab/rpu/rpu_frame.h"

#include <cstdint>
#include <vector>

namespace SIGWEAVE::LAB {

struct DvRpuWriteOptions {
    uint32_t crcXor = 0; // flips bits of the stored CRC
};

// The payload after the NAL header, without emulation prevention: 0x19, the syntax, CRC, 0x80.
[[nodiscard]] std::vector<uint8_t> WriteRpuRbsp(const DvRpuFrame& rpu, const DvRpuWriteOptions& options = {});
// The whole NAL unit: header 7C 01 (type 62), the payload with emulation-prevention bytes.
[[nodiscard]] std::vector<uint8_t> WriteRpuNal(const DvRpuFrame& rpu, const DvRpuWriteOptions& options = {});
// Emulation prevention: a 0x03 after every 00 00 that is followed by a byte 0..3.
[[nodiscard]] std::vector<uint8_t> AddEmulationPrevention(const std::vector<uint8_t>& rbsp);

// The fields' own length of an extension block (as the writer gives a block of length 0).
[[nodiscard]] uint32_t NaturalExtLength(const DvRpuExtBlock& block);

// ---- Building blocks ------------------------------------------------------------------------------------

// A profile 8.1 RPU: base layer only (disable_residual_flag 1), polynomial curves (Y of two pieces of
// order 2, Cb and Cr linear), e = 23, BT.2020 PQ colour metadata accepted by the library, no extension
// blocks.
[[nodiscard]] DvRpuFrame Profile81Rpu();
// A profile 5 RPU: Profile81Rpu with vdr_rpu_profile 0, a full-range base layer and IPT colour
// (signal_color_space 2).
[[nodiscard]] DvRpuFrame Profile5Rpu();
// A profile 7 RPU: polynomial Y, MMR Cb and Cr of order 3, an NLQ residual (linear dead zone) for every
// component, el_spatial_resampling_filter_flag 1 (a half-size enhancement layer).
[[nodiscard]] DvRpuFrame Profile7Rpu();

[[nodiscard]] DvRpuExtBlock RpuLevel1(uint16_t minPq, uint16_t maxPq, uint16_t avgPq);
[[nodiscard]] DvRpuExtBlock RpuLevel2(uint16_t targetMaxPq, int16_t msWeight);
[[nodiscard]] DvRpuExtBlock RpuLevel5(uint16_t left, uint16_t right, uint16_t top, uint16_t bottom);
[[nodiscard]] DvRpuExtBlock RpuLevel6(uint16_t maxLuminance, uint16_t minLuminance, uint16_t maxCll,
                                      uint16_t maxFall);
[[nodiscard]] DvRpuExtBlock RpuLevel254(uint8_t dmMode, uint8_t dmVersionIndex);
// Any block of a group (record.level and fields left to the caller).
[[nodiscard]] DvRpuExtBlock RpuExtBlock(uint8_t group, uint8_t level);

} // namespace SIGWEAVE::LAB
