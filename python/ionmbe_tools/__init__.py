"""ionmbe's tools: the commands around the program ionmbe and what they
share, one module per topic. docs/development.md gives the table of the
modules and their layers; tests/tools/test_layout.py holds the package to
it (no import circle, no import from a lower layer to a higher one).

The commands are the files of a few lines beside this package (python/ in
the source tree), each calling main() of its module; pyproject.toml's
[project.scripts] declares them.
"""
