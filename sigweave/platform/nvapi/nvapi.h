// The NVIDIA driver module: the entry-point table and its port, and every driver record the display
// half sends and receives.
#pragma once

// edid_records.h and timing_records.h join this list when their modules land.

#include "sigweave/platform/nvapi/colour_records.h"
#include "sigweave/platform/nvapi/driver_version.h"
#include "sigweave/platform/nvapi/infoframe_records.h"
#include "sigweave/platform/nvapi/nvapi_table.h"
