#pragma once
// The history of one quantity for the trend plots: a bounded ring of chunks
// of samples, each block of 32 samples keeping where its minimum and maximum
// are, so that a long span is drawn from those summaries without visiting
// every sample. Holds at
// least `seconds` of history at up to `ratePerSecond` samples a second:
// chunks older than that are dropped, as are the oldest when the ring is full
// at a higher rate, and a dropped chunk's storage serves the next one, so
// memory stays bounded however long it runs. 8 bytes a sample.
//
// Times are monotonic microseconds and must not go backwards.
//
// An unbounded buffer (a recorded run opened whole) keeps every sample and
// never drops a chunk. Each chunk also keeps where its own extremes are: a
// second level of summaries, so that an hour is drawn from a few thousand
// chunk summaries rather than every block.

#include <cstdint>
#include <vector>

namespace trends {

struct Point {
  double t;  // seconds (the caller's origin)
  double v;
};

class TrendBuffer {
 public:
  static constexpr int kChunk = 512;
  static constexpr int kBlock = 32;

  TrendBuffer(double seconds, double ratePerSecond);
  struct Unbounded {};
  explicit TrendBuffer(Unbounded);

  void add(std::int64_t timeUs, double value);
  void clear();

  std::size_t size() const { return count_; }
  // Chunks holding storage (diagnostics: bounded by the history, not the run).
  std::size_t chunksAllocated() const;
  std::size_t capacity() const { return chunks_.size() * kChunk - kChunk; }
  bool empty() const { return count_ == 0; }
  std::int64_t firstUs() const;
  std::int64_t lastUs() const;
  double lastValue() const;

  // The samples from t0 to t1 (microseconds) cut into `columns` equal
  // columns; each column with samples gives its minimum and its maximum, in
  // the order they came (one point when they are the same sample). So at
  // most two points a column, every extreme kept. Times of the points are in
  // seconds from `originUs`.
  std::vector<Point> decimate(std::int64_t t0, std::int64_t t1, int columns, std::int64_t originUs) const;
  // The last sample at or before `timeUs`; false when there is none.
  bool valueAt(std::int64_t timeUs, double& value) const;
  // Smallest and largest value from t0 to t1; false when no sample lies there.
  bool range(std::int64_t t0, std::int64_t t1, double& lo, double& hi) const;

 private:
  struct Chunk {
    std::int64_t baseUs = 0;
    int n = 0;
    std::vector<std::uint32_t> dt;  // microseconds after baseUs (a chunk spans at most 71 minutes)
    std::vector<float> v;
    std::vector<std::uint16_t> loAt, hiAt;  // per block: where its extremes are
    std::uint16_t loAll = 0, hiAll = 0;     // where the chunk's extremes are
    std::int64_t timeAt(int i) const { return baseUs + static_cast<std::int64_t>(dt[static_cast<std::size_t>(i)]); }
    float valueAt(int i) const { return v[static_cast<std::size_t>(i)]; }
  };
  const Chunk& chunkAt(std::size_t k) const { return chunks_[(head_ + k) % chunks_.size()]; }
  void dropOldest();
  // Calls f(chunk, block start, block end, whole) for each block with samples
  // in [t0, t1]; `whole` when every sample of the block lies there. A chunk
  // whose samples all lie there is first offered whole to `chunk(c)`, and
  // its blocks are skipped when that returns true.
  template <class C, class F>
  void forEachBlock(std::int64_t t0, std::int64_t t1, C&& chunk, F&& f) const;

  std::vector<Chunk> chunks_;
  std::vector<Chunk> spare_;  // storage of dropped chunks, for the next ones
  std::int64_t historyUs_;
  bool unbounded_ = false;
  std::size_t head_ = 0;   // the oldest chunk in use
  std::size_t used_ = 0;   // chunks in use
  std::size_t count_ = 0;  // samples held
};

}  // namespace trends
