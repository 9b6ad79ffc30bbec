// Kernel configuration library: the calls the service makes of it, on Linux.
// Every call returns 0 for success.
#pragma once

#include <cstdint>

// Called once at start and once at exit.
uint32_t nt_init();
uint32_t nt_release();
