/*
 * Checks the path from a JSON description to a metadata blob and back. Most valid descriptions are
 * parsed, written as a blob and handed to the product's own readers, so a field counts as right
 * only when a reader finds it in its place. Refused descriptions are checked by the LabInputError
 * they raise, whose text must hold the path of the field and the reason. The last two tests work
 * one step earlier, on ParseJsonDocument, which reads raw bytes and turns down documents that are
 * ambiguous, too deep or too long.
 */
#include "lab/cli/blob_json.h"
#include "lab/cli/lab_error.h"

#include "sigweave/metadata/metadata.h"

#include <gtest/gtest.h>

namespace SIGWEAVE::LAB {
namespace {

using nlohmann::json;

// Takes a C string, so the text ends at its first NUL; the tests that need a NUL inside the
// document call ParseJsonDocument with an explicit length instead. A mistake in the description
// leaves here as an exception, before any blob is written.
std::vector<std::byte> BlobFrom(const char* text) {
    return WriteMetadataBlob(ParseBlobDescription(json::parse(text)));
}

TEST(BlobJson, AnEmptyDescriptionIsAnAcceptedIdentityBlob) {
    // With no field given, each value in the blob comes from the defaults, so this pins the
    // defaults as something both the mapping reader and the display metadata builder accept.
    const std::vector<std::byte> blob = BlobFrom("{}");
    const DvRpu rpu = ParseReshapeMapping(blob);
    ASSERT_TRUE(rpu.valid);
    DvComposerParams params;
    ASSERT_TRUE(BuildComposerParams(rpu, params));
    // Entry 1023 is the top 10-bit code: 64 * 1023 = 65472, which still fits in 16 bits.
    EXPECT_EQ(params.poly_lut[0][1023], 64 * 1023); // identity: 64·x
    const DvDmMetadata dm = BuildDmMetadata(blob, 0, 0);
    ASSERT_TRUE(dm.valid);
    // No extension record was described, so nothing follows the fixed header.
    EXPECT_EQ(dm.bytes.size(), kDmHeaderSize);
}

TEST(BlobJson, FieldsReachTheirPlaceInTheBlob) {
    // Three pivots bound two pieces and two pivots bound one. With coef_log2_denom 23 a
    // coefficient of 8388608, which is 2^23, stands for 1.0. The values differ from field to field
    // so that one stored in a neighbour's place would show.
    const std::vector<std::byte> blob = BlobFrom(R"({
        "header": {"disable_residual_flag": 0, "coef_log2_denom": 23},
        "mapping": {
            "curves": [{"pivots": [0, 512, 1023],
                        "pieces": [{"poly_order": 1, "poly_coef": [0, 8388608, 0]},
                                   {"poly_order": 2, "poly_coef": [100, 8388608, -5]}]},
                       {"pivots": [0, 1023],
                        "pieces": [{"mapping_idc": 1, "mmr_order": 1, "mmr_constant": 7,
                                    "mmr_coef": [[1, 2, 3, 4, 5, 6, 7]]}]}],
            "nlq": [{"nlq_offset": 512, "vdr_in_max": 4096, "linear_deadzone_slope": 64,
                     "linear_deadzone_threshold": 3}]},
        "colour": {"scene_refresh_flag": 1, "source_max_pq": 3079},
        "ext_blocks": [{"level": 1, "min_pq": 1, "max_pq": 2081, "avg_pq": 1229},
                       {"level": 5, "left_offset": 0, "right_offset": 0, "top_offset": 140, "bottom_offset": 140},
                       {"level": 6}]
    })");
    // This reader takes blobs with MMR pieces and a residual, which ParseReshapeMapping refuses
    // for the same bytes further down.
    const DvRpu rpu = ParseComposeMapping(blob);
    ASSERT_TRUE(rpu.valid);
    EXPECT_TRUE(rpu.el_residual);
    EXPECT_EQ(rpu.components[0].num_pivots, 3u);
    // Piece 1, second-order coefficient: a negative value shows that the sign survives the trip
    // through the blob.
    EXPECT_EQ(rpu.components[0].poly_coef[1][2], -5);
    EXPECT_TRUE(rpu.components[1].mmr);
    EXPECT_EQ(rpu.components[1].mmr_pieces[0].constant, 7);
    // The last of the seven coefficients, so a row cut short or shifted by one would be caught.
    EXPECT_EQ(rpu.components[1].mmr_pieces[0].coef[6], 7);
    EXPECT_EQ(rpu.components[0].nlq.slope, 64);
    EXPECT_FALSE(ParseReshapeMapping(blob).valid); // MMR and a residual: not base-layer only

    const DvDmMetadata dm = BuildDmMetadata(blob, 0, 0);
    ASSERT_TRUE(dm.valid);
    EXPECT_EQ(dm.bytes[kDmSceneRefreshOffset], 1);
    EXPECT_EQ(dm.source_max_pq, 3079u);
    EXPECT_EQ(dm.bytes[kDmBlockCountOffset], 2); // level 6 is dropped
    // The area is read from the finished bytes, not from the description, so the level 5 record
    // must have been written where the search finds it.
    const auto area = FindActiveArea(dm.bytes.Span());
    ASSERT_TRUE(area);
    EXPECT_EQ(area->top, 140);
}

TEST(BlobJson, LayoutMakesBrokenBlobsOnPurpose) {
    // The layout values override what the writer would choose, and BlobFrom must still return a
    // blob: the refusal has to come from the reader, not from the description parser.
    EXPECT_FALSE(ReadMetadataBlob(BlobFrom(R"({"layout": {"root_header_offset": 40}})")).valid);
    EXPECT_EQ(BlobFrom(R"({"layout": {"total_size": 47}})").size(), 47u);
    EXPECT_FALSE(BuildDmMetadata(BlobFrom(R"({"ext_blocks": [{"level": 1}],
                                              "layout": {"root_ext_block_size": 75}})"),
                                 0, 0)
                     .valid);
}

TEST(BlobJson, MistakesNameTheFieldAndTheReason) {
    // The message is a part of the expected text, not the whole, so wording after it may change
    // freely.
    struct Case {
        const char* description;
        const char* message;
    };
    // Paths count array elements from zero, so the second curve is curves[1]. Ten pivots are one
    // more than the nine allowed. Fields are checked against the record's level: top_offset is
    // accepted in a level 5 record above but unknown in level 1. The value 40000 would fit an
    // unsigned 16-bit field, so its refusal shows a lower limit, and 16777216 is 2^24.
    const Case cases[] = {
        {R"([])", "description: expected an object"},
        {R"({"heder": {}})", "heder: unknown field"},
        {R"({"header": {"bl_bit_dpth": 10}})", "header.bl_bit_dpth: unknown field"},
        {R"({"header": {"bl_bit_depth": 300}})", "header.bl_bit_depth: 300 does not fit (at most 255)"},
        {R"({"header": {"bl_bit_depth": -1}})", "header.bl_bit_depth: -1 is negative"},
        {R"({"header": {"bl_bit_depth": "10"}})", "header.bl_bit_depth: expected an integer"},
        {R"({"header": {"bl_bit_depth": 10.5}})", "header.bl_bit_depth: expected an integer"},
        {R"({"mapping": {"curves": [{"pivots": [0,1,2,3,4,5,6,7,8,9]}]}})",
         "mapping.curves[0].pivots: expected an array of at most 9 integers"},
        {R"({"mapping": {"curves": [{}, {"pieces": [{"poly_coef": [0, 1, 2, 3]}]}]}})",
         "mapping.curves[1].pieces[0].poly_coef: expected an array of at most 3"},
        {R"({"colour": {"ycc_to_rgb_offset": [[1, 2], [3, 4]]}})",
         "colour.ycc_to_rgb_offset: expected 3 rationals"},
        {R"({"colour": {"ycc_to_rgb_offset": [[1, 2], [3, 4], [5]]}})",
         "colour.ycc_to_rgb_offset[2]: expected a rational [num, den]"},
        {R"({"ext_blocks": [{"min_pq": 1}]})", "ext_blocks[0]: an extension record needs a \"level\""},
        {R"({"ext_blocks": [{"level": 1, "top_offset": 1}]})", "ext_blocks[0].top_offset: unknown field"},
        {R"({"ext_blocks": [{"level": 2, "ms_weight": 40000}]})",
         "ext_blocks[0].ms_weight: 40000 does not fit"},
        {R"({"layout": {"total_size": 99999999999}})", "layout.total_size: at most 16777216"},
    };
    for (const Case& c : cases) {
        // Only LabInputError is caught. Any other exception, such as one from the JSON library,
        // leaves the loop and fails the test.
        try {
            (void)ParseBlobDescription(json::parse(c.description));
            ADD_FAILURE() << "accepted: " << c.description;
        } catch (const LabInputError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.description << " -> " << error.what();
        }
    }
}

// A description means exactly one thing: no bytes after a NUL, no key given twice (at any depth).
TEST(BlobJson, DocumentsWithANulOrADuplicateKeyAreRefused) {
    // The length comes from the view, not from a terminator, so bytes after a NUL reach the
    // reader.
    const auto parse = [](std::string_view text) {
        return ParseJsonDocument(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    };
    // The same key in two sibling objects is no duplicate; only a repeat within one object is.
    EXPECT_EQ(parse(R"({"a": {"b": 1}, "c": [{"b": 2}, {"b": 3}]})")["c"][1]["b"], 3);
    struct Case {
        std::string_view text;
        const char* message;
    };
    // The first two texts give their length by hand, because a view made from a plain literal
    // would stop at the NUL. In the first, 2 bytes, the NUL and 7 more make 10, with the NUL at
    // offset 2.
    const Case cases[] = {
        {std::string_view("{}\0garbage", 10), "not JSON (a NUL byte at offset 2)"},
        {std::string_view("{\"a\": \"x\0\"}", 11), "a NUL byte at offset 8"},
        {R"({"a": 1, "a": 2})", "duplicate key 'a' in the document"},
        {R"({"layout": {"ext_at": 1, "ext_at": 2}})", "duplicate key 'ext_at' in layout"},
        {R"({"ext_blocks": [{"level": 1}, {"level": 1, "level": 2}]})",
         "duplicate key 'level' in ext_blocks"},
        {R"({} {})", "not JSON ("},
        {R"({"mapping": {"curves": [{"pieces": [{}, {"poly_order": 1, "poly_order": 2}]}]}})",
         "duplicate key 'poly_order' in mapping.curves[0].pieces[1]"},
    };
    for (const Case& c : cases) {
        try {
            (void)parse(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const LabInputError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

// No description nests deeper than 8 levels or holds more than 64 values in one array: documents far
// beyond that (a million levels, a hundred thousand records) are refused while they are read, at the
// first value past the limit, instead of being built.
TEST(BlobJson, DocumentsDeeperOrLongerThanAnyDescriptionAreRefusedWhileRead) {
    const auto parse = [](std::string_view text) {
        return ParseJsonDocument(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    };
    // Builds the oversized inputs at run time; a count of 0 gives an empty string.
    const auto repeat = [](std::string_view piece, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            text += piece;
        }
        return text;
    };
    const std::string deepest = // the deepest description there is: 8 levels
        R"({"mapping": {"curves": [{"pieces": [{"mmr_coef": [[1, 2, 3, 4, 5, 6, 7]]}]}]}})";
    EXPECT_EQ(parse(deepest)["mapping"]["curves"][0]["pieces"][0]["mmr_coef"][0][6], 7);
    // The reader's own limit is 16, twice what a description needs, so 16 levels still pass.
    // Comparing the dump works because it adds no spaces.
    EXPECT_EQ(parse(repeat("[", 16) + repeat("]", 16)).dump(), repeat("[", 16) + repeat("]", 16));
    // The repeated piece leaves a comma after the last record, which the next line turns into the
    // closing bracket.
    std::string records = R"({"ext_blocks": [)" + repeat(R"({"level": 1},)", 64);
    records.back() = ']';
    EXPECT_EQ(parse(records + "}")["ext_blocks"].size(), 64u);

    // Distinct names, since equal ones would be refused as duplicates before the count mattered:
    // keys(2) gives "k0": 0, "k1": 0.
    const auto keys = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += (i == 0 ? "\"k" : ", \"k") + std::to_string(i) + "\": 0";
        }
        return text;
    };
    EXPECT_EQ(parse("{" + keys(64) + "}").size(), 64u);

    struct Case {
        std::string text;
        const char* message;
    };
    // Each limit is passed by one level or member at least once, or by far more to show that size
    // alone does no harm. The expected paths have fifteen steps and are searched as substrings, so
    // a longer path ending the same way matches too.
    const Case cases[] = {
        {repeat("[", 17) + repeat("]", 17),
         "[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]: nested deeper than 16"},
        {repeat(R"({"a":)", 1000000) + "0" + repeat("}", 1000000),
         "a.a.a.a.a.a.a.a.a.a.a.a.a.a.a: nested deeper than 16 levels (a description has at most 8)"},
        {R"({"ext_blocks": [)" + repeat(R"({},)", 100000) + "{}]}",
         "ext_blocks: more than 64 values in an array"},
        {"[" + repeat("0,", 200000) + "0]", "the document: more than 64 values in an array"},
        {"{" + keys(65) + "}", "the document: more than 64 members in an object"},
    };
    for (const Case& c : cases) {
        try {
            (void)parse(c.text);
            // Cut to 80 characters, because the deepest text here is 6000001 characters long.
            ADD_FAILURE() << "accepted: " << c.text.substr(0, 80);
        } catch (const LabInputError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

} // namespace
} // namespace SIGWEAVE::LAB
