// Library set-up and release. Nothing is held process-wide yet; the kernel link
// itself opens per connection.
#include "Platform/tzDNAPI/tzDNAPI.h"

uint32_t nt_init() { return 0; }

uint32_t nt_release() { return 0; }
