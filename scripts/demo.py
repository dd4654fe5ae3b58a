#!/usr/bin/env python3
"""Runs KLDClient on a demonstration of its own, all on this machine.

In a new temporary folder: a throwaway PKI made with the openssl command
line, an action-site masthead signed with it, the test relay on 127.0.0.1
(which answers the agent's registration and records every request), and the
agent on a storage root, library folder and settings file of its own, with
the PKI's root as its trust anchor. The relay also serves the action site
(a file list signed by the site's owner and a few content messages, some
relevant here and some not) and accepts the agent's reports. Shows the
agent's client log as it is written; once the agent is in its service loop
(its debug line "Entering service loop"), sends it one UDP command
(GatherNow), and once the client log says the command was received, shows
the gather request the relay received for it: the first one after the
gathers whose results the log held before the command.
Ctrl-C stops the agent and the relay and keeps the folder for inspection.

Usage: demo.py --agent KLDClient --engine libEngine.so
Shows the client-log lines of registration, gathers, relevance, reports and
commands (with --all, every line, and the relay's requests).
Environment: KLD_DEMO_EXIT_AFTER (texts separated by "|": exit 0 once the
lines shown held each of them, 1 when the agent ends or 300 s pass first).
"""

import argparse
import glob
import os
import signal
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "agent", "frame", "test"))
import AgentFixture  # noqa: E402
import DemoSite  # noqa: E402


# The client-log lines a person watching wants to see.
SHOWN = ("RegisterOnce: Attempting", "Registered", "Synchroniz", "Relevant - ", "Report posted", "command received",
         "GatherHash: ", "Download '")


# A gather's request at the relay, and each gather's result in the client log.
GATHER_REQUEST = "/KLDGatherMirror.exe?url="
GATHER_RESULT = ("Successful Synchronization with ", "FAILED to Synchronize")
COMMAND_LINE = "GatherNow command received"
CAUSED = "  (the gather the GatherNow command caused)"


class Shown:
    """Prints lines and remembers which of the awaited texts they held."""

    def __init__(self, awaited):
        self.awaited = set(awaited)

    def __call__(self, line):
        print(line, flush=True)
        self.awaited = {text for text in self.awaited if text not in line}

    def done(self):
        return not self.awaited


class Follower:
    """Prints the lines that files matching a pattern gain (those holding
    one of the texts shown, when given)."""

    def __init__(self, pattern, show, prefix="", shown=None):
        self.pattern = pattern
        self.show = show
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
                self.show(self.prefix + line.strip())
        return lines


def computer_id(settings):
    """The computer id the agent stored in its settings file."""
    with open(settings) as f:
        for line in f:
            name, _, value = line.partition("=")
            if name.strip() == "ComputerId":
                return value.strip()
    return "?"


def gather_requests(relay_log):
    """The gather requests the relay received so far, in order."""
    try:
        with open(relay_log) as f:
            return [target for target in f.read().splitlines() if GATHER_REQUEST in target]
    except FileNotFoundError:
        return []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", required=True)
    parser.add_argument("--engine", required=True)
    parser.add_argument("--all", action="store_true", help="every client-log line and every relay request")
    arguments = parser.parse_args()
    exit_after = os.environ.get("KLD_DEMO_EXIT_AFTER")
    show = Shown(exit_after.split("|") if exit_after else ())

    folder = tempfile.mkdtemp(prefix="kld-demo-")
    show("Demonstration folder: " + folder)
    fixture = AgentFixture.AgentFixture(os.path.join(folder, "agent"), engine=arguments.engine,
                                        program=os.path.abspath(arguments.agent))
    site = DemoSite.DemoSite(fixture)
    relay_log = site.relay.log
    show("Test relay on 127.0.0.1:%d (requests in %s)" % (site.port, relay_log))
    site.publish(1)
    show("Action site: %d messages, %s relevant here" % (len(DemoSite.MESSAGES[1]),
                                                        " and ".join(map(str, DemoSite.RELEVANT[1]))))
    agent = fixture.start()
    show("KLDClient started (pid %d); its client log follows.\n" % agent.process.pid)

    client_log = Follower(os.path.join(fixture.root, "__KLDData", "__Global", "Logs", "*.log"), show, "  ",
                          None if arguments.all else SHOWN)
    requests = Follower(relay_log, show, "  relay got: ", None if arguments.all else ())
    debug_log = Follower(fixture.debug_file, show, shown=())
    in_loop = commanded = False
    results = 0  # gather results in the client log
    caused = None  # the gather request of the command: its place among them
    relevant = 0
    ended = 0
    deadline = time.monotonic() + 300
    try:
        while True:
            lines = client_log.poll()
            requests.poll()
            in_loop = in_loop or any("Entering service loop" in line for line in debug_log.poll())
            for line in lines:
                relevant += "Relevant - " in line
                if "Report posted" in line:
                    show("  (%d messages relevant so far)" % relevant)
                if line.strip() == "Registered":
                    show("  (registered as computer %s)" % computer_id(fixture.settings))
                if COMMAND_LINE in line and caused is None:
                    # The gathers that ended before the command are not its own.
                    caused = results
                results += any(text in line for text in GATHER_RESULT)
            if in_loop and not commanded:
                commanded = True
                show("\nIn the service loop: sending a GatherNow command (UDP, 127.0.0.1:%d)\n" % fixture.port)
                agent.send_command(DemoSite.GATHER_NOW)
            if caused is not None and caused >= 0:
                gathers = gather_requests(relay_log)
                if len(gathers) > caused:
                    show("  relay got: " + gathers[caused])
                    show(CAUSED)
                    caused = -1
            if exit_after and show.done():
                break
            if agent.process.poll() is not None:
                client_log.poll()
                show("KLDClient ended with status %d" % agent.process.returncode)
                ended = 1
                break
            if exit_after and time.monotonic() > deadline:
                show("Not every one of %r shown after 300 s" % sorted(show.awaited))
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
