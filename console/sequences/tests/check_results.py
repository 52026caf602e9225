#!/usr/bin/python3
"""Reads back a run's outputs with programs someone else wrote.

check_results.py RESULTS.json SCHEMA.json JUNIT.xml RUN.csv [POINTS.csv]
  - the record against its JSON Schema (jsonschema), and the same record in
    the first format (without the unit and the run's id);
  - the JUnit file (junitparser): one case per check, failures and errors as
    the record says;
  - every measurement of a recorded quantity against pandas over the same
    rows (time_s in [start + t0, start + t1), start the sequence's first row):
    the mean to 1e-9 relative, the count exactly.
Prints what it found; exits 1 on the first disagreement.
"""
import json
import math
import sys

import jsonschema
import junitparser
import pandas


def main():
    results_path, schema_path, junit_path, run_path = sys.argv[1:5]
    record = json.load(open(results_path, encoding="utf-8"))
    schema = json.load(open(schema_path, encoding="utf-8"))
    jsonschema.validate(record, schema)
    # The same record as the first format wrote it (no unit, no run id) still validates.
    first = {k: v for k, v in record.items() if k not in ("run_id", "attempt", "serial", "part", "firmware", "operator")}
    first["format"] = "brenvik-results/1"
    jsonschema.validate(first, schema)

    xml = junitparser.JUnitXml.fromfile(junit_path)
    cases = [case for suite in xml for case in suite]
    checks = [m for m in record["measurements"] if m["checked"]]
    failed = [c for c in cases if any(isinstance(r, junitparser.Failure) for r in c.result)]
    errors = [c for c in cases if any(isinstance(r, junitparser.Error) for r in c.result)]
    expected_errors = 1 if record["outcome"] in ("aborted", "error") else 0
    if len(cases) != len(checks) + expected_errors:
        sys.exit(f"junit: {len(cases)} cases for {len(checks)} checks")
    if len(failed) != len([m for m in checks if not m["pass"]]) or len(errors) != expected_errors:
        sys.exit(f"junit: {len(failed)} failures, {len(errors)} errors for the record's {record['outcome']}")
    for case in failed:
        message = case.result[0].message
        if not message.startswith("mean ") and message != "aucune valeur":
            sys.exit(f"junit: failure message {message!r}")

    run = pandas.read_csv(run_path)
    start = run[run.quantity == "sequence_start"].time_s.iloc[0]
    compared = 0
    for m in record["measurements"]:
        if m["quantity"] not in ("battery_current", "battery_voltage", "electrical_frequency", "modulation_index"):
            continue
        rows = run[(run.direction == "rx") & (run.quantity == m["quantity"]) & (run.note != "overlap")
                   & (run.time_s >= start + m["t0"] - 5e-7) & (run.time_s < start + m["t1"] - 5e-7)]
        if len(rows) != m["n"]:
            sys.exit(f"{m['name']}: {m['n']} values, pandas finds {len(rows)}")
        if m["n"] and not math.isclose(rows.value.mean(), m["mean"], rel_tol=1e-9):
            sys.exit(f"{m['name']}: mean {m['mean']}, pandas {rows.value.mean()}")
        compared += 1
    points = 0
    if len(sys.argv) > 5:
        table = pandas.read_csv(sys.argv[5])  # no options
        if len(table) != len(record["points"]) or "speed_mean (km/h)" not in table.columns:
            sys.exit(f"points: {len(table)} rows, columns {list(table.columns)}")
        for row, point in zip(table.itertuples(index=False), record["points"]):
            # An unknown setpoint is an empty cell (NaN) and null; pandas's
            # default parser may differ from the shortest text by an ulp.
            sent = point["voltage_set"]
            same = math.isnan(row[2]) if sent is None else math.isclose(row[2], sent, rel_tol=1e-12)
            if row.label != point["label"] or not same:
                sys.exit(f"points: {row} for {point['label']}")
        points = len(table)
    print(f"{record['outcome']}: {len(cases)} junit cases, {compared} means agree with pandas, {points} points")


if __name__ == "__main__":
    main()
