// The groups of users a send can go to: the selectors sl>=N, sl<=N, sl=N,
// ar=LETTERS and since=YYYY-MM-DD joined by commas, read from the command
// line, and each user of USER.LST tested against them.
#include "groups.h"

#include <cstddef>
#include <vector>

// The three fields a group reads, where WWIV keeps them.
static_assert(offsetof(UserRec, laston) == 174);
static_assert(offsetof(UserRec, sl) == 584);
static_assert(offsetof(UserRec, ar) == 706);

namespace {

std::vector<std::string> words_of(const std::string &to) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t comma = to.find(',', at);
        out.push_back(to.substr(at, comma == std::string::npos ? comma : comma - at));
        if (comma == std::string::npos) return out;
        at = comma + 1;
    }
}

std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// A selector's key and operator begin it: "sl", "ar" or "since" and one
// of < > = !. A name such as SLY or ARTHUR is no selector.
bool looks_like_selector(const std::string &word) {
    std::string w = lower(word);
    for (const char *key : {"since", "sl", "ar"}) {
        size_t n = std::char_traits<char>::length(key);
        if (w.compare(0, n, key) == 0 && w.size() > n &&
            std::string("<>=!").find(w[n]) != std::string::npos)
            return true;
    }
    return false;
}

// Digits only, as a number up to `max`; -1 when not.
int32_t number_of(const std::string &s, size_t from, size_t to, int32_t max) {
    if (from >= to || to > s.size()) return -1;
    int32_t n = 0;
    for (size_t i = from; i < to; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        n = n * 10 + (s[i] - '0');
        if (n > max) return -1;
    }
    return n;
}

bool leap(int32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// YYYYMMDD of a real day, or 0.
int32_t day_of(int32_t year, int32_t month, int32_t day) {
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return 0;
    if (month == 2 && day == 29 && !leap(year)) return 0;
    return year * 10000 + month * 100 + day;
}

// One selector into the group; false when the word is none.
bool take_selector(const std::string &word, UserGroup *g) {
    std::string w = lower(word);
    if (w.compare(0, 2, "sl") == 0) {
        size_t op = 2, value = w.compare(2, 2, ">=") == 0 || w.compare(2, 2, "<=") == 0 ? 4 : 3;
        if (value == 3 && w.compare(op, 1, "=") != 0) return false;
        int32_t n = number_of(w, value, w.size(), 255);
        if (n < 0) return false;
        if (w[op] != '<' && n > g->sl_min) g->sl_min = n;
        if (w[op] != '>' && n < g->sl_max) g->sl_max = n;
        return true;
    }
    if (w.compare(0, 3, "ar=") == 0) {
        if (w.size() == 3) return false;
        for (size_t i = 3; i < w.size(); ++i) {
            if (w[i] < 'a' || w[i] > 'p') return false;
            g->ar = static_cast<uint16_t>(g->ar | (1u << (w[i] - 'a')));
        }
        return true;
    }
    if (w.compare(0, 6, "since=") == 0) {
        // YYYY-MM-DD
        if (w.size() != 16 || w[10] != '-' || w[13] != '-') return false;
        int32_t day =
            day_of(number_of(w, 6, 10, 9999), number_of(w, 11, 13, 99), number_of(w, 14, 16, 99));
        if (day == 0) return false;
        if (day > g->since) g->since = day;
        return true;
    }
    return false;
}

} // namespace

GroupWords parse_group(const std::string &to, UserGroup *group, std::string *bad) {
    std::vector<std::string> words = words_of(to);
    bool any = false;
    for (const std::string &w : words) any = any || looks_like_selector(w);
    if (!any) return GroupWords::kNotGroup;
    *group = UserGroup{};
    for (const std::string &w : words) {
        if (!take_selector(w, group)) {
            *bad = w;
            return GroupWords::kBadWord;
        }
    }
    return GroupWords::kGroup;
}

int32_t laston_day(const unsigned char (&laston)[9]) {
    std::string s(reinterpret_cast<const char *>(laston), 8);
    if (s[2] != '/' || s[5] != '/') return 0;
    int32_t month = number_of(s, 0, 2, 99), day = number_of(s, 3, 5, 99),
            year = number_of(s, 6, 8, 99);
    if (month < 0 || day < 0 || year < 0) return 0;
    return day_of(year < 70 ? 2000 + year : 1900 + year, month, day);
}

bool in_group(const UserGroup &g, const UserRec &u) {
    if (u.inact & kInactDeleted) return false;
    if (u.sl < g.sl_min || u.sl > g.sl_max) return false;
    if ((u.ar & g.ar) != g.ar) return false;
    if (g.since) {
        int32_t day = laston_day(u.laston);
        if (day == 0 || day < g.since) return false;
    }
    return true;
}
