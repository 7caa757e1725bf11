// TestNumbers: rand(), or glibc's reentrant form of the same generator with a state of its own.

#include "testnumbers.h"

#include <cstdint>

TestNumbers::TestNumbers(unsigned seed) {
#ifdef __GLIBC__
    own = ::initstate_r(seed, state, sizeof state, &data) == 0;
#endif
    // Elsewhere, the process's stream from the seed: the same files, but it moves.
    if (!own) std::srand(seed);
}

int TestNumbers::next() {
#ifdef __GLIBC__
    if (own) {
        std::int32_t value = 0;
        ::random_r(&data, &value);
        return value;
    }
#endif
    return std::rand();
}
