#!/usr/bin/env python3
"""Checks IDS files against the IDS 1.0 schema: one written by velmora-cli --export-ids from the
example workbook, and the example workspace's own. Every pattern must also read as an XML
Schema regular expression, and as a pattern of Python's own engine given it unchanged, as
checkers are known to do (so no category escapes, \\s other than in [\\s\\S], class
subtraction or escaped range ends). Exits 77
(skipped) without the schema or python3-xmlschema.

Usage: validate_ids.py VELMORA_CLI EXAMPLES_DIR IDS_XSD
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SKIPPED = 77
XS = "{http://www.w3.org/2001/XMLSchema}"


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    cli, examples, xsd = (os.path.abspath(a) for a in sys.argv[1:])
    if not os.path.isfile(xsd):
        print("skipped: no IDS schema at " + xsd)
        return SKIPPED
    try:
        import xmlschema
        from elementpath.regex import translate_pattern
    except ImportError:
        print("skipped: python3-xmlschema is not installed")
        return SKIPPED
    schema = xmlschema.XMLSchema(xsd)

    with tempfile.TemporaryDirectory() as work:
        shutil.copytree(os.path.join(examples, "data"), os.path.join(work, "data"),
                        ignore=shutil.ignore_patterns("*.sqlite", "config.json"))
        written = os.path.join(work, "written.ids")
        run = subprocess.run([cli, "--export-ids", written], cwd=work, capture_output=True, text=True)
        if run.returncode != 0 or not os.path.isfile(written):
            print(run.stdout + run.stderr)
            print("velmora-cli --export-ids failed with exit status %d" % run.returncode)
            return 1
        files = [written] + sorted(glob.glob(os.path.join(examples, "requirements_*.ids")))
        if len(files) < 2:
            print("the example workspace has no requirements_*.ids")
            return 1
        for path in files:
            schema.validate(path)
            patterns = [p.get("value") for p in ET.parse(path).iter(XS + "pattern")]
            for p in patterns:
                translate_pattern(p, back_references=False, lazy_quantifiers=False, anchors=False)
                re.compile(p)
                # Category escapes, \s and class subtraction are read differently by other
                # engines, and some take an escape for no range end ([\t-~]). Character
                # references are not decoded by every reader. [\s\S] (any character) is read
                # alike everywhere: a class and its complement.
                plain = p.replace("[\\s\\S]", "")
                for feature in ("\\p", "\\s", "\\S", "-[", "\\t-", "\\n-", "\\r-"):
                    if feature in plain:
                        print("%s: a pattern uses %s: %s" % (path, feature, p[:200]))
                        return 1
            print("valid: %s (%d patterns)" % (os.path.basename(path), len(patterns)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
