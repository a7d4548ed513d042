/*
 * Reads a BGEN index database. One constructor checks that a Metadata table exists and copies the
 * filename, file size and first bytes from its first row into the caller's MetaData. The other
 * loads the wanted SNPs into a temporary table and joins that table with VARIANT. It stores each
 * matched SNP's record start and length at the slot that the SNP map gives, then reports every
 * wanted SNP that no row matched. Column values pass checks that report NULLs, non-integers and
 * negative values as a malformed file.
 */
#include "genotypes/bgenindexparser.h"

#include <algorithm>
#include <iostream>
#include <iterator>

#include "base/error.h"

namespace {

// printStatus rewrites this label after a carriage return, so the progress marks and the final
// "done!" stay on one console line.
const char* const kLabel = "- Reading BGEN indexes  : ";

// clang-format off
const char* const kCreateTable =
    "CREATE TEMP TABLE IF NOT EXISTS tmpIncluded ("
    "  chromosome TEXT NOT NULL,"
    "  position INT NOT NULL,"
    "  rsid TEXT NOT NULL,"
    "  allele1 TEXT NOT NULL,"
    "  allele2 TEXT NOT NULL,"
    "  PRIMARY KEY ( chromosome, position, rsid, allele1, allele2 ) ) WITHOUT ROWID";
const char* const kInsert =
    "INSERT INTO tmpIncluded (  chromosome,  position,  rsid,  allele1,  allele2 )"
    " VALUES( ?, ?, ?, ?, ? )";
// A row comes back only when its rsID, chromosome, position and both alleles equal those of a
// wanted SNP; columns 5 and 6 give where its record starts and how long it is.
const char* const kSelect =
    "SELECT VARIANT.rsid, VARIANT.chromosome, VARIANT.position, VARIANT.allele1,"
    " VARIANT.allele2, VARIANT.file_start_position, VARIANT.size_in_bytes FROM VARIANT"
    " INNER JOIN tmpIncluded TI "
    " ON  TI.rsid       == VARIANT.rsid "
    " AND TI.chromosome == VARIANT.chromosome "
    " AND TI.position   == VARIANT.position "
    " AND TI.allele1    == VARIANT.allele1 "
    " AND TI.allele2    == VARIANT.allele2";
// clang-format on

}  // namespace

BgenIndexParser::BgenIndexParser(const std::string& indexFile, MetaData* metadata)
    : connection(db::Connection::create(indexFile, "r")) {
  {
    auto table = connection->get_statement(
        "SELECT * FROM sqlite_master WHERE name == 'Metadata' AND type == 'table'");
    table->step();
    // step fetches the first row of the sqlite_master query, so an empty result means there is no
    // table named Metadata.
    if (table->empty()) malformed("empty Metadata table");
  }
  auto row =
      connection->get_statement("SELECT filename, file_size, first_1000_bytes FROM Metadata");
  row->step();
  if (row->empty()) malformed("empty Metadata table");
  metadata->filename = readText(*row, 0, "Metadata", "filename");
  metadata->file_size = readInteger(*row, 1, "Metadata", "file_size");
  metadata->first_1000_bytes = readBlob(*row, 2, "Metadata", "first_1000_bytes");
}

// The steps run in a fixed order: open the index, create and fill the temporary table, select the
// matches, then check for wanted SNPs left unmatched.
BgenIndexParser::BgenIndexParser(const std::string& bgenFile, const std::string& indexFile,
                                 const std::string& zFile, const MetaMap& snps,
                                 std::vector<BgenIndex>* indexes) {
  std::cout << "\r" << kLabel << std::flush;
  connection = db::Connection::create(indexFile, "r");
  connection->run_statement(kCreateTable);
  auto insert = connection->get_statement(kInsert);
  // The inserts must come before the select, whose join reads tmpIncluded; included is filled
  // here, matched is filled by the select, and checkNotMatchedSNPs compares the two.
  insertMetaIntoTable(snps, *insert);
  auto select = connection->get_statement(kSelect);
  getMetaFromTable(snps, *select, indexes);
  checkNotMatchedSNPs(bgenFile, zFile);
}

void BgenIndexParser::insertMetaIntoTable(const MetaMap& snps, db::SQLStatement& insert) {
  for (const auto& entry : snps.right) {
    const Meta& meta = entry.second;
    // Each SNP is stored with exactly allele1 and allele2, so any other allele count ends the run
    // before the SNP is inserted.
    if (meta.alleles.size() != 2) {
      Error{"SNP with rsID '" + meta.rsid + "' does not have exactly two alleles!"};
    }
    included.insert(meta);
    insert.bind(1, meta.chromosome)
        .bind(2, static_cast<int64_t>(meta.position))
        .bind(3, meta.rsid)
        .bind(4, meta.alleles[0])
        .bind(5, meta.alleles[1]);
    insert.step();
    // reset lets the same prepared statement be bound and stepped again for the next SNP.
    insert.reset();
  }
}

void BgenIndexParser::getMetaFromTable(const MetaMap& snps, db::SQLStatement& select,
                                       std::vector<BgenIndex>* indexes) {
  uint32_t rows = 0;
  while (select.step()) {
    printStatus(kLabel, &rows);
    Meta meta;
    meta.rsid = readText(select, 0, "VARIANT", "rsid");
    meta.chromosome = readText(select, 1, "VARIANT", "chromosome");
    const int64_t position = readInteger(select, 2, "VARIANT", "position");
    meta.alleles = {readText(select, 3, "VARIANT", "allele1"),
                    readText(select, 4, "VARIANT", "allele2")};
    // meta.position is a uint32_t, so a row whose position lies outside that range is skipped
    // without a report.
    if (position < 0 || position > UINT32_MAX) continue;
    meta.position = static_cast<uint32_t>(position);
    auto found = snps.left.find(meta);
    if (found == snps.left.end()) continue;
    // Two records for one SNP leave no way to tell which one holds its genotypes.
    if (!matched.insert(meta).second) {
      malformed("SNP with rsID '" + meta.rsid + "' appears more than once in table 'VARIANT'");
    }
    BgenIndex index;
    index.rsid = meta.rsid;
    index.position = meta.position;
    index.file_start_position = readInteger(select, 5, "VARIANT", "file_start_position");
    index.size_in_bytes = readInteger(select, 6, "VARIANT", "size_in_bytes");
    if (index.file_start_position < 0) {
      malformed("negative value in column 'file_start_position' of table 'VARIANT'");
    }
    if (index.size_in_bytes < 0) {
      malformed("negative value in column 'size_in_bytes' of table 'VARIANT'");
    }
    const uint32_t at = found->second;
    // The vector grows on demand to the slot that the SNP map gives: with 3 entries and slot 7 it
    // grows to 8 entries, and slots 3 to 6 hold default BgenIndex values until their own SNPs
    // arrive.
    if (at >= indexes->size()) indexes->resize(static_cast<size_t>(at) + 1);
    (*indexes)[at] = index;
  }
  std::cout << "\r" << kLabel << "done!   " << std::flush;
}

void BgenIndexParser::checkNotMatchedSNPs(const std::string& bgenFile,
                                          const std::string& zFile) const {
  std::vector<Meta> missing;
  // set_difference needs both containers to iterate in the same sorted order; it keeps the SNPs
  // that were inserted into the temporary table but matched by no VARIANT row.
  std::set_difference(included.begin(), included.end(), matched.begin(), matched.end(),
                      std::back_inserter(missing));
  if (missing.empty()) return;
  std::cout << "\n\n";
  for (const Meta& meta : missing) {
    std::cout << "Error : SNP with rsID '" << meta.rsid << "' in file '" << zFile
              << "' could not be matched with SNP in BGEN file '" << bgenFile << "'!\n";
  }
  // The list stays on standard output; standard error names the fault too,
  // for a run whose standard output nobody reads.
  Error{std::to_string(missing.size()) + " SNP(s) in file '" + zFile +
        "' could not be matched with SNPs in BGEN file '" + bgenFile +
        "' (listed on standard output)!"};
}

void BgenIndexParser::printStatus(const std::string& label, uint32_t* counter) const {
  ++*counter;
  // The 10th, 20th, 30th and later multiples of ten print "+", the 5th, 15th, 25th and so on print
  // "-", and other rows print nothing.
  if (*counter % 10 == 0) {
    std::cout << "\r" << label << "+" << std::flush;
  } else if (*counter % 5 == 0) {
    std::cout << "\r" << label << "-" << std::flush;
  }
}

std::string BgenIndexParser::readText(const db::SQLStatement& row, int column,
                                      const std::string& table, const std::string& name) const {
  if (row.is_null(column)) malformed("NULL in column '" + name + "' of table '" + table + "'");
  return row.get_column_string(column);
}

int64_t BgenIndexParser::readInteger(const db::SQLStatement& row, int column,
                                     const std::string& table, const std::string& name) const {
  if (row.is_null(column)) malformed("NULL in column '" + name + "' of table '" + table + "'");
  // A text or real value would read as a silent number; an integer's text is
  // exactly its decimal form.
  const std::string text = row.get_column_string(column);
  // Read as an integer, a stored text "007" gives 7 and a real 3.5 gives 3; the decimal form of
  // either value differs from the stored text, so the value is rejected.
  const int64_t value = row.get_column_int64(column);
  if (text != std::to_string(value)) {
    malformed("no integer in column '" + name + "' of table '" + table + "'");
  }
  return value;
}

std::vector<uint8_t> BgenIndexParser::readBlob(const db::SQLStatement& row, int column,
                                               const std::string& table,
                                               const std::string& name) const {
  if (row.is_null(column)) malformed("NULL in column '" + name + "' of table '" + table + "'");
  return row.get_column_blob(column);
}

// Every check in this class reports through here, and the message names the index database by the
// connection's spec.
void BgenIndexParser::malformed(const std::string& what) const {
  reportError("File '" + connection->get_spec() + "' appears malformed (" + what + ")");
}
