// The rows a script reads: IDs, delivery states, and the three formats.
// A kind of row is a table of columns; each format has one writer, which
// reads the table, so a new kind of row is one more table and a new format
// one more writer. Text from the board is code page 437 and goes out in
// the locale's terms: UTF-8 glyphs, or ASCII (JSON then escapes the rest,
// so that it stays exact).
#include "listing.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

#include "colour.h"
#include "platform/term_codec.h"
#include "records.h"

namespace {

constexpr std::string_view kStateNames[] = {
    "waiting", "not-flagged", "on-line", "deleted-user", "no-such-user", "free-slot", "remote"};
static_assert(std::size(kStateNames) == kRemote + 1);
constexpr int kStates = sizeof kStateNames / sizeof kStateNames[0];

// ------------------------------------------------------------ JSON strings

// Each glyph as it stands in a JSON string: the quote and the backslash
// escaped, what JSON cannot hold as it is (and in ASCII everything past
// it) as \uXXXX, the rest as its UTF-8. A glyph is copied 4 or 8 bytes
// at a time, the buffer having room past any row.
struct JsonGlyphs {
    char text[256][8];
    uint8_t size[256];
};

void json_glyph(uint8_t c, bool ascii, JsonGlyphs *g) {
    static const char kHex[] = "0123456789abcdef";
    char *text = g->text[c];
    uint32_t u = cp437_unicode(c);
    if (u == '"' || u == '\\') {
        text[0] = '\\';
        text[1] = static_cast<char>(u);
        g->size[c] = 2;
    } else if (u < 0x20 || (u >= 0x80 && ascii)) {
        text[0] = '\\';
        text[1] = 'u';
        for (int k = 0; k < 4; ++k) text[2 + k] = kHex[(u >> (12 - 4 * k)) & 15];
        g->size[c] = 6;
    } else {
        const char *utf8 = cp437_utf8(c);
        g->size[c] = static_cast<uint8_t>(std::strlen(utf8));
        std::memcpy(text, utf8, g->size[c]);
    }
}

// The tables for UTF-8 and for ASCII output, made at the first use.
const JsonGlyphs &json_glyphs(bool utf8) {
    static const JsonGlyphs *tables = [] {
        static JsonGlyphs t[2] = {};
        for (int c = 0; c < 256; ++c) {
            json_glyph(static_cast<uint8_t>(c), true, &t[0]);
            json_glyph(static_cast<uint8_t>(c), false, &t[1]);
        }
        return t;
    }();
    return tables[utf8];
}

// ------------------------------------------------------------ values

// How a column's value is written: a number; an SSM's ID; an ASCII word
// (a state) as it is; the board's code page 437 text; raw bytes in base64;
// a yes or no (a number, 0 for no).
enum class Cell { kNumber, kId, kWord, kText, kBase64, kFlag };

// JSON writes these as strings; a number and a flag stand as they are.
constexpr bool quoted(Cell c) {
    return c != Cell::kNumber && c != Cell::kFlag;
}

struct Value {
    uint64_t number;  // a number, an ID's index
    uint32_t hash;    // an ID's hash
    const char *data; // a word, a text, raw bytes
    size_t size;
};

Value number(uint64_t v) {
    return {v, 0, nullptr, 0};
}
Value id(int64_t index, uint32_t hash) {
    return {static_cast<uint64_t>(index), hash, nullptr, 0};
}
Value bytes(const void *data, size_t size) {
    return {0, 0, static_cast<const char *>(data), size};
}

// "<index>:<8 hex digits>", as --delete takes it back.
void put_id(ListOut *out, const Value &v) {
    static const char kHex[] = "0123456789abcdef";
    out->number(v.number);
    char *p = out->at();
    p[0] = ':';
    uint32_t h = v.hash;
#pragma GCC unroll 8
    for (int k = 8; k >= 1; --k, h >>= 4) p[k] = kHex[h & 15];
    out->grew(9);
}

// Whole groups of three bytes first, then the rest with its padding.
void put_base64(ListOut *out, const Value &v) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const unsigned char *p = reinterpret_cast<const unsigned char *>(v.data);
    char *o = out->at();
    size_t whole = v.size - v.size % 3;
    for (size_t i = 0; i < whole; i += 3, o += 4) {
        uint32_t w =
            static_cast<uint32_t>(p[i]) << 16 | static_cast<uint32_t>(p[i + 1]) << 8 | p[i + 2];
        o[0] = kDigits[(w >> 18) & 63];
        o[1] = kDigits[(w >> 12) & 63];
        o[2] = kDigits[(w >> 6) & 63];
        o[3] = kDigits[w & 63];
    }
    if (size_t left = v.size - whole) {
        uint32_t w = static_cast<uint32_t>(p[whole]) << 16;
        if (left == 2) w |= static_cast<uint32_t>(p[whole + 1]) << 8;
        o[0] = kDigits[(w >> 18) & 63];
        o[1] = kDigits[(w >> 12) & 63];
        o[2] = left == 2 ? kDigits[(w >> 6) & 63] : '=';
        o[3] = '=';
        o += 4;
    }
    out->grew(static_cast<size_t>(o - out->at()));
}

// A short word, a byte at a time: cheaper than a call to copy a dozen bytes.
void put_word(ListOut *out, const Value &v) {
    char *o = out->at();
    for (size_t i = 0; i < v.size; ++i) o[i] = v.data[i];
    out->grew(v.size);
}

void put_glyphs(ListOut *out, const Value &v, bool utf8) {
    out->grew(cp437_put(out->at(), v.data, v.size, utf8));
}

// A JSON string's body.
void put_json(ListOut *out, const Value &v, bool utf8) {
    const JsonGlyphs &glyphs = json_glyphs(utf8);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(v.data);
    char *o = out->at();
    for (size_t i = 0; i < v.size; ++i) {
        // Read before the copy, which could alias them as far as the
        // compiler knows.
        unsigned char c = p[i];
        size_t size = glyphs.size[c];
        if (size <= 4)
            std::memcpy(o, glyphs.text[c], 4);
        else
            std::memcpy(o, glyphs.text[c], 8);
        o += size;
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

// ------------------------------------------------------------ rows

// One column of a kind of row: its name (CSV's header, JSON's key), how
// its value is written, and whether the lines show it (they keep to what
// a person reads; JSON and CSV show every column). The lines show a flag
// that is set as its word, and one that is not as "-", so that a person
// reads it without the header and awk can test it.
struct Column {
    std::string_view name;
    Cell cell;
    bool in_lines;
    std::string_view set_word = {};
};

// The kinds of row. A new kind is a table of its columns here, its
// RowKind below, and a function that gives its values in that order.
constexpr Column kSsmColumns[] = {
    {"id", Cell::kId, true},         {"index", Cell::kNumber, false},
    {"tosys", Cell::kNumber, false}, {"touser", Cell::kNumber, true},
    {"name", Cell::kText, true},     {"state", Cell::kWord, true},
    {"text", Cell::kText, true},     {"raw", Cell::kBase64, false},
};

constexpr Column kReachedColumns[] = {
    {"touser", Cell::kNumber, true},
    {"name", Cell::kText, true},
};

// The AR flags as their letters, the last call as YYYY-MM-DD (empty where
// it reads as no day).
constexpr Column kUserColumns[] = {
    {"user", Cell::kNumber, true},
    {"name", Cell::kText, true},
    {"sl", Cell::kNumber, true},
    {"ar", Cell::kWord, true},
    {"laston", Cell::kWord, true},
    {"deleted", Cell::kFlag, true, "deleted"},
    {"waiting", Cell::kFlag, true, "waiting"},
    {"on_line", Cell::kFlag, true, "on-line"},
    {"pending", Cell::kNumber, true},
};

// ------------------------------------------------------------ the writers
// Each format's writer is a template over a kind's columns: the columns
// are known where a row is written, so reading them costs nothing.

// Calls f with each column's index, as a constant.
template <const auto &Columns, typename F> void each_column(F f) {
    [&]<size_t... I>(std::index_sequence<I...>) {
        (f(std::integral_constant<size_t, I>{}), ...);
    }
    (std::make_index_sequence<std::size(Columns)>());
}

// A value as every format writes it, but for text and a flag: each
// format writes those its own way, with `text` and `flag`.
template <Cell kind, typename Text, typename Flag>
void put_value(ListOut *out, const Value &v, Text text, Flag flag) {
    if constexpr (kind == Cell::kNumber) out->number(v.number);
    if constexpr (kind == Cell::kId) put_id(out, v);
    if constexpr (kind == Cell::kWord) put_word(out, v);
    if constexpr (kind == Cell::kText) text(out, v);
    if constexpr (kind == Cell::kBase64) put_base64(out, v);
    if constexpr (kind == Cell::kFlag) flag(out, v.number != 0);
}

// JSON's and CSV's flag.
void put_true_false(ListOut *out, bool set) {
    out->put(set ? std::string_view("true") : std::string_view("false"));
}

// A format whose every row is one line and that closes with nothing: the
// lines and CSV. `Writer` gives the cell.
template <typename Writer> struct OneLineRows {
    template <const auto &Columns>
    static void row(ListOut *out, const ListStyle &style, const Value *values, bool) {
        each_column<Columns>(
            [&](auto i) { Writer::template cell<Columns, i>(out, style, values[i]); });
        out->put('\n');
    }

    static void end(ListOut *, const ListStyle &, bool) {}
};

// The lines: the columns a person reads, a tab apart.
struct LinesWriter : OneLineRows<LinesWriter> {
    template <const auto &Columns> static void head(ListOut *, const ListStyle &) {}

  private:
    friend OneLineRows<LinesWriter>;

    template <const auto &Columns> static constexpr size_t first_shown() {
        size_t i = 0;
        while (i < std::size(Columns) && !Columns[i].in_lines) ++i;
        return i;
    }

    template <const auto &Columns, size_t I>
    static void cell(ListOut *out, const ListStyle &style, const Value &v) {
        constexpr Column c = Columns[I];
        if constexpr (c.in_lines) {
            if constexpr (I != first_shown<Columns>()) out->put('\t');
            put_value<c.cell>(
                out, v, [&](ListOut *o, const Value &t) { put_glyphs(o, t, style.utf8); },
                [&](ListOut *o, bool set) { o->put(set ? c.set_word : std::string_view("-")); });
        }
    }
};

// JSON: one array of objects, or with JSON lines one object a line.
struct JsonWriter {
    template <const auto &Columns> static void head(ListOut *out, const ListStyle &style) {
        if (!style.json_lines) out->put('[');
    }

    template <const auto &Columns>
    static void row(ListOut *out, const ListStyle &style, const Value *values, bool first) {
        if (style.json_lines)
            out->put('{');
        else if (first)
            out->put("\n  {");
        else
            out->put(",\n  {");
        each_column<Columns>([&](auto i) { cell<Columns, i>(out, style, values[i]); });
        if (style.json_lines)
            out->put("}\n");
        else
            out->put('}');
    }

    static void end(ListOut *out, const ListStyle &style, bool any_rows) {
        if (style.json_lines) return;
        if (any_rows)
            out->put("\n]\n");
        else
            out->put("]\n");
    }

  private:
    // A column's key as it stands before the value: ", " after the first,
    // the key, and the quote that opens a string.
    struct Key {
        char text[32];
        size_t size;
    };

    template <const auto &Columns, size_t I> static constexpr Key key() {
        constexpr Column c = Columns[I];
        Key k{};
        auto add = [&k](std::string_view part) {
            for (char ch : part) k.text[k.size++] = ch;
        };
        if (I > 0) add(", ");
        add("\"");
        add(c.name);
        add("\": ");
        if (quoted(c.cell)) add("\"");
        return k;
    }

    template <const auto &Columns, size_t I>
    static void cell(ListOut *out, const ListStyle &style, const Value &v) {
        constexpr Column c = Columns[I];
        static constexpr Key k = key<Columns, I>();
        out->put(std::string_view(k.text, k.size));
        put_value<c.cell>(
            out, v, [&](ListOut *o, const Value &t) { put_json(o, t, style.utf8); },
            put_true_false);
        if constexpr (quoted(c.cell)) out->put('"');
    }
};

// CSV: a header line of the columns' names, then every column.
struct CsvWriter : OneLineRows<CsvWriter> {
    template <const auto &Columns> static void head(ListOut *out, const ListStyle &) {
        for (size_t i = 0; i < std::size(Columns); ++i) {
            if (i) out->put(',');
            out->put(Columns[i].name);
        }
        out->put('\n');
    }

  private:
    friend OneLineRows<CsvWriter>;

    template <const auto &Columns, size_t I>
    static void cell(ListOut *out, const ListStyle &style, const Value &v) {
        constexpr Column c = Columns[I];
        if constexpr (I > 0) out->put(',');
        put_value<c.cell>(
            out, v, [&](ListOut *o, const Value &t) { put_csv(o, t, style.utf8); }, put_true_false);
    }
};

// Calls `use` with the writer of a format. A new format is a writer above
// and a case here. Each call is direct, so that a row is written where its
// values are made.
template <typename Use> void with_writer(ListFormat format, Use use) {
    switch (format) {
    case kListLines: return use(LinesWriter{});
    case kListJson: return use(JsonWriter{});
    case kListCsv: return use(CsvWriter{});
    }
}

template <const auto &Columns> void head_of(ListOut *out, const ListStyle &style) {
    with_writer(style.format, [&](auto writer) { writer.template head<Columns>(out, style); });
}

template <const auto &Columns>
void row_of(ListOut *out, const ListStyle &style, const Value *values, bool first) {
    with_writer(style.format,
                [&](auto writer) { writer.template row<Columns>(out, style, values, first); });
}

} // namespace

// A kind of row as the listing's callers name it: what stands before its
// first row depends on its columns.
struct RowKind {
    void (*head)(ListOut *out, const ListStyle &style);
};

const RowKind kSsmRow = {head_of<kSsmColumns>};
const RowKind kReachedRow = {head_of<kReachedColumns>};
const RowKind kUserRow = {head_of<kUserColumns>};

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

void know_on_line(const std::vector<int32_t> &on_line, std::vector<KnownUser> *users) {
    for (int32_t u : on_line)
        if (u > 0 && static_cast<size_t>(u) < users->size())
            (*users)[static_cast<size_t>(u)].on_line = true;
}

// ------------------------------------------------------------ the output

// Written in place, from the last digit: no copy to wait for.
void ListOut::number(uint64_t v) {
    size_t digits = 1;
    for (uint64_t rest = v; rest >= 10; rest /= 10) ++digits;
    n_ += digits;
    char *p = at();
    do *--p = static_cast<char>('0' + v % 10);
    while (v /= 10);
}

void listing_head(ListOut *out, const ListStyle &style, const RowKind &kind) {
    kind.head(out, style);
}

void listing_end(ListOut *out, const ListStyle &style, bool any_rows) {
    with_writer(style.format, [&](auto writer) { writer.end(out, style, any_rows); });
}

void listing_ssm(ListOut *out, const ListStyle &style, int64_t index, const ShortMsgRec &rec,
                 SsmState state, const KnownUser *user, bool first) {
    char message[sizeof rec.message];
    std::memcpy(message, rec.message, sizeof message - 1);
    message[sizeof message - 1] = '\0';
    char text[sizeof rec.message];
    size_t text_size = strip_colour_codes(message, text);
    std::string_view state_name = kStateNames[state];
    const Value values[] = {
        id(index, ssm_id_hash(rec)),
        number(static_cast<uint64_t>(index)),
        number(rec.tosys),
        number(rec.touser),
        user ? bytes(user->name, user->size) : bytes("", 0),
        bytes(state_name.data(), state_name.size()),
        bytes(text, text_size),
        bytes(rec.message, sizeof rec.message),
    };
    static_assert(std::size(values) == std::size(kSsmColumns));
    row_of<kSsmColumns>(out, style, values, first);
}

void listing_reached(ListOut *out, const ListStyle &style, int32_t user_number,
                     const KnownUser &user, bool first) {
    const Value values[] = {
        number(static_cast<uint64_t>(user_number)),
        bytes(user.name, user.size),
    };
    static_assert(std::size(values) == std::size(kReachedColumns));
    row_of<kReachedColumns>(out, style, values, first);
}

void listing_user(ListOut *out, const ListStyle &style, int32_t user_number, const UserFacts &user,
                  bool first) {
    char ar[16];
    size_t ar_size = 0;
    for (int bit = 0; bit < 16; ++bit)
        if (user.ar & (1u << bit)) ar[ar_size++] = static_cast<char>('A' + bit);
    char laston[16];
    size_t laston_size = 0;
    if (user.laston > 0)
        laston_size = static_cast<size_t>(std::snprintf(
            laston, sizeof laston, "%04d-%02d-%02d", static_cast<int>(user.laston / 10000),
            static_cast<int>(user.laston / 100 % 100), static_cast<int>(user.laston % 100)));
    const Value values[] = {
        number(static_cast<uint64_t>(user_number)),
        bytes(user.known.name, user.known.size),
        number(user.sl),
        bytes(ar, ar_size),
        bytes(laston, laston_size),
        number((user.known.inact & kInactDeleted) != 0),
        number(user.known.waiting),
        number(user.known.on_line),
        number(user.pending),
    };
    static_assert(std::size(values) == std::size(kUserColumns));
    row_of<kUserColumns>(out, style, values, first);
}
