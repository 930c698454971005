// The readable description of a metadata blob as JSON, for `sigweave-lab blob --from DESC.json`: a JSON
// front end of the blob writer (sigweave/metadata/testing/blob_writer.h).
//
// Every section is optional and every field defaults to a valid blob: the writer's default header
// (10/10/12 bits, coef_log2_denom 23, residual disabled), three identity curves, its default colour
// metadata and no extension records. Field names are those of the blob layout (FFmpeg's AVDOVIMetadata).
//
//   {
//     "header":  { "vdr_rpu_profile": 8, "coef_log2_denom": 23, "disable_residual_flag": 1, ... },
//     "mapping": { "mapping_color_space": 0, "nlq_method_idc": 0,
//                  "curves": [ { "pivots": [0, 1023],
//                                "pieces": [ { "poly_order": 1, "poly_coef": [0, 8388608, 0] } ] },
//                              { "pivots": [0, 1023],
//                                "pieces": [ { "mapping_idc": 1, "mmr_order": 1, "mmr_constant": 0,
//                                              "mmr_coef": [[0, 0, 0, 0, 0, 0, 0]] } ] }, ... ],
//                  "nlq": [ { "nlq_offset": 512, "vdr_in_max": 0, "linear_deadzone_slope": 0,
//                             "linear_deadzone_threshold": 0 }, ... ] },
//     "colour":  { "scene_refresh_flag": 0, "ycc_to_rgb_matrix": [[9539, 8192], ...],  (nine [num, den])
//                  "source_min_pq": 62, "source_max_pq": 3696, ... },
//     "ext_blocks": [ { "level": 1, "min_pq": 0, "max_pq": 2081, "avg_pq": 1229 },
//                     { "level": 9, "source_primary_index": 0,
//                       "primaries": { "white_x": [10258, 32767], ... } }, ... ],
//     "layout":  { "root_header_offset": 40, "root_ext_block_size": 75, "root_num_ext_blocks": 33,
//                  "ext_stride": 96, "total_size": 100, ... }
//   }
//
// A curve's num_pivots is the length of "pivots" unless given; "pieces" may be shorter than
// num_pivots - 1 (the rest stay zero). "layout" takes the writer's DvBlobLayout fields (placement,
// stride, root overrides, total_size): that is how broken blobs are made on purpose.
// Unknown fields, wrong types and values outside a field's width are errors naming the field's path.
#pragma once

#include "lab/cli/json_document.h"
#include "sigweave/metadata/testing/blob_writer.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>

namespace SIGWEAVE::LAB {

// Parses a description; throws LabInputError("<path>: <reason>") for anything it cannot take.
DvBlobDescription ParseBlobDescription(const nlohmann::json& description);

} // namespace SIGWEAVE::LAB
