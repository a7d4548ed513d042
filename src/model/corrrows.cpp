#include "model/corrrows.h"

#include <algorithm>

#include "model/team.h"

void CorrRows::plan(const IntSet& C, const CorrData& corr) {
  if (source_ != &corr || n_ != corr.nSNPs) {
    source_ = &corr;
    n_ = corr.nSNPs;
    values_.clear();
    snpOf_.clear();
    lastUse_.clear();
    inPlan_.clear();
    slotOf_.assign(n_, kNone);
  }
  ++step_;
  pending_.clear();
  std::fill(inPlan_.begin(), inPlan_.end(), 0);
  // The rows already held are kept first, so that none of them is reused
  // for another SNP of C below.
  for (uint32_t s : C) {
    if (s < n_ && slotOf_[s] != kNone) {
      inPlan_[slotOf_[s]] = 1;
      lastUse_[slotOf_[s]] = step_;
    }
  }
  for (uint32_t s : C) {
    if (s >= n_ || slotOf_[s] != kNone) continue;
    uint32_t slot = kNone;
    if (snpOf_.size() < C.size() + kSpare) {
      slot = static_cast<uint32_t>(snpOf_.size());
      snpOf_.push_back(kNone);
      lastUse_.push_back(0);
      inPlan_.push_back(0);
      values_.resize(values_.size() + n_);
    } else {
      // At least kSpare slots lie outside the plan.
      for (uint32_t i = 0; i < snpOf_.size(); ++i) {
        if (!inPlan_[i] && (slot == kNone || lastUse_[i] < lastUse_[slot])) slot = i;
      }
      slotOf_[snpOf_[slot]] = kNone;
    }
    snpOf_[slot] = s;
    slotOf_[s] = slot;
    inPlan_[slot] = 1;
    lastUse_[slot] = step_;
    pending_.push_back(slot);
  }
}

void CorrRows::fill(const CorrData& corr) {
  for (uint32_t slot : pending_) {
    const uint32_t s = snpOf_[slot];
    double* out = &values_[static_cast<std::size_t>(slot) * n_];
    // The positions before s lie one triangle row apart, those after it side
    // by side: each part is shared out on its own, so that every thread gets
    // its share of the slow reads.
    uint32_t begin, end;
    blockRange(s, &begin, &end);
    for (uint32_t j = begin; j < end; ++j) out[j] = corr.getOneR(s, j);
    blockRange(n_ - s, &begin, &end);
    for (uint32_t j = s + begin; j < s + end; ++j) out[j] = j == s ? 1.0 : corr.getOneR(s, j);
  }
}
