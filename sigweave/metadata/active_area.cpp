/*
 * Finds, rewrites, clears or inserts the level 5 active-area block in a serialized run of metadata
 * blocks. WalkBlocks validates the whole run first and yields the offsets that ApplyActiveArea and
 * FindActiveArea work with; neither goes on to the block's contents if the walk fails. The block's
 * payload is four big-endian 16-bit edge offsets in the order left, right, top, bottom.
 * ForceSceneRefresh stands apart and sets a single byte without walking the blocks.
 */
#include "sigweave/metadata/dm_metadata.h"

namespace SIGWEAVE {

namespace {

constexpr std::size_t kBlockPrefix = 5; // u32 payload length + level
constexpr std::uint32_t kLevel5Length = 8;
// An insert adds 13 bytes, so a buffer that passes this limit (at most 499 bytes) ends at 512
// bytes or fewer.
constexpr std::size_t kMaxBytesBeforeInsert = 500;
constexpr std::uint8_t kMaxBlocksBeforeInsert = 32;

// Does no bounds check: at + 3 must lie inside the span, which the prefix test in WalkBlocks
// ensures. Bytes 0, 0, 0, 8 give 8.
std::uint32_t ReadU32Be(std::span<const std::uint8_t> bytes, std::size_t at) noexcept {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

std::uint16_t ReadU16Be(std::span<const std::uint8_t> bytes, std::size_t at) noexcept {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

void WriteU16Be(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) noexcept {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

// The offsets count only when ok is true, because a walk that stops halfway may already have set
// level5 and hasLevel5.
struct BlockWalk {
    bool ok = false;        // every block walked, ending exactly at the end of the bytes
    std::size_t level5 = 0; // offset of the level 5 block (when found)
    bool hasLevel5 = false;
    std::size_t insertAt = 0; // first block whose level is not 1, 2 or 4 (else the end)
};

// Walks the n blocks that byte 70 announces. Each block needs its 5-byte prefix, its length may not
// overrun the bytes, and a level 5 block must be the only one and 8 bytes long.
BlockWalk WalkBlocks(std::span<const std::uint8_t> bytes) noexcept {
    BlockWalk walk;
    if (bytes.size() < kDmHeaderSize) {
        return walk;
    }
    const std::size_t count = bytes[kDmBlockCountOffset];
    std::size_t at = kDmHeaderSize;
    bool insertFound = false;
    for (std::size_t i = 0; i < count; ++i) {
        // at never passes bytes.size(), since each length is checked before it is added, so these
        // unsigned subtractions cannot wrap.
        if (bytes.size() - at < kBlockPrefix) {
            return walk;
        }
        const std::uint32_t length = ReadU32Be(bytes, at);
        const std::uint8_t level = bytes[at + 4];
        if (length > bytes.size() - at - kBlockPrefix) {
            return walk;
        }
        if (level == 5) {
            if (walk.hasLevel5 || length != kLevel5Length) {
                return walk;
            }
            walk.hasLevel5 = true;
            walk.level5 = at;
        }
        // A new block goes after the leading run of levels 1, 2 and 4: with levels 1, 2, 6 the
        // insert offset is that of the level 6 block.
        if (!insertFound && level != 1 && level != 2 && level != 4) {
            insertFound = true;
            walk.insertAt = at;
        }
        at += kBlockPrefix + length;
    }
    if (at != bytes.size()) {
        return walk;
    }
    if (!insertFound) {
        walk.insertAt = at;
    }
    walk.ok = true;
    return walk;
}

} // namespace

// Without a geometry, an existing level 5 payload is zeroed and a missing one is not added. With a
// geometry, the source's own offsets are scaled into the placed picture and the bars around it are
// added. The refusals before the insert come ahead of any write, so they leave the bytes as they
// were.
bool ApplyActiveArea(DvDmBytes& bytes, const std::optional<DvActiveAreaGeometry>& geometry) noexcept {
    const BlockWalk walk = WalkBlocks(bytes.Span());
    if (!walk.ok) {
        return false;
    }
    const std::span<std::uint8_t> view = bytes.MutableSpan();
    // Meaningful only when walk.hasLevel5 is true; each use below is behind that test.
    const std::size_t payload = walk.level5 + kBlockPrefix;
    if (!geometry) {
        if (walk.hasLevel5) {
            for (std::size_t i = 0; i < kLevel5Length; ++i) {
                view[payload + i] = 0;
            }
        }
        return true;
    }
    const DvActiveAreaGeometry& g = *geometry;
    if (g.x0 >= g.x1 || g.y0 >= g.y1 || g.x1 > g.output_width || g.y1 > g.output_height ||
        g.source_width == 0 || g.source_height == 0) {
        return false;
    }
    // 64-bit arithmetic: the products below cannot wrap for any 32-bit geometry.
    const std::uint64_t sw = g.source_width, sh = g.source_height;
    std::uint64_t l = 0, r = 0, t = 0, b = 0;
    // The stored offsets are used only for an exact 16:9 source, for example 3840x2160, where both
    // products are 34560. Otherwise they count as zero and only the bars around the picture
    // remain.
    if (walk.hasLevel5 && sw * 9 == sh * 16) {
        const std::uint64_t sl = ReadU16Be(view, payload), sr = ReadU16Be(view, payload + 2);
        const std::uint64_t st = ReadU16Be(view, payload + 4), sb = ReadU16Be(view, payload + 6);
        // Offsets that would leave no picture between them are dropped as a group, not one by one.
        if (sl + sr < sw && st + sb < sh) {
            l = sl, r = sr, t = st, b = sb;
        }
    }
    const std::uint64_t w = g.x1 - g.x0, h = g.y1 - g.y0;
    const auto low16 = [](std::uint64_t v) { return static_cast<std::uint16_t>(v & 0xFFFF); };
    // Adding half the divisor rounds to nearest. A stored top of 277 in a 2160-line source shown
    // 1080 lines high gives (299160 + 1080) / 2160 = 139, to which y0 is added.
    const std::uint16_t left = low16(g.x0 + (l * w + sw / 2) / sw);
    const std::uint16_t right = low16((g.output_width - g.x1) + (r * w + sw / 2) / sw);
    const std::uint16_t top = low16(g.y0 + (t * h + sh / 2) / sh);
    const std::uint16_t bottom = low16((g.output_height - g.y1) + (b * h + sh / 2) / sh);
    if (walk.hasLevel5) {
        WriteU16Be(view, payload, left);
        WriteU16Be(view, payload + 2, right);
        WriteU16Be(view, payload + 4, top);
        WriteU16Be(view, payload + 6, bottom);
        return true;
    }
    const std::uint8_t count = bytes[kDmBlockCountOffset];
    if (bytes.size() >= kMaxBytesBeforeInsert || count >= kMaxBlocksBeforeInsert) {
        return false;
    }
    const std::uint8_t block[13] = {0,
                                    0,
                                    0,
                                    kLevel5Length,
                                    5,
                                    static_cast<std::uint8_t>(left >> 8),
                                    static_cast<std::uint8_t>(left),
                                    static_cast<std::uint8_t>(right >> 8),
                                    static_cast<std::uint8_t>(right),
                                    static_cast<std::uint8_t>(top >> 8),
                                    static_cast<std::uint8_t>(top),
                                    static_cast<std::uint8_t>(bottom >> 8),
                                    static_cast<std::uint8_t>(bottom)};
    if (!bytes.Insert(walk.insertAt, block)) {
        return false;
    }
    // The count is raised only after the insert succeeds, so it keeps matching the blocks present.
    bytes[kDmBlockCountOffset] = static_cast<std::uint8_t>(count + 1);
    return true;
}

std::optional<DvActiveArea> FindActiveArea(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.size() <= kDmBlockCountOffset || bytes[kDmBlockCountOffset] == 0) {
        return std::nullopt;
    }
    const BlockWalk walk = WalkBlocks(bytes);
    if (!walk.ok || !walk.hasLevel5) {
        return std::nullopt;
    }
    const std::size_t payload = walk.level5 + kBlockPrefix;
    return DvActiveArea{ReadU16Be(bytes, payload), ReadU16Be(bytes, payload + 2),
                        ReadU16Be(bytes, payload + 4), ReadU16Be(bytes, payload + 6)};
}

void ForceSceneRefresh(DvDmBytes& bytes) noexcept {
    if (bytes.size() >= 2) {
        bytes[kDmSceneRefreshOffset] = 1;
    }
}

} // namespace SIGWEAVE
