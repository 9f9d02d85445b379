#!/bin/sh
# Runs its arguments in the network namespace it was started in (unshare -n) after giving that namespace loopback
# and an "eth0" that holds a private address and the default route, so the machine's preferred LAN address is
# 10.99.0.2. A dummy device where the kernel has the driver, else one end of a veth pair whose other end stays here.
set -e
ip link set lo up
ip link add eth0 type dummy 2>/dev/null || ip link add eth0 type veth peer name eth0-peer
if ip link show eth0-peer >/dev/null 2>&1; then ip link set eth0-peer up; fi
ip addr add 10.99.0.2/24 dev eth0
ip link set eth0 up
ip route add default via 10.99.0.1 dev eth0
exec "$@"
