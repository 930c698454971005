// The render and tunnel tests' own log: what it forwards to the host while a test runs.
#pragma once

#include "sigweave/log/testing/captured_log.h"

namespace SIGWEAVE::TEST {

using LogCapture = CDvCapturedLog;

} // namespace SIGWEAVE::TEST
