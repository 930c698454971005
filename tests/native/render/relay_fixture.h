// A tunnel made over test doubles: the fake host device, an own output switch and ownership on an
// in-memory kernel, an environment the test sets, a files port on a temporary drive root and the test's
// own log (LogCapture), which is the context's log and the tunnel's.
#pragma once

#include "fake_tunnel_device.h"
#include "log_capture.h"
#include "sigweave/api/relay.h"
#include "sigweave/metadata/testing/blob_writer.h"
#include "sigweave/platform/posix/posix_files.h"
#include "sigweave/platform/processes_fake.h"
#include "sigweave/platform/test_ports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace SIGWEAVE::TEST {

class RelayFixture : public ::testing::Test {
protected:
    RelayFixture()
        : driveRoot(std::filesystem::temp_directory_path() /
                    ("sigweave-relay-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                     "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          files(driveRoot), kernel(std::make_shared<CDvFakeKernel>()), process(kernel, 4242, 99),
          ownership(process), exitGuard(system, ownership),
          outputSwitch(DvOutputSwitchServices{system, outputContext, ownership, exitGuard}) {
        std::filesystem::remove_all(driveRoot);
        std::filesystem::create_directories(driveRoot / "C" / "Temp");
        environment.Set(L"TMP", L"C:\\Temp");
        system.clock = &clock;
        system.files = &files;
        system.environment = &environment;
        system.processes = &process;
        system.log = &log.Log();
        services.system = &system;
        services.ownership = &ownership;
        services.outputSwitch = &outputSwitch;
        services.log = &log.Log();
    }
    ~RelayFixture() override {
        Destroy();
        std::filesystem::remove_all(driveRoot);
    }

    CDvRelay* Create() {
        relay = DvCreateRelay(services, &host, &LogCapture::Callback, nullptr, &log);
        return relay;
    }
    void Destroy() {
        if (relay != nullptr) {
            DvDestroyRelay(services, relay);
            relay = nullptr;
        }
    }

    static std::vector<std::byte> Blob(uint16_t avgPq = 1000) {
        LAB::DvBlobDescription d = LAB::TypicalBlobDescription();
        d.extensions[0].level1.avg_pq = avgPq;
        return LAB::WriteMetadataBlob(d);
    }
    static std::vector<std::byte> DualLayerBlob() {
        return LAB::WriteMetadataBlob(LAB::DualLayerMmrBlobDescription());
    }

    static DvLayerDesc TextureLayer(FakeTexture* texture) {
        DvLayerDesc layer{};
        layer.kind = SWV_LAYER_TEXTURE;
        layer.width = texture->width;
        layer.height = texture->height;
        layer.texture = texture;
        return layer;
    }

    std::filesystem::path driveRoot;
    LogCapture log; // outlives the tunnel, whose destruction clears the host callback again
    CDvVirtualClock clock;
    CDvPosixFiles files;
    CDvFixedEnvironment environment;
    DvSystem system;
    std::shared_ptr<CDvFakeKernel> kernel;
    CDvFakeProcess process;
    CDvOutputOwnership ownership;
    CDvOutputContext outputContext;
    CDvExitGuardStart exitGuard;
    CDvOutputSwitch outputSwitch;
    DvRelayServices services;
    FakeHostDevice host;
    CDvRelay* relay = nullptr;
};

} // namespace SIGWEAVE::TEST
