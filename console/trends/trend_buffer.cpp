/*
 * Keeps timed samples in a ring of fixed-size chunks and answers questions about a time span from
 * summaries where it can. add appends to the newest chunk, updates the extremes of its block and
 * chunk, and drops chunks from the old end of a bounded buffer. decimate and range walk a span
 * through forEachBlock, which offers a whole chunk first, then whole blocks, and single samples
 * only at the edges. The searches by halving depend on times that don't go backwards.
 */
#include "trend_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace trends {

TrendBuffer::TrendBuffer(double seconds, double ratePerSecond)
    : historyUs_(static_cast<std::int64_t>(seconds * 1e6)) {
  // For 60 s at 100 samples a second this is 6000 samples, which need 12 chunks, so the ring gets
  // 13.
  const auto samples = static_cast<std::size_t>(std::ceil(seconds * ratePerSecond));
  // One chunk more than the history needs: the oldest is dropped whole.
  chunks_.resize((samples + kChunk - 1) / kChunk + 1);
}

TrendBuffer::TrendBuffer(Unbounded) : historyUs_(0), unbounded_(true) { chunks_.resize(2); }

void TrendBuffer::clear() {
  while (used_) dropOldest();
  // An unbounded ring can grow in add only while head_ is 0.
  head_ = 0;
}

void TrendBuffer::dropOldest() {
  Chunk& c = chunks_[head_];
  // The samples must leave the count before n is zeroed.
  count_ -= static_cast<std::size_t>(c.n);
  c.n = 0;
  spare_.push_back(std::move(c));
  // A fresh chunk has an empty dt, which tells add and chunksAllocated that this slot holds no
  // storage.
  c = Chunk{};
  head_ = (head_ + 1) % chunks_.size();
  --used_;
}

std::size_t TrendBuffer::chunksAllocated() const {
  std::size_t n = 0;
  for (const Chunk& c : chunks_) n += !c.dt.empty();
  for (const Chunk& c : spare_) n += !c.dt.empty();
  return n;
}

void TrendBuffer::add(std::int64_t timeUs, double value) {
  // Narrowed before anything else, so that the extremes are compared in the precision that is
  // stored.
  const float v = static_cast<float>(value);
  // What has passed out of the history goes (the newest chunk always stays).
  while (!unbounded_ && used_ > 1 && chunkAt(0).timeAt(chunkAt(0).n - 1) < timeUs - historyUs_) dropOldest();
  Chunk* c = used_ ? &chunks_[(head_ + used_ - 1) % chunks_.size()] : nullptr;
  // A new chunk when the last is full, or when the time would no longer fit
  // its 32-bit offset.
  if (!c || c->n == kChunk || timeUs - c->baseUs > static_cast<std::int64_t>(UINT32_MAX)) {
    // Growing at the back of the vector is right only with head_ at 0, when the slot after the
    // newest chunk is the new one.
    if (used_ == chunks_.size()) {
      if (unbounded_ && head_ == 0) chunks_.emplace_back();  // never dropped: the ring is in order
      else dropOldest();  // full: the oldest chunk goes
    }
    // Looked up again, since growing the vector may have moved its chunks.
    c = &chunks_[(head_ + used_) % chunks_.size()];
    ++used_;
    if (c->dt.empty() && !spare_.empty()) {
      *c = std::move(spare_.back());
      spare_.pop_back();
    }
    c->baseUs = timeUs;
    c->n = 0;
    // Recycled storage already has this size and keeps its old samples; n bounds what is read.
    c->dt.resize(kChunk);
    c->v.resize(kChunk);
    c->loAt.resize(kChunk / kBlock);
    c->hiAt.resize(kChunk / kBlock);
  }
  const int i = c->n;
  c->dt[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(timeUs - c->baseUs);
  c->v[static_cast<std::size_t>(i)] = v;
  const std::size_t block = static_cast<std::size_t>(i / kBlock);
  if (i == 0) {
    c->loAll = c->hiAll = 0;
  } else {
    // Strict comparisons keep the earliest of equal extremes.
    if (v < c->valueAt(c->loAll)) c->loAll = static_cast<std::uint16_t>(i);
    if (v > c->valueAt(c->hiAll)) c->hiAll = static_cast<std::uint16_t>(i);
  }
  // A block's first sample starts its summary, replacing any index left in recycled storage.
  if (i % kBlock == 0) {
    c->loAt[block] = c->hiAt[block] = static_cast<std::uint16_t>(i);
  } else {
    if (v < c->valueAt(c->loAt[block])) c->loAt[block] = static_cast<std::uint16_t>(i);
    if (v > c->valueAt(c->hiAt[block])) c->hiAt[block] = static_cast<std::uint16_t>(i);
  }
  ++c->n;
  ++count_;
}

std::int64_t TrendBuffer::firstUs() const { return count_ ? chunkAt(0).timeAt(0) : 0; }

std::int64_t TrendBuffer::lastUs() const {
  if (!count_) return 0;
  const Chunk& c = chunkAt(used_ - 1);
  return c.timeAt(c.n - 1);
}

double TrendBuffer::lastValue() const {
  if (!count_) return 0;
  const Chunk& c = chunkAt(used_ - 1);
  return c.valueAt(c.n - 1);
}

template <class C, class F>
void TrendBuffer::forEachBlock(std::int64_t t0, std::int64_t t1, C&& chunk, F&& f) const {
  // The first chunk that can hold t0, found by halving (chunks are in time order).
  std::size_t lo = 0, hi = used_;
  // Ends with lo at the first chunk whose last sample is not before t0, or at used_ when there is
  // none.
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    const Chunk& c = chunkAt(mid);
    if (c.n > 0 && c.timeAt(c.n - 1) < t0) lo = mid + 1;
    else hi = mid;
  }
  for (std::size_t k = lo; k < used_; ++k) {
    const Chunk& c = chunkAt(k);
    if (c.n == 0 || c.timeAt(c.n - 1) < t0) continue;
    if (c.timeAt(0) > t1) break;
    // When the callback refuses the chunk by returning false, the walk goes on to its blocks.
    if (c.timeAt(0) >= t0 && c.timeAt(c.n - 1) <= t1 && chunk(c)) continue;
    for (int b0 = 0; b0 < c.n; b0 += kBlock) {
      const int b1 = std::min(b0 + kBlock, c.n);
      const std::int64_t first = c.timeAt(b0), last = c.timeAt(b1 - 1);
      if (last < t0) continue;
      // Later blocks and chunks are later still, so the whole walk ends here.
      if (first > t1) return;
      if (first >= t0 && last <= t1) {
        f(c, b0, b1, true);
        continue;
      }
      // A block across an edge is trimmed from both ends; nothing is left when the span falls
      // between two samples.
      int a = b0, b = b1;
      while (a < b && c.timeAt(a) < t0) ++a;
      while (b > a && c.timeAt(b - 1) > t1) --b;
      if (a < b) f(c, a, b, false);
    }
  }
}

std::vector<Point> TrendBuffer::decimate(std::int64_t t0, std::int64_t t1, int columns, std::int64_t originUs) const {
  std::vector<Point> out;
  if (columns <= 0 || t1 <= t0 || !count_) return out;
  const double width = static_cast<double>(t1 - t0) / columns;
  struct Column {
    bool any = false;
    std::int64_t tLo = 0, tHi = 0;
    float lo = 0, hi = 0;
  };
  std::vector<Column> cols(static_cast<std::size_t>(columns));
  auto take = [&](std::size_t col, std::int64_t t, float v) {
    Column& c = cols[col];
    if (!c.any) {
      c = {true, t, t, v, v};
      return;
    }
    if (v < c.lo) c.lo = v, c.tLo = t;
    if (v > c.hi) c.hi = v, c.tHi = t;
  };
  // A sample at t1 itself would land one past the end, so it is held to the last column: with 1000
  // us in 4 columns of 250, 1000 / 250 gives 4 and becomes 3. The time must not be before t0,
  // which forEachBlock ensures.
  auto columnOf = [&](std::int64_t t) {
    return std::min<std::size_t>(static_cast<std::size_t>(static_cast<double>(t - t0) / width),
                                 static_cast<std::size_t>(columns - 1));
  };
  auto wholeChunk = [&](const Chunk& c) {
    // Times are in order, so when the first and last samples share a column, so do all between.
    // Otherwise the extremes alone would not tell which column the other samples fall in, and the
    // blocks are visited instead.
    if (columnOf(c.timeAt(0)) != columnOf(c.timeAt(c.n - 1))) return false;
    const std::size_t col = columnOf(c.timeAt(0));
    take(col, c.timeAt(c.loAll), c.valueAt(c.loAll));
    take(col, c.timeAt(c.hiAll), c.valueAt(c.hiAll));
    return true;
  };
  forEachBlock(t0, t1, wholeChunk, [&](const Chunk& c, int a, int b, bool whole) {
    const std::size_t colA = columnOf(c.timeAt(a)), colB = columnOf(c.timeAt(b - 1));
    if (whole && colA == colB) {  // the block's summary stands for it
      const std::size_t block = static_cast<std::size_t>(a / kBlock);
      take(colA, c.timeAt(c.loAt[block]), c.valueAt(c.loAt[block]));
      take(colA, c.timeAt(c.hiAt[block]), c.valueAt(c.hiAt[block]));
      return;
    }
    for (int i = a; i < b; ++i) take(columnOf(c.timeAt(i)), c.timeAt(i), c.valueAt(i));
  });
  for (const Column& c : cols) {
    if (!c.any) continue;
    // The points must come out in time order; on equal times the lower value goes first.
    const bool loFirst = c.tLo <= c.tHi;
    out.push_back({static_cast<double>((loFirst ? c.tLo : c.tHi) - originUs) / 1e6, loFirst ? c.lo : c.hi});
    // Two points unless the extremes are one sample (frames read together
    // share their time: then the values tell them apart).
    if (c.tLo != c.tHi || c.lo != c.hi) out.push_back({static_cast<double>((loFirst ? c.tHi : c.tLo) - originUs) / 1e6, loFirst ? c.hi : c.lo});
  }
  return out;
}

bool TrendBuffer::valueAt(std::int64_t timeUs, double& value) const {
  // The last chunk starting at or before the time, then its last sample
  // at or before it, both found by halving.
  std::size_t lo = 0, hi = used_;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    const Chunk& c = chunkAt(mid);
    if (c.n > 0 && c.timeAt(0) <= timeUs) lo = mid + 1;
    else hi = mid;
  }
  // Either the buffer is empty or the time is before the first sample.
  if (lo == 0) return false;
  const Chunk& c = chunkAt(lo - 1);
  int a = 0, b = c.n;  // the first sample after the time
  while (a < b) {
    const int mid = (a + b) / 2;
    if (c.timeAt(mid) <= timeUs) a = mid + 1;
    else b = mid;
  }
  // a is at least 1, because the chunk was chosen for starting at or before the time. A time after
  // the newest sample gives that sample's value.
  value = c.valueAt(a - 1);
  return true;
}

bool TrendBuffer::range(std::int64_t t0, std::int64_t t1, double& lo, double& hi) const {
  bool any = false;
  auto widen = [&](float l, float h) {
    // The first finding overwrites whatever the caller passed in; with no finding, lo and hi are
    // left as they were.
    lo = any ? std::min(lo, static_cast<double>(l)) : l;
    hi = any ? std::max(hi, static_cast<double>(h)) : h;
    any = true;
  };
  auto wholeChunk = [&](const Chunk& c) {
    widen(c.valueAt(c.loAll), c.valueAt(c.hiAll));
    // There are no columns to keep apart here, so a chunk inside the span is always settled by its
    // own summary.
    return true;
  };
  forEachBlock(t0, t1, wholeChunk, [&](const Chunk& c, int a, int b, bool whole) {
    float l, h;
    if (whole) {
      const std::size_t block = static_cast<std::size_t>(a / kBlock);
      l = c.valueAt(c.loAt[block]);
      h = c.valueAt(c.hiAt[block]);
    } else {
      // forEachBlock never passes an empty stretch, so the sample at a exists.
      l = h = c.valueAt(a);
      for (int i = a; i < b; ++i) l = std::min(l, c.valueAt(i)), h = std::max(h, c.valueAt(i));
    }
    widen(l, h);
  });
  return any;
}

}  // namespace trends
