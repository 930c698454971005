// The lines that describe a blob that neither mapping parser accepted. The frame pipeline logs them
// once per tunnel instance; this module only formats them.
#pragma once

#include "sigweave/metadata/blob.h"

#include <cstddef>
#include <string>
#include <vector>

namespace SIGWEAVE {

// One to three lines, without a trailing newline:
//   "Dolby Vision metadata rejection: bytes=... readable=h/m/c ext=... stride=... offset=...."
//   "Dolby Vision rejected header: ..."   (only when the header region is readable)
//   "Dolby Vision rejected mapping: ..."  (only when the mapping region is readable)
// A null blob or one shorter than 48 bytes prints zero offsets, flags and extension numbers; `bytes`
// is always blobSize as received.
[[nodiscard]] std::vector<std::string> FormatRejectionReport(const void* blob, std::size_t blobSize);
[[nodiscard]] std::vector<std::string> FormatRejectionReport(DvMetadataBlob blob);
// The same lines from a reading already made (the frame pipeline's): the blob is not read again.
[[nodiscard]] std::vector<std::string> FormatRejectionReport(const DvBlobReading& reading);

} // namespace SIGWEAVE
