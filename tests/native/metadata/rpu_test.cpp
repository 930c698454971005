/*
 * Checks which metadata mappings the reshape and compose parsers accept, and what they copy out of
 * them. Each test starts from a lab description, changes a few fields, writes it as a blob and
 * hands that blob to both parsers through Parse. Only a valid compose result goes on to
 * BuildComposerParams, which can still refuse it. The identity mapping is tested apart, from a
 * source read out of a blob.
 */
#include "metadata/metadata_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace SIGWEAVE::TEST {
namespace {

using LAB::DvBlobDescription;
using LAB::TypicalBlobDescription;
using LAB::WriteMetadataBlob;

constexpr std::int64_t kOne = std::int64_t{1} << 23; // 1.0 at the writer's e = 23

// Both results come from the same blob, so a difference between them lies in the parsers' own
// rules and not in the input.
struct ParseOutcome {
    DvRpu reshape;
    DvRpu compose;
};

ParseOutcome Parse(const DvBlobDescription& description) {
    // Kept in a named variable so that the bytes outlive both parser calls, which get only a view
    // of them.
    const std::vector<std::byte> blob = WriteMetadataBlob(description);
    return {ParseReshapeMapping(View(blob)), ParseComposeMapping(View(blob))};
}

// How far a mapping gets: which parser accepts it and whether the composer parameters then build from
// the compose result.
TEST(MappingParsers, DecideTheComposingMode) {
    struct Case {
        const char* name;
        // Edits a fresh typical description, so a case holds just its own deviation and does not
        // depend on the cases before it.
        std::function<void(DvBlobDescription&)> change;
        bool reshape;
        bool compose;
        bool composeBuilds;
    };
    // The compose parser accepts some mappings that its parameters cannot be built from: an
    // order-3 piece, repeated pivots, a last pivot of 1024 and a coefficient of -(2^40) all pass
    // it and fail in BuildComposerParams. The reshape parser refuses these at once. Bad pivot
    // counts and unknown mapping kinds are refused by both parsers.
    const Case cases[] = {
        {"polynomial orders 1 and 2 without residual", [](DvBlobDescription&) {}, true, true, true},
        {"a piece of order 3", [](DvBlobDescription& d) { d.mapping.curves[0].poly_order[1] = 3; }, false,
         true, false},
        {"EL present without residual",
         [](DvBlobDescription& d) {
             d.header.disable_residual_flag = 0;
             d.mapping.nlq[1].vdr_in_max = 12345; // vdr_in_max alone is not a residual
         },
         true, true, true},
        {"EL with nlq_method_idc 1",
         [](DvBlobDescription& d) {
             // The method counts only while the residual is enabled: here both parsers refuse the
             // value 1, while the next case has the same value with the residual disabled and
             // passes.
             d.header.disable_residual_flag = 0;
             d.mapping.nlq_method_idc = 1;
         },
         false, false, false},
        {"residual disabled ignores the NLQ method",
         [](DvBlobDescription& d) {
             d.mapping.nlq_method_idc = 1;
             d.mapping.nlq[0].linear_deadzone_slope = 5;
         },
         true, true, true},
        {"EL with a residual",
         [](DvBlobDescription& d) {
             d.header.disable_residual_flag = 0;
             // A single nonzero threshold in one component is enough to make a residual. The
             // reshape parser then gives up, while the compose path carries it through.
             d.mapping.nlq[2].linear_deadzone_threshold = 1;
         },
         false, true, true},
        {"num_pivots 0", [](DvBlobDescription& d) { d.mapping.curves[1].num_pivots = 0; }, false, false,
         false},
        {"num_pivots 1", [](DvBlobDescription& d) { d.mapping.curves[1].num_pivots = 1; }, false, false,
         false},
        {"num_pivots 10", [](DvBlobDescription& d) { d.mapping.curves[1].num_pivots = 10; }, false, false,
         false},
        {"pivots 0, 512, 512",
         [](DvBlobDescription& d) {
             // The pieces themselves are valid, so the refusal comes from the pivots, which have
             // to rise strictly.
             d.mapping.curves[0] = LAB::PolynomialCurve({0, 512, 512}, {{1, 0, kOne, 0}, {1, 0, kOne, 0}});
         },
         false, true, false},
        {"pivots ending at 1024",
         [](DvBlobDescription& d) {
             // One past 1023, the end of the range that the identity mapping uses as its last
             // pivot.
             d.mapping.curves[2] = LAB::PolynomialCurve({0, 1024}, {{1, 0, kOne, 0}});
         },
         false, true, false},
        {"coefficient 2^40 - 1",
         [](DvBlobDescription& d) { d.mapping.curves[0].poly_coef[0][2] = (std::int64_t{1} << 40) - 1; },
         true, true, true},
        {"coefficient -(2^40)",
         [](DvBlobDescription& d) { d.mapping.curves[0].poly_coef[0][0] = -(std::int64_t{1} << 40); }, false,
         true, false},
        {"unused order-2 coefficient of a linear piece is not checked",
         [](DvBlobDescription& d) { d.mapping.curves[1].poly_coef[0][2] = std::int64_t{1} << 50; }, true,
         true, true},
        {"mapping_idc 2", [](DvBlobDescription& d) { d.mapping.curves[1].mapping_idc[0] = 2; }, false, false,
         false},
        {"pieces of one component differ in mapping_idc",
         [](DvBlobDescription& d) {
             d.mapping.curves[0].mapping_idc[1] = 1;
             // Order 1 is a valid MMR order, which leaves the mix of kinds within one component as
             // the reason for the refusal.
             d.mapping.curves[0].mmr_order[1] = 1;
         },
         false, false, false},
        {"negative NLQ slope read as signed",
         [](DvBlobDescription& d) { d.mapping.nlq[0].linear_deadzone_slope = ~std::uint64_t{0}; }, true,
         false, false},
        {"negative NLQ threshold read as signed",
         [](DvBlobDescription& d) { d.mapping.nlq[2].linear_deadzone_threshold = std::uint64_t{1} << 63; },
         true, false, false},
        {"negative vdr_in_max",
         [](DvBlobDescription& d) { d.mapping.nlq[1].vdr_in_max = std::uint64_t{1} << 63; }, true, false,
         false},
        {"identity ignores the mapping",
         [](DvBlobDescription& d) {
             d.header.ext_mapping_idc_0_4 = 1;
             // Without the identity flag a pivot count of 0 fails both parsers, so passing here
             // shows that the curves are not looked at.
             d.mapping.curves[0].num_pivots = 0;
         },
         true, true, true},
        {"identity refuses an EL residual",
         [](DvBlobDescription& d) {
             d.header.ext_mapping_idc_0_4 = 1;
             d.header.disable_residual_flag = 0;
             // The identity flag does not hide a residual: both parsers refuse, although the
             // compose parser takes one with an ordinary mapping.
             d.mapping.nlq[0].linear_deadzone_slope = 1;
         },
         false, false, false},
        {"a rejected blob reaches no parser", [](DvBlobDescription& d) { d.header.vdr_bit_depth = 10; },
         false, false, false},
    };
    for (const Case& c : cases) {
        DvBlobDescription description = TypicalBlobDescription();
        c.change(description);
        const ParseOutcome outcome = Parse(description);
        EXPECT_EQ(outcome.reshape.valid, c.reshape) << c.name;
        EXPECT_EQ(outcome.compose.valid, c.compose) << c.name;
        if (outcome.reshape.valid) {
            // A residual is never reported by a valid reshape result, because the reshape parser
            // refuses such mappings.
            EXPECT_FALSE(outcome.reshape.el_residual) << c.name;
        }
        DvComposerParams params;
        // The && keeps BuildComposerParams from running on an invalid result, so a refused parse
        // counts as parameters that do not build.
        EXPECT_EQ(outcome.compose.valid && BuildComposerParams(outcome.compose, params), c.composeBuilds)
            << c.name;
    }
}

// The flag needs both conditions. The slope of 3 turns it on while the residual is enabled, and
// disabling the residual clears it again though the slope is still there.
TEST(MappingParsers, ResidualFlagFollowsTheNlqParameters) {
    DvBlobDescription description = TypicalBlobDescription();
    description.header.disable_residual_flag = 0;
    EXPECT_FALSE(Parse(description).compose.el_residual); // EL without residual
    description.mapping.nlq[1].linear_deadzone_slope = 3;
    EXPECT_TRUE(Parse(description).compose.el_residual);
    description.header.disable_residual_flag = 1;
    EXPECT_FALSE(Parse(description).compose.el_residual);
}

TEST(ParseComposeMapping, CopiesMmrPiecesAndNlqSets) {
    const DvBlobDescription description = LAB::DualLayerMmrBlobDescription();
    const ParseOutcome outcome = Parse(description);
    // The residual and the MMR components are beyond the reshape parser, so this blob is usable
    // through the compose path alone.
    EXPECT_FALSE(outcome.reshape.valid);
    ASSERT_TRUE(outcome.compose.valid);
    const DvRpu& rpu = outcome.compose;
    EXPECT_EQ(rpu.coef_log2_denom, 23u);
    EXPECT_TRUE(rpu.el_residual);
    EXPECT_FALSE(rpu.components[0].mmr);
    EXPECT_EQ(rpu.components[0].num_pivots, 3u);
    EXPECT_EQ(rpu.components[0].poly_order[1], 2u);
    for (std::size_t c = 1; c < 3; ++c) {
        const DvRpuComponent& component = rpu.components[c];
        const DvReshapingCurve& curve = description.mapping.curves[c];
        EXPECT_TRUE(component.mmr);
        EXPECT_EQ(component.mmr_pieces[0].order, 3u);
        EXPECT_EQ(component.mmr_pieces[0].constant, kOne / 4);
        for (std::size_t k = 0; k < kDvMmrCoefs; ++k) {
            // The parser flattens the rows of seven coefficients into one array: k = 9 comes from
            // row 1, column 2.
            EXPECT_EQ(component.mmr_pieces[0].coef[k], curve.mmr_coef[0][k / 7][k % 7]) << c << " " << k;
        }
        // At a scale of 2^23 the fractions come out as whole numbers: 1/512 is 16384, 1/2 is
        // 4194304 and 1/1024 is 8192.
        EXPECT_EQ(component.nlq, (DvNlqSet{512, kOne / 512, kOne / 2, kOne / 1024}));
    }
}

TEST(ParseComposeMapping, RejectsMmrOrdersOutsideOneToThree) {
    // The nearest values on either side of the accepted range 1 to 3.
    for (std::uint8_t order : {std::uint8_t{0}, std::uint8_t{4}}) {
        DvBlobDescription description = LAB::DualLayerMmrBlobDescription();
        description.mapping.curves[1].mmr_order[0] = order;
        // Converted to int because a byte would be printed as a character.
        EXPECT_FALSE(Parse(description).compose.valid) << int{order};
    }
}

TEST(MakeIdentityMapping, BuildsOneLinearPiecePerComponent) {
    DvRpuSource source = ReadMetadataBlob(View(WriteMetadataBlob(TypicalBlobDescription())));
    ASSERT_TRUE(source.valid);
    // Changed after reading so that the scale cannot come from the writer's 23: a slope of 1.0
    // must now be 1 << 14, or 16384.
    source.header.coef_log2_denom = 14;
    const DvRpu rpu = MakeIdentityMapping(source);
    ASSERT_TRUE(rpu.valid);
    EXPECT_EQ(rpu.coef_log2_denom, 14u);
    EXPECT_FALSE(rpu.el_residual);
    for (const DvRpuComponent& component : rpu.components) {
        // The whole component is compared, so every field not set here has to keep its default
        // value. The line runs from pivot 0 to 1023 with offset 0 and slope 1.
        DvRpuComponent expected;
        expected.num_pivots = 2;
        expected.pivots[1] = 1023;
        expected.poly_order[0] = 1;
        expected.poly_coef[0] = {0, 1 << 14, 0};
        EXPECT_EQ(component, expected);
    }
}

} // namespace
} // namespace SIGWEAVE::TEST
