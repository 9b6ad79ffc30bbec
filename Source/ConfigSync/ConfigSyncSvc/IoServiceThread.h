// The I/O thread: every timer handler of the service runs here, one at a time.
#pragma once

// Runs g_ioService until a run ends normally (out of work, or stopped). A handler that
// throws is swallowed and the service runs on; that handler's timer, not re-armed,
// stays stopped.
unsigned thread_io_service(void* arg);
