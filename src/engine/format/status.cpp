// The wordings of Status: system errors in their own words or the engine's one wording per cause,
// and file names quoted and escaped for a terminal.

#include "status.h"

#include "myfile.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// The length of the valid UTF-8 sequence at `p` (at most `left` bytes), or 0 when it is not one
// or encodes a C1 control character, which some terminals obey.
std::size_t utf8Length(const unsigned char *p, std::size_t left) {
    const unsigned char c = p[0];
    std::size_t length = 0;
    unsigned long code = 0;
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
        code = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        code = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xc0) != 0x80) return 0;
        code = (code << 6) | (p[i] & 0x3f);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xd800 && code <= 0xdfff;
    if (overlong || surrogate || code > 0x10ffff || (code >= 0x80 && code <= 0x9f)) return 0;
    return length;
}

} // namespace

std::string quotedName(const std::string &name) { return "\"" + escapedName(name) + "\""; }

std::string escapedName(const std::string &name) {
    static const char hex[] = "0123456789abcdef";
    std::string text;
    const auto *bytes = reinterpret_cast<const unsigned char *>(name.data());
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char c = bytes[i];
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c >= 0x20 && c < 0x7f) {
            text += static_cast<char>(c);
        } else if (const std::size_t length = c >= 0x80 ? utf8Length(bytes + i, name.size() - i) : 0; length > 0) {
            text.append(name, i, length);
            i += length;
            continue;
        } else {
            text += "\\x";
            text += hex[c >> 4];
            text += hex[c & 15];
        }
        ++i;
    }
    return text;
}

const char *const kDanglingLinkReason = "it is a symbolic link to a file that does not exist";

std::string notRegularFileReason(unsigned mode) { return "it is " + describeFileKind(mode) + ", not a regular file"; }

std::string errorReason(int error) {
    if (error == EISDIR) return notRegularFileReason(S_IFDIR);
    return std::strerror(error);
}

bool isDanglingLink(const std::string &name) {
    struct stat info;
    return ::lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && ::stat(name.c_str(), &info) != 0 &&
           errno == ENOENT;
}

std::string openErrorReason(const std::string &name, int error) {
    if (error == ENOENT && isDanglingLink(name)) return kDanglingLinkReason;
    return errorReason(error);
}
