// The tokenising line reader for configuration-style files (crontabs): a
// stream read line by line, backslash-continued lines joined, comment and
// empty lines skipped, each line split into tokens in place.
//
// A parser and its two buffers come from the applet pool; tokline_close
// closes the stream (never kx_stdin) and frees them. Tokens point into the
// parser's line buffer and live until the next tokline_read. One thread.
#pragma once

#include <cstdint>

struct kxfile;

struct tokline_parser {
    kxfile *stream;
    char *line;
    char *cont;  // the continuation line being joined
    uint32_t line_size;
    uint32_t cont_size;
    int32_t lineno;  // physical lines read
};

// Flags of tokline_read beside the counts: bits 0-7 the most tokens, bits
// 8-15 the fewest.
constexpr uint32_t TOKLINE_COLLAPSE = 1u << 16;       // skip the delimiters after each token
constexpr uint32_t TOKLINE_TRIM = 1u << 17;           // no delimiters at the ends
constexpr uint32_t TOKLINE_GREEDY = 1u << 18;         // the last token takes the rest
constexpr uint32_t TOKLINE_DIE_FEW = 1u << 20;        // too few tokens end the applet
constexpr uint32_t TOKLINE_EOL_COMMENTS = 1u << 22;   // a comment character ends the line anywhere
constexpr uint32_t TOKLINE_ALT_COMMENTS = 1u << 23;   // delims[0] is a second comment character
constexpr uint32_t TOKLINE_BLANK_COMMENTS = 1u << 24; // comment lines may begin with blanks

constexpr uint32_t tokline_counts(uint32_t fewest, uint32_t most) { return fewest << 8 | most; }

using tokline_opener = kxfile *(*)(const char *name);

tokline_parser *tokline_open2(const char *name, tokline_opener open);
// Opens with stream_open_warn_stdin.
tokline_parser *tokline_open(const char *name);
void tokline_close(tokline_parser *p);
// delims: the comment character, then the delimiters. The tokens of the
// next accepted line (tokens[] holds the most tokens), or 0 at the end; a
// line with too few tokens is reported ("bad line %u: %d tokens found, %d
// needed") and skipped, or ends the applet with TOKLINE_DIE_FEW.
int tokline_read(tokline_parser *p, char **tokens, uint32_t flags, const char *delims);
