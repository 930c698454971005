// The journal reader's check over any bytes and any length. Whatever it accepts is one record whose
// magic names exactly that length, and that record saves back to the same bytes (the saved length is
// the record's own, so nothing read is lost or invented); a record it accepts is one Save writes.
#include "sigweave/output/journal/recovery_journal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace SIGWEAVE;
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
    const DvRecoveryRecord record = DvRecoveryRecord::FromBytes(bytes);
    if (!DvRecoveryBytesValid(bytes)) {
        return 0;
    }
    const std::size_t lengths[] = {0, kDvRecoveryBytesV1, kDvRecoveryBytesV2, kDvRecoveryBytesV3};
    const int version = record.Version();
    if (version < 1 || version > 3 || size != lengths[version] || record.StoredLength() != size) {
        __builtin_trap();
    }
    const std::span<const std::byte> saved = record.Bytes().first(record.StoredLength());
    if (std::memcmp(saved.data(), data, size) != 0) {
        __builtin_trap();
    }
    // Bytes past the record's version read as zero.
    for (std::size_t i = size; i < DvRecoveryRecord::kSize; ++i) {
        if (record.Bytes()[i] != std::byte{0}) {
            __builtin_trap();
        }
    }
    if (!DvRecoveryBytesValid(saved)) {
        __builtin_trap();
    }
    // Text fields read up to their zero unit and never past their field.
    if (record.GdiName().size() > DvRecoveryRecord::kGdiNameUnits ||
        record.PhysicalPath().size() > DvRecoveryRecord::kPhysicalPathUnits) {
        __builtin_trap();
    }
    return 0;
}
