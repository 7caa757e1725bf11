// The standard streams: descriptors 0, 1 and 2 kept open so that no data file ever gets their
// numbers.

#ifndef NMSORT_STREAMS_H
#define NMSORT_STREAMS_H

#include <string>

// Makes sure descriptors 0, 1 and 2 are open before the program opens anything else. One that is
// closed is opened on /dev/null with O_PATH, for neither reading nor writing, so that no file the
// program opens later gets its number, and reading or writing it fails as it would have on the
// closed descriptor. False when
// that cannot be done; the program should then stop before it opens any file.
bool ensureStandardStreams();

// Points standard output and error at /dev/null where either is the data file `dataName` (a
// symbolic link followed) or one of the spare copies a sort of it makes ("nmsort_1" ... in the
// working folder, "nmsort_next" and "nmsort_previous" there and beside the file): whatever the
// program or its libraries print must not land among the elements. For a program that prints
// nothing of its own and cannot refuse to start (the window), whose libraries may warn at any
// time.
void silenceStreamsOnto(const std::string &dataName);

#endif
