#!/usr/bin/env python3
"""Custom and operator sites of a running KLDClient, checked from outside.

The action site's gather URL ends in "/divadevovo" on a test relay; its
masthead is signed with the openssl command line (AgentFixture.py).

Custom sites: with CustomSites=CustomSite_Lab the agent makes the folder
"CustomSite_Lab", whose site data file holds the action URL with
"divadevovo" replaced by the tag; hostile tags make nothing, and nothing
new appears outside the data folder. With the tag gone, the next start
writes "Removing custom site.  Site no longer subscribed." and the report
that follows carries the closing section ("__0.usd").

Operator sites: a masthead listing bob with seq 5 and Administrators=bob
give "opsite5" with the action URL's "divadevovo" replaced by "opsite5";
renumbered to 6, one start removes opsite5 and adds opsite6; an
administrator name that differs from the list's only in case gets and keeps
its site.

Subscription: an action of the action site runs "subscribe" on a content
site's signed masthead; the agent makes the site and gathers it.

Kept: a listed custom site outlives a restart, its folder untouched, while
"CustomSite_AB" goes once only "CustomSite_A" is listed.

Usage: extra_sites_test.py KLDCLIENT LIBENGINE [custom|kept|operator|subscribe ...]
(custom, kept and operator when none is named)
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

REGISTRATION = "/cgi-bin/rovuvever/clientregister.exe"
REPORT = "/cgi-bin/rovuvever/PostResults.exe"
GATHER_NOW = 6
HOSTILE = ["CustomSite_/../../../escaped", "CustomSite_a b", "CustomSite_a?b", "CustomSite_a#b", "CustomSite_a*b",
           "CustomSite_a:b", "CustomSite_a|b", "Lab"]

failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
        print("FAILED: " + text, flush=True)
    return condition


def operator_list(*lines):
    return "version=2\r\n" + "\r\n".join(lines)


def operator_line(seq, dbname):
    return ":seq=%d:cn=Bob Smith:type=Operator:dbname=%s:actions=Enable:dbis=true:" % (seq, dbname)


class Run:
    """A fixture on a relay of its own, kept for every start of a scenario.
    The action site's file list is one message; the relay answers report
    posts with 404, so a closing section stays to compare with the post."""

    def __init__(self, folder, agent, engine):
        self.fixture = f = AgentFixture.AgentFixture(folder, engine=engine, program=agent)
        self.site = os.path.join(f.folder, "site")
        os.makedirs(self.site, exist_ok=True)
        rules = [{"match": REGISTRATION, "headers": ["x-klonda-tovicant-computerid: 1,0,%d" % f.port]},
                 {"match": "/files/", "root": self.site},
                 {"match": "/cgi-bin/divadevovo", "file": os.path.join(f.pki, "filelist.eml")}]
        self.relay = AgentFixture.Relay(f.folder, rules)
        self.gather_url = self.relay.url("/cgi-bin/divadevovo")
        self.base = self.gather_url[:-len("divadevovo")]

    def sign(self, operators=None):
        f = self.fixture
        f.sign_masthead(gather_url=self.gather_url, operator_list=operators)
        data = b"Subject: always\r\nX-Remedon-Id: 101\r\nX-Relevant-When: true\r\n\r\nBody.\r\n"
        with open(os.path.join(self.site, "m101.rmf"), "wb") as out:
            out.write(data)
        modified = email.utils.formatdate(1700000000, usegmt=True)
        part = sitegen.entry(self.relay.url("/files/m101.rmf"), "m101.rmf", modified, len(data), sitegen.sha1(data))
        AgentFixture.sign(f.pki, "filelist", sitegen.file_list([part], [("Version", "1")]).decode("latin-1"))

    def client_log(self):
        text = ""
        logs = os.path.join(self.fixture.root, "__KLDData", "__Global", "Logs")
        for name in sorted(os.listdir(logs)) if os.path.isdir(logs) else []:
            with open(os.path.join(logs, name), errors="replace") as f:
                text += f.read()
        return text

    def wait_log(self, text, agent, start=0, timeout=120):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if text in self.client_log()[start:]:
                return True
            if agent.process.poll() is not None:
                return text in self.client_log()[start:]
            time.sleep(0.1)
        return False

    def start(self, gather=False):
        """One start until the service loop (with gather: until the action
        site is gathered, so that its file list is stored and a changed
        masthead of the same keys is taken without a client reset), then
        the stop; the client-log text this start added."""
        mark = len(self.client_log())
        agent = self.fixture.start()
        reached = agent.wait_for("Entering service loop")
        check(reached, "the agent did not reach its loop")
        if reached and gather:
            check(self.wait_log("Registered", agent, mark), "the agent did not register")
            agent.send_command(GATHER_NOW)
            check(self.wait_log("Successful Synchronization with", agent, mark), "the action site was not gathered")
        return agent, mark

    def stop(self, agent, mark):
        try:
            check(agent.stop() == 0, "the agent did not end cleanly")
        except subprocess.TimeoutExpired:
            agent.process.kill()
            agent.process.wait()
            check(False, "the agent did not stop")
        return self.client_log()[mark:]

    def reports(self):
        """The bodies of the report posts the relay saw."""
        if not os.path.exists(self.relay.log):
            return []
        with open(self.relay.log) as f:
            targets = f.read().splitlines()
        bodies = []
        for n, target in enumerate(targets, 1):
            if REPORT in target and os.path.exists("%s.%d" % (self.relay.log, n)):
                with open("%s.%d" % (self.relay.log, n), "rb") as f:
                    bodies.append(f.read().split(b"\r\n\r\n", 1)[-1])
        return bodies

    def site_folders(self):
        data = os.path.join(self.fixture.root, "__KLDData")
        return sorted(n for n in os.listdir(data) if not n.startswith("__")) if os.path.isdir(data) else []

    def site_data(self, name):
        """Every file of the site's folder tree, concatenated."""
        out = b""
        for top, _, files in os.walk(os.path.join(self.fixture.root, "__KLDData", name)):
            for file in files:
                with open(os.path.join(top, file), "rb") as f:
                    out += f.read()
        return out


def everything(folder):
    """find's listing of the folder."""
    return set(subprocess.run(["find", folder], capture_output=True, text=True, check=True).stdout.splitlines())


def custom_sites(agent_path, engine, temporary):
    run = Run(os.path.join(temporary, "custom"), agent_path, engine)
    run.sign()
    f = run.fixture
    f.setting_arrays["CustomSites"] = {"CustomSite_Lab": "Lab", **{tag: "x" for tag in HOSTILE}}
    f.write_settings()
    data = os.path.join(f.root, "__KLDData")
    before = everything(temporary)
    agent, mark = run.start(gather=True)
    log = run.stop(agent, mark)
    check("Adding custom site (CustomSite_Lab)" in log, "no custom site added:\n" + log)
    check(run.site_folders() == ["CustomSite_Lab", "actionsite"], "site folders %r" % run.site_folders())
    lab = run.base + "CustomSite_Lab"
    check(lab.encode() in run.site_data("CustomSite_Lab"), "the custom site's data does not hold %s" % lab)
    for tag in HOSTILE:
        check("Adding custom site (%s)" % tag not in log, "hostile tag %r added" % tag)
    # Outside the data folder only the fixture's own files are new, and no
    # path anywhere carries a tag's name.
    inside = (data, os.path.join(f.root, ".KLDClientRunning"), os.path.join(f.folder, "relay.log"),
              os.path.join(f.folder, "debug.log"), os.path.join(f.folder, "stderr.txt"))
    strays = sorted(p for p in everything(temporary) - before if not p.startswith(inside))
    check(not strays, "new paths outside the data folder: %r" % strays)
    check(not [p for p in everything(temporary) if "escaped" in p], "a hostile tag's path exists")

    # The tag removed: the next start drops the site, and its closing
    # section waits in "__0.usd" for the next report. The site's store of
    # deleted results goes into that section: a line planted there marks it.
    marker = b"-4242\r\n"
    with open(os.path.join(data, "CustomSite_Lab", "__Local", "Deleted"), "wb") as out:
        out.write(marker)
    f.setting_arrays["CustomSites"] = {}
    agent, mark = run.start()
    check(run.wait_log("Removing custom site.  Site no longer subscribed.", agent, mark), "no removal entry")
    end = time.monotonic() + 60
    usd = []
    while not usd and time.monotonic() < end:
        usd = [os.path.join(top, "__0.usd") for top, _, files in os.walk(f.root) if "__0.usd" in files]
        time.sleep(0.1)
    check(len(usd) == 1, "closing sections %r" % usd)
    closing = open(usd[0], "rb").read() if len(usd) == 1 else b"missing"
    check(marker in closing, "the closing section lacks the site's deleted results")
    posted = len(run.reports())
    agent.send_command(GATHER_NOW)
    end = time.monotonic() + 120
    while len(run.reports()) == posted and time.monotonic() < end and agent.process.poll() is None:
        time.sleep(0.2)
    bodies = run.reports()[posted:]
    check(bodies and closing in bodies[0], "the next report does not carry __0.usd")
    run.stop(agent, mark)
    check("CustomSite_Lab" not in run.site_folders(), "the custom site's folder stayed")
    run.relay.stop()


def kept_custom_sites(agent_path, engine, temporary):
    """A listed custom site outlives a restart with its folder untouched,
    while a site whose tag only begins with a listed tag goes."""
    run = Run(os.path.join(temporary, "kept"), agent_path, engine)
    run.sign()
    f = run.fixture
    f.setting_arrays["CustomSites"] = {"CustomSite_A": "A", "CustomSite_AB": "AB"}
    f.write_settings()
    run.stop(*run.start())
    check(run.site_folders() == ["CustomSite_A", "CustomSite_AB", "actionsite"],
          "site folders %r" % run.site_folders())
    marker = os.path.join(f.root, "__KLDData", "CustomSite_A", "__Local", "kept")
    with open(marker, "wb") as out:
        out.write(b"kept")
    f.setting_arrays["CustomSites"] = {"CustomSite_A": "A"}
    f.write_settings()
    log = run.stop(*run.start())
    check(log.count("Removing custom site.  Site no longer subscribed.") == 1, "not one removal:\n" + log)
    check("Adding custom site" not in log and "Removing custom site for" not in log,
          "a custom site was added or removed again:\n" + log)
    check(run.site_folders() == ["CustomSite_A", "actionsite"], "site folders %r" % run.site_folders())
    check(os.path.exists(marker), "the kept site's folder was made anew")
    run.relay.stop()


def operator_sites(agent_path, engine, temporary):
    run = Run(os.path.join(temporary, "operator"), agent_path, engine)
    f = run.fixture
    f.setting_arrays["Administrators"] = {"bob": "1"}

    def start(operators, expected, entries, gather=False):
        run.sign(operators)
        log = run.stop(*run.start(gather))
        check(run.site_folders() == expected, "site folders %r, not %r" % (run.site_folders(), expected))
        at = -1
        for entry in entries:
            found = log.find(entry, at + 1)
            check(found > at, "no entry %r after the earlier ones:\n%s" % (entry, log))
            at = max(at, found)
        return log

    start(operator_list(operator_line(5, "bob")), ["actionsite", "opsite5"], ["Adding operator site (bob)"], True)
    opsite5 = run.base + "opsite5"
    check(opsite5.encode() in run.site_data("opsite5"), "opsite5's data does not hold %s" % opsite5)
    # Renumbered: one start takes opsite5 away and adds opsite6.
    log = start(operator_list(operator_line(6, "bob")), ["actionsite", "opsite6"],
                ["Removing operator site (operator no longer valid)", "Adding operator site (bob)"])
    check(log.count("Adding operator site (bob)") == 1, "opsite6 added more than once")
    check((run.base + "opsite6").encode() in run.site_data("opsite6"), "opsite6's data does not hold its URL")

    # The case rule: the setting "Bob" matches the list's "bob" (the site
    # made under "bob" goes, as the setting no longer holds that name); the
    # site made under "Bob" stays on the next start.
    f.setting_arrays["Administrators"] = {"Bob": "1"}
    start(operator_list(operator_line(6, "bob")), ["actionsite", "opsite6"],
          ["Removing operator site (operator no longer valid)", "Adding operator site (Bob)"])
    log = start(operator_list(operator_line(6, "bob")), ["actionsite", "opsite6"], [])
    check("operator site" not in log, "the site of Bob was removed or added again:\n" + log)
    # No longer an administrator: removed.
    f.setting_arrays["Administrators"] = {}
    start(operator_list(operator_line(6, "bob")), ["actionsite"], ["Removing operator site (operator no longer valid)"])
    run.relay.stop()


def subscribe(agent_path, engine, temporary):
    """An action of the action site subscribes to a content site by its
    signed masthead: the site's folder is made with the masthead stored
    under both names, and its gather follows at once."""
    run = Run(os.path.join(temporary, "subscribe"), agent_path, engine)
    f = run.fixture
    f.sign_masthead(gather_url=run.gather_url)
    content_url = run.base + "contentsite"
    AgentFixture._issue(f.pki, "contentreg", "contentowner2",
                        "/O=Action Org/CN=Content Owner 2/name=GatherURL:%s/name=Sitename:contentsite"
                        % content_url.replace("/", "\\/"), "v3_owner", 0x13)
    masthead = AgentFixture.sign(f.pki, "contentsite", AgentFixture.masthead_text(content_url, "contentsite"),
                                 "contentowner2", "contentreg.pem")
    # The content site's own file list, empty, signed by its owner.
    AgentFixture.sign(f.pki, "contentlist", sitegen.file_list([], [("Version", "1")]).decode("latin-1"),
                      "contentowner2", "contentreg.pem")
    rules = json.load(open(os.path.join(f.folder, "relay-rules.json")))
    rules.insert(0, {"match": "contentsite", "file": os.path.join(f.pki, "contentlist.eml")})
    with open(os.path.join(f.folder, "relay-rules.new"), "w") as out:
        json.dump(rules, out)
    os.rename(os.path.join(f.folder, "relay-rules.new"), os.path.join(f.folder, "relay-rules.json"))

    action = ("X-Remedon-Id: 102\r\nX-Relevant-When: true\r\nSubject: subscribe\r\n"
              "Content-Type: multipart/related; boundary=\"A\"\r\n\r\n"
              "--A\r\nContent-Type: application/x-klonda-tovicant-action\r\n\r\n"
              "activate-when: true\r\nsite-context: %s\r\nremedon-context: 102\r\n"
              "content-type: application/x-remedon-windows-shell\r\n\r\n"
              "subscribe \"%s\"\r\n--A--\r\n") % (run.gather_url, masthead)
    with open(AgentFixture.sign(f.pki, "m102", action), "rb") as signed:
        data = signed.read()
    with open(os.path.join(run.site, "m102.rmf"), "wb") as out:
        out.write(data)
    # The site's set of extra certificates (empty): an action is taken only
    # when its site carries one.
    certificates = b"\xA1\x00"
    with open(os.path.join(run.site, "CertStore.dat"), "wb") as out:
        out.write(certificates)
    modified = email.utils.formatdate(1700000000, usegmt=True)
    parts = [sitegen.entry(run.relay.url("/files/" + name), name, modified, len(body), sitegen.sha1(body))
             for name, body in (("CertStore.dat", certificates), ("m102.rmf", data))]
    AgentFixture.sign(f.pki, "filelist", sitegen.file_list(parts, [("Version", "1")]).decode("latin-1"))

    agent, mark = run.start(gather=True)
    # The sync line names the site's gather URL closing the mirror URL.
    check(run.wait_log("url=%s'" % content_url, agent, mark),
          "the content site was not gathered after the subscription")
    log = run.stop(agent, mark)
    check(run.site_folders() == ["actionsite", "contentsite"], "site folders %r" % run.site_folders())
    local = os.path.join(f.root, "__KLDData", "contentsite", "__Local")
    stored = open(masthead, "rb").read()
    for name in ("Masthead", "masthead"):
        path = os.path.join(local, name)
        check(os.path.exists(path) and open(path, "rb").read() == stored, "the site's %s is not the masthead" % name)
    targets = open(run.relay.log).read().splitlines() if os.path.exists(run.relay.log) else []
    check(any("contentsite" in t for t in targets), "no gather request for the content site: %r" % targets)
    check('Command succeeded subscribe "%s"' % masthead in log, "no client-log entry of the subscription:\n" + log)
    run.relay.stop()


SCENARIOS = {"custom": custom_sites, "kept": kept_custom_sites, "operator": operator_sites, "subscribe": subscribe}


def main(agent, engine, *names):
    agent = os.path.abspath(agent)
    with tempfile.TemporaryDirectory(prefix="kld-extra-sites-") as temporary:
        for name in names or ("custom", "kept", "operator"):
            SCENARIOS[name](agent, engine, temporary)
    for failure in failures:
        print("FAILED: " + failure.splitlines()[0])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
