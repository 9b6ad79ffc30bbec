// A stand-in for the service's log call that keeps every line, so tests can look at what
// the store logs (and what it must never log).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CapturedLine {
    uint8_t level = 0;
    int32_t code = 0;
    std::string function;
    std::string text;
};

std::vector<CapturedLine> captured_log();
void clear_captured_log();
// Lines whose text contains `needle`.
std::vector<CapturedLine> captured_lines_with(const std::string& needle);
