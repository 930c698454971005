// swv_monitor_gpu over adapters the test gives and the display lab's driver: the codes, the description
// with its suffix, and the buffer rules.
#include "output/test_rig.h"
#include "sigweave.h"
#include "sigweave/diagnostics/monitor_gpu.h"
#include "sigweave/platform/graphics_adapters_fake.h"

#include <gtest/gtest.h>

#include <cstring>

namespace SIGWEAVE::TEST {
namespace {

// Handles are plain numbers here. They only have to differ from each other and equal those given
// to the outputs in SetUp, since a monitor is matched to its adapter through the output's handle.
constexpr uintptr_t kTv = 0x1001;
constexpr uintptr_t kRemote = 0x1002;
constexpr uintptr_t kAmdMonitor = 0x2001;
constexpr uintptr_t kIntelMonitor = 0x3001;
constexpr uintptr_t kOtherMonitor = 0x4001;

// Each test gets its own display lab and list of adapters, so a test may change a description or
// take the driver away without touching the others.
class MonitorGpu : public ::testing::Test {
protected:
    void SetUp() override {
        auto nvidia = CDvFakeGraphicsAdapters::Adapter(u"NVIDIA GeForce RTX 4080", kDvVendorNvidia, 0x2704);
        nvidia.outputs = {
            CDvFakeGraphicsAdapters::Output(u"\\\\.\\DISPLAY1", kTv),
            CDvFakeGraphicsAdapters::Output(u"\\\\.\\DISPLAY5", kRemote)}; // the driver knows no DISPLAY5
        auto amd = CDvFakeGraphicsAdapters::Adapter(u"AMD Radeon RX 7900 XTX", kDvVendorAmd, 0x744C);
        amd.outputs = {CDvFakeGraphicsAdapters::Output(u"\\\\.\\DISPLAY2", kAmdMonitor)};
        auto intel =
            CDvFakeGraphicsAdapters::Adapter(u"Intel(R) Arc(TM) A770 Graphics", kDvVendorIntel, 0x56A0);
        intel.outputs = {CDvFakeGraphicsAdapters::Output(u"\\\\.\\DISPLAY3", kIntelMonitor)};
        auto other = CDvFakeGraphicsAdapters::Adapter(u"Matrox G200eW3 (Nuvoton) WDDM 2.0", 0x102B, 0x0536);
        other.outputs = {CDvFakeGraphicsAdapters::Output(u"\\\\.\\DISPLAY4", kOtherMonitor)};
        // An adapter without outputs stands first, so the search has to go on past it. It also
        // puts the AMD adapter at index 2, which the test of the cut description relies on.
        auto empty = CDvFakeGraphicsAdapters::Adapter(u"NVIDIA headless", kDvVendorNvidia, 0x1);
        adapters.adapters = {empty, nvidia, amd, intel, other};
        rig.system.adapters = &adapters;
    }

    // Passes the size on unchanged, negative values included, and goes through the session, so the
    // adapters and driver of this fixture are the ones used.
    int32_t Ask(uintptr_t monitor, char* buffer, int32_t size) {
        return DvMonitorGpu(rig.session, monitor, buffer, size);
    }

    TestRig rig{"default"};
    CDvFakeGraphicsAdapters adapters;
};

TEST_F(MonitorGpu, NamesTheVendorAndWhetherTheDriverKnowsTheDisplay) {
    struct Case {
        uintptr_t monitor;
        int32_t code;
        const char* text;
    };
    // The code follows the display and not just the card: DISPLAY5 hangs on the NVIDIA adapter,
    // yet gives OTHER with the suffix. The Matrox card gives OTHER too, but without a suffix. A
    // handle that no output has, and 0, give NONE with an empty text.
    const Case cases[] = {
        {kTv, SWV_GPU_NVIDIA, "NVIDIA GeForce RTX 4080"},
        {kRemote, SWV_GPU_OTHER, "NVIDIA GeForce RTX 4080 (virtual or remote display)"},
        {kAmdMonitor, SWV_GPU_AMD, "AMD Radeon RX 7900 XTX"},
        {kIntelMonitor, SWV_GPU_INTEL, "Intel(R) Arc(TM) A770 Graphics"},
        {kOtherMonitor, SWV_GPU_OTHER, "Matrox G200eW3 (Nuvoton) WDDM 2.0"},
        {0xBAD, SWV_GPU_NONE, ""},
        {0, SWV_GPU_NONE, ""},
    };
    for (const Case& c : cases) {
        char buffer[128];
        // The filling shows that the empty text is really written: without a terminator at the
        // front the buffer would still begin with 'x'.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(Ask(c.monitor, buffer, sizeof buffer), c.code) << c.text;
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(Ask(c.monitor, nullptr, 0), c.code) << "the code needs no buffer";
    }
    // Without the driver every NVIDIA display counts as virtual or remote.
    rig.system.nvapi = nullptr;
    EXPECT_EQ(Ask(kTv, nullptr, 0), SWV_GPU_OTHER);
}

TEST_F(MonitorGpu, CutsTheDescriptionOnACharacterBoundary) {
    // "Carte graphique élevée": each "é" is two bytes in UTF-8; the first takes bytes 16 and 17.
    adapters.adapters[2].description =
        CDvFakeGraphicsAdapters::Adapter(u"Carte graphique \u00e9lev\u00e9e", kDvVendorAmd, 1).description;
    struct Case {
        int32_t size;
        const char* text;
    };
    // The size includes the terminator. Size 17 leaves 16 bytes, just the text up to the first
    // "é". Size 18 leaves 17, which would split the "é", so it is dropped whole; size 19 has room
    // for both its bytes. The last literal is in two parts because the final 'e' would otherwise
    // be read as another hex digit of \xa9.
    const Case cases[] = {
        {1, ""},
        {8, "Carte g"},
        {17, "Carte graphique "},
        {18, "Carte graphique "},
        {19, "Carte graphique \xc3\xa9"},
        {64, "Carte graphique \xc3\xa9lev\xc3\xa9"
             "e"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(Ask(kAmdMonitor, buffer, c.size), SWV_GPU_AMD);
        EXPECT_STREQ(buffer, c.text) << c.size;
    }
    // A description that fills all 128 units (no terminator from Windows) is read to its end, no further.
    adapters.adapters[2].description.fill(u'A');
    // The buffer is larger than 128 characters and a terminator, so the length of 128 comes from
    // the end of the description and not from a cut.
    char wide[300];
    EXPECT_EQ(Ask(kAmdMonitor, wide, sizeof wide), SWV_GPU_AMD);
    EXPECT_EQ(std::strlen(wide), 128u);
}

// A negative size leaves the buffer as it was, while a failing graphics factory with a valid size
// empties it.
TEST_F(MonitorGpu, RefusesANegativeSizeAndFailsWithoutGraphics) {
    char buffer[16] = "untouched";
    EXPECT_EQ(Ask(kTv, buffer, -1), SWV_GPU_NONE);
    EXPECT_STREQ(buffer, "untouched");
    // The smallest int32_t has to be written as a subtraction, because 2147483648 does not fit an
    // int before the minus sign is applied.
    EXPECT_EQ(Ask(kTv, buffer, -2147483647 - 1), SWV_GPU_NONE);
    EXPECT_STREQ(buffer, "untouched");

    // The cast gives a negative number, which is how a failing HRESULT looks in a signed 32-bit
    // value.
    adapters.factoryResult = static_cast<int32_t>(0x887A0004u);
    EXPECT_EQ(Ask(kTv, buffer, sizeof buffer), SWV_GPU_NONE);
    EXPECT_STREQ(buffer, "");
    // Natively the library has no DXGI: the real export answers 0 with an empty text.
    char exported[8] = "x";
    EXPECT_EQ(swv_monitor_gpu(reinterpret_cast<void*>(kTv), exported, sizeof exported), SWV_GPU_NONE);
    EXPECT_STREQ(exported, "");
}

} // namespace
} // namespace SIGWEAVE::TEST
