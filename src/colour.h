// WWIV's colour codes in an SSM's text: where one stands and what it sets,
// the colour each selector gives, and the text without them. Below both
// the screen, which shows the codes, and the script's listing, which
// leaves them out, so that the two read a text alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A colour code at some byte of a text: the bytes it takes (0 when the byte
// is a character of its own) and the colours it sets (-1 for none).
struct ColourCode {
    int length = 0;
    int background = -1;
    int foreground = -1;
};

// The WWIV colour code at p: 0x03 and a selector, or the pipe codes WWIV 5
// writes ("|#d" as 0x03 d; "|00"-"|15" a foreground, "|16"-"|23" a
// background). An 0x03 that ends the text takes its byte and sets nothing.
ColourCode wwiv_code_at(const unsigned char *p);
// The attribute of a WWIV colour code's selector.
uint8_t wwiv_colour(uint8_t selector);
// An SSM's text without its colour codes, read exactly as printWWIV reads them.
std::string strip_colour_codes(const std::string &ssm_text);
// The same into out, which has room for the text; the length kept (no NUL).
size_t strip_colour_codes(const char *ssm_text, char *out);
