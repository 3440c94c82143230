#include "common/memory_budget.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr double unlimited = std::numeric_limits<double>::infinity();

// Requests below this are not measured: reading /proc costs more than the
// work of such a call, and an allocation this small that cannot be served
// fails in the allocator (MemoryError) long before the OOM killer acts.
constexpr double unmeasured_request_bytes = 16.0 * 1024 * 1024;

// Part of the available memory never promised to one request: other threads
// and processes allocate meanwhile, and the estimates of NumPy's and LAPACK's
// internal buffers are close, not exact.
constexpr double margin_fraction = 1.0 / 16.0;
constexpr double margin_floor_bytes = 32.0 * 1024 * 1024;

constexpr const char* cap_variable = "KELVOR_NATIVE_MEMORY_LIMIT";

// --- reading /proc and the cgroup files ------------------------------------------
// Plain open/read/close into a string: these files are generated on every
// read, and a stream's locale and buffer set-up would cost as much again.

// The whole file, or false when it cannot be opened or read.
bool read_text(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    text.clear();
    char chunk[4096];
    bool ok = true;
    while (true) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            text.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            ok = got == 0;
            break;
        }
    }
    ::close(fd);
    return ok;
}

// The unsigned decimal integer at `at`, or `unlimited` when there is none.
// strtoull, not strtod: the values are integers, and strtod's decimal point
// follows the process's locale.
double integer_at(const char* at) {
    while (*at == ' ' || *at == '\t') ++at;
    if (*at < '0' || *at > '9') {
        return unlimited;
    }
    return static_cast<double>(std::strtoull(at, nullptr, 10));
}

// The first number of a one-value file such as memory.max; `unlimited` when
// the file is missing or says "max" (cgroup v2's word for no limit). Such a
// file is a few bytes, so one read holds it.
double file_number(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return unlimited;
    }
    char text[64];
    ssize_t got;
    do {
        got = ::read(fd, text, sizeof text - 1);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0) {
        return unlimited;
    }
    text[got] = '\0';
    return integer_at(text);
}

// The value on the line "<key> <value>" of a key-value file such as
// memory.stat, or 0 when there is no such line.
double keyed_number(const std::string& path, const std::string& key) {
    std::string text;
    if (!read_text(path, text)) {
        return 0.0;
    }
    for (std::size_t line = 0; line < text.size();) {
        const std::size_t end = std::min(text.find('\n', line), text.size());
        if (text.compare(line, key.size(), key) == 0 && line + key.size() < end &&
            text[line + key.size()] == ' ') {
            const double value = integer_at(text.c_str() + line + key.size());
            return value < unlimited ? value : 0.0;
        }
        line = end + 1;
    }
    return 0.0;
}

double meminfo_available() {
    std::string text;
    if (!read_text("/proc/meminfo", text)) {
        return unlimited;
    }
    const std::size_t at = text.find("MemAvailable:");
    if (at == std::string::npos) {
        return unlimited;
    }
    return integer_at(text.c_str() + at + std::strlen("MemAvailable:")) * 1024.0;
}

// Pages mapped and resident (the first two fields of /proc/self/statm), or
// false when they cannot be read.
bool process_pages(double& mapped, double& resident) {
    std::string text;
    if (!read_text("/proc/self/statm", text)) {
        return false;
    }
    char* end = nullptr;
    mapped = static_cast<double>(std::strtoull(text.c_str(), &end, 10));
    if (end == text.c_str()) {
        return false;
    }
    const char* second = end;
    resident = static_cast<double>(std::strtoull(second, &end, 10));
    return end != second;
}

// --- the cap ------------------------------------------------------------------------

constexpr double no_cap = unlimited;

// The cap in bytes, from digits with at most one decimal point among them, then
// optionally a unit: K, M, G or T (powers of 1024), alone or followed by B or
// iB, or a bare B; letters in either case, nothing else (no sign, exponent,
// space, "inf" or hexadecimal). Digits are read one by one, not by strtod,
// whose grammar is wider and whose decimal point follows the locale.
double parse_memory_cap(const std::string& text) {
    const auto refuse = [&text]() {
        return std::invalid_argument(
            std::string(cap_variable) +
            " must be a positive number of bytes with an optional unit K, M, G or T "
            "(powers of 1024), alone or followed by B or iB, in either case and with no "
            "spaces, such as \"2G\", \"1.5GiB\" or \"512mb\"; got \"" + text + "\".");
    };
    std::size_t at = 0;
    double number = 0.0;
    double fraction_scale = 1.0;
    bool digits = false;
    bool point = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c >= '0' && c <= '9') {
            digits = true;
            if (point) {
                fraction_scale /= 10.0;
                number += (c - '0') * fraction_scale;
            } else {
                number = number * 10.0 + (c - '0');
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    std::string unit = text.substr(at);
    for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    double scale = 1.0;
    if (!unit.empty() && unit != "B") {
        const std::size_t power = std::string("KMGT").find(unit[0]);
        const std::string rest = unit.substr(1);
        if (power == std::string::npos || !(rest.empty() || rest == "B" || rest == "IB")) {
            throw refuse();
        }
        scale = std::pow(1024.0, static_cast<double>(power + 1));
    }
    if (!digits || !(number > 0.0) || !std::isfinite(number * scale)) {
        throw refuse();
    }
    return number * scale;
}

// Parsed on every call, whatever the size of the request, so that a wrong
// value is reported at once and not first by the call that happens to be large.
double memory_cap() {
    const char* value = std::getenv(cap_variable);
    return value == nullptr || *value == '\0' ? no_cap : parse_memory_cap(value);
}

// --- the cgroups of this process ----------------------------------------------------

struct cgroup_files {
    const char* limit;
    const char* usage;
    const char* inactive_file;  // key in memory.stat
};
constexpr cgroup_files cgroup_v2{"memory.max", "memory.current", "inactive_file"};
constexpr cgroup_files cgroup_v1{"memory.limit_in_bytes", "memory.usage_in_bytes",
                                 "total_inactive_file"};

// One cgroup with a limit: its directory, which files it has, and its limit
// less its usage, the room it leaves before reclaimable cache is counted.
struct limited_cgroup {
    std::string dir;
    const cgroup_files* files;
    double limit_less_usage;
};

// `dir` and every ancestor up to the hierarchy's mount point that has a
// limit: a parent's limit binds its children as much as their own does.
void add_limited_levels(std::string dir, const std::string& mount_point,
                        const cgroup_files& files, std::vector<limited_cgroup>& levels) {
    while (true) {
        const double limit = file_number(dir + "/" + files.limit);
        if (limit < unlimited) {
            const double usage = file_number(dir + "/" + files.usage);
            if (usage < unlimited) {
                levels.push_back({dir, &files, limit - usage});
            }
        }
        if (dir.size() <= mount_point.size()) {
            return;
        }
        dir.erase(dir.find_last_of('/'));
    }
}

// The next whitespace-separated field of `line` from `at`, which moves past it.
std::string next_field(const std::string& line, std::size_t& at) {
    const std::size_t begin = std::min(line.find_first_not_of(' ', at), line.size());
    const std::size_t end = std::min(line.find(' ', begin), line.size());
    at = end;
    return line.substr(begin, end - begin);
}

// The memory cgroups of this process with a limit: for each hierarchy that
// carries the memory controller (v1) or the unified one (v2), its mount point
// joined with the path /proc/self/cgroup gives, less the mount's own root.
std::vector<limited_cgroup> limited_cgroups() {
    std::vector<std::string> v1_paths;
    std::string v2_path;
    std::string text;
    if (read_text("/proc/self/cgroup", text)) {
        for (std::size_t line = 0; line < text.size();) {
            const std::size_t end = std::min(text.find('\n', line), text.size());
            const std::size_t first = text.find(':', line);
            const std::size_t second = first < end ? text.find(':', first + 1) : end;
            if (second < end) {
                const std::string controllers = text.substr(first + 1, second - first - 1);
                const std::string path = text.substr(second + 1, end - second - 1);
                if (controllers.empty()) {
                    v2_path = path;
                } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
                    v1_paths.push_back(path);
                }
            }
            line = end + 1;
        }
    }
    std::vector<limited_cgroup> levels;
    if (v1_paths.empty() && v2_path.empty()) {
        return levels;
    }
    if (!read_text("/proc/self/mountinfo", text)) {
        return levels;
    }
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = std::min(text.find('\n', begin), text.size());
        const std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::size_t at = 0;
        for (int skipped = 0; skipped < 3; ++skipped) next_field(line, at);
        const std::string root = next_field(line, at);
        const std::string mount_point = next_field(line, at);
        const std::size_t dash = line.find(" - ", at);
        if (dash == std::string::npos) {
            continue;
        }
        at = dash + 3;
        const std::string type = next_field(line, at);
        next_field(line, at);  // source
        const std::string super_options = next_field(line, at);
        const bool v2 = type == "cgroup2";
        const bool v1 = type == "cgroup" && ("," + super_options + ",").find(",memory,") !=
                                                std::string::npos;
        if (!v1 && !v2) {
            continue;
        }
        for (const std::string& path : v2 ? std::vector<std::string>{v2_path} : v1_paths) {
            if (path.empty() || path.compare(0, root.size(), root) != 0) {
                continue;
            }
            std::string relative = root == "/" ? path : path.substr(root.size());
            if (relative == "/") relative.clear();
            add_limited_levels(mount_point + relative, mount_point, v2 ? cgroup_v2 : cgroup_v1,
                               levels);
        }
    }
    return levels;
}

// --- the room -----------------------------------------------------------------------

// RLIMIT_AS less the address space mapped, and the cap less the resident
// memory, from one reading of /proc/self/statm, made only when either is set.
double process_room(double cap) {
    struct rlimit limit {};
    const bool address_limited = ::getrlimit(RLIMIT_AS, &limit) == 0 &&
                                 limit.rlim_cur != RLIM_INFINITY;
    if (!address_limited && cap == no_cap) {
        return unlimited;
    }
    double mapped = 0.0, resident = 0.0;
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    if (!process_pages(mapped, resident) || page <= 0.0) {
        return cap;  // an unreadable size does not constrain; the cap itself still does
    }
    double room = cap == no_cap ? unlimited : std::max(0.0, cap - resident * page);
    if (address_limited) {
        room = std::min(room, std::max(0.0, static_cast<double>(limit.rlim_cur) - mapped * page));
    }
    return room;
}

// What a request is measured against: the available memory and the margin
// kept free of it.
struct memory_room {
    double available;
    double margin;
};

memory_room room_of(double available) {
    return {available, std::max(margin_floor_bytes, available * margin_fraction)};
}

// The room of a request of `bytes`, against which `fits` decides. A request
// under the threshold is not measured (+infinity). Otherwise the readings
// that need no memory.stat come first: MemAvailable, the process's own
// limits, and each limited cgroup's limit less usage. A cgroup whose limit
// less usage already lets the request fit needs its inactive file cache no
// more, since the room less its margin only grows with the room; only a
// level within reach of the request pays for memory.stat, where the kernel
// formats every counter of the group. A refusal therefore still reports the
// least room exactly: a level left without its cache has more room than the
// one that refuses.
template <class Fits>
memory_room room_for(double bytes, Fits fits) {
    const double cap = memory_cap();
    if (bytes < unmeasured_request_bytes) {
        return room_of(unlimited);
    }
    const double measured = std::min(meminfo_available(), process_room(cap));
    double room = measured;
    for (const limited_cgroup& level : limited_cgroups()) {
        double level_room = level.limit_less_usage;
        if (!fits(room_of(std::min(measured, level_room)))) {
            level_room += keyed_number(level.dir + "/memory.stat", level.files->inactive_file);
        }
        room = std::min(room, std::max(0.0, level_room));
    }
    return room_of(room);
}

// One decimal: enough to compare a refusal with a measurement.
std::string mebibytes(double bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", bytes / (1024.0 * 1024.0));
    return text;
}

}  // namespace

bool speed_buffer_fits(double bytes, double reserved_bytes) {
    const auto fits = [&](const memory_room& room) {
        return room.available == unlimited ||
               2.0 * bytes <= room.available - room.margin - reserved_bytes;
    };
    return fits(room_for(bytes, fits));
}

void require_memory(const char* function, double bytes) {
    const auto fits = [&](const memory_room& room) {
        return room.available == unlimited || bytes <= room.available - room.margin;
    };
    const memory_room room = room_for(bytes, fits);
    if (!fits(room)) {
        throw memory_refusal(std::string(function) + " needs " + mebibytes(bytes) +
                             " MiB of memory for this call; " + mebibytes(room.available) +
                             " MiB are available, of which " + mebibytes(room.margin) +
                             " MiB are kept free.");
    }
}
