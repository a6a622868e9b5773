#!/usr/bin/python3
"""What an independent reader (python3-openpyxl) sees in an .xlsx file after
it was edited: every cell's value or formula, merged ranges, data
validations, conditional formats, hyperlinks, tables, print areas and
defined names, as one JSON object (keys sorted).

Usage: xlsx_edit_dump.py WORKBOOK.xlsx
"""
import datetime, json, sys

import openpyxl


def text(v):
    if isinstance(v, bool):
        return "TRUE" if v else "FALSE"
    if isinstance(v, datetime.datetime):
        return v.strftime("%Y-%m-%d") if v.time() == datetime.time() else v.isoformat(" ")
    if isinstance(v, float) and v == int(v):
        return str(int(v))
    return str(v)


def main():
    book = openpyxl.load_workbook(sys.argv[1])
    out = {}
    for ws in book.worksheets:
        cells, links = {}, []
        for row in ws.iter_rows():
            for c in row:
                if c.value is not None:
                    cells[c.coordinate] = text(c.value)
                if c.hyperlink is not None:
                    links.append(c.coordinate)
        tables = {}
        for name in list(ws.tables.keys()):
            t = ws.tables[name]
            tables[name] = t if isinstance(t, str) else t.ref
        out[ws.title] = {
            "cells": cells,
            "merged": sorted(str(r) for r in ws.merged_cells.ranges),
            "validations": [str(d.sqref) for d in ws.data_validations.dataValidation],
            "formats": sorted(str(cf.sqref) for cf in ws.conditional_formatting),
            "links": links,
            "tables": tables,
            "print_area": ws.print_area,
        }
    out["names"] = {d.name: d.attr_text for d in book.defined_names.definedName}
    print(json.dumps(out, ensure_ascii=False, sort_keys=True))


if __name__ == "__main__":
    sys.exit(main())
