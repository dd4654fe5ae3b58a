#!/usr/bin/env python3
"""The reports of a first evaluation pass over a site of many content files,
as the relay receives them, and what the agent remembers of them across a
restart.

The demonstration site with 200 messages, one content file each, every
other one relevant here. Checked at the relay: the reports' sequence ranges
run 1, 2, 3 ... one number each; together they list every relevant message
once as "+id" and nothing else of the site; the last report comes after the
pass. Then the agent stops (saving its sites) and starts again on the same
storage: its site data file must hold the relevance and the reported marks
as they were, so the restarted agent reports none of those messages again.

Usage: site_reports_test.py KLDCLIENT ENGINE
"""
import os
import re
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import AgentFixture  # noqa: E402
import DemoSite  # noqa: E402
from DemoSite import wait_until  # noqa: E402

MESSAGES = 200
WAIT = 240


def state_lines(body):
    """The action site's state lines of a report body."""
    section = body.split("SiteName: actionsite\r\n", 1)
    return re.findall(r"^([+=!-]\d+)\r$", section[1], re.M) if len(section) == 2 else []


def ranges(body):
    start = re.search(r"^ReportSequenceRangeStart: (\d+)\r$", body, re.M)
    end = re.search(r"^ReportSequenceRangeEnd: (\d+)\r$", body, re.M)
    return (int(start.group(1)) if start else None, int(end.group(1)) if end else None)


def completed_files(fixture):
    try:
        with open(fixture.debug_file, errors="replace") as f:
            return set(re.findall(r"Complete file \((m\d+\.rmf):", f.read()))
    except FileNotFoundError:
        return set()


def main(program, engine):
    failures = []
    with tempfile.TemporaryDirectory(prefix="kld-site-reports-") as folder:
        fixture = AgentFixture.AgentFixture(os.path.join(folder, "agent"), engine=engine, program=program)
        # Detail 2000 logs "Complete file" for every file evaluated.
        fixture.client_settings["_KLDClient_EMsg_Detail"] = "2000"
        site = DemoSite.DemoSite(fixture)
        messages = [(1000 + i, "Message %d" % i, "true" if i % 2 == 0 else "false") for i in range(MESSAGES)]
        relevant = sorted("+%d" % (1000 + i) for i in range(0, MESSAGES, 2))
        site.publish(1, messages=messages)
        agent = fixture.start()
        try:
            if not wait_until(lambda: len(completed_files(fixture)) >= MESSAGES, WAIT, agent.process):
                failures.append("the first pass did not complete: %d files" % len(completed_files(fixture)))
            passed = time.time()

            def listed():
                return sorted(line for body in site.reports() for line in state_lines(body))

            if not wait_until(lambda: listed() == relevant, WAIT, agent.process):
                failures.append("the reports list %d lines, not the %d relevant messages" % (len(listed()),
                                                                                             len(relevant)))
            bodies = site.reports()
            if [ranges(body) for body in bodies] != [(n, n) for n in range(1, len(bodies) + 1)]:
                failures.append("report ranges %r" % [ranges(body) for body in bodies])
            lines = [line for body in bodies for line in state_lines(body)]
            if len(lines) != len(set(lines)) or sorted(lines) != relevant:
                failures.append("the reports list a message twice or one that is not relevant")
            times = [r["time"] for r in site.requests() if r["path"] == DemoSite.REPORT]
            if not times or times[-1] < passed - 1:
                failures.append("no report after the pass")
        finally:
            agent.stop()
        reported = len(site.reports())

        # On the same storage: nothing is reported again.
        agent = fixture.start(fresh_settings=False)
        try:
            if not wait_until(lambda: any("Entering service loop" in line for line in agent.debug_lines()), WAIT,
                              agent.process):
                failures.append("the restarted agent did not reach its loop")
            # The restored site is evaluated again; a report of changes, if
            # any, comes within its minimum interval.
            time.sleep(25)
            again = [line for body in site.reports()[reported:] for line in state_lines(body)]
            if again:
                failures.append("after the restart the agent reported %d messages again: %r" % (len(again),
                                                                                                 again[:5]))
        finally:
            agent.stop()
            site.relay.stop()
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
