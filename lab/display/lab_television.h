// The display lab's televisions, made from an EDID of the EDID builder (lab/edid/): the EDID bytes the
// driver returns, and what Windows reads from the same EDID (manufacturer and product ids, the monitor
// name, the monitor's device path and id).
#pragma once

#include "lab/display/lab_machine.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace SIGWEAVE {

// The identity a television's base block carries: three letters A-Z, the product code, the serial.
struct DvLabTvIdentity {
    char manufacturer[3] = {'G', 'S', 'M'};
    uint16_t productCode = 0x83D1;
    uint32_t serial = 0x01010101;
};

// `edid` with the identity written into its base block (bytes 8-15) and the base checksum fixed. An
// EDID shorter than one block comes back unchanged.
std::vector<uint8_t> DvLabStampEdidIdentity(std::span<const std::byte> edid, const DvLabTvIdentity& identity);

// A television showing `edid` (already stamped) on the connector with Windows' instance number `uid`:
// the bytes, and Windows' view of them.
DvLabTv DvLabTelevision(std::vector<uint8_t> edid, uint32_t uid);

} // namespace SIGWEAVE
