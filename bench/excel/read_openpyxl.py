# Peer of xls_read_all for .xlsx: python3-openpyxl in read-only mode
# reading every cell of every sheet.
import sys

import openpyxl

book = openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=True)
cells = 0
for sh in book.worksheets:
    for row in sh.iter_rows(values_only=True):
        cells += len(row)
print(cells, "cells")
