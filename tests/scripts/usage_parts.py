#!/usr/bin/env python3
"""Reads vantrel-cli's usage text (its --help output) on standard input and
prints what the manual page and the bash completion must cover, one line
each:

  command <name> <option>...   a command and the options of its synopsis
  option <name>                an option of the tool itself (--help)
  values <command> <option> <value>...
                               an option whose synopsis lists its values
                               (upload --pace fast|faithful)

A command's synopsis is its line under "commands:" (indented two spaces)
and the lines that continue it (indented further than the six spaces of
the description below it). A command may have several synopses, one per
form; its options are those of all of them."""
import re
import sys

OPTION = re.compile(r"--[a-z0-9][a-z0-9-]*")
VALUES = re.compile(r"(--[a-z0-9][a-z0-9-]*)[ =]([a-z0-9-]+(?:\|[a-z0-9-]+)+)")
DESCRIPTION_INDENT = 6


def main():
    commands = {}  # name -> synopsis text
    order = []
    current = None
    in_commands = False
    for line in sys.stdin.read().splitlines():
        if line.startswith("commands:"):
            in_commands = True
            continue
        if not in_commands or not line.strip():
            continue
        indent = len(line) - len(line.lstrip(" "))
        if indent == 2:
            current = line.split()[0]
            # A command with two forms (simulate, simulate --bench) has two
            # synopses: its options are those of both.
            if current not in commands:
                order.append(current)
                commands[current] = ""
            commands[current] += " " + line[2 + len(current):]
        elif indent > DESCRIPTION_INDENT and current is not None:
            commands[current] += " " + line.strip()
        # else: the description, whose option names belong to the text
    if not order:
        sys.exit("no commands found in the usage text")
    # An option listed with other values in another form of the same command
    # (records FILE --by slot|shift, records --from STORE --by
    # station|slot|shift|day) completes to all of them.
    values = {}
    for name in order:
        synopsis = commands[name]
        if name.startswith("-"):
            print("option", name)
            continue
        options = list(dict.fromkeys(OPTION.findall(synopsis)))
        print("command", name, *options)
        for option, listed in dict.fromkeys(VALUES.findall(synopsis)):
            known = values.setdefault((name, option), [])
            known.extend(v for v in listed.split("|") if v not in known)
    for (name, option), listed in values.items():
        print("values", name, option, *listed)


if __name__ == "__main__":
    main()
