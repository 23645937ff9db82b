#!/usr/bin/env python3
"""Prints the elements of an XML call log in document order, one per line: the call number of a call element (or
"-"), the tag and the text. Exits with 1 when the file is not well-formed."""
import sys
import xml.etree.ElementTree as ET


def main() -> int:
    try:
        root = ET.parse(sys.argv[1]).getroot()
    except ET.ParseError as error:
        print(error, file=sys.stderr)
        return 1
    for element in root.iter():
        if element is root:
            continue
        text = (element.text or "").strip()
        print(f"{element.get('call_num', '-')} {element.tag} {text}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
