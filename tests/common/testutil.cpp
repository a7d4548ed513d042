/*
 * Gives each test unique scratch files and folders under /tmp, made by mkstemp and mkdtemp and
 * registered for removal when the creating process exits normally. Running the binary or a
 * function forks a child whose standard output and error are redirected onto two scratch files.
 * The parent waits for the child, or polls its output, then reads both files into a RunResult and
 * unlinks them. runQuellar, runQuellarWithin and runQuellarSignalled all start the child through
 * startQuellar, and only runQuellarSignalled signals it.
 */
#include "common/testutil.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

// Scratch paths made by this process, removed when it exits normally; a
// forked child that exits leaves its parent's paths alone. Set
// QUELLAR_KEEP_TEST_FILES to keep them for inspection.
class ScratchPaths {
public:
  void add(const std::string& path) { paths_.push_back(path); }
  // Runs at exit as a function-local static; a forked child that calls exit runs it too, and the
  // pid check stops that child from deleting its parent's paths. Errors from remove_all are
  // ignored.
  ~ScratchPaths() {
    if (getpid() != owner_ || std::getenv("QUELLAR_KEEP_TEST_FILES") != nullptr) return;
    std::error_code ec;
    for (const std::string& p : paths_) std::filesystem::remove_all(p, ec);
  }

private:
  pid_t owner_ = getpid();
  std::vector<std::string> paths_;
};

ScratchPaths& scratchPaths() {
  static ScratchPaths paths;
  return paths;
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string slurpFd(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

RunResult collectChild(int st, const std::string& outPath, const std::string& errPath) {
  RunResult r;
  // A child killed by a signal gets status -1 and that signal's number.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  r.out = slurpFd(outPath);
  r.err = slurpFd(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return r;
}

RunResult waitChild(pid_t pid, const std::string& outPath, const std::string& errPath) {
  int st = 0;
  waitpid(pid, &st, 0);
  return collectChild(st, outPath, errPath);
}

// mkstemp fills in the XXXXXX and creates the file; the file stays on disk so that redirect can
// open it without O_CREAT.
std::string tempName(const char* tag) {
  std::string t = "/tmp/quellar_" + std::string(tag) + "_XXXXXX";
  int fd = mkstemp(t.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  scratchPaths().add(t);
  return t;
}

// Both files are truncated and put in place of descriptors 1 and 2, after which the descriptors
// returned by open are no longer needed.
void redirect(const std::string& outPath, const std::string& errPath) {
  int o = open(outPath.c_str(), O_WRONLY | O_TRUNC);
  int e = open(errPath.c_str(), O_WRONLY | O_TRUNC);
  dup2(o, 1);
  dup2(e, 2);
  close(o);
  close(e);
}

}  // namespace

std::string scratchDir(const std::string& tag) {
  std::string t = "/tmp/quellar_test_" + tag + "_XXXXXX";
  if (mkdtemp(t.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  scratchPaths().add(t);
  return t;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string readFile(const std::string& path) { return slurpFd(path); }

void copyExampleInputs(const std::string& from, const std::string& to) {
  std::filesystem::create_directories(to);
  for (const auto& entry : std::filesystem::directory_iterator(from)) {
    const std::string ext = entry.path().extension().string();
    bool result = false;
    for (const char* r : {".snp", ".config", ".cred", ".bf", ".log"}) {
      // A prefix test on the extension, so .cred1 or .log2 are skipped as well; any other file is
      // copied, and a name already present in `to` makes copy throw.
      result = result || ext.rfind(r, 0) == 0;
    }
    if (!result) std::filesystem::copy(entry.path(), to + "/" + entry.path().filename().string());
  }
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

RunResult runQuellar(const std::vector<std::string>& args, const std::string& cwd) {
  return runQuellarWithin(0, args, cwd);
}

namespace {

// Starts the binary as runQuellarWithin describes; its standard output and
// error go to the two files.
pid_t startQuellar(unsigned seconds, const std::vector<std::string>& args, const std::string& cwd,
                   const std::vector<int>& closed, const std::map<int, std::string>& appendTo,
                   const std::string& outPath, const std::string& errPath) {
  // Flushed before fork so that text still buffered in the parent is not written a second time by
  // the child.
  std::cout.flush();
  pid_t pid = fork();
  if (pid == 0) {
    redirect(outPath, errPath);
    // Closing after the redirect means a closed 1 or 2 leaves the program without that descriptor
    // rather than without the capture file.
    for (int fd : closed) close(fd);
    if (seconds > 0) alarm(seconds);  // kept across exec
    // _exit, not exit, so the child runs none of the copied exit handlers or static destructors;
    // status 127 marks a failed setup.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    // Opened after chdir, so relative names resolve from cwd.
    for (const auto& [fd, name] : appendTo) {
      const int file = open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
      if (file < 0 || dup2(file, fd) != fd) _exit(127);
      close(file);
    }
    std::vector<char*> argv;
    static std::string bin = QUELLAR_BIN;
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // execv returns only on failure.
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

RunResult runQuellarWithin(unsigned seconds, const std::vector<std::string>& args,
                           const std::string& cwd, const std::vector<int>& closed,
                           const std::map<int, std::string>& appendTo) {
  std::string outPath = tempName("out"), errPath = tempName("err");
  const pid_t pid = startQuellar(seconds, args, cwd, closed, appendTo, outPath, errPath);
  return waitChild(pid, outPath, errPath);
}

RunResult runQuellarSignalled(unsigned seconds, const std::vector<std::string>& args,
                              const std::string& cwd,
                              const std::function<bool(const std::string&)>& ready, int signal) {
  std::string outPath = tempName("out"), errPath = tempName("err");
  const pid_t pid = startQuellar(seconds, args, cwd, {}, {}, outPath, errPath);
  for (;;) {
    int st = 0;
    // A child that ends on its own is collected without being signalled; otherwise the whole
    // output so far is tested against ready.
    if (waitpid(pid, &st, WNOHANG) == pid) return collectChild(st, outPath, errPath);
    if (ready(slurpFd(outPath))) break;
    usleep(10000);
  }
  kill(pid, signal);
  return waitChild(pid, outPath, errPath);
}

RunResult runInChild(const std::function<void()>& fn) {
  std::string outPath = tempName("out"), errPath = tempName("err");
  std::cout.flush();
  std::cerr.flush();
  pid_t pid = fork();
  if (pid == 0) {
    redirect(outPath, errPath);
    fn();
    std::cout.flush();
    std::cerr.flush();
    // _exit skips the stdio flush, hence the explicit flushes; fn returning gives status 0, while
    // fn ending the process gives its own status.
    _exit(0);
  }
  return waitChild(pid, outPath, errPath);
}
