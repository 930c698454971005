/*
 * Turns a tunnel inspection and a packed picture into summaries, JSON and short texts.
 * SummariseInspection boils the packets down to one verdict and the first problem found, and its
 * active area can be passed on to PictureStats, which splits the pixels into inside and outside.
 * InspectionJson and StatsJson then lay out the full details. The functions keep no state between
 * calls and only read their inputs.
 */
#include "lab/cli/tunnel_report.h"

#include "lab/cli/options.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace SIGWEAVE::LAB {

namespace {

// The minima start at 65535 and the maxima at 0, so the first sample replaces them whatever its
// value. The sums are 64 bits wide because 16-bit samples of a whole picture can exceed 32 bits:
// 3840 x 2160 pixels of 2048 already add up to 16986931200.
struct Accumulator {
    uint64_t pixels = 0;
    uint64_t sumY = 0, sumC = 0;
    uint16_t minY = 0xFFFF, maxY = 0, minC = 0xFFFF, maxC = 0;

    void Add(const DvLinkSample& s) {
        ++pixels;
        sumY += s.y;
        sumC += s.c;
        minY = std::min(minY, s.y);
        maxY = std::max(maxY, s.y);
        minC = std::min(minC, s.c);
        maxC = std::max(maxC, s.c);
    }

    DvChannelStats Stats() const {
        DvChannelStats out;
        out.pixels = pixels;
        // With no pixels the result keeps its zeros. Otherwise the starting minimum of 65535 would
        // be reported as a measurement and the mean would divide by zero.
        if (pixels != 0) {
            out.minY = minY;
            out.maxY = maxY;
            out.minC = minC;
            out.maxC = maxC;
            out.meanY = static_cast<double>(sumY) / static_cast<double>(pixels);
            out.meanC = static_cast<double>(sumC) / static_cast<double>(pixels);
        }
        return out;
    }
};

std::string Hex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // High nibble first, so the byte 0xa5 becomes "a5" and the text reads in byte order.
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

nlohmann::ordered_json ChannelJson(const DvChannelStats& s) {
    return {{"pixels", s.pixels},
            {"y", {{"min", s.minY}, {"max", s.maxY}, {"mean", s.meanY}}},
            {"c", {{"min", s.minC}, {"max", s.maxC}, {"mean", s.meanC}}}};
}

} // namespace

// The checks run from the whole inspection to single packets to the set of packets. A problem is
// written only while allOk still holds, which is why an early finding is not overwritten by a
// later one.
DvTunnelSummary SummariseInspection(const DvTunnelInspection& inspection) {
    DvTunnelSummary s;
    s.packets = inspection.packets.size();
    s.dmBytes = inspection.dmBytes.size();
    s.allOk = inspection.complete && !inspection.packets.empty();
    if (!inspection.complete) {
        s.problem =
            inspection.error.empty() ? "the packets do not make up whole DM metadata" : inspection.error;
    }
    for (size_t i = 0; i < inspection.packets.size(); ++i) {
        const DvInspectedPacket& p = inspection.packets[i];
        s.sequences.insert(p.sequence);
        // A packet gets one reason, the first that applies in this order. One with a bad CRC and
        // differing repeats is reported as "CRC mismatch".
        const char* bad = !p.crcOk                  ? "CRC mismatch"
                          : !p.repeatsAgree         ? "the three repeats differ"
                          : !p.typeByteClean        ? "type byte has stray bits"
                          : !p.sequenceNibblesAgree ? "sequence nibbles differ"
                                                    : nullptr;
        if (bad != nullptr) {
            // This must be tested before allOk is cleared below. If packets 1 and 3 are bad, the
            // text names packet 1, and an incomplete inspection keeps its own message.
            if (s.allOk) {
                s.problem = "packet " + std::to_string(i) + ": " + bad;
            }
            s.allOk = false;
        }
    }
    // Differing sequence numbers are blamed only when nothing else is wrong, since a damaged
    // packet may carry a wrong number itself. The set of sequences is filled in either case.
    if (s.packets > 1 && s.sequences.size() > 1 && s.allOk) {
        s.allOk = false;
        s.problem = "the packets of one picture carry different sequence numbers";
    }
    s.activeArea = FindActiveArea(inspection.dmBytes);
    s.sceneRefresh = inspection.dmBytes.size() > kDmSceneRefreshOffset && inspection.dmBytes[1] != 0;
    return s;
}

// Each pixel is counted exactly once, so the inside and outside counts add up to width times
// height. Without an active area the bounds stay at the picture's edges and the outside statistics
// remain zero.
DvPictureStats PictureStats(const DvRgbPicture& picture, const std::optional<DvActiveArea>& activeArea) {
    DvPictureStats stats;
    stats.right = picture.width;
    stats.bottom = picture.height;
    if (activeArea) {
        stats.left = std::min<uint32_t>(activeArea->left, picture.width);
        stats.top = std::min<uint32_t>(activeArea->top, picture.height);
        // The area's right and bottom are distances from the picture's edges, turned here into
        // exclusive coordinates. With height 2160 and 276 at top and bottom, the rows are 276 to
        // 1883 and stats.bottom is 1884. The limit keeps the unsigned subtraction from wrapping:
        // width 100, left 80 and right 50 cut the right inset to 20, giving 80 to 80, an empty
        // area.
        stats.right = picture.width - std::min<uint32_t>(activeArea->right, picture.width - stats.left);
        stats.bottom = picture.height - std::min<uint32_t>(activeArea->bottom, picture.height - stats.top);
    }
    Accumulator inside;
    Accumulator outside;
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            const DvLinkSample s = SampleAt(picture, x, y);
            if (x >= stats.left && x < stats.right && y >= stats.top && y < stats.bottom) {
                inside.Add(s);
            } else {
                outside.Add(s);
                // Clearing the lowest bit maps 2048 and 2049 to 2048, so both pass as black, while
                // 2047 and 2050 do not.
                if (s.y != 0 || (s.c & ~1u) != 2048) {
                    ++stats.outsideNotBlack;
                }
            }
        }
    }
    stats.inside = inside.Stats();
    stats.outside = outside.Stats();
    return stats;
}

nlohmann::ordered_json InspectionJson(const DvTunnelInspection& inspection) {
    nlohmann::ordered_json packets = nlohmann::ordered_json::array();
    for (const DvInspectedPacket& p : inspection.packets) {
        // Eleven characters hold "0x", eight hex digits and the terminating zero.
        char crc[2][11];
        std::snprintf(crc[0], sizeof crc[0], "0x%08x", p.crcStored);
        std::snprintf(crc[1], sizeof crc[1], "0x%08x", p.crcComputed);
        nlohmann::ordered_json packet = {{"type", p.type},
                                         {"sequence", p.sequence},
                                         {"crcOk", p.crcOk},
                                         {"crcStored", crc[0]},
                                         {"crcComputed", crc[1]},
                                         {"repeatsAgree", p.repeatsAgree},
                                         {"typeByteClean", p.typeByteClean},
                                         {"sequenceNibblesAgree", p.sequenceNibblesAgree}};
        // The key is left out for types above 1, so a reader of the JSON must treat it as
        // optional.
        if (p.type <= 1) {
            packet["dmLength"] = p.dmLength;
        }
        packets.push_back(packet);
    }
    const DvDmView& dm = inspection.dm;
    nlohmann::ordered_json blocks = nlohmann::ordered_json::array();
    for (const DvDmBlock& block : dm.blocks) {
        nlohmann::ordered_json fields = nlohmann::ordered_json::object();
        for (const auto& [name, value] : block.fields) {
            // Fields keep their decoded order because the object is an ordered one. If two names
            // gave the same key, the later value would replace the earlier.
            fields[CamelCaseKey(name)] = value;
        }
        blocks.push_back({{"level", block.level}, {"length", block.length}, {"fields", fields}});
    }
    nlohmann::ordered_json out = {{"packets", packets},
                                  {"complete", inspection.complete},
                                  {"dmBytes", Hex(inspection.dmBytes)},
                                  {"dmLength", inspection.dmBytes.size()}};
    if (!inspection.error.empty()) {
        out["error"] = inspection.error;
    }
    // The "dm" object, blocks included, appears only with a valid header. The raw bytes in
    // "dmBytes" are present either way, so a bad header can still be examined.
    if (dm.headerValid) {
        out["dm"] = {{"sceneRefreshFlag", dm.sceneRefresh},
                     {"yccToRgbMatrix", dm.yccToRgb},
                     {"yccToRgbOffset", dm.yccToRgbOffset},
                     {"rgbToLmsMatrix", dm.rgbToLms},
                     {"signalEotf", dm.signalEotf},
                     {"signalEotfParam0", dm.signalEotfParam0},
                     {"signalEotfParam1", dm.signalEotfParam1},
                     {"signalEotfParam2", dm.signalEotfParam2},
                     {"signalBitDepth", dm.signalBitDepth},
                     {"signalColorSpace", dm.signalColorSpace},
                     {"signalChromaFormat", dm.signalChromaFormat},
                     {"signalFullRangeFlag", dm.signalFullRange},
                     {"sourceMinPq", dm.sourceMinPq},
                     {"sourceMaxPq", dm.sourceMaxPq},
                     {"sourceDiagonal", dm.sourceDiagonal},
                     {"blockCount", dm.blockCount},
                     {"blocksComplete", dm.blocksComplete},
                     {"blocks", blocks}};
    }
    return out;
}

// Here right and bottom are exclusive coordinates in the picture, unlike the edge distances that
// ActiveAreaText prints.
nlohmann::ordered_json StatsJson(const DvPictureStats& stats) {
    return {{"activeArea",
             {{"left", stats.left}, {"top", stats.top}, {"right", stats.right}, {"bottom", stats.bottom}}},
            {"inside", ChannelJson(stats.inside)},
            {"outside", ChannelJson(stats.outside)},
            {"outsideNotBlack", stats.outsideNotBlack}};
}

std::string SequencesText(const std::set<uint8_t>& sequences) {
    if (sequences.empty()) {
        return "-";
    }
    std::vector<uint8_t> values(sequences.begin(), sequences.end());
    // The set is sorted and has no duplicates, so first and last span exactly the count only when
    // there is no gap. For 3,4,5,6 this is 6 - 3 + 1 = 4, printed as "3-6". For 0,2,5 it is 6
    // against 3, so the values are listed, and a pair such as 4,5 is listed too.
    const bool contiguous = values.back() - values.front() + 1 == static_cast<int>(values.size());
    if (contiguous && values.size() > 2) {
        return std::to_string(values.front()) + "-" + std::to_string(values.back());
    }
    std::string text;
    for (uint8_t v : values) {
        text += (text.empty() ? "" : ",") + std::to_string(v);
    }
    return text;
}

// The order is left, right, top, bottom, which differs from the order in StatsJson.
std::string ActiveAreaText(const std::optional<DvActiveArea>& area) {
    if (!area) {
        return "none";
    }
    return std::to_string(area->left) + "," + std::to_string(area->right) + "," + std::to_string(area->top) +
           "," + std::to_string(area->bottom);
}

} // namespace SIGWEAVE::LAB
