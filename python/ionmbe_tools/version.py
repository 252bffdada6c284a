"""The version of ionmbe and its tools, one for the whole project: the
VERSION of project(ionmbe ...) in the top CMakeLists.txt, which refuses to
configure when this file says otherwise."""

VERSION = "1.0.0"
