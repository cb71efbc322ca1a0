#!/bin/sh
# Runs a test program in namespaces of its own, so that nothing else on the
# machine can disturb it:
#   net  a network with only its own loopback: the fixed ports the test binds
#        are free whatever else runs here, and nobody else's datagrams reach them
#   pid  a process table of its own: no other process of the test's uid exists
#        for it (a check for a running program finds only the test's own)
# Without the right to make them (not root) the test runs as it is, and says so.
#   isolated_run.sh net|pid|net,pid program [args...]
set -eu
kinds=$1
shift
opts=""
case ",$kinds," in *,net,*) opts="$opts --net" ;; esac
# The test runs as a child of a shell, not as the namespace's init: an init
# ignores signals it has no handler for, which tests of signals rely on.
case ",$kinds," in *,pid,*) opts="$opts --pid --fork --kill-child --mount-proc" ;; esac
# shellcheck disable=SC2086
if unshare $opts true 2>/dev/null; then
  # shellcheck disable=SC2016,SC2086
  exec unshare $opts -- /bin/sh -c '
    case ",$0," in *,net,*) ip link set lo up ;; esac
    "$@" &
    child=$!
    trap "kill -TERM $child 2>/dev/null" TERM INT
    wait $child' "$kinds" "$@"
fi
echo "isolated_run.sh: no private $kinds namespace here (not root?); the test shares the machine's" >&2
exec "$@"
