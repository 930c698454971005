// Writing one seed file for the fuzz corpora; a seed that cannot be written whole stops the program.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace SIGWEAVE::FUZZ {

inline void WriteSeed(const std::string& path, const void* data, std::size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    const bool whole = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !whole) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

} // namespace SIGWEAVE::FUZZ
