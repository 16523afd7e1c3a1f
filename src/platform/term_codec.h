// The terminal backend's pure parts: CP437 glyphs, colours, key decoding.
#pragma once
