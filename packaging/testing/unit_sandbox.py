#!/usr/bin/python3
"""Runs a program under the seccomp part of a systemd unit's sandbox.

    unit_sandbox.py UNIT PROGRAM [ARGUMENT...]

Where systemd itself cannot run the unit (no systemd as PID 1), this gives the
package checks the sandbox options that could break the program at run time,
built as systemd builds them and from systemd's own lists of system calls
(systemd-analyze syscall-filter):

- SystemCallFilter= (allow-lists and ~deny-lists, groups expanded), with
  SystemCallErrorNumber= for every call outside it;
- RestrictAddressFamilies= (an allow-list): socket() of any other family
  fails with EAFNOSUPPORT;
- MemoryDenyWriteExecute=yes: mmap/mprotect asking for memory that is both
  writable and executable fail with EPERM;
- NoNewPrivileges=yes, which seccomp needs anyway.

Each option is a filter of its own, stacked, so the strictest answer wins, as
with systemd. The file-system options (ProtectSystem= and the like) are not
emulated. Then the program replaces this process.
"""
import errno
import mmap
import os
import re
import socket
import subprocess
import sys

import seccomp

# The highest address family number the kernel knows, plus one (AF_MAX).
AF_MAX = 46


def unit_settings(path):
    """The [Service] settings of the unit: name -> list of values, in order."""
    settings = {}
    section = None
    with open(path, encoding="utf-8") as unit:
        for line in unit:
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("["):
                section = line
                continue
            if section == "[Service]" and "=" in line:
                name, value = line.split("=", 1)
                settings.setdefault(name.strip(), []).append(value.strip())
    return settings


def syscall_groups():
    """systemd's groups: "@name" -> the names listed in it (calls and groups)."""
    text = subprocess.run(["systemd-analyze", "syscall-filter"], check=True,
                          capture_output=True, text=True).stdout
    groups, current = {}, None
    for line in text.splitlines():
        if line.startswith("@"):
            current = groups.setdefault(line.strip(), [])
        elif current is not None and line.strip() and not line.strip().startswith("#"):
            current.append(line.strip())
    return groups


def expand(names, groups, seen=None):
    seen = set() if seen is None else seen
    calls = set()
    for name in names:
        if name.startswith("@"):
            if name not in seen:
                seen.add(name)
                calls |= expand(groups.get(name, []), groups, seen)
        else:
            calls.add(name)
    return calls


def allowed_calls(filters, groups):
    """The calls that the unit's SystemCallFilter= lines leave allowed."""
    allowed = None
    for line in filters:
        deny = line.startswith("~")
        calls = expand(line.lstrip("~").split(), groups)
        if deny:
            allowed = (allowed if allowed is not None else set()) - calls
        else:
            allowed = (allowed or set()) | calls
    return allowed


def add_rule(filter_, action, call, *conditions):
    try:
        filter_.add_rule(action, call, *conditions)
    except (RuntimeError, ValueError, OSError):
        pass  # a call this architecture or this libseccomp does not know


def call_filter(settings, groups):
    filters = settings.get("SystemCallFilter", [])
    if not filters:
        return None
    number = settings.get("SystemCallErrorNumber", ["EPERM"])[-1]
    error = getattr(errno, number)
    result = seccomp.SyscallFilter(defaction=seccomp.ERRNO(error))
    for call in sorted(allowed_calls(filters, groups)):
        add_rule(result, seccomp.ALLOW, call)
    return result


def family_filter(settings):
    lines = settings.get("RestrictAddressFamilies", [])
    if not lines:
        return None
    allowed = {getattr(socket, name) for line in lines for name in line.split()}
    result = seccomp.SyscallFilter(defaction=seccomp.ALLOW)
    refused = seccomp.ERRNO(errno.EAFNOSUPPORT)
    for family in range(AF_MAX):
        if family not in allowed:
            add_rule(result, refused, "socket", seccomp.Arg(0, seccomp.EQ, family))
    add_rule(result, refused, "socket", seccomp.Arg(0, seccomp.GE, AF_MAX))
    return result


def write_execute_filter(settings):
    if settings.get("MemoryDenyWriteExecute", ["no"])[-1] != "yes":
        return None
    both = mmap.PROT_WRITE | mmap.PROT_EXEC
    result = seccomp.SyscallFilter(defaction=seccomp.ALLOW)
    for call in ("mmap", "mprotect", "pkey_mprotect"):
        add_rule(result, seccomp.ERRNO(errno.EPERM), call,
                 seccomp.Arg(2, seccomp.MASKED_EQ, both, both))
    return result


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    settings = unit_settings(sys.argv[1])
    groups = syscall_groups()
    filters = [f for f in (family_filter(settings), write_execute_filter(settings),
                           call_filter(settings, groups)) if f is not None]
    # Loading a filter sets no_new_privs first (NoNewPrivileges=yes). The
    # allow-list goes last: from then on only its calls are left, and execve
    # is one of them.
    for loaded in filters:
        loaded.load()
    os.execv(sys.argv[2], sys.argv[2:])


if __name__ == "__main__":
    main()
