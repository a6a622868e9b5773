#!/usr/bin/python3
"""Dump what lies beside the cells of an .xls workbook, read by xlrd: notes,
merged ranges, hyperlinks and the font runs of rich text, one JSON object a line (0-based rows and
columns; a merged range's last row and column inclusive), sheet by sheet in
workbook order, each list sorted.

Usage: xls_extras_dump.py WORKBOOK.xls
"""
import json, sys

import xlrd

book = xlrd.open_workbook(sys.argv[1], formatting_info=True, logfile=open("/dev/null", "w"))
for sh in book.sheets():
    print(json.dumps({"sheet": sh.name}, ensure_ascii=False))
    for (r, c), note in sorted(sh.cell_note_map.items()):
        print(json.dumps({"note": [r, c], "text": note.text}, ensure_ascii=False))
    for rlo, rhi, clo, chi in sorted(sh.merged_cells):
        print(json.dumps({"merged": [rlo, rhi - 1, clo, chi - 1]}))
    for (r, c), link in sorted(sh.hyperlink_map.items()):
        print(json.dumps({"link": [r, c], "url": link.url_or_path}, ensure_ascii=False))
    for (r, c), runs in sorted(sh.rich_text_runlist_map.items()):
        print(json.dumps({"runs": [r, c], "list": [list(x) for x in runs]}))
