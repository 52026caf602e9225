// The library's windows: the runs a page at a time, sorted and filtered by
// the library; a unit's runs in order; runs opened and overlaid; a trend's
// chart, figures and exports.
#include "essais_window.h"
#include "trend_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QtCharts/QChartView>
#include <QtCharts/QScatterSeries>
#include <cmath>

namespace {

using namespace library;

// `n` runs over 50 units, one every minute from 2026-12-01: unit k's runs are
// runs k, k + 50, …; every seventh failed; firmware 1.0 then 2.0 from the middle.
void fill(const QString& path, int n) {
  QString why;
  auto lib = Library::open(path, false, &why);
  ASSERT_TRUE(lib) << why.toStdString();
  ASSERT_TRUE(lib->beginBatch(&why));
  for (int i = 0; i < n; ++i) {
    results::Record r;
    char id[40];
    // Twelve padded digits keep the UUID's shape and make the run's number readable in its id: run
    // 1199 ends in 000000001199.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    r.runId = id;
    char serial[16];
    std::snprintf(serial, sizeof serial, "SN-%04d", i % 50);
    r.serial = serial;
    // Counts the unit's runs from 1. With 1200 runs, run 1199 is SN-0049's attempt 1 + 23 = 24,
    // the last one.
    r.attempt = 1 + i / 50;
    r.firmware = i < n / 2 ? "1.0" : "2.0";
    r.script = i % 2 ? "recette.js" : "rampe.js";
    // In UTC, so that the machine's time zone cannot move the starts; run 1199 starts at 19:59 on
    // the same day. No two runs share a start, which makes the order by date certain.
    r.start = QDateTime(QDate(2026, 12, 1), QTime(0, 0), Qt::UTC).addSecs(60LL * i).toString(Qt::ISODateWithMs).toStdString();
    r.end = r.start;
    r.outcome = i % 7 == 0 ? results::Outcome::Failed : results::Outcome::Passed;
    results::Accumulator a;
    // Follows the same test as the outcome: a multiple of 7 gives 25 A, above the bound of 20, and
    // the others give 10 to 14 A, within it.
    a.add(10 + (i % 7 == 0 ? 15 : i % 5));
    r.measurements.push_back(results::measurement("courant", "battery_current", "A", a.stats(0, 1), 0.0, 20.0));
    ASSERT_TRUE(lib->add(r, results::recordJson(r), "/runs/" + r.runId + ".csv", "", &why)) << why.toStdString();
  }
  ASSERT_TRUE(lib->endBatch(true, &why));
}

// The bins are equal parts of the range from least to greatest: 0 to 4 in two bins splits at 2,
// which goes to the upper one, hence 2 and 3. In the last case the NaN is left out of the counts,
// and both 10s fall in the fifth bin.
TEST(TrendFigures, histogramBinsAndFirmwares) {
  const struct {
    std::vector<double> values;
    int bins;
    std::vector<int> counts;
  } cases[] = {
      {{}, 3, {}},
      {{5, 5, 5}, 4, {3}},                 // all equal: one bin
      {{0, 1, 2, 3, 4}, 2, {2, 3}},        // the greatest in the last bin
      {{0, 10, NAN, 10}, 5, {1, 0, 0, 0, 2}},
  };
  for (const auto& c : cases) {
    std::vector<int> counts;
    for (const Bin& b : histogram(c.values, c.bins)) counts.push_back(b.count);
    EXPECT_EQ(counts, c.counts);
  }
  // Sturges' rule, 1 + log2(n), rounded down: 100 values give 7.64, so 7. With no value the
  // logarithm has no meaning, and one bin is still expected.
  EXPECT_EQ(sturgesBins(0), 1);
  EXPECT_EQ(sturgesBins(1), 1);
  EXPECT_EQ(sturgesBins(100), 7);
  std::vector<TrendPoint> points(4);
  const char* firmwares[] = {"2.0", "1.0", "2.0", ""};
  for (int i = 0; i < 4; ++i) {
    points[i].firmware = firmwares[i];
    points[i].value = i;
    points[i].runId = std::to_string(i);
  }
  // Groups come sorted by firmware, and the empty name is a group of its own, ahead of the others.
  // Firmware 2.0 has points 0 and 2, hence n = 2 and a mean of 1.
  const auto by = statsByFirmware(points);
  ASSERT_EQ(by.size(), 3u);
  EXPECT_EQ(by[0].first, "");
  EXPECT_EQ(by[1].first, "1.0");
  EXPECT_EQ(by[2].first, "2.0");
  EXPECT_EQ(by[2].second.n, 2u);
  EXPECT_DOUBLE_EQ(by[2].second.mean, 1.0);
}

// Gives each test a fresh library of 1200 runs and a window shown on it. The tests press the
// window's own buttons and filters, found by object name, and read the results from its model and
// count label. The window is declared after the temporary folder, so it is destroyed first and the
// folder is removed once nothing shows its library.
class EssaisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.filePath("essais.sqlite");
    fill(path, 1200);
    w = std::make_unique<EssaisWindow>(path);
    w->show();
  }
  QString cell(int row, int column) { return w->model().data(w->model().index(row, column), Qt::DisplayRole).toString(); }
  QString count() { return w->findChild<QLabel*>("count")->text(); }
  // Adds row after row to a cleared selection, so several rows can be selected at once, whole rows
  // as a click would do.
  void select(std::initializer_list<int> rows) {
    w->table()->clearSelection();
    for (int r : rows)
      w->table()->selectionModel()->select(w->model().index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  QTemporaryDir dir;
  QString path;
  std::unique_ptr<EssaisWindow> w;
};

TEST_F(EssaisTest, theNewestFirstAPageAtATimeSortedAndFilteredByTheLibrary) {
  EXPECT_EQ(count(), "1200 essais");
  // The label gives the full total while the model holds only its first page; a test that needs a
  // later row must fetch it first.
  ASSERT_EQ(w->model().rowCount(), RunsModel::kPage);
  EXPECT_EQ(cell(0, RunsModel::Serial), "SN-0049");  // run 1199
  EXPECT_EQ(cell(0, RunsModel::Attempt), "24");
  EXPECT_EQ(cell(0, RunsModel::Checks), "1/1");
  // Scrolled to the end: the next page.
  ASSERT_TRUE(w->model().canFetchMore({}));
  w->model().fetchMore({});
  EXPECT_EQ(w->model().rowCount(), 2 * RunsModel::kPage);
  // A failed run reads so, in red.
  int failed = -1;
  // Any seven runs in a row hold a failed one, so ten rows are enough. Here it is row 2, run 1197
  // = 7 × 171.
  for (int r = 0; r < 10 && failed < 0; ++r)
    if (cell(r, RunsModel::Outcome) == QStringLiteral("\u00e9chou\u00e9")) failed = r;
  ASSERT_GE(failed, 0);
  EXPECT_EQ(w->model().data(w->model().index(failed, RunsModel::Outcome), Qt::ForegroundRole).value<QColor>(), QColor("#c62828"));
  // Sorted by serial (the header's click), by the library over every run.
  w->table()->sortByColumn(RunsModel::Serial, Qt::AscendingOrder);
  EXPECT_EQ(cell(0, RunsModel::Serial), "SN-0000");
  // Each unit has 24 runs, so SN-0020 fills rows 480 to 503 of the whole sorted library, and the
  // page's last row must fall there.
  EXPECT_EQ(cell(RunsModel::kPage - 1, RunsModel::Serial), "SN-0020");
  // Filters: text (LIKE's wildcards as they are), outcome, firmware.
  w->findChild<QLineEdit*>("search")->setText("sn-0007");
  EXPECT_EQ(count(), "24 essais");
  auto* outcome = w->findChild<QComboBox*>("outcomeFilter");
  // Chosen by the item's data, not by its displayed text, which is in French.
  outcome->setCurrentIndex(outcome->findData("failed"));
  EXPECT_EQ(count(), "4 essais");  // runs 7, 357, 707, 1057 of SN-0007 (multiples of 7)
  // The failed filter is still on: taken as a wildcard, the sign would let through all 172 failed
  // runs instead of none.
  w->findChild<QLineEdit*>("search")->setText("%");
  EXPECT_EQ(count(), "aucun essai");
  // Both earlier filters are lifted first, since filters add up and the 600 below counts on the
  // firmware alone.
  w->findChild<QLineEdit*>("search")->clear();
  outcome->setCurrentIndex(0);
  auto* firmware = w->findChild<QComboBox*>("firmwareFilter");
  ASSERT_EQ(firmware->count(), 3);  // all, 1.0, 2.0
  firmware->setCurrentIndex(firmware->findData("2.0"));
  EXPECT_EQ(count(), "600 essais");
}

TEST_F(EssaisTest, aUnitsRunsInOrderAndRunsOpenedOrOverlaid) {
  QStringList opened, overlaid;
  // These hooks receive the paths the window would open, so the test needs no CSV files, and none
  // exist under /runs.
  w->openRun = [&](const QString& p) { opened << p; };
  w->openOverlaid = [&](const QString& a, const QString& b) { overlaid << a << b; };
  select({0});
  w->findChild<QPushButton*>("openRuns")->click();
  EXPECT_EQ(opened, QStringList{"/runs/00000000-0000-4000-8000-000000001199.csv"});
  // Two selected rows go to the other hook, as a pair in table order: run 1199, then run 1197.
  select({0, 2});
  w->findChild<QPushButton*>("openRuns")->click();
  EXPECT_EQ(overlaid, (QStringList{"/runs/00000000-0000-4000-8000-000000001199.csv",
                                   "/runs/00000000-0000-4000-8000-000000001197.csv"}));
  // The unit of the selected run: its first test, then its retests.
  select({3});  // run 1196, SN-0046
  auto* unit = w->findChild<QPushButton*>("unitRuns");
  unit->click();
  EXPECT_EQ(count(), "24 essais de la pi\u00e8ce SN-0046");
  // Oldest first here, the reverse of the window's usual order, so row r holds attempt r + 1.
  for (int r = 0; r < 24; ++r) {
    EXPECT_EQ(cell(r, RunsModel::Serial), "SN-0046");
    EXPECT_EQ(cell(r, RunsModel::Attempt), QString::number(r + 1));
  }
  // The same button pressed again goes back to the whole library.
  unit->click();
  EXPECT_EQ(count(), "1200 essais");
}

TEST_F(EssaisTest, anotherLibraryThatCannotBeReadLeavesTheOneShown) {
  const QString notes = dir.filePath("notes.txt");
  QFile f(notes);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("mes notes\n");
  f.close();
  // Stands in for the file dialog, which would otherwise wait for a user.
  w->chooseLibrary = [&] { return notes; };
  w->findChild<QPushButton*>("openLibrary")->click();
  EXPECT_TRUE(count().startsWith(QStringLiteral("Biblioth\u00e8que illisible : "))) << count().toStdString();
  // The failed opening must change neither the library's path nor the rows shown; only the label
  // tells of it.
  EXPECT_EQ(w->library(), path);
  EXPECT_EQ(w->model().rowCount(), RunsModel::kPage);
}

TEST_F(EssaisTest, aTrendChartsTheFilteredRunsWithTheirFiguresAndExports) {
  auto* firmware = w->findChild<QComboBox*>("firmwareFilter");
  firmware->setCurrentIndex(firmware->findData("1.0"));
  // Also checks what is offered: a name shared by many runs is listed once.
  w->chooseMeasurement = [](const QStringList& names) {
    EXPECT_EQ(names, QStringList{"courant"});
    return names.first();
  };
  w->findChild<QPushButton*>("trend")->click();
  auto* t = w->findChild<TrendWindow*>();
  ASSERT_NE(t, nullptr);
  // 600 runs of firmware 1.0: 86 at 25 A (outside 0..20) — every seventh.
  const QString figures = t->figuresText();
  EXPECT_TRUE(figures.startsWith("n = 600 ; moyenne = ")) << figures.toStdString();
  EXPECT_TRUE(figures.contains("bornes 0.0000 \u2026 20.0000")) << figures.toStdString();
  // Starts at -1 so that a missing series fails the check instead of passing for an empty one.
  int outside = -1;
  for (QAbstractSeries* s : t->controlChart()->chart()->series())
    if (s->name() == QStringLiteral("hors bornes")) outside = static_cast<QScatterSeries*>(s)->count();
  // The multiples of 7 below 600 run from 0 to 595 = 7 × 85, which makes 86.
  EXPECT_EQ(outside, 86);
  ASSERT_EQ(t->firmwareTable()->rowCount(), 1);
  EXPECT_EQ(t->firmwareTable()->item(0, 0)->text(), "1.0");
  EXPECT_EQ(t->firmwareTable()->item(0, 1)->text(), "600");
  t->setByTime(true);  // redrawn on a time axis without losing a point
  int shown = 0;
  // The points are spread over several scatter series, so their counts are added up; the cast
  // passes over series of other kinds.
  for (QAbstractSeries* s : t->controlChart()->chart()->series())
    if (auto* sc = qobject_cast<QScatterSeries*>(s)) shown += sc->count();
  EXPECT_EQ(shown, 600);
  const QString csv = dir.filePath("t.csv"), png = dir.filePath("t.png");
  // An empty string means success; otherwise the export returns a text, as the last check here
  // expects.
  EXPECT_EQ(t->exportCsv(csv), "");
  QFile f(csv);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = f.readAll().split('\n');
  EXPECT_EQ(lines[0], "run_id,serial,start,firmware,attempt,value,low,high,outcome,run_outcome");
  EXPECT_EQ(lines.size(), 1 + 600 + 1 + 1);  // header, points, figures, the last newline
  // Index 0 is the header and 1 to 600 are the points, so the figures come at 601.
  EXPECT_TRUE(lines[601].startsWith("# n=600 "));
  EXPECT_EQ(t->exportImage(png), "");
  QImage image(png);
  EXPECT_EQ(image.size(), t->size());
  // Never through a link or over a folder.
  EXPECT_NE(t->exportImage(dir.path()), "");
}

}  // namespace
