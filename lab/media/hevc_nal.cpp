/*
 * Cuts HEVC byte sequences into NAL units and joins them again. Both splitters return views into
 * the caller's buffer, so that buffer must outlive the units, while AppendAnnexB copies.
 * HvccLengthSize chooses the path: a value is the length size for SplitLengthPrefixed, and none
 * means the bytes belong to SplitAnnexB.
 */
#include "lab/media/hevc_nal.h"

namespace SIGWEAVE::LAB {

uint8_t NalUnitType(DvNalUnit nal) {
    return nal.size() < 2 ? 0 : static_cast<uint8_t>((nal[0] >> 1) & 0x3F);
}

std::vector<DvNalUnit> SplitAnnexB(std::span<const uint8_t> bytes) {
    std::vector<DvNalUnit> units;
    const size_t n = bytes.size();
    size_t start = n; // no unit open
    size_t i = 0;
    // Trims zeros from the end, which also removes the first byte of a following 00 00 00 01,
    // since the scan matches only its last three bytes. A unit left empty is not added.
    auto close = [&](size_t end) {
        while (end > start && bytes[end - 1] == 0) {
            --end;
        }
        if (end > start) {
            units.push_back(bytes.subspan(start, end - start));
        }
    };
    while (i + 2 < n) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            if (start != n) {
                close(i);
            }
            i += 3;
            start = i;
            continue;
        }
        ++i;
    }
    if (start != n) {
        close(n);
    }
    return units;
}

std::optional<std::vector<DvNalUnit>> SplitLengthPrefixed(std::span<const uint8_t> bytes,
                                                          unsigned lengthSize) {
    if (lengthSize < 1 || lengthSize > 4) {
        return std::nullopt;
    }
    std::vector<DvNalUnit> units;
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < lengthSize) {
            return std::nullopt;
        }
        size_t length = 0;
        for (unsigned k = 0; k < lengthSize; ++k) {
            length = (length << 8) | bytes[at + k];
        }
        at += lengthSize;
        // Compared with what remains rather than by adding to the position, so a huge length
        // cannot wrap around.
        if (length > bytes.size() - at) {
            return std::nullopt;
        }
        if (length > 0) {
            units.push_back(bytes.subspan(at, length));
        }
        at += length;
    }
    return units;
}

std::optional<unsigned> HvccLengthSize(std::span<const uint8_t> extradata) {
    // configurationVersion 1; lengthSizeMinusOne in the low two bits of byte 21.
    if (extradata.size() < 23 || extradata[0] != 1) {
        return std::nullopt;
    }
    // The upper six bits are masked off: 0xFF gives 3 + 1 = 4 bytes.
    return (extradata[21] & 3u) + 1;
}

void AppendAnnexB(std::vector<uint8_t>& stream, DvNalUnit nal) {
    static constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
    stream.insert(stream.end(), std::begin(kStartCode), std::end(kStartCode));
    stream.insert(stream.end(), nal.begin(), nal.end());
}

DvNalUnit UnwrapEnhancementNal(DvNalUnit nal) {
    return nal.size() < 2 ? DvNalUnit{} : nal.subspan(2);
}

} // namespace SIGWEAVE::LAB
