"""Reads a report of HalvernClient --check --json with Python's own json
module and prints its facts, one line each, for the test to compare with the
report for people:
  <step> <name> <verdict> [<status>]   one line per item, in order
  failed <step: name>                  one line per failed item
  exit_status <n>
then "END". Any member missing or of the wrong type ends it with an error.

Usage: report_facts.py REPORT.json
"""

import json
import sys


def main():
    with open(sys.argv[1], encoding="ascii") as report:
        document = json.load(report)
    for step in ("settings", "server", "devices"):
        for item in document[step]:
            assert isinstance(item["text"], str)
            line = [step, item["name"], item["verdict"]]
            if isinstance(item.get("status"), int):
                line.append(str(item["status"]))
            print(" ".join(line))
    for name in document["failed"]:
        print("failed " + name)
    assert isinstance(document["exit_status"], int)
    print("exit_status %d" % document["exit_status"])
    print("END", flush=True)


main()
