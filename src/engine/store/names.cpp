// The auxiliary files' names, and the names the engine keeps for itself.

#include "names.h"

std::string auxName(int index) { return "nmsort_" + std::to_string(index + 1); }

bool isReservedName(const std::string &baseName) {
    if (baseName == kSpareName || baseName == kPreviousName) return true;
    // Whole names are compared, so with kMaxAuxFiles at 16 "nmsort_16" is reserved while
    // "nmsort_17" and "nmsort_01" are not.
    for (int i = 0; i < kMaxAuxFiles; ++i)
        if (baseName == auxName(i)) return true;
    return false;
}

std::string folderOf(const std::string &file) {
    const std::size_t slash = file.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // Steps back over a run of slashes: "a//b" gives "a", not "a/". When only slashes come before
    // the name, as in "//tmp", nothing is found and the folder is the root.
    const std::size_t end = file.find_last_not_of('/', slash);
    if (end == std::string::npos) return "/";
    return file.substr(0, end + 1);
}

std::string baseNameOf(const std::string &file) {
    const std::size_t slash = file.find_last_of('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

std::string joinName(const std::string &folder, const std::string &baseName) {
    if (folder == ".") return baseName;
    // Keeps the root from giving "//tmp".
    if (!folder.empty() && folder.back() == '/') return folder + baseName;
    return folder + "/" + baseName;
}
