/*
 * Checks how a metadata blob is read at byte level: which ranges count as readable, which header
 * and mapping values are accepted, and what the rejection report prints. Most tests take a
 * description from the fixture, change a field or a layout override, serialise it with
 * WriteMetadataBlob and hand a view of the bytes to the reader. BlobWriter compares the writer
 * with fixed offsets, so an error made alike in writer and reader cannot pass the round trip
 * unseen. Each test builds its own blobs and shares only constants.
 */
#include "metadata/metadata_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace SIGWEAVE::TEST {
namespace {

using LAB::DvBlobDescription;
using LAB::TypicalBlobDescription;
using LAB::WriteMetadataBlob;

// Serves as an offset that lies past the end of any real blob, and as a size that makes a 64-bit
// sum wrap.
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// The rule takes numbers only, so blob sizes near 2^64 can be tried without allocating anything.
TEST(BlobRegionReadable, AppliesTheBoundsRuleWithoutWrapping) {
    struct Case {
        std::uint64_t blobSize, offset, size;
        bool readable;
    };
    // The wrapping rows are chosen so that a plain offset + size test would accept them: (2^64 -
    // 5) + 20 wraps to 15, and 48 + (2^64 - 1) wraps to 47, both far below the blob size.
    // Comparing size with blobSize - offset, after checking the offset, avoids the sum.
    const Case cases[] = {
        {47, 48, 0, false},              // a blob shorter than the root has no region
        {100, 40, 20, false},            // overlaps the root
        {100, 48, 52, true},             // ends exactly at the end of the blob
        {100, 48, 53, false},            // one byte too many
        {100, 100, 0, true},             // empty region at the very end
        {100, 101, 0, false},            // starts past the end
        {kMax64, kMax64 - 4, 20, false}, // offset + size would wrap
        {kMax64, 48, kMax64, false},     // size alone exceeds what remains
        {kMax64, kMax64, 0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BlobRegionReadable(c.blobSize, c.offset, c.size), c.readable)
            << c.blobSize << " " << c.offset << " " << c.size;
    }
}

// An empty array is valid whatever its offset and stride say. Otherwise the count, the stride and
// the whole range from the offset onwards must all pass.
TEST(ExtensionArrayValid, ChecksCountStrideAndOffset) {
    struct Case {
        const char* name;
        std::uint64_t blobSize, offset, stride;
        std::int32_t count;
        bool valid;
    };
    // 48 bytes of root plus 32 · 76 bytes of records, 2480 in total.
    const std::uint64_t full = 48 + 32 * 76;
    // Each refused row isolates its reason. The blob for 33 records grows to 2556 bytes, so the
    // array would fit and the count alone refuses it. A count of -1 would pass a signed upper
    // limit of 32. With a stride of 2^63, two records multiply to 2^64, which wraps to 0 and would
    // look like an empty array.
    const Case cases[] = {
        {"zero count ignores the other fields", 100, kMax64, 3, 0, true},
        {"32 records of 76 bytes fill the blob", full, 48, 76, 32, true},
        {"33 records", 48 + 33 * 76, 48, 76, 33, false},
        {"negative count is a huge unsigned count", full, 48, 76, -1, false},
        {"stride 75", full, 48, 75, 2, false},
        {"stride 80", full, 48, 80, 2, true},
        {"offset inside the root", full, 40, 76, 2, false},
        {"offset past the end", full, full + 1, 76, 1, false},
        {"array one byte longer than the blob", 48 + 2 * 76 - 1, 48, 76, 2, false},
        {"stride times count would wrap", full, 48, std::uint64_t{1} << 63, 2, false},
    };
    for (const Case& c : cases) {
        DvBlobRoot root;
        root.ext_block_offset = c.offset;
        root.ext_block_size = c.stride;
        root.num_ext_blocks = c.count;
        EXPECT_EQ(ExtensionArrayValid(c.blobSize, root), c.valid) << c.name;
    }
}

// ReadMetadataBlob returns header and mapping only, so the colour block is read separately through
// the offset in the root. Dereferencing that root relies on the assertion before it: a valid
// source implies a readable root.
TEST(ReadMetadataBlob, RoundTripsTheWritersDescription) {
    for (const DvBlobDescription& description :
         {TypicalBlobDescription(), LAB::DualLayerMmrBlobDescription()}) {
        const std::vector<std::byte> blob = WriteMetadataBlob(description);
        const DvRpuSource source = ReadMetadataBlob(View(blob));
        ASSERT_TRUE(source.valid);
        EXPECT_EQ(source.header, description.header);
        EXPECT_EQ(source.mapping, description.mapping);
        EXPECT_EQ(ReadColourMetadata(View(blob), ReadBlobRoot(View(blob))->color_offset), description.colour);
    }
}

// The writer is the fixture of every other test, so its layout is pinned here against the documented
// offsets (the readers are then checked against the writer by the round trip).
TEST(BlobWriter, PlacesFieldsAtTheDocumentedOffsets) {
    // The values are picked to expose mistakes: the bytes of 0x0102030405060708 all differ, so a
    // wrong byte order shows, and the negative numbers show the stored width and two's complement
    // form.
    DvBlobDescription d = LAB::DualLayerMmrBlobDescription();
    d.header.coef_log2_denom = 21;
    d.header.ext_mapping_idc_5_7 = 5;
    d.mapping.curves[2].num_pivots = 7;
    d.mapping.curves[1].mmr_coef[0][2][6] = -2; // piece 0, order 3, term Y·Cb·Cr
    d.mapping.curves[0].poly_coef[1][2] = 0x0102030405060708;
    d.mapping.nlq[2].linear_deadzone_threshold = 0xA1A2;
    d.mapping.nlq_pivots = {0x1234, 0x5678};
    d.colour.source_max_pq = 0x0BCD;
    d.colour.rgb_to_lms_matrix[8] = {-3, 16384};
    DvExtLevel10 l10{};
    l10.target_primary_index = 0x77;
    l10.primaries.blue_y = {0x3344, 32767};
    // Replaces the fixture's extensions, so the root must report exactly two records.
    d.extensions = {LAB::ExtLevel2(0, -2), LAB::ExtLevel10(l10)};
    const std::vector<std::byte> blob = WriteMetadataBlob(d);
    const LAB::DvBlobPlacement at = LAB::PlanMetadataBlob(d);
    // The curves start 8 bytes into the mapping and take 1672 bytes each, so curve 2 starts at 8 +
    // 3344 = 3352, which is also where its num_pivots is expected.
    const std::uint64_t curve1 = at.mapping + 8 + 1672, curve2 = at.mapping + 8 + 2 * 1672;
    const std::uint64_t record1 = at.ext + 80;
    struct Field {
        const char* name;
        std::uint64_t offset;
        std::size_t width;
        std::uint64_t value;
    };
    // Array offsets follow from flattened indices: mmr_coef[0][2][6] is entry 2 · 7 + 6 = 20 and
    // poly_coef[1][2] is entry 1 · 3 + 2 = 5, at 8 bytes each. Matrix entry 8 lies 8 · 8 = 64
    // bytes into the matrix because numerator and denominator take 4 bytes each.
    const Field fields[] = {
        {"root header_offset", 0, 8, at.header},
        {"root ext_block_size", 32, 8, 80},
        {"root num_ext_blocks", 40, 4, 2},
        {"coef_log2_denom", at.header + 8, 1, 21},
        {"disable_residual_flag", at.header + 16, 1, 0},
        {"ext_mapping_idc_5_7", at.header + 18, 1, 5},
        {"num_pivots of curve 2", at.mapping + 3352, 1, 7},
        {"mmr_order of curve 1 piece 0", curve1 + 256, 1, 3},
        {"mmr_coef[0][2][6] of curve 1", curve1 + 328 + 8 * 20, 8, ~std::uint64_t{1}},
        {"poly_coef[1][2] of curve 0", at.mapping + 8 + 64 + 8 * 5, 8, 0x0102030405060708},
        {"mapping_idc of curve 2 piece 0", curve2 + 20, 4, 1},
        {"nlq[2] threshold", at.mapping + 5040 + 64 + 24, 8, 0xA1A2},
        {"nlq_pivots[1]", at.mapping + 5138, 2, 0x5678},
        {"source_max_pq", at.colour + 190, 2, 0x0BCD},
        {"rgb_to_lms[8] numerator", at.colour + 100 + 64, 4, 0xFFFFFFFD},
        {"level 2 ms_weight", at.ext + 16, 2, 0xFFFE},
        {"level 10 target_primary_index", record1 + 10, 1, 0x77},
        {"level 10 blue y numerator", record1 + 12 + 56, 4, 0x3344},
    };
    for (const Field& f : fields) {
        std::uint64_t value = 0;
        // Assembles the field byte by byte, lowest byte first, so neither alignment nor the host's
        // byte order matters. Bytes above the width stay zero: a 2-byte -2 is expected as 0xFFFE,
        // not sign-extended.
        for (std::size_t i = 0; i < f.width; ++i) {
            value |= std::uint64_t{std::to_integer<std::uint8_t>(blob[f.offset + i])} << (8 * i);
        }
        EXPECT_EQ(value, f.value) << f.name;
    }
}

TEST(ReadMetadataBlob, AcceptsOnlyWhatTheRulesAllow) {
    struct Case {
        const char* name;
        std::function<void(DvBlobDescription&)> change;
        bool valid;
    };
    // Limits are tested from both sides where a range is allowed: denominators 32 and 33,
    // coefficient types 1 and 2, ext_mapping_idc_5_7 values 7 and 8.
    const Case cases[] = {
        {"typical", [](DvBlobDescription&) {}, true},
        {"bit depths 8/10/12", [](DvBlobDescription& d) { d.header.bl_bit_depth = 8; }, false},
        {"bit depths 10/8/12", [](DvBlobDescription& d) { d.header.el_bit_depth = 8; }, false},
        {"bit depths 10/10/10", [](DvBlobDescription& d) { d.header.vdr_bit_depth = 10; }, false},
        {"coef_log2_denom 32", [](DvBlobDescription& d) { d.header.coef_log2_denom = 32; }, true},
        {"coef_log2_denom 33", [](DvBlobDescription& d) { d.header.coef_log2_denom = 33; }, false},
        {"coef_data_type 1", [](DvBlobDescription& d) { d.header.coef_data_type = 1; }, true},
        {"coef_data_type 2", [](DvBlobDescription& d) { d.header.coef_data_type = 2; }, false},
        {"ext_mapping_idc_0_4 2", [](DvBlobDescription& d) { d.header.ext_mapping_idc_0_4 = 2; }, false},
        {"ext_mapping_idc_5_7 7", [](DvBlobDescription& d) { d.header.ext_mapping_idc_5_7 = 7; }, true},
        {"ext_mapping_idc_5_7 8", [](DvBlobDescription& d) { d.header.ext_mapping_idc_5_7 = 8; }, false},
        {"mapping colour space 1", [](DvBlobDescription& d) { d.mapping.mapping_color_space = 1; }, false},
        {"mapping chroma format 1", [](DvBlobDescription& d) { d.mapping.mapping_chroma_format_idc = 1; },
         false},
        {"profile number is not tested", [](DvBlobDescription& d) { d.header.vdr_rpu_profile = 200; }, true},
        {"header offset inside the root",
         [](DvBlobDescription& d) {
             // The header itself moves to 40, over the last 8 bytes of the root, while the mapping
             // stays at its usual 72. Its 20 bytes are present in the blob, so only the overlap
             // can refuse it.
             d.layout.header_at = 40;
             d.layout.mapping_at = 72;
         },
         false},
        {"mapping offset past the end", [](DvBlobDescription& d) { d.layout.root_mapping_offset = kMax64; },
         false},
        {"blob cut inside the mapping", [](DvBlobDescription& d) { d.layout.total_size = 72 + 5143; }, false},
        {"colour and extensions are not read",
         [](DvBlobDescription& d) {
             // An offset of 3 lies inside the root and a count of -7 is out of range; the source
             // stays valid because neither is looked at here.
             d.layout.root_color_offset = 3;
             d.layout.root_num_ext_blocks = -7;
         },
         true},
    };
    for (const Case& c : cases) {
        DvBlobDescription description = TypicalBlobDescription();
        c.change(description);
        // The temporary vector lives until the end of the full expression, so the view stays
        // usable during the call. Keeping the view in a variable would leave it dangling.
        EXPECT_EQ(ReadMetadataBlob(View(WriteMetadataBlob(description))).valid, c.valid) << c.name;
    }
}

TEST(ReadMetadataBlob, HeaderEndingAtTheLastByteIsReadable) {
    DvBlobDescription description = TypicalBlobDescription();
    description.extensions.clear();
    // The plan must be taken before the overrides are set: it supplies the normal positions and
    // the size after which the header is then placed.
    const LAB::DvBlobPlacement natural = LAB::PlanMetadataBlob(description);
    description.layout.mapping_at = natural.mapping;
    description.layout.colour_at = natural.colour;
    description.layout.header_at = natural.size; // after everything else
    const std::vector<std::byte> blob = WriteMetadataBlob(description);
    // Confirms that the header really is the last thing in the blob. Otherwise cutting one byte
    // below would not shorten the header from 20 to 19 bytes.
    ASSERT_EQ(blob.size(), *description.layout.header_at + kRpuHeaderSize);
    EXPECT_TRUE(ReadMetadataBlob(View(blob)).valid);
    EXPECT_FALSE(ReadMetadataBlob(View(blob).first(blob.size() - 1)).valid);
}

// The null case passes a plausible size and the short case passes a pointer to a complete blob, so
// each refusal comes from a single argument. The last call accepts the same bytes at their true
// size.
TEST(ReadMetadataBlob, RejectsNullAndShortBlobs) {
    const std::vector<std::byte> blob = WriteMetadataBlob(TypicalBlobDescription());
    EXPECT_FALSE(ReadMetadataBlob(nullptr, blob.size()).valid);
    EXPECT_FALSE(ReadMetadataBlob(blob.data(), 47).valid);
    EXPECT_TRUE(ReadMetadataBlob(blob.data(), blob.size()).valid);
}

// The byte count is printed as given, but without a complete root every field taken from it prints
// as zero, and no header or mapping line follows.
TEST(FormatRejectionReport, PrintsZerosForNullOrShortBlobs) {
    const std::vector<std::byte> blob(47);
    EXPECT_EQ(FormatRejectionReport(nullptr, 0),
              std::vector<std::string>{
                  "Dolby Vision metadata rejection: bytes=0 root/header/map/colour "
                  "sizes=48/20/5144/196 offsets=0/0/0 readable=0/0/0 ext=0 stride=0 offset=0."});
    EXPECT_EQ(FormatRejectionReport(blob.data(), blob.size()),
              std::vector<std::string>{
                  "Dolby Vision metadata rejection: bytes=47 root/header/map/colour "
                  "sizes=48/20/5144/196 offsets=0/0/0 readable=0/0/0 ext=0 stride=0 offset=0."});
}

TEST(FormatRejectionReport, DescribesHeaderAndMappingWhenReadable) {
    DvBlobDescription description = TypicalBlobDescription();
    description.header.bl_bit_depth = 8;
    description.mapping.mapping_chroma_format_idc = 1;
    const std::vector<std::byte> blob = WriteMetadataBlob(description);
    // Both regions hold refused values and are still described, since a line depends on the region
    // being readable, not on its being accepted. The numbers fit together: six extension records
    // of 80 bytes from 5416 end at 5896, the blob size.
    const std::vector<std::string> expected = {
        "Dolby Vision metadata rejection: bytes=5896 root/header/map/colour sizes=48/20/5144/196 "
        "offsets=48/72/5216 readable=1/1/1 ext=6 stride=80 offset=5416.",
        "Dolby Vision rejected header: rpuProfile=1 coefType=0 denom=23 bitsBL/EL/VDR=8/10/12 "
        "residualDisabled=1 ext=0/0.",
        "Dolby Vision rejected mapping: colourSpace=0 chroma=1 pivots=4/2/2."};
    EXPECT_EQ(FormatRejectionReport(View(blob)), expected);
}

TEST(FormatRejectionReport, LeavesOutRegionsThatAreNotReadable) {
    DvBlobDescription description = TypicalBlobDescription();
    description.layout.root_mapping_offset = kMax64;
    description.layout.root_num_ext_blocks = -1;
    const std::vector<std::string> lines = FormatRejectionReport(View(WriteMetadataBlob(description)));
    // Stops the test here if a line is missing, because the checks below index into the vector.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("offsets=48/18446744073709551615/5216 readable=1/0/1 ext=-1 stride=80"),
              std::string::npos)
        << lines[0];
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(lines[1].rfind("Dolby Vision rejected header:", 0), 0u);

    // A header inside the root is not read, even though the mapping after it is.
    description = TypicalBlobDescription();
    // Changes the offset stored in the root; the mapping offset stays 72, so the mapping line must
    // still appear without a header line before it.
    description.layout.root_header_offset = 40;
    const std::vector<std::string> mappingOnly = FormatRejectionReport(View(WriteMetadataBlob(description)));
    ASSERT_EQ(mappingOnly.size(), 2u);
    EXPECT_NE(mappingOnly[0].find("offsets=40/72/5216 readable=0/1/1"), std::string::npos) << mappingOnly[0];
    EXPECT_EQ(mappingOnly[1], "Dolby Vision rejected mapping: colourSpace=0 chroma=0 pivots=4/2/2.");
}

} // namespace
} // namespace SIGWEAVE::TEST
