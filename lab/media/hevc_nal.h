// HEVC NAL units in the two forms a Dolby Vision stream comes in: an Annex B byte stream (start codes,
// raw .hevc files) and length-prefixed units (Matroska and MP4, the length size from the hvcC record).
// Nothing here decodes: it finds the units, their types, and the enhancement-layer units that a
// single-track dual-layer stream wraps in NAL units of type 63.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace SIGWEAVE::LAB {

// A NAL unit with its 2-byte header.
using DvNalUnit = std::span<const uint8_t>;

// nal_unit_type of a unit (0 for one shorter than its header).
[[nodiscard]] uint8_t NalUnitType(DvNalUnit nal);

// The units between start codes (00 00 01 or 00 00 00 01); trailing zero bytes of a unit are dropped.
[[nodiscard]] std::vector<DvNalUnit> SplitAnnexB(std::span<const uint8_t> bytes);
// Length-prefixed units (lengthSize 1..4 bytes, big-endian); none when a length runs past the end.
[[nodiscard]] std::optional<std::vector<DvNalUnit>> SplitLengthPrefixed(std::span<const uint8_t> bytes,
                                                                        unsigned lengthSize);
// The length size of an hvcC record (extradata of a Matroska or MP4 track), or none when the extradata
// is not an hvcC record (an Annex B stream).
[[nodiscard]] std::optional<unsigned> HvccLengthSize(std::span<const uint8_t> extradata);

// Appends a unit to an Annex B stream (00 00 00 01, the unit).
void AppendAnnexB(std::vector<uint8_t>& stream, DvNalUnit nal);
// The enhancement-layer unit inside a type 63 unit (the bytes after its 2-byte header).
[[nodiscard]] DvNalUnit UnwrapEnhancementNal(DvNalUnit nal);

} // namespace SIGWEAVE::LAB
