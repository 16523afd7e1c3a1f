// DOS path names on a case-sensitive file system: backslashes made
// slashes, a name missing in its exact case found in another, the names
// the file layer keeps to their own case, and the names found kept for the
// next opens of the same paths.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos_layer.h"
#include "platform/platform.h"

namespace {

// Set by the last resolve when a directory it had to search could not be
// listed; the services that take the path then fail with kDirUnlisted.
bool unlisted = false;

// Names found only in their own case (dos_exact_name).
std::vector<std::string> exact_names;

bool exact_only(const std::string &name) {
    for (const std::string &n : exact_names)
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return true;
    return false;
}

// The entry of `dir` whose name equals `name` but for letter case.
bool find_caseless(const std::string &dir, const std::string &name, std::string *found) {
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) {
        if (errno == EACCES || errno == EPERM) unlisted = true;
        return false;
    }
    bool hit = false;
    while (struct dirent *entry = readdir(d)) {
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            *found = entry->d_name;
            hit = true;
            break;
        }
    }
    closedir(d);
    return hit;
}

// *there is true when the name is known to be there, from the look made
// here: no second lstat of the same name to know it.
std::string resolve_uncached(std::string path, bool *there) {
    for (char &c : path)
        if (c == '\\') c = '/';
    // A name that is there, or that cannot be reached at all (a directory
    // on the way that may not be searched, a loop of links), is taken as
    // given: the service then fails with the system's own cause.
    struct stat st;
    *there = !path.empty() && lstat(path.c_str(), &st) == 0;
    if (path.empty() || *there || (errno != ENOENT && errno != ENOTDIR)) return path;
    std::string out;
    size_t pos = 0;
    if (path[0] == '/') out = "/", pos = 1;
    bool lost = false; // a component was not found: keep the rest as given
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        bool last = slash == std::string::npos;
        std::string part = path.substr(pos, last ? std::string::npos : slash - pos);
        if (!part.empty()) {
            std::string found;
            if (!lost && part != "." && part != ".." && !dos::exists(out + part)) {
                if (last && exact_only(part))
                    lost = true;
                else if (find_caseless(out, part, &found))
                    part = found;
                else
                    lost = true;
            }
            out += part;
        }
        if (last) break;
        out += '/';
        pos = slash + 1;
    }
    return out;
}

// The same few paths are opened over and over: SMW.DAT and USER.LST at
// every key of the browser, SMW.DAT at every user of a send to all. The
// name found for each is used again without a look, and looked for anew
// only when it no longer opens. A handful of entries holds every board
// file a run names; past that the oldest goes.
struct Found {
    std::string path, host;
};
constexpr size_t kFoundNames = 8;
std::vector<Found> found_names;
size_t next_evicted = 0;
std::string last_asked; // the path of the last resolve, for forget_resolved

const Found *found_for(const char *path) {
    for (const Found &f : found_names)
        if (f.path == path) return &f;
    return nullptr;
}

void remember(const char *path, const std::string &host) {
    if (found_names.size() < kFoundNames) {
        found_names.push_back({path, host});
        return;
    }
    found_names[next_evicted] = {path, host};
    next_evicted = (next_evicted + 1) % kFoundNames;
}

} // namespace

namespace dos {

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string resolve(const char *path, bool *cached) {
    unlisted = false;
    last_asked = path;
    const Found *f = found_for(path);
    *cached = f != nullptr;
    if (f) return f->host;
    bool there = false;
    std::string out = resolve_uncached(path, &there);
    if (there || exists(out)) remember(path, out);
    return out;
}

void forget_resolved() {
    for (size_t i = 0; i < found_names.size(); ++i) {
        if (found_names[i].path != last_asked) continue;
        found_names[i] = std::move(found_names.back());
        found_names.pop_back();
        next_evicted = 0;
        return;
    }
}

bool resolve_unlisted() {
    return unlisted;
}

} // namespace dos

std::string dos_resolve(const char *path) {
    bool cached;
    std::string out = dos::resolve(path, &cached);
    if (cached && !dos::exists(out)) {
        dos::forget_resolved();
        out = dos::resolve(path, &cached);
    }
    return out;
}

void dos_exact_name(const char *name) {
    if (exact_only(name)) return;
    exact_names.push_back(name);
    // A name found before in another case is no longer that name's.
    found_names.clear();
    next_evicted = 0;
}
