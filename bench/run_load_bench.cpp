// Opening a recorded run: an hour at the line's top rate (768 frames a
// second, about 2.8 million rows) written as the console writes it, then
// opened into the plots' model, against pandas.read_csv of the same file
// in the same run (skipped when python3-pandas is missing); the memory the
// run takes a row; the recorded window's redraw over the whole hour, zoomed
// and panned (offscreen: the decimation and the charts' series, not the
// display's painting).
//
//   run_load_bench [SECONDS]   (3600 by default)
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "bench_support.h"
#include "recorder.h"
#include "run_window.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The simulator's mix: the rotor phase most often, the others in turn.
void writeHour(const std::string& path, int seconds) {
  std::ofstream out(path, std::ios::binary);
  out << monitor::kCsvHeader << '\n';
  const std::uint8_t letters[] = {'S', 'P', 'S', 'I', 'S', 'A', 'S', 'B', 'S', 'O', 'S', 'Q'};
  const std::int64_t start = 1'000'000, offset = 1'797'415'445'123'000;
  std::string chunk;
  const long rows = static_cast<long>(seconds) * 768;
  for (long i = 0; i < rows; ++i) {
    const std::int64_t t = start + i * 1'000'000 / 768;
    const std::uint8_t letter = letters[i % 12];
    const std::uint16_t word = static_cast<std::uint16_t>(letter == 'P' ? 400 + (i / 7680) % 600 : (i * 37) % 1024);
    chunk += monitor::csvRow(monitor::decodeFrame(monitor::Direction::Rx, letter, static_cast<std::uint8_t>(word >> 8),
                                                  static_cast<std::uint8_t>(word), t),
                             start, offset);
    if (chunk.size() > (1u << 20)) {
      out << chunk;
      chunk.clear();
    }
  }
  out << chunk;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3600;
  QTemporaryDir dir;
  const std::string path = dir.filePath(QStringLiteral("hour.csv")).toStdString();
  writeHour(path, seconds);
  const long rows = static_cast<long>(seconds) * 768;
  std::ifstream sized(path, std::ios::binary | std::ios::ate);
  const double megabytes = static_cast<double>(sized.tellg()) / 1e6;
  std::printf("recording: %d s at 768 frames/s, %ld rows, %.0f MB\n", seconds, rows, megabytes);

  const long baseKb = bench::statusKb("VmRSS:");
  QElapsedTimer t;
  t.start();
  std::unique_ptr<runs::Run> run = runs::loadRun(path, 70);
  const double loadS = t.nsecsElapsed() / 1e9;
  const long afterKb = bench::statusKb("VmRSS:");
  std::printf("open into the plot model: %.2f s (%.1f M rows/s), %llu rows read%s\n", loadS, rows / loadS / 1e6,
              static_cast<unsigned long long>(run->rows), run->error.empty() ? "" : (" - " + run->error).c_str());
  std::printf("memory: %.1f MB beyond the base, %.1f bytes a row (goal <= 64)\n", (afterKb - baseKb) / 1024.0,
              (afterKb - baseKb) * 1024.0 / static_cast<double>(rows));

  QProcess py;
  py.start(QStringLiteral("/usr/bin/python3"),
           {"-c", "import sys,time\ntry:\n import pandas\nexcept ImportError:\n print('missing'); sys.exit(0)\n"
                  "t=time.perf_counter(); d=pandas.read_csv(sys.argv[1]); print(time.perf_counter()-t, len(d))",
            QString::fromStdString(path)});
  py.waitForFinished(600000);
  const QString pandas = QString::fromUtf8(py.readAllStandardOutput()).trimmed();
  if (pandas.isEmpty() || pandas == "missing") {
    std::printf("pandas.read_csv: skipped (python3-pandas is not installed)\n");
  } else {
    const double pandasS = pandas.section(' ', 0, 0).toDouble();
    std::printf("pandas.read_csv of the same file: %.2f s (%.1fx the console's time)\n", pandasS, pandasS / loadS);
  }

  // The window over the whole run, zoomed and panned.
  runs::RunWindow w(std::move(run), 70);
  w.resize(1000, 760);
  w.show();
  bench::runFor(100);
  const std::int64_t end = w.viewEndUs();
  struct View {
    const char* name;
    std::int64_t width;
  };
  for (const View& v : {View{"whole run", end}, View{"10 min", 600'000'000}, View{"1 min", 60'000'000}, View{"10 s", 10'000'000}}) {
    std::vector<double> ms;
    for (int i = 0; i < 20; ++i) {  // panned across the run
      const std::int64_t t0 = (end - v.width) / 19 * i;
      QElapsedTimer r;
      r.start();
      w.setView(t0, t0 + v.width);
      QCoreApplication::processEvents();
      ms.push_back(r.nsecsElapsed() / 1e6);
    }
    std::printf("redraw, %-9s view panned over the run: median %.1f ms, worst %.1f ms (goal < 50)\n", v.name, median(ms),
                *std::max_element(ms.begin(), ms.end()));
  }
  std::vector<double> zoom;
  for (int i = 0; i < 20; ++i) {
    QElapsedTimer r;
    r.start();
    w.zoomAt(end / 2, i % 2 ? 4.0 : 0.25);
    QCoreApplication::processEvents();
    zoom.push_back(r.nsecsElapsed() / 1e6);
  }
  std::printf("redraw, zoom in and out about the middle: median %.1f ms, worst %.1f ms\n", median(zoom),
              *std::max_element(zoom.begin(), zoom.end()));
  return 0;
}
