#!/usr/bin/env python3
"""The analyses' property answers in the reports of a running agent.

As the demonstration does (scripts/demo.py: a throwaway PKI, a signed
action-site masthead, the test relay on 127.0.0.1), but the action site
holds an analysis with a template of three properties (1 hourly, 2
statistical, 3 plain), its activation message and an analysis referring to
property 3 as answer 500, all made by python's email package
(reporting/test/python/action_site.py), and the relay registers the agent as
a server of version 6.0.0.400, which accepts activations. Waits for the
first report that carries the property answers and checks its question
sections; then forces one more report (the ForceRefresh command), which
must carry no unchanged answer of the properties that are not statistical.

Usage: property_agent_test.py KLDCLIENT LIBENGINE
"""
import email.utils
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import AgentFixture  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "sites", "test", "support"))
import sitegen  # noqa: E402

RELAY = os.path.join(HERE, "..", "..", "..", "network", "test", "data", "TestRelay.py")
ACTION_SITE = os.path.join(HERE, "..", "..", "..", "reporting", "test", "python", "action_site.py")
REPORT = "/cgi-bin/rovuvever/PostResults.exe"
SITE_FILES = "/property-site/"
GATHER = 6  # GatherNow
FORCE_REFRESH = 4
ANALYSIS = ("1i: integer\r\n1: 2\r\n2m: \r\n2i: string\r\n2m: a\r\n2m: b\r\n2f: \r\n3i: string\r\n"
            "3: three\r\n")
REFERENCE = "500i: string\r\n500: three\r\n"
# The answers of the properties that are not statistical.
NOT_STATISTICAL = ("1: 2\r\n", "3: three\r\n", "500: three\r\n")
SECOND = "2m: \r\n2i: string\r\n2m: a\r\n2m: b\r\n"


def section(body, header):
    at = body.find(header + "\r\n\r\n")
    if at < 0:
        return None
    rest = body[at + len(header) + 4:]
    return rest[:rest.find("===")]


def report_bodies(relay_log):
    bodies = []
    if not os.path.exists(relay_log):
        return bodies
    for n, target in enumerate(open(relay_log).read().splitlines(), 1):
        if REPORT in target and os.path.exists("%s.%d" % (relay_log, n)):
            raw = open("%s.%d" % (relay_log, n), "rb").read()
            bodies.append(raw.split(b"\r\n\r\n", 1)[1].decode("latin-1"))
    return bodies


def write_site(folder, pki, port, site_url):
    site = os.path.join(folder, "site")
    os.makedirs(site, exist_ok=True)
    made = os.path.join(folder, "messages")
    os.makedirs(made, exist_ok=True)
    subprocess.check_call([sys.executable, ACTION_SITE, made, site_url, "10"])
    parts = []
    modified = email.utils.formatdate(1700000000, usegmt=True)
    for ident, name in ((10, "analysis"), (11, "activation"), (12, "reference")):
        data = b"X-Remedon-Id: %d\r\nX-Relevant-When: true\r\n" % ident + open(os.path.join(made, name + ".msg"),
                                                                                 "rb").read()
        with open(os.path.join(site, name + ".rmf"), "wb") as f:
            f.write(data)
        url = "http://127.0.0.1:%d%s%s.rmf" % (port, SITE_FILES, name)
        parts.append(sitegen.entry(url, name + ".rmf", modified, len(data), sitegen.sha1(data)))
    text = sitegen.file_list(parts, [("Version", "1")]).decode("latin-1")
    AgentFixture.sign(pki, "filelist", text)


class Setup:
    """The relay serving the action site and a KLDClient registered by it."""

    def __init__(self, folder, agent_program, engine):
        self.fixture = AgentFixture.AgentFixture(os.path.join(folder, "agent"), engine=engine,
                                                 program=os.path.abspath(agent_program))
        rules = [{"match": "/cgi-bin/rovuvever/clientregister.exe",
                  "headers": ["x-klonda-tovicant-computerid: 1,0,%d" % self.fixture.port,
                              "x-klonda-clientregister-version: 6.0.0.400"]},
                 {"match": REPORT, "headers": ["x-klonda-tovicant-status: 1"]},
                 {"match": SITE_FILES, "root": os.path.join(folder, "site")},
                 {"match": "/cgi-bin/actionsite", "file": os.path.join(self.fixture.pki, "filelist.eml")}]
        rules_path = os.path.join(folder, "relay-rules.json")
        json.dump(rules, open(rules_path, "w"))
        self.relay_log = os.path.join(folder, "relay.log")
        self.relay = subprocess.Popen([sys.executable, RELAY, "127.0.0.1", "0", rules_path, self.relay_log],
                                      stdout=subprocess.PIPE, text=True)
        port = int(self.relay.stdout.readline())
        site_url = "http://127.0.0.1:%d/cgi-bin/actionsite" % port
        self.fixture.sign_masthead(gather_url=site_url)
        write_site(folder, self.fixture.pki, port, site_url)
        self.agent = self.fixture.start()


def run(agent_program, engine, check):
    """check(setup, failures) on a fresh set-up in a temporary folder; the
    agent (setup.agent, which check may replace) and the relay are ended
    after it. The exit status: 1 when something failed."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="kld-property-test-") as folder:
        setup = Setup(folder, agent_program, engine)
        try:
            check(setup, failures)
        except Exception as error:  # noqa: BLE001 - reported as a failure with the agent's output
            failures.append("%s: %s" % (type(error).__name__, error))
        finally:
            if setup.agent.process.poll() is None:
                setup.agent.stop()
            setup.relay.terminate()
            setup.relay.wait()
        if failures:
            print(open(setup.fixture.debug_file, errors="replace").read()[-4000:])
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


def first_with_answers(agent, relay_log, timeout):
    """Once registered, gathers the site and waits for the first report that
    carries the analysis' answers: its index among the reports, or None."""
    agent.wait_for("Registered", 120)
    agent.send_command(GATHER)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and agent.process.poll() is None:
        with_answers = [i for i, b in enumerate(report_bodies(relay_log)) if "RemedonContext: 10" in b]
        if with_answers:
            return with_answers[0]
        time.sleep(0.5)
    return None


def check(setup, failures):
    agent, relay_log = setup.agent, setup.relay_log
    first = first_with_answers(agent, relay_log, 150)
    if first is None:
        failures.append("no report with the analysis' answers in 150 s")
        return
    # A forced report: the hourly property is copied, the others are asked
    # again, and only the statistical block (which lost its "f" line) goes
    # out.
    agent.send_command(FORCE_REFRESH)
    deadline = time.monotonic() + 120
    while len(report_bodies(relay_log)) <= first + 1 and time.monotonic() < deadline:
        time.sleep(0.5)
    bodies = report_bodies(relay_log)
    if len(bodies) <= first + 1:
        failures.append("no report after the forced refresh")
    else:
        got = section(bodies[first + 1], "SiteType: Questions\r\nRemedonContext: 10")
        if got != SECOND:
            failures.append("second analysis section %r, not %r" % (got, SECOND))
    body = bodies[first]
    got = section(body, "SiteType: Questions\r\nRemedonContext: 10")
    if got != ANALYSIS:
        failures.append("analysis section %r, not %r" % (got, ANALYSIS))
    got = section(body, "SiteType: Questions\r\nSiteSubType: RetrievedProperties")
    if got != REFERENCE:
        failures.append("referenced properties %r, not %r" % (got, REFERENCE))
    if body.count("f: \r\n") != 1:
        failures.append("%d \"f\" lines, not one" % body.count("f: \r\n"))
    print("report %d of %d carries the answers:\n%s" % (first + 1, len(bodies), body))
    for later in bodies[first + 1:]:
        for line in NOT_STATISTICAL:
            if line in later:
                failures.append("a later report repeats %r" % line)


def main(agent_program, engine):
    return run(agent_program, engine, check)


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
