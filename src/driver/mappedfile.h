#pragma once
// A file mapped whole and read-only, for readers that parse it in place
// instead of copying it out of the page cache.
#include <cstdint>
#include <string>

class MappedFile {
public:
  // Maps size bytes of the file at path; text() is nullptr when it cannot
  // be mapped (the caller then reads it as a stream).
  MappedFile(const std::string& path, uint64_t size);
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // The file's bytes, or nullptr.
  const char* text() const { return at_; }
  // Pages of [from, to) in at once, instead of a fault per 16 pages; from a
  // multiple of the page size. May fail on an older system: the pages then
  // come as they are used.
  void bringIn(uint64_t from, uint64_t to) const;
  // Pages of [from, to) out again (from a multiple of the page size).
  void letGo(uint64_t from, uint64_t to) const;

private:
  char* at_ = nullptr;
  uint64_t bytes_ = 0;
  bool guarded_ = false;
};
