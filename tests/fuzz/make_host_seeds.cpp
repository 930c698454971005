// Writes seed inputs for the journal, frame-record and GPU-monitor fuzz targets: journal records of
// each version as the product saves them, frame options and status records of both versions, and
// adapter descriptions with a buffer size.
// Usage: make_host_seeds JOURNAL_DIR FRAME_DIR MONITOR_DIR
#include "seed_file.h"

#include "sigweave.h"
#include "sigweave/output/journal/recovery_record.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace SIGWEAVE;

// The three directories must exist beforehand, since the seed writer opens files but makes no
// folders.
void Write(const std::string& path, const void* data, std::size_t size) {
    FUZZ::WriteSeed(path, data, size);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_host_seeds JOURNAL_DIR FRAME_DIR MONITOR_DIR\n");
        return 2;
    }
    const std::string journal = argv[1], frame = argv[2], monitor = argv[3];

    // Each version pairs its magic with the number of record bytes that are saved for it.
    const std::pair<uint32_t, std::size_t> versions[] = {{kDvRecoveryMagicV1, kDvRecoveryBytesV1},
                                                         {kDvRecoveryMagicV2, kDvRecoveryBytesV2},
                                                         {kDvRecoveryMagicV3, kDvRecoveryBytesV3}};
    for (const auto& [magic, length] : versions) {
        // A new record for each version, so that fields set for a longer one cannot show up in
        // another seed.
        DvRecoveryRecord r;
        r.SetMagic(magic);
        r.SetOwnerPid(4321);
        r.SetOwnerStartTime(0x01DC123456789ABCull);
        r.SetDisplayId(0x80061086);
        r.SetGdiName(L"\\\\.\\DISPLAY1");
        r.SetColourChanged(true);
        r.SetModeChanged(true);
        // Fields that came with a later version are set only when the saved length reaches that
        // version. The third version passes both checks and gets all of them.
        if (length >= kDvRecoveryBytesV2) {
            r.SetPhysicalPath(L"\\\\?\\DISPLAY#GSM1234#5&abc");
            r.SetEdidManufactureId(0x6D1E);
            r.SetConnectorInstance(1);
        }
        if (length >= kDvRecoveryBytesV3) {
            r.SetWcgFlags(kDvWcgCaptured | kDvWcgWasEnabled);
            r.SetWcgSnapshotMode(2);
        }
        // Only the first length bytes of the record are saved. The low four bits of the magic name
        // the file, so they must differ between versions to keep the seeds apart.
        Write(journal + "/v" + std::to_string(magic & 0xF), r.Bytes().data(), length);
    }

    DvFrameOptions options{};
    options.size = SWV_FRAME_OPTIONS_V2_SIZE;
    options.version = 2;
    options.presentationTime = 12.5;
    options.streamId = 7;
    options.guiPeak = 200.0f;
    options.upgradeMode = 3;
    options.referencePeakPq = 3079;
    Write(frame + "/options-v2", &options, SWV_FRAME_OPTIONS_V2_SIZE);
    // The same object serves both versions: the fields keep their values, size and version are
    // restated, and the shorter length cuts off whatever lies beyond the first version's end.
    options.size = SWV_FRAME_OPTIONS_V1_SIZE;
    options.version = 1;
    Write(frame + "/options-v1", &options, SWV_FRAME_OPTIONS_V1_SIZE);
    // Apart from size and version the status stays zero in both seeds.
    DvFrameStatus status{};
    status.size = SWV_FRAME_STATUS_V2_SIZE;
    status.version = 2;
    Write(frame + "/status-v2", &status, SWV_FRAME_STATUS_V2_SIZE);
    status.size = SWV_FRAME_STATUS_V1_SIZE;
    status.version = 1;
    Write(frame + "/status-v1", &status, SWV_FRAME_STATUS_V1_SIZE);

    // Size (2 bytes), vendor selector, monitor selector, then UTF-16LE units.
    const std::pair<const char16_t*, uint8_t> adapters[] = {{u"NVIDIA GeForce RTX 4080", 0},
                                                            {u"AMD Radeon RX 7900 XTX", 1},
                                                            {u"Intel(R) Arc(TM) A770", 2},
                                                            {u"Bildschirm \u00e4\u20ac \U0001F4FA", 3}};
    // Counts across both loops, giving adapter-0 to adapter-7: even numbers have the small buffer,
    // odd ones the large.
    int n = 0;
    for (const auto& [text, vendor] : adapters) {
        // The fuzz target subtracts 64, so these stand for buffers of 8 and 200 bytes: one shorter
        // than each of the names above, one longer. 264 is 0x108, stored as 08 01, and reads back
        // as 264 - 64 = 200.
        for (const uint16_t size : {uint16_t{64 + 8}, uint16_t{64 + 200}}) {
            // The third byte indexes the target's vendor table, where 3 picks the entry without a
            // named constant. The zero in the fourth keeps the adapter's output on the monitor
            // that is asked about.
            std::vector<uint8_t> seed = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), vendor,
                                         0};
            // Copies UTF-16 units, not characters: U+1F4FA is the pair D83D DCFA and is written as
            // 3D D8 FA DC. The closing zero is left out because the target takes its length from
            // the input size.
            for (const char16_t* p = text; *p != 0; ++p) {
                seed.push_back(static_cast<uint8_t>(*p));
                seed.push_back(static_cast<uint8_t>(*p >> 8));
            }
            Write(monitor + "/adapter-" + std::to_string(n++), seed.data(), seed.size());
        }
    }
    return 0;
}
