// The service's SyncKernel: the kernel configuration manager COtzConfigManager.
#pragma once

#include <memory>

#include "ConfigSync/ConfigSyncSvc/SyncKernel.h"

enum : uint32_t { ERR_KERNEL_MANAGER_MISSING = 117899 };

std::unique_ptr<SyncKernel> make_service_kernel();
