// sigweave-lab blob --from DESC.json --out FILE [--json]: writes a metadata blob from a JSON description
// (see blob_json.h) and reports how the library takes it: which mapping parser accepts it and whether the
// display-management metadata can be built.
#include "lab/cli/blob_json.h"
#include "lab/cli/cli_parse.h"
#include "lab/cli/command.h"
#include "lab/cli/lab_error.h"
#include "lab/cli/picture_file.h"

#include "sigweave/metadata/metadata.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace SIGWEAVE::LAB {
namespace {

// Turns a description into blob bytes, then hands those same bytes to the library's own parsers,
// so the report gives the reader's verdict and not the writer's intent. RunBlob plans the section
// offsets first, checks the size limit against that plan, writes the file, and only then asks for
// the verdicts. MappingVerdict tries the reshape parser before the compose parser, so a blob that
// both accept is reported as reshape. A rejected mapping or rejected display-management metadata
// is a finding to print, and the command still ends with kExitOk.
const char* MappingVerdict(DvMetadataBlob blob) {
    if (ParseReshapeMapping(blob).valid) {
        return "reshape";
    }
    if (ParseComposeMapping(blob).valid) {
        return "compose";
    }
    return "rejected";
}

int RunBlob(std::span<const std::string> args) {
    CLI::App app{"Writes a Dolby Vision metadata blob from a JSON description.", "blob"};
    ConfigureLabApp(app);
    std::string from;
    std::string out;
    bool json = false;
    app.add_option("--from", from, "JSON description (header, mapping, colour, ext_blocks, layout)")
        ->required();
    app.add_option("--out", out, "blob file to write")->required();
    app.add_flag("--json", json, "print the result as JSON");
    if (auto exit = ParseLabCommandLine(app, args)) {
        return *exit;
    }
    return RunLabCommand("blob", [&] {
        const std::vector<uint8_t> text = ReadFileBytes(from);
        nlohmann::ordered_json description;
        try {
            description = ParseJsonDocument(text);
        } catch (const LabInputError& error) {
            // The JSON parser was given only bytes and cannot name the file, so its name is put in
            // front here.
            throw LabInputError(from + ": " + error.what());
        }
        DvBlobDescription parsed;
        try {
            parsed = ParseBlobDescription(description);
        } catch (const LabInputError& error) {
            // This error names the path of a field inside the description; the prefix adds which
            // file it came from.
            throw LabInputError(from + ": " + error.what());
        }
        // The plan gives offsets and a size without building the blob, which lets the limit below
        // be checked before any large allocation.
        const DvBlobPlacement placement = PlanMetadataBlob(parsed);
        // Never write (or allocate) a blob that metadata and pack would refuse to read.
        const uint64_t size = parsed.layout.total_size.value_or(placement.size);
        // Both sizes count because a total_size override can be smaller than the plan. With
        // total_size 100 and sections planned to 20 MiB, the larger value is still 20 MiB and the
        // blob is refused.
        if (std::max<uint64_t>(size, placement.size) > kMaxInputFileBytes) {
            throw LabInputError(from + ": the blob would be " +
                                std::to_string(std::max<uint64_t>(size, placement.size)) +
                                " bytes, more than the " + std::to_string(kMaxInputFileBytes) +
                                " (16 MiB) that metadata and pack read");
        }
        const std::vector<std::byte> blob = WriteMetadataBlob(parsed);
        // The file is written before the verdicts are taken, so a blob the library rejects is
        // still on disk for other commands to use.
        WriteFileBytes(out, std::span(reinterpret_cast<const uint8_t*>(blob.data()), blob.size()));

        const DvMetadataBlob view(blob);
        const char* mapping = MappingVerdict(view);
        const DvDmMetadata dm = BuildDmMetadata(view, 0, 0);
        if (json) {
            // The mapping and dmValid are judged separately, so one can fail while the other
            // holds. dmBytes is forced to 0 when the metadata was rejected.
            nlohmann::ordered_json result = {
                {"out", JsonText(out)},
                {"bytes", blob.size()},
                {"regions",
                 {{"header", placement.header},
                  {"mapping", placement.mapping},
                  {"colour", placement.colour},
                  {"ext", placement.ext}}},
                {"extBlocks", parsed.extensions.size()},
                {"mapping", mapping},
                {"dmValid", dm.valid},
                {"dmBytes", dm.valid ? dm.bytes.size() : 0},
            };
            std::printf("%s\n", JsonOutput(result, 2).c_str());
        } else {
            // The casts make each offset match %llu whatever integer type the placement declares.
            std::printf("%s: %zu bytes (header at %llu, mapping at %llu, colour at %llu, %zu extension "
                        "record(s) at %llu)\n",
                        OneLine(out).c_str(), blob.size(), static_cast<unsigned long long>(placement.header),
                        static_cast<unsigned long long>(placement.mapping),
                        static_cast<unsigned long long>(placement.colour), parsed.extensions.size(),
                        static_cast<unsigned long long>(placement.ext));
            std::printf("mapping: %s; display-management metadata: %s\n", mapping,
                        dm.valid ? (std::to_string(dm.bytes.size()) + " bytes").c_str() : "rejected");
        }
        return kExitOk;
    });
}

const LabCommandRegistration kRegistration{"blob", "write a metadata blob from a JSON description", &RunBlob};

} // namespace
} // namespace SIGWEAVE::LAB
