// One console line built from pieces of text.  The console takes C text, so a zero
// byte shows as the two characters \0 and what follows it is kept; a line too long
// for CONSOLE_LINE_SIZE is cut, ends with OUTPUT_CUT_MARK and counts what it left out.
#pragma once

#include "support/text_buffer.h"

#include <cstddef>

// Ends a line that was cut, before its line end.
constexpr char OUTPUT_CUT_MARK[] = "[...]";
// The most characters a line holds before its line end.
constexpr size_t OUTPUT_LINE_TEXT_MAX = CONSOLE_LINE_SIZE - 2;

struct output_line {
    char text[CONSOLE_LINE_SIZE];
    size_t length;
    size_t before_mark;   // the longest whole text that leaves room for the mark
    size_t cut;           // characters left out, a zero byte's escape counted as two
};

void output_line_begin(output_line* line);
void output_line_add(output_line* line, const char* text, size_t length);
// The finished line: the mark if something was cut, then a line end.
const char* output_line_end(output_line* line);
