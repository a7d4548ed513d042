#include "base/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/error.h"

namespace {
// 64 kB and no flush per line: 1 MB wrote the .config file no faster
// (bench_summaries, BM_WriteFiles, 2026-12-13) and added to the peak.
constexpr std::size_t kBufferSize = 1 << 16;
}  // namespace

OutFileBuf::OutFileBuf() : buffer_(kBufferSize) { setp(buffer_.data(), buffer_.data()); }

OutFileBuf::~OutFileBuf() {
  if (fd_ >= 0) ::close(fd_);
}

bool OutFileBuf::open(const std::string& name) {
  if (fd_ >= 0) close();
  error_ = 0;
  setp(buffer_.data(), buffer_.data());
  if (name.empty()) return false;
  int fd;
  do {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  fd_ = fd;
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return true;
}

bool OutFileBuf::writeAll(const char* s, std::size_t n) {
  if (error_ != 0) return false;
  while (n > 0) {
    const ssize_t w = ::write(fd_, s, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    if (w == 0) {  // no progress and no reason: count it as a full device
      error_ = ENOSPC;
      return false;
    }
    s += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool OutFileBuf::flushAll() {
  if (fd_ < 0) return false;
  const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
  const bool ok = writeAll(pbase(), n);
  setp(buffer_.data(), buffer_.data() + (ok ? buffer_.size() : 0));
  return ok;
}

bool OutFileBuf::close() {
  if (fd_ < 0) return error_ == 0;
  const bool written = flushAll();
  // Closing a file on some file systems (NFS) reports a failed write
  // late; that counts as one too.
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0 && error_ == 0 && errno != EINTR) error_ = errno;
  setp(buffer_.data(), buffer_.data());
  return written && error_ == 0;
}

OutFileBuf::int_type OutFileBuf::overflow(int_type ch) {
  if (fd_ < 0 || !flushAll()) return traits_type::eof();
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  *pptr() = traits_type::to_char_type(ch);
  pbump(1);
  return ch;
}

int OutFileBuf::sync() { return flushAll() ? 0 : -1; }

std::streamsize OutFileBuf::xsputn(const char* s, std::streamsize n) {
  if (fd_ < 0 || error_ != 0 || n <= 0) return 0;
  const auto count = static_cast<std::size_t>(n);
  const auto room = static_cast<std::size_t>(epptr() - pptr());
  if (count <= room) {
    std::memcpy(pptr(), s, count);
    pbump(static_cast<int>(count));
    return n;
  }
  // Larger than the room left: write out what is buffered, then either
  // buffer the text or, when it is as large as the buffer, write it directly.
  if (!flushAll()) return 0;
  if (count < buffer_.size()) {
    std::memcpy(pptr(), s, count);
    pbump(static_cast<int>(count));
    return n;
  }
  return writeAll(s, count) ? n : 0;
}

bool canOpenWithoutEmptying(const std::string& name) {
  int fd;
  do {
    fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return errno == ENOENT && folderTakesNewFiles(folderOf(followLinks(name)));
}

bool folderTakesNewFiles(const std::string& folder) {
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string folderOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

std::string followLinks(std::string name) {
  for (int hop = 0; hop < 40; ++hop) {  // the kernel's own limit on a chain of links
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(name, ec);
    if (ec) break;
    name = target.is_absolute() ? target.string() : (folderOf(name) + "/" + target.string());
  }
  return name;
}

std::string writeFailureMessage(const std::string& name, int error) {
  char text[256];
  // GNU strerror_r: returns the text, which need not be in `text`. A stream
  // that failed with no system call failing (nothing open) has no errno.
  std::string reason =
      error == 0 ? "an output error occurred" : strerror_r(error, text, sizeof(text));
  if (!reason.empty()) {
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return "File '" + name + "' cannot be written: " + reason + "!";
}

// The buffer is a member, built after the stream base: attached once it exists.
OutFile::OutFile() : std::ostream(nullptr) { rdbuf(&buf_); }

OutFile::OutFile(const std::string& name) : OutFile() {
  if (!open(name)) Error("File '" + name + "' cannot be opened!");
}

OutFile::~OutFile() {
  if (is_open()) close();
}

bool OutFile::open(const std::string& name) {
  if (is_open()) close();
  name_ = name;
  if (!buf_.open(name)) {
    setstate(std::ios::failbit);
    return false;
  }
  clear();
  return true;
}

void OutFile::fail() const { reportError("\n\n", writeFailureMessage(name_, buf_.error())); }

void OutFile::check() {
  if (!is_open()) return;
  if (!buf_.flushAll() || bad()) fail();
}

void OutFile::close() {
  if (!is_open()) return;
  const bool streamOk = !bad();
  if (!buf_.close() || !streamOk) fail();
}
