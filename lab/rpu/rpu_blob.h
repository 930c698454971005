// An RPU as the metadata blob the library reads: the layout of the decoder's Dolby Vision frame side
// data (header, mapping, colour metadata, extension records in the RPU's order), written with the lab's
// blob writer.
//
// The colour matrices become rationals over 2^13 and 2^14, the offsets over 2^28 (an offset above
// 2^31 - 1 does not fit a rational's numerator and is halved with its denominator, losing its lowest
// bit, as the decoder's side data does). Level 9 and 10 primaries are numerators over 32767, or all zero
// when the block carries none. Level 6 and the level 11 picture-mode bits have no place in the blob.
#pragma once

#include "lab/rpu/rpu_frame.h"
#include "sigweave/metadata/testing/blob_writer.h"

#include <cstddef>
#include <vector>

namespace SIGWEAVE::LAB {

// The colour metadata region of an RPU's DM data.
[[nodiscard]] DvColourMetadata RpuBlobColour(const DvRpuColour& colour);
// The description of the blob; an RPU without DM data gets zeroed colour metadata (which the library
// refuses).
[[nodiscard]] DvBlobDescription RpuBlobDescription(const DvRpuFrame& rpu);
[[nodiscard]] std::vector<std::byte> RpuMetadataBlob(const DvRpuFrame& rpu);

} // namespace SIGWEAVE::LAB
