// Writes seed inputs for the metadata fuzz targets: blobs from the blob writer (typical, dual layer,
// identity, every extension level, a few corrupt layouts) and DM byte strings with and without a
// level 5 block. Usage: make_fuzz_seeds BLOB_DIR DM_DIR
#include "seed_file.h"

#include "sigweave/metadata/metadata.h"
#include "sigweave/metadata/testing/blob_writer.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace SIGWEAVE;
using namespace SIGWEAVE::LAB;

// Creates no folders: the target directory must already exist, or WriteSeed prints the error and
// ends the program with status 1.
void Write(const std::string& path, const void* data, std::size_t size) {
    FUZZ::WriteSeed(path, data, size);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_fuzz_seeds BLOB_DIR DM_DIR\n");
        return 2;
    }
    const std::string blobDir = argv[1];
    const std::string dmDir = argv[2];
    std::vector<std::pair<std::string, DvBlobDescription>> blobs;
    blobs.emplace_back("typical", TypicalBlobDescription());
    blobs.emplace_back("dual", DualLayerMmrBlobDescription());
    // The identity, levels and corrupt variants each start from a fresh typical description, so a
    // change made for one never carries over into another.
    DvBlobDescription identity = TypicalBlobDescription();
    identity.header.ext_mapping_idc_0_4 = 1;
    blobs.emplace_back("identity", identity);
    DvBlobDescription levels = TypicalBlobDescription();
    DvExtLevel8 l8{};
    l8.hue_vector_field[2] = 3;
    DvExtLevel10 l10{1, 3079, 7, 2, Bt2020Primaries()};
    // One record for each level that is listed; level 6 comes from the general record helper with
    // nothing but its level number given.
    levels.extensions = {
        ExtLevel1(0, 2081, 1000),  ExtLevel2(2851, -3), ExtLevel3(1, 2, 3), ExtLevel4(4, 5),
        ExtLevel5(0, 0, 140, 140), ExtRecord(6),        ExtLevel8(l8),      ExtLevel9(0, Bt2020Primaries()),
        ExtLevel10(l10),           ExtLevel11(1, 2, 1), ExtLevel254(0, 2),  ExtLevel255(1, 2)};
    levels.layout.ext_stride = 76;
    blobs.emplace_back("levels", levels);
    // The contents stay typical here and only two layout fields are overridden, so mutation starts
    // from an otherwise ordinary blob.
    DvBlobDescription corrupt = TypicalBlobDescription();
    corrupt.layout.root_num_ext_blocks = 33;
    corrupt.layout.root_mapping_offset = 40;
    blobs.emplace_back("corrupt", corrupt);
    // The name becomes the file name in both folders, so names must differ or a later seed
    // overwrites an earlier one.
    for (const auto& [name, description] : blobs) {
        const std::vector<std::byte> blob = WriteMetadataBlob(description);
        Write(blobDir + "/" + name + ".bin", blob.data(), blob.size());
        const DvDmMetadata dm = BuildDmMetadata({blob.data(), blob.size()}, 1, 0);
        // A description whose metadata does not build still leaves its blob seed but no DM seed,
        // so the second folder can hold fewer files than the first.
        if (dm.valid) {
            // Geometry (eight u32) followed by the DM bytes.
            const std::uint32_t geometry[8] = {1920, 1080, 3840, 2160, 0, 0, 3840, 2160};
            std::vector<std::uint8_t> input;
            for (std::uint32_t v : geometry) {
                for (int i = 0; i < 4; ++i) {
                    // Low byte first, whatever the host's byte order: 1920 is 0x780 and becomes 80
                    // 07 00 00. Eight values make 32 bytes, so the DM bytes start at offset 32.
                    input.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
                }
            }
            input.insert(input.end(), dm.bytes.begin(), dm.bytes.end());
            Write(dmDir + "/" + name + ".bin", input.data(), input.size());
        }
    }
    return 0;
}
