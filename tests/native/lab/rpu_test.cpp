// The lab's RPU parser against its writer: round trips of every part of the syntax, the refusals with
// their reasons (CRC, truncation, fields out of range, unsupported features), no state left by a failed
// parse, the blob made from an RPU as the library reads it, and the parser under random damage.
#include "lab/media/hevc_nal.h"
#include "lab/rpu/bit_reader.h"
#include "lab/rpu/rpu_blob.h"
#include "lab/rpu/rpu_parser.h"
#include "lab/rpu/testing/rpu_writer.h"
#include "sigweave/metadata/metadata.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

namespace SIGWEAVE::LAB {
namespace {

// The reader's bound is the last bit of its bytes: a read that needs one bit more fails, and stays
// failed; Exp-Golomb codes of up to 32 leading zeros are read, longer ones fail.
TEST(BitReaderTest, ReadsUpToTheLastBitAndNotOneBeyond) {
    const uint8_t bytes[] = {0xA5, 0x0F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0xFF};
    {
        // The two bytes are 1010 0101 0000 1111. Their first 15 bits are 0xA50F >> 1 = 0x5287,
        // which leaves the final 1 as the last bit that can be read. The read after it returns 0,
        // and Ok() is what tells that 0 from a real one.
        CDvBitReader in(std::span(bytes, 2));
        EXPECT_EQ(in.Bits(15), 0x5287u);
        EXPECT_EQ(in.Left(), 1u);
        EXPECT_EQ(in.Bits(1), 1u);
        EXPECT_TRUE(in.Ok());
        EXPECT_EQ(in.Bits(1), 0u);
        EXPECT_FALSE(in.Ok());
        EXPECT_EQ(in.Left(), 0u);
    }
    {
        CDvBitReader in(std::span(bytes, 2));
        in.Skip(15);
        EXPECT_EQ(in.Ue(), 0u); // the single bit "1"
        EXPECT_TRUE(in.Ok());
        // With two bits left, two one-bit codes fit and the third read finds nothing. The value is
        // 0 in all three cases, so the failure shows in Ok() alone.
        CDvBitReader short1(std::span(bytes, 2));
        short1.Skip(14);
        EXPECT_EQ(short1.Ue(), 0u); // "11": 0, then 1 more bit left
        EXPECT_EQ(short1.Ue(), 0u);
        EXPECT_TRUE(short1.Ok());
        EXPECT_EQ(short1.Ue(), 0u);
        EXPECT_FALSE(short1.Ok());
    }
    {
        // 32 zeros, a one, 32 bits: 2^32 - 1 + 0. One zero more is a code too long.
        const uint8_t widest[] = {0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00};
        CDvBitReader in(widest);
        EXPECT_EQ(in.Ue(), 0xFFFFFFFFu);
        EXPECT_TRUE(in.Ok());
        // 0x40 after four zero bytes puts 33 zeros before the one. The whole code would need 33 +
        // 1 + 33 = 67 bits and the array holds 80, so the refusal comes from the length of the
        // code and not from the end of the data.
        const uint8_t tooLong[] = {0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00};
        CDvBitReader longer(tooLong);
        EXPECT_EQ(longer.Ue(), 0u);
        EXPECT_FALSE(longer.Ok());
    }
    {
        CDvBitReader in(std::span(bytes, 2));
        EXPECT_EQ(in.S(4), -6); // 1010
        EXPECT_EQ(in.Se(), 1);  // 010: code 1
        EXPECT_EQ(in.Se(), 0);  // 1: code 0
        EXPECT_EQ(in.Se(), 0);  // 0000 1 then four bits, of which three are left
        EXPECT_FALSE(in.Ok());
    }
}

// The RPU as the parser gives it back (the CRC it read is the writer's).
DvRpuFrame Parsed(const DvRpuFrame& rpu, CDvRpuParser& parser) {
    // The parser belongs to the caller, since it remembers mappings from one RPU to the next. A
    // refusal is recorded here and an empty frame returned, so the caller's comparison can still
    // run without reading an absent result.
    const DvRpuParseResult result = parser.ParseNal(WriteRpuNal(rpu));
    EXPECT_TRUE(result.frame) << result.error;
    if (!result.frame) {
        return {};
    }
    DvRpuFrame frame = *result.frame;
    frame.crc = 0;
    return frame;
}

// A block as the parser reads it back: the writer's natural length made explicit.
DvRpuExtBlock WithLength(DvRpuExtBlock block) {
    // The parser fills in the length it read from the stream, and frames are compared whole, so an
    // expected block without its length would differ from the parsed one.
    block.length = NaturalExtLength(block);
    return block;
}

// The frame is made by a function, so it is built when the test runs and not while the table is
// initialised. PrintTo makes gtest show the case name instead of the raw bytes of the object.
struct RoundTripCase {
    const char* name;
    std::function<DvRpuFrame()> make;
    friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }
};

// Replaces the extensions of the given RPU instead of adding to them. Each block gets its natural
// length, so blocks whose length must differ cannot go through here.
DvRpuFrame WithBlocks(DvRpuFrame rpu, std::vector<DvRpuExtBlock> blocks) {
    for (DvRpuExtBlock& block : blocks) {
        block = WithLength(block);
    }
    rpu.extensions = std::move(blocks);
    return rpu;
}

DvRpuExtBlock Level8(uint16_t midContrast, uint16_t clipTrim, uint8_t saturation, uint8_t hue) {
    DvRpuExtBlock block = RpuExtBlock(2, 8);
    DvExtLevel8& l8 = block.record.level8;
    // The record is filled by position, with six different values from 2048 to 2053, so that two
    // fields swapped by the parser or the writer would show. The two vector fields start as zeros
    // and get one non-zero element each.
    l8 = {1, 2048, 2049, 2050, 2051, 2052, 2053, midContrast, clipTrim, {}, {}};
    l8.saturation_vector_field[5] = saturation;
    l8.hue_vector_field[0] = hue;
    return block;
}

// Numerators over the common denominator kPrimariesDenominator. White stands first in this struct
// but last in the DM bytes, as SecondGroupPrimariesReachTheDmBytes checks.
DvPrimaries P3Primaries() {
    const auto q = [](int32_t n) { return DvRational{n, kPrimariesDenominator}; };
    // DCI-P3 with D65 white.
    return {.white_x = q(10246),
            .white_y = q(10780),
            .red_x = q(22282),
            .red_y = q(10486),
            .green_x = q(8683),
            .green_y = q(22609),
            .blue_x = q(4915),
            .blue_y = q(1966)};
}

// The fuzz test takes seeds from this table by position (entries 3, 4 and 6), so new cases belong
// at the end; one inserted earlier would silently change those seeds.
const RoundTripCase kRoundTrips[] = {
    {"Profile81", [] { return Profile81Rpu(); }},
    {"Profile7MmrAndNlq", [] { return Profile7Rpu(); }},
    {"FirstGroupLevels",
     [] {
         DvRpuExtBlock l4 = RpuExtBlock(1, 4);
         l4.record.level4 = {2000, 1023};
         DvRpuExtBlock l255 = RpuExtBlock(1, 255);
         l255.record.level255 = {1, 2, {3, 4, 5, 6}};
         return WithBlocks(Profile81Rpu(),
                           {RpuLevel1(0, 4095, 2048), RpuLevel2(2851, -4096), l4,
                            RpuLevel5(8191, 1, 280, 280), RpuLevel6(4000, 50, 1000, 400), l255});
     }},
    {"SecondGroupLevels",
     [] {
         DvRpuExtBlock l3 = RpuExtBlock(2, 3);
         l3.record.level3 = {2048, 2049, 4095};
         // Levels 9 and 10 come in two forms each: with a primary index of 2 and no primaries set,
         // and with index 255 and the primaries spelled out. Both forms must survive the round
         // trip.
         DvRpuExtBlock l9 = RpuExtBlock(2, 9);
         l9.record.level9.source_primary_index = 2;
         DvRpuExtBlock l9p = RpuExtBlock(2, 9);
         l9p.record.level9 = {255, P3Primaries()};
         DvRpuExtBlock l10 = RpuExtBlock(2, 10);
         l10.record.level10 = {3, 2081, 62, 2, {}};
         DvRpuExtBlock l10p = RpuExtBlock(2, 10);
         l10p.record.level10 = {4, 3079, 0, 255, P3Primaries()};
         DvRpuExtBlock l11 = RpuExtBlock(2, 11);
         l11.record.level11 = {4, 15, 1};
         // The block has a level11 part of its own beside the one in its record. This block fills
         // both, while l11bare leaves the block's part at its defaults.
         l11.level11 = {3, 2, 1, 0, 3, 1};
         DvRpuExtBlock l11bare = RpuExtBlock(2, 11);
         l11bare.record.level11 = {1, 0, 0};
         return WithBlocks(Profile81Rpu(), {RpuLevel1(7, 3079, 1200), l3, l9, l9p, l10, l10p, l11, l11bare,
                                            RpuLevel254(0, 2)});
     }},
    {"Level8OptionalFields",
     [] {
         // The first block has all four varied values at zero and each of the others sets exactly
         // one: 7, 9, 3 and 5 in turn. A value that is dropped or read into the wrong field
         // therefore shows up in its own block.
         return WithBlocks(Profile81Rpu(), {Level8(0, 0, 0, 0), Level8(7, 0, 0, 0), Level8(0, 9, 0, 0),
                                            Level8(0, 0, 3, 0), Level8(0, 0, 0, 5)});
     }},
    {"UnknownLevelsKeepTheirLength",
     [] {
         DvRpuFrame rpu = Profile81Rpu();
         // The lengths of 3 and 9 bytes are set by hand, and WithLength is applied to the known
         // levels alone, because an unknown level must come back with the length it was given.
         DvRpuExtBlock unknown1 = RpuExtBlock(1, 7);
         unknown1.known = false;
         unknown1.length = 3;
         DvRpuExtBlock unknown2 = RpuExtBlock(2, 200);
         unknown2.known = false;
         unknown2.length = 9;
         rpu.extensions = {WithLength(RpuLevel1(1, 2, 3)), unknown1, unknown2, WithLength(RpuLevel254(0, 2))};
         return rpu;
     }},
    {"FloatCoefficients",
     [] {
         DvRpuFrame rpu = Profile7Rpu();
         rpu.header.coef_data_type = 1;
         // Going from 23 to 32 fraction bits multiplies each numerator by 2^9 = 512 so that its
         // value stays the same: 2^23 over 2^23 becomes 2^32 over 2^32, still 1.
         rpu.header.coef_log2_denom = 32;
         for (DvReshapingCurve& curve : rpu.mapping.curves) {
             for (auto& piece : curve.poly_coef) {
                 for (int64_t& c : piece) {
                     c *= 512; // e 23 -> 32: every value stays a float exactly
                 }
             }
             curve.mmr_constant[0] *= 512;
             for (auto& order : curve.mmr_coef[0]) {
                 for (int64_t& c : order) {
                     c *= 512;
                 }
             }
         }
         // The same factor as above, written as a shift by 9. Leaving these fields out would make
         // them 512 times smaller under the new denominator.
         for (DvNlqRecord& nlq : rpu.mapping.nlq) {
             nlq.vdr_in_max <<= 9;
             nlq.linear_deadzone_slope <<= 9;
             nlq.linear_deadzone_threshold <<= 9;
         }
         return rpu;
     }},
    {"WidestFixedPoint",
     [] {
         DvRpuFrame rpu = Profile7Rpu();
         rpu.header.coef_log2_denom = 32;
         // The ends of the 64-bit range at 32 fraction bits: the minimum is -2^31 exactly, and the
         // maximum is 2^32 - 1 in the fraction under an integer part of 2^31 - 1. The -1 is the
         // smallest step below zero, where a sign lost between integer and fraction would show.
         rpu.mapping.curves[0].poly_coef[0] = {std::numeric_limits<int64_t>::min(), (int64_t{1} << 33) + 1,
                                               -1};
         rpu.mapping.curves[0].poly_coef[1] = {std::numeric_limits<int64_t>::max(),
                                               -(int64_t{1} << 40) - 12345, 0};
         // 2^40 + 3 is 256 and 3/2^32, so both the integer part and the lowest fraction bits have
         // to be kept.
         rpu.mapping.nlq[2].vdr_in_max = (uint64_t{1} << 40) + 3;
         return rpu;
     }},
    {"NoFractionBits",
     [] {
         DvRpuFrame rpu = Profile81Rpu();
         // With a denominator of 2^0 the coefficients are plain integers, and -3 checks that the
         // sign survives when there is no fraction to read.
         rpu.header.coef_log2_denom = 0;
         rpu.mapping.curves[1].poly_coef[0] = {-3, 1, 0};
         return rpu;
     }},
    {"EightBitBaseLayerAndExtMapping",
     [] {
         DvRpuFrame rpu = Profile81Rpu();
         rpu.header.bl_bit_depth = 8;
         rpu.header.el_bit_depth = 16;
         rpu.header.vdr_bit_depth = 16;
         rpu.header.ext_mapping_idc_0_4 = 1;
         rpu.header.ext_mapping_idc_5_7 = 7;
         // The last pivots are 255, the largest 8-bit value, to match bl_bit_depth 8.
         rpu.mapping.curves[0].pivots = {0, 100, 255};
         rpu.mapping.curves[1].pivots[1] = 255;
         rpu.mapping.curves[2].pivots[1] = 255;
         return rpu;
     }},
    {"EveryHeaderField",
     [] {
         DvRpuFrame rpu = Profile7Rpu();
         DvRpuDataHeader& h = rpu.header;
         // 0xFF is the last value before the 0x100 that the UnsupportedRpuFormat case expects to
         // be refused.
         h.rpu_format = 0xFF;
         h.vdr_rpu_profile = 1;
         h.vdr_rpu_level = 15;
         h.chroma_resampling_explicit_filter_flag = 1;
         h.vdr_rpu_normalized_idc = 3;
         h.bl_video_full_range_flag = 1;
         h.spatial_resampling_filter_flag = 1;
         rpu.mapping.vdr_rpu_id = 15;
         rpu.mapping.mapping_color_space = 2;
         rpu.mapping.mapping_chroma_format_idc = 1;
         rpu.mapping.num_x_partitions = 4;
         // 70000 does not fit in 16 bits, so a count narrowed on the way would come back as 4464.
         rpu.mapping.num_y_partitions = 70000;
         rpu.mapping.nlq_pivots = {64, 940};
         rpu.colour->affected_dm_metadata_id = 15;
         rpu.colour->current_dm_metadata_id = 3;
         rpu.colour->scene_refresh_flag = 1;
         // Values with the top bit set have to come back as unsigned numbers; treated as signed
         // 32-bit values, 0xFFFFFFFF would turn into -1.
         rpu.colour->ycc_to_rgb_offset = {0xFFFFFFFFu, 1, 0x80000000u};
         rpu.colour->signal_eotf_param2 = 0xDEADBEEF;
         rpu.colour->source_diagonal = 1023;
         return rpu;
     }},
    {"NoDmMetadata",
     [] {
         DvRpuFrame rpu = Profile81Rpu();
         // An RPU without colour metadata must come back with that part absent, not filled with
         // defaults.
         rpu.colour.reset();
         return rpu;
     }},
    {"NinePivotsOfBothKinds",
     [] {
         DvRpuFrame rpu = Profile7Rpu();
         DvReshapingCurve& y = rpu.mapping.curves[0];
         // Nine pivots bound eight pieces. Steps of 127 end at 8 * 127 = 1016, which still fits in
         // 10 bits.
         y.num_pivots = 9;
         for (size_t i = 0; i < 9; ++i) {
             y.pivots[i] = static_cast<uint16_t>(i * 127);
         }
         for (size_t p = 0; p < 8; ++p) {
             y.mapping_idc[p] = 0;
             // The order alternates between 1 and 2, and the third coefficient is 77 just where
             // the order is 2. A first-order piece has no second-degree term, so a non-zero value
             // there could not come back.
             y.poly_order[p] = static_cast<uint8_t>(1 + p % 2);
             y.poly_coef[p] = {static_cast<int64_t>(p) * -1000, 8388608, p % 2 == 1 ? 77 : 0};
         }
         DvReshapingCurve& cb = rpu.mapping.curves[1];
         // Three pivots give two pieces. The second is an MMR piece of order 1, whose seven
         // coefficients alternate in sign so that a shifted or unsigned read shows.
         cb.num_pivots = 3;
         cb.pivots = {0, 500, 1023};
         cb.mmr_order[1] = 1;
         cb.mmr_coef[1][0] = {1, -2, 3, -4, 5, -6, 7};
         cb.mapping_idc[1] = 1;
         return rpu;
     }},
};

class RpuRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RpuRoundTrip, ParserReadsBackWhatTheWriterWrote) {
    const DvRpuFrame rpu = GetParam().make();
    CDvRpuParser parser;
    EXPECT_EQ(Parsed(rpu, parser), rpu);
}

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, RpuRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(RpuParserTest, EmulationPreventionIsRemovedAndTrailingZerosIgnored) {
    const DvRpuFrame rpu = Profile81Rpu(); // its zero offsets and eotf parameters need escaping
    const std::vector<uint8_t> rbsp = WriteRpuRbsp(rpu);
    std::vector<uint8_t> nal = WriteRpuNal(rpu);
    // Without escapes the NAL unit is its two header bytes plus the RBSP; anything longer proves
    // that at least one emulation-prevention byte was inserted and that the parser has something
    // to remove.
    ASSERT_GT(nal.size(), rbsp.size() + 2) << "no emulation-prevention byte was needed";
    for (size_t i = 2; i + 2 < nal.size(); ++i) {
        ASSERT_FALSE(nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] <= 2) << "a start code inside the NAL unit";
    }
    // Zero bytes after the terminator may follow a NAL unit in a byte stream. The parser has to
    // step back over them, or it would take a zero for the terminator.
    nal.insert(nal.end(), {0, 0});
    CDvRpuParser parser;
    const DvRpuParseResult result = parser.ParseNal(nal);
    ASSERT_TRUE(result.frame) << result.error;
    EXPECT_EQ(result.frame->mapping, rpu.mapping);
}

TEST(RpuParserTest, ReuseOfAnEarlierMappingAndNoStateFromAFailedParse) {
    CDvRpuParser parser;
    // This mapping is stored under id 2. The failed parse below tries to replace it, and the reuse
    // after that shows which of the two the parser kept.
    DvRpuFrame first = Profile81Rpu();
    first.mapping.vdr_rpu_id = 2;
    ASSERT_TRUE(parser.ParseNal(WriteRpuNal(first)).frame);

    // A second RPU for id 2 with another mapping, cut inside its colour metadata (CRC still correct).
    DvRpuFrame other = Profile7Rpu();
    other.mapping.vdr_rpu_id = 2;
    std::vector<uint8_t> rbsp = WriteRpuRbsp(other);
    std::vector<uint8_t> payload(rbsp.begin() + 1, rbsp.end() - 5);
    // The cut lands in the colour metadata, after the mapping has been read whole. A parser that
    // stored the mapping before the rest had passed would now hold the Profile 7 one under id 2.
    payload.resize(payload.size() - 40);
    std::vector<uint8_t> cut = {kDvRpuPrefix};
    cut.insert(cut.end(), payload.begin(), payload.end());
    const uint32_t crc = Crc32Mpeg2(payload);
    cut.insert(cut.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc), 0x80});
    const DvRpuParseResult failed = parser.ParseRbsp(cut);
    ASSERT_FALSE(failed.frame);
    EXPECT_NE(failed.error.find("ends inside its colour metadata"), std::string::npos) << failed.error;

    DvRpuFrame reuse = Profile81Rpu();
    reuse.use_prev_vdr_rpu = true;
    reuse.prev_vdr_rpu_id = 2;
    const DvRpuParseResult result = parser.ParseNal(WriteRpuNal(reuse));
    ASSERT_TRUE(result.frame) << result.error;
    EXPECT_EQ(result.frame->mapping, first.mapping);

    reuse.prev_vdr_rpu_id = 5;
    const DvRpuParseResult unknown = parser.ParseNal(WriteRpuNal(reuse));
    EXPECT_FALSE(unknown.frame);
    EXPECT_NE(unknown.error.find("reuses mapping 5, which no earlier RPU defined"), std::string::npos);
    // Id 2 was accepted a moment ago, so the refusal after Reset() shows that the stored mappings
    // are gone.
    parser.Reset();
    reuse.prev_vdr_rpu_id = 2;
    EXPECT_FALSE(parser.ParseNal(WriteRpuNal(reuse)).frame);
}

// The payload re-framed with a correct CRC, so that the syntax itself is what fails.
std::vector<uint8_t> Reframed(std::vector<uint8_t> payload) {
    std::vector<uint8_t> rbsp = {kDvRpuPrefix};
    rbsp.insert(rbsp.end(), payload.begin(), payload.end());
    const uint32_t crc = Crc32Mpeg2(payload);
    // The CRC covers the payload without the prefix and is stored with its high byte first,
    // followed by the terminator 0x80.
    rbsp.insert(rbsp.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc), 0x80});
    return rbsp;
}

std::vector<uint8_t> PayloadOf(const DvRpuFrame& rpu) {
    const std::vector<uint8_t> rbsp = WriteRpuRbsp(rpu);
    // Drops the prefix byte at the front and five bytes at the end, four of CRC and the
    // terminator. Reframed puts the same parts back, so an unchanged payload gives the original
    // RBSP again.
    return {rbsp.begin() + 1, rbsp.end() - 5};
}

struct RefusalCase {
    const char* name;
    std::function<std::vector<uint8_t>()> nal; // a whole NAL unit
    // A part of the expected message, searched for anywhere in the parser's error, so the wording
    // around it may change.
    const char* error;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<uint8_t> Nal(const std::vector<uint8_t>& rbsp) {
    // The two HEVC header bytes: the type sits above the lowest bit of the first, and 1 in the
    // second means layer 0 and the lowest temporal layer. The RBSP is escaped after any damage was
    // done to it, so the damage reaches the parser unchanged.
    std::vector<uint8_t> nal = {kDvRpuNalType << 1, 1};
    const std::vector<uint8_t> escaped = AddEmulationPrevention(rbsp);
    nal.insert(nal.end(), escaped.begin(), escaped.end());
    return nal;
}

// The writer puts out-of-range values on the wire and computes a matching CRC, so what refuses
// these RPUs is the parser's check of the field itself.
template <class Change>
std::vector<uint8_t> Changed(Change change, DvRpuFrame rpu = Profile81Rpu()) {
    change(rpu);
    return WriteRpuNal(rpu);
}

const RefusalCase kRefusals[] = {
    {"CrcBitFlipped", [] { return WriteRpuNal(Profile81Rpu(), {.crcXor = 1}); }, "CRC mismatch"},
    {"PayloadBitFlipped",
     [] {
         std::vector<uint8_t> rbsp = WriteRpuRbsp(Profile7Rpu());
         // Byte 20 lies in the payload and the CRC is left as it was, so the stored and the
         // computed values no longer agree.
         rbsp[20] ^= 0x10;
         return Nal(rbsp);
     },
     "CRC mismatch"},
    {"NoTerminator",
     [] {
         std::vector<uint8_t> rbsp = WriteRpuRbsp(Profile81Rpu());
         rbsp.back() = 0x81;
         return Nal(rbsp);
     },
     "terminator byte 0x80"},
    {"CutBeforeItsEnd",
     [] {
         std::vector<uint8_t> nal = WriteRpuNal(Profile81Rpu());
         // Half of the NAL unit no longer ends in 0x80, and the expected message shows that the
         // terminator is checked before the CRC.
         nal.resize(nal.size() / 2);
         return nal;
     },
     "terminator byte 0x80"},
    {"OnlyPrefixAndTerminator",
     [] {
         return Nal({kDvRpuPrefix, 0x80});
     },
     "too short for its CRC"},
    {"NotAnRpuNal",
     [] {
         std::vector<uint8_t> nal = WriteRpuNal(Profile81Rpu());
         nal[0] = 63 << 1;
         return nal;
     },
     "NAL unit type 63 is not an RPU"},
    {"WrongPrefix",
     [] {
         std::vector<uint8_t> rbsp = WriteRpuRbsp(Profile81Rpu());
         rbsp[0] = 0x18;
         return Nal(rbsp);
     },
     "does not start with 0x19 (0x18)"},
    {"TruncatedInTheMapping",
     [] {
         std::vector<uint8_t> payload = PayloadOf(Profile7Rpu());
         // Twelve bytes reach into the mapping of this RPU but not to its end. The new CRC lets
         // the parser get that far instead of stopping at a mismatch.
         payload.resize(12);
         return Nal(Reframed(payload));
     },
     "ends inside its mapping"},
    {"TruncatedInTheExtensionBlocks",
     [] {
         DvRpuFrame rpu = Profile81Rpu();
         rpu.extensions = {RpuLevel1(1, 2, 3), RpuLevel2(2081, 0)};
         std::vector<uint8_t> payload = PayloadOf(rpu);
         payload.resize(payload.size() - 8);
         return Nal(Reframed(payload));
     },
     "runs past the end of the RPU"},
    {"RpuType", [] { return Changed([](DvRpuFrame& r) { r.header.rpu_type = 3; }); }, "rpu_type 3 is not 2"},
    {"UnsupportedRpuFormat", [] { return Changed([](DvRpuFrame& r) { r.header.rpu_format = 0x100; }); },
     "rpu_format 0x100 is not supported"},
    {"CoefLog2Denom", [] { return Changed([](DvRpuFrame& r) { r.header.coef_log2_denom = 33; }); },
     "coef_log2_denom 33 is above 32"},
    {"CoefDataType", [] { return Changed([](DvRpuFrame& r) { r.header.coef_data_type = 2; }); },
     "coef_data_type 2 is above 1"},
    {"BitDepth", [] { return Changed([](DvRpuFrame& r) { r.header.vdr_bit_depth = 17; }); },
     "vdr_bit_depth_minus8 9 is above 8"},
    {"DmCompression", [] { return Changed([](DvRpuFrame& r) { r.dm_compression = 1; }); },
     "dm compression 1 is not supported"},
    {"NlqMethod", [] { return Changed([](DvRpuFrame& r) { r.mapping.nlq_method_idc = 1; }, Profile7Rpu()); },
     "NLQ method 1 is not supported"},
    {"PivotBeyond16Bits",
     [] {
         return Changed([](DvRpuFrame& r) {
             r.header.bl_bit_depth = 16;
             // Pivots are coded as differences. 100 - 65000 wraps in 16 bits to 636, and adding
             // that to 65000 gives 65636, which the parser must refuse and not wrap back to 100.
             r.mapping.curves[0].pivots = {65000, 100, 940}; // the delta wraps to 636
         });
     },
     "pivot 65636 is above 65535"},
    {"DmId", [] { return Changed([](DvRpuFrame& r) { r.colour->current_dm_metadata_id = 16; }); },
     "current_dm_metadata_id 16 is above 15"},
    {"BlockShorterThanItsFields",
     [] {
         return Changed([](DvRpuFrame& r) {
             DvRpuExtBlock l1 = RpuLevel1(1, 2, 3);
             // A length set by hand is written as it stands, so the block claims four bytes, fewer
             // than the level 1 fields take.
             l1.length = 4;
             r.extensions = {l1};
         });
     },
     "level 1 extension block of 4 bytes is shorter than its fields"},
};

class RpuRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RpuRefusal, IsRefusedWithItsReason) {
    CDvRpuParser parser;
    const DvRpuParseResult result = parser.ParseNal(GetParam().nal());
    ASSERT_FALSE(result.frame);
    EXPECT_NE(result.error.find(GetParam().error), std::string::npos) << result.error;
}

INSTANTIATE_TEST_SUITE_P(Cases, RpuRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(RpuBlobTest, TheLibraryReadsTheRpuFromItsBlob) {
    DvRpuFrame rpu = Profile7Rpu();
    // The lengths are made explicit although this RPU goes straight to the blob without being
    // parsed; the blob is then made from blocks like those the parser returns.
    rpu.extensions = {WithLength(RpuLevel1(10, 3000, 1500)), WithLength(RpuLevel5(0, 0, 140, 140)),
                      WithLength(RpuLevel6(1000, 1, 1000, 400)), WithLength(RpuLevel254(0, 2))};
    rpu.colour->ycc_to_rgb_offset = {0xFFFFFFFFu, 134217728, 0};
    const std::vector<std::byte> blob = RpuMetadataBlob(rpu);

    const DvRpuSource source = ReadMetadataBlob(blob);
    ASSERT_TRUE(source.valid);
    EXPECT_EQ(source.header, rpu.header);
    EXPECT_EQ(source.mapping, rpu.mapping);
    // The Profile 7 RPU carries NLQ data, so the mapping for composing has to announce an
    // enhancement-layer residual.
    const DvRpu compose = ParseComposeMapping(blob);
    ASSERT_TRUE(compose.valid);
    EXPECT_TRUE(compose.el_residual);

    const DvBlobRoot root = *ReadBlobRoot(blob);
    const DvColourMetadata colour = *ReadColourMetadata(blob, root.color_offset);
    EXPECT_EQ(colour.ycc_to_rgb_matrix[2], (DvRational{12081, 8192}));
    EXPECT_EQ(colour.rgb_to_lms_matrix[0], (DvRational{7222, 16384}));
    // 2^32 - 1 has no numerator: halved with its denominator, the lowest bit lost.
    EXPECT_EQ(colour.ycc_to_rgb_offset[0], (DvRational{0x7FFFFFFF, 1 << 27}));
    // 2^27 over 2^28 is one half. This numerator fits in a signed 32-bit integer, so its
    // denominator stays at 2^28, unlike the one before it.
    EXPECT_EQ(colour.ycc_to_rgb_offset[1], (DvRational{134217728, 1 << 28}));
    ASSERT_EQ(root.num_ext_blocks, 4);
    for (size_t i = 0; i < 4; ++i) {
        // Records lie at a fixed stride: block i starts i * ext_block_size bytes after the first,
        // in the order of rpu.extensions.
        EXPECT_EQ(*ReadExtensionRecord(blob, root.ext_block_offset + i * root.ext_block_size),
                  rpu.extensions[i].record);
    }
    // Level 6 is dropped and level 5 kept before the television; 254 goes last.
    const DvDmMetadata dm = BuildDmMetadata(blob, 0, 0);
    ASSERT_TRUE(dm.valid);
    // Four blocks went in (levels 1, 5, 6 and 254); without level 6, three are counted.
    EXPECT_EQ(dm.bytes[kDmBlockCountOffset], 3);
}

TEST(RpuBlobTest, SecondGroupPrimariesReachTheDmBytes) {
    DvRpuExtBlock l9 = RpuExtBlock(2, 9);
    l9.record.level9 = {255, P3Primaries()};
    DvRpuFrame rpu = WithBlocks(Profile81Rpu(), {l9});
    CDvRpuParser parser;
    // The RPU is taken through the writer and parser first, so the primaries are followed all the
    // way from the bitstream to the DM bytes.
    const DvRpuFrame parsed = Parsed(rpu, parser);
    const DvDmMetadata dm = BuildDmMetadata(RpuMetadataBlob(parsed), 0, 0);
    ASSERT_TRUE(dm.valid);
    // The 71-byte header, then length 17, level 9, index 255 and the primaries: red, green, blue, white.
    const std::vector<uint8_t> expected = {0,    0,    0,    17,   9,    255,  0x57, 0x0A, 0x28, 0xF6, 0x21,
                                           0xEB, 0x58, 0x51, 0x13, 0x33, 0x07, 0xAE, 0x28, 0x06, 0x2A, 0x1C};
    // The length of 17 counts the index and eight 16-bit values, 1 + 16, but not the level byte.
    // With the four length bytes and the level that makes 22 bytes. The first value, 0x570A, is
    // 22282, the red x of P3Primaries.
    ASSERT_EQ(dm.bytes.size(), 71 + expected.size());
    EXPECT_EQ(std::vector<uint8_t>(dm.bytes.Span().begin() + 71, dm.bytes.Span().end()), expected);
}

// Random damage to valid RPUs (bit flips, cuts, inserted bytes), re-framed with a correct CRC so that the
// syntax is what meets it: the parser never reads outside its input (ASan) and never crashes, and what
// it accepts the writer writes back to the same bytes.
TEST(RpuParserFuzz, RandomDamageIsRefusedOrReadConsistently) {
    // A fixed seed gives the same random numbers on each run, so a failure can be repeated.
    std::mt19937 random(20270102);
    // Entries 3, 4 and 6 are SecondGroupLevels, Level8OptionalFields and FloatCoefficients, which
    // add further extension blocks and the float form of the coefficients to the two plain
    // profiles.
    const std::vector<DvRpuFrame> seeds = {Profile81Rpu(), Profile7Rpu(), kRoundTrips[3].make(),
                                           kRoundTrips[4].make(), kRoundTrips[6].make()};
    size_t accepted = 0;
    for (int iteration = 0; iteration < 20000; ++iteration) {
        std::vector<uint8_t> payload = PayloadOf(seeds[random() % seeds.size()]);
        const int edits = 1 + static_cast<int>(random() % 4);
        // A cut may leave no bytes at all. The loop has to end then, because the edits take a
        // remainder by payload.size(), which would be a division by zero.
        for (int e = 0; e < edits && !payload.empty(); ++e) {
            switch (random() % 4) {
            case 0:
                payload[random() % payload.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
                break;
            case 1:
                payload.resize(random() % payload.size());
                break;
            case 2:
                payload.insert(payload.begin() + static_cast<long>(random() % payload.size()),
                               static_cast<uint8_t>(random()));
                break;
            default:
                payload[random() % payload.size()] = static_cast<uint8_t>(random());
                break;
            }
        }
        // A new parser for each iteration holds no mappings, so a damaged RPU that asks to reuse
        // one is refused and the result does not depend on earlier iterations.
        CDvRpuParser parser;
        const DvRpuParseResult result = parser.ParseRbsp(Reframed(payload));
        if (!result.frame) {
            EXPECT_FALSE(result.error.empty());
            continue;
        }
        ++accepted;
        // Unknown levels and lengths beyond the fields are kept as read; the rest writes back exactly
        // as far as the parser read it.
        CDvRpuParser again;
        const DvRpuParseResult second = again.ParseNal(WriteRpuNal(*result.frame));
        ASSERT_TRUE(second.frame) << second.error;
        DvRpuFrame a = *result.frame, b = *second.frame;
        // The stored CRCs may differ, since the rewritten RPU can have fewer bytes than the
        // damaged one, so they are left out of the comparison.
        a.crc = b.crc = 0;
        EXPECT_EQ(a, b);
    }
    // If every damaged RPU were refused, the comparison above would never run and the test would
    // pass without checking it.
    EXPECT_GT(accepted, 0u);
}

} // namespace
} // namespace SIGWEAVE::LAB
