// What the lab commands report about a packed picture, from the tunnel inspector (lab/tunnel): packet
// health, the DM bytes and their decoded fields, and 12-bit Y/C statistics inside and outside the
// active area.
#pragma once

#include "lab/tunnel/inspector.h"
#include "sigweave/metadata/dm_metadata.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace SIGWEAVE::LAB {

struct DvTunnelSummary {
    size_t packets = 0;
    bool allOk = false; // complete, and every packet has a good CRC, agreeing repeats and a clean header
    std::set<uint8_t> sequences;
    size_t dmBytes = 0;
    std::optional<DvActiveArea> activeArea; // the level 5 block of the DM bytes
    bool sceneRefresh = false;              // DM byte 1
    std::string problem;                    // the first thing that is not ok
};

DvTunnelSummary SummariseInspection(const DvTunnelInspection& inspection);

struct DvChannelStats {
    uint64_t pixels = 0;
    uint16_t minY = 0, maxY = 0, minC = 0, maxC = 0;
    double meanY = 0, meanC = 0;
};

struct DvPictureStats {
    DvChannelStats inside;        // pixels of the active area
    DvChannelStats outside;       // the rest
    uint64_t outsideNotBlack = 0; // outside pixels other than Y 0 / C 2048 (C 2049 carries a metadata bit)
    uint32_t left = 0, top = 0, right = 0, bottom = 0; // the active area used (right, bottom exclusive)
};

// The active area is the level 5 rectangle when the DM bytes carry one, else the whole picture.
DvPictureStats PictureStats(const DvRgbPicture& picture, const std::optional<DvActiveArea>& activeArea);

nlohmann::ordered_json InspectionJson(const DvTunnelInspection& inspection);
nlohmann::ordered_json StatsJson(const DvPictureStats& stats);

// "0-3", "0, 2, 5", "-" for none.
std::string SequencesText(const std::set<uint8_t>& sequences);
std::string ActiveAreaText(const std::optional<DvActiveArea>& area);

} // namespace SIGWEAVE::LAB
