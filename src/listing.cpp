// The rows a script reads: IDs, delivery states, and the three formats.
// A kind of row is a table of columns; each format has one writer, which
// reads the table, so a new kind of row is one more table and a new format
// one more writer. Text from the board is code page 437 and goes out in
// the locale's terms: UTF-8 glyphs, or ASCII (JSON then escapes the rest,
// so that it stays exact).
#include "listing.h"

#include <cstring>

#include "mine.h"
#include "platform/term_codec.h"
#include "records.h"

namespace {

constexpr std::string_view kStateNames[] = {"waiting",      "not-flagged", "deleted-user",
                                            "no-such-user", "free-slot",   "remote"};
constexpr int kStates = sizeof kStateNames / sizeof kStateNames[0];

// "<index>:<8 hex digits>" into `out`; its length.
size_t format_id(char *out, int64_t index, uint32_t hash) {
    static const char kHex[] = "0123456789abcdef";
    char digits[24];
    char *p = digits + sizeof digits;
    uint64_t v = static_cast<uint64_t>(index);
    do *--p = static_cast<char>('0' + v % 10);
    while (v /= 10);
    size_t n = static_cast<size_t>(digits + sizeof digits - p);
    std::memcpy(out, p, n);
    out[n] = ':';
    for (size_t k = n + 8; k > n; --k, hash >>= 4) out[k] = kHex[hash & 15];
    return n + 9;
}

// ------------------------------------------------------------ JSON strings

// Each glyph as it stands in a JSON string: the quote and the backslash
// escaped, what JSON cannot hold as it is (and in ASCII everything past
// it) as \uXXXX, the rest as its UTF-8.
struct JsonGlyph {
    char text[8];
    uint8_t size;
};
struct JsonGlyphs {
    JsonGlyph utf8[256], ascii[256];
};

JsonGlyph json_glyph(uint8_t c, bool ascii) {
    static const char kHex[] = "0123456789abcdef";
    JsonGlyph g{};
    uint32_t u = cp437_unicode(c);
    if (u == '"' || u == '\\') {
        g.text[0] = '\\';
        g.text[1] = static_cast<char>(u);
        g.size = 2;
    } else if (u < 0x20 || (u >= 0x80 && ascii)) {
        const char escape[] = {
            '\\',        'u', kHex[(u >> 12) & 15], kHex[(u >> 8) & 15], kHex[(u >> 4) & 15],
            kHex[u & 15]};
        std::memcpy(g.text, escape, sizeof escape);
        g.size = sizeof escape;
    } else {
        const char *utf8 = cp437_utf8(c);
        g.size = static_cast<uint8_t>(std::strlen(utf8));
        std::memcpy(g.text, utf8, g.size);
    }
    return g;
}

const JsonGlyphs &json_glyphs() {
    static const JsonGlyphs glyphs = [] {
        JsonGlyphs g;
        for (int c = 0; c < 256; ++c) {
            g.utf8[c] = json_glyph(static_cast<uint8_t>(c), false);
            g.ascii[c] = json_glyph(static_cast<uint8_t>(c), true);
        }
        return g;
    }();
    return glyphs;
}

// ------------------------------------------------------------ values

// How a column's value is written: a number; an ASCII word (an ID, a
// state) as it is; the board's code page 437 text; raw bytes in base64.
enum class Cell { kNumber, kWord, kText, kBase64 };

struct Value {
    uint64_t number;
    const char *data;
    size_t size;
};

Value number(uint64_t v) {
    return {v, nullptr, 0};
}
Value bytes(const void *data, size_t size) {
    return {0, static_cast<const char *>(data), size};
}

void put_base64(ListOut *out, const Value &v) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const unsigned char *p = reinterpret_cast<const unsigned char *>(v.data);
    char *o = out->at();
    for (size_t i = 0; i < v.size; i += 3, o += 4) {
        uint32_t w = static_cast<uint32_t>(p[i]) << 16;
        if (i + 1 < v.size) w |= static_cast<uint32_t>(p[i + 1]) << 8;
        if (i + 2 < v.size) w |= p[i + 2];
        o[0] = kDigits[(w >> 18) & 63];
        o[1] = kDigits[(w >> 12) & 63];
        o[2] = i + 1 < v.size ? kDigits[(w >> 6) & 63] : '=';
        o[3] = i + 2 < v.size ? kDigits[w & 63] : '=';
    }
    out->grew(static_cast<size_t>(o - out->at()));
}

void put_glyphs(ListOut *out, const Value &v, bool utf8) {
    out->grew(cp437_put(out->at(), v.data, v.size, utf8));
}

// A JSON string's body.
void put_json(ListOut *out, const Value &v, bool utf8) {
    const JsonGlyph *glyphs = utf8 ? json_glyphs().utf8 : json_glyphs().ascii;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(v.data);
    char *o = out->at();
    for (size_t i = 0; i < v.size; ++i) {
        const JsonGlyph &g = glyphs[p[i]];
        std::memcpy(o, g.text, sizeof g.text);
        o += g.size;
    }
    out->grew(static_cast<size_t>(o - out->at()));
}

// A CSV field: the glyphs, quoted when they hold a comma or a quote (they
// hold no line end). The quoting is done in place, from the back.
void put_csv(ListOut *out, const Value &v, bool utf8) {
    char *field = out->at();
    put_glyphs(out, v, utf8);
    size_t length = static_cast<size_t>(out->at() - field);
    if (!std::memchr(field, ',', length) && !std::memchr(field, '"', length)) return;
    size_t quotes = 0;
    for (size_t i = 0; i < length; ++i) quotes += field[i] == '"';
    out->grew(quotes + 2);
    char *o = out->at();
    *--o = '"';
    for (size_t i = length; i-- > 0;) {
        *--o = field[i];
        if (field[i] == '"') *--o = '"';
    }
    *--o = '"';
}

} // namespace

// ------------------------------------------------------------ rows

// One column of a kind of row: its name (CSV's header, JSON's key), how
// its value is written, and whether the lines show it (they keep to what
// a person reads; JSON and CSV show every column).
struct Column {
    const char *name;
    Cell cell;
    bool in_lines;
};

// A kind of row: its columns, in the order every format writes them. A
// new kind needs a table here and a function that gives its values.
struct RowKind {
    const Column *columns;
    size_t count;
};

namespace {

constexpr Column kSsmColumns[] = {
    {"id", Cell::kWord, true},       {"index", Cell::kNumber, false},
    {"tosys", Cell::kNumber, false}, {"touser", Cell::kNumber, true},
    {"name", Cell::kText, true},     {"state", Cell::kWord, true},
    {"text", Cell::kText, true},     {"raw", Cell::kBase64, false},
};

constexpr Column kReachedColumns[] = {
    {"touser", Cell::kNumber, true},
    {"name", Cell::kText, true},
};

} // namespace

const RowKind kSsmRow = {kSsmColumns, sizeof kSsmColumns / sizeof kSsmColumns[0]};
const RowKind kReachedRow = {kReachedColumns, sizeof kReachedColumns / sizeof kReachedColumns[0]};

namespace {

// ------------------------------------------------------------ the writers

// The lines: the columns a person reads, a tab apart.
void lines_row(ListOut *out, const ListStyle &style, const RowKind &kind, const Value *values,
               bool) {
    bool gap = false;
    for (size_t i = 0; i < kind.count; ++i) {
        const Column &c = kind.columns[i];
        const Value &v = values[i];
        if (!c.in_lines) continue;
        if (gap) out->put('\t');
        gap = true;
        switch (c.cell) {
        case Cell::kNumber: out->number(v.number); break;
        case Cell::kWord: out->put(std::string_view(v.data, v.size)); break;
        case Cell::kText: put_glyphs(out, v, style.utf8); break;
        case Cell::kBase64: put_base64(out, v); break;
        }
    }
    out->put('\n');
}

// JSON: one array of objects, or with JSON lines one object a line.
void json_head(ListOut *out, const ListStyle &style, const RowKind &) {
    if (!style.json_lines) out->put('[');
}

void json_row(ListOut *out, const ListStyle &style, const RowKind &kind, const Value *values,
              bool first) {
    out->put(style.json_lines ? "{" : first ? "\n  {" : ",\n  {");
    for (size_t i = 0; i < kind.count; ++i) {
        const Column &c = kind.columns[i];
        const Value &v = values[i];
        if (i) out->put(", ");
        out->put('"');
        out->put(c.name);
        out->put("\": ");
        if (c.cell == Cell::kNumber) {
            out->number(v.number);
            continue;
        }
        out->put('"');
        if (c.cell == Cell::kWord) out->put(std::string_view(v.data, v.size));
        if (c.cell == Cell::kText) put_json(out, v, style.utf8);
        if (c.cell == Cell::kBase64) put_base64(out, v);
        out->put('"');
    }
    out->put(style.json_lines ? "}\n" : "}");
}

void json_end(ListOut *out, const ListStyle &style, bool any_rows) {
    if (!style.json_lines) out->put(any_rows ? "\n]\n" : "]\n");
}

// CSV: a header line of the columns' names, then every column.
void csv_head(ListOut *out, const ListStyle &, const RowKind &kind) {
    for (size_t i = 0; i < kind.count; ++i) {
        if (i) out->put(',');
        out->put(kind.columns[i].name);
    }
    out->put('\n');
}

void csv_row(ListOut *out, const ListStyle &style, const RowKind &kind, const Value *values, bool) {
    for (size_t i = 0; i < kind.count; ++i) {
        const Value &v = values[i];
        if (i) out->put(',');
        switch (kind.columns[i].cell) {
        case Cell::kNumber: out->number(v.number); break;
        case Cell::kWord: out->put(std::string_view(v.data, v.size)); break;
        case Cell::kText: put_csv(out, v, style.utf8); break;
        case Cell::kBase64: put_base64(out, v); break;
        }
    }
    out->put('\n');
}

void no_head(ListOut *, const ListStyle &, const RowKind &) {}
void no_end(ListOut *, const ListStyle &, bool) {}

// One writer per format, in ListFormat's order. A new format needs its
// three functions here and its option in the command table.
struct Writer {
    void (*head)(ListOut *out, const ListStyle &style, const RowKind &kind);
    void (*row)(ListOut *out, const ListStyle &style, const RowKind &kind, const Value *values,
                bool first);
    void (*end)(ListOut *out, const ListStyle &style, bool any_rows);
};
constexpr Writer kWriters[] = {
    {no_head, lines_row, no_end},    // kListLines
    {json_head, json_row, json_end}, // kListJson
    {csv_head, csv_row, no_end},     // kListCsv
};
static_assert(sizeof kWriters / sizeof kWriters[0] == kListCsv + 1);

} // namespace

// ------------------------------------------------------------ IDs, states

bool parse_ssm_id(const std::string &id, int64_t *index, uint32_t *hash) {
    size_t colon = id.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 12 || id.size() != colon + 9)
        return false;
    int64_t n = 0;
    for (size_t i = 0; i < colon; ++i) {
        if (id[i] < '0' || id[i] > '9') return false;
        n = n * 10 + (id[i] - '0');
    }
    uint32_t h = 0;
    for (size_t i = colon + 1; i < id.size(); ++i) {
        char c = id[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return false;
        h = h * 16 + static_cast<uint32_t>(d);
    }
    *index = n;
    *hash = h;
    return true;
}

bool ssm_id_valid(const std::string &id) {
    int64_t index;
    uint32_t hash;
    return parse_ssm_id(id, &index, &hash) && index <= INT32_MAX;
}

int state_named(const std::string &name) {
    std::string n = name;
    for (char &c : n) c = (c == ' ' || c == '_') ? '-' : (c >= 'A' && c <= 'Z') ? c + 32 : c;
    for (int s = 0; s < kStates; ++s)
        if (n == kStateNames[s]) return s;
    return -1;
}

std::string state_words() {
    std::string out;
    for (int s = 0; s < kStates; ++s) {
        if (s) out += s + 1 == kStates ? " or " : ", ";
        out += kStateNames[s];
    }
    return out;
}

void know(const UserRec &u, KnownUser *known) {
    const void *nul = std::memchr(u.name, 0, sizeof u.name - 1);
    known->size = static_cast<uint8_t>(nul ? static_cast<const unsigned char *>(nul) - u.name
                                           : sizeof u.name - 1);
    std::memcpy(known->name, u.name, known->size);
    known->inact = u.inact;
    known->waiting = (u.sysstatus & kSysstatusSmw) != 0;
}

SsmState state_of(const ShortMsgRec &rec, const std::vector<KnownUser> &users,
                  const KnownUser **user) {
    *user = nullptr;
    if (is_free_slot(rec)) return kFreeSlot;
    if (rec.tosys != 0) return kRemote;
    if (rec.touser < 1 || rec.touser >= users.size()) return kNoSuchUserState;
    *user = &users[rec.touser];
    if ((*user)->inact & kInactDeleted) return kDeletedUser;
    return (*user)->waiting ? kWaiting : kNotFlagged;
}

// ------------------------------------------------------------ the output

void ListOut::put(std::string_view s) {
    std::memcpy(at(), s.data(), s.size());
    n_ += s.size();
}

void ListOut::number(uint64_t v) {
    char digits[24];
    char *p = digits + sizeof digits;
    do *--p = static_cast<char>('0' + v % 10);
    while (v /= 10);
    put(std::string_view(p, static_cast<size_t>(digits + sizeof digits - p)));
}

void listing_head(ListOut *out, const ListStyle &style, const RowKind &kind) {
    kWriters[style.format].head(out, style, kind);
}

void listing_end(ListOut *out, const ListStyle &style, bool any_rows) {
    kWriters[style.format].end(out, style, any_rows);
}

void listing_ssm(ListOut *out, const ListStyle &style, int64_t index, const ShortMsgRec &rec,
                 SsmState state, const KnownUser *user, bool first) {
    char message[sizeof rec.message];
    std::memcpy(message, rec.message, sizeof message - 1);
    message[sizeof message - 1] = '\0';
    char text[sizeof rec.message];
    size_t text_size = strip_colour_codes(message, text);
    char id[32];
    size_t id_size = format_id(id, index, ssm_id_hash(rec));
    std::string_view state_name = kStateNames[state];
    const Value values[] = {
        bytes(id, id_size),
        number(static_cast<uint64_t>(index)),
        number(rec.tosys),
        number(rec.touser),
        user ? bytes(user->name, user->size) : bytes("", 0),
        bytes(state_name.data(), state_name.size()),
        bytes(text, text_size),
        bytes(rec.message, sizeof rec.message),
    };
    static_assert(sizeof values / sizeof values[0] == sizeof kSsmColumns / sizeof kSsmColumns[0]);
    kWriters[style.format].row(out, style, kSsmRow, values, first);
}

void listing_reached(ListOut *out, const ListStyle &style, int32_t user_number,
                     const KnownUser &user, bool first) {
    const Value values[] = {
        number(static_cast<uint64_t>(user_number)),
        bytes(user.name, user.size),
    };
    static_assert(sizeof values / sizeof values[0] ==
                  sizeof kReachedColumns / sizeof kReachedColumns[0]);
    kWriters[style.format].row(out, style, kReachedRow, values, first);
}
