#!/usr/bin/env bash
# CI: the multi-node Slurm tests (tests/runner/slurm_cluster.py) stop every
# daemon and delete every network namespace they make, also when a test
# fails; this step fails when one was left behind, and names it.
set -euo pipefail
left=$(ip netns list 2>/dev/null | grep -E '^ionmbe[0-9]+-' || true)
daemons=$(pgrep -a -f 'slurmd -D -f .*/slurm.conf -N node[0-9]|munged -F --socket=.*/munge/munge.socket' || true)
if [ -n "$left$daemons" ]; then
    echo "left behind by the cluster tests:" >&2
    printf '%s\n' "$left" "$daemons" >&2
    exit 1
fi
echo "cluster tests: no namespace or daemon left behind"
