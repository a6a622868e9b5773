# Times commands as whole processes, taking turns: one warm-up of each, then
# RUNS rounds with one run of each command per round, so a spell of load on
# a shared machine falls on every command alike. Prints one line per command,
# "WALL_SECONDS CPU_SECONDS PEAK_KIB" (medians). CPU is user + system time;
# peak memory is the finished process's maximum resident set from wait4.
#
#   measure.py RUNS COMMAND... [--- COMMAND...]...
import os, statistics, subprocess, sys, time

runs = int(sys.argv[1])
commands, current = [], []
for arg in sys.argv[2:]:
    if arg == "---":
        commands.append(current)
        current = []
    else:
        current.append(arg)
commands.append(current)
results = [([], [], []) for _ in commands]
for i in range(runs + 1):
    for cmd, (walls, cpus, peaks) in zip(commands, results):
        start = time.monotonic()
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.monotonic() - start
        if os.waitstatus_to_exitcode(status) != 0:
            print(f"command failed: {' '.join(cmd)}", file=sys.stderr)
            sys.exit(1)
        if i > 0:
            walls.append(wall)
            cpus.append(usage.ru_utime + usage.ru_stime)
            peaks.append(usage.ru_maxrss)
for walls, cpus, peaks in results:
    print(f"{statistics.median(walls):.3f} {statistics.median(cpus):.3f} {statistics.median(peaks):.0f}")
