#!/usr/bin/python3
"""Writes a small .xls workbook for the validation tests with an independent
writer (Debian's python3-xlwt).

Usage: write-xls.py LAYOUT.json OUT.xls
LAYOUT: {"sheets": [{"name": "...", "rows": [[cell, ...], ...]}]}; a cell is a
text, a number, a Boolean, or null for no cell.
"""
import json, sys

import xlwt

def main(layout_path, out_path):
    with open(layout_path, encoding="utf-8") as f:
        layout = json.load(f)
    wb = xlwt.Workbook(encoding="utf-8")
    for sheet in layout["sheets"]:
        s = wb.add_sheet(sheet["name"])
        for r, row in enumerate(sheet["rows"]):
            for c, v in enumerate(row):
                if v is not None:
                    s.write(r, c, v)
    wb.save(out_path)

if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    main(sys.argv[1], sys.argv[2])
