"""Loads tools/ionmbe-psi4 (a script without .py suffix) as a module."""
import importlib.machinery
import importlib.util
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUNNER = os.path.join(ROOT, "tools", "ionmbe-psi4")
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


def load():
    if "ionmbe_psi4" not in sys.modules:
        loader = importlib.machinery.SourceFileLoader("ionmbe_psi4", RUNNER)
        module = importlib.util.module_from_spec(importlib.util.spec_from_loader("ionmbe_psi4", loader))
        sys.modules["ionmbe_psi4"] = module   # workers unpickle jobs by this name
        loader.exec_module(module)
    return sys.modules["ionmbe_psi4"]
