"""A name server for a test run's private network: it answers every question
"no such name" (NXDOMAIN), as a site's name server answers a name it does not
know, except questions about SILENT_ZONE and the names under it, which it
reads and never answers, as a name server that has stopped working does.

    name_server.py ADDRESS   (listens on ADDRESS, UDP port 53)
"""
import socket
import sys

SILENT_ZONE = "silent.halvern.test"


def question_name(message):
    """The first question's name, lower case; None when it cannot be read."""
    labels, at = [], 12
    while at < len(message):
        size = message[at]
        if size == 0:
            return ".".join(labels).lower()
        if size & 0xC0:
            return None
        labels.append(message[at + 1:at + 1 + size].decode("ascii", "replace"))
        at += 1 + size
    return None


def no_such_name(message):
    """The answer NXDOMAIN to `message`, its question echoed."""
    end = 12
    while end < len(message) and message[end] != 0:
        end += 1 + message[end]
    end += 5  # the root label, the type and the class
    flags = 0x8000 | (message[2] & 0x01) << 8 | 0x0080 | 3  # answer, RD copied, RA, NXDOMAIN
    return message[:2] + flags.to_bytes(2, "big") + b"\x00\x01" + bytes(6) + message[12:end]


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((sys.argv[1], 53))
    while True:
        message, sender = server.recvfrom(4096)
        if len(message) < 12:
            continue
        name = question_name(message)
        if name is None or name == SILENT_ZONE or name.endswith("." + SILENT_ZONE):
            continue
        server.sendto(no_such_name(message), sender)


if __name__ == "__main__":
    main()
