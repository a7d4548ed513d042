// Sample and inclusion files: the (BGEN position, ID) lists they give, and the
// faults that stop the run.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "genotypes/sampleparser.h"

namespace {

using List = SampleParser::SampleList;

std::string sampleText(const std::vector<std::string>& ids) {
  std::string t = "ID_1 ID_2 missing\n0 0 0\n";
  for (const std::string& id : ids) t += id + " " + id + " 0\n";
  return t;
}

// The list already holds an entry before the first call, and the expected result keeps it, so
// readSample appends to the list it is given. Positions are counted from 0 over the sample lines
// after the two header lines. "B" and "b" stay separate samples, so IDs are matched case by case.
TEST(SampleParser, ListsSamplesInFileOrInclusionOrder) {
  const std::string dir = scratchDir("samples");
  const std::string samples = dir + "/s.sample", incl = dir + "/i.incl";
  writeFile(samples, sampleText({"a", "B", "b", "c"}));
  writeFile(incl, "c\nb\nB\na\n");
  SampleParser parser;

  // The first entry is not a position read from the file; it only shows that existing contents
  // survive the call.
  List all = {{9, "kept"}};
  parser.readSample("", samples, "g.bgen", 4, 0, &all);
  EXPECT_EQ(all, (List{{9, "kept"}, {0, "a"}, {1, "B"}, {2, "b"}, {3, "c"}}));

  testing::internal::CaptureStdout();
  List included;
  // With an inclusion file, the order of the result follows that file, and each ID keeps its
  // position in the sample file.
  parser.readSample("count.txt", samples, incl, "g.bgen", 4, 4, &included);
  EXPECT_EQ(included, (List{{3, "c"}, {2, "b"}, {1, "B"}, {0, "a"}}));
  List fromGiven;
  // This overload takes the (position, ID) list directly in place of a sample file. It keeps the
  // given positions 7, 5, 6 and 4, reordered by the inclusion file.
  parser.readSample("count.txt", incl, "given.txt", 0, 4,
                    List{{7, "a"}, {5, "B"}, {6, "b"}, {4, "c"}}, &fromGiven);
  EXPECT_EQ(fromGiven, (List{{4, "c"}, {6, "b"}, {5, "B"}, {7, "a"}}));
  const std::string out = testing::internal::GetCapturedStdout();
  // the fourth sample is on line 6, which shows "-"
  EXPECT_EQ(out,
            "\r- Reading sample IDs    : -      "
            "\r- Reading inclusions    : +      \r- Reading inclusions    : done!\n"
            "\r- Reading inclusions    : +      \r- Reading inclusions    : done!\n");

  // A sample file with only its two header lines gives an empty list, and zero is accepted as the
  // BGEN count.
  List none;
  writeFile(samples, sampleText({}));
  parser.readSample("", samples, "g.bgen", 0, 0, &none);
  EXPECT_TRUE(none.empty());
  // setSamples gives positions 0 to 2 with empty IDs, as when no sample file is named.
  parser.setSamples(3, &none);
  EXPECT_EQ(none, (List{{0, ""}, {1, ""}, {2, ""}}));

  // 23 sample lines: "-" at lines 6 and 16, "+" at 11 and 21, no closing line
  std::vector<std::string> ids;
  for (int i = 0; i < 23; ++i) ids.push_back("s" + std::to_string(i));
  writeFile(samples, sampleText(ids));
  testing::internal::CaptureStdout();
  List many;
  parser.readSample("", samples, "g.bgen", 23, 0, &many);
  const std::string label = "\r- Reading sample IDs    : ";
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            label + "-      " + label + "+      " + label + "-      " + label + "+      ");
}

// One failing input, with the expected exit text.
struct Fault {
  const char* name;
  std::string sampleFile, inclFile;
  uint32_t nBgen, nIncl;
  std::string err;  // the whole of standard error
};

// The first argument to readSample is the name that count messages give for the expected number of
// inclusions. For example, "inclusion count" passes nIncl 2 against a one-line inclusion file, and
// the message names 'count.txt'.
TEST(SampleParser, FaultsStopTheRun) {
  const std::string dir = scratchDir("sample_faults");
  const std::string s = dir + "/s.sample", i = dir + "/i.incl";
  // clang-format off
  const std::vector<Fault> cases = {
    {"duplicate sample", sampleText({"a", "b", "a"}), "a\n", 3, 1,
     "\n\nError : File '" + s + "' with sample IDs contains a duplicate 'a' in line 5!\n\n"},
    {"sample count", sampleText({"a", "b"}), "a\n", 3, 1,
     "\n\nError : File '" + s + "' with sample IDs contains 2 samples but file 'g.bgen' contains 3 samples!\n\n"},
    {"header names", "ID_1 ID_3\n0 0\na\n", "a\n", 1, 1,
     "\nError : Expected 'ID_2' in line 1 column 2 of file '" + s + "'!\n\n"},
    {"second line", "ID_1 ID_2\n0 1\na\n", "a\n", 1, 1,
     "\nError : Expected '0' in line 1 column 2 of file '" + s + "'!\n\n"},
    {"one header field", "ID_1\n0 0\na\n", "a\n", 1, 1,
     "\n\nError : File '" + s + "' must contain at least 2 column(s)!\n\n"},
    {"empty sample line", "ID_1 ID_2\n0 0\na\n\n", "a\n", 2, 1,
     "\n\nError : File '" + s + "' contains a missing value in line 4 column 1!\n\n"},
    {"duplicate inclusion", sampleText({"a", "b"}), "b\na\nb\n", 2, 3,
     "\n\nError : File '" + i + "' with sample inclusions contains a duplicate 'b' in line 3!\n\n"},
    {"unknown inclusion", sampleText({"a", "b"}), "a\nA\n", 2, 2,
     "\n\nError : File '" + i + "' with sample inclusions contains a sample 'A' in line 2 that is missing from file '" + s + "'!\n\n"},
    {"inclusion count", sampleText({"a", "b"}), "a\n", 2, 2,
     "\n\nError : File '" + i + "' with sample inclusions contains 1 samples but file 'count.txt' contains 2 samples!\n\n"},
    {"two inclusion fields", sampleText({"a", "b"}), "a b\n", 2, 1,
     "\n\nError : File '" + i + "' must contain 1 column(s)!\n\n"},
  };
  // clang-format on
  for (const Fault& c : cases) {
    writeFile(s, c.sampleFile);
    writeFile(i, c.inclFile);
    // The call runs through runInChild, and its RunResult gives the exit status and the captured
    // standard error that are checked below.
    const RunResult r = runInChild([&] {
      List out;
      SampleParser().readSample("count.txt", s, i, "g.bgen", c.nBgen, c.nIncl, &out);
    });
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
  // A duplicate in a given list is reported against the file named by the third argument, with no
  // line number.
  const RunResult r = runInChild([&] {
    List out;
    SampleParser().readSample("count.txt", i, "given.txt", 0, 1, List{{0, "x"}, {1, "x"}}, &out);
  });
  EXPECT_EQ(r.err, "\n\nError : File 'given.txt' contains a duplicate sample 'x'!\n\n");
}

}  // namespace
