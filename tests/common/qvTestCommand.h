// Running a program from a test as a user runs it: through the shell, with
// its exit status and what it wrote. Shared by every test folder (qv_test
// puts this folder on the include path).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace qvtest {

inline const char* kPython = "/usr/bin/python3";  // Debian's, with python3-xlrd

struct CommandResult {
  int Status = -1;  // the exit status; -1 when the program did not exit normally
  std::string Out;  // standard output
  std::string Err;  // standard error, when RunCapturing collected it
};

// A text as one single-quoted shell word.
inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command line and collects its standard output; standard
// error goes where the command line sends it.
inline CommandResult RunCommand(const std::string& command) {
  CommandResult r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.Out.append(buf, n);
  int st = pclose(p);
  r.Status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// RunCommand collecting standard error too (through a file of its own).
inline CommandResult RunCapturing(const std::string& command) {
  static int counter = 0;
  std::filesystem::path err = std::filesystem::temp_directory_path() /
                              ("qv-test-err-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
  CommandResult r = RunCommand(command + " 2>" + Quote(err.string()));
  std::ifstream e(err);
  r.Err.assign(std::istreambuf_iterator<char>(e), {});
  std::error_code ec;
  std::filesystem::remove(err, ec);
  return r;
}

// The command-line tool of this build with the given (shell-quoted) arguments.
inline CommandResult Qvimport(const std::string& args) {
  return RunCapturing(Quote(std::string(QV_BINARY_DIR) + "/bin/qvimport") + " " + args);
}

// Checks a run report against the schema in docs/; "" when it conforms,
// else the validator's complaint.
inline std::string SchemaComplaint(const std::filesystem::path& report) {
  CommandResult r = RunCommand(
      std::string(kPython) +
      " -c 'import json, sys, jsonschema; jsonschema.validate(json.load(open(sys.argv[1], encoding=\"utf-8\")),"
      " json.load(open(sys.argv[2])))' " +
      Quote(report.string()) + " " + Quote(std::string(QV_SOURCE_DIR) + "/docs/run-report.schema.json") + " 2>&1");
  return r.Status == 0 ? "" : r.Out.empty() ? "failed" : r.Out;
}

inline bool HaveSchemaValidator() {
  return RunCommand(std::string(kPython) + " -c 'import jsonschema' 2>/dev/null").Status == 0;
}

}  // namespace qvtest
