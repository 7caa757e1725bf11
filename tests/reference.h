#ifndef NMSORT_TESTS_REFERENCE_H
#define NMSORT_TESTS_REFERENCE_H

#include <optional>
#include <string>
#include <vector>

// An independent reading of a data file as "%d" reads it, for checking the engine: tokens
// separated by white space (space, \t, \n, \v, \f, \r), each an optional sign then digits, within
// 32 bits. Empty when any token is not such a number.
inline std::optional<std::vector<long long>> referenceParse(const std::string &bytes) {
    const std::string space = " \t\n\v\f\r";
    std::vector<long long> values;
    std::size_t i = 0;
    while ((i = bytes.find_first_not_of(space, i)) != std::string::npos) {
        std::size_t end = bytes.find_first_of(space, i);
        if (end == std::string::npos) end = bytes.size();
        std::string token = bytes.substr(i, end - i);
        i = end;
        bool negative = false;
        if (token[0] == '+' || token[0] == '-') {
            negative = token[0] == '-';
            token.erase(0, 1);
        }
        if (token.empty() || token.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        token.erase(0, std::min(token.find_first_not_of('0'), token.size() - 1));
        if (token.size() > 10) return std::nullopt;
        const long long magnitude = std::stoll(token);
        if (magnitude > (negative ? 2147483648LL : 2147483647LL)) return std::nullopt;
        values.push_back(negative ? -magnitude : magnitude);
    }
    return values;
}

#endif
