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

// The sort worked out in memory, with the statistics the engine must report: each cycle
// distributes the maximal non-decreasing sections in turn to two files (a section that continues
// the target's last one goes there with the one after it, after one comparison), then merges the
// two files section by section, until a merge leaves one section. A comparison is counted for
// every choice between two sections and for every element read after one that is copied.
struct ReferenceSort {
    std::vector<long long> sorted;
    long long cycles = 0;
    long long compares = 0;
};

inline ReferenceSort referenceSort(std::vector<long long> data) {
    ReferenceSort result;
    long long sections = 0;
    do {
        ++result.cycles;
        std::vector<long long> files[2];
        std::size_t i = 0;
        const auto copySection = [&](std::vector<long long> &to) {
            do {
                to.push_back(data[i++]);
                if (i < data.size()) ++result.compares;
            } while (i < data.size() && data[i] >= data[i - 1]);
        };
        for (int f = 0; f < 2 && i < data.size(); ++f) copySection(files[f]);
        for (int target = 0; i < data.size(); target = 1 - target) {
            ++result.compares;
            if (data[i] >= files[target].back()) copySection(files[target]);
            if (i < data.size()) copySection(files[target]);
        }

        data.clear();
        sections = 0;
        std::size_t at[2] = {0, 0};
        const auto take = [&](int f) {
            data.push_back(files[f][at[f]++]);
            return at[f] < files[f].size() && files[f][at[f]] >= files[f][at[f] - 1];
        };
        const auto copyRest = [&](int f, bool inSection) {
            while (inSection) {
                inSection = take(f);
                if (at[f] < files[f].size()) ++result.compares;
            }
        };
        while (at[0] < files[0].size() && at[1] < files[1].size()) {
            bool inSection[2] = {true, true};
            while (inSection[0] && inSection[1]) {
                ++result.compares;
                const int f = files[1][at[1]] < files[0][at[0]] ? 1 : 0;
                inSection[f] = take(f);
            }
            copyRest(0, inSection[0]);
            copyRest(1, inSection[1]);
            ++sections;
        }
        for (int f = 0; f < 2; ++f) {
            while (at[f] < files[f].size()) {
                copyRest(f, true);
                ++sections;
            }
        }
    } while (sections > 1);
    result.sorted = data;
    return result;
}

#endif
