#!/usr/bin/env python3
"""A parse check of a udev rules file, for udev releases without
`udevadm verify` (Debian 12's has none):

  check_udev_rules.py FILE [--usb-serial]

Every line (after joining lines that end in a backslash) is a comment,
blank, or comma-separated KEY op "value" pairs with keys udev knows and
operators the key allows (matches == and !=, assignments = += -= :=); every
GOTO has its LABEL. With --usb-serial, every rule that matches a USB vendor
id also matches a product id, both as four lower-case hex digits, under
SUBSYSTEMS=="usb", tags the device for the logged-in user's access and
keeps ModemManager off it, no adapter is listed twice, and the comments say
how to add one. Prints each fault as FILE:LINE: reason; exits 1 on any."""
import re
import sys

# Keys and whether they may match (==, !=) and be assigned (=, +=, -=, :=),
# as udev(7) lists them; True in the last column: the key takes {name}.
KEYS = {
    "ACTION": (True, False, False), "DEVPATH": (True, False, False),
    "KERNEL": (True, False, False), "KERNELS": (True, False, False),
    "SUBSYSTEM": (True, False, False), "SUBSYSTEMS": (True, False, False),
    "DRIVER": (True, False, False), "DRIVERS": (True, False, False),
    "ATTRS": (True, False, True), "TAGS": (True, False, False),
    "TEST": (True, False, None), "PROGRAM": (True, False, False),
    "RESULT": (True, False, False), "CONST": (True, False, True),
    "NAME": (True, True, False), "SYMLINK": (True, True, False),
    "ATTR": (True, True, True), "SYSCTL": (True, True, True),
    "ENV": (True, True, True), "TAG": (True, True, False),
    "OWNER": (False, True, False), "GROUP": (False, True, False),
    "MODE": (False, True, False), "SECLABEL": (False, True, True),
    "RUN": (False, True, None), "IMPORT": (False, True, True),
    "OPTIONS": (False, True, False), "LABEL": (False, True, False),
    "GOTO": (False, True, False),
}
PAIR = re.compile(r'\s*([A-Z]+)(\{[^}]*\})?\s*(==|!=|\+=|-=|:=|=)\s*"((?:[^"\\]|\\.)*)"\s*')
HEX4 = re.compile(r"^[0-9a-f]{4}$")


def parse(path):
    """Yields (line number, [(key, attr, op, value)]) per rule; reports faults."""
    faults = []
    rules = []
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    joined, start = "", None
    for number, raw in enumerate(lines, 1):
        if start is None:
            start = number
        if raw.endswith("\\"):
            joined += raw[:-1]
            continue
        text, first = joined + raw, start
        joined, start = "", None
        stripped = text.strip()
        if not stripped or stripped.startswith("#"):
            continue
        pairs, position = [], 0
        while True:
            m = PAIR.match(text, position)
            if not m:
                faults.append(f"{path}:{first}: not KEY op \"value\" at: {text[position:].strip()!r}")
                break
            key, attr, op, value = m.group(1), m.group(2), m.group(3), m.group(4)
            pairs.append((key, attr[1:-1] if attr else None, op, value))
            position = m.end()
            if position == len(text):
                break
            if text[position] != ",":
                faults.append(f"{path}:{first}: pairs must be separated by commas, at: {text[position:].strip()!r}")
                break
            position += 1
        for key, attr, op, value in pairs:
            if key not in KEYS:
                faults.append(f"{path}:{first}: unknown key {key}")
                continue
            can_match, can_assign, takes_attr = KEYS[key]
            if op in ("==", "!=") and not can_match:
                faults.append(f"{path}:{first}: {key} cannot be matched ({op})")
            if op not in ("==", "!=") and not can_assign:
                faults.append(f"{path}:{first}: {key} cannot be assigned ({op})")
            if key in ("LABEL", "GOTO") and op != "=":
                faults.append(f"{path}:{first}: {key} takes only =")
            if takes_attr is True and attr is None:
                faults.append(f"{path}:{first}: {key} needs {{name}}")
            if takes_attr is False and attr is not None:
                faults.append(f"{path}:{first}: {key} takes no {{name}}")
        rules.append((first, pairs))
    labels = {v for _, pairs in rules for k, _, _, v in pairs if k == "LABEL"}
    for first, pairs in rules:
        for k, _, _, v in pairs:
            if k == "GOTO" and v not in labels:
                faults.append(f"{path}:{first}: GOTO \"{v}\" has no LABEL")
    return rules, faults, "\n".join(lines)


def check_usb_serial(path, rules, text):
    faults = []
    seen = set()
    adapters = 0
    for first, pairs in rules:
        found = {(k, a, op): v for k, a, op, v in pairs}
        vendor = found.get(("ATTRS", "idVendor", "=="))
        if vendor is None:
            continue
        adapters += 1
        product = found.get(("ATTRS", "idProduct", "=="))
        if product is None or not HEX4.match(vendor) or not HEX4.match(product):
            faults.append(f"{path}:{first}: vendor and product must be four lower-case hex digits each")
        elif (vendor, product) in seen:
            faults.append(f"{path}:{first}: {vendor}:{product} is listed twice")
        seen.add((vendor, product))
        required = (
            (("SUBSYSTEMS", None, "=="), "usb", 'SUBSYSTEMS=="usb"'),
            (("TAG", None, "+="), "uaccess", 'TAG+="uaccess"'),
            (("ENV", "ID_MM_DEVICE_IGNORE", "="), "1", 'ENV{ID_MM_DEVICE_IGNORE}="1"'),
        )
        for pair, value, what in required:
            if found.get(pair) != value:
                faults.append(f"{path}:{first}: missing {what}")
    if adapters == 0:
        faults.append(f"{path}: lists no adapter")
    comments = "\n".join(l for l in text.split("\n") if l.lstrip().startswith("#"))
    for word in ("lsusb", "/etc/udev/rules.d", "udevadm control --reload-rules"):
        if word not in comments:
            faults.append(f"{path}: the comments do not say how to add an adapter (no '{word}')")
    return faults


def main():
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and sys.argv[2] != "--usb-serial"):
        sys.exit("usage: check_udev_rules.py FILE [--usb-serial]")
    path = sys.argv[1]
    rules, faults, text = parse(path)
    if len(sys.argv) == 3:
        faults += check_usb_serial(path, rules, text)
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
