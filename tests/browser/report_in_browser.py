#!/usr/bin/env python3
"""The phase report in a real browser: headless Chromium loads the page with
#selftest, which checks its own elements, a hover, the table's sorting and a
tile's listing and writes the outcome into the page; the dumped page must say
it passed, with no console errors, and a screenshot is kept for a human eye.

Usage: report_in_browser.py TOOL PHASE_FILE WORK_DIRECTORY
PHASE_FILE `halo-1472` is the tool's halo over the whole board, generated.
Exits 77 (skipped) when no Chromium is installed, unless
VEXIL_EXCHANGE_REQUIRE_BROWSER is set, as check.sh does."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

SKIPPED = 77


def chromium():
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    return None


def run_browser(browser, *arguments):
    command = [browser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
               "--no-first-run", "--hide-scrollbars", "--enable-logging=stderr", "--v=0",
               "--virtual-time-budget=10000", *arguments]
    return subprocess.run(command, capture_output=True, text=True, timeout=180)


def main():
    tool, phase_file, work = sys.argv[1], sys.argv[2], Path(sys.argv[3])
    browser = chromium()
    if browser is None:
        if os.environ.get("VEXIL_EXCHANGE_REQUIRE_BROWSER"):
            print("report_in_browser: no chromium installed (scripts/setup.sh --browser)", file=sys.stderr)
            return 1
        print("report_in_browser: skipped, no chromium installed (scripts/setup.sh --browser)")
        return SKIPPED
    work.mkdir(parents=True, exist_ok=True)
    if phase_file == "halo-1472":
        phase_file = str(work / "halo-1472.json")
        subprocess.run([tool, "generate", "halo", "--tiles", "1472", "--words", "16", "-o", phase_file],
                       check=True, capture_output=True)
    page = work / (Path(phase_file).stem + "_report.html")
    screenshot = work / (Path(phase_file).stem + "_report.png")
    made = subprocess.run([tool, "phase", phase_file, "--report", str(page)], capture_output=True, text=True)
    if made.returncode != 0:
        print(made.stderr, file=sys.stderr)
        return 1
    url = page.resolve().as_uri() + "#selftest"

    dumped = run_browser(browser, "--dump-dom", url)
    failures = []
    outcome = re.search(r'<pre id="selftest">(.*?)</pre>', dumped.stdout, re.S)
    if outcome is None:
        failures.append("the page wrote no self-check outcome")
    elif outcome.group(1).strip() != "selftest: pass":
        failures.append(outcome.group(1).strip())
    for needle in ('<canvas id="timeline"', '<ol id="chain"><li>', '<tbody><tr data-tile=', 'Listing of tile'):
        if needle not in dumped.stdout:
            failures.append("missing from the rendered page: " + needle)
    console = [line for line in dumped.stderr.splitlines()
               if "CONSOLE" in line and ("Uncaught" in line or "rror" in line)]
    failures += ["console: " + line for line in console]

    shot = run_browser(browser, "--window-size=1400,1000", "--screenshot=" + str(screenshot), url)
    if shot.returncode != 0 or not screenshot.exists() or screenshot.stat().st_size < 10000:
        failures.append("no screenshot: " + shot.stderr[-500:])

    for failure in failures:
        print("report_in_browser: " + failure, file=sys.stderr)
    if not failures:
        print(f"report_in_browser: {page.name} passed its checks in {Path(browser).name}; screenshot {screenshot}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
