#include "common/memory_budget.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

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

// The first whitespace-separated token of a file, as a number; `unlimited`
// when the file is missing or says "max" (cgroup v2's word for no limit).
double file_number(const std::string& path) {
    std::ifstream in(path);
    std::string token;
    if (!(in >> token) || token == "max") {
        return unlimited;
    }
    try {
        return std::stod(token);
    } catch (const std::exception&) {
        return unlimited;
    }
}

// The value of the line "<key> <value>" in a key-value file such as
// memory.stat, or 0 when there is no such line.
double keyed_number(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string name;
    double value = 0.0;
    while (in >> name >> value) {
        if (name == key) {
            return value;
        }
    }
    return 0.0;
}

double meminfo_available() {
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        double kib = 0.0;
        if (fields >> name >> kib && name == "MemAvailable:") {
            return kib * 1024.0;
        }
    }
    return unlimited;
}

struct cgroup_files {
    const char* limit;
    const char* usage;
    const char* inactive_file;  // key in memory.stat
};
constexpr cgroup_files cgroup_v2{"memory.max", "memory.current", "inactive_file"};
constexpr cgroup_files cgroup_v1{"memory.limit_in_bytes", "memory.usage_in_bytes",
                                 "total_inactive_file"};

// Room left in `dir` and every ancestor up to the hierarchy's mount point: a
// parent's limit binds its children as much as their own does. Inactive file
// cache counts as room, since the kernel reclaims it before it kills.
double cgroup_room(std::string dir, const std::string& mount_point, const cgroup_files& files) {
    double room = unlimited;
    while (true) {
        const double limit = file_number(dir + "/" + files.limit);
        const double usage = file_number(dir + "/" + files.usage);
        if (limit < unlimited && usage < unlimited) {
            const double reclaimable = keyed_number(dir + "/memory.stat", files.inactive_file);
            room = std::min(room, std::max(0.0, limit - usage + reclaimable));
        }
        if (dir.size() <= mount_point.size()) {
            return room;
        }
        dir.erase(dir.find_last_of('/'));
    }
}

// The memory cgroups of this process: for each hierarchy that carries the
// memory controller (v1) or the unified one (v2), its mount point joined with
// the path /proc/self/cgroup gives, less the mount's own root.
double cgroup_available() {
    std::vector<std::string> v1_paths;
    std::string v2_path;
    {
        std::ifstream in("/proc/self/cgroup");
        std::string line;
        while (std::getline(in, line)) {
            const auto first = line.find(':');
            const auto second = line.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos) {
                continue;
            }
            const std::string controllers = line.substr(first + 1, second - first - 1);
            const std::string path = line.substr(second + 1);
            if (controllers.empty()) {
                v2_path = path;
            } else {
                std::istringstream names(controllers);
                std::string name;
                while (std::getline(names, name, ',')) {
                    if (name == "memory") v1_paths.push_back(path);
                }
            }
        }
    }
    double room = unlimited;
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::istringstream fields(line);
        std::string id, parent, device, root, mount_point, token;
        fields >> id >> parent >> device >> root >> mount_point;
        while (fields >> token && token != "-") {
        }
        std::string type, source, super_options;
        fields >> type >> source >> super_options;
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
            room = std::min(room, cgroup_room(mount_point + relative, mount_point,
                                              v2 ? cgroup_v2 : cgroup_v1));
        }
    }
    return room;
}

// One decimal: enough to compare a refusal with a measurement.
std::string mebibytes(double bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", bytes / (1024.0 * 1024.0));
    return text;
}

double address_space_available() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return unlimited;
    }
    const double mapped_pages = file_number("/proc/self/statm");
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    if (!(mapped_pages < unlimited) || page <= 0.0) {
        return unlimited;
    }
    return std::max(0.0, static_cast<double>(limit.rlim_cur) - mapped_pages * page);
}

// Bytes of a cap such as "2G", "1.5GiB", "512M" or "1073741824".
double parse_memory_cap(const std::string& text) {
    const std::string err = "KELVOR_NATIVE_MEMORY_LIMIT must be a positive number of bytes, "
                            "optionally with a unit K, M, G or T (powers of 1024), such as "
                            "\"2G\" or \"512MiB\"; got \"" + text + "\".";
    std::size_t used = 0;
    double number = 0.0;
    try {
        number = std::stod(text, &used);
    } catch (const std::exception&) {
        throw std::invalid_argument(err);
    }
    // Digits and one decimal point only before the unit: std::stod also
    // reads signs, exponents, "inf", "nan" and hexadecimal.
    if (std::min(text.find_first_not_of("0123456789."), text.size()) != used || !(number > 0.0) ||
        !std::isfinite(number)) {
        throw std::invalid_argument(err);
    }
    std::string unit = text.substr(used);
    unit.erase(0, unit.find_first_not_of(' '));
    double scale = 1.0;
    if (!unit.empty() && unit != "B") {
        const auto at = std::string("KMGT").find(
            static_cast<char>(std::toupper(static_cast<unsigned char>(unit[0]))));
        std::string rest = unit.substr(1);
        for (char& c : rest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (at == std::string::npos || !(rest.empty() || rest == "b" || rest == "ib")) {
            throw std::invalid_argument(err);
        }
        scale = std::pow(1024.0, static_cast<double>(at + 1));
    }
    return number * scale;
}

// The cap less what the process holds resident now.
double process_cap_available() {
    const char* value = std::getenv("KELVOR_NATIVE_MEMORY_LIMIT");
    if (value == nullptr || *value == '\0') {
        return unlimited;
    }
    const double cap = parse_memory_cap(value);
    std::ifstream in("/proc/self/statm");
    double size_pages = 0.0, resident_pages = 0.0;
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    if (!(in >> size_pages >> resident_pages) || page <= 0.0) {
        return cap;
    }
    return std::max(0.0, cap - resident_pages * page);
}

}  // namespace

double available_memory_bytes() {
    return std::min({meminfo_available(), cgroup_available(), address_space_available(),
                     process_cap_available()});
}

namespace {

// What a request of `bytes` is measured against: the available memory and
// the margin kept free of it; none when the request is too small to measure
// or nothing limits the process.
struct memory_room {
    bool limited;
    double available;
    double margin;
};

memory_room room_for(double bytes) {
    if (bytes < unmeasured_request_bytes) {
        return {false, 0.0, 0.0};
    }
    const double available = available_memory_bytes();
    if (available == unlimited) {
        return {false, 0.0, 0.0};
    }
    return {true, available, std::max(margin_floor_bytes, available * margin_fraction)};
}

}  // namespace

bool speed_buffer_fits(double bytes, double reserved_bytes) {
    const memory_room room = room_for(bytes);
    return !room.limited || 2.0 * bytes <= room.available - room.margin - reserved_bytes;
}

void require_memory(const char* function, double bytes) {
    const memory_room room = room_for(bytes);
    if (room.limited && bytes > room.available - room.margin) {
        throw memory_refusal(std::string(function) + " needs " + mebibytes(bytes) +
                             " MiB of memory for this call; " + mebibytes(room.available) +
                             " MiB are available, of which " + mebibytes(room.margin) +
                             " MiB are kept free.");
    }
}
