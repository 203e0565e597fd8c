#!/usr/bin/env python3
"""Validates tarvex-query /json documents against docs/tarvex-query.schema.json.

    validate_json.py SCHEMA FILE...   exit 0 when every file is a valid document
"""
import json
import sys

import jsonschema


def main():
    schema = json.load(open(sys.argv[1], encoding="utf-8"))
    validator = jsonschema.Draft202012Validator(schema)
    bad = 0
    for name in sys.argv[2:]:
        try:
            doc = json.load(open(name, encoding="utf-8"))
        except ValueError as e:
            print(f"{name}: not JSON: {e}")
            bad += 1
            continue
        for error in validator.iter_errors(doc):
            print(f"{name}: {'/'.join(str(p) for p in error.absolute_path)}: {error.message}")
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
