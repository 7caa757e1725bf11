#ifndef NMSORT_STREAMS_H
#define NMSORT_STREAMS_H

// Makes sure descriptors 0, 1 and 2 are open before the program opens anything else. One that is
// closed is opened on /dev/null in the mode its use does not have (standard input for writing,
// standard output and error for reading), so that no file the program opens later gets its
// number, and reading or writing it fails as it would have on the closed descriptor. False when
// that cannot be done; the program should then stop before it opens any file.
bool ensureStandardStreams();

#endif
