# Peer of xls_read_all: python3-xlrd reading every cell of every sheet.
import sys

import xlrd

book = xlrd.open_workbook(sys.argv[1], logfile=open("/dev/null", "w"))
cells = 0
for sh in book.sheets():
    for r in range(sh.nrows):
        cells += len(sh.row_values(r))
print(cells, "cells")
