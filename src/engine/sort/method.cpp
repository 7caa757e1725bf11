// SortMethod's description and range checks.

#include "method.h"

// Puts a method's settings into words and tests them against the header's limits, changing
// nothing; memory counts only for replacement runs.
std::string SortMethod::describe() const {
    std::string text = merge == MergeKind::Balanced ? "balanced, " : "polyphase, ";
    text += std::to_string(ways) + " ways, ";
    text += runs == RunKind::Natural ? std::string("natural runs") : "replacement runs of " + std::to_string(memory);
    return text;
}

std::string SortMethod::check() const {
    // The upper limit depends on the merge: 16 ways pass as balanced but fail as polyphase, whose
    // limit is 15. A ways error returns first, hiding any memory error.
    if (ways < kMinWays || ways > maxWays())
        return std::string("the number of ways of a ") + (merge == MergeKind::Balanced ? "balanced" : "polyphase") +
               " merge must be from " + std::to_string(kMinWays) + " to " + std::to_string(maxWays());
    if (runs == RunKind::Replacement && (memory < kMinMemory || memory > kMaxMemory))
        return "the memory of replacement runs must be from " + std::to_string(kMinMemory) + " to " +
               std::to_string(kMaxMemory) + " elements";
    return std::string();
}
