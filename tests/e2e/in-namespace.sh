#!/usr/bin/env bash
# The first process inside the suite's namespaces (started by run-e2e.sh):
#   in-namespace.sh PRIVATE-TMP(1|0) node ARGUMENTS...
# It stays the namespace's first process (not exec) so that it reaps orphans;
# when it ends, the kernel ends every process left in the namespace.
set -eu
ip link set lo up
if [ "$1" = 1 ]; then
  mount -t tmpfs -o mode=1777 tmpfs /tmp
fi
shift
status=0
"$@" || status=$?
exit "$status"
