#!/usr/bin/python3
"""Writes the workbook the correction-window tests check, with an independent
writer (Debian's python3-xlwt).

Usage: make-review-fixtures.py OUT.xls

Sheet1 (编码, 名称, 数量): line 9 repeats the 编码 of line 2, line 5 the 名称
of line 3. Sheet2 (Name, Code, Qty, Date): line 7 repeats the Code of line 3,
line 4 has a negative Qty; the Date column holds dates. Sheet3 has a header
and 300 lines, line 250 repeating line 2: far enough down to need scrolling.
"""
import datetime, sys

import xlwt

def main(path):
    wb = xlwt.Workbook(encoding="utf-8")
    s1 = wb.add_sheet("Sheet1")
    rows1 = [
        ["编码", "名称", "数量"],
        ["A01", "苹果", 1],
        ["A02", "香蕉", 2],
        ["A03", "橙子", 3],
        ["A04", "香蕉", 4],
        ["A05", "梨", 5],
        ["A06", "桃", 6],
        ["A07", "李", 7],
        ["A01", "杏", 8],
        ["A08", "枣", 9],
    ]
    for r, row in enumerate(rows1):
        for c, v in enumerate(row):
            s1.write(r, c, v)
    s2 = wb.add_sheet("Sheet2")
    date = xlwt.easyxf(num_format_str="yyyy-mm-dd")
    s2.write(0, 0, "Name")
    s2.write(0, 1, "Code")
    s2.write(0, 2, "Qty")
    s2.write(0, 3, "Date")
    for line in range(2, 9):
        r = line - 1
        s2.write(r, 0, "N%d" % line)
        s2.write(r, 1, "C03" if line == 7 else "C%02d" % line)
        s2.write(r, 2, -1 if line == 4 else line * 10)
        s2.write(r, 3, datetime.date(2008, 5, line), date)
    s3 = wb.add_sheet("Sheet3")
    s3.write(0, 0, "Code")
    for line in range(2, 302):
        s3.write(line - 1, 0, "K002" if line == 250 else "K%03d" % line)
    wb.save(path)

if __name__ == "__main__":
    main(sys.argv[1])
