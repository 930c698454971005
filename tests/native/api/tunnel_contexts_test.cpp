// Two tunnels made on two contexts in one test process (two simulated players, each with its own ports,
// log, output ownership and switch) log into their own logs only: the host callback of each and the log
// file on each one's drive hold that tunnel's lines and none of the other's.
#include "sigweave/api/relay.h"
#include "sigweave/gpu/model/model_host_device.h"
#include "sigweave/metadata/testing/blob_writer.h"
#include "sigweave/platform/posix/posix_files.h"
#include "sigweave/platform/processes_fake.h"
#include "sigweave/platform/test_ports.h"
#include "sigweave/render/render_entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace SIGWEAVE {
namespace {

// One simulated player process.
struct TunnelContext {
    // Members are initialised in the order they are declared, not as listed here. The log, exit
    // guard and switch receive system while its ports are still unset; the body then fills them
    // in, before any relay is created.
    TunnelContext(uint32_t processId, const std::string& name)
        : driveRoot(std::filesystem::temp_directory_path() /
                    ("sigweave-contexts-" +
                     std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + name)),
          files(driveRoot), environment(processId), kernel(std::make_shared<CDvFakeKernel>()),
          process(kernel, processId, 99), ownership(process), exitGuard(system, ownership),
          outputSwitch(DvOutputSwitchServices{system, outputContext, ownership, exitGuard}) {
        // Clears what an interrupted run may have left under the same name, so that old log lines
        // cannot satisfy or break the checks.
        std::filesystem::remove_all(driveRoot);
        std::filesystem::create_directories(driveRoot / "C" / "ProgramData");
        system.clock = &clock;
        system.files = &files;
        system.environment = &environment;
        system.processes = &process;
        system.log = &log;
        services.system = &system;
        services.ownership = &ownership;
        services.outputSwitch = &outputSwitch;
        services.log = &log;
    }
    ~TunnelContext() {
        // Catches a test that stopped early at a failed ASSERT. The relay goes while the services,
        // log and files it uses are still alive, and the folder is removed after it.
        if (relay != nullptr) {
            DvDestroyRelay(services, relay);
        }
        std::filesystem::remove_all(driveRoot);
    }

    // Static, since the relay takes a plain function pointer; user is the context that was passed
    // at creation, which keeps the two tunnels' lines apart.
    static void HostLine(void* user, int32_t, const char* text) {
        auto* self = static_cast<TunnelContext*>(user);
        std::lock_guard guard(self->lock);
        self->hostLines.emplace_back(text);
    }
    // The host lines and the file's text that contain needle.
    size_t HostCount(std::string_view needle) {
        // The same lock as in HostLine, so the list cannot grow while it is being walked.
        std::lock_guard guard(lock);
        size_t n = 0;
        for (const std::string& line : hostLines) {
            // A line counts once however often it contains the needle.
            n += line.find(needle) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    std::string FileText() {
        std::vector<std::byte> bytes;
        // A log that cannot be read gives an empty text, so the checks for expected lines fail
        // instead of the test crashing.
        if (files.Read(log.FilePath(), bytes) != kDvErrorSuccess) {
            return {};
        }
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    // A frame of planes in CPU memory, w x h.
    int32_t Render(const std::vector<std::byte>& blob, uint32_t w, uint32_t h, DvModelTexture& back) {
        // The planes are members, so they outlive the call. Both sizes are expected to be even:
        // 64x32 gives 2048 luma samples and 32 * 16 = 512 chroma samples.
        luma.assign(size_t{w} * h, 400);
        chroma.assign(size_t{w} / 2 * (h / 2), 512);
        DvLayerDesc layer{};
        layer.kind = SWV_LAYER_YUV_PLANES;
        layer.width = w;
        layer.height = h;
        layer.planes[0] = luma.data();
        // Both chroma planes share one buffer, as each sample has the same value.
        layer.planes[1] = chroma.data();
        layer.planes[2] = chroma.data();
        // Pitches are in bytes with two bytes a sample: at width 64 a luma row takes 128 and a
        // chroma row of 32 samples takes 64.
        layer.pitches[0] = 2 * w;
        layer.pitches[1] = w;
        layer.pitches[2] = w;
        return DvRender(relay, reinterpret_cast<const uint8_t*>(blob.data()), blob.size(), &layer, nullptr,
                        back.Handle().native, SWV_RENDER_DIRECT, nullptr);
    }

    // The declaration order matters from here on: files needs driveRoot, log needs system, process
    // needs kernel, and the switch needs the four members it is given. Destruction runs the other
    // way, so users go before what they use.
    std::filesystem::path driveRoot;
    CDvVirtualClock clock;
    CDvPosixFiles files;
    CDvFixedEnvironment environment;
    DvSystem system;
    DvLog log{system};
    std::shared_ptr<CDvFakeKernel> kernel;
    CDvFakeProcess process;
    CDvOutputOwnership ownership;
    CDvOutputContext outputContext;
    CDvExitGuardStart exitGuard;
    CDvOutputSwitch outputSwitch;
    DvRelayServices services;
    CDvModelHostDevice host;
    // Set by the test and owned by this context; null means there is nothing left to destroy.
    CDvRelay* relay = nullptr;
    std::mutex lock;
    std::vector<std::string> hostLines;
    std::vector<uint16_t> luma, chroma;
};

TEST(TunnelContexts, TwoTunnelsOnTwoContextsLogIntoTheirOwnLogsOnly) {
    // The process ids differ because they appear in the log files and tell the writers apart.
    TunnelContext a(1111, "a");
    TunnelContext b(2222, "b");
    a.relay = DvCreateRelay(a.services, &a.host, &TunnelContext::HostLine, nullptr, &a);
    b.relay = DvCreateRelay(b.services, &b.host, &TunnelContext::HostLine, nullptr, &b);
    ASSERT_NE(a.relay, nullptr);
    ASSERT_NE(b.relay, nullptr);

    // a: a composed frame (the GPU object's composer line); b: a back buffer that is not 8-bit RGB, then a
    // reshaped frame of another size.
    DvModelTexture& aBack = a.host.MakeHostTexture(DvTextureFormat::B8G8R8A8Unorm, 64, 32);
    ASSERT_EQ(a.Render(LAB::WriteMetadataBlob(LAB::DualLayerMmrBlobDescription()), 64, 32, aBack), 1);
    DvModelTexture& bWrong = b.host.MakeHostTexture(DvTextureFormat::P010, 48, 16);
    // The refused frame returns 0 and leaves the relay usable: the next one, with an 8-bit back
    // buffer, is packed.
    EXPECT_EQ(b.Render(LAB::WriteMetadataBlob(LAB::TypicalBlobDescription()), 48, 16, bWrong), 0);
    DvModelTexture& bBack = b.host.MakeHostTexture(DvTextureFormat::R8G8B8A8Unorm, 48, 16);
    ASSERT_EQ(b.Render(LAB::WriteMetadataBlob(LAB::TypicalBlobDescription()), 48, 16, bBack), 1);
    // Both relays are gone before the logs are read, so lines from their shutdown are included.
    // Clearing the pointers keeps the destructors from destroying them a second time.
    DvDestroyRelay(a.services, a.relay);
    a.relay = nullptr;
    DvDestroyRelay(b.services, b.relay);
    b.relay = nullptr;

    struct Line {
        // A fragment to search for, not a complete line, so variable parts such as prefixes stay
        // out of the comparison.
        const char* text;
        bool inA;
        bool inB;
    };
    // Some lines belong in both logs and others in just one, which catches both a lost line and a
    // leaked one. The summary expects 0 not packed for b as well: its refused back buffer does not
    // enter that count.
    const Line lines[] = {
        {"Dolby Vision tunnel: CPU model compute packing initialized (standard=1).", true, true},
        {"Dolby Vision standard composer active (EL=0", true, false},
        {"Dolby Vision tunnel: first picture packed (64x32 into 64x32, compose-standard mode", true, false},
        {"is not 8-bit RGB; set d3d11-output-format=rgba8.", false, true},
        {"Dolby Vision tunnel: first picture packed (48x16 into 48x16, reshape mode", false, true},
        {"Dolby Vision tunnel summary: 1 renders packed, 0 not packed", true, true},
    };
    const std::string aFile = a.FileText();
    const std::string bFile = b.FileText();
    for (const Line& line : lines) {
        SCOPED_TRACE(line.text);
        // The callback must have had the line exactly once, so a duplicate fails too; the file
        // checks below ask only whether it is present.
        EXPECT_EQ(a.HostCount(line.text), line.inA ? 1u : 0u) << "a's host callback";
        EXPECT_EQ(b.HostCount(line.text), line.inB ? 1u : 0u) << "b's host callback";
        EXPECT_EQ(aFile.find(line.text) != std::string::npos, line.inA) << "a's log file";
        EXPECT_EQ(bFile.find(line.text) != std::string::npos, line.inB) << "b's log file";
    }
    // Each file is written by its own process only.
    EXPECT_NE(aFile.find("[1111] "), std::string::npos);
    // The other process id must be absent altogether, which also catches stray lines that the
    // table does not list.
    EXPECT_EQ(aFile.find("[2222] "), std::string::npos);
    EXPECT_NE(bFile.find("[2222] "), std::string::npos);
    EXPECT_EQ(bFile.find("[1111] "), std::string::npos);
}

} // namespace
} // namespace SIGWEAVE
