/*
 * Defines config_sync_log, so every log call from the service is formatted and appended to one
 * process-wide list behind a mutex, together with its level, code and function. The file and line
 * arguments are dropped. Tests read the lines through captured_log, which returns a copy, clear
 * the list with clear_captured_log, and filter by substring with captured_lines_with.
 */
#include "LogCapture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "ConfigSync/ConfigSyncSvc/ConfigSyncLog.h"

namespace {
std::mutex g_mutex;
std::vector<CapturedLine> g_lines;
}  // namespace

void config_sync_log(uint8_t level, int32_t code, const char*, const char* function, int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // This first pass only measures the length. It uses a copy of the va_list because one va_list
    // cannot be read twice.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // If vsnprintf reports an error (n is negative), the text stays empty and the second pass is
    // skipped.
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The size is one more than the text length so that vsnprintf has room for its terminator,
    // which std::string keeps at data()[size()].
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.push_back({level, code, function, std::move(text)});
}

std::vector<CapturedLine> captured_log() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

void clear_captured_log() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

std::vector<CapturedLine> captured_lines_with(const std::string& needle) {
    std::vector<CapturedLine> out;
    // The scan runs over a snapshot, so the mutex is not held while matching.
    for (const CapturedLine& l : captured_log())
        if (l.text.find(needle) != std::string::npos) out.push_back(l);
    return out;
}
