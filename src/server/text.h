// Small text and number helpers shared by every subsystem.
#pragma once
#include <cstddef>
#include <cstdint>

// Decimal conversion as the C library does it (leading blanks, sign, digits
// up to the first non-digit, nothing gives 0), saturated to 32 bits.
int32_t text_to_int(const char* text);
// Floating conversion; text that is not a number gives 0.
float text_to_float(const char* text);

// Copies src into dst (size bytes with the terminator), cutting silently.
void text_copy(char* dst, size_t size, const char* src);
// Copies at most n bytes of src into dst, cutting at size - 1.
void text_copy_n(char* dst, size_t size, const char* src, size_t n);

bool text_equal_nocase(const char* a, const char* b);
// Replaces bytes below 0x20 and 0x7F with '_' so client text can be printed
// and logged without forging lines or reaching the terminal as escapes.
void text_sanitize_for_log(char* dst, size_t size, const char* src, size_t len);
