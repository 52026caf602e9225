#include "record_check.h"

#include <QList>
#include <QUuid>
#include <set>
#include <vector>

namespace collect {

namespace {

// Walks a JSON text for its objects' keys: the first object holding one key
// twice, as "KEY". Strings are skipped with their escapes; nothing else of
// the text is judged (the parser does that).
std::string duplicateKey(const QByteArray& json) {
  std::vector<std::set<std::string>> objects;  // the keys of each object open
  std::vector<bool> inObject;                  // each open container: an object?
  bool expectKey = false;
  for (qsizetype i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') {
      std::string text;
      for (++i; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\' && i + 1 < json.size()) text.push_back(json[i++]);
        text.push_back(json[i]);
      }
      if (expectKey && !objects.empty()) {
        if (!objects.back().insert(text).second) return text;
        expectKey = false;
      }
    } else if (c == '{') {
      objects.emplace_back();
      inObject.push_back(true);
      expectKey = true;
    } else if (c == '[') {
      inObject.push_back(false);
      expectKey = false;
    } else if (c == '}' || c == ']') {
      if (!inObject.empty()) {
        if (inObject.back() && !objects.empty()) objects.pop_back();
        inObject.pop_back();
      }
      expectKey = false;
    } else if (c == ',') {
      expectKey = !inObject.empty() && inObject.back();
    }
  }
  return {};
}

// The bench a topic PREFIX/BENCH/results names.
std::string benchOfTopic(const QByteArray& topic) {
  const QList<QByteArray> parts = topic.split('/');
  return parts.size() >= 2 ? parts.at(parts.size() - 2).toStdString() : std::string();
}

}  // namespace

std::string payloadRefusal(const QByteArray& payload) {
  if (static_cast<std::size_t>(payload.size()) > kMaxRecordBytes)
    return "larger than " + std::to_string(kMaxRecordBytes >> 20) + " MiB (" + std::to_string(payload.size()) + " bytes)";
  if (payload.contains('\0') || payload.contains("\\u0000")) return "a text holds a NUL character";
  if (const std::string key = duplicateKey(payload); !key.empty()) return "the key \"" + key + "\" twice in one object";
  return {};
}

std::string recordRefusal(const QByteArray& topic, const results::Record& r) {
  const std::string bench = benchOfTopic(topic);
  if (!r.bench.empty() && r.bench != bench) return "the record's bench \"" + r.bench + "\" is not the topic's \"" + bench + "\"";
  const QUuid id = QUuid::fromString(QString::fromStdString(r.runId));
  if (id.isNull() || id.toString(QUuid::WithoutBraces).toStdString() != QString::fromStdString(r.runId).toLower().toStdString())
    return "its run id \"" + r.runId + "\" is not a UUID";
  if (r.measurements.size() > kMaxMeasurements)
    return "more than " + std::to_string(kMaxMeasurements) + " measurements (" + std::to_string(r.measurements.size()) + ")";
  for (const results::Measurement& m : r.measurements) {
    if (!m.checked) continue;
    // The verdict as the bench makes it, from the same values and bounds.
    const results::Measurement again = results::measurement(m.name, m.quantity, m.unit, m.stats, m.low, m.high);
    if (again.pass != m.pass)
      return "the check \"" + m.name + "\" says " + (m.pass ? "passed" : "failed") + " against its value and bounds";
  }
  return {};
}

}  // namespace collect
