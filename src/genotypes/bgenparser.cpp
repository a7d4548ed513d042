#include "genotypes/bgenparser.h"

BgenParser::BgenParser() : bgenFile("test") {}
