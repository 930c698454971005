// The active-EDID read on the display lab's driver: the television's bytes through both calls, and the
// read's refusals when one call of the driver answers otherwise (a status, a size, a kind, a buffer).
#include "output/test_rig.h"
#include "sigweave/output/display/edid_evidence.h"

#include <cstring>
#include <functional>

namespace SIGWEAVE::testing {
namespace {

// The last case of the first test points the driver's answer here. A lambda without captures can
// name it because it has static storage, and its address differs from that of any buffer the read
// provides itself.
uint8_t g_strayBuffer[256];

class ActiveEdidOnTheLab : public DisplayFixture {};

// Each case plants one fault in the shared lab machine, reads the EDID once and checks the result,
// the status, the kind and the number of driver calls. A read is a size query followed by a fill,
// so a case names which of the two is disturbed.
TEST_F(ActiveEdidOnTheLab, ReadsTheTelevisionsEdidAndRefusesEveryBadAnswer) {
    // A change to one answer of the driver's EDID entry point.
    using Change = std::function<void(DvLabEdidAnswer&)>;
    // The number is captured by value because the returned function runs later, inside the driver
    // call, when this lambda's parameter is gone.
    const auto size = [](uint32_t n) { return Change([n](DvLabEdidAnswer& a) { a.data->sizeOfEdid = n; }); };
    const auto kind = [](uint32_t k) { return Change([k](DvLabEdidAnswer& a) { *a.kind = k; }); };
    struct Case {
        const char* name;
        uint32_t call; // 1: the size query, 2: the fill
        std::optional<int32_t> status;
        Change change;
        bool ok;
        // This is what the driver said, not a verdict on its answer: a size or kind the read
        // cannot accept gives false together with kDvNvOk.
        int32_t wantStatus;
        // The kind of the last answer counts: 3 from the query and 0 from the fill give 0, while 0
        // and then 4 give 4. A refused kind of 6 is still handed out.
        uint32_t wantKind;
    };
    // Each bad size breaks one rule. 200 is in range but not a multiple of 128; 32768 + 128 =
    // 32896 is a multiple but too large; 128 in the fill is valid by itself and fails only because
    // the query gave another size.
    const Case cases[] = {
        {"no fault", 1, std::nullopt, nullptr, true, kDvNvOk, 0},
        {"the size query fails", 1, kDvNvInvalidDisplayId, nullptr, false, kDvNvInvalidDisplayId, 0},
        {"size 0", 1, std::nullopt, size(0), false, kDvNvOk, 0},
        {"size not a multiple of 128", 1, std::nullopt, size(200), false, kDvNvOk, 0},
        {"size above 32768", 1, std::nullopt, size(32768 + 128), false, kDvNvOk, 0},
        {"the query's kind above 5", 1, std::nullopt, kind(6), false, kDvNvOk, 6},
        {"the query's kind 3 and the fill's 0 agree", 1, std::nullopt, kind(3), true, kDvNvOk, 0},
        {"the fill fails", 2, kDvNvError, nullptr, false, kDvNvError, 0},
        {"the fill changes the size", 2, std::nullopt, size(128), false, kDvNvOk, 0},
        {"the fill changes the kind above 5", 2, std::nullopt, kind(6), false, kDvNvOk, 6},
        {"the fill answers kind 4 after kind 0", 2, std::nullopt, kind(4), true, kDvNvOk, 4},
        {"the fill returns another buffer", 2, std::nullopt,
         [](DvLabEdidAnswer& a) { a.data->edid = g_strayBuffer; }, false, kDvNvOk, 0},
    };
    Build("default");
    const std::vector<uint8_t>& tvEdid = m_machine.targets[0].tv.edid;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the changes of earlier cases would still be planted, and a case would no
        // longer test a single fault.
        m_machine.ClearFaults();
        DvLabFault fault;
        fault.call = DvLabCall::GetEdidData;
        fault.occurrence = c.call;
        fault.status = c.status;
        if (c.change) {
            // The fault keeps its own copy of the change. The answer arrives untyped, so the cast
            // must match the entry point set in fault.call.
            fault.after = [change = c.change](CDvLabMachine&, void* answer) {
                change(*static_cast<DvLabEdidAnswer*>(answer));
            };
        }
        m_machine.AddFault(fault);
        const uint64_t before = m_machine.CallCount(DvLabCall::GetEdidData);

        std::vector<std::byte> bytes;
        // 99 is no kind that a case expects, so the check below also proves that a refused read
        // sets the kind.
        uint32_t kindRead = 99;
        int32_t status = 99;
        EXPECT_EQ(ReadActiveEdid(m_api.GetEdidData, kDvLabTvDisplayId, bytes, kindRead, status), c.ok);
        EXPECT_EQ(status, c.wantStatus);
        EXPECT_EQ(kindRead, c.wantKind);
        // A bad answer to the size query must end the read before the fill, hence one call. A good
        // read, or a fault in the fill, takes both.
        const bool refusedAtTheQuery = !c.ok && c.call == 1;
        EXPECT_EQ(m_machine.CallCount(DvLabCall::GetEdidData) - before, refusedAtTheQuery ? 1u : 2u);
        if (c.ok) {
            ASSERT_EQ(bytes.size(), tvEdid.size());
            EXPECT_EQ(std::memcmp(bytes.data(), tvEdid.data(), tvEdid.size()), 0);
        } else {
            EXPECT_TRUE(bytes.empty());
        }
    }
    EXPECT_TRUE(m_machine.Writes().empty()) << "reading the EDID writes nothing";
}

// The driver's own answers: the size query, a buffer too small, a kind out of range, an unknown display,
// a television without an EDID, the record's version.
TEST_F(ActiveEdidOnTheLab, TheDriversTwoCallProtocol) {
    Build("default");
    const auto tvSize = static_cast<uint32_t>(m_machine.targets[0].tv.edid.size());
    // It must be longer than the television's EDID, since the byte at index tvSize is inspected
    // after a fill.
    std::vector<uint8_t> buffer(512, 0xAA);
    struct Case {
        const char* name;
        uint32_t version;
        bool withBuffer;
        uint32_t size;
        uint32_t kind;
        uint32_t displayId;
        int32_t wantStatus;
        // Compared only for kDvNvOk and kDvNvInsufficientBuffer; the 0 in the last three rows is a
        // filler.
        uint32_t wantSize;
    };
    const uint32_t tv = kDvLabTvDisplayId;
    const Case cases[] = {
        {"size query", kDvNvEdidDataVersion1, false, 0, 0, tv, kDvNvOk, tvSize},
        {"fill", kDvNvEdidDataVersion1, true, tvSize, 0, tv, kDvNvOk, tvSize},
        {"fill into a larger buffer", kDvNvEdidDataVersion1, true, 512, 5, tv, kDvNvOk, tvSize},
        {"the newer record", kDvNvEdidDataVersion2, false, 0, 0, tv, kDvNvOk, tvSize},
        {"buffer too small", kDvNvEdidDataVersion1, true, 128, 0, tv, kDvNvInsufficientBuffer, tvSize},
        {"kind 6", kDvNvEdidDataVersion1, false, 0, 6, tv, kDvNvInvalidArgument, 0},
        {"unknown version", 0x00030018, false, 0, 0, tv, kDvNvIncompatibleStructVersion, 0},
        {"unknown display", kDvNvEdidDataVersion1, false, 0, 0, 0x1234, kDvNvInvalidDisplayId, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer is shared by the cases. Left as it was, the EDID from an earlier fill would
        // make a refused call look as if it had written.
        std::fill(buffer.begin(), buffer.end(), 0xAA);
        DvNvEdidData data;
        data.version = c.version;
        data.edid = c.withBuffer ? buffer.data() : nullptr;
        data.sizeOfEdid = c.size;
        uint32_t kind = c.kind;
        EXPECT_EQ(m_api.GetEdidData(c.displayId, &data, &kind), c.wantStatus);
        // A buffer of 128 bytes is refused, yet the record then holds the size needed, so a caller
        // can allocate and ask again. Other errors leave the size as it was passed in.
        EXPECT_EQ(data.sizeOfEdid,
                  c.wantStatus == kDvNvOk || c.wantStatus == kDvNvInsufficientBuffer ? c.wantSize : c.size);
        const bool filled = c.withBuffer && c.wantStatus == kDvNvOk;
        // Checked in both directions: the EDID must be there after a fill and must be absent in
        // every other case.
        EXPECT_EQ(std::memcmp(buffer.data(), m_machine.targets[0].tv.edid.data(), tvSize) == 0, filled);
        if (filled) {
            EXPECT_EQ(buffer[tvSize], 0xAA) << "nothing past the EDID is written";
            EXPECT_EQ(kind, c.kind);
        }
    }

    // This comes last because the loop above compares the buffer with these bytes.
    m_machine.targets[0].tv.edid.clear();
    DvNvEdidData data;
    data.version = kDvNvEdidDataVersion1;
    uint32_t kind = 0;
    EXPECT_EQ(m_api.GetEdidData(kDvLabTvDisplayId, &data, &kind), kDvNvDataNotFound);
}

} // namespace
} // namespace SIGWEAVE::testing
