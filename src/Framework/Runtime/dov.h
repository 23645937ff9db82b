#pragma once

// The library's interface for host programs: a host includes this header only.

#include "Framework/Runtime/ApiVersion.h"
#include "Framework/Runtime/ExportedApi.h"
#include "Framework/Runtime/HostReporting.h"
#include "Framework/Runtime/Initialize.h"
#include "Framework/Runtime/ModuleBase.h"
#include "Framework/Runtime/ParseAndConfigure.h"
#include "interfaces/Export.h"
#include "interfaces/host/ExitCodeEntry.h"
#include "interfaces/host/MessageIds.h"
#include "interfaces/host/ReportHandler.h"
#include "interfaces/host/SimCallback.h"
#include "interfaces/host/SimControl.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
