/*
 * Builds on readRun's row callback in two ways: loadRun decodes the rows into a Run's trend model
 * and picks the port, script, serial number, marks and points out of the events, while copyRange
 * passes the text of the rows in a time range to a writer. The row's views die with the callback,
 * so what must last is copied inside it. The callback has no way to stop the reading, so after a
 * failure both let the remaining rows go by.
 */
#include "run.h"
#include "event_kinds.h"


namespace runs {

std::unique_ptr<Run> loadRun(const std::string& path, double wheelDiameterCm, ReadProgress* progress) {
  auto run = std::make_unique<Run>();
  run->path = path;
  std::string quantity;
  bool first = true;
  std::string backwards;  // a frame earlier than the one before: not the console's writing
  std::uint64_t kept = 0;
  const ReadOutcome got = readRun(path, [&](const Row& r) {
    if (!backwards.empty()) return;
    // Events are exempt: one may carry a time earlier than the row above it, while a frame that
    // does so makes this row and the later ones ignored.
    if (r.direction != monitor::Direction::Event && !first && r.timeUs < run->lastUs) {
      backwards = path + ":" + std::to_string(r.line) + ": a damaged time (before the row above it)";
      return;
    }
    ++kept;
    if (first) run->firstUs = r.timeUs;
    first = false;
    run->lastUs = r.timeUs;
    monitor::Sample s;
    if (r.direction == monitor::Direction::Event) {
      quantity.assign(r.quantity);
      s = eventSampleOf(r, quantity.c_str(), std::string(r.note));
      if (run->port.empty() && r.quantity == monitor::events::kPortOpened) run->port = s.note;
      if (r.quantity == monitor::events::kMark) run->marks.push_back({r.timeUs, s.note});
      if (r.quantity == monitor::events::kSequenceStart && run->script.empty()) {
        const auto f = results::noteFields(s.note);
        if (f.count("script")) run->script = f.at("script");
        if (f.count("serial")) run->serial = results::fromNoteText(f.at("serial"));
      }
      if (r.quantity == monitor::events::kPoint)
        if (auto p = results::pointFromNote(s.note)) run->points.push_back(*p);
    } else {
      s = monitor::decodeFrame(r.direction, r.letter, static_cast<std::uint8_t>(r.raw >> 8),
                               static_cast<std::uint8_t>(r.raw & 0xFF), r.timeUs);
    }
    run->model.add(s, wheelDiameterCm);
  }, progress);
  // readRun goes on counting after a backwards frame, so the rows kept are counted here to match
  // what the model holds.
  run->rows = kept;
  run->startEpochUs = got.startEpochUs;
  run->error = backwards.empty() ? got.error : backwards;
  run->cancelled = got.cancelled;
  return run;
}

bool copyRange(const std::string& path, std::int64_t fromUs, std::int64_t toUs,
               const std::function<bool(std::string_view)>& write, std::string* error) {
  std::string piece;
  bool written = true, headed = false;
  const ReadOutcome got = readRun(path, [&](const Row& r) {
    if (!headed) {  // the header as the file has it, before the first row
      piece.append(r.header).append("\n");
      headed = true;
    }
    if (!written || r.timeUs < fromUs || r.timeUs > toUs) return;
    piece += r.text;
    if (piece.back() != '\n') piece += '\n';
    // Whole rows are gathered up to about 1 MiB, so the memory used does not grow with the range.
    if (piece.size() >= (1u << 20)) {
      written = write(piece);
      piece.clear();
    }
  });
  if (!got.ok()) {
    if (error) *error = got.error;
    return false;
  }
  if (!headed) piece = got.header + "\n";  // a recording without rows
  if (written && !piece.empty()) written = write(piece);
  if (!written && error) *error = "write failed";
  return written;
}

}  // namespace runs
