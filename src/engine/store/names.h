// The fixed names of the engine's files and the marks it puts on its spare copies.

#ifndef NMSORT_NAMES_H
#define NMSORT_NAMES_H

#include <string>

// The names of the files the engine works with, and the names it keeps for itself.

// The data file the window, the benchmark and the command-line tool use by default.
constexpr const char *kDataName = "tmp";
// The auxiliary files of a sort are "nmsort_1" ... "nmsort_<kMaxAuxFiles>", in the working folder.
constexpr int kMaxAuxFiles = 16;
// The next version of the data file is written under this name in the data file's own folder,
// then put in the data file's place in one step.
constexpr const char *kSpareName = "nmsort_next";
// Where a file system cannot exchange two names, the data file's own file takes this second name
// in its folder for the instant of the rename that puts the next version in its place, so that a
// file saved under the data file's name before that instant is kept, not replaced.
constexpr const char *kPreviousName = "nmsort_previous";
// The extended attribute a sort or a generation sets on the files it makes, whose value is the
// full name of the data file they are copies of: a file that carries it with that name is a
// spare copy the engine may remove once the data file reads whole.
constexpr const char *kSpareMark = "user.nmsort.spare";
// The extended attribute that says, once a sort has counted them, how many elements the data
// file holds (in decimal): every version of it holds that many, so one that holds another
// number was damaged, and its spare copies are kept.
constexpr const char *kElementsMark = "user.nmsort.elements";

// "nmsort_1" for 0, "nmsort_2" for 1, ...
std::string auxName(int index);

// True for the names the engine makes files under ("nmsort_1" ... "nmsort_16", "nmsort_next",
// "nmsort_previous"):
// no data file may bear one.
bool isReservedName(const std::string &baseName);

// The folder part of a file name: "." for "tmp", "sub" for "sub/tmp", "/" for "/tmp".
std::string folderOf(const std::string &file);
// The last part of a file name: "tmp" for "sub/tmp".
std::string baseNameOf(const std::string &file);
// `baseName` in the folder `folder`, as a person would write it: "tmp" in ".", "sub/tmp".
std::string joinName(const std::string &folder, const std::string &baseName);

#endif
