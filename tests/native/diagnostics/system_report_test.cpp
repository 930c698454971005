// The system report over the display lab (Windows' version, modes and colour state) and adapters the
// test gives: the lines, the NVIDIA driver number, and which adapters and displays are left out.
#include "output/test_rig.h"
#include "sigweave/diagnostics/system_report.h"
#include "sigweave/platform/graphics_adapters_fake.h"

#include <gtest/gtest.h>

namespace SIGWEAVE::TEST {
namespace {

TEST(SystemReport, NvidiaDriverNumberFromTheUserModeVersion) {
    struct Case {
        uint64_t version; // a.b.c.d as four 16-bit parts
        uint32_t major;
        uint32_t minor;
    };
    // The parameters are 64 bits wide so that the shifts by 48 and 32 keep their bits; with plain
    // int they would be undefined.
    auto v = [](uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
        return (a << 48) | (b << 32) | (c << 16) | d;
    };
    const Case cases[] = {
        {v(32, 0, 15, 6094), 560, 94},
        {v(31, 0, 15, 5222), 552, 22},
        {v(8, 17, 13, 9135), 391, 35},
        {v(32, 0, 16, 5), 600, 5}, // the minor number keeps its two digits in the line
    };
    for (const Case& c : cases) {
        const DvNvidiaDriverNumber number = DvNvidiaDriverNumberOf(c.version);
        EXPECT_EQ(number.major, c.major) << c.version;
        EXPECT_EQ(number.minor, c.minor) << c.version;
    }
}

// The adapters are ordered so that each reason for leaving one out occurs between two that are
// reported, which also checks that the report goes on after a skipped one.
TEST(SystemReport, ReportsWindowsHardwareAdaptersOnceAndTheirDisplays) {
    TestRig rig("windows-hdr-on");
    CDvFakeGraphicsAdapters adapters;
    // The second part of the version is 0 and so does not appear in the sum.
    const uint64_t driver = (32ull << 48) | (15ull << 16) | 6094; // 32.0.15.6094
    // The line break at the end of the name must come out as \x0a, or it would split the report's
    // line in two. The memory of 16 << 30 bytes is reported as 16384 MB.
    auto nvidia = CDvFakeGraphicsAdapters::Adapter(u"NVIDIA GeForce RTX 4080\n", kDvVendorNvidia, 0x2704,
                                                   driver, 16ull << 30);
    nvidia.outputs.push_back(CDvFakeGraphicsAdapters::Output(u"\\\\.\\DISPLAY1", 0x1001));
    auto twin = nvidia; // the same GPU listed again right after itself: no line, its displays neither
    twin.outputs = {CDvFakeGraphicsAdapters::Output(u"\\\\.\\DISPLAY7", 0x1007)};
    auto software = CDvFakeGraphicsAdapters::Adapter(u"Microsoft Basic Render Driver", 0x1414, 0x8C);
    // The flag marks the adapter as software, and no line for it is expected below.
    software.flags = kDvAdapterFlagSoftware;
    // Another vendor's driver is reported by its four parts alone, without the number in brackets.
    // 128 << 20 bytes give 128 MB.
    auto intel = CDvFakeGraphicsAdapters::Adapter(u"Intel(R) UHD Graphics 770", kDvVendorIntel, 0x4680,
                                                  (31ull << 48) | (101ull << 16) | 4255, 128ull << 20);
    intel.outputs.push_back(
        CDvFakeGraphicsAdapters::Output(u"\\\\.\\DISPLAY9", 0x1009)); // unknown to Windows
    adapters.adapters = {nvidia, twin, software, intel};
    rig.system.adapters = &adapters;

    DvWriteSystemReport(rig.session);
    // The expected mode is read from the lab's own data, so the test keeps working when the
    // recorded machine has another resolution or rate.
    const DvDevModeW& desktop = rig.machine.sources[0].desktop;
    const std::string mode = std::to_string(desktop.Width()) + "x" + std::to_string(desktop.Height()) + " " +
                             std::to_string(desktop.Frequency()) + " Hz";
    // The Windows line is taken from the log itself, so this comparison checks only that it comes
    // first; its text is checked further down. A display Windows does not know is still listed,
    // with zeros for its mode and -1 for the unknown colour values.
    EXPECT_EQ(
        rig.LinesWith("System:"),
        (std::vector<std::string>{
            rig.LinesWith("System: Windows ").at(0),
            "System: graphics NVIDIA GeForce RTX 4080\\x0a, driver 32.0.15.6094 (NVIDIA 560.94), 16384 MB.",
            "System: display \\\\.\\DISPLAY1 " + mode + ", Windows HDR on (colorMode=2, wcg=0).",
            "System: graphics Intel(R) UHD Graphics 770, driver 31.0.101.4255, 128 MB.",
            "System: display \\\\.\\DISPLAY9 0x0 0 Hz, Windows HDR unknown (colorMode=-1, wcg=-1).",
        }));
    // The version comes from the same fake that the report asks, so no build number is fixed in
    // the test.
    DvOsVersion version;
    ASSERT_EQ(rig.system.display->RtlGetVersion(version), 0);
    EXPECT_EQ(rig.LinesWith("System: Windows ").at(0), "System: Windows " + std::to_string(version.major) +
                                                           "." + std::to_string(version.minor) + " build " +
                                                           std::to_string(version.build) + ".");
}

TEST(SystemReport, WithoutGraphicsOnlyWindowsIsReported) {
    TestRig rig("default");
    CDvFakeGraphicsAdapters adapters;
    adapters.factoryResult = static_cast<int32_t>(0x887A0004u); // DXGI_ERROR_UNSUPPORTED
    rig.system.adapters = &adapters;
    DvWriteSystemReport(rig.session);
    EXPECT_EQ(rig.LinesWith("System:").size(), 1u);
    rig.system.adapters = nullptr;
    DvWriteSystemReport(rig.session);
    // The log keeps the line of the first report, so a total of 2 means one more line. A missing
    // adapters port thus acts like a failing factory.
    EXPECT_EQ(rig.LinesWith("System:").size(), 2u);
}

} // namespace
} // namespace SIGWEAVE::TEST
