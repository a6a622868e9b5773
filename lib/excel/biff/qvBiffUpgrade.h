// Older workbooks made BIFF8: a BIFF5/7 (Excel 5/95) or BIFF3/4 workbook
// model is turned into the BIFF8 model the writer writes, so such a
// workbook is saved in the format of Excel 97-2003.
//
// What carries over: sheets and their names, cells with their XF indexes,
// fonts, number formats, XFs, styles, the palette, column widths, row
// heights, default sizes, window and print settings. Formulas keep their
// last computed values (their tokens differ between the versions), and
// records that only the older versions know (or whose BIFF8 form would
// have to be rebuilt: names, notes, drawings) are left out.
#pragma once

#include "qvBiffWorkbook.h"

// Upgrades the model in place; returns the number of formulas turned into
// values. Nothing is done to a BIFF8 model.
int UpgradeToBiff8(TqvBiffWorkbook& book);
