#pragma once
// Helpers shared by the tests: scratch folders, file writing and running the
// real binary (or a function that may end the process) with captured output.
#include <functional>
#include <map>
#include <string>
#include <vector>

struct RunResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  int signal = 0;   // the signal that ended the process, if one did
  std::string out;
  std::string err;
};

// A fresh, empty folder under /tmp.
std::string scratchDir(const std::string& tag);
void writeFile(const std::string& path, const std::string& text);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
// Copies the example folder `from` to `to` without the result files that a
// run of the example may have left there (.snp, .config, .cred*, .bf*, .log*),
// so that tests of what a run writes start from the shipped inputs alone.
void copyExampleInputs(const std::string& from, const std::string& to);

// Runs the quellar binary with the given arguments in the given folder.
RunResult runQuellar(const std::vector<std::string>& args, const std::string& cwd = "");
// The same, but the child is killed after `seconds` (status -1): for inputs
// that could make a faulty program wait for ever. The standard descriptors in
// `closed` (0, 1, 2) are closed before the program starts; those in `appendTo`
// are opened on the named file (relative to `cwd`), appending as `>>` does, so
// what the program writes there is not in the result.
RunResult runQuellarWithin(unsigned seconds, const std::vector<std::string>& args,
                           const std::string& cwd = "", const std::vector<int>& closed = {},
                           const std::map<int, std::string>& appendTo = {});
// The same, but the child is sent `signal` as soon as `ready` holds for what
// it has written to standard output so far (polled every 10 ms); a child that
// ends first is not signalled.
RunResult runQuellarSignalled(unsigned seconds, const std::vector<std::string>& args,
                              const std::string& cwd,
                              const std::function<bool(const std::string&)>& ready, int signal);
// Runs a function in a child process (for code that ends the process through
// Error) and captures its standard output, standard error and exit status.
RunResult runInChild(const std::function<void()>& fn);
