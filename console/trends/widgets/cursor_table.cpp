/*
 * Shows values at one or two times in a table whose rows are fixed: two for time, then one per
 * series in Series order, so series i stands in row i + 2. layOut sets the columns and every fixed
 * size for one run or two, and fill then writes texts only, which leaves the geometry alone. The
 * last column is always the one for differences, blank until a second time is given. fill reads
 * the column count that layOut left, so layOut has to match the number of runs before fill is
 * called.
 */
#include "cursor_table.h"

#include <QHeaderView>
#include <cmath>

#include "series_look.h"

namespace trends {

// Starts with two columns only to hold the names; layOut(false) at the end adds the difference
// column.
CursorTable::CursorTable(QWidget* parent) : QTableWidget(kSeriesCount + 2, 2, parent) {
  setObjectName(QStringLiteral("cursor"));
  setFont(QFont(font().family(), 8));  // as the legends: the charts keep their room
  horizontalHeader()->hide();
  verticalHeader()->hide();
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFocusPolicy(Qt::NoFocus);
  setSelectionMode(QAbstractItemView::NoSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Each cell gets an item here, as the code that sets texts uses item() without checking it.
  for (int r = 0; r < kSeriesCount + 2; ++r)
    for (int c = 0; c < 2; ++c) setItem(r, c, new QTableWidgetItem);
  item(0, 0)->setText(QStringLiteral("Heure"));
  item(1, 0)->setText(QStringLiteral("Temps"));
  setToolTip(QStringLiteral(
      "Clic : curseur ; Maj+clic : second curseur (\u0394 : second moins premier) ; Ctrl+C : copier le tableau"));
  for (int i = 0; i < kSeriesCount; ++i) {
    const SeriesLook& look = lookOf(static_cast<Series>(i));
    item(i + 2, 0)->setText(QString::fromUtf8(look.name));
    item(i + 2, 0)->setForeground(look.colour);
  }
  layOut(false);
}

void CursorTable::layOut(bool overlay, const QString& nameA, const QString& nameB) {
  overlay_ = overlay;
  // Name, a value per run at the first cursor, and the differences of run A
  // at a second.
  const int columns = 1 + (overlay ? 2 : 1) + 1;
  setColumnCount(columns);
  for (int r = 0; r < rowCount(); ++r)
    for (int c = 1; c < columns; ++c) {
      // Columns added by setColumnCount come without items, and fill needs one in each cell.
      if (!item(r, c)) setItem(r, c, new QTableWidgetItem);
      if (r < 2) continue;
      const QColor colour = lookOf(static_cast<Series>(r - 2)).colour;
      item(r, c)->setForeground(overlay && c == 2 ? lighter(colour).darker(130) : colour);
    }
  // Creates the heading items, so it must come before the tooltips are set on them.
  labelColumns(false);
  horizontalHeader()->setVisible(true);
  if (overlay) {
    horizontalHeaderItem(1)->setToolTip(nameA);
    horizontalHeaderItem(2)->setToolTip(nameB);
  }
  const QFontMetrics fm(font());
  verticalHeader()->setMinimumSectionSize(fm.height() + 4);
  verticalHeader()->setDefaultSectionSize(fm.height() + 6);
  int name = fm.horizontalAdvance(QStringLiteral("Heure"));
  for (int i = 0; i < kSeriesCount; ++i) name = std::max(name, fm.horizontalAdvance(QString::fromUtf8(lookOf(static_cast<Series>(i)).name)));
  // Measured on sample texts rather than on current values, which keeps the width the same
  // whatever is shown later.
  const int value = std::max(fm.horizontalAdvance(QStringLiteral("00:00:00.000")), fm.horizontalAdvance(QStringLiteral("+000.00 km/h"))) + 12;
  int width = name + 14;
  setColumnWidth(0, name + 14);
  for (int c = 1; c < columns; ++c) {
    setColumnWidth(c, value);
    width += value;
  }
  horizontalHeader()->setStretchLastSection(false);
  for (int c = 0; c < columns; ++c) horizontalHeader()->setSectionResizeMode(c, QHeaderView::Fixed);
  setFixedWidth(width + 2 * frameWidth() + 2);
  // As tall as its rows: it stands at the top beside the charts.
  int height = 2 * frameWidth() + horizontalHeader()->sizeHint().height();
  // Added up after the header's section sizes are set, as the row heights come from them.
  for (int r = 0; r < rowCount(); ++r) height += rowHeight(r);
  setFixedHeight(height);
}

void CursorTable::labelColumns(bool two) {
  QStringList heads{QString()};
  if (overlay_) heads << QStringLiteral("A") << QStringLiteral("B");
  else heads << (two ? QStringLiteral("1") : QString());
  heads << (!two ? QString() : overlay_ ? QStringLiteral("\u0394 A") : QStringLiteral("\u0394 2\u22121"));
  // A heading is replaced only when its text changes. This keeps the run names' tooltips on A and
  // B, which a new item would lose.
  for (int c = 0; c < heads.size(); ++c)
    if (!horizontalHeaderItem(c) || horizontalHeaderItem(c)->text() != heads[c]) setHorizontalHeaderItem(c, new QTableWidgetItem(heads[c]));
}

void CursorTable::fill(const std::vector<Source>& sources, std::optional<std::int64_t> first,
                       std::optional<std::int64_t> second, const QString& clock, double seconds) {
  // Done even when there is no first time, so the headings never announce a second cursor that has
  // gone.
  labelColumns(second.has_value());
  // With two decimals, -0.004 is set to 0 and reads "0.00"; a difference of 3.5 reads "+3.50",
  // each followed by the unit.
  const auto text = [](int i, double v, bool signedText) {
    // A difference that rounds to nothing is nothing: never "-0.00".
    if (std::abs(v) < 0.005) v = 0;
    return QStringLiteral("%1%2 %3")
        .arg(signedText && v > 0 ? QStringLiteral("+") : QString())
        .arg(v, 0, 'f', 2)
        .arg(QString::fromUtf8(lookOf(static_cast<Series>(i)).unit));
  };
  const QString none = QStringLiteral("\u2014");
  const int columns = columnCount();
  // Everything but the names is blanked first, so no value from an earlier call remains where this
  // one writes nothing.
  for (int r = 0; r < rowCount(); ++r)
    for (int c = 1; c < columns; ++c) item(r, c)->setText(QString());
  if (!first) return;
  const std::int64_t a = *first;
  item(0, 1)->setText(clock);
  item(1, 1)->setText(QStringLiteral("%1 s").arg(seconds, 0, 'f', 2));
  const int deltaBase = columns - 1;
  if (second) {
    const std::int64_t b = *second;
    // The time between them, on the clock row as on the seconds row.
    const std::int64_t ms = std::llabs(b - a) / 1000;
    item(0, deltaBase)->setText(QStringLiteral("%1%2:%3:%4.%5")
                                    .arg(b > a ? QStringLiteral("+") : b < a ? QStringLiteral("\u2212") : QString())
                                    .arg(ms / 3'600'000, 2, 10, QLatin1Char('0'))
                                    .arg(ms / 60'000 % 60, 2, 10, QLatin1Char('0'))
                                    .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
                                    .arg(ms % 1000, 3, 10, QLatin1Char('0')));
    item(1, deltaBase)->setText(QStringLiteral("%1%2 s").arg(b >= a ? QStringLiteral("+") : QString()).arg(static_cast<double>(b - a) / 1e6, 0, 'f', 3));
  }
  // The bound stops before the difference column: in the layout for one run deltaBase is 2, so a
  // second source is ignored instead of overwriting it.
  for (std::size_t k = 0; k < sources.size() && static_cast<int>(k) + 1 < deltaBase; ++k) {
    const Source& src = sources[k];
    for (int i = 0; i < kSeriesCount; ++i) {
      const TrendBuffer& b = src.model->series(static_cast<Series>(i));
      double va = 0, vb = 0;
      // The offset is taken off to go from the shared clock back to the run's own time. Where the
      // buffer has no value, the cell shows a dash.
      const bool hasA = b.valueAt(a - src.offsetUs, va);
      item(i + 2, 1 + static_cast<int>(k))->setText(hasA ? text(i, va, false) : none);
      // Only the first source has differences, and only where both times have a value.
      if (second && k == 0) {
        const bool hasB = b.valueAt(*second - src.offsetUs, vb);
        item(i + 2, deltaBase)->setText(hasA && hasB ? text(i, vb - va, true) : none);
      }
    }
  }
}

QString CursorTable::cell(int row, int column) const { return item(row, column) ? item(row, column)->text() : QString(); }

// The first heading is left empty, so the column headings line up with the values under them once
// pasted.
QString CursorTable::text() const {
  QStringList lines;
  const int columns = columnCount();
  QStringList head{QString()};
  for (int c = 1; c < columns; ++c) head << (horizontalHeaderItem(c) ? horizontalHeaderItem(c)->text() : QString());
  lines << head.join(QLatin1Char('\t'));
  for (int r = 0; r < rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < columns; ++c) cells << cell(r, c);
    lines << cells.join(QLatin1Char('\t'));
  }
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace trends
