#!/usr/bin/env python3
"""An agent without the raw ICMP socket registers through its configured
relay at once and says why it measured no distances.

Starts KLDClient without CAP_NET_RAW (through setpriv when this process is
root, as it is when it can drop it; an unprivileged process has none to
drop) with "__RelayServer1" naming a test relay of its own, beside the
relay of the masthead's gather URL. Checks that the agent runs without the
capability, reaches its service loop within seconds, registered through the
configured relay and not the masthead's, and that its client log says once
that distances cannot be measured and what grants the socket.

Usage: no_raw_socket_test.py KLDCLIENT LIBENGINE
"""
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import AgentFixture  # noqa: E402
import DemoSite  # noqa: E402

# Seconds to the loop: the selection's own retries wait 30 s and more, so
# this tells going on at once from waiting, on a loaded machine too.
LOOP_WITHIN = 20
CAP_NET_RAW = 13
SAID = "Relay distances cannot be measured: the raw ICMP socket needs root or CAP_NET_RAW."
REGISTRATION = "/cgi-bin/rovuvever/clientregister.exe?"


def effective_capabilities(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("CapEff:"):
                return int(line.split()[1], 16)
    return 0


def registrations(relay):
    try:
        with open(relay.log) as f:
            return [line for line in f.read().splitlines() if REGISTRATION in line]
    except FileNotFoundError:
        return []


def main(agent, engine):
    failures = []

    def check(condition, text):
        if not condition:
            failures.append(text)
        return condition

    with tempfile.TemporaryDirectory(prefix="kld-noraw-test-") as temporary:
        fixture = AgentFixture.AgentFixture(os.path.join(temporary, "agent"), engine=engine)
        fixture.sign_masthead()
        configured = AgentFixture.Relay(os.path.join(temporary, "configured"),
                                        [AgentFixture.registration_rule(fixture.port)])
        fixture.client_settings["__RelayServer1"] = configured.url()
        wrapper = os.path.join(temporary, "without-net-raw")
        with open(wrapper, "w") as f:
            if os.geteuid() == 0:
                if not check(shutil.which("setpriv"), "setpriv is missing"):
                    return report(failures)
                f.write("#!/bin/sh\nexec setpriv --bounding-set=-net_raw --inh-caps=-net_raw '%s' \"$@\"\n"
                        % os.path.abspath(agent))
            else:
                f.write("#!/bin/sh\nexec '%s' \"$@\"\n" % os.path.abspath(agent))
        os.chmod(wrapper, 0o755)
        fixture.program = wrapper
        started = time.monotonic()
        running = fixture.start()
        try:
            in_loop = running.wait_for("Entering service loop", LOOP_WITHIN)
            print("in the service loop after %.1f s" % (time.monotonic() - started))
            if running.process.poll() is None:
                check(not effective_capabilities(running.process.pid) & (1 << CAP_NET_RAW),
                      "the agent runs with CAP_NET_RAW")
            check(in_loop, "not in the service loop within %d s" % LOOP_WITHIN)
            said = [line for line in DemoSite.client_log_lines(fixture) if line.startswith(SAID)]
            check(len(said) == 1, "the client log says %d times why distances were not measured" % len(said))
            check(registrations(configured), "the configured relay got no registration")
            check(not registrations(fixture.relay), "the masthead's relay was registered with: %r" %
                  registrations(fixture.relay))
            check(running.stop() == 0, "the agent did not end cleanly")
        finally:
            if running.process.poll() is None:
                running.process.kill()
            configured.stop()
            fixture.relay.stop()
            if failures:
                print("--- client log ---")
                print("\n".join(DemoSite.client_log_lines(fixture)))
    return report(failures)


def report(failures):
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
