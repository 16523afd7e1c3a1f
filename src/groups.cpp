// The groups of users a send can go to: the selectors of one table joined
// by commas, read from the command line, and each user of USER.LST tested
// against them.
#include "groups.h"

#include <cstddef>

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

// ------------------------------------------------------------ values
// Each reads the value after a selector's word, in lower case, from `at`.

// A security level, 0 to 255.
bool read_level(const std::string &w, size_t at, int32_t *value) {
    *value = number_of(w, at, w.size(), 255);
    return *value >= 0;
}

// AR letters A to P as their bits.
bool read_letters(const std::string &w, size_t at, int32_t *value) {
    if (w.size() == at) return false;
    *value = 0;
    for (size_t i = at; i < w.size(); ++i) {
        if (w[i] < 'a' || w[i] > 'p') return false;
        *value |= 1 << (w[i] - 'a');
    }
    return true;
}

// YYYY-MM-DD of a real day, as YYYYMMDD.
bool read_day(const std::string &w, size_t at, int32_t *value) {
    if (w.size() != at + 10 || w[at + 4] != '-' || w[at + 7] != '-') return false;
    *value = day_of(number_of(w, at, at + 4, 9999), number_of(w, at + 5, at + 7, 99),
                    number_of(w, at + 8, at + 10, 99));
    return *value != 0;
}

// ------------------------------------------------------------ tests

bool sl_at_least(const UserRec &u, int32_t level) {
    return u.sl >= level;
}
bool sl_at_most(const UserRec &u, int32_t level) {
    return u.sl <= level;
}
bool sl_is(const UserRec &u, int32_t level) {
    return u.sl == level;
}
bool has_ar(const UserRec &u, int32_t bits) {
    return (u.ar & bits) == bits;
}
// A last day on that is no day never matches.
bool on_since(const UserRec &u, int32_t day) {
    int32_t on = laston_day(u.laston);
    return on != 0 && on >= day;
}

} // namespace

// One selector: its word, key and operator as typed (in any case); how the
// value after it is read; the test of a user against that value; its form
// for the usage error. A new selector is one row of kSelectors.
struct Selector {
    const char *word;
    bool (*read)(const std::string &w, size_t at, int32_t *value);
    bool (*holds)(const UserRec &u, int32_t value);
    const char *form;
};

namespace {

constexpr Selector kSelectors[] = {
    {"sl>=", read_level, sl_at_least, "sl>=N"},
    {"sl<=", read_level, sl_at_most, "sl<=N"},
    {"sl=", read_level, sl_is, "sl=N"},
    {"ar=", read_letters, has_ar, "ar=LETTERS from A to P"},
    {"since=", read_day, on_since, "since=YYYY-MM-DD"},
};

// The operators a selector's key is followed by; a key is what comes
// before them ("sl", "ar", "since").
constexpr const char *kOperators = "<>=!";

size_t key_length(const Selector &s) {
    return std::string(s.word).find_first_of(kOperators);
}

bool key_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A word is a selector's when a key, letters and then letters, digits or
// '_', is followed by "=", "<=" or ">=" (foo=1 and level>=5 too, which
// then are no selector), or a selector's own key by any operator (sl>10).
// A name such as SLY, ARTHUR or O'HARA is no selector.
bool looks_like_selector(const std::string &word) {
    size_t n = 0;
    while (n < word.size() && (key_letter(word[n]) ||
                               (n > 0 && ((word[n] >= '0' && word[n] <= '9') || word[n] == '_'))))
        ++n;
    if (n == 0 || n == word.size()) return false;
    if (word[n] == '=' ||
        (n + 1 < word.size() && (word[n] == '<' || word[n] == '>') && word[n + 1] == '='))
        return true;
    std::string w = lower(word);
    for (const Selector &s : kSelectors) {
        size_t k = key_length(s);
        if (n == k && w.compare(0, k, s.word, k) == 0 &&
            std::string(kOperators).find(w[k]) != std::string::npos)
            return true;
    }
    return false;
}

// One selector into the group; false when the word is none.
bool take_selector(const std::string &word, UserGroup *g) {
    std::string w = lower(word);
    for (const Selector &s : kSelectors) {
        size_t n = std::char_traits<char>::length(s.word);
        if (w.compare(0, n, s.word) != 0) continue;
        GroupTerm term{&s, 0};
        if (!s.read(w, n, &term.value)) return false;
        g->terms.push_back(term);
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

std::string selector_forms() {
    std::string out;
    for (const Selector &s : kSelectors) out += (out.empty() ? "" : ", ") + std::string(s.form);
    return out;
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
    for (const GroupTerm &t : g.terms)
        if (!t.selector->holds(u, t.value)) return false;
    return true;
}
