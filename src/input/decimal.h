#pragma once
#include <cstddef>

// Reads a plain decimal number at p ([-]digits[.digits][(e|E)[+|-]digits],
// at most 19 significant digits) into value, giving exactly strtod's
// correctly rounded result. Returns the end of the number, or nullptr when
// the text is not of this form or its value is infinite or out of the fast
// paths' reach (the general converter takes it then).
//
// The 32 bytes at the start of the number are read at once: the text must
// be followed by at least 32 readable bytes, and a number must end before
// the end of the readable text.
const char* readDecimal(const char* p, double& value);

// Reads up to max numbers at p, as readDecimal does, each of them followed by
// one blank, into out; stops at end or before the first text that readDecimal
// refuses or that another character follows (a line end, say), or that is 32
// bytes long or longer (readDecimal takes it then). Moves p past
// the numbers read and returns their count. The same readable bytes are
// needed behind the text as for readDecimal.
size_t readDecimalRun(const char*& p, const char* end, double* out, size_t max);
