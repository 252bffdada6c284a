#!/usr/bin/python3
"""ionmbe_jobs.py: see ionmbe_tools/jobs.py."""
import sys

from ionmbe_tools.jobs import main

if __name__ == "__main__":
    sys.exit(main())
