#!/usr/bin/env bash
# CI: the Slurm tests (test_slurm, and test_cluster with
# tests/support/ionmbe_testkit/slurm_cluster.py) stop every daemon and delete every network
# namespace they make, also when a test fails; this step fails when one was
# left behind, and names it.
set -euo pipefail
left=$(ip netns list 2>/dev/null | grep -E '^ionmbe[0-9]+-' || true)
# The daemons of test_cluster and test_slurm, by the command lines they start them with.
daemons=$(pgrep -a -f '(slurmctld|slurmd) -D -f .*/slurm\.conf|munged -F' || true)
if [ -n "$left$daemons" ]; then
    echo "left behind by the cluster tests:" >&2
    printf '%s\n' "$left" "$daemons" >&2
    exit 1
fi
echo "cluster tests: no namespace or daemon left behind"
