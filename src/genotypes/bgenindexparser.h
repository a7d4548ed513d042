#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/sqlstatement.h"
#include "genotypes/bgenindex.h"
#include "input/meta.h"

// Reader of a BGEN index file (an SQLite database, opened read-only): either
// its metadata, or the location of every SNP of a Z file. Matching inserts the
// Z-file SNPs into a temporary table and joins it once with the index's
// variants: one query for all SNPs, not one per SNP.
class BgenIndexParser {
public:
  struct MetaData {
    std::string filename;
    int64_t file_size = 0;
    std::vector<uint8_t> first_1000_bytes;
  };

  // Reads the first row of the index's Metadata table into metadata.
  BgenIndexParser(const std::string& indexFile, MetaData* metadata);
  // Locates every SNP of snps in the index and stores it in indexes at its SNP
  // index (the list grows to hold every index the join returns). The BGEN and
  // Z file names only name the files in the report of unmatched SNPs; that
  // report, a duplicated variant or a malformed index ends the process.
  BgenIndexParser(const std::string& bgenFile, const std::string& indexFile,
                  const std::string& zFile, const MetaMap& snps, std::vector<BgenIndex>* indexes);

  // Inserts every SNP of snps, in SNP-index order, into the temporary table.
  void insertMetaIntoTable(const MetaMap& snps, db::SQLStatement& insert);
  // Steps the join and fills the matched SNPs' entries of indexes.
  void getMetaFromTable(const MetaMap& snps, db::SQLStatement& select,
                        std::vector<BgenIndex>* indexes);
  // Returns when every inserted SNP was matched; otherwise lists the others on
  // standard output and ends the process.
  void checkNotMatchedSNPs(const std::string& bgenFile, const std::string& zFile) const;
  // Adds 1 to counter and shows a turning sign every fifth call.
  void printStatus(const std::string& label, uint32_t* counter) const;

private:
  // A column's value; NULL, or anything but an integer where one is needed,
  // is reported as a malformed index.
  std::string readText(const db::SQLStatement& row, int column, const std::string& table,
                       const std::string& name) const;
  int64_t readInteger(const db::SQLStatement& row, int column, const std::string& table,
                      const std::string& name) const;
  std::vector<uint8_t> readBlob(const db::SQLStatement& row, int column, const std::string& table,
                                const std::string& name) const;
  [[noreturn]] void malformed(const std::string& what) const;

  std::set<Meta> matched;   // Z-file SNPs that a variant of the index matched
  std::set<Meta> included;  // every Z-file SNP inserted into the temporary table
  std::unique_ptr<db::Connection> connection;
};
