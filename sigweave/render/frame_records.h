// The host's versioned frame records: layouts fixed byte for byte, and their validation.
#pragma once

#include "sigweave.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace SIGWEAVE {

static_assert(sizeof(DvFrameOptions) == SWV_FRAME_OPTIONS_V2_SIZE);
static_assert(offsetof(DvFrameOptions, presentationTime) == 8);
static_assert(offsetof(DvFrameOptions, streamId) == 16);
static_assert(offsetof(DvFrameOptions, topLeft) == 24);
static_assert(offsetof(DvFrameOptions, fullFrameActiveArea) == 28);
static_assert(offsetof(DvFrameOptions, guiPeak) == 32);
static_assert(offsetof(DvFrameOptions, upgradeMode) == 36);
static_assert(offsetof(DvFrameOptions, referencePeakPq) == 40);
static_assert(offsetof(DvFrameOptions, reserved0) == 44);
static_assert(offsetof(DvFrameOptions, spareFlag) == SWV_FRAME_OPTIONS_V1_SIZE);
static_assert(offsetof(DvFrameOptions, reserved1) == 52);

static_assert(sizeof(DvFrameStatus) == SWV_FRAME_STATUS_V2_SIZE);
static_assert(offsetof(DvFrameStatus, sourceHadLevel254) == 8);
static_assert(offsetof(DvFrameStatus, enhancementComposed) == 20);
static_assert(offsetof(DvFrameStatus, activeArea) == 24);
static_assert(offsetof(DvFrameStatus, sceneRefresh) == 32);
static_assert(offsetof(DvFrameStatus, guiPeak) == 36);
static_assert(offsetof(DvFrameStatus, mode) == SWV_FRAME_STATUS_V1_SIZE);
static_assert(offsetof(DvFrameStatus, reserved) == 44);

static_assert(sizeof(DvVideoRect) == 16);
static_assert(offsetof(DvLayerDesc, texture) == 16);
static_assert(offsetof(DvLayerDesc, arraySlice) == 24);
static_assert(offsetof(DvLayerDesc, planes) == 32);
static_assert(offsetof(DvLayerDesc, pitches) == 56);
static_assert(sizeof(DvLayerDesc) == 80);

inline constexpr float kDefaultGuiPeak = 200.0f;

// Accepted frame options: the whole record (version-2 fields zero for version 1) and its version.
struct DvAcceptedFrameOptions {
    DvFrameOptions options{};
    uint32_t version = 0;
};

// Reads and checks host frame options. Reads only as many bytes as the record's own size announces
// (after checking that it matches the version), so a version-1 record is never read past 48 bytes.
std::optional<DvAcceptedFrameOptions> DvReadFrameOptions(const DvFrameOptions* host);

// Fills the host's status record from the stored one when the caller's size/version pair is known:
// version 1 gets the first 40 bytes, version 2 all 48. Returns false (record untouched) otherwise.
bool DvWriteFrameStatus(const DvFrameStatus& stored, DvFrameStatus* host);

} // namespace SIGWEAVE
