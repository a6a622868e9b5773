#!/usr/bin/python3
"""The peer of the edit benchmark: the same edit done with python3-xlrd and
python3-xlwt (read every cell, write every cell of the lines that stay).

Usage: edit_xlrd_xlwt.py IN.xls OUT.xls
"""
import sys

import xlrd
import xlwt

ROWS, DELETED = 65535, 1000
gone = {1 + (i * 7919) % (ROWS - 1) for i in range(DELETED)}
book = xlrd.open_workbook(sys.argv[1])
sheet = book.sheet_by_index(0)
out = xlwt.Workbook(encoding="utf-8")
target = out.add_sheet(sheet.name)
w = 0
for r in range(sheet.nrows):
    if r in gone:
        continue
    for c, v in enumerate(sheet.row_values(r)):
        if v != "":
            target.write(w, c, v)
    w += 1
out.save(sys.argv[2])
