#pragma once

// Every record of the debug-interface family, for code that handles all of them (the call logger, the remote
// server's marshaller). Code that needs a few includes their own headers.

#include "interfaces/nubix/VEPUAddress.h"
#include "interfaces/nubix/VEPUBreakpointRecords.h"
#include "interfaces/nubix/VEPUExecutionRecords.h"
#include "interfaces/nubix/VEPUMemoryRecords.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUProfilingRecords.h"
#include "interfaces/nubix/VEPURegisterRecords.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
