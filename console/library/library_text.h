#pragma once
// The library's answers as a program or a person reads them: the history of
// runs and a measurement's trend as an aligned table, CSV (pandas reads it;
// a trend's figures follow as `#` comment lines) or JSON (described by
// docs/history.schema.json and docs/trend.schema.json).

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "library.h"

namespace library {

enum class TextFormat { Table, Csv, Json };
// "table", "csv", "json"; nothing for anything else.
std::optional<TextFormat> textFormat(const QString& name);

// Seconds from a run's start to its end (NaN when either is not a time).
double durationSeconds(const RunRow& row);

QByteArray historyText(const std::vector<RunRow>& rows, TextFormat format);
QByteArray trendText(const std::string& name, const std::vector<TrendPoint>& points, const TrendStats& stats,
                     TextFormat format);

// --since/--until as the library compares them: a date (YYYY-MM-DD) as
// given, a date and time turned to UTC ISO 8601; nothing when neither.
std::optional<std::string> filterTime(const QString& text);

}  // namespace library
