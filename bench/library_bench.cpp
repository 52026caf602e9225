// The test library at a lab's scale: a generator fills a SQLite library
// with RUNS runs (100,000 by default) of 20 measurements each (10 checks, 10
// plain measurements) over 1,000 units, 3 scripts and 4 firmware versions;
// then, each timed 20 times on a connection opened for it (median and
// worst): the history window's first screen (the 200 newest runs), a
// filter by serial number, one measurement's trend over every run (with its
// figures), a text search; adding one run (its own transaction, on the
// archiver's kind of connection); and the library's size per run.
//
//   library_bench [--runs N] [--keep PATH]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>
#include <QDateTime>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "library.h"

namespace {

// Builds run number i. Unit, attempt, firmware, script and times follow from i alone, so run 1000
// is SN-00000 again with attempt 2; the measured values depend on how far rng has advanced, and
// the run id is new at every call.
results::Record makeRun(int i, std::mt19937& rng) {
  std::normal_distribution<double> noise(0, 1);
  results::Record r;
  r.runId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  const int unit = i % 1000;
  char serial[16];
  std::snprintf(serial, sizeof serial, "SN-%05d", unit);
  r.serial = serial;
  r.attempt = 1 + i / 1000;
  r.part = "M-200";
  static const char* const firmware[] = {"1.3.0", "1.4.0", "1.4.2", "2.0.1"};
  // The version changes every 25,000 runs and starts over at run 100,000.
  r.firmware = firmware[(i / 25000) % 4];
  r.operatorName = i % 2 ? "Anne" : "Marc";
  r.bench = "banc-" + std::to_string(1 + i % 3);
  static const char* const scripts[] = {"recette.js", "rampe_tension.js", "courbe_vitesse.js"};
  r.script = scripts[i % 3];
  r.scriptSha256 = std::string(64, 'a');
  // A run every 30 s from 2026-01-01.
  const QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc()).addSecs(30LL * i);
  r.start = start.toString(Qt::ISODateWithMs).toStdString();
  // Ends 5 s before the next run starts, so runs never overlap.
  r.end = start.addSecs(25).toString(Qt::ISODateWithMs).toStdString();
  r.port = "/dev/ttyUSB0";
  for (int m = 0; m < 20; ++m) {
    results::Accumulator a;
    for (int k = 0; k < 8; ++k) a.add(10 + m + noise(rng));
    char name[8];
    std::snprintf(name, sizeof name, "m%02d", m);
    const bool check = m < 10;
    // The first ten measurements get limits 5 either side of their expected value, five standard
    // deviations of the noise: m03 is drawn around 13 and checked against 8 to 18. The other ten
    // carry no limits.
    r.measurements.push_back(results::measurement(name, "battery_current", "A", a.stats(m, m + 1),
                                                  check ? std::optional<double>(5.0 + m) : std::nullopt,
                                                  check ? std::optional<double>(15.0 + m) : std::nullopt));
  }
  // Taken last, since it counts the checks among the measurements added above.
  r.outcome = r.checksInside() == r.checks() ? results::Outcome::Passed : results::Outcome::Failed;
  return r;
}

struct Figure {
  double median = 0, worst = 0;
};
// Times each call of f separately, including any connection f opens. The median is the upper
// middle one: with 20 calls, index 10 of the sorted times. times must be at least 1, as the
// results are read from a non-empty list.
Figure timed(int times, const std::function<void()>& f) {
  std::vector<double> ms;
  for (int i = 0; i < times; ++i) {
    QElapsedTimer t;
    t.start();
    f();
    ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  int runs = 100000;
  // indexOf gives -1 for an absent option and 0 is the program's own name, hence at > 0; an option
  // without a value after it is ignored and the default stays.
  if (const int at = static_cast<int>(args.indexOf("--runs")); at > 0 && at + 1 < args.size()) runs = args[at + 1].toInt();
  QTemporaryDir dir;
  QString path = dir.filePath("essais.sqlite");
  if (const int at = static_cast<int>(args.indexOf("--keep")); at > 0 && at + 1 < args.size()) path = args[at + 1];
  // A fixed seed, so filling an empty library draws the same measured values every time.
  std::mt19937 rng(42);
  QElapsedTimer fill;
  fill.start();
  {
    QString why;
    auto lib = library::Library::open(path, false, &why);
    if (!lib) {
      std::fprintf(stderr, "library_bench: %s\n", qPrintable(why));
      return 1;
    }
    // The number of runs already stored becomes the next index, so a library kept with --keep is
    // topped up to the requested size instead of being filled again.
    const int already = static_cast<int>(lib->history({}, -1).size());
    constexpr int kBatch = 2000;
    for (int i = already; i < runs; i += kBatch) {
      lib->beginBatch(nullptr);
      // The last batch may be short: 5000 runs go in as 2000, 2000 and 1000.
      for (int k = i; k < std::min(runs, i + kBatch); ++k) {
        const results::Record r = makeRun(k, rng);
        if (!lib->add(r, results::recordJson(r), "/data/run.csv", "", &why)) {
          std::fprintf(stderr, "library_bench: %s\n", qPrintable(why));
          return 1;
        }
      }
      if (!lib->endBatch(true, &why)) {
        std::fprintf(stderr, "library_bench: %s\n", qPrintable(why));
        return 1;
      }
    }
  }
  std::printf("library of %d runs x 20 measurements, SQLite (WAL); filled in %.1f s\n", runs, fill.elapsed() / 1000.0);
  // Opens a new connection at each call, so the query figures below include the opening. The fill
  // and the adding of runs pass false instead of true here.
  const auto open = [&] { return library::Library::open(path, true, nullptr); };
  std::size_t got = 0;
  // got is captured by reference and timed() has finished before report's body runs, so the row
  // count printed is that of the last call.
  const auto report = [&](const char* what, const Figure& f) {
    std::printf("%-44s median %8.2f ms   worst %8.2f ms   (%zu rows)\n", what, f.median, f.worst, got);
  };
  report("history, first screen (200 newest)", timed(20, [&] { got = open()->history({}, 200).size(); }));
  int n = 0;
  report("history, one serial", timed(20, [&] {
           library::Filter f;
           char serial[16];
           // Picks a different unit each time: 0, 37, 74 and so on up to 703 over the 20 calls.
           std::snprintf(serial, sizeof serial, "SN-%05d", (n++ * 37) % 1000);
           f.serial = serial;
           got = open()->history(f).size();
         }));
  report("history, text search (first screen)", timed(20, [&] {
           library::Filter f;
           // Letter case aside, this is the start of ten units' serials, SN-00420 to SN-00429.
           f.text = "sn-0042";
           got = open()->history(f, 200).size();
         }));
  library::TrendStats stats;
  report("trend of one measurement over every run", timed(20, [&] {
           const auto points = open()->trend("m03", {});
           // Computing the figures is part of the timed work; stats lives outside the lambda so
           // that the last call's figures can be printed afterwards.
           stats = library::trendStats(points);
           got = points.size();
         }));
  std::printf("   (its figures: n=%zu mean=%.3f std=%.3f yield=%.3f cpk=%.3f)\n", stats.n, stats.mean, stats.std,
              stats.yield(), stats.cpk());
  {
    auto lib = library::Library::open(path, false, nullptr);
    // Numbering goes on after the filled runs. Unlike the fill, no batch is opened around add, and
    // the time includes generating the record and its JSON.
    int k = runs;
    report("adding one run (its own transaction)", timed(50, [&] {
             const results::Record r = makeRun(k++, rng);
             got = lib->add(r, results::recordJson(r), "/data/run.csv", "", nullptr) ? 1 : 0;
           }));
  }
  // In WAL mode recent pages may still sit in the -wal file, so both are counted; QFileInfo gives
  // size 0 if that file does not exist.
  const qint64 bytes = QFileInfo(path).size() + QFileInfo(path + "-wal").size();
  std::printf("size: %.1f MB, %.0f bytes a run (its 20 measurement rows and its whole record)\n", bytes / 1e6,
              static_cast<double>(bytes) / runs);
  return 0;
}
