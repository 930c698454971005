/*
 * Repeats the metadata checks on input that was refused and words the first one that fails.
 * ComposerRefusalReason, DmRefusalReason and ActiveAreaRefusalReason expect a refusal to have
 * happened, so their last return is a reason found by elimination and not a sign of success.
 * GeometryProblem differs: it judges what the user typed, and an empty string means that the
 * geometry can be used. When a check changes in the builders, its counterpart here has to change
 * with it.
 */
#include "lab/cli/metadata_reasons.h"

namespace SIGWEAVE::LAB {

namespace {

const char* ComponentName(size_t c) {
    static constexpr const char* kNames[] = {"Y", "Cb", "Cr"};
    return c < 3 ? kNames[c] : "?";
}

} // namespace

std::string ComposerRefusalReason(const DvRpu& rpu) {
    for (size_t c = 0; c < rpu.components.size(); ++c) {
        const DvRpuComponent& component = rpu.components[c];
        const std::string name = std::string("curve ") + ComponentName(c) + ": ";
        // Checked before the pivots are read, because the count bounds the loop below.
        if (component.num_pivots < 2 || component.num_pivots > kDvMaxPivots) {
            return name + std::to_string(component.num_pivots) + " pivots (2 to " +
                   std::to_string(kDvMaxPivots) + ")";
        }
        for (size_t k = 0; k < component.num_pivots; ++k) {
            if (component.pivots[k] > 1023) {
                return name + "pivot " + std::to_string(k) + " is " + std::to_string(component.pivots[k]) +
                       ", above 1023";
            }
            // Equal neighbours are refused as well: 0, 512, 512 gives "pivot 2 is 512 after 512".
            if (k > 0 && component.pivots[k] <= component.pivots[k - 1]) {
                return name + "pivots not ascending (pivot " + std::to_string(k) + " is " +
                       std::to_string(component.pivots[k]) + " after " +
                       std::to_string(component.pivots[k - 1]) + ")";
            }
        }
        const DvNlqSet& nlq = component.nlq;
        // One message covers the four values. The offset has its own limit of 1023, while slope,
        // threshold and vdr_in_max must lie between 0 and kDvMaxCoefficient.
        if (nlq.offset > 1023 || nlq.slope < 0 || nlq.threshold < 0 || nlq.vdr_in_max < 0 ||
            nlq.slope > kDvMaxCoefficient || nlq.threshold > kDvMaxCoefficient ||
            nlq.vdr_in_max > kDvMaxCoefficient) {
            return name + "NLQ parameters out of range";
        }
    }
    // Pivots and NLQ values passed for each component, which leaves the coefficients.
    return "coefficients out of range";
}

std::string DmRefusalReason(DvMetadataBlob blob) {
    // The offsets used below come from the root, so nothing else can be read without it.
    const std::optional<DvBlobRoot> root = ReadBlobRoot(blob);
    if (!root) {
        return "the blob's root is unreadable";
    }
    // Both parts are read before either is judged; when both are unreadable, the header is the one
    // named.
    const std::optional<DvColourMetadata> colour = ReadColourMetadata(blob, root->color_offset);
    const std::optional<DvRpuDataHeader> header = ReadRpuDataHeader(blob, root->header_offset);
    if (!header) {
        return "the header is unreadable";
    }
    if (!colour) {
        return "the colour metadata is unreadable";
    }
    if (header->vdr_bit_depth != 12) {
        return "vdr_bit_depth " + std::to_string(header->vdr_bit_depth) + " (12 is needed)";
    }
    if (!ExtensionArrayValid(blob.size(), *root)) {
        return "the extension records do not lie inside the blob";
    }
    const DvColourMetadata& c = *colour;
    if (c.signal_eotf != 65535 || c.signal_eotf_param0 != 0 || c.signal_eotf_param1 != 0 ||
        c.signal_eotf_param2 != 0) {
        return "signal_eotf and its parameters must be 65535, 0, 0, 0";
    }
    if (c.signal_bit_depth != 12 || c.signal_chroma_format != 0 || c.signal_full_range_flag != 1) {
        return "the signal must be 12-bit, chroma format 0, full range";
    }
    if (c.signal_color_space != 0 && c.signal_color_space != 2) {
        return "signal_color_space " + std::to_string(c.signal_color_space) + " (0 or 2)";
    }
    // Equal values pass, and 4095 is the highest maximum: a minimum of 62 with a maximum of 4096
    // is refused.
    if (c.source_min_pq > c.source_max_pq || c.source_max_pq >= 4096) {
        return "source_min_pq " + std::to_string(c.source_min_pq) + " / source_max_pq " +
               std::to_string(c.source_max_pq) + " (min <= max < 4096 is needed)";
    }
    DvDmBytes bytes;
    DvSignalColour signalColour;
    // Runs the real writer instead of predicting its answer. It also fills bytes with the header
    // that the extension blocks are appended to below, so the room left for them is the true one.
    if (!WriteDmHeader(c, bytes, signalColour)) {
        return "a colour matrix or offset is not exact in its fixed-point unit or out of range";
    }
    const uint32_t declared = static_cast<uint32_t>(root->num_ext_blocks);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < declared; ++i) {
        // The index is widened first so that the record's offset is computed in 64 bits and the
        // product does not wrap at 32.
        const std::optional<DvExtensionRecord> record =
            ReadExtensionRecord(blob, root->ext_block_offset + uint64_t{i} * root->ext_block_size);
        if (!record) {
            return "extension record " + std::to_string(i) + " is unreadable (unknown level or bad values)";
        }
        // Level 6 records must be readable but are neither appended nor counted in kept.
        if (record->level == 6) {
            continue;
        }
        ++kept;
        // Each block that fits makes bytes longer, so whether this one fits depends on those
        // before it; the records have to be taken in order.
        if (!AppendExtensionBlock(*record, bytes)) {
            return "the extension blocks do not fit into the " + std::to_string(kDmMaxBytes) +
                   " bytes of display-management metadata: block " + std::to_string(kept) + " of " +
                   std::to_string(declared) + " (level " + std::to_string(record->level) + ") does not";
        }
    }
    // Each block fitted by itself, so what remains is the room for the default blocks that follow
    // them.
    return "the " + std::to_string(kept) +
           " extension blocks and the default content-mapping 4.0 blocks do not fit into " +
           std::to_string(kDmMaxBytes) + " bytes of display-management metadata";
}

// Tests the sizes first, then the rectangle, then its place in the output, and reports one problem
// at a time.
std::string GeometryProblem(const DvActiveAreaGeometry& g) {
    if (g.source_width == 0 || g.source_height == 0) {
        return "the source size SW,SH must not be zero";
    }
    if (g.x0 >= g.x1 || g.y0 >= g.y1) {
        return "the picture X0,Y0,X1,Y1 must be a non-empty rectangle (X0 < X1, Y0 < Y1)";
    }
    // X1 and Y1 are exclusive ends and may equal the output size: 0,0,3840,2160 fills a 3840 x
    // 2160 output.
    if (g.x1 > g.output_width || g.y1 > g.output_height) {
        return "the picture X0,Y0,X1,Y1 must lie inside the OW x OH output";
    }
    return {};
}

std::string ActiveAreaRefusalReason(const DvDmBytes& bytes) {
    // Either limit alone is enough: 500 bytes leave no room whatever the block count, and with 499
    // the count decides.
    if (bytes.size() >= 500 || bytes[kDmBlockCountOffset] >= kMaxExtensionBlocks) {
        return "no room for a level 5 block (500 bytes or " + std::to_string(kMaxExtensionBlocks) +
               " blocks already)";
    }
    return "the bytes are malformed or carry more than one level 5 block";
}

} // namespace SIGWEAVE::LAB
