#!/usr/bin/env python3
"""One run of KLDClient on a demonstration site of N messages, for
AgentScaleBench.cpp, measured from the outside.

Usage: agent_scale.py N KLDCLIENT ENGINE FILES_FOLDER FILES_URL WORK

The site (agent/frame/test/DemoSite.py) is an action site of N
messages, one content file each, every other one relevant here; its signed
list comes from the test relay, its content files from FILES_URL (nginx,
started by the caller, serving FILES_FOLDER). The agent runs with its
default settings (no debug log). Each message's clause is its own ("ID = ID"
or "ID != ID"), and the stand-in engine's test log (KLD_ENGINE_TEST_LOG)
shows each clause it ends: the first pass begins with the first message's
clause and is over once every message's clause was ended once. Prints one
line of JSON:
  gather_s      from the list request at the relay to the save of the site
                data file that ends the gather;
  pass_s        from the first message's evaluation until the last one's;
  reports       the reports the relay got until then;
  reported      whether what they hold of the relevant messages is each
                one "+id" at most once, and no other;
  curl_s        the peer: one curl -K fetching the list and the same files,
                then sha1sum of them, in WORK.
"""
import json
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "agent", "frame", "test"))
import AgentFixture  # noqa: E402
import DemoSite  # noqa: E402


def main():
    n, program, engine, files_folder, files_url, work = sys.argv[1:7]
    n = int(n)
    fixture = AgentFixture.AgentFixture(os.path.join(work, "agent"), engine=engine, program=program)
    fixture.client_settings["_KLDClient_EMsg_Detail"] = "0"
    engine_log = os.path.join(work, "engine.log")
    os.environ["KLD_ENGINE_TEST_LOG"] = engine_log
    site = DemoSite.DemoSite(fixture, files=(files_folder, files_url))
    messages = [(1000 + i, "Demo message %d" % i, ("%d = %d" if i % 2 == 0 else "%d != %d") % (1000 + i, 1000 + i))
                for i in range(n)]
    relevant = {1000 + i for i in range(0, n, 2)}
    site.publish(1, messages=messages)
    agent = fixture.start()
    ended = re.compile(rb"^ended \((\d+) !?= \1\)$", re.M)
    seen = set()
    read = [0]
    started = [None]
    # The gather ends with a save of the site data file.
    site_data = os.path.join(fixture.root, "__KLDData", "actionsite", "__Local", "SiteData")
    saves = []

    def saved():
        try:
            modified = os.stat(site_data).st_mtime
        except FileNotFoundError:
            return
        if not saves or saves[-1][0] != modified:
            saves.append((modified, time.time()))

    def evaluated():
        with open(engine_log, "rb") as f:
            f.seek(read[0])
            data = f.read()
        whole = data[:data.rfind(b"\n") + 1]
        read[0] += len(whole)
        seen.update(ended.findall(whole))
        if seen and started[0] is None:
            started[0] = time.time()
        return len(seen) >= n

    try:
        if not DemoSite.wait_until(lambda: saved() or (os.path.exists(engine_log) and evaluated()), 7200,
                                   agent.process, step=0.02):
            raise SystemExit("the first pass did not complete")
        passed = time.time()
        requested = [r["time"] for r in site.gathers()]
        synced = min((modified for modified, _ in saves if modified >= requested[0]), default=started[0])
        reports = [r for r in site.requests() if r["path"] == DemoSite.REPORT and r["time"] <= passed]
        lines = []
        for r in reports:
            body = site.raw_request(r["n"]).split(b"\r\n\r\n", 1)[1].decode("latin-1")
            lines += [line.strip() for line in body.splitlines() if re.fullmatch(r"[+=!-]\d+", line.strip())]
        plus = [int(line[1:]) for line in lines if line[0] == "+"]
        reported = len(plus) == len(set(plus)) and set(plus) <= relevant
        agent.stop()

        # The peer: the same list and files with one curl, then their SHA-1s.
        peer = os.path.join(work, "curl")
        os.makedirs(peer)
        with open(os.path.join(peer, "curl.cfg"), "w") as cfg:
            cfg.write('url = "%s"\noutput = "list"\n' % site.gather_url)
            for ident, _, _ in messages:
                cfg.write('url = "%s/v1/m%d.rmf"\noutput = "m%d.rmf"\n' % (files_url, ident, ident))
        start = time.time()
        subprocess.run("curl -s -f --noproxy '*' -K curl.cfg && sha1sum m*.rmf > /dev/null", shell=True, cwd=peer,
                       check=True)
        curl_s = time.time() - start
    finally:
        agent.stop()
        site.relay.stop()
    print(json.dumps({"gather_s": synced - requested[0], "pass_s": passed - started[0], "reports": len(reports),
                      "reported": reported, "curl_s": curl_s}), flush=True)


if __name__ == "__main__":
    main()
