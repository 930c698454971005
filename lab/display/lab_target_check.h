// The lab's stand-in for the recovery journal's TargetUnchanged on a record made from a freshly found
// identity: the identity's physical target (monitor path, EDID ids, connector) is on exactly one
// current path, every path showing it is a unique HDMI target, and that path still has the identity's
// display id and GDI name. Used by the state tool and tests until the journal's check is at hand.
#pragma once

#include "sigweave/log/log.h"
#include "sigweave/output/topology.h"
#include "sigweave/platform/ports.h"

#include <functional>

namespace SIGWEAVE {

// A check over system's ports (nvapi and display set; they outlive the function).
std::function<bool(const DvDisplayIdentity&)> DvLabTargetUnchangedCheck(DvSystem& system, DvLog& log);

} // namespace SIGWEAVE
