// The one reading of WWIV's colour codes, which drawing, centring and
// stripping share so that they can never disagree.
#include "colour.h"

namespace {

bool is_digit(uint8_t c) {
    return c >= '0' && c <= '9';
}

ColourCode selector_code(uint8_t selector, int length) {
    uint8_t attr = wwiv_colour(selector);
    // The high four bits are the background and the low four the foreground: "|#4" looks up 0x1F
    // and gives {3, 1, 15}.
    return {length, attr >> 4, attr & 0x0F};
}

} // namespace

ColourCode wwiv_code_at(const unsigned char *p) {
    if (p[0] == 0x03) return p[1] ? selector_code(p[1], 2) : ColourCode{1};
    if (p[0] != '|') return {};
    if (p[1] == '#' && is_digit(p[2])) return selector_code(p[2], 3);
    // p[2] is read only once p[1] is known to be a digit, so a text ending in "|" is not read past
    // its NUL.
    if (!is_digit(p[1]) || !is_digit(p[2])) return {};
    int n = (p[1] - '0') * 10 + (p[2] - '0');
    if (n <= 15) return {3, -1, n};
    // "|20" sets background 4 and leaves the foreground at -1; "|24" and above fall through to
    // length 0 and stay as text.
    if (n <= 23) return {3, n - 16, -1};
    return {};
}

uint8_t wwiv_colour(uint8_t selector) {
    static const uint8_t table[10] = {0x07, 0x0B, 0x0E, 0x05, 0x1F, 0x02, 0x0C, 0x09, 0x06, 0x03};
    return (selector >= '0' && selector <= '9') ? table[selector - '0'] : 0x0A;
}

std::string strip_colour_codes(const std::string &ssm_text) {
    std::string out(ssm_text.size(), '\0');
    // Stripping only shortens, so the input's size is room enough.
    out.resize(strip_colour_codes(ssm_text.c_str(), out.data()));
    return out;
}

size_t strip_colour_codes(const char *ssm_text, char *out) {
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(ssm_text); *p;) {
        if (*p != 0x03 && *p != '|') { // no code begins here
            out[n++] = static_cast<char>(*p++);
            continue;
        }
        ColourCode code = wwiv_code_at(p);
        if (code.length)
            p += code.length;
        else
            out[n++] = static_cast<char>(*p++);
    }
    return n;
}
