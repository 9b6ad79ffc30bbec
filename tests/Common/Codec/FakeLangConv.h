// A code-page layer for tests, linked in place of the OS one: towards the wire
// it upper-cases ASCII letters, from the wire it lower-cases them, so a test
// sees which texts were converted. A text holding '!' fails to convert.
#pragma once

#include <cstdint>

namespace fake_lang {

struct Stats {
    int calls = 0;
    int32_t last_charset = -1;
};

Stats& stats();

}  // namespace fake_lang
