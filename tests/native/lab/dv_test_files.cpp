/*
 * Builds encoded test streams in stages: synthetic pictures and an RPU file go to disk, x265 runs
 * on them as a child process, and for two layers the resulting streams are split into access units
 * and spliced. The number of RPUs sets the number of frames throughout. Encoding and splicing
 * problems come back as text, with an empty string for success, while a failure to write the
 * pictures throws. Intermediate files have fixed names in the caller's folder, so calls that
 * overlap in time need separate folders.
 */
#include "tests/native/lab/dv_test_files.h"

#include "lab/media/hevc_nal.h"
#include "lab/rpu/testing/rpu_writer.h"
#include "tests/native/platform/temp_folder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

// POSIX leaves this declaration to the program. The child gets the same environment, PATH
// included.
extern char** environ;

namespace SIGWEAVE::testing {

namespace fs = std::filesystem;

std::optional<std::string> FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t at = 0;
    // The bound is inclusive so that an empty last entry is tried too. With "/usr/bin:/bin" (13
    // characters) the passes start at 0 and 9, and the next start, 14, ends the loop.
    while (at <= folders.size()) {
        // After the last colon find returns npos, and min turns that into the end of the string.
        // An empty entry gives just the name, which is looked up in the current folder.
        const size_t colon = std::min(folders.find(':', at), folders.size());
        const fs::path candidate = fs::path(folders.substr(at, colon - at)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        at = colon + 1;
    }
    return std::nullopt;
}

int RunTool(const std::vector<std::string>& args, unsigned timeoutSeconds, std::string* log) {
    CTempFolder folder;
    const std::string logPath = (folder.Path() / "log").string();
    // timeout sends TERM when the time is up and, through -k 5, KILL five seconds later to a
    // program that ignores it.
    std::vector<std::string> all = {"timeout", "-k", "5", std::to_string(timeoutSeconds)};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of the vector above, which must not change or go away
    // before the spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& arg : all) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard error joins the log only because descriptor 1 was opened on it first. In the
    // opposite order it would keep the parent's standard output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    // Stays -1 when the program cannot be started, a value no exit status can take.
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int raw = 0;
        waitpid(pid, &raw, 0);
        // Death by a signal is reported as shells do it, 128 plus the signal number: 137 for KILL.
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (log != nullptr) {
        *log = ReadAll(logPath);
    }
    return status;
}

void WriteYuvFrames(const fs::path& path, uint32_t width, uint32_t height, uint32_t frames, uint32_t seed) {
    std::ofstream out(path, std::ios::binary);
    // Each 10-bit sample takes two bytes with the low one first, so 512 is written as 00 02.
    auto put = [&out](uint16_t v) {
        const char bytes[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
        out.write(bytes, 2);
    };
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                // The remainder keeps luma between 64 and 939, inside the 10-bit video range. For
                // x 10, y 5, frame 2 and seed 11 the sum is 30 + 5 + 14 + 11 = 60, which gives
                // 124.
                put(static_cast<uint16_t>(64 + ((x * 3 + y + f * 7 + seed) % 876)));
            }
        }
        // The two chroma planes follow the luma plane, each half as wide and half as high.
        for (int plane = 0; plane < 2; ++plane) {
            for (uint32_t y = 0; y < height / 2; ++y) {
                for (uint32_t x = 0; x < width / 2; ++x) {
                    // The planes move in opposite directions around the neutral 512, by at most
                    // 99: a remainder of 7 gives 515 in the first and 509 in the second. The cast
                    // to int is needed because -1 times an unsigned value would wrap.
                    put(static_cast<uint16_t>(512 + (plane == 0 ? 1 : -1) *
                                                        static_cast<int>((x + y * 2 + f * 5 + seed) % 200) /
                                                        2));
                }
            }
        }
    }
    // A stream that failed to open or write stays failed, so the check can wait until after the
    // loops.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string EncodeX265(const fs::path& yuv, const fs::path& out, uint32_t width, uint32_t height,
                       uint32_t frames, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"x265",
                                     "--input",
                                     yuv.string(),
                                     "--input-res",
                                     std::to_string(width) + "x" + std::to_string(height),
                                     "--fps",
                                     "24",
                                     "--input-depth",
                                     "10",
                                     "--output-depth",
                                     "10",
                                     "--input-csp",
                                     "i420",
                                     "--frames",
                                     std::to_string(frames),
                                     "--preset",
                                     "ultrafast",
                                     "--log-level",
                                     "error",
                                     "--output",
                                     out.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string log;
    const int status = RunTool(args, 120, &log);
    if (status != 0) {
        return "x265 exited with " + std::to_string(status) + (status == 124 ? " (timed out)" : "") + ": " +
               log;
    }
    // A zero exit status alone is not accepted as success. The existence test comes first because
    // file_size throws for a missing file.
    if (!fs::exists(out) || fs::file_size(out) == 0) {
        return "x265 wrote no stream: " + log;
    }
    return {};
}

void WriteX265RpuFile(const fs::path& path, const std::vector<LAB::DvRpuFrame>& rpus) {
    std::ofstream out(path, std::ios::binary);
    for (const LAB::DvRpuFrame& rpu : rpus) {
        // x265 adds the NAL header but copies the payload as it is: emulation prevention is ours (without
        // it, a run of zero bytes in the payload would also read as the next start code).
        const std::vector<uint8_t> rbsp = LAB::AddEmulationPrevention(LAB::WriteRpuRbsp(rpu));
        // The array has no terminator and starts with zeros, so its length is given explicitly
        // when it is written.
        static constexpr char kStartCode[] = {0, 0, 0, 1};
        out.write(kStartCode, 4);
        out.write(reinterpret_cast<const char*>(rbsp.data()), static_cast<std::streamsize>(rbsp.size()));
    }
}

namespace {

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    const std::string text = ReadAll(path);
    return {text.begin(), text.end()};
}

// Access units of an x265 stream with access unit delimiters (type 35).
std::vector<std::vector<LAB::DvNalUnit>> AccessUnits(const std::vector<uint8_t>& stream) {
    std::vector<std::vector<LAB::DvNalUnit>> units;
    for (const LAB::DvNalUnit nal : LAB::SplitAnnexB(stream)) {
        // A delimiter opens a new access unit. Units ahead of the first delimiter get a group of
        // their own, which also keeps back() from being called on an empty vector. Types 35, 32,
        // 1, 35, 1 give groups of three and two.
        if (LAB::NalUnitType(nal) == 35 || units.empty()) {
            units.emplace_back();
        }
        units.back().push_back(nal);
    }
    return units;
}

} // namespace

std::string MakeSingleLayerFile(const fs::path& dir, const fs::path& out, uint32_t width, uint32_t height,
                                const std::vector<LAB::DvRpuFrame>& rpus, const std::string& profile,
                                unsigned bframes) {
    // One picture is made for each RPU, so the two inputs of the encoder cannot differ in length.
    const auto frames = static_cast<uint32_t>(rpus.size());
    const fs::path yuv = dir / "single.yuv";
    const fs::path rpuFile = dir / "single.rpu";
    WriteYuvFrames(yuv, width, height, frames, 0);
    WriteX265RpuFile(rpuFile, rpus);
    // Dolby Vision in x265 needs VBV settings, and profile 8.1 the mastering display.
    std::vector<std::string> args = {"--dolby-vision-profile",
                                     profile,
                                     "--dolby-vision-rpu",
                                     rpuFile.string(),
                                     "--vbv-bufsize",
                                     "2000",
                                     "--vbv-maxrate",
                                     "2000",
                                     "--bframes",
                                     std::to_string(bframes),
                                     "--keyint",
                                     "8",
                                     "--min-keyint",
                                     "8"};
    if (profile == "8.1") {
        args.insert(args.end(), {"--master-display",
                                 "G(8500,39850)B(6550,2300)R(35400,14600)WP(15635,16450)L(10000000,1)",
                                 "--max-cll", "1000,400"});
    }
    return EncodeX265(yuv, out, width, height, frames, args);
}

std::string MakeProfile7File(const fs::path& dir, const fs::path& out, uint32_t width, uint32_t height,
                             const std::vector<LAB::DvRpuFrame>& rpus, const fs::path& enhancementOut) {
    const auto frames = static_cast<uint32_t>(rpus.size());
    const fs::path blYuv = dir / "bl.yuv";
    const fs::path elYuv = dir / "el.yuv";
    const fs::path bl = dir / "bl.hevc";
    const fs::path el = dir / "el.hevc";
    WriteYuvFrames(blYuv, width, height, frames, 0);
    // The other seed shifts the pattern, so the enhancement layer is not simply a smaller base
    // layer.
    WriteYuvFrames(elYuv, width / 2, height / 2, frames, 11);
    // Both layers need the same structure for splicing by index. No B-frames makes access unit f
    // hold frame f, the fixed key frame interval without scene cuts puts key frames at 0, 8, 16 in
    // both, and --aud writes the delimiters that AccessUnits splits on.
    const std::vector<std::string> same = {
        "--bframes", "0", "--keyint", "8", "--min-keyint", "8", "--aud", "--repeat-headers", "--no-scenecut"};
    if (std::string error = EncodeX265(blYuv, bl, width, height, frames, same); !error.empty()) {
        return "base layer: " + error;
    }
    if (std::string error = EncodeX265(elYuv, el, width / 2, height / 2, frames, same); !error.empty()) {
        return "enhancement layer: " + error;
    }
    const std::vector<uint8_t> blBytes = ReadBytes(bl);
    const std::vector<uint8_t> elBytes = ReadBytes(el);
    const auto blUnits = AccessUnits(blBytes);
    const auto elUnits = AccessUnits(elBytes);
    // The splice below indexes both lists by frame number, so the counts must agree before it
    // starts.
    if (blUnits.size() != frames || elUnits.size() != frames) {
        return "the layers have " + std::to_string(blUnits.size()) + " and " +
               std::to_string(elUnits.size()) + " access units, not " + std::to_string(frames);
    }
    std::vector<uint8_t> spliced;
    for (size_t f = 0; f < frames; ++f) {
        for (const LAB::DvNalUnit nal : blUnits[f]) {
            LAB::AppendAnnexB(spliced, nal);
        }
        if (!enhancementOut.empty()) {
            LAB::AppendAnnexB(spliced, LAB::WriteRpuNal(rpus[f]));
            continue;
        }
        for (const LAB::DvNalUnit nal : elUnits[f]) {
            if (LAB::NalUnitType(nal) == 35) {
                continue; // one delimiter per access unit: the base layer's
            }
            // The wrapper is a two-byte NAL header of its own: type 63 shifted left by one gives
            // 0x7E, then 0x01. The enhancement unit follows whole, its original header included,
            // so that unwrapping only has to drop two bytes.
            std::vector<uint8_t> wrapped = {static_cast<uint8_t>(LAB::kDvEnhancementNalType << 1), 0x01};
            wrapped.insert(wrapped.end(), nal.begin(), nal.end());
            LAB::AppendAnnexB(spliced, wrapped);
        }
        // The RPU closes the access unit, after the picture data of both layers.
        LAB::AppendAnnexB(spliced, LAB::WriteRpuNal(rpus[f]));
    }
    if (!enhancementOut.empty()) {
        fs::copy_file(el, enhancementOut, fs::copy_options::overwrite_existing);
    }
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(spliced.data()), static_cast<std::streamsize>(spliced.size()));
    return file ? std::string() : "cannot write " + out.string();
}

} // namespace SIGWEAVE::testing
