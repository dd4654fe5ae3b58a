#!/usr/bin/env python3
"""Two figures of the agent on the test relay, measured from the outside.

1. The command latency: the time from a UDP GatherNow command leaving the
   sender to the agent's first gather request arriving at the relay, for an
   idle agent (one that has gathered, evaluated and reported, and is given
   a few seconds between commands); median, lowest and highest of 20.
2. scripts/run's time from its start to "Report posted successfully." on a
   build tree that is already built (the build itself is not counted), and
   the part of it from the agent's start.

Usage: road_timing.py [BUILD_TREE]   (default build/release)
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "agent", "frame", "test"))
import AgentFixture  # noqa: E402
import DemoSite  # noqa: E402
from DemoSite import wait_until  # noqa: E402

ROUNDS = 20
SYNCED = "Successful Synchronization with RemSite"


def command_latency(build, folder):
    fixture = AgentFixture.AgentFixture(os.path.join(folder, "agent"),
                                        engine=os.path.join(build, "engine", "libEngine.so"),
                                        program=os.path.join(build, "agent", "frame", "KLDClient"))
    site = DemoSite.DemoSite(fixture)
    site.publish(1)
    agent = fixture.start()

    def count(text):
        return sum(1 for line in DemoSite.client_log_lines(fixture) if line.startswith(text))

    try:
        if not wait_until(lambda: count("Report posted successfully.") >= 1, 300, agent.process):
            raise SystemExit("the agent posted no report")
        latencies = []
        for _ in range(ROUNDS):
            time.sleep(3)
            gathers, synced = len(site.gathers()), count(SYNCED)
            sent = time.time()
            agent.send_command(DemoSite.GATHER_NOW)
            if not wait_until(lambda: len(site.gathers()) > gathers, 60, agent.process, step=0.002):
                raise SystemExit("no gather request after a command")
            latencies.append(site.gathers()[gathers]["time"] - sent)
            wait_until(lambda: count(SYNCED) > synced, 60, agent.process)
        return latencies
    finally:
        agent.stop()
        site.relay.stop()


def run_to_report(build, folder):
    environment = dict(os.environ, TMPDIR=folder, KLD_RUN_BUILD=build,
                       KLD_DEMO_EXIT_AFTER="Report posted successfully.")
    start = time.monotonic()
    agent_started = None
    process = subprocess.Popen([os.path.join(ROOT, "scripts", "run")], env=environment, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
    reported = None
    for line in process.stdout:
        if line.startswith("KLDClient started") and agent_started is None:
            agent_started = time.monotonic()
        if "Report posted successfully." in line and reported is None:
            reported = time.monotonic()
    process.wait()
    if reported is None:
        raise SystemExit("scripts/run posted no report")
    return reported - start, reported - (agent_started or start)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release"))
    with tempfile.TemporaryDirectory(prefix="kld-timing-") as folder:
        latencies = command_latency(build, folder)
        print("UDP GatherNow -> first gather request at the relay, %d rounds: median %.1f ms "
              "(lowest %.1f, highest %.1f)" % (len(latencies), statistics.median(latencies) * 1000,
                                              min(latencies) * 1000, max(latencies) * 1000))
        whole, agent = run_to_report(build, folder)
        print("scripts/run (built tree): start -> \"Report posted successfully.\" %.1f s (%.1f s from the agent's "
              "start)" % (whole, agent))


if __name__ == "__main__":
    main()
