/*
 * Prints the welcome banner for the program version and exits with status zero.
 */
#include <iostream>

#include "log.h"

int main() {
  std::cout << welcomeBanner(kVersion);
  return 0;
}
