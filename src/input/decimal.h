#pragma once

// Reads a plain decimal number at p ([-]digits[.digits][(e|E)[+|-]digits],
// at most 19 significant digits) into value, giving exactly strtod's
// correctly rounded result. Returns the end of the number, or nullptr when
// the text is not of this form or its value is subnormal, infinite or out of
// the fast paths' reach (the general converter takes it then).
//
// The 32 bytes at the start of the number are read at once: the text must
// be followed by at least 32 readable bytes, and a number must end before
// the end of the readable text.
const char* readDecimal(const char* p, double& value);
