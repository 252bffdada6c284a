"""ionmbe's fingerprint.dat against Python's hashlib: on every bundled
example, one line, the SHA-256 over each input (ionic_min.pdb, ionic.prmtop,
ionic.inpcrd, in this order) as its size in bytes in decimal digits, a line
feed and its bytes.

ionmbe is taken from $IONMBE (default: build/ionmbe); without it the tests
are skipped."""
import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest

from tools_module import EXAMPLES, INPUTS, IONMBE


def fingerprint(directory: str) -> str:
    """The inputs, then the settings file when there is one."""
    digest = hashlib.sha256()
    for name in INPUTS + ("ionmbe.cfg",):
        if name == "ionmbe.cfg" and not os.path.exists(os.path.join(directory, name)):
            continue
        with open(os.path.join(directory, name), "rb") as f:
            data = f.read()
        digest.update(b"%d\n" % len(data))
        digest.update(data)
    return digest.hexdigest()


class Fingerprint(unittest.TestCase):
    def setUp(self):
        if not os.access(IONMBE, os.X_OK):
            self.skipTest(f"no ionmbe at {IONMBE}")
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def run_ionmbe(self, directory: str) -> subprocess.CompletedProcess:
        return subprocess.run([IONMBE], cwd=directory, capture_output=True, text=True, timeout=120)

    def test_every_example_agrees_with_hashlib(self):
        examples = sorted(n for n in os.listdir(EXAMPLES) if os.path.isdir(os.path.join(EXAMPLES, n)))
        self.assertIn("kf-water", examples)
        for example in examples:
            with self.subTest(example=example):
                directory = os.path.join(self.dir, example)
                shutil.copytree(os.path.join(EXAMPLES, example), directory)
                first = self.run_ionmbe(directory)
                self.assertIn("ion001.log: job output not found", first.stderr)  # a first run
                with open(os.path.join(directory, "fingerprint.dat"), "rb") as f:
                    written = f.read()
                self.assertEqual(written, fingerprint(directory).encode() + b"\n")

    def assert_changed_by(self, name: str, mode: str, text: str) -> None:
        """Writing `text` to input `name` (mode "a" or "w") changes the
        fingerprint, and the new one is hashlib's over the new bytes."""
        directory = os.path.join(self.dir, "kf-water")
        shutil.copytree(os.path.join(EXAMPLES, "kf-water"), directory)
        self.run_ionmbe(directory)
        with open(os.path.join(directory, "fingerprint.dat")) as f:
            before = f.read()
        with open(os.path.join(directory, name), mode) as f:
            f.write(text)
        self.run_ionmbe(directory)
        with open(os.path.join(directory, "fingerprint.dat")) as f:
            after = f.read()
        self.assertNotEqual(after, before)
        self.assertEqual(after, fingerprint(directory) + "\n")

    def test_a_changed_input_changes_the_fingerprint(self):
        self.assert_changed_by("ionic.inpcrd", "a", "\n")  # one byte more, not read by ionmbe

    def test_the_settings_file_joins_the_fingerprint(self):
        # The defaults written out: the same jobs, but other inputs.
        self.assert_changed_by("ionmbe.cfg", "w", "pair_cutoff = 6.0\n")


if __name__ == "__main__":
    unittest.main()
