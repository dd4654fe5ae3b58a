#!/usr/bin/env python3
"""A KLDClient on storage of its own, for process tests.

Lays out a folder with a storage root, a library folder and a settings
file; makes a small PKI with the openssl command line (a root, an action
site registrar and a site owner whose "Server:" names the gather URL's
host) and signs an action-site masthead with it; names the root in the
settings as the agent's trust anchor; runs a relay on 127.0.0.1 that
registers the agent (a new agent enters its loop once registered); starts
the agent and waits for its debug lines.

As a module:
    fixture = AgentFixture(folder, engine="/path/libEngine.so")
    fixture.sign_masthead()
    agent = fixture.start()           # -noservice, debug detail 10
    agent.wait_for("Entering service loop")
    agent.send_command(1)             # a UDP datagram to its ListenPort
    agent.stop()                      # SIGTERM, then the exit status
    fixture.relay.stop()

From the command line (the C++ tests use this form):
    AgentFixture.py masthead FOLDER GATHER_URL [ORGANIZATION]
        makes the PKI in FOLDER and signs FOLDER/actionsite.eml; prints its
        path, then the root certificate's path
    AgentFixture.py sign FOLDER NAME [SIGNER CHAIN]
        signs FOLDER/NAME.txt into NAME.eml, by default as the action
        site's owner (actionowner, chain actionreg.pem)
    AgentFixture.py signmasthead FOLDER NAME GATHER_URL VERSION SIGNER [HEADER_LINE]
        signs a masthead of that version (the agent reads 2) with one more
        header line, as SIGNER (actionowner or contentowner), into NAME.eml
    AgentFixture.py layout FOLDER ENGINE [DEBUG_DETAIL]
        lays out FOLDER (storage root, library folder with the engine, PKI,
        signed masthead on a registering relay, settings; debug detail 10
        unless given); prints the settings file's path, the masthead's path,
        the ListenPort and its own process id, then keeps the relay serving
        until it gets SIGTERM
    AgentFixture.py send PORT ID ARGUMENT1 [ARGUMENT2]
        sends one command datagram to 127.0.0.1:PORT
"""

import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time
import atexit
import itertools
import json

# Sequences differ between runs (a process started by the C++ tests sends
# one datagram each).
_sequences = itertools.count((os.getpid() << 8) & 0xFFFFFFFF or 1)

GATHER_URL = "http://relay.example.test:52311/cgi-bin/actionsite"
GLOBAL = "Software\\Klonda\\CorvaneClient\\GlobalOptions"
SETTINGS = "Software\\Klonda\\CorvaneClient\\Settings\\"
CLIENT = SETTINGS + "Client\\"

_CA_CONFIG = """[ ca ]
default_ca = CA_default
[ CA_default ]
dir = {dir}
database = $dir/index.txt
new_certs_dir = $dir/newcerts
certificate = $dir/cert.pem
private_key = $dir/key.pem
serial = $dir/serial
default_md = sha256
default_days = 3650
policy = policy_any
unique_subject = no
preserve = yes
[ policy_any ]
organizationName = optional
commonName = optional
name = optional
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
[ v3_ca ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ v3_owner ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,digitalSignature,keyCertSign,cRLSign
extendedKeyUsage = emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ v3_administrator ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
"""


def _openssl(folder, *arguments):
    result = subprocess.run(["openssl", *arguments], cwd=folder, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (arguments[0], result.stderr))


def _ca(folder, name, serial):
    ca = os.path.join(folder, name)
    os.makedirs(os.path.join(ca, "newcerts"), exist_ok=True)
    open(os.path.join(ca, "index.txt"), "w").close()
    with open(os.path.join(ca, "serial"), "w") as f:
        f.write("%02X\n" % serial)
    with open(os.path.join(ca, "ca.cnf"), "w") as f:
        f.write(_CA_CONFIG.format(dir=ca))
    return ca


def _issue(folder, parent, name, subject, extensions, serial):
    """NAME.key, NAME.pem and NAME.der, signed by the parent CA; NAME/ is a
    CA folder of its own for what it signs next."""
    _openssl(folder, "genrsa", "-out", name + ".key", "2048")
    _openssl(folder, "req", "-config", parent + "/ca.cnf", "-new", "-key", name + ".key", "-subj", subject,
             "-out", name + ".csr")
    with open(os.path.join(folder, parent, "serial"), "w") as f:
        f.write("%02X\n" % serial)
    _openssl(folder, "ca", "-batch", "-notext", "-preserveDN", "-config", parent + "/ca.cnf", "-extensions", extensions,
             "-in", name + ".csr", "-out", name + ".pem")
    _openssl(folder, "x509", "-in", name + ".pem", "-outform", "DER", "-out", name + ".der")
    ca = _ca(folder, name, 1)
    shutil.copy(os.path.join(folder, name + ".pem"), os.path.join(ca, "cert.pem"))
    shutil.copy(os.path.join(folder, name + ".key"), os.path.join(ca, "key.pem"))


def make_pki(folder, gather_url=GATHER_URL, organization="Action Org"):
    """Root, action registrar and owner in FOLDER (the owner's subject
    carries the gather URL's host as "Server:", the gather URL and the
    digest its file lists name, "Hash:sha1"), an administrator below the
    owner (a list signer of the action site; "administrator-chain.pem" is
    the chain beside it), and a content-site registrar and owner of the
    same gather URL."""
    os.makedirs(folder, exist_ok=True)
    ca = _ca(folder, "root", 1)
    _openssl(folder, "req", "-config", "root/ca.cnf", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
             "root/key.pem", "-subj", "/O=KLD Test/CN=Test Root", "-days", "7300", "-set_serial", "1", "-extensions",
             "v3_ca", "-out", "root/cert.pem")
    shutil.copy(os.path.join(ca, "cert.pem"), os.path.join(folder, "root.pem"))
    _openssl(folder, "x509", "-in", "root.pem", "-outform", "DER", "-out", "root.der")
    _issue(folder, "root", "actionreg", "/O=KLD Test/CN=DivadeVovo Registrar: Test", "v3_ca", 2)
    host = gather_url.split("//", 1)[-1].split("/", 1)[0].split(":", 1)[0]
    escaped = gather_url.replace("/", "\\/")
    _issue(folder, "actionreg", "actionowner",
           "/O=%s/CN=Action Owner/name=Server:%s/name=GatherURL:%s/name=Hash:sha1" % (organization, host, escaped),
           "v3_owner", 0x11)
    # No "Type:" name: an administrator.
    _issue(folder, "actionowner", "administrator", "/O=%s/CN=Site Administrator" % organization, "v3_administrator", 0x21)
    with open(os.path.join(folder, "administrator-chain.pem"), "w") as f:
        for name in ("actionowner.pem", "actionreg.pem"):
            with open(os.path.join(folder, name)) as part:
                f.write(part.read())
    # A content-site owner for the same site: what it signs is a masthead
    # of another kind than the action site's.
    _issue(folder, "root", "contentreg", "/O=KLD Test/CN=CorvaneSite Registrar: Test", "v3_ca", 3)
    _issue(folder, "contentreg", "contentowner",
           "/O=%s/CN=Content Owner/name=GatherURL:%s/name=Sitename:actionsite" % (organization, escaped), "v3_owner", 0x12)
    return os.path.join(folder, "root.der")


def masthead_text(gather_url=GATHER_URL, site_name="actionsite", organization="Action Org", extra_headers="", version=2,
                  operator_list=None):
    """An action-site masthead of the version the agent reads (2), with an
    "operator-list" part when one is given."""
    operators = "" if operator_list is None else "--P\r\nContent-ID: operator-list\r\n\r\n" + operator_list + "\r\n"
    return ("x-remedon-site-masthead-version: %d\r\n" % version +
            "x-remedon-site-gather-url: %s\r\nx-remedon-site-name: %s\r\norganization: %s\r\n%s"
            "Content-Type: multipart/related; type=\"Application/X-Remedon-Site-Masthead\"; boundary=\"P\"\r\n"
            "\r\n--P\r\n\r\nThe action site.\r\n%s--P--\r\n") % (gather_url, site_name, organization, extra_headers,
                                                                     operators)


def sign(folder, name, text, signer="actionowner", chain="actionreg.pem"):
    """Signs the text (S/MIME, SHA-1, the chain beside the signer) into
    FOLDER/NAME.eml with the PKI in FOLDER; returns the path."""
    with open(os.path.join(folder, name + ".txt"), "w", newline="") as f:
        f.write(text)
    _openssl(folder, "smime", "-sign", "-md", "sha1", "-signer", signer + ".pem", "-inkey", signer + ".key",
             "-certfile", chain, "-in", name + ".txt", "-out", name + ".eml")
    return os.path.join(folder, name + ".eml")


RELAY_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "network", "test",
                            "data", "TestRelay.py")
def registration_rule(listen_port, computer_id=5):
    """Registers the agent as that computer id; the reply also tells it the
    UDP port to listen on."""
    return {"match": "/cgi-bin/rovuvever/clientregister.exe?", "status": 200,
            "headers": ["x-klonda-tovicant-computerid: %d,7,%d" % (computer_id, listen_port)]}


class Relay:
    """The tests' rule-driven relay (network/test/data/TestRelay.py) on
    127.0.0.1, answering by the rules (see that script). The requests it saw
    are the lines of FOLDER/relay.log. With rules None it answers by the
    rules file given, which the caller may replace while it runs."""

    def __init__(self, folder, rules, rules_path=None):
        os.makedirs(folder, exist_ok=True)
        if rules is not None:
            rules_path = os.path.join(folder, "relay-rules.json")
            with open(rules_path, "w") as f:
                json.dump(rules, f)
        self.log = os.path.join(folder, "relay.log")
        self.process = subprocess.Popen([sys.executable, RELAY_SCRIPT, "127.0.0.1", "0", rules_path, self.log],
                                        stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        self.port = int(self.process.stdout.readline())
        atexit.register(self.stop)

    def url(self, path=""):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class AgentFixture:
    """A folder with root/, lib/, pki/, client.ini and debug.log."""

    def __init__(self, folder, engine=None, program=None, port=None):
        self.folder = os.path.abspath(folder)
        self.root = os.path.join(self.folder, "root")
        self.lib = os.path.join(self.folder, "lib")
        self.pki = os.path.join(self.folder, "pki")
        self.settings = os.path.join(self.folder, "client.ini")
        self.debug_file = os.path.join(self.folder, "debug.log")
        self.program = program or os.environ.get("KLDCLIENT")
        self.port = port or free_udp_port()
        self.masthead = None
        self.relay = None
        self.global_options = {}
        self.client_settings = {"_KLDClient_EMsg_Detail": "10", "_KLDClient_EMsg_File": self.debug_file}
        # Setting arrays ("CustomSites", "Administrators"): array -> {name: value}.
        self.setting_arrays = {}
        # A restart or shutdown only appends its word to the file "restarts".
        self.restart_recorder = os.path.join(self.folder, "restart-recorder")
        os.makedirs(self.folder, exist_ok=True)
        with open(self.restart_recorder, "w") as f:
            f.write("#!/bin/sh\necho \"$*\" >> '%s'\n" % os.path.join(self.folder, "restarts"))
        os.chmod(self.restart_recorder, 0o755)
        self.client_settings["_KLDClient_ActionManager_RestartCommand"] = self.restart_recorder + " restart"
        self.client_settings["_KLDClient_ActionManager_ShutdownCommand"] = self.restart_recorder + " shutdown"
        os.makedirs(self.root, exist_ok=True)
        os.makedirs(self.lib, exist_ok=True)
        if engine:
            shutil.copy(engine, os.path.join(self.lib, "libEngine.so"))

    def sign_masthead(self, gather_url=None, organization="Action Org", name="actionsite", operator_list=None):
        """Makes the PKI (once) and the signed masthead; names the PKI's root
        as the trust anchor. Without a gather URL, starts a Relay (kept in
        self.relay) that registers the agent, and the site is on it: a new
        agent reaches its loop only once it is registered."""
        if gather_url is None:
            if self.relay is None:
                self.relay = Relay(self.folder, [registration_rule(self.port)])
            gather_url = self.relay.url("/cgi-bin/actionsite")
        if not os.path.exists(os.path.join(self.pki, "root.der")):
            make_pki(self.pki, gather_url, organization)
        self.global_options["RootCertificateFile"] = os.path.join(self.pki, "root.der")
        self.masthead = sign(self.pki, name, masthead_text(gather_url, "actionsite", organization,
                                                           operator_list=operator_list))
        return self.masthead

    def write_settings(self):
        lines = ["[%s]" % GLOBAL, "StoragePath = " + self.root, "LibPath = " + self.lib, "ListenPort = %d" % self.port]
        lines += ["%s = %s" % item for item in self.global_options.items()]
        for name, value in self.client_settings.items():
            lines += ["[%s%s]" % (CLIENT, name), "value = " + value]
        for array, values in self.setting_arrays.items():
            for name, value in values.items():
                lines += ["[%s%s\\%s]" % (SETTINGS, array, name), "value = " + value]
        with open(self.settings, "w") as f:
            f.write("\n".join(lines) + "\n")

    def start(self, arguments=("-noservice",), fresh_settings=True, environment_extra=None, prefix=()):
        """Starts the agent with an empty debug file of its own; the
        settings file is written anew unless fresh_settings is false (a
        restart on what the agent stored there). environment_extra adds
        variables (a preloaded library, say); prefix is a command the agent
        runs under (valgrind, say)."""
        if fresh_settings or not os.path.exists(self.settings):
            self.write_settings()
        open(self.debug_file, "w").close()
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("KLDClientConfigPath", "KLDClientActionMastheadPath", "KLDRelayConfigPath")}
        environment["KLDClientConfigPath"] = self.settings
        if self.masthead:
            environment["KLDClientActionMastheadPath"] = self.masthead
        environment.update(environment_extra or {})
        stderr = open(os.path.join(self.folder, "stderr.txt"), "ab")
        process = subprocess.Popen([*prefix, self.program, *arguments], env=environment, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=stderr)
        stderr.close()
        # An agent left running when the caller ends is ended with it.
        atexit.register(lambda: process.poll() is None and (process.kill(), process.wait()))
        return RunningAgent(self, process)


class RunningAgent:
    def __init__(self, fixture, process):
        self.fixture = fixture
        self.process = process

    def debug_lines(self):
        try:
            with open(self.fixture.debug_file, errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_for(self, text, timeout=120):
        """True once a debug line holds the text; False when the agent ended
        or the time ran out first."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if any(text in line for line in self.debug_lines()):
                return True
            if self.process.poll() is not None:
                return any(text in line for line in self.debug_lines())
            time.sleep(0.05)
        return False

    def send_command(self, command, argument1=0, argument2=None):
        send_datagram(self.fixture.port, command, argument1, argument2)

    def stop(self, timeout=120):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        return self.process.wait(timeout)


def send_datagram(port, command, argument1=0, argument2=None, sequence=None):
    """A command datagram to 127.0.0.1:PORT: "KLD10", the sequence, the id
    and argument 1 (32 bits each, network order), "DONE"; with argument 2
    the long form "KLD11" carries it too. The agent drops a sequence it saw
    lately, so each datagram needs one of its own."""
    if sequence is None:
        sequence = next(_sequences)
    if argument2 is None:
        datagram = b"KLD10" + struct.pack("!III", sequence, command, argument1) + b"DONE"
    else:
        datagram = b"KLD11" + struct.pack("!IIII", sequence, command, argument1, argument2) + b"DONE"
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(datagram, ("127.0.0.1", port))


def layout_fixture(arguments):
    """The fixture of a layout command's FOLDER ENGINE [DEBUG_DETAIL]."""
    fixture = AgentFixture(arguments[0], engine=arguments[1])
    if len(arguments) > 2:
        fixture.client_settings["_KLDClient_EMsg_Detail"] = arguments[2]
    return fixture


def serve_layout(fixture, relay):
    """Writes the settings, prints the settings file's path, the masthead's
    path, the ListenPort and this process's id, then keeps the relay
    serving until this process gets SIGTERM."""
    fixture.write_settings()
    print(fixture.settings)
    print(fixture.masthead)
    print(fixture.port)
    print(os.getpid(), flush=True)
    signal.signal(signal.SIGTERM, lambda *_: (relay.stop(), sys.exit(0)))
    while True:
        signal.pause()


def main(argv):
    if len(argv) >= 3 and argv[0] == "masthead":
        folder, gather_url = argv[1], argv[2]
        organization = argv[3] if len(argv) > 3 else "Action Org"
        root = make_pki(folder, gather_url, organization)
        print(sign(folder, "actionsite", masthead_text(gather_url, "actionsite", organization)))
        print(root)
        return 0
    if len(argv) in (3, 5) and argv[0] == "sign":
        folder, name = argv[1], argv[2]
        signer = argv[3:] or ["actionowner", "actionreg.pem"]
        with open(os.path.join(folder, name + ".txt"), newline="") as f:
            print(sign(folder, name, f.read(), *signer))
        return 0
    if len(argv) in (6, 7) and argv[0] == "signmasthead":
        folder, name, gather_url, version, signer = argv[1], argv[2], argv[3], int(argv[4]), argv[5]
        extra = argv[6] + "\r\n" if len(argv) > 6 else ""
        chain = "contentreg.pem" if signer == "contentowner" else "actionreg.pem"
        print(sign(folder, name, masthead_text(gather_url, extra_headers=extra, version=version), signer, chain))
        return 0
    if len(argv) in (3, 4) and argv[0] == "layout":
        fixture = layout_fixture(argv[1:])
        fixture.sign_masthead()
        serve_layout(fixture, fixture.relay)
    if len(argv) in (4, 5) and argv[0] == "send":
        numbers = [int(a) for a in argv[1:]]
        send_datagram(numbers[0], numbers[1], numbers[2], numbers[3] if len(numbers) > 3 else None)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
