#pragma once
// The one way the program writes a file: result files and the log. A write,
// flush or close that the system refuses (a full file system, a file-size
// limit, an I/O error) is kept with the system's reason, and `close` or
// `check` stops the run with a message naming the file, so a run never ends
// as a success with a short or empty file.
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

// A buffered stream buffer over a file descriptor that remembers the first
// failed system call (its errno); after a failure it takes no more bytes.
class OutFileBuf : public std::streambuf {
public:
  OutFileBuf();
  ~OutFileBuf() override;
  OutFileBuf(const OutFileBuf&) = delete;
  OutFileBuf& operator=(const OutFileBuf&) = delete;

  // Creates or truncates the file; false when it cannot be opened.
  bool open(const std::string& name);
  // Writes what is buffered and closes; false when anything since `open`
  // failed (the reason stays in `error`).
  bool close();
  bool isOpen() const { return fd_ >= 0; }
  // Writes what is buffered; false when anything since `open` failed.
  bool flushAll();
  int error() const { return error_; }

protected:
  int_type overflow(int_type ch) override;
  int sync() override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
  bool writeAll(const char* s, std::size_t n);

  int fd_ = -1;
  int error_ = 0;
  std::vector<char> buffer_;
};

// An output stream over one named file. Its number format belongs to the
// object and survives closing one file and opening another.
class OutFile : public std::ostream {
public:
  // Closed: writing to it sets the stream's bad state and reaches no file.
  OutFile();
  // Opens the file or stops the run with "File '<name>' cannot be opened!".
  explicit OutFile(const std::string& name);
  // Closes an open file as `close` does, so no failure passes unnoticed.
  ~OutFile() override;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  // Creates or truncates the file; false when it cannot be opened.
  bool open(const std::string& name);
  bool is_open() const { return buf_.isOpen(); }
  // Writes everything buffered; a failed write since opening stops the run
  // with "File '<name>' cannot be written: <reason>!".
  void check();
  // `check`, then closes the file; a failed close stops the run the same way.
  void close();
  const std::string& name() const { return name_; }

private:
  [[noreturn]] void fail() const;

  OutFileBuf buf_;
  std::string name_;
};

// Whether the run can write the file without creating or emptying anything
// now: an existing file opens for writing (non-blocking, so a FIFO without a
// reader is refused rather than waited for) and is closed again; a name that
// does not exist, or a link to one, can be created in its folder.
bool canOpenWithoutEmptying(const std::string& name);
// Whether the folder exists as a directory in which the run can create files.
bool folderTakesNewFiles(const std::string& folder);
// The folder part of a name: "." for a bare name, "/" for one at the root.
std::string folderOf(const std::string& name);
// The name that the chain of links at the end of `name` leads to (`name` when
// it is not a link): writing through a link to nothing creates that name.
std::string followLinks(std::string name);

// The report of a file that cannot be written, with the system's reason for
// `error` (an errno value).
std::string writeFailureMessage(const std::string& name, int error);
