// One reading of a blob serves both mapping parsers, the DM builder and the rejection report: the
// parsers say why they refused, and everything built from a reading equals what the blob overloads build.
#include "metadata/metadata_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace SIGWEAVE::TEST {
namespace {

using LAB::DvBlobDescription;
using LAB::TypicalBlobDescription;
using LAB::WriteMetadataBlob;

constexpr std::uint64_t kFar = std::numeric_limits<std::uint64_t>::max();

struct RefusalCase {
    const char* name;
    std::function<void(DvBlobDescription&)> change;
    DvMappingRefusal reshape;
    DvMappingRefusal compose;
};

const RefusalCase kRefusalCases[] = {
    {"accepted by both", [](DvBlobDescription&) {}, DvMappingRefusal::None, DvMappingRefusal::None},
    {"shorter than the root", [](DvBlobDescription& d) { d.layout.total_size = 47; },
     DvMappingRefusal::NoRoot, DvMappingRefusal::NoRoot},
    {"header inside the root", [](DvBlobDescription& d) { d.layout.root_header_offset = 40; },
     DvMappingRefusal::HeaderUnreadable, DvMappingRefusal::HeaderUnreadable},
    {"mapping beyond the blob", [](DvBlobDescription& d) { d.layout.root_mapping_offset = kFar; },
     DvMappingRefusal::MappingUnreadable, DvMappingRefusal::MappingUnreadable},
    // A readable but refused header wins over a mapping that is refused as well: the rules run in order.
    {"8-bit base layer",
     [](DvBlobDescription& d) {
         d.header.bl_bit_depth = 8;
         d.mapping.mapping_chroma_format_idc = 1;
     },
     DvMappingRefusal::HeaderRefused, DvMappingRefusal::HeaderRefused},
    {"ext_mapping_idc_5_7 of 8", [](DvBlobDescription& d) { d.header.ext_mapping_idc_5_7 = 8; },
     DvMappingRefusal::HeaderRefused, DvMappingRefusal::HeaderRefused},
    {"mapping chroma format 1", [](DvBlobDescription& d) { d.mapping.mapping_chroma_format_idc = 1; },
     DvMappingRefusal::MappingFormatRefused, DvMappingRefusal::MappingFormatRefused},
    {"a residual",
     [](DvBlobDescription& d) {
         d.header.disable_residual_flag = 0;
         d.mapping.nlq[0] = LAB::NlqRecord(0, 1023, 5, 0);
     },
     DvMappingRefusal::ResidualRefused, DvMappingRefusal::None},
    {"NLQ method 1 with the residual enabled",
     [](DvBlobDescription& d) {
         d.header.disable_residual_flag = 0;
         d.mapping.nlq_method_idc = 1;
     },
     DvMappingRefusal::ResidualRefused, DvMappingRefusal::ResidualRefused},
    {"identity mapping with a residual",
     [](DvBlobDescription& d) {
         d.header.ext_mapping_idc_0_4 = 1;
         d.header.disable_residual_flag = 0;
         d.mapping.nlq[2] = LAB::NlqRecord(0, 1023, 0, 7);
     },
     DvMappingRefusal::ResidualRefused, DvMappingRefusal::ResidualRefused},
    {"a piece of order 3", [](DvBlobDescription& d) { d.mapping.curves[0].poly_order[1] = 3; },
     DvMappingRefusal::CurveRefused, DvMappingRefusal::None},
    {"pivots not increasing", [](DvBlobDescription& d) { d.mapping.curves[1].pivots[1] = 0; },
     DvMappingRefusal::CurveRefused, DvMappingRefusal::None},
    {"mapping_idc 2", [](DvBlobDescription& d) { d.mapping.curves[2].mapping_idc[0] = 2; },
     DvMappingRefusal::CurveRefused, DvMappingRefusal::CurveRefused},
    {"negative NLQ vdr_in_max",
     [](DvBlobDescription& d) { d.mapping.nlq[1].vdr_in_max = std::uint64_t{1} << 63; },
     DvMappingRefusal::None, DvMappingRefusal::NlqRefused},
};

TEST(BlobReading, ParsersSayWhyTheyRefused) {
    for (const RefusalCase& c : kRefusalCases) {
        SCOPED_TRACE(c.name);
        DvBlobDescription description = TypicalBlobDescription();
        c.change(description);
        const std::vector<std::byte> blob = WriteMetadataBlob(description);
        const DvBlobReading reading = ReadBlobRegions(View(blob));
        const DvRpu reshape = ParseReshapeMapping(reading);
        const DvRpu compose = ParseComposeMapping(reading);
        EXPECT_EQ(reshape.refusal, c.reshape);
        EXPECT_EQ(reshape.valid, c.reshape == DvMappingRefusal::None);
        EXPECT_EQ(compose.refusal, c.compose);
        EXPECT_EQ(compose.valid, c.compose == DvMappingRefusal::None);
        // The overloads on the blob read it themselves and reach the same result.
        EXPECT_EQ(ParseReshapeMapping(View(blob)), reshape);
        EXPECT_EQ(ParseComposeMapping(View(blob)), compose);
        EXPECT_EQ(ReadMetadataBlob(reading).valid, CheckRpuSource(reading) == DvMappingRefusal::None);
    }
}

// The report and the DM bytes built from a reading are the ones built from the blob itself, for blobs
// with every region readable, with some regions unreadable and without a root.
TEST(BlobReading, ReportAndDmBytesMatchTheBlobOverloads) {
    for (const RefusalCase& c : kRefusalCases) {
        SCOPED_TRACE(c.name);
        DvBlobDescription description = TypicalBlobDescription();
        c.change(description);
        const std::vector<std::byte> blob = WriteMetadataBlob(description);
        const DvBlobReading reading = ReadBlobRegions(View(blob));
        EXPECT_EQ(FormatRejectionReport(reading), FormatRejectionReport(View(blob)));
        for (std::uint32_t mode = 0; mode <= kUpgradeByReferencePeak; ++mode) {
            const DvDmMetadata fromReading = BuildDmMetadata(reading, mode, 4000);
            const DvDmMetadata fromBlob = BuildDmMetadata(View(blob), mode, 4000);
            ASSERT_EQ(fromReading.valid, fromBlob.valid) << mode;
            EXPECT_EQ(Hex(fromReading.bytes.Span()), Hex(fromBlob.bytes.Span())) << mode;
            EXPECT_EQ(fromReading.added_v4_blocks, fromBlob.added_v4_blocks) << mode;
        }
    }
}

TEST(BlobReading, HoldsOnlyTheRegionsTheBoundsRuleAdmits) {
    DvBlobDescription description = TypicalBlobDescription();
    const LAB::DvBlobPlacement placement = LAB::PlanMetadataBlob(description);
    // The blob ends one byte into the mapping: root and header are read, the mapping is not.
    description.layout.total_size = placement.mapping + kDataMappingSize - 1;
    const std::vector<std::byte> blob = WriteMetadataBlob(description);
    const DvBlobReading reading = ReadBlobRegions(View(blob));
    ASSERT_TRUE(reading.root.has_value());
    ASSERT_TRUE(reading.header.has_value());
    EXPECT_EQ(*reading.header, description.header);
    EXPECT_FALSE(reading.mapping.has_value());
    EXPECT_EQ(CheckRpuSource(reading), DvMappingRefusal::MappingUnreadable);

    const DvBlobReading none = ReadBlobRegions({});
    EXPECT_FALSE(none.root || none.header || none.mapping);
    EXPECT_EQ(FormatRejectionReport(none), FormatRejectionReport(nullptr, 0));
}

} // namespace
} // namespace SIGWEAVE::TEST
