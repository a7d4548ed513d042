// Reading BGEN index files: metadata, locating the SNPs of a Z file, and the
// reports on malformed or mismatching indexes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/bgen_fixture.h"
#include "common/testutil.h"
#include "genotypes/bgenindexparser.h"
#include "genotypes/bgenparser.h"

namespace {

// One row of the Variant table; start and size go to file_start_position and size_in_bytes, the
// place of the record in the BGEN file.
struct Variant {
  std::string rsid, chromosome;
  int64_t position;
  std::string allele1, allele2;
  int64_t start, size;
};

// Runs SQL on a raw SQLite handle, so the fixtures do not rest on the layer
// under test.
void exec(sqlite3* db, const std::string& sql) {
  // ASSERT_EQ in a void helper returns from exec alone, not from the test that called it.
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
}

// Every row gets number_of_alleles 2; SQLITE_TRANSIENT makes SQLite copy each string, and reset
// lets the one statement insert the next row.
void insertVariants(sqlite3* db, const std::vector<Variant>& variants) {
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO Variant VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -1, &st,
                               nullptr),
            SQLITE_OK);
  for (const Variant& v : variants) {
    sqlite3_bind_text(st, 1, v.chromosome.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, v.position);
    sqlite3_bind_text(st, 3, v.rsid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 4, 2);
    sqlite3_bind_text(st, 5, v.allele1.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 6, v.allele2.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 7, v.start);
    sqlite3_bind_int64(st, 8, v.size);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
}

// An index file of the usual shape: a Variant table (the reader names it in
// capitals) and a one-row Metadata table; extraSql runs last, to spoil it.
std::string makeIndex(const std::string& path, const std::vector<Variant>& variants,
                      const std::string& extraSql = "") {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  exec(db,
       "CREATE TABLE Variant (chromosome TEXT NOT NULL, position INT NOT NULL, rsid TEXT NOT "
       "NULL, number_of_alleles INT NOT NULL, allele1 TEXT NOT NULL, allele2 TEXT NULL, "
       "file_start_position INT NOT NULL, size_in_bytes INT NOT NULL)");
  exec(db,
       "CREATE TABLE Metadata (filename TEXT NOT NULL, file_size INT NOT NULL, "
       "last_write_time INT NOT NULL, first_1000_bytes BLOB NOT NULL, index_creation_time "
       "INT NOT NULL)");
  // file_size is beyond 32 bits, so reading it back checks a 64-bit column read; the blob is four
  // bytes long.
  exec(db, "INSERT INTO Metadata VALUES ('genotypes.bgen', 5000000000, 0, x'00FF4142', 0)");
  insertVariants(db, variants);
  if (!extraSql.empty()) exec(db, extraSql);
  sqlite3_close(db);
  return path;
}

Meta meta(const std::string& rsid, const std::string& chromosome, uint32_t position,
          const std::string& allele1, const std::string& allele2) {
  Meta m;
  m.rsid = rsid;
  m.chromosome = chromosome;
  m.position = position;
  m.alleles = {allele1, allele2};
  return m;
}

// Each SNP's value is its place in the list, the slot of the parser's output that the tests
// compare with it.
MetaMap mapOf(const std::vector<Meta>& snps) {
  MetaMap map;
  for (size_t i = 0; i < snps.size(); ++i) {
    map.insert(MetaMap::value_type(snps[i], static_cast<uint32_t>(i)));
  }
  return map;
}

// Standard output of fn, which must not end the process.
std::string captureOut(const std::function<void()>& fn) {
  // Only text written through std::cout is captured, since its buffer alone is swapped.
  std::ostringstream out;
  std::streambuf* old = std::cout.rdbuf(out.rdbuf());
  fn();
  std::cout.rdbuf(old);
  return out.str();
}

// The progress line starts with a carriage return, so each update overwrites the previous one on a
// terminal.
const std::string kLine = "\r- Reading BGEN indexes  : ";

}  // namespace

TEST(BgenIndexMetadata, FirstRowIsRead) {
  const std::string file = makeIndex(scratchDir("bgi_meta") + "/a.bgi", {});
  BgenIndexParser::MetaData md;
  BgenIndexParser parser(file, &md);
  EXPECT_EQ(md.filename, "genotypes.bgen");
  EXPECT_EQ(md.file_size, 5000000000);
  // The four bytes of the blob come back unchanged, 0x00 and 0xFF included.
  EXPECT_EQ(md.first_1000_bytes, (std::vector<uint8_t>{0x00, 0xFF, 0x41, 0x42}));
}

TEST(BgenIndexMetadata, MalformedMetadataIsReported) {
  const std::string dir = scratchDir("bgi_meta_bad");
  struct Case {
    std::string spoil, message;
  };
  // Rebuilding Metadata through CREATE TABLE AS drops its NOT NULL constraints, which lets a NULL
  // or a non-integer text be stored; a dropped table and an empty one give the same report.
  const std::vector<Case> cases = {
      {"DROP TABLE Metadata", "empty Metadata table"},
      {"DELETE FROM Metadata", "empty Metadata table"},
      {"CREATE TABLE M2 AS SELECT NULL AS filename, 1 AS file_size, x'00' AS first_1000_bytes;"
       "DROP TABLE Metadata; ALTER TABLE M2 RENAME TO Metadata",
       "NULL in column 'filename' of table 'Metadata'"},
      {"CREATE TABLE M2 AS SELECT 'g' AS filename, '12kB' AS file_size, x'00' AS "
       "first_1000_bytes; DROP TABLE Metadata; ALTER TABLE M2 RENAME TO Metadata",
       "no integer in column 'file_size' of table 'Metadata'"},
      {"CREATE TABLE M2 AS SELECT 'g' AS filename, 1 AS file_size, NULL AS first_1000_bytes;"
       "DROP TABLE Metadata; ALTER TABLE M2 RENAME TO Metadata",
       "NULL in column 'first_1000_bytes' of table 'Metadata'"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own file, numbered by n.
    const std::string file = makeIndex(dir + "/m" + std::to_string(n++) + ".bgi", {}, c.spoil);
    RunResult r = runInChild([&] {
      BgenIndexParser::MetaData md;
      BgenIndexParser parser(file, &md);
    });
    EXPECT_EQ(r.err, "Error : File '" + file + "' appears malformed (" + c.message + ")\n\n")
        << c.spoil;
    EXPECT_EQ(r.status, 1);
  }
}

TEST(BgenIndexMatching, LocatesEverySnpOfTheZFile) {
  // Twelve Z-file SNPs, listed against the index's order; the index holds
  // others too, one of them differing from a Z-file SNP only in letter case.
  std::vector<Meta> z;
  std::vector<Variant> variants;
  for (int i = 0; i < 12; ++i) {
    const std::string rsid = "rs" + std::to_string(100 - i);
    // Positions above 2^31 and starts from 2^33 check that neither value is cut to 32 bits on the
    // way through.
    const uint32_t position = 3000000000u + static_cast<uint32_t>(i);  // beyond int32
    z.push_back(meta(rsid, "1", position, "A", "G"));
    variants.push_back({rsid, "1", position, "A", "G", (int64_t{1} << 33) + 100 * i, 40 + i});
  }
  // rs7 is absent from the Z file; RS100 shares chromosome, position and alleles with rs100, and
  // the expected start of slot 0 shows that the lower-case row is the one matched.
  variants.push_back({"rs7", "2", 5, "C", "T", 1, 1});
  variants.push_back({"RS100", "1", 3000000000, "A", "G", 1, 1});
  const std::string file = makeIndex(scratchDir("bgi_match") + "/z.bgi", variants);

  std::vector<BgenIndex> indexes;  // sized by the reader
  const MetaMap map = mapOf(z);
  const std::string out =
      captureOut([&] { BgenIndexParser("g.bgen", file, "z.z", map, &indexes); });
  // The progress output is compared byte for byte, carriage returns and trailing blanks included.
  EXPECT_EQ(out, kLine + kLine + "-" + kLine + "+" + kLine + "done!   ");
  ASSERT_EQ(indexes.size(), z.size());
  // Slot i holds the start and size written for z[i]: 2^33 + 100 i and 40 + i.
  for (size_t i = 0; i < z.size(); ++i) {
    EXPECT_EQ(indexes[i].rsid, z[i].rsid);
    EXPECT_EQ(indexes[i].position, z[i].position);
    EXPECT_EQ(indexes[i].file_start_position, (int64_t{1} << 33) + 100 * static_cast<int64_t>(i));
    EXPECT_EQ(indexes[i].size_in_bytes, 40 + static_cast<int64_t>(i));
  }
}

TEST(BgenIndexMatching, EmptyZFileReadsNothing) {
  const std::string file =
      makeIndex(scratchDir("bgi_empty") + "/e.bgi", {{"rs1", "1", 1, "A", "C", 9, 9}});
  std::vector<BgenIndex> indexes;
  const std::string out =
      captureOut([&] { BgenIndexParser("g.bgen", file, "z.z", MetaMap(), &indexes); });
  // With no SNPs to find, the output shows only two progress lines and done, and the vector stays
  // empty.
  EXPECT_EQ(out, kLine + kLine + "done!   ");
  EXPECT_TRUE(indexes.empty());
}

TEST(BgenIndexMatching, UnmatchedSnpsAreListedInIdentityOrder) {
  const std::string file =
      makeIndex(scratchDir("bgi_unmatched") + "/u.bgi", {{"rs1", "1", 10, "A", "G", 0, 5},
                                                         {"rs2", "1", 20, "C", "T", 5, 5},
                                                         {"rs3", "1", 30, "A", "C", 10, 5}});
  // rs3 has its alleles exchanged, rs2 differs in letter case, rs0 is absent.
  const MetaMap map = mapOf({meta("rs3", "1", 30, "C", "A"), meta("rs1", "1", 10, "A", "G"),
                             meta("Rs2", "1", 20, "C", "T"), meta("rs0", "1", 5, "A", "G")});
  // The parser ends the process on unmatched SNPs, so it runs in a child.
  RunResult r = runInChild([&] {
    std::vector<BgenIndex> indexes(map.size());
    BgenIndexParser("g.bgen", file, "z.z", map, &indexes);
  });
  const std::string tail = "' in file 'z.z' could not be matched with SNP in BGEN file 'g.bgen'!\n";
  // The unmatched SNPs come on standard output as Rs2, rs0, rs3, not in the order they were listed
  // in, one line each, while standard error carries only their count.
  EXPECT_EQ(r.out, kLine + kLine + "done!   \n\nError : SNP with rsID 'Rs2" + tail +
                       "Error : SNP with rsID 'rs0" + tail + "Error : SNP with rsID 'rs3" + tail);
  EXPECT_EQ(r.err,
            "Error : 3 SNP(s) in file 'z.z' could not be matched with SNPs in BGEN file 'g.bgen' "
            "(listed on standard output)!\n\n");
  EXPECT_EQ(r.status, 1);
}

TEST(BgenIndexMatching, BadIndexFilesAreReported) {
  const std::string dir = scratchDir("bgi_bad");
  const std::vector<Variant> one = {{"rs1", "1", 10, "A", "G", 0, 5}};
  const std::string junk = dir + "/junk.bgi";
  // A file of 4096 bytes of the value 7, which SQLite does not take for a database.
  writeFile(junk, std::string(4096, '\7'));
  const std::string locked = makeIndex(dir + "/locked.bgi", one);

  struct Case {
    std::string file;
    std::string err;
    bool lock = false;
  };
  auto malformed = [](const std::string& f, const std::string& what) {
    return "Error : File '" + f + "' appears malformed (" + what + ")\n\n";
  };
  auto dbReport = [](const std::string& f, const std::string& text) {
    return "Error : " + text + " (using BGEN index file '" + f + "')!\n\n";
  };
  // Without a Variant table, the query fails with SQLite's text for a missing table.
  const std::string noVariant = makeIndex(dir + "/nv.bgi", one, "DROP TABLE Variant");
  const std::string dup = makeIndex(dir + "/dup.bgi", {one[0], one[0]});
  // Rebuilt through CREATE TABLE AS, the Variant table loses its NOT NULL constraints, so a row
  // with a NULL start can be inserted.
  const std::string nullStart =
      makeIndex(dir + "/null.bgi", {},
                "CREATE TABLE V2 AS SELECT * FROM Variant; DROP TABLE Variant;"
                "ALTER TABLE V2 RENAME TO Variant;"
                "INSERT INTO Variant VALUES ('1', 10, 'rs1', 2, 'A', 'G', NULL, 5)");
  const std::string negative = makeIndex(dir + "/neg.bgi", {{"rs1", "1", 10, "A", "G", 0, -5}});
  const std::vector<Case> cases = {
      {dir + "/none.bgi", dbReport(dir + "/none.bgi", "Unable to open the database file")},
      {junk, dbReport(junk, "File opened that is not a database file")},
      {noVariant, dbReport(noVariant, "SQL error or missing database")},
      {locked, dbReport(locked, "The database file is locked"), true},
      {dup, malformed(dup, "SNP with rsID 'rs1' appears more than once in table 'VARIANT'")},
      {nullStart, malformed(nullStart, "NULL in column 'file_start_position' of table 'VARIANT'")},
      {negative,
       malformed(negative, "negative value in column 'size_in_bytes' of table 'VARIANT'")},
  };
  const MetaMap map = mapOf({meta("rs1", "1", 10, "A", "G")});
  for (const Case& c : cases) {
    RunResult r = runInChild([&] {
      sqlite3* holder = nullptr;
      // The raw connection keeps its exclusive transaction open until the child exits, so the
      // parser's connection meets a locked file.
      if (c.lock) {  // another connection in the middle of writing
        sqlite3_open(c.file.c_str(), &holder);
        sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
      }
      // One slot, for the one SNP in map.
      std::vector<BgenIndex> indexes(1);
      BgenIndexParser("g.bgen", c.file, "z.z", map, &indexes);
    });
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
}

TEST(BgenIndexMatching, IndexLeadsTheDosageReaderToTheZFileSnps) {
  // Seven variants written by the project's writer (layout 2, zlib, 8 bits),
  // with genotype counts on the 8-bit grid so the dosages are known exactly.
  const double scale = 255;
  const int nSamples = 9;
  std::vector<bgenfix::Variant> variants(7);
  std::vector<std::vector<double>> doses(variants.size());
  for (int v = 0; v < 7; ++v) {
    bgenfix::Variant& var = variants[v];
    var.rsid = "rs" + std::to_string(v);
    var.chromosome = "01";
    var.position = 1000 + 10 * static_cast<uint32_t>(v);
    var.alleles = v == 3 ? std::vector<std::string>{"C", "T"} : std::vector<std::string>{"A", "G"};
    for (int s = 0; s < nSamples; ++s) {
      // Genotype counts k0, k1, k2 sum to 255, so each probability k / 255 lies on the 8-bit grid;
      // k1 is taken modulo 255 - k0, which is at least 56 since k0 < 200, so k2 is at least 1. For
      // v = 1 and s = 1 the counts are 48, 20 and 187.
      const double k0 = (v * 31 + s * 17) % 200, k1 = (v * 7 + s * 13) % int(scale - k0);
      const double k2 = scale - k0 - k1;
      var.samples.push_back(bgenfix::diploid(k0 / scale, k1 / scale, k2 / scale));
      // k1 counts once and k2 twice, so v = 1, s = 1 gives (20 + 2 * 187) / 255 = 394 / 255.
      doses[v].push_back((k1 + 2 * k2) / scale);
    }
  }
  bgenfix::FileSpec fileSpec;
  fileSpec.compression = 1;
  bgenfix::Layout at;
  const std::string dir = scratchDir("bgi_e2e");
  const std::string bgen = dir + "/g.bgen";
  writeFile(bgen, bgenfix::build(fileSpec, variants, &at));
  std::vector<Variant> rows;  // the index lists the variants in reverse file order
  for (int v = 6; v >= 0; --v) {
    const bgenfix::Variant& var = variants[v];
    rows.push_back({var.rsid, var.chromosome, var.position, var.alleles[0], var.alleles[1],
                    at.variantStarts[v], at.recordSizes[v]});
  }
  const std::string index = makeIndex(dir + "/g.bgen.bgi", rows);

  // The Z file holds four of the variants, in an order of its own.
  const std::vector<int> zOrder = {5, 3, 6, 0};
  std::vector<Meta> z;
  for (int v : zOrder) {
    const bgenfix::Variant& var = variants[v];
    z.push_back(meta(var.rsid, var.chromosome, var.position, var.alleles[0], var.alleles[1]));
  }
  std::vector<BgenIndex> located;
  const MetaMap map = mapOf(z);
  // located is filled in the order of map's values, that is zOrder.
  captureOut([&] { BgenIndexParser(bgen, index, "region.z", map, &located); });
  ASSERT_EQ(located.size(), z.size());

  BgenParser::SampleList samples;
  for (uint32_t s = 0; s < nSamples; ++s) samples.emplace_back(s, "id" + std::to_string(s));
  BgenParser reader(bgen, "region.z");
  captureOut([&] { reader.parseBgen(located, samples, 2); });
  // Dosages are stored flat, row r and sample s at r * nSamples + s, one row per located SNP in
  // Z-file order.
  ASSERT_EQ(reader.dosages.size(), z.size() * nSamples);
  for (size_t r = 0; r < z.size(); ++r) {
    // The reader's values are compared with each dosage standardised by its row's mean and its
    // sample standard deviation over n - 1 = 8.
    const std::vector<double>& dose = doses[zOrder[r]];
    double mean = 0, squares = 0;
    for (double d : dose) mean += d / nSamples;
    for (double d : dose) squares += (d - mean) * (d - mean);
    const double sd = std::sqrt(squares / (nSamples - 1));
    for (int s = 0; s < nSamples; ++s) {
      // probabilities are held in single precision
      EXPECT_NEAR(reader.dosages[r * nSamples + s], (dose[s] - mean) / sd, 2e-6)
          << "SNP " << z[r].rsid << " sample " << s;
    }
  }
}
