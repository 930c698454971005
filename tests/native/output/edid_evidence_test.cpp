// The EDID evidence and the active-EDID read: verdicts of built EDIDs (one table), the refusals of the
// two driver calls against a local fake entry point, and the capability word's bits.
#include "sigweave/output/display/capability_word.h"
#include "sigweave/output/display/edid_evidence.h"

#include "lab/edid/edid_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace SIGWEAVE {
namespace {

using LAB::CDvCtaBlock;
using LAB::CDvEdidBuilder;
using LAB::DvDolbyVsvdb;
using LAB::DvHdmiForumVsdb;

// The CTA block of a current Dolby Vision television: 2160p50/60, HDMI 340 MHz, HDMI Forum 600 MHz with
// SCDC and FRL 3, one Dolby VSVDB version 2 with the standard interface.
CDvCtaBlock DolbyTvCta() {
    // Returned by value, so each caller can chain further changes such as Revision or EndOffset
    // onto its own copy. Video codes 96 and 97 are the 2160p50 and 2160p60 modes that the evidence
    // reports as rgb50 and rgb60.
    return CDvCtaBlock()
        .Video({16, 96, 97})
        .HdmiVsdb(340)
        .HdmiForumVsdb({.maxTmdsMhz = 600, .scdc = true, .maxFrl = 3})
        .DolbyVsvdb({.version = 2, .interface = 2});
}

// A television whose only variable part is its link capability and its Dolby block.
std::vector<std::byte> Tv(const DvHdmiForumVsdb* forum, uint32_t hdmiMhz, DvDolbyVsvdb dolby = {}) {
    // Both 2160p codes are present in every set built here, so a verdict can differ only through
    // the link or the Dolby block. A speed of 0 or a null forum pointer leaves the matching block
    // out.
    CDvCtaBlock cta = CDvCtaBlock().Video({96, 97});
    if (hdmiMhz != 0) {
        cta.HdmiVsdb(hdmiMhz);
    }
    if (forum != nullptr) {
        cta.HdmiForumVsdb(*forum);
    }
    return CDvEdidBuilder().Add(cta.DolbyVsvdb(dolby)).Build();
}

std::vector<std::byte> Repeated(std::vector<std::byte> bytes, std::size_t times) {
    // The copy is needed because a vector may not insert a range of its own elements: growing
    // would invalidate the iterators being read. With times at 0 or 1 the bytes come back as they
    // were.
    const std::vector<std::byte> once = bytes;
    for (std::size_t i = 1; i < times; ++i) {
        bytes.insert(bytes.end(), once.begin(), once.end());
    }
    return bytes;
}

struct EvidenceCase {
    std::string name;
    std::vector<std::byte> edid;
    const char* reason;
    // Separate from the reason, because a well-formed EDID can still fall short. A base block
    // alone is valid, for example, and its reason is that the Dolby block is absent.
    bool valid;
    // Optional. It defaults to an empty function, which the test checks for before calling.
    std::function<void(const DvEdidEvidence&)> check = {};
};

std::vector<EvidenceCase> EvidenceCases() {
    const DvHdmiForumVsdb forum600Scdc{.maxTmdsMhz = 600, .scdc = true};
    const DvHdmiForumVsdb forum600{.maxTmdsMhz = 600};
    // A TMDS rate of 0 in the two FRL variants means that only the FRL value can vouch for the
    // link in their rows.
    const DvHdmiForumVsdb forumFrl3Scdc{.maxTmdsMhz = 0, .scdc = true, .maxFrl = 3};
    const DvHdmiForumVsdb forumFrl1Scdc{.maxTmdsMhz = 0, .scdc = true, .maxFrl = 1};
    const DvHdmiForumVsdb forumVersion0{.maxTmdsMhz = 600, .scdc = true, .maxFrl = 3, .version = 0};
    std::vector<EvidenceCase> cases;
    cases.push_back({"television with HDMI 2.1 and Dolby Vision", CDvEdidBuilder().Add(DolbyTvCta()).Build(),
                     kEdidReasonRgbVerified, true, [](const DvEdidEvidence& e) {
                         EXPECT_TRUE(e.rgb50 && e.rgb60 && e.scdc);
                         EXPECT_EQ(e.dolbyBlocks, 1u);
                         EXPECT_EQ(e.vsvdbVersion, 2u);
                         EXPECT_EQ(e.vsvdbInterface, 2u);
                         EXPECT_EQ(e.maxTmdsMhz, 600u);
                         EXPECT_EQ(e.maxFrl, 3u);
                         // One base block and one extension of 128 bytes each make 256. Without an
                         // HF-EEODB the declared and the effective size are the same.
                         EXPECT_EQ(e.baseDeclared, 256u);
                         EXPECT_EQ(e.effectiveDeclared, 256u);
                         EXPECT_EQ(e.eeodbCount, 0u);
                     }});

    // Sizes and the header.
    const std::vector<std::byte> tv = CDvEdidBuilder().Add(DolbyTvCta()).Build();
    cases.push_back(
        {"127 bytes", std::vector<std::byte>(tv.begin(), tv.begin() + 127), kEdidReasonIncomplete, false});
    // 256 bytes and 72 more make 328, which is not a whole number of 128-byte blocks.
    cases.push_back({"not a multiple of 128", CDvEdidBuilder().Add(DolbyTvCta()).Trailing(72, 0).Build(),
                     kEdidReasonIncomplete, false});
    // 128 and 32768 make 32896 bytes. That is a multiple of 128, so it is the upper limit that
    // refuses it and not the block size.
    cases.push_back(
        {"above 32768 bytes", CDvEdidBuilder().Trailing(32768, 0).Build(), kEdidReasonIncomplete, false});
    cases.push_back({"broken header", CDvEdidBuilder().HeaderByte(7, 0xFF).Add(DolbyTvCta()).Build(),
                     kEdidReasonInvalidHeader, false});

    // Declared size, HF-EEODB and trailing bytes.
    cases.push_back({"base block declares one extension but only 128 bytes came",
                     CDvEdidBuilder().DeclaredExtensions(1).Build(), kEdidReasonExtensionCount, false,
                     [](const DvEdidEvidence& e) {
                         EXPECT_EQ(e.baseDeclared, 256u);
                         EXPECT_EQ(e.effectiveDeclared, 0u); // never more than the bytes given
                     }});
    // One base block and three extensions would need 512 bytes, but 256 came. The effective size
    // is then 0 and the walk does not start, so even the video codes in the first extension stay
    // unread.
    cases.push_back({"HF-EEODB declares 3 extensions in 256 bytes",
                     CDvEdidBuilder().Add(CDvCtaBlock().Eeodb(3).Video({96, 97})).Build(),
                     kEdidReasonExtensionCount, false, [](const DvEdidEvidence& e) {
                         EXPECT_EQ(e.eeodbCount, 3u);
                         EXPECT_EQ(e.baseDeclared, 256u);
                         EXPECT_EQ(e.effectiveDeclared, 0u);
                         EXPECT_FALSE(e.rgb50); // nothing was walked
                     }});
    // The base block declares 256 bytes, and the HF-EEODB raises this to 4 times 128, or 512. The
    // evidence is also gathered across blocks: video codes, link and Dolby data sit in three
    // different extensions.
    cases.push_back({"HF-EEODB reaches the Dolby block in the fourth block",
                     CDvEdidBuilder()
                         .DeclaredExtensions(1)
                         .Add(CDvCtaBlock().Eeodb(3).Video({96, 97}))
                         .Add(CDvCtaBlock().HdmiForumVsdb({.maxTmdsMhz = 600, .scdc = true}))
                         .Add(CDvCtaBlock().DolbyVsvdb({}))
                         .Build(),
                     kEdidReasonRgbVerified, true, [](const DvEdidEvidence& e) {
                         EXPECT_EQ(e.eeodbCount, 3u);
                         EXPECT_EQ(e.baseDeclared, 256u);
                         EXPECT_EQ(e.effectiveDeclared, 512u);
                     }});
    // Data blocks start at byte 4 and the HF-EEODB takes bytes 4 to 6. An end offset of 6 cuts off
    // its count, so the count must not be used.
    cases.push_back({"HF-EEODB in a CTA block whose end offset is 6 is not honoured",
                     CDvEdidBuilder().Add(CDvCtaBlock().Eeodb(3).EndOffset(6)).Build(),
                     kEdidReasonTruncatedBlock, false,
                     [](const DvEdidEvidence& e) { EXPECT_EQ(e.eeodbCount, 0u); }});
    cases.push_back({"HF-EEODB in a CTA block of revision 2 is not honoured",
                     CDvEdidBuilder().Add(CDvCtaBlock().Revision(2).Eeodb(3).Video({96, 97})).Build(),
                     kEdidReasonCtaRevision, false, [](const DvEdidEvidence& e) {
                         EXPECT_EQ(e.eeodbCount, 0u);
                         EXPECT_EQ(e.effectiveDeclared, 256u);
                     }});
    // Trailing bytes are not checksummed: 128 bytes of FF sum to 128 modulo 256.
    cases.push_back({"trailing bytes all FF", CDvEdidBuilder().Add(DolbyTvCta()).Trailing(384, 0xFF).Build(),
                     kEdidReasonRgbVerified, true,
                     [](const DvEdidEvidence& e) { EXPECT_EQ(e.effectiveDeclared, 256u); }});
    {
        std::vector<uint8_t> trailing(128, 0xFF);
        // A single differing byte is enough. Trailing bytes are accepted only if they are all
        // alike, and the 02 row below shows that being alike is not sufficient.
        trailing[77] = 0x00;
        cases.push_back({"one 00 among trailing FF bytes",
                         CDvEdidBuilder().Add(DolbyTvCta()).TrailingBytes(trailing).Build(),
                         kEdidReasonNonuniformTrailing, false});
    }
    cases.push_back({"trailing bytes that are neither 00 nor FF",
                     CDvEdidBuilder().Add(DolbyTvCta()).Trailing(128, 0x02).Build(),
                     kEdidReasonUnadvertisedTrailing, false});
    // The base block declares no extensions, so the second copy counts as trailing bytes and not
    // as a block.
    cases.push_back({"a 128-byte EDID returned twice (the copy begins 00 FF)",
                     Repeated(CDvEdidBuilder().Build(), 2), kEdidReasonNonuniformTrailing, false});

    // Checksums.
    cases.push_back({"base block checksum", CDvEdidBuilder().Add(DolbyTvCta()).BreakChecksum(0).Build(),
                     kEdidReasonChecksum, false});
    cases.push_back({"CTA block checksum", CDvEdidBuilder().Add(DolbyTvCta()).BreakChecksum(1).Build(),
                     kEdidReasonChecksum, false});

    // The CTA walk.
    cases.push_back({"base block only", CDvEdidBuilder().Build(), kEdidReasonDolbyAbsent, true});
    cases.push_back({"CTA revision 2", CDvEdidBuilder().Add(DolbyTvCta().Revision(2)).Build(),
                     kEdidReasonCtaRevision, false});
    // A block has bytes 0 to 127, so 128 is the first offset beyond it and 255 the largest a byte
    // can hold. The element type is spelled out because bare integers would make a list of int.
    for (const uint8_t end : std::initializer_list<uint8_t>{128, 255}) {
        cases.push_back({"CTA end offset " + std::to_string(end),
                         CDvEdidBuilder().Add(DolbyTvCta().EndOffset(end)).Build(), kEdidReasonCtaBoundary,
                         false});
    }
    // Data blocks begin at byte 4, so an end offset up to 4 leaves none. Such a block is valid and
    // adds nothing, which makes the missing Dolby block the reason.
    for (const uint8_t end : std::initializer_list<uint8_t>{0, 1, 2, 3, 4}) {
        cases.push_back({"CTA end offset " + std::to_string(end) + " means no data blocks",
                         CDvEdidBuilder().Add(DolbyTvCta().EndOffset(end)).Build(), kEdidReasonDolbyAbsent,
                         true, [](const DvEdidEvidence& e) {
                             EXPECT_FALSE(e.rgb50 || e.rgb60 || e.scdc);
                             EXPECT_EQ(e.dolbyBlocks, 0u);
                             EXPECT_EQ(e.maxTmdsMhz, 0u);
                         }});
    }
    // The offset is 4 bytes of block header, 2 for the video block with its single code, and 6
    // that end inside the Dolby block. The video code was read before the cut and stays in the
    // evidence, though the verdict is invalid.
    cases.push_back(
        {"end offset cuts the Dolby block; what came before is kept",
         CDvEdidBuilder().Add(CDvCtaBlock().Video({97}).DolbyVsvdb({}).EndOffset(4 + 2 + 6)).Build(),
         kEdidReasonTruncatedBlock, false, [](const DvEdidEvidence& e) {
             EXPECT_TRUE(e.rgb60);
             EXPECT_EQ(e.dolbyBlocks, 0u);
         }});
    // Revision 0 would be refused in a CTA block, so this row also shows that the tag is looked at
    // before the revision.
    cases.push_back({"a non-CTA extension is skipped",
                     CDvEdidBuilder().Add(CDvCtaBlock().Tag(0xF0).Revision(0)).Add(DolbyTvCta()).Build(),
                     kEdidReasonRgbVerified, true});
    // 0xE0 is 96 with bit 7 set. The byte is not masked before the comparison, so it does not
    // count as 2160p50.
    cases.push_back({"VIC bytes compared whole (native flag set on 96)",
                     CDvEdidBuilder().Add(CDvCtaBlock().Video({0xE0})).Build(), kEdidReasonDolbyAbsent, true,
                     [](const DvEdidEvidence& e) { EXPECT_FALSE(e.rgb50); }});

    // Dolby blocks.
    cases.push_back(
        {"two Dolby VSVDBs", CDvEdidBuilder().Add(DolbyTvCta()).Add(CDvCtaBlock().DolbyVsvdb({})).Build(),
         kEdidReasonDolbyAbsent, true, [](const DvEdidEvidence& e) { EXPECT_EQ(e.dolbyBlocks, 2u); }});
    // The block is counted before its length is found too short, hence one Dolby block together
    // with an invalid verdict.
    cases.push_back({"Dolby VSVDB of length 10", Tv(&forum600Scdc, 0, {.length = 10}),
                     kEdidReasonTruncatedDolby, false,
                     [](const DvEdidEvidence& e) { EXPECT_EQ(e.dolbyBlocks, 1u); }});
    cases.push_back({"Dolby VSVDB version 1", Tv(&forum600Scdc, 0, {.version = 1}),
                     kEdidReasonVersionMismatch, true, [](const DvEdidEvidence& e) {
                         EXPECT_EQ(e.vsvdbVersion, 1u);
                         EXPECT_EQ(e.vsvdbInterface, 0u);
                     }});
    // Interface 1 offers low latency only and is turned down although the EDID is valid. Interface
    // 3, in the next row, includes the standard interface and passes.
    cases.push_back({"Dolby VSVDB version 2, interface 1", Tv(&forum600Scdc, 0, {.interface = 1}),
                     kEdidReasonLowLatencyOnly, true});
    cases.push_back({"Dolby VSVDB version 2, interface 3", Tv(&forum600Scdc, 0, {.interface = 3}),
                     kEdidReasonRgbVerified, true});

    // Link capability.
    cases.push_back(
        {"HDMI Forum 600 MHz with SCDC, no FRL", Tv(&forum600Scdc, 0), kEdidReasonRgbVerified, true});
    // The rate is the same 600 MHz as in the row before. SCDC alone makes the difference between
    // verified and unverified.
    cases.push_back({"HDMI Forum 600 MHz without SCDC", Tv(&forum600, 0), kEdidReasonRgbUnverified, true});
    cases.push_back({"HDMI 1.4-class set at 340 MHz, no FRL", Tv(nullptr, 340), kEdidReasonRgbUnverified,
                     true, [](const DvEdidEvidence& e) {
                         EXPECT_EQ(e.maxTmdsMhz, 340u);
                         EXPECT_EQ(e.maxFrl, 0u);
                     }});
    cases.push_back({"HDMI 1.4-class set at 300 MHz", Tv(nullptr, 300), kEdidReasonRgbUnverified, true});
    cases.push_back({"HDMI VSDB at 600 MHz but no SCDC", Tv(nullptr, 600), kEdidReasonRgbUnverified, true});
    // The TMDS rates stay at 340 MHz or below in this row and the next, so FRL decides: 3 is
    // enough and 1 is not.
    cases.push_back({"FRL 3 with SCDC", Tv(&forumFrl3Scdc, 340), kEdidReasonRgbVerified, true});
    cases.push_back({"FRL 1 with SCDC", Tv(&forumFrl1Scdc, 340), kEdidReasonRgbUnverified, true});
    // The whole block is passed over, not just its version. Its 600 MHz, SCDC and FRL 3 leave no
    // trace, and the 340 MHz of the plain HDMI block stands.
    cases.push_back({"HDMI Forum VSDB of version 0 is ignored", Tv(&forumVersion0, 340),
                     kEdidReasonRgbUnverified, true, [](const DvEdidEvidence& e) {
                         EXPECT_FALSE(e.scdc);
                         EXPECT_EQ(e.maxTmdsMhz, 340u);
                     }});
    return cases;
}

TEST(EdidEvidence, VerdictsOfBuiltEdids) {
    for (const EvidenceCase& c : EvidenceCases()) {
        SCOPED_TRACE(c.name);
        const DvEdidEvidence e = ParseEdidEvidence(c.edid);
        EXPECT_STREQ(e.reason, c.reason);
        EXPECT_EQ(e.valid, c.valid);
        // Holds for each row, valid or not: the effective size never exceeds the bytes given, so a
        // reader can use it as a bound.
        EXPECT_LE(e.effectiveDeclared, c.edid.size());
        if (c.check) {
            c.check(e);
        }
    }
}

TEST(EdidEvidence, TrailingFirstForTheLog) {
    const std::vector<std::byte> padded = CDvEdidBuilder().Add(DolbyTvCta()).Trailing(256, 0xFF).Build();
    EXPECT_EQ(EdidTrailingFirst(padded, ParseEdidEvidence(padded)), 0xFF);
    const std::vector<std::byte> exact = CDvEdidBuilder().Add(DolbyTvCta()).Build();
    EXPECT_EQ(EdidTrailingFirst(exact, ParseEdidEvidence(exact)), -1);
    const std::vector<std::byte> short256 = CDvEdidBuilder().Add(CDvCtaBlock().Eeodb(3)).Build();
    // This EDID claims more blocks than it has, so its effective size is 0. Taking the byte at
    // that position would return the first header byte, and -1 is expected instead, a value no
    // byte can have.
    EXPECT_EQ(EdidTrailingFirst(short256, ParseEdidEvidence(short256)), -1);
}

// A driver entry point whose two answers the test sets.
struct FakeEdidDriver {
    // The defaults describe a successful call: status 0, 256 bytes and kind 0. A table row
    // therefore names just the field that goes wrong.
    struct Answer {
        int32_t status = 0;
        uint32_t size = 256;
        uint32_t kind = 0;
        bool replaceBuffer = false; // the second call hands back another buffer
    };
    Answer first;
    Answer second;
    std::vector<uint8_t> edid;
    int calls = 0;
    uint32_t seenVersion[2] = {};
    uint32_t seenSize[2] = {};
    uint32_t seenKind[2] = {};
    bool secondBufferZeroed = false;
};

// The entry point is a plain function without a user pointer, so the fake finds its state through
// this global. It must be set before each read.
FakeEdidDriver* g_driver = nullptr;
uint8_t g_otherBuffer[256];

int32_t FakeGetEdidData(uint32_t displayId, DvNvEdidData* data, uint32_t* kind) {
    FakeEdidDriver& d = *g_driver;
    EXPECT_EQ(displayId, 0x80061087u);
    // Index 0 is the call that asks for the size and index 1 the one that fetches the bytes. A
    // third call returns early, since the arrays of seen values have two elements.
    const int call = d.calls++;
    if (call > 1) {
        ADD_FAILURE() << "more than two calls";
        return -1;
    }
    // The request is recorded before anything is written back, because the same structure also
    // carries the answer.
    d.seenVersion[call] = data->version;
    d.seenSize[call] = data->sizeOfEdid;
    d.seenKind[call] = *kind;
    const FakeEdidDriver::Answer& a = call == 0 ? d.first : d.second;
    if (call == 0) {
        EXPECT_EQ(data->edid, nullptr);
    } else if (data->edid != nullptr) {
        // Starts true and is combined with each byte, so a single non-zero byte makes it false for
        // good. This has to run before the EDID is copied into the buffer.
        d.secondBufferZeroed = true;
        for (uint32_t i = 0; i < data->sizeOfEdid; ++i) {
            d.secondBufferZeroed = d.secondBufferZeroed && data->edid[i] == 0;
        }
        std::memcpy(data->edid, d.edid.data(), std::min<std::size_t>(data->sizeOfEdid, d.edid.size()));
        if (a.replaceBuffer) {
            data->edid = g_otherBuffer;
        }
    }
    // Written last, because until here the field still holds the size of the caller's buffer,
    // which bounds both the zero check and the copy.
    data->sizeOfEdid = a.size;
    *kind = a.kind;
    return a.status;
}

struct ReadCase {
    std::string name;
    FakeEdidDriver::Answer first;
    FakeEdidDriver::Answer second;
    bool ok;
    // The driver's status, not the verdict. A row refused by the reader's own checks keeps 0 here
    // although ok is false.
    int32_t status;
    uint32_t kind;
    int calls;
};

TEST(ReadActiveEdid, ChecksBothCalls) {
    // Kind 0 agrees with any other kind, and the second answer is the one reported: 4 then 0 gives
    // 0, while 2 then 3 is refused. Kinds up to 5 pass in these rows and 6 does not. Where the
    // first answer is refused, the call count of 1 shows that no bytes were requested.
    const ReadCase cases[] = {
        {"both calls agree", {}, {}, true, 0, 0, 2},
        {"first kind 3, second kind 3", {.kind = 3}, {.kind = 3}, true, 0, 3, 2},
        {"first kind 0, second kind 5", {}, {.kind = 5}, true, 0, 5, 2},
        {"first kind 4, second kind 0", {.kind = 4}, {}, true, 0, 0, 2},
        {"first call fails", {.status = -6}, {}, false, -6, 0, 1},
        {"size 0", {.size = 0}, {}, false, 0, 0, 1},
        {"size 127", {.size = 127}, {}, false, 0, 0, 1},
        {"size not a multiple of 128", {.size = 300}, {}, false, 0, 0, 1},
        {"size above 32768", {.size = 32768 + 128}, {}, false, 0, 0, 1},
        {"first kind 6", {.kind = 6}, {}, false, 0, 6, 1},
        {"second call fails", {}, {.status = -1}, false, -1, 0, 2},
        {"second size differs", {}, {.size = 128}, false, 0, 0, 2},
        {"second call replaces the buffer", {}, {.replaceBuffer = true}, false, 0, 0, 2},
        {"second kind 6", {}, {.kind = 6}, false, 0, 6, 2},
        {"kinds 2 and 3 disagree", {.kind = 2}, {.kind = 3}, false, 0, 3, 2},
    };
    const std::vector<uint8_t> edid = CDvEdidBuilder().Add(DolbyTvCta()).BuildBytes();
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEdidDriver driver{.first = c.first, .second = c.second, .edid = edid};
        g_driver = &driver;
        // The outputs start with values that no row expects, so a result left unwritten is
        // noticed, and a failed read has to empty the buffer.
        std::vector<std::byte> bytes(3, std::byte{7});
        uint32_t kind = 99;
        int32_t status = 99;
        EXPECT_EQ(ReadActiveEdid(&FakeGetEdidData, 0x80061087u, bytes, kind, status), c.ok);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(driver.calls, c.calls);
        EXPECT_EQ(driver.seenVersion[0], kDvNvEdidDataVersion1);
        EXPECT_EQ(driver.seenSize[0], 0u);
        EXPECT_EQ(driver.seenKind[0], 0u);
        if (c.calls == 2) {
            EXPECT_EQ(driver.seenVersion[1], kDvNvEdidDataVersion1);
            // The second request must carry the size that the first call returned, as that is the
            // size of the buffer handed over.
            EXPECT_EQ(driver.seenSize[1], c.first.size);
            EXPECT_EQ(driver.seenKind[1], 0u); // the second call asks for kind 0 as well
            EXPECT_TRUE(driver.secondBufferZeroed);
        }
        if (c.ok) {
            ASSERT_EQ(bytes.size(), edid.size());
            EXPECT_EQ(std::memcmp(bytes.data(), edid.data(), edid.size()), 0);
        } else {
            EXPECT_TRUE(bytes.empty());
        }
    }
    // The drivers lived inside the loop, so the pointer would otherwise be left pointing at a
    // destroyed object.
    g_driver = nullptr;
}

TEST(ReadActiveEdid, WithoutEntryPoint) {
    // Buffer and kind start with leftovers, which the refusal has to clear even though no driver
    // call takes place.
    std::vector<std::byte> bytes(5);
    uint32_t kind = 4;
    int32_t status = 0;
    EXPECT_FALSE(ReadActiveEdid(nullptr, 1, bytes, kind, status));
    EXPECT_EQ(status, kEdidStatusNoEntryPoint);
    EXPECT_EQ(kind, 0u);
    EXPECT_TRUE(bytes.empty());
}

TEST(HdrCapability, CapabilityWordBits) {
    // Bits 0-2 VSVDB version, bit 11 2160p60, bits 19-20 the interface; the record's flag bit 5 says
    // whether the word counts at all.
    constexpr uint32_t k2160p60 = 1u << 11;
    DvNvHdrCapabilities caps;
    caps.dolbyVisionWord = 2u | k2160p60 | (1u << 20); // interface 2 (binary 10 in bits 19-20)
    // 0x1F sets bits 0 to 4, the neighbours below the flag, so a test of the wrong bit would
    // accept the word here.
    caps.flags = 0x1Fu;
    EXPECT_FALSE(DolbyVisionCapabilityWord(caps).has_value()); // flag bit 5 clear: the word does not count
    caps.flags = 0x1Fu | (1u << 5);
    ASSERT_TRUE(DolbyVisionCapabilityWord(caps).has_value());
    const uint32_t word = *DolbyVisionCapabilityWord(caps);
    EXPECT_EQ(word, caps.dolbyVisionWord);
    EXPECT_EQ(CapabilityVsvdbVersion(word), 2u);
    EXPECT_EQ(CapabilityVsvdbVersion(word | 0x7u), 7u);
    EXPECT_TRUE(CapabilitySupports2160p60(word));
    EXPECT_FALSE(CapabilitySupports2160p60(word & ~k2160p60));
    // Bits 10 and 12 are set and bit 11 is clear, which catches a mask that is off by one or too
    // wide.
    EXPECT_FALSE(CapabilitySupports2160p60(2u | (1u << 10) | (1u << 12)));
    EXPECT_EQ(CapabilityInterface(word), 2u);
    EXPECT_TRUE(CapabilityHasStandardInterface(word));
    EXPECT_EQ(CapabilityInterface(2u | (3u << 19)), 3u);
    EXPECT_TRUE(CapabilityHasStandardInterface(2u | (3u << 19)));
    EXPECT_EQ(CapabilityInterface(2u | (1u << 19)), 1u); // interface 1: low latency only
    EXPECT_FALSE(CapabilityHasStandardInterface(2u | (1u << 19)));
    // Bits 18 and 21 border the two-bit field on either side. With both set and the field clear,
    // the interface has to read 0.
    EXPECT_EQ(CapabilityInterface(2u | (1u << 18) | (1u << 21)), 0u);
}

} // namespace
} // namespace SIGWEAVE
