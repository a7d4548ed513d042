#pragma once
#include <cstdint>
#include <string>

// Where one SNP's record lies in a BGEN file: the byte at which its variant
// identifying block starts and the length of the whole record.
struct BgenIndex {
  std::string rsid;
  uint32_t position = 0;
  int64_t file_start_position = 0;
  int64_t size_in_bytes = 0;
};
