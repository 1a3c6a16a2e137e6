#!/bin/sh
# Runs a command in a network namespace of its own with its loopback up, so the
# program it starts has port 5000 (and every other port) to itself and tests that
# start the program can run side by side. Root makes the namespace directly;
# anyone else through a user namespace of their own, where the kernel allows it.
# Usage: isolated.sh COMMAND [ARGUMENT...]
set -eu
if [ "$(id -u)" -eq 0 ]; then
  mapping=
else
  mapping=--map-root-user
fi
exec unshare $mapping --net sh -c 'ip link set lo up && exec "$@"' isolated "$@"
