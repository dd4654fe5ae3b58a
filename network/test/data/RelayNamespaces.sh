#!/usr/bin/env bash
# Runs the relay-namespace tests of a test program (the cases of one suite,
# RelayNamespaceTest unless named) inside network namespaces of their own: a client (this namespace), two routers and relays
# 0, 1 and 2 routers away, over veth pairs.
#
#   client 198.51.100.1 --- 198.51.100.2 r1 203.0.113.1 --- 203.0.113.2 r2
#       203.0.113.65 --- 203.0.113.66 relay2;  r2: 203.0.113.128/26 unreachable
#
# Usage: RelayNamespaces.sh TEST-PROGRAM [SUITE]. Exits 77 (skipped) where user and
# network namespaces cannot be made. Nothing outside the namespaces changes.
set -euo pipefail

program=$1
suite=${2:-RelayNamespaceTest}
if [[ "${3:-}" != inside ]]; then
  if ! unshare --user --map-root-user --net --mount true 2>/dev/null; then
    echo "user and network namespaces are not available here" >&2
    exit 77
  fi
  exec unshare --user --map-root-user --net --mount bash "$0" "$program" "$suite" inside
fi

# Private /run and /etc/hosts, seen by nobody outside this mount namespace.
mount -t tmpfs tmpfs /run
mkdir -p /run/netns
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Relay targets are absolute names: the resolver meets them with their
# final dot, as a DNS server would.
printf '127.0.0.1 localhost\n203.0.113.66 relay2.example relay2.example.\n203.0.113.2 relay1.example.\n' >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts

ip link set lo up
for ns in r1 r2 relay2; do
  ip netns add $ns
  ip -n $ns link set lo up
done
ip link add c0 type veth peer name r1a netns r1
ip addr add 198.51.100.1/24 dev c0
ip link set c0 up
ip -n r1 addr add 198.51.100.2/24 dev r1a
ip -n r1 link set r1a up
ip -n r1 link add r1b type veth peer name r2a netns r2
ip -n r1 addr add 203.0.113.1/26 dev r1b
ip -n r1 link set r1b up
ip -n r2 addr add 203.0.113.2/26 dev r2a
ip -n r2 link set r2a up
ip -n r2 link add r2b type veth peer name x0 netns relay2
ip -n r2 addr add 203.0.113.65/26 dev r2b
ip -n r2 link set r2b up
ip -n relay2 addr add 203.0.113.66/26 dev x0
ip -n relay2 link set x0 up
ip route add 203.0.113.0/24 via 198.51.100.2
ip -n r1 route add 203.0.113.64/26 via 203.0.113.2
ip -n r1 route add 203.0.113.128/26 via 203.0.113.2
ip -n r2 route add default via 203.0.113.1
ip -n r2 route add unreachable 203.0.113.128/26
ip -n relay2 route add default via 203.0.113.65
for router in r1 r2; do
  ip netns exec $router sysctl -qw net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0
done

export KLD_RELAY_NAMESPACES=1
"$program" --gtest_filter="$suite.*:-$suite.WithoutRawSockets*"
KLD_NO_NET_RAW=1 setpriv --bounding-set=-net_raw --inh-caps=-net_raw \
  "$program" --gtest_filter="$suite.WithoutRawSockets*"
