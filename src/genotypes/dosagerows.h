#pragma once
#include <cstddef>
#include <cstdint>

// The passes of the dosage reader over rows of raw dosages (not-a-number marks
// a missing sample): the mean and standard deviation of a group of rows, and
// the standardising pass that writes a row to the result. The sums of each row
// are added in sample order, two rows to a vector, one row per lane, and each
// quotient is the correctly rounded (x - mean) / sd.
class DosageRows {
public:
  // Rows whose sums are taken together, each in its own vector lane.
  static constexpr std::size_t kGroup = 8;

  // Means and standard deviations of kGroup rows of n values. The mean is the
  // sum of the present values over their count and keeps its value in a row
  // without one; the standard deviation divides the squared deviations of the
  // present values by n - 1 (0 for n <= 1 or fewer than two present values).
  void meanSD(const double* const* rows, std::size_t n, double* mean, double* sd,
              std::size_t* present) const;
  // Writes (x - mean) / sd of every value to `out` (which may be `row`), and 0
  // for a missing one, with streaming stores.
  void standardise(const double* row, std::size_t n, double mean, double sd, double* out) const;

  // Where the raw dosages of a row come from: 8-bit probability pairs of a
  // block in sample order, looked up in a table (missing samples flagged in
  // bit 7 of `codes`, null when none is), or values per BGEN sample taken in
  // the order of `index` (null: in their own order).
  struct Source {
    const double* table = nullptr;
    const unsigned char* pairs = nullptr;
    const unsigned char* codes = nullptr;
    const double* values = nullptr;
    const uint32_t* index = nullptr;
  };
  // Fills a row of n values from a source.
  void fill(const Source& source, std::size_t n, double* row) const;
  // standardise(row, n, mean, sd, out), then fill(source, n, row).
  void standardiseAndFill(double* row, std::size_t n, double mean, double sd, double* out,
                          const Source& source) const;
};
