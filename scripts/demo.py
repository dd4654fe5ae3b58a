#!/usr/bin/env python3
"""Runs KLDClient on a demonstration of its own, all on this machine.

In a new temporary folder: a throwaway PKI made with the openssl command
line, an action-site masthead signed with it, the test relay on 127.0.0.1
(which answers the agent's registration and records every request), and the
agent on a storage root, library folder and settings file of its own, with
the PKI's root as its trust anchor. The relay also serves the action site
(a file list signed by the site's owner and a few content messages, some
relevant here and some not) and accepts the agent's reports. Shows the
agent's client log as it is written; once the agent has registered, sends it
one UDP command (GatherNow) and shows the gather it caused at the relay.
Ctrl-C stops the agent and the relay and keeps the folder for inspection.

Usage: demo.py --agent KLDClient --engine libEngine.so
Shows the client-log lines of registration, gathers, relevance, reports and
commands (with --all, every line, and the relay's requests).
Environment: KLD_DEMO_EXIT_AFTER (a text: exit 0 once a client-log line
holds it, 1 when the agent ends or 300 s pass first).
"""

import argparse
import glob
import os
import signal
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "agent", "core", "frame", "test"))
import AgentFixture  # noqa: E402
import DemoSite  # noqa: E402


# The client-log lines a person watching wants to see.
SHOWN = ("RegisterOnce: Attempting", "Registered", "Synchroniz", "Relevant - ", "Report posted", "command received",
         "GatherHash: ", "Download '")


class Follower:
    """Prints the lines that files matching a pattern gain (those holding
    one of the texts shown, when given)."""

    def __init__(self, pattern, prefix="", shown=None):
        self.pattern = pattern
        self.prefix = prefix
        self.shown = shown
        self.read = {}

    def poll(self):
        lines = []
        for path in sorted(glob.glob(self.pattern)):
            with open(path, "rb") as f:
                f.seek(self.read.get(path, 0))
                data = f.read()
            # Only whole lines; the rest comes with the next poll.
            whole = data[:data.rfind(b"\n") + 1]
            self.read[path] = self.read.get(path, 0) + len(whole)
            lines += whole.decode(errors="replace").splitlines()
        for line in lines:
            if self.shown is None or any(text in line for text in self.shown):
                print(self.prefix + line.strip(), flush=True)
        return lines


def computer_id(settings):
    """The computer id the agent stored in its settings file."""
    with open(settings) as f:
        for line in f:
            name, _, value = line.partition("=")
            if name.strip() == "ComputerId":
                return value.strip()
    return "?"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", required=True)
    parser.add_argument("--engine", required=True)
    parser.add_argument("--all", action="store_true", help="every client-log line and every relay request")
    arguments = parser.parse_args()
    exit_after = os.environ.get("KLD_DEMO_EXIT_AFTER")

    folder = tempfile.mkdtemp(prefix="kld-demo-")
    print("Demonstration folder: " + folder, flush=True)
    fixture = AgentFixture.AgentFixture(os.path.join(folder, "agent"), engine=arguments.engine,
                                        program=os.path.abspath(arguments.agent))
    site = DemoSite.DemoSite(fixture)
    relay_log = site.relay.log
    print("Test relay on 127.0.0.1:%d (requests in %s)" % (site.port, relay_log), flush=True)
    site.publish(1)
    print("Action site: %d messages, %s relevant here" % (len(DemoSite.MESSAGES[1]),
                                                         " and ".join(map(str, DemoSite.RELEVANT[1]))), flush=True)
    agent = fixture.start()
    print("KLDClient started (pid %d); its client log follows.\n" % agent.process.pid, flush=True)

    client_log = Follower(os.path.join(fixture.root, "__KLDData", "__Global", "Logs", "*.log"), "  ",
                          None if arguments.all else SHOWN)
    requests = Follower(relay_log, "  relay got: ", None if arguments.all else ())
    commanded = False
    relevant = 0
    ended = 0
    deadline = time.monotonic() + 300
    try:
        while True:
            lines = client_log.poll()
            requests.poll()
            relevant += sum(1 for line in lines if "Relevant - " in line)
            if any("Report posted" in line for line in lines):
                print("  (%d messages relevant so far)" % relevant, flush=True)
            if exit_after and any(exit_after in line for line in lines):
                break
            if not commanded and any(line.strip() == "Registered" for line in lines):
                commanded = True
                print("  (registered as computer %s)" % computer_id(fixture.settings), flush=True)
                print("\nSending a GatherNow command (UDP, 127.0.0.1:%d)\n" % fixture.port, flush=True)
                agent.send_command(DemoSite.GATHER_NOW)
            if agent.process.poll() is not None:
                client_log.poll()
                print("KLDClient ended with status %d" % agent.process.returncode, flush=True)
                ended = 1
                break
            if exit_after and time.monotonic() > deadline:
                print("No client-log line holds %r after 300 s" % exit_after, flush=True)
                ended = 1
                break
            time.sleep(0.2)
    except KeyboardInterrupt:
        pass
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        if agent.process.poll() is None:
            agent.stop()
        site.relay.stop()
        print("\nStopped. Everything is kept in " + folder, flush=True)
    return ended


if __name__ == "__main__":
    sys.exit(main())
