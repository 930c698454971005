// Writes seed inputs for fuzz_rpu_parser: the syntax of a few RPUs of the lab's writer (between the
// prefix byte and the CRC). Usage: make_rpu_seeds DIR
#include "lab/rpu/testing/rpu_writer.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace SIGWEAVE::LAB;
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_rpu_seeds DIR\n");
        return 2;
    }
    DvRpuFrame withBlocks = Profile7Rpu();
    withBlocks.extensions = {RpuLevel1(0, 3079, 1200), RpuLevel2(2081, -1), RpuLevel5(0, 0, 140, 140),
                             RpuLevel6(1000, 1, 1000, 400), RpuLevel254(0, 2)};
    DvRpuFrame noDm = Profile81Rpu();
    noDm.colour.reset();
    const std::vector<std::pair<std::string, DvRpuFrame>> seeds = {
        {"p81", Profile81Rpu()}, {"p7", Profile7Rpu()}, {"blocks", withBlocks}, {"nodm", noDm}};
    for (const auto& [name, rpu] : seeds) {
        const std::vector<uint8_t> rbsp = WriteRpuRbsp(rpu);
        const std::string path = std::string(argv[1]) + "/" + name;
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            std::perror(path.c_str());
            return 1;
        }
        std::fwrite(rbsp.data() + 1, 1, rbsp.size() - 6, file);
        std::fclose(file);
    }
    return 0;
}
