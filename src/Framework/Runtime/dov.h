#pragma once

// The library's interface for host programs: a host includes this header only.

#include "Framework/Runtime/HostReporting.h"
#include "interfaces/Export.h"
#include "interfaces/host/ExitCodeEntry.h"
#include "interfaces/host/MessageIds.h"
#include "interfaces/host/ReportHandler.h"
#include "interfaces/host/SimCallback.h"
#include "interfaces/host/SimControl.h"
