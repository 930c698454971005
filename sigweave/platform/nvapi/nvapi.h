// The NVIDIA driver module: the entry-point table and its port, and every driver record the display
// half sends and receives.
#pragma once

#include "sigweave/platform/nvapi/colour_records.h"
#include "sigweave/platform/nvapi/driver_version.h"
#include "sigweave/platform/nvapi/edid_records.h"
#include "sigweave/platform/nvapi/infoframe_records.h"
#include "sigweave/platform/nvapi/nvapi_table.h"
#include "sigweave/platform/nvapi/timing_records.h"
