# Test suites left out of the Windows build, each for what it needs that a
# Windows test process under Wine does not have. The command-line tests of
# the Windows build are tests/windows/cli-tests instead.
set(QV_LINUX_ONLY_TESTS
  # fork(), a POSIX shell or Debian's Python (xlrd/xlwt/openpyxl oracles, LibreOffice)
  test_xls_oracle test_xlsx_oracle test_xls_writer_roundtrip test_xls_writer_lo test_xls_writer_save
  test_xlsx_edit test_xlsx_demo
  test_xls_writer_edit test_qvimport_dump test_check_cli test_dedupe
  # fixtures written by Debian's Python (xlwt)
  test_validation test_validation_db)
