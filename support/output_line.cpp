/*
 * Builds one console line in place: adding keeps characters until one does not fit and from then
 * on only counts, and ending puts the mark over the tail if anything was cut.
 */
#include "support/output_line.h"

#include <cstring>

constexpr size_t MARK_LENGTH = sizeof OUTPUT_CUT_MARK - 1;

void output_line_begin(output_line* line)
{
    line->length = 0;
    line->before_mark = 0;
    line->cut = 0;
}

void output_line_add(output_line* line, const char* text, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        bool zero = text[i] == '\0';
        size_t width = zero ? 2 : 1;
        // Once something is cut, nothing later is kept: after a zero byte refused with one place
        // left, a letter would fit but leave a gap.
        if (line->cut > 0 || line->length + width > OUTPUT_LINE_TEXT_MAX) {
            line->cut += width;
            continue;
        }
        if (zero) {
            line->text[line->length++] = '\\';
            line->text[line->length++] = '0';
        } else {
            line->text[line->length++] = text[i];
        }
        // Never between the two characters of an escape.
        if (line->length <= OUTPUT_LINE_TEXT_MAX - MARK_LENGTH) line->before_mark = line->length;
    }
}

const char* output_line_end(output_line* line)
{
    if (line->cut > 0) {
        // Kept characters the mark replaces count as cut too.
        line->cut += line->length - line->before_mark;
        memcpy(line->text + line->before_mark, OUTPUT_CUT_MARK, MARK_LENGTH);
        line->length = line->before_mark + MARK_LENGTH;
    }
    line->text[line->length] = '\n';
    line->text[line->length + 1] = '\0';
    return line->text;
}
