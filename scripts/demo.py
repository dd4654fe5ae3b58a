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
Environment: KLD_DEMO_EXIT_AFTER (a text: exit 0 once a client-log line
holds it, 1 when the agent ends or 120 s pass first).
"""

import argparse
import email.utils
import glob
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "agent", "core", "frame", "test"))
import AgentFixture  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "sites", "test", "support"))
import sitegen  # noqa: E402

RELAY = os.path.join(HERE, "..", "network", "test", "data", "TestRelay.py")
REGISTRATION = "/cgi-bin/rovuvever/clientregister.exe"
REPORT = "/cgi-bin/rovuvever/PostResults.exe"
SITE_FILES = "/demo-site/"
GATHER = 6  # the UDP command id of GatherNow: every site gathered at once
# The action site's messages: id, subject, relevance clause. The relevant
# ones are those whose clause holds on this machine.
MESSAGES = [
    (101, "Demo: always relevant", "true"),
    (102, "Demo: never relevant", "false"),
    (103, "Demo: the demonstration folder exists", 'exists file "{folder}"'),
    (104, "Demo: a missing file exists", 'exists file "{folder}/no such file"'),
]
RELEVANT = [101, 103]


def content_message(ident, subject, clause):
    return ("Subject: %s\r\nX-Remedon-Id: %d\r\nX-Relevant-When: %s\r\n\r\nA message of the demonstration site.\r\n"
            % (subject, ident, clause)).encode()


def write_site(folder, pki, port):
    """The action site as the relay serves it: each message in a content
    file of its own under site/, and the signed file list naming them."""
    site = os.path.join(folder, "site")
    os.makedirs(site, exist_ok=True)
    parts = []
    modified = email.utils.formatdate(1700000000, usegmt=True)
    for ident, subject, clause in MESSAGES:
        name = "m%d.rmf" % ident
        data = content_message(ident, subject, clause.format(folder=folder))
        with open(os.path.join(site, name), "wb") as f:
            f.write(data)
        url = "http://127.0.0.1:%d%s%s" % (port, SITE_FILES, name)
        parts.append(sitegen.entry(url, name, modified, len(data), sitegen.sha1(data)))
    text = sitegen.file_list(parts, [("Version", "1")]).decode("latin-1")
    return site, AgentFixture.sign(pki, "filelist", text)


def start_relay(folder, rules):
    rules_path = os.path.join(folder, "relay-rules.json")
    with open(rules_path, "w") as f:
        json.dump(rules, f, indent=1)
    log = os.path.join(folder, "relay.log")
    relay = subprocess.Popen([sys.executable, RELAY, "127.0.0.1", "0", rules_path, log], stdout=subprocess.PIPE,
                             text=True)
    port = int(relay.stdout.readline())
    return relay, port, log


class Follower:
    """Prints the lines that files matching a pattern gain."""

    def __init__(self, pattern, prefix=""):
        self.pattern = pattern
        self.prefix = prefix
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
            print(self.prefix + line, flush=True)
        return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", required=True)
    parser.add_argument("--engine", required=True)
    arguments = parser.parse_args()
    exit_after = os.environ.get("KLD_DEMO_EXIT_AFTER")

    folder = tempfile.mkdtemp(prefix="kld-demo-")
    print("Demonstration folder: " + folder, flush=True)
    fixture = AgentFixture.AgentFixture(os.path.join(folder, "agent"), engine=arguments.engine,
                                        program=os.path.abspath(arguments.agent))
    site = os.path.join(folder, "site")
    file_list = os.path.join(fixture.pki, "filelist.eml")
    rules = [{"match": REGISTRATION, "headers": ["x-klonda-tovicant-computerid: 1,0,%d" % fixture.port]},
             {"match": REPORT, "headers": ["x-klonda-tovicant-status: 1"]},
             {"match": SITE_FILES, "root": site},
             {"match": "/cgi-bin/actionsite", "file": file_list}]
    relay, port, relay_log = start_relay(folder, rules)
    print("Test relay on 127.0.0.1:%d (requests in %s)" % (port, relay_log), flush=True)
    fixture.sign_masthead(gather_url="http://127.0.0.1:%d/cgi-bin/actionsite" % port)
    write_site(folder, fixture.pki, port)
    print("Action site: %d messages, %s relevant here" % (len(MESSAGES), " and ".join(map(str, RELEVANT))),
          flush=True)
    agent = fixture.start()
    print("KLDClient started (pid %d); its client log follows.\n" % agent.process.pid, flush=True)

    client_log = Follower(os.path.join(fixture.root, "__KLDData", "__Global", "Logs", "*.log"), "  ")
    requests = Follower(relay_log, "  relay got: ")
    commanded = False
    ended = 0
    deadline = time.monotonic() + 120
    try:
        while True:
            lines = client_log.poll()
            requests.poll()
            if exit_after and any(exit_after in line for line in lines):
                break
            if not commanded and any("Registered" in line for line in lines):
                commanded = True
                print("\nSending a GatherNow command (UDP, 127.0.0.1:%d)\n" % fixture.port, flush=True)
                agent.send_command(GATHER)
            if agent.process.poll() is not None:
                client_log.poll()
                print("KLDClient ended with status %d" % agent.process.returncode, flush=True)
                ended = 1
                break
            if exit_after and time.monotonic() > deadline:
                print("No client-log line holds %r after 120 s" % exit_after, flush=True)
                ended = 1
                break
            time.sleep(0.2)
    except KeyboardInterrupt:
        pass
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        if agent.process.poll() is None:
            agent.stop()
        relay.terminate()
        relay.wait()
        print("\nStopped. Everything is kept in " + folder, flush=True)
    return ended


if __name__ == "__main__":
    sys.exit(main())
