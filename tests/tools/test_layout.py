"""The layout of the tools' package: its modules import each other along
its layers only (a module imports none of a higher layer and none of its
own layer that imports it back), and the modules of the runner and of
ionmbe-prepare stay within about 500 lines."""
import ast
import os
import unittest

from tools_module import ROOT

PACKAGE = os.path.join(ROOT, "python", "ionmbe_tools")
# The layers of the modules that run the jobs, lowest first; a module may
# import those of lower layers (and console, program, version, below all).
RUNNER_LAYERS = [
    ["version", "console", "program"],
    ["lock", "jobfile", "cost", "outdata", "plan"],
    ["logs"],
    ["joblist"],
    ["isolated", "selfenergy", "pool", "directories", "engines", "engines.psi4", "slurm"],
    ["runner", "batch"],
    ["run", "status"],
    ["submit"],
    ["commands", "commands.jobs", "commands.psi4", "commands.submit"],
]
# Those of ionmbe-prepare, over the lowest ones: the libraries and inputs of
# the cut, the other engines' systems read into the same topology and frames
# (never importing the cut that reads them), the cut, the command.
PREPARE_LAYERS = [
    ["settings", "frames", "publish", "cut.libraries"],
    ["cut.inputs", "cut.settings", "cut.residues", "systems.formats"],
    ["systems.structures", "cut.trajectory", "cut.choose", "cut.writers", "cut.ionmbe"],
    ["systems.charmm", "systems.gromacs", "systems.openmm_system", "cut.summary"],
    ["systems"],
    ["cut.system", "cut.cluster"],
    ["cut.frames"],
    ["prepare"],
]
LAYERS = RUNNER_LAYERS + PREPARE_LAYERS
MOST_LINES = 520


def modules() -> dict[str, str]:
    """{dotted name within the package: path} of every module."""
    found = {}
    for folder, _, names in os.walk(PACKAGE):
        for name in names:
            if name.endswith(".py"):
                path = os.path.join(folder, name)
                parts = os.path.relpath(path, PACKAGE)[:-3].split(os.sep)
                found[".".join(p for p in parts if p != "__init__") or "__init__"] = path
    return found


def imports(name: str, path: str, known: set[str]) -> set[str]:
    """The package's modules that the module name imports."""
    with open(path) as f:
        tree = ast.parse(f.read())
    package = name.split(".")[:-1] if not path.endswith("__init__.py") else name.split(".")
    out = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom) and node.level:
            base = package[: len(package) - node.level + 1] if node.level > 1 else package
            stem = ".".join(base + ([node.module] if node.module else []))
            for alias in node.names:
                candidate = f"{stem}.{alias.name}" if stem else alias.name
                out.add(candidate if candidate in known else stem)
        elif isinstance(node, ast.ImportFrom) and (node.module or "").startswith("ionmbe_tools"):
            out.add(node.module.removeprefix("ionmbe_tools").lstrip(".") or "__init__")
    return {m for m in out if m in known and m != name}


class Layout(unittest.TestCase):
    def setUp(self):
        self.modules = modules()
        known = set(self.modules)
        self.graph = {name: imports(name, path, known) for name, path in self.modules.items()}

    def test_no_import_circle_from_the_layered_modules(self):
        state: dict[str, int] = {}

        def visit(name, trail):
            if state.get(name) == 1:
                self.fail("import circle: " + " -> ".join(trail[trail.index(name) :] + [name]))
            if state.get(name) == 2:
                return
            state[name] = 1
            for other in sorted(self.graph[name]):
                visit(other, trail + [name])
            state[name] = 2

        for name in sorted(n for names in LAYERS for n in names):
            visit(name, [])

    def test_imports_go_down_the_layers(self):
        layer = {name: n for n, names in enumerate(LAYERS) for name in names}
        for name in layer:
            with self.subTest(module=name):
                self.assertIn(name, self.graph)
                higher = [m for m in self.graph[name] if m in layer and layer[m] > layer[name]]
                self.assertEqual(higher, [], f"{name} imports a module of a higher layer")

    def test_the_layered_modules_are_short(self):
        for name in (n for names in LAYERS for n in names):
            with open(self.modules[name]) as f:
                lines = sum(1 for _ in f)
            with self.subTest(module=name):
                self.assertLessEqual(lines, MOST_LINES)


if __name__ == "__main__":
    unittest.main()
