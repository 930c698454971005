// The Dolby Vision metadata module: what a frame's metadata blob turns into on its way to the link.
//
//   blob (DvMetadataBlob) ──ReadBlobRegions──▶ DvBlobReading (root, header, mapping: read once)
//        ├─ ParseReshapeMapping / ParseComposeMapping ─▶ DvRpu ─BuildComposerParams─▶ DvComposerParams
//        │    (ReadMetadataBlob's rules, CheckRpuSource)  │             └─BuildReshapeLut─▶ DvReshapeTables
//        │                                                └─ refused: DvMappingRefusal; FormatRejectionReport
//        └─ BuildDmMetadata ─▶ DvDmMetadata (DM bytes + DvSignalColour)
//              per frame on a copy: ApplyActiveArea, ForceSceneRefresh (PositionJumpDetector)
//              └─ DvPacketSequencer / PacketizeMetadata ─▶ DvMetadataPackets;  FindActiveArea for status
//
// Everything here is pure and portable; only PositionJumpDetector and DvPacketSequencer hold state.
#pragma once

#include "sigweave/metadata/blob.h"
#include "sigweave/base/byte_buffer.h"
#include "sigweave/base/byte_io.h"
#include "sigweave/metadata/colour_metadata.h"
#include "sigweave/metadata/composer_params.h"
#include "sigweave/metadata/dm_metadata.h"
#include "sigweave/metadata/extension_blocks.h"
#include "sigweave/metadata/packets.h"
#include "sigweave/metadata/position_jump_detector.h"
#include "sigweave/metadata/rejection_report.h"
#include "sigweave/metadata/rpu.h"
