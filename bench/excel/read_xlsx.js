// Peer of xls_read_all: the npm package xlsx reading every sheet to rows.
const XLSX = require("xlsx");
const book = XLSX.readFile(process.argv[2]);
let cells = 0;
for (const name of book.SheetNames) {
  for (const row of XLSX.utils.sheet_to_json(book.Sheets[name], { header: 1 })) cells += row.length;
}
console.log(cells, "cells");
