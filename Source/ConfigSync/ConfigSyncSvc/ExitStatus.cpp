/*
 * Folds a 64-bit result code into an exit status that stays non-zero.
 */
#include "ConfigSync/ConfigSyncSvc/ExitStatus.h"

int exit_status_of(int64_t code) {
    if (code == 0) return 0;
    const int low = static_cast<int>(static_cast<uint64_t>(code) & 0xFF);
    return low != 0 ? low : 1;
}
