#!/usr/bin/env python3
"""An agent left alone on the demonstration site rests, checked from outside.

Starts the test relay serving the demonstration site and the real KLDClient
in a temporary folder, waits for its first report (by then the two files
whose only message is not relevant here are side-lined), then leaves it
alone for the seconds given, with strace attached, and checks that in that
time:
- no file was side-lined (or un-side-lined, merged, found changed) again;
- the side-lined files were not opened or read at all;
- the client log grew by at most a few entries.
It then creates the file one side-lined message asks about and checks that
the agent notices: that message becomes relevant.

Usage: idle_test.py KLDCLIENT LIBENGINE SECONDS
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import AgentFixture  # noqa: E402
import DemoSite  # noqa: E402
from DemoSite import wait_until  # noqa: E402

WAIT = 240
SIDE_LINE = "BackgroundAdviceEvaluation::FinishDataLoop side line file "
# What a pass that changes nothing must not write.
RESTLESS = (SIDE_LINE, "BackgroundAdviceEvaluation::StartFileLoop noticed changes to ",
            "BackgroundAdviceEvaluation SkipMessageFile optimization of ", "Gather merging ")
# Entries beyond these over the idle time mean the agent is busy at nothing.
FEW = 3
# The side-lined files: messages 102 ("false") and 104 (a missing file).
SIDE_LINED = ("m102.rmf", "m104.rmf")
MISSING = "no such file"


def entries(lines):
    """The client log's entry lines, without the date and time headers."""
    return [line for line in lines if line and not line.startswith("At ") and not re.match(r"^\w+ \d+, \d{4}$", line)]


def main(agent, engine, seconds):
    failures = []

    def check(condition, text):
        if not condition:
            failures.append(text)
        return condition

    if not check(shutil.which("strace"), "strace is missing (scripts/setup installs it)"):
        return report(failures)
    with tempfile.TemporaryDirectory(prefix="kld-idle-test-") as temporary:
        fixture = AgentFixture.AgentFixture(os.path.join(temporary, "agent"), engine=engine,
                                            program=os.path.abspath(agent))
        site = DemoSite.DemoSite(fixture)
        site.publish(1)
        running = fixture.start()
        log = lambda: DemoSite.client_log_lines(fixture)  # noqa: E731
        try:
            first_pass = wait_until(lambda: any(l.startswith("Report posted") for l in log()) and
                                    sum(1 for l in log() if l.startswith(SIDE_LINE)) >= len(SIDE_LINED),
                                    WAIT, running.process)
            if check(first_pass, "no first report with both files side-lined"):
                idle(fixture, running, seconds, check)
                # Still watching: the file message 104 asks about appears.
                open(os.path.join(fixture.folder, MISSING), "w").close()
                check(wait_until(lambda: any("(remedon:104)" in l and l.startswith("Relevant - ") for l in log()),
                                 WAIT, running.process),
                      "message 104 did not become relevant once its file existed")
            check(running.stop() == 0, "the agent did not end cleanly")
        finally:
            if running.process.poll() is None:
                running.process.kill()
            site.relay.stop()
            if failures:
                print("--- client log ---")
                print("\n".join(log()))
    return report(failures)


def idle(fixture, running, seconds, check):
    lines = DemoSite.client_log_lines(fixture)
    trace = os.path.join(fixture.folder, "idle.strace")
    tracer = subprocess.Popen(["strace", "-f", "-y", "-e", "trace=openat,open,read,pread64,readv,mmap",
                               "-o", trace, "-p", str(running.process.pid)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    # Attached once the trace names the process.
    attached = wait_until(lambda: os.path.exists(trace) and os.path.getsize(trace) > 0, 30, tracer)
    if not check(attached, "strace did not attach: %s" % (tracer.poll() is not None and tracer.stderr.read())):
        tracer.kill()
        return
    time.sleep(seconds)
    tracer.terminate()
    tracer.wait()
    after = DemoSite.client_log_lines(fixture)
    grown = entries(after[len(lines):])
    print("idle for %d s: %d new client-log entries" % (seconds, len(grown)))
    for text in RESTLESS:
        again = [line for line in grown if line.startswith(text)]
        check(not again, "while idle: %r" % again)
    check(len(grown) <= FEW, "the client log grew by %d entries while idle: %r" % (len(grown), grown))
    with open(trace, errors="replace") as f:
        touched = [line.strip() for line in f if any(name in line for name in SIDE_LINED)]
    check(not touched, "side-lined files read while idle (%d calls), first: %r" % (len(touched), touched[:4]))
    check(running.process.poll() is None, "the agent ended while idle")


def report(failures):
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], int(sys.argv[3])))
