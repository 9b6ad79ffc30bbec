// The service's SyncKernel: the kernel configuration manager COtzConfigManager.
#pragma once

#include <memory>

#include "ConfigSync/ConfigSyncSvc/SyncKernel.h"

std::unique_ptr<SyncKernel> make_service_kernel();
