// Where the random test data come from: the process's rand() stream, or a stream of its own.

#ifndef NMSORT_TESTNUMBERS_H
#define NMSORT_TESTNUMBERS_H

#include <cstdlib>

// The values of a random test file, rand() % 3333 each. By default they are drawn from the
// process's rand(), never seeded, so that every start of a front end generates the same files in
// turn. From a seed, they are what rand() gives after srand(seed), from a state of their own: a
// comparison of methods makes the same files for its seed every time, and leaves the process's
// stream where it was for the generations that follow.
class TestNumbers {
public:
    TestNumbers() = default;
    explicit TestNumbers(unsigned seed);
    TestNumbers(const TestNumbers &) = delete;
    TestNumbers &operator=(const TestNumbers &) = delete;

    // The next value of rand(), 0 to RAND_MAX.
    int next();

private:
    bool own = false;
#ifdef __GLIBC__
    random_data data{};
    char state[128] = {}; // the size of rand()'s own state, so the same generator
#endif
};

#endif
