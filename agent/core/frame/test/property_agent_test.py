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
sections; every later report must carry no unchanged answer of the
properties that are not statistical.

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

sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "sites", "test", "support"))
import sitegen  # noqa: E402

RELAY = os.path.join(HERE, "..", "..", "..", "..", "network", "test", "data", "TestRelay.py")
ACTION_SITE = os.path.join(HERE, "..", "..", "..", "..", "reporting", "test", "python", "action_site.py")
REPORT = "/cgi-bin/rovuvever/PostResults.exe"
SITE_FILES = "/property-site/"
GATHER = 6  # GatherNow
ANALYSIS = ("1i: integer\r\n1: 2\r\n2m: \r\n2i: string\r\n2m: a\r\n2m: b\r\n2f: \r\n3i: string\r\n"
            "3: three\r\n")
REFERENCE = "500i: string\r\n500: three\r\n"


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


def main(agent_program, engine):
    failures = []
    with tempfile.TemporaryDirectory(prefix="kld-property-test-") as folder:
        fixture = AgentFixture.AgentFixture(os.path.join(folder, "agent"), engine=engine,
                                            program=os.path.abspath(agent_program))
        rules = [{"match": "/cgi-bin/rovuvever/clientregister.exe",
                  "headers": ["x-klonda-tovicant-computerid: 1,0,%d" % fixture.port,
                              "x-klonda-clientregister-version: 6.0.0.400"]},
                 {"match": REPORT, "headers": ["x-klonda-tovicant-status: 1"]},
                 {"match": SITE_FILES, "root": os.path.join(folder, "site")},
                 {"match": "/cgi-bin/actionsite", "file": os.path.join(fixture.pki, "filelist.eml")}]
        rules_path = os.path.join(folder, "relay-rules.json")
        json.dump(rules, open(rules_path, "w"))
        relay_log = os.path.join(folder, "relay.log")
        relay = subprocess.Popen([sys.executable, RELAY, "127.0.0.1", "0", rules_path, relay_log],
                                 stdout=subprocess.PIPE, text=True)
        port = int(relay.stdout.readline())
        site_url = "http://127.0.0.1:%d/cgi-bin/actionsite" % port
        fixture.sign_masthead(gather_url=site_url)
        write_site(folder, fixture.pki, port, site_url)
        agent = fixture.start()
        try:
            agent.wait_for("Registered", 120)
            agent.send_command(GATHER)
            deadline = time.monotonic() + 150
            first = None
            while first is None and time.monotonic() < deadline and agent.process.poll() is None:
                bodies = report_bodies(relay_log)
                with_answers = [i for i, b in enumerate(bodies) if "RemedonContext: 10" in b]
                first = with_answers[0] if with_answers else None
                time.sleep(0.5)
            if first is None:
                failures.append("no report with the analysis' answers in 150 s")
            else:
                time.sleep(5)  # room for a later report
                bodies = report_bodies(relay_log)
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
                    for line in ("1: 2\r\n", "3: three\r\n", "500: three\r\n"):
                        if line in later:
                            failures.append("a later report repeats %r" % line)
        except Exception as error:  # noqa: BLE001 - reported as a failure with the agent's output
            failures.append("%s: %s" % (type(error).__name__, error))
        finally:
            if agent.process.poll() is None:
                agent.stop()
            relay.terminate()
            relay.wait()
        if failures:
            print(open(fixture.debug_file, errors="replace").read()[-4000:])
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
