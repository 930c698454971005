// The display lab: a simulated NVIDIA driver, Windows display stack and television in one machine
// (lab_machine.h), the simulated processes that are its driver and display ports (lab_process.h), the
// simulated computer whose whole processes live and die with their files, log and kernel process
// (lab_computer.h), the
// named scenarios (lab_scenarios.h) and the televisions made from builder EDIDs (lab_television.h).
// For tests and the lab tool only: no production target links it.
#pragma once

#include "lab/display/lab_calls.h"
#include "lab/display/lab_computer.h"
#include "lab/display/lab_life.h"
#include "lab/display/lab_machine.h"
#include "lab/display/lab_process.h"
#include "lab/display/lab_scenarios.h"
#include "lab/display/lab_television.h"
#include "lab/display/lab_timing.h"
