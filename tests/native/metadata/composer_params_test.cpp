/*
 * Checks how BuildComposerParams validates a parsed mapping and turns it into lookup tables, and
 * how BuildReshapeLut reduces the polynomial tables to 12 bits. Most tests start from LinearRpu,
 * change one property and call Build, which reports success through a flag that must be read
 * before the tables are trusted. Coefficients are fixed-point numbers in units of 2^-e, a code x
 * stands for x / 1024, and polynomial and residual table entries are in units of 2^-16. Limits
 * come with the largest accepted and smallest refused value where both sides matter.
 */
#include "metadata/metadata_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace SIGWEAVE::TEST {
namespace {

// Stays positive for n up to 62, the largest exponent used here.
constexpr std::int64_t Pow2(unsigned n) {
    return std::int64_t{1} << n;
}

// A valid polynomial mapping at exponent e: every component linear between pivots 0 and 1023.
DvRpu LinearRpu(std::uint32_t e) {
    DvRpu rpu;
    rpu.coef_log2_denom = e;
    for (DvRpuComponent& component : rpu.components) {
        component.num_pivots = 2;
        component.pivots = {0, 1023};
        component.poly_order[0] = 1;
        // Constant 0, slope 1.0, no square term: the result is x / 1024, so code 512 gives 0.5, or
        // 32768 in the table.
        component.poly_coef[0] = {0, Pow2(e), 0};
    }
    // No parser runs on this hand-built mapping, so the flag is set here.
    rpu.valid = true;
    return rpu;
}

// Cb predicted by one MMR piece of the given order with all coefficients `coef`.
void MakeCbMmr(DvRpu& rpu, std::uint32_t order, std::int64_t constant, std::int64_t coef) {
    DvRpuComponent& cb = rpu.components[1];
    cb.mmr = true;
    cb.mmr_pieces[0].order = order;
    cb.mmr_pieces[0].constant = constant;
    // Fills all 21 coefficients, also those the order leaves unused, so that a test can see
    // whether unused ones are dropped.
    cb.mmr_pieces[0].coef.fill(coef);
}

// DvComposerParams is ~30 KB: keep it off the test's stack.
std::unique_ptr<DvComposerParams> Build(const DvRpu& rpu, bool* ok = nullptr) {
    // The parentheses value-initialise the object, so its contents are determinate before the
    // build writes to it.
    auto params = std::make_unique<DvComposerParams>();
    const bool built = BuildComposerParams(rpu, *params);
    // The object is returned even when the build fails, so a caller that reads the tables should
    // ask for the result.
    if (ok != nullptr) {
        *ok = built;
    }
    return params;
}

TEST(BuildComposerParams, IdentityMappingGivesSixtyFourTimesTheCode) {
    // The exponents include both ends of the accepted range, 0 and 32. The coefficients scale with
    // e, so the tables must come out the same each time.
    for (std::uint8_t e : {std::uint8_t{0}, std::uint8_t{12}, std::uint8_t{23}, std::uint8_t{32}}) {
        LAB::DvBlobDescription description = LAB::TypicalBlobDescription();
        description.header.ext_mapping_idc_0_4 = 1;
        description.header.coef_log2_denom = e;
        const DvRpu rpu = ParseReshapeMapping(View(LAB::WriteMetadataBlob(description)));
        ASSERT_TRUE(rpu.valid);
        bool ok = false;
        const auto params = Build(rpu, &ok);
        ASSERT_TRUE(ok) << int{e};
        DvReshapeTables tables;
        ASSERT_TRUE(BuildReshapeLut(*params, tables));
        for (std::size_t c = 0; c < 3; ++c) {
            for (std::int32_t x = 0; x < 1024; ++x) {
                // x / 1024 in units of 2^-16 is exactly 64 · x, at most 65472, so neither rounding
                // nor clamping takes part.
                ASSERT_EQ(params->poly_lut[c][static_cast<std::size_t>(x)], 64 * x)
                    << int{e} << " " << c << " " << x;
                ASSERT_EQ(tables.table[c][static_cast<std::size_t>(x)], 4 * x); // 10-bit code to 12-bit code
            }
        }
    }
}

TEST(BuildComposerParams, ValidatesEverythingBeforeFilling) {
    struct Case {
        const char* name;
        std::function<void(DvRpu&)> change;
        bool ok;
    };
    // Every case starts from a linear mapping at e = 23 without a residual, so 2^(e+1) is 2^24
    // where a case does not change e.
    const Case cases[] = {
        {"linear", [](DvRpu&) {}, true},
        {"e 33", [](DvRpu& r) { r.coef_log2_denom = 33; }, false},
        {"Y predicted by MMR", [](DvRpu& r) { r.components[0].mmr = true; }, false},
        {"e 12 with a residual", [](DvRpu& r) { r.coef_log2_denom = 12, r.el_residual = true; }, false},
        {"e 13 with a residual", [](DvRpu& r) { r.coef_log2_denom = 13, r.el_residual = true; }, true},
        {"e 12 with MMR chroma",
         [](DvRpu& r) {
             // All MMR values are zero and the order is valid, which leaves the exponent as the
             // only reason to refuse. The next case passes with larger values at e = 13.
             r.coef_log2_denom = 12;
             MakeCbMmr(r, 1, 0, 0);
         },
         false},
        {"e 13 with MMR chroma",
         [](DvRpu& r) {
             r.coef_log2_denom = 13;
             MakeCbMmr(r, 3, Pow2(13), Pow2(10));
         },
         true},
        {"num_pivots 1", [](DvRpu& r) { r.components[2].num_pivots = 1; }, false},
        {"num_pivots 10", [](DvRpu& r) { r.components[2].num_pivots = 10; }, false},
        {"pivots not increasing",
         [](DvRpu& r) {
             r.components[0].num_pivots = 3;
             r.components[0].pivots = {0, 512, 512};
             // Gives the second piece a valid order, so only the repeated pivot 512 can cause the
             // refusal: pivots must increase strictly.
             r.components[0].poly_order[1] = 1;
         },
         false},
        {"first pivot 1024",
         [](DvRpu& r) {
             // The second pivot is raised as well to keep the order increasing, so the refusal is
             // about range and not about order.
             r.components[0].pivots = {1024, 1025};
         },
         false},
        {"last pivot 1024",
         [](DvRpu& r) {
             r.components[0].pivots = {0, 1024};
         },
         false},
        {"NLQ offset 1024", [](DvRpu& r) { r.components[1].nlq.offset = 1024; }, false},
        {"NLQ slope -1", [](DvRpu& r) { r.components[1].nlq.slope = -1; }, false},
        {"NLQ threshold -1", [](DvRpu& r) { r.components[1].nlq.threshold = -1; }, false},
        {"vdr_in_max 2^40", [](DvRpu& r) { r.components[1].nlq.vdr_in_max = Pow2(40); }, false},
        {"vdr_in_max 2^40 - 1 without residual",
         [](DvRpu& r) { r.components[1].nlq.vdr_in_max = Pow2(40) - 1; }, true},
        {"vdr_in_max negative", [](DvRpu& r) { r.components[1].nlq.vdr_in_max = -1; }, false},
        {"poly_order 0", [](DvRpu& r) { r.components[0].poly_order[0] = 0; }, false},
        {"poly_order 3", [](DvRpu& r) { r.components[0].poly_order[0] = 3; }, false},
        {"coefficient ±(2^40 - 1)",
         [](DvRpu& r) {
             // Both signs are taken to the largest magnitude allowed, since the limit applies to
             // the absolute value.
             r.components[0].poly_coef[0] = {Pow2(40) - 1, 1 - Pow2(40), 0};
         },
         true},
        {"coefficient 2^40", [](DvRpu& r) { r.components[0].poly_coef[0][1] = Pow2(40); }, false},
        {"order-2 coefficient of a linear piece is not checked",
         [](DvRpu& r) { r.components[0].poly_coef[0][2] = Pow2(62); }, true},
        {"MMR component with three pivots",
         [](DvRpu& r) {
             MakeCbMmr(r, 1, 0, 0);
             r.components[1].num_pivots = 3;
             r.components[1].pivots = {0, 500, 1023};
             // Copies the valid first piece into the second, so the case fails for having more
             // than one piece and not for an empty piece.
             r.components[1].mmr_pieces[1] = r.components[1].mmr_pieces[0];
         },
         false},
        {"MMR order 4", [](DvRpu& r) { MakeCbMmr(r, 4, 0, 0); }, false},
        {"MMR constant 2^40", [](DvRpu& r) { MakeCbMmr(r, 1, Pow2(40), 0); }, false},
        {"MMR coefficient 2^40", [](DvRpu& r) { MakeCbMmr(r, 1, 0, Pow2(40)); }, false},
        {"MMR NLQ value 2^(e+1) - 1",
         [](DvRpu& r) {
             MakeCbMmr(r, 1, 0, 0);
             // An MMR component has a tighter NLQ limit than the 2^40 used elsewhere, and it
             // applies even though no residual is enabled.
             r.components[1].nlq.vdr_in_max = Pow2(24) - 1;
         },
         true},
        {"MMR NLQ value 2^(e+1)",
         [](DvRpu& r) {
             MakeCbMmr(r, 1, 0, 0);
             r.components[1].nlq.threshold = Pow2(24);
         },
         false},
        {"MMR NLQ slope 2^(e+1)",
         [](DvRpu& r) {
             MakeCbMmr(r, 1, 0, 0);
             r.components[1].nlq.slope = Pow2(24);
         },
         false},
        // |constant| · 2^20 starts the bound sum; it must stay below 2^52.
        {"MMR sum just below 2^52", [](DvRpu& r) { MakeCbMmr(r, 3, Pow2(32) - 1, 0); }, true},
        {"MMR sum reaching 2^52", [](DvRpu& r) { MakeCbMmr(r, 3, -Pow2(32), 0); }, false},
        // bound[0] = 1023 · 1024: a coefficient of 2^33 alone makes p exceed 2^52.
        {"MMR term above 2^52", [](DvRpu& r) { MakeCbMmr(r, 1, 0, Pow2(33)); }, false},
        {"MMR coefficients beyond the order are not checked",
         [](DvRpu& r) {
             MakeCbMmr(r, 1, 0, 1);
             // Order 1 uses indices 0 to 6, so index 7 is the first unused one. 2^50 would break
             // the 2^40 limit if it were looked at.
             r.components[1].mmr_pieces[0].coef[7] = Pow2(50);
         },
         true},
        // Residual at most 1.0: e = 23 → ⌈2M / 2^8⌉ <= 65536; e = 13 → 2M · 4 <= 65536.
        {"residual exactly 1.0 at e 23",
         [](DvRpu& r) {
             r.el_residual = true;
             r.components[2].nlq.vdr_in_max = Pow2(23);
         },
         true},
        {"residual above 1.0 at e 23",
         [](DvRpu& r) {
             r.el_residual = true;
             // Rounding up decides this case: 2 · (2^23 + 1) / 2^8 is just over 65536 and becomes
             // 65537. Rounding down would let it through.
             r.components[2].nlq.vdr_in_max = Pow2(23) + 1;
         },
         false},
        {"residual exactly 1.0 at e 13",
         [](DvRpu& r) {
             r.coef_log2_denom = 13;
             r.el_residual = true;
             r.components[0].nlq.vdr_in_max = 8192;
         },
         true},
        {"residual above 1.0 at e 13",
         [](DvRpu& r) {
             r.coef_log2_denom = 13;
             r.el_residual = true;
             // 2 · 8193 · 4 = 65544, above 65536. The limit is tested on vdr_in_max itself,
             // although the slope and threshold are left at their defaults.
             r.components[0].nlq.vdr_in_max = 8193;
         },
         false},
    };
    for (const Case& c : cases) {
        // A fresh mapping for each case keeps one change from leaking into the next.
        DvRpu rpu = LinearRpu(23);
        c.change(rpu);
        bool ok = false;
        Build(rpu, &ok);
        EXPECT_EQ(ok, c.ok) << c.name;
    }
}

TEST(BuildComposerParams, BoundsEachMmrTermByTheLastPivots) {
    // Last pivots a = 1023 (Y), b = 700 (Cb), c = 511 (Cr): the largest value of each of the 21 terms in
    // units of 2^-20 (Y, Cb, Cr, Y·Cb, Y·Cr, Cb·Cr, Y·Cb·Cr, then squares, then cubes).
    const std::int64_t bounds[kDvMmrCoefs] = {1047552, 716800, 523264, 716100, 522753, 357700, 357350,
                                              1046529, 490000, 261121, 489043, 260611, 122021, 121783,
                                              1045506, 334960, 130305, 333980, 129923, 41624,  41503};
    const std::int64_t limit = Pow2(52);
    for (std::size_t k = 0; k < kDvMmrCoefs; ++k) {
        // For the first term this is (2^52 - 1) / 1047552 = 4299165700. Even the smallest bound,
        // 41503, gives about 1.09 · 10^11, below 2^40, so the separate limit on each coefficient
        // never decides the result here.
        const std::int64_t largest = (limit - 1) / bounds[k]; // |coef| · bound[k] must stay below 2^52
        // The refused value is negative and one larger in magnitude, which also shows that the
        // bound is taken on absolute values.
        for (const auto& [coef, ok] : {std::pair{largest, true}, std::pair{-largest - 1, false}}) {
            DvRpu rpu = LinearRpu(23);
            // Different last pivots for the three components give every term its own bound, so a
            // swapped pair of terms would be noticed.
            rpu.components[1].pivots = {0, 700};
            rpu.components[2].pivots = {0, 511};
            MakeCbMmr(rpu, 3, 0, 0);
            // Only one coefficient is nonzero, so the sum consists of this term alone.
            rpu.components[1].mmr_pieces[0].coef[k] = coef;
            bool built = false;
            Build(rpu, &built);
            EXPECT_EQ(built, ok) << "term " << k << " coefficient " << coef;
        }
    }
}

TEST(BuildComposerParams, EvaluatesThePieceOfEachCodeInsideThePivotRange) {
    constexpr std::uint32_t e = 20;
    DvRpu rpu = LinearRpu(e);
    DvRpuComponent& y = rpu.components[0];
    y.num_pivots = 3;
    y.pivots = {100, 512, 900};
    y.poly_order = {1, 2};
    y.poly_coef[0] = {0, Pow2(e), Pow2(e)};               // t (order 1: the x² coefficient is ignored)
    y.poly_coef[1] = {Pow2(e) / 4, 0, Pow2(e)};           // 0.25 + t²
    rpu.components[1].poly_coef[0] = {-Pow2(e), 0, 0};    // below 0: clamps to 0
    rpu.components[2].poly_coef[0] = {2 * Pow2(e), 0, 0}; // above 1: clamps to 65535
    bool ok = false;
    const auto params = Build(rpu, &ok);
    ASSERT_TRUE(ok);
    const auto& lut = params->poly_lut[0];
    // Codes outside the pivot range are evaluated at the nearest pivot, not extrapolated: codes 0
    // to 99 repeat the value at 100.
    EXPECT_EQ(lut[0], 6400);    // below the first pivot: the first piece at 100
    EXPECT_EQ(lut[100], 6400);  // 100 / 1024 · 65536
    EXPECT_EQ(lut[511], 32704); // still the first piece
    // 512 starts the second piece: (0.25 + (512/1024)²) · 65536
    EXPECT_EQ(lut[512], 32768);
    // above the last pivot: the last piece at 900, (0.25 + (900/1024)^2) · 65536 = 66999.6 → clamped
    EXPECT_EQ(lut[1023], 65535);
    // The numerator is in units of 2^-(e+20), because x² carries 2^-20; dividing by 2^(e+4) leaves
    // units of 2^-16. Here that is 16384 + 30625 = 47009, with no remainder.
    EXPECT_EQ(lut[700], (Pow2(e) / 4 * Pow2(20) + 700 * 700 * Pow2(e)) / Pow2(e + 4));
    // The constants -1.0 and 2.0 lie outside the table's range, so the first, a middle and the
    // last code all show the clamped value.
    for (std::size_t x : {0u, 512u, 1023u}) {
        EXPECT_EQ(params->poly_lut[1][x], 0);
        EXPECT_EQ(params->poly_lut[2][x], 65535);
    }
    EXPECT_EQ(params->first_pivot[0], 100);
    EXPECT_EQ(params->last_pivot[0], 900);
    EXPECT_EQ(params->num_pivots[0], 3u);
    // The six entries not listed are zero, so the comparison also requires the unused pivots to be
    // zero.
    EXPECT_EQ(params->pivots[0], (std::array<std::uint16_t, 9>{100, 512, 900}));
}

TEST(BuildComposerParams, DequantisesTheResidualRoundingTowardMinusInfinity) {
    DvRpu rpu = LinearRpu(23);
    rpu.el_residual = true;
    // slope 2^14, threshold 4097, vdr_in_max 2^22 (units of 2^-23); entries are in units of 2^-16,
    // i.e. m / 2^8 with m = (2|d| - 1)·slope + 2·threshold capped at 2·vdr_in_max.
    rpu.components[0].nlq = {512, Pow2(14), Pow2(22), 4097};
    bool ok = false;
    const auto params = Build(rpu, &ok);
    ASSERT_TRUE(ok);
    const auto& lut = params->nlq_lut[0];
    // d is the code minus the offset 512. At d = 0 the result is exactly zero, and the threshold
    // adds nothing.
    EXPECT_EQ(lut[512], 0);
    EXPECT_EQ(lut[513], 96);  // ⌊24578 / 256⌋
    // Rounding is toward minus infinity on both sides, so the table is not symmetric: 24578 / 256
    // = 96.008 gives 96 above the offset and -97 below it.
    EXPECT_EQ(lut[511], -97); // −⌈24578 / 256⌉
    EXPECT_EQ(lut[514], (3 * Pow2(14) + 8194) / 256);
    // Here d = 511, so 1021 · 2^14 + 8194 far exceeds the cap of 2^23, and 2^23 / 2^8 = 32768.
    EXPECT_EQ(lut[1023], 32768); // capped at 2·vdr_in_max
    EXPECT_EQ(lut[0], -32768);
    EXPECT_EQ(params->nlq_lut[1][0], 0); // zero NLQ set: no residual anywhere
    EXPECT_EQ(params->nlq_lut[1][1023], 0);

    // At e = 13 the scale is exact: m · 2^2.
    DvRpu small = LinearRpu(13);
    small.el_residual = true;
    // With offset 0 the code is d itself and no negative entries occur.
    small.components[2].nlq = {0, 16, 8192, 1};
    const auto exact = Build(small, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(exact->nlq_lut[2][0], 0);
    EXPECT_EQ(exact->nlq_lut[2][1], 72); // (16 + 2) · 4
    // 2045 · 16 + 2 = 32722 is capped at 16384, and 16384 · 4 = 65536. That is exactly 1.0, one
    // more than 16 bits can hold.
    EXPECT_EQ(exact->nlq_lut[2][1023], 65536);
    // Below the offset the exact scale keeps the sign of d.
    small.components[1].nlq = {512, 32, 8192, 1};
    const auto centred = Build(small, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(centred->nlq_lut[1][513], 136); // (32 + 2) · 4
    EXPECT_EQ(centred->nlq_lut[1][511], -136);
    EXPECT_EQ(centred->nlq_lut[1][0], -65536);
}

TEST(BuildComposerParams, LeavesNlqTablesZeroWithoutResidual) {
    DvRpu rpu = LinearRpu(23);
    // The same NLQ values that give nonzero entries in the previous test; only the residual flag
    // differs.
    rpu.components[0].nlq = {512, Pow2(14), Pow2(22), 4097};
    const auto params = Build(rpu);
    EXPECT_EQ(params->el_residual, 0);
    for (const auto& table : params->nlq_lut) {
        for (std::int32_t v : table) {
            ASSERT_EQ(v, 0);
        }
    }
}

TEST(BuildComposerParams, CopiesOnlyTheUsedMmrCoefficients) {
    DvRpu rpu = LinearRpu(23);
    MakeCbMmr(rpu, 2, -5, 7); // order 2: the first 14 coefficients are used
    bool ok = false;
    const auto params = Build(rpu, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(params->mmr, (std::array<std::uint8_t, 3>{0, 1, 0}));
    const DvMmrPiece& piece = params->mmr_pieces[1][0];
    EXPECT_EQ(piece.order, 2u);
    EXPECT_EQ(piece.constant, -5);
    for (std::size_t k = 0; k < kDvMmrCoefs; ++k) {
        // Each order adds seven coefficients, so order 2 uses indices 0 to 13. The mapping holds 7
        // in all 21 places, so the zeros show that the rest were not copied.
        EXPECT_EQ(piece.coef[k], k < 14 ? 7 : 0) << k;
    }
    for (std::int32_t v : params->poly_lut[1]) {
        ASSERT_EQ(v, 0); // an MMR component has no polynomial table
    }
    DvReshapeTables tables;
    // One MMR component is enough to refuse the reshape tables, because its polynomial table holds
    // only zeros and would turn every chroma code into 0.
    EXPECT_FALSE(BuildReshapeLut(*params, tables));
}

TEST(BuildComposerParams, AcceptsTheWritersDualLayerStream) {
    // Uses the compose parser because this stream carries a residual, which the reshape parser
    // refuses.
    const DvRpu rpu = ParseComposeMapping(View(LAB::WriteMetadataBlob(LAB::DualLayerMmrBlobDescription())));
    bool ok = false;
    const auto params = Build(rpu, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(params->el_residual, 1);
    EXPECT_EQ(params->mmr, (std::array<std::uint8_t, 3>{0, 1, 1}));
}

TEST(BuildReshapeLut, RoundsAndClampsToTwelveBits) {
    // Fills a table entry by entry without BuildComposerParams, so exact rounding borders can be
    // chosen.
    auto params = std::make_unique<DvComposerParams>();
    // The result is (v + 8) / 16 rounded down: 7 gives 0, 8 gives 1, and 24 is halfway and goes up
    // to 2. 65527 is the last input that reaches 4095 unaided; 65535 would round to 4096 and is
    // clamped.
    const std::pair<std::int32_t, std::uint16_t> cases[] = {{0, 0},  {7, 0},        {8, 1},
                                                            {24, 2}, {65527, 4095}, {65535, 4095}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        params->poly_lut[2][i] = cases[i].first;
    }
    DvReshapeTables tables;
    ASSERT_TRUE(BuildReshapeLut(*params, tables));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(tables.table[2][i], cases[i].second) << cases[i].first;
    }
}

} // namespace
} // namespace SIGWEAVE::TEST
