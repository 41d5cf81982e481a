"""Parses a Prometheus text exposition with the official client library's
parser (Debian's python3-prometheus-client) and prints what it understood.

Usage: parse_metrics.py FILE
Prints one line per family, "FAMILY <name> <type>", then one line per sample,
"<name>{<label>=<value>,...} <value>" with the labels sorted by name, their
values as JSON strings (escapes as in the exposition format, UTF-8 kept) and
the value as Python's repr of the float, then "END". A text the parser
refuses prints "ERROR <message>" instead.
"""

import json
import sys

from prometheus_client.parser import text_string_to_metric_families


def main():
    with open(sys.argv[1], encoding="utf-8") as source:
        text = source.read()
    try:
        lines = []
        for family in text_string_to_metric_families(text):
            lines.append(f"FAMILY {family.name} {family.type}")
            for sample in family.samples:
                labels = ",".join(
                    f"{k}={json.dumps(v, ensure_ascii=False)}" for k, v in sorted(sample.labels.items())
                )
                lines.append(f"{sample.name}{{{labels}}} {float(sample.value)!r}")
    except Exception as error:  # the parser's own exceptions vary by version
        print(f"ERROR {error}", flush=True)
        return
    for line in lines:
        print(line)
    print("END", flush=True)


if __name__ == "__main__":
    main()
