#!/bin/sh
# Runs a test with a small disk of its own that the test can fill or make read-only
# and then give back: a tmpfs mounted in a mount namespace of its own, so that nothing
# outside sees it and it goes when the test ends.
#
# The test gives its orders through files, since a Windows test under Wine cannot
# mount: it writes "N VERB" into QM_FAULT_ROOT/orders/order.new and renames it to
# order; this script does VERB and writes "N ok" (or "N failed: why") into
# orders/done. VERB is one of
#   fill       fill the disk (a filler file as large as the room left)
#   free       remove the filler
#   read-only  remount the disk read-only (refused while a file on it stays open to write)
#   writable   remount it read-write
# The disk is QM_FAULT_ROOT/disk. With --drive Z:, QM_FAULT_ROOT is given as Wine's
# drive Z: shows it, for a Windows test.
#
# Where no mount namespace can be made (not root), the command runs without a disk:
# QM_FAULT_ROOT stays unset and the test skips the cases that need one.
# Usage: fault_disk.sh [--drive LETTER:] COMMAND [ARGUMENT...]
set -eu
drive=
if [ "${1:-}" = --drive ]; then
  drive=$2
  shift 2
fi

if [ -z "${QM_FAULT_NAMESPACE:-}" ]; then
  if [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
    QM_FAULT_NAMESPACE=1 exec unshare --mount --propagation private "$0" ${drive:+--drive "$drive"} "$@"
  fi
  exec "$@"
fi
unset QM_FAULT_NAMESPACE

root=$(mktemp -d /tmp/qm-fault-disk.XXXXXX)
disk=$root/disk
orders=$root/orders
mkdir "$disk" "$orders"
# Room for the program's data folder and a little more: filling it costs nothing.
if ! mount -t tmpfs -o size=16m,mode=0755 qm-fault-disk "$disk"; then
  rm -rf "$root"
  exec "$@"
fi

# A file just closed may still be open for a moment (Wine's server closes the files of
# a program that was killed after it has gone), so a busy disk is tried again, for
# a bounded time; what still holds it is told.
read_only() {
  tries=0
  until mount -o remount,ro "$disk" 2>/dev/null; do
    tries=$((tries + 1))
    if [ $tries -ge 200 ]; then
      echo "the disk stays busy; open on it:"
      for fd in /proc/[0-9]*/fd/*; do
        target=$(readlink "$fd" 2>/dev/null) || continue
        case $target in "$disk"/*) echo "$fd: $target" ;; esac
      done
      return 1
    fi
    sleep 0.05
  done
}

obey() {
  while :; do
    if [ -f "$orders/order" ]; then
      read -r number verb <"$orders/order" || true
      rm -f "$orders/order"
      why=
      case $verb in
        fill) cat /dev/zero >"$disk/filler" 2>/dev/null || true ;;
        free) rm -f "$disk/filler" ;;
        read-only) why=$(read_only) || true ;;
        writable) why=$(mount -o remount,rw "$disk" 2>&1) || why=${why:-refused} ;;
        *) why="unknown order $verb" ;;
      esac
      if [ -n "$why" ]; then
        echo "$number failed: $why" >"$orders/done.new"
      else
        echo "$number ok" >"$orders/done.new"
      fi
      mv -f "$orders/done.new" "$orders/done"
    fi
    sleep 0.02
  done
}
obey &
watcher=$!

status=0
QM_FAULT_ROOT=$drive$root "$@" || status=$?
kill "$watcher" 2>/dev/null || true
wait "$watcher" 2>/dev/null || true
umount -l "$disk" 2>/dev/null || true
rm -rf "$root"
exit $status
