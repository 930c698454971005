/*
 * Sorts the running Windows into one of two classes by build number and keeps the answer in one
 * atomic, so callers on several threads need no lock.
 */
#include "sigweave/output/display/windows_build.h"

namespace SIGWEAVE {

DvWindowsBuildClass DvClassifyWindowsBuild(int32_t status, const DvOsVersion& version) {
    // A failed call gives Legacy whatever the version holds; on success build 26099 gives Legacy
    // and 26100 Modern.
    if (status != 0 || version.build < kDvModernWindowsFirstBuild) {
        return DvWindowsBuildClass::Legacy;
    }
    return DvWindowsBuildClass::Modern;
}

DvWindowsBuildClass CDvWindowsBuild::Get(IDvDisplayApi& display) {
    const int cached = m_class.load(std::memory_order_acquire);
    if (cached != 0) {
        return static_cast<DvWindowsBuildClass>(cached);
    }
    DvOsVersion version;
    const int32_t status = display.RtlGetVersion(version);
    const DvWindowsBuildClass computed = DvClassifyWindowsBuild(status, version);
    // Two first callers compute the same answer; the first store wins.
    int expected = 0;
    m_class.compare_exchange_strong(expected, static_cast<int>(computed), std::memory_order_acq_rel);
    return static_cast<DvWindowsBuildClass>(m_class.load(std::memory_order_acquire));
}

} // namespace SIGWEAVE
