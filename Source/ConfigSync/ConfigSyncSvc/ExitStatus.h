// A process exit status keeps 8 bits: a result code such as 110592 would read as 0.
#pragma once

#include <cstdint>

// 0 for 0; else the low 8 bits, or 1 when those are 0.
int exit_status_of(int64_t code);
