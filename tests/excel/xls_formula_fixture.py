#!/usr/bin/python3
"""Write a workbook with formulas (by python3-xlwt) for the writer's tests.

Sheet "数据": A1:A10 = 1..10, B1:B10 = A*2, C1 =SUM(A1:A10),
C2 =SUM($A$3:$A$7), C3 =A5, C4 =$A$9+A2. Sheet "汇总": A1 =SUM(数据!A1:A10),
A2 =数据!A8.

Usage: xls_formula_fixture.py OUT.xls
"""
import sys

import xlwt

wb = xlwt.Workbook(encoding="utf-8")
s = wb.add_sheet("数据")
for r in range(10):
    s.write(r, 0, r + 1)
    s.write(r, 1, xlwt.Formula("A%d*2" % (r + 1)))
s.write(0, 2, xlwt.Formula("SUM(A1:A10)"))
s.write(1, 2, xlwt.Formula("SUM($A$3:$A$7)"))
s.write(2, 2, xlwt.Formula("A5"))
s.write(3, 2, xlwt.Formula("$A$9+A2"))
t = wb.add_sheet("汇总")
t.write(0, 0, xlwt.Formula("SUM('数据'!A1:A10)"))
t.write(1, 0, xlwt.Formula("'数据'!A8"))
wb.save(sys.argv[1])
