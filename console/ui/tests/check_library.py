#!/usr/bin/python3
"""Reads a test library and the console's answers about it with programs
someone else wrote, and prints what they found as one JSON object.

check_library.py LIBRARY.sqlite HISTORY.json HISTORY.csv TREND.json TREND.csv DOCS
  - HISTORY.json and TREND.json against docs/history.schema.json and
    docs/trend.schema.json (jsonschema);
  - HISTORY.csv and TREND.csv through pandas (the trend's figures are its
    '#' lines);
  - the library's tables through Python's sqlite3.
Exits 1 when a schema does not hold.
"""
import json
import sqlite3
import sys

import jsonschema
import pandas


def main():
    library, history_json, history_csv, trend_json, trend_csv, docs = sys.argv[1:7]
    history = json.load(open(history_json, encoding="utf-8"))
    trend = json.load(open(trend_json, encoding="utf-8"))
    jsonschema.validate(history, json.load(open(f"{docs}/history.schema.json", encoding="utf-8")))
    jsonschema.validate(trend, json.load(open(f"{docs}/trend.schema.json", encoding="utf-8")))

    h = pandas.read_csv(history_csv, dtype={"serial": str, "firmware": str})
    t = pandas.read_csv(trend_csv, comment="#")
    db = sqlite3.connect(f"file:{library}?mode=ro", uri=True)
    runs = db.execute("SELECT serial, attempt, firmware, operator, outcome FROM runs ORDER BY start_time").fetchall()
    kinds = dict(db.execute("SELECT kind, COUNT(*) FROM measurements GROUP BY kind").fetchall())
    # Every measurement row belongs to a run, and the record column is the whole record.
    orphans = db.execute("SELECT COUNT(*) FROM measurements m LEFT JOIN runs r ON r.id = m.run WHERE r.id IS NULL").fetchone()[0]
    records = [json.loads(r)["format"] for (r,) in db.execute("SELECT record FROM runs")]
    print(json.dumps({
        "csv_serials": list(h["serial"]),
        "csv_attempts": [int(a) for a in h["attempt"]],
        "json_ids": [r["id"] for r in history["runs"]],
        "trend_n": trend["n"],
        "trend_yield": trend["yield"],
        "trend_csv_values": [float(v) for v in t["value"]],
        "trend_json_values": [p["value"] for p in trend["points"]],
        "sqlite_runs": [list(r) for r in runs],
        "sqlite_kinds": kinds,
        "orphans": orphans,
        "record_formats": sorted(set(records)),
    }))


if __name__ == "__main__":
    main()
