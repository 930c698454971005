// Writes the EDID fuzz seeds into the folder given: televisions built with the lab's EDID builder.
#include "lab/edid/edid_builder.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace SIGWEAVE::LAB;
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_edid_seeds DIR\n");
        return 2;
    }
    // The last seed declares one extension in the base block but adds three, and Eeodb(3) carries
    // the larger count: the base and three extensions make the four blocks of its name.
    const std::pair<const char*, std::vector<std::byte>> seeds[] = {
        {"dolby_tv", DvLabDolbyTelevisionEdid()},
        {"hdmi14_tv", DvLabHdmi14TelevisionEdid()},
        {"base_only", CDvEdidBuilder().Build()},
        {"padded_ff",
         CDvEdidBuilder().Add(CDvCtaBlock().Video({96, 97}).DolbyVsvdb({})).Trailing(256, 0xFF).Build()},
        {"eeodb_4_blocks",
         CDvEdidBuilder()
             .DeclaredExtensions(1)
             .Add(CDvCtaBlock().Eeodb(3).Video({96, 97}))
             .Add(CDvCtaBlock().HdmiForumVsdb({.maxTmdsMhz = 600, .scdc = true, .maxFrl = 5}))
             .Add(CDvCtaBlock().DolbyVsvdb({.version = 2, .interface = 3}))
             .Build()},
    };
    for (const auto& [name, bytes] : seeds) {
        // The folder has to exist already, because fopen creates the file but not the folders
        // above it.
        const std::string path = std::string(argv[1]) + "/" + name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        // The order matters: nothing is written after a failed open, and fclose is checked too
        // because buffered bytes may fail to reach the disk only then.
        if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
            std::fclose(file) != 0) {
            std::fprintf(stderr, "make_edid_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
