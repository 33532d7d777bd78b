"""The unit's network interfaces file (ifupdown style): one interface's stanzas, options and start mark.

    auto eth0
    iface eth0 inet static
            address 192.168.0.1
            netmask 255.255.0.0
            hwaddress ether 02:5C:3A:6B:1E:40

    iface eth0 inet6 static
            address fd00::1
            netmask 64

A stanza with a "gateway" also names its default route's "metric" (ifupdown adds the route with it).

Option lines are the indented lines that follow an "iface" line; a blank or unindented line ends them. An
interface is started at boot ("admin" enabled) when an "auto" (or "allow-hotplug") line names it.
"""
import re

from common import write_atomic

START_WORDS = ("auto", "allow-auto", "allow-hotplug")


def gateway_metric(ifname):
    """The metric of a port's default route: each port its own (eth<n>: n + 1, the management port's first), so
    that a gateway on every port fits the routing table at once. The kernel keeps one default route per metric:
    two ports' gateways of the same metric cannot both be there."""
    m = re.fullmatch(r"eth([0-9]+)", ifname)
    return str(int(m.group(1)) + 1) if m else "1"


class Interfaces:
    def __init__(self, path):
        self.path = path
        try:
            with open(path) as f:
                self.lines = f.read().splitlines()
        except FileNotFoundError:
            self.lines = []

    def save(self):
        write_atomic(self.path, "\n".join(self.lines) + "\n")

    def _stanza(self, ifname, family):
        for i, line in enumerate(self.lines):
            words = line.split()
            if len(words) >= 4 and words[0] == "iface" and words[1] == ifname and words[2] == family:
                return i
        return None

    def _ensure_stanza(self, ifname, family):
        i = self._stanza(ifname, family)
        if i is None:
            if self.lines and self.lines[-1].strip():
                self.lines.append("")
            self.lines.append(f"iface {ifname} {family} static")
            i = len(self.lines) - 1
        return i

    def _options_end(self, i):
        j = i + 1
        while j < len(self.lines) and self.lines[j][:1] in (" ", "\t") and self.lines[j].strip():
            j += 1
        return j

    def method(self, ifname, family):
        i = self._stanza(ifname, family)
        return None if i is None else self.lines[i].split()[3]

    def set_method(self, ifname, family, method):
        i = self._ensure_stanza(ifname, family)
        words = self.lines[i].split()
        words[3] = method
        self.lines[i] = " ".join(words)

    def option(self, ifname, family, name):
        """An option's value (the words after its name); None when it is not set."""
        i = self._stanza(ifname, family)
        if i is None:
            return None
        for line in self.lines[i + 1:self._options_end(i)]:
            words = line.split()
            if words[0] == name:
                return " ".join(words[1:])
        return None

    def set_option(self, ifname, family, name, value):
        """Sets an option, indented like the stanza's other options; None removes it."""
        i = self._ensure_stanza(ifname, family)
        end = self._options_end(i)
        indent = "\t"
        for j in range(i + 1, end):
            line = self.lines[j]
            indent = line[:len(line) - len(line.lstrip())]
            if line.split()[0] == name:
                if value is None:
                    del self.lines[j]
                else:
                    self.lines[j] = f"{indent}{name} {value}"
                return
        if value is not None:
            self.lines.insert(end, f"{indent}{name} {value}")

    def started(self, ifname):
        return any(line.split()[0] in START_WORDS and ifname in line.split()[1:]
                   for line in self.lines if line.strip())

    def set_started(self, ifname, on):
        if on:
            if not self.started(ifname):
                first = next((i for i, line in enumerate(self.lines)
                              if line.split()[:2] == ["iface", ifname]), len(self.lines))
                self.lines.insert(first, f"auto {ifname}")
            return
        kept = []
        for line in self.lines:
            words = line.split()
            if words and words[0] in START_WORDS and ifname in words[1:]:
                words = [w for w in words if w != ifname]
                if len(words) == 1:
                    continue
                line = " ".join(words)
            kept.append(line)
        self.lines = kept
