// The terminal backend's pure parts: CP437 glyphs, colours, key decoding.
#include "platform/term_codec.h"
