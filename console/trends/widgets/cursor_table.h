#pragma once
// The plots' cursor table: every quantity's value at the first cursor (or
// the pointer), with its clock time and its seconds, for one run or for a
// run and the one laid over it; with a second cursor, the differences of
// run A, second minus first ("Δ 2−1", "Δ A"), the time between them on both
// time rows. Its columns are as wide as the widest text they may hold and
// fixed (the difference column's room kept from the start), so the charts
// beside it never move as values change or a second cursor comes. As text,
// a line a row and a tab between columns (Ctrl+C).

#include <QTableWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "trend_model.h"

namespace trends {

class CursorTable : public QTableWidget {
 public:
  explicit CursorTable(QWidget* parent = nullptr);

  // A run's values, its times shifted by `offsetUs` (the run laid over).
  struct Source {
    const TrendModel* model;
    std::int64_t offsetUs = 0;
  };
  // The columns for one run or two; the runs' names in their heads' tooltips.
  void layOut(bool overlay, const QString& nameA = {}, const QString& nameB = {});
  // The values of each source at `first` (said as `clock` and `seconds`),
  // and with `second` the differences of the first source; empty without
  // `first`.
  void fill(const std::vector<Source>& sources, std::optional<std::int64_t> first, std::optional<std::int64_t> second,
            const QString& clock, double seconds);
  QString cell(int row, int column) const;
  QString text() const;

 private:
  void labelColumns(bool two);
  bool overlay_ = false;
};

}  // namespace trends
