#include "bgenparser.h"

// Default-constructs the parser, passing "test" to its bgenFile member.
BgenParser::BgenParser() : bgenFile("test") {}
