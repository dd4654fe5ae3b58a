#!/usr/bin/env python3
"""check-layers on a small tree with one arrow of each kind that climbs, and
on the project's own tree."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check-layers")
FOLDERS = ["foundation", "network", "messages", "agent/core", "sites", "evaluation", "reporting", "actions",
           "agent/frame", "engine", "agentui", "querio"]

TREE = {
    "foundation/h/Base.h": "",
    "network/h/Net.h": '#include "Base.h"\n',
    "messages/h/Mime.h": "",
    "sites/h/Site.h": '#include "Net.h"\n#include <vector>\n#include "Mime.h"\n',
    "actions/h/Action.h": "",
    "actions/h/Base.h": "",
    "agentui/h/Dialog.h": "",
    "querio/c/Ask.cpp": '#include "Action.h"\n#include "Dialog.h"\n',
    "sites/c/Site.cpp": '#include "Site.h"\n#include "Action.h"\n#include "Local.h"\n',
    "sites/c/Local.h": "",
    "network/c/Net.cpp": '#  include "Site.h"\n#include "Mime.h"\n',
    "network/test/NetTest.cpp": '#include "Action.h"\n',
    "network/CMakeLists.txt": "kld_subsystem(network DEPENDS foundation sites)\nkld_subsystem_tests(network DEPENDS actions)\n",
    "sites/CMakeLists.txt": "kld_subsystem(sites DEPENDS foundation messages network)\n"
                            "target_include_directories(sites PUBLIC ${PROJECT_SOURCE_DIR}/actions/h)\n"
                            "target_include_directories(sites PRIVATE ${PROJECT_SOURCE_DIR}/agent/core/h)\n",
}

EXPECTED = [
    "network/c/Net.cpp includes Site.h of sites",
    "network/c/Net.cpp includes Mime.h of messages",
    "sites/c/Site.cpp includes Action.h of actions",
    "querio/c/Ask.cpp includes Dialog.h of agentui",
    "network/CMakeLists.txt: network links sites",
    "sites/CMakeLists.txt: sites takes the headers of actions",
    "Base.h is a header of actions, foundation",
    "check-layers: 7 place(s) break the layers",
]


class CheckLayersTest(unittest.TestCase):
    def run_check(self, root):
        return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)

    def test_each_climbing_arrow_is_named_once(self):
        with tempfile.TemporaryDirectory() as root:
            for folder in FOLDERS:
                os.makedirs(os.path.join(root, folder), exist_ok=True)
            for path, text in TREE.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as out:
                    out.write(text)
            result = self.run_check(root)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(sorted(result.stdout.splitlines()), sorted(EXPECTED))

    def test_a_missing_layer_folder_is_named(self):
        with tempfile.TemporaryDirectory() as root:
            for folder in FOLDERS:
                if folder != "agent/frame":
                    os.makedirs(os.path.join(root, folder))
            result = self.run_check(root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("agent/frame: no such folder", result.stdout.splitlines())

    def test_the_projects_tree_goes_down_the_layers(self):
        result = self.run_check(os.path.join(HERE, ".."))
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
