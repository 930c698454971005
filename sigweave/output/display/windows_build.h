// The Windows build class: builds above 26099 (26100 and later) read and set advanced colour through
// the newer interface (advanced-colour info 2, the HDR and WCG state requests); older builds, or a
// build that cannot be read, through the legacy one. Computed once from RtlGetVersion and then shared
// by every caller of the same cache.
#pragma once

#include "sigweave/platform/display_api.h"

#include <atomic>

namespace SIGWEAVE {

inline constexpr uint32_t kDvModernWindowsFirstBuild = 26100;

enum class DvWindowsBuildClass : int { Legacy = 1, Modern = 2 };

// The class from one RtlGetVersion answer (status 0 and the version it filled).
DvWindowsBuildClass DvClassifyWindowsBuild(int32_t status, const DvOsVersion& version);

// The cached build class of one process (production: one per process, in api/; tests: one per
// simulated machine). The first call asks the display port; later calls return that answer.
class CDvWindowsBuild {
public:
    DvWindowsBuildClass Get(IDvDisplayApi& display);
    bool IsModern(IDvDisplayApi& display) { return Get(display) == DvWindowsBuildClass::Modern; }

private:
    std::atomic<int> m_class{0}; // 0 until computed, else a DvWindowsBuildClass
};

} // namespace SIGWEAVE
