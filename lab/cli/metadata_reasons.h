// Why the metadata module refused a blob, for `sigweave-lab metadata`: the module's builders answer
// yes or no (the frame pipeline needs no more); these retrace their checks in the same order and name
// the first one that fails.
#pragma once

#include "sigweave/metadata/metadata.h"

#include <string>

namespace SIGWEAVE::LAB {

// Why BuildComposerParams refuses an accepted mapping (pivots not ascending, NLQ or coefficients out of
// range).
std::string ComposerRefusalReason(const DvRpu& rpu);

// Why BuildDmMetadata refuses the blob (call it only when it does).
std::string DmRefusalReason(DvMetadataBlob blob);

// Why the geometry cannot place the picture, or empty when it can. A geometry the user gave.
std::string GeometryProblem(const DvActiveAreaGeometry& geometry);

// Why ApplyActiveArea refused DM bytes with a possible geometry (or none).
std::string ActiveAreaRefusalReason(const DvDmBytes& bytes);

} // namespace SIGWEAVE::LAB
