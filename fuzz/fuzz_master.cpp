// Master file reader, with the early opening of every kept dataset's files:
// byte 0 chooses the mode and the optional flags, the rest is the master file.
// It runs in a scratch folder holding a few region files; entries with a "/"
// are passed over, so that only that folder's files are ever created.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "app/flag.h"
#include "harness.h"
#include "input/masterfile.h"

namespace {

// The names the simulator's master files use.
const std::set<std::string> kRegionFiles = {"master", "r1.z", "r1.ld", "r1.bcor", "r1.k", "r2.z"};

// The scratch folder, made and entered once per process.
void enterFolder() {
  static const bool done = [] {
    const std::string dir = fuzz::scratchFile("master");
    std::filesystem::create_directories(dir);
    if (chdir(dir.c_str()) != 0) fuzz::fail("cannot enter the scratch folder");
    std::ofstream("r1.z") << "rsid chromosome position allele1 allele2 maf beta se\n";
    std::ofstream("r1.ld") << "1\n";
    std::ofstream("r1.bcor") << "bcor1.1";
    std::ofstream("r1.k") << "0.5 0.5\n";
    std::ofstream("r2.z") << "\n";
    return true;
  }();
  static_cast<void>(done);
}

// Removes the result and log files a run created.
void clearResults() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(".", ec)) {
    if (kRegionFiles.count(entry.path().filename().string()) == 0) {
      std::filesystem::remove_all(entry.path(), ec);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUp();
  enterFolder();
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (text.find('/') != std::string::npos) return 0;
  {
    std::ofstream out("master", std::ios::binary | std::ios::trunc);
    out << text;
  }
  const uint8_t choice = data[0];
  const char* modes[] = {"--sss", "--cond", "--config", "--score"};
  std::vector<std::string> args{"quellar", modes[choice & 3], "--in-files", "master"};
  if (choice & 4) args.push_back("--prior-k");
  if (choice & 8) args.push_back("--log");
  if (choice & 16) args.insert(args.end(), {"--dataset", (choice & 32) ? "2" : "1,3"});
  if ((choice & 3) == 2) args.insert(args.end(), {"--rsids", "rs1"});
  Masterfile master;
  try {
    Flag flag;
    flag.init(args);
    flag.parse();
    master.init(flag.flagMap, flag.values);
    master.parse();
  } catch (const fuzz::Reported&) {
    clearResults();
    return 0;
  }
  clearResults();
  if (master.files.empty()) fuzz::fail("no dataset kept");
  for (const auto& files : master.files) {
    if (files.count("z") == 0 || files.count("n_samples") == 0)
      fuzz::fail("z or n_samples missing");
    if (files.count("ld") == 0 && files.count("bcor") == 0) fuzz::fail("no correlations");
  }
  return 0;
}
