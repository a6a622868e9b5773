# Times a command as a whole process: one warm-up, then RUNS runs; prints
# "WALL_SECONDS CPU_SECONDS PEAK_KIB" (medians). CPU is user + system time,
# which a busy shared machine disturbs less than wall time. Peak memory is
# the finished process's maximum resident set from wait4.
import os, statistics, subprocess, sys, time

runs = int(sys.argv[1])
cmd = sys.argv[2:]
walls, cpus, peaks = [], [], []
for i in range(runs + 1):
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
print(f"{statistics.median(walls):.3f} {statistics.median(cpus):.3f} {statistics.median(peaks):.0f}")
