# Writes svm_tables.golden.txt, the reference table file, independently of the
# C++ code: plain double precision, Python's round() (halves to even).
#   python3 make_golden.py > svm_tables.golden.txt
import math, sys

def entry(table, k):
    theta = k * math.pi / 768
    s = math.sin(math.pi / 3 - theta) if table == "TA" else math.sin(theta)
    return round(188416 * s / 100)

out = []
for table in ("TA", "TB"):
    out.append("Table %s :" % table)
    for row in range(32):
        out.append("  " + "".join("%5d," % entry(table, 8 * row + c) for c in range(8)))
sys.stdout.buffer.write("".join(line + "\r\n" for line in out).encode("ascii"))
