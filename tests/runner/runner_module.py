"""Loads tools/ionmbe-psi4 and tools/ionmbe-submit (scripts without .py
suffix) as modules."""
import importlib.machinery
import importlib.util
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUNNER = os.path.join(ROOT, "tools", "ionmbe-psi4")
SUBMIT = os.path.join(ROOT, "tools", "ionmbe-submit")
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


def _load(name, path):
    if name not in sys.modules:
        loader = importlib.machinery.SourceFileLoader(name, path)
        module = importlib.util.module_from_spec(importlib.util.spec_from_loader(name, loader))
        sys.modules[name] = module   # workers unpickle jobs by this name
        loader.exec_module(module)
    return sys.modules[name]


def load():
    return _load("ionmbe_psi4", RUNNER)


def load_submit():
    return _load("ionmbe_submit", SUBMIT)
