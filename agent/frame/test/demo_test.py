#!/usr/bin/env python3
"""The demonstration as a newcomer runs it, checked from the outside.

Runs scripts/run (setup, the build, then the agent, a test relay serving a
signed action site, and the agent's reports) on the given build tree until
the client log says a report was posted and the demonstration has shown the
gather its GatherNow command caused, in a temporary folder of its own.
Checks that the agent registered, gathered the site and found exactly the
messages relevant here, that the report the relay received lists those
messages and no others, and that the command was received and caused a
gather request of its own, after the start-up gather's.

Usage: demo_test.py BUILD_TREE
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "..", "..", "..", "scripts", "run")
REPORT_LINE = "Report posted successfully."
COMMAND_LINE = "GatherNow command received"
CAUSED = "(the gather the GatherNow command caused)"


def report_bodies(relay_log):
    """The bodies of the report posts the relay recorded."""
    with open(relay_log) as f:
        targets = f.read().splitlines()
    bodies = []
    for n, target in enumerate(targets, 1):
        if "/PostResults.exe" not in target:
            continue
        with open("%s.%d" % (relay_log, n), "rb") as f:
            raw = f.read()
        bodies.append(raw.split(b"\r\n\r\n", 1)[1].decode("latin-1"))
    return bodies


def main(build):
    failures = []
    with tempfile.TemporaryDirectory(prefix="kld-demo-test-") as temporary:
        environment = dict(os.environ, TMPDIR=temporary, KLD_DEMO_EXIT_AFTER=REPORT_LINE + "|" + CAUSED,
                           KLD_RUN_BUILD=build)
        run = subprocess.run([RUN], env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             timeout=500)
        print(run.stdout)
        if run.returncode != 0:
            failures.append("scripts/run ended with status %d" % run.returncode)
        lines = [line.strip() for line in run.stdout.splitlines()]
        for wanted in ("Registered", REPORT_LINE, COMMAND_LINE, CAUSED):
            if wanted not in lines:
                failures.append("no line %r" % wanted)
        if not any(line.startswith("Successful Synchronization with RemSite (version 1)") for line in lines):
            failures.append("no successful gather of version 1")
        relevant = sorted(line for line in lines if line.startswith("Relevant - "))
        expected = ["Relevant - Demo: always relevant (remedon:101)",
                    "Relevant - Demo: the demonstration folder exists (remedon:103)"]
        if relevant != expected:
            failures.append("relevant lines %r, not %r" % (relevant, expected))

        folder = re.search(r"^Test relay on .* \(requests in (.*)\)$", run.stdout, re.M)
        relay_log = folder.group(1) if folder else None
        # Each gather request carries the agent's random number, so no cache
        # between agent and relay can answer it.
        gathers = [t for t in open(relay_log).read().splitlines() if "/cgi-bin/actionsite" in t] if folder else []
        randoms = [re.search(r"[?&]rand=([0-9a-f]{8})$", t) for t in gathers]
        if not gathers or not all(randoms) or any(r.group(1) == "00000000" for r in randoms):
            failures.append("gather requests without a random number: %r" % gathers)
        # The command came once the agent was in its loop; the gather shown
        # for it is a request of its own, after the start-up gather's.
        if COMMAND_LINE in lines and CAUSED in lines:
            command, caused = lines.index(COMMAND_LINE), lines.index(CAUSED)
            shown = lines[caused - 1][len("relay got: "):] if lines[caused - 1].startswith("relay got: ") else None
            if not command < caused:
                failures.append("the gather was shown before the command's line")
            elif shown not in gathers[1:]:
                failures.append("the gather shown, %r, is not a gather after the first of %r" % (shown, gathers))
        bodies = report_bodies(relay_log) if folder else []
        if not bodies:
            failures.append("the relay received no report")
        else:
            # The action site's section: its header lines, then one line for
            # each relevant message.
            site = bodies[0].split("SiteName: actionsite\r\n", 1)
            listed = re.findall(r"^\+(\d+)\r$", site[1], re.M) if len(site) == 2 else []
            if listed != ["101", "103"]:
                failures.append("the report lists %r, not 101 and 103:\n%s" % (listed, bodies[0]))
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
