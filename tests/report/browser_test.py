#!/usr/bin/env python3
"""mglink-scan's report.html opened in a real browser (headless Chromium).

Runs mglink-scan on the shipped example study into ARTEFACTS/out, opens
ARTEFACTS/out/report.html in headless Chromium driven over the DevTools
protocol (on a pipe: no network port), and checks that the page loads with
no console error, no uncaught exception and no request beyond the file
itself; that its table has one row per marker of scan.tsv and sorts by a
column (numbers and text, either way, empty cells last); that the filter and
the chromosome choice work; that the inline plot has one point per analysed
marker. Saves screenshots (ARTEFACTS/report.png, the whole page;
ARTEFACTS/report-chr1.png, chromosome 1 chosen and the table sorted by LOD)
and checks that scan.svg parses with one point per analysed marker.

Usage: browser_test.py MGLINK_SCAN EXAMPLE_DIR ARTEFACTS
Exit status 77 (skipped) when no Chromium is installed.
"""
import base64
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

TIMEOUT = 90  # seconds for the whole browser session


def fail(msg):
    print("FAIL: " + msg, file=sys.stderr)
    sys.exit(1)


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


class Browser:
    """Chromium with the DevTools protocol on file descriptors 3 and 4."""

    def __init__(self, binary, profile):
        to_chrome_r, self.to_chrome = os.pipe()
        self.from_chrome, from_chrome_w = os.pipe()

        def child_fds():
            # Chromium reads commands on fd 3 and answers on fd 4; the pipes
            # may already sit on those numbers, so move them out of the way
            # first, and keep them open across exec.
            r, w = os.dup(to_chrome_r), os.dup(from_chrome_w)
            os.dup2(r, 3)
            os.dup2(w, 4)
            os.set_inheritable(3, True)
            os.set_inheritable(4, True)

        args = [binary, "--headless", "--remote-debugging-pipe", "--disable-gpu", "--no-first-run",
                "--no-default-browser-check", "--disable-extensions", "--user-data-dir=" + profile,
                "--hide-scrollbars", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, preexec_fn=child_fds, close_fds=False)
        os.close(to_chrome_r)
        os.close(from_chrome_w)
        self.buf = b""
        self.next_id = 0
        self.events = []
        self.deadline = time.time() + TIMEOUT

    def _read_message(self):
        while b"\0" not in self.buf:
            left = self.deadline - time.time()
            if left <= 0:
                fail("the browser did not answer in time")
            ready, _, _ = select.select([self.from_chrome], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.from_chrome, 1 << 20)
            if not chunk:
                fail("the browser closed its pipe")
            self.buf += chunk
        msg, self.buf = self.buf.split(b"\0", 1)
        return json.loads(msg)

    def send(self, method, params=None, session=None):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(self.to_chrome, json.dumps(msg).encode() + b"\0")
        while True:
            reply = self._read_message()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    fail("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)

    def wait_for(self, method):
        for e in self.events:
            if e.get("method") == method:
                return e
        while True:
            e = self._read_message()
            self.events.append(e)
            if e.get("method") == method:
                return e

    def close(self):
        try:
            self.send("Browser.close")
        except SystemExit:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    scan, example, artefacts = sys.argv[1:]
    chromium = find_chromium()
    if chromium is None:
        print("SKIP: no Chromium installed (scripts/test installs Debian's chromium)")
        return 77
    os.makedirs(artefacts, exist_ok=True)
    out = os.path.join(artefacts, "out")
    shutil.rmtree(out, ignore_errors=True)
    run = subprocess.run([scan, "--ped", example + "/study.ped", "--dat", example + "/study.dat", "--map",
                          example + "/study.map", "--trait", "Q1", "--quiet", out],
                         capture_output=True, text=True)
    if run.returncode != 0:
        fail("mglink-scan exited with %d: %s" % (run.returncode, run.stderr))

    with open(os.path.join(out, "scan.tsv")) as f:
        lines = f.read().splitlines()
    header = lines[0].split("\t")
    table = [dict(zip(header, l.split("\t"))) for l in lines[1:]]
    analysed = [r for r in table if r["lod"] != ""]
    if len(table) != 25 or len(analysed) != 23:
        fail("the example's table has %d markers, %d analysed; expected 25 and 23" % (len(table), len(analysed)))

    # The plot file parses, one point per analysed marker.
    ns = "{http://www.w3.org/2000/svg}"
    svg = ET.parse(os.path.join(out, "scan.svg")).getroot()
    points = [c for c in svg.iter(ns + "circle") if c.get("class") == "marker"]
    if len(points) != len(analysed):
        fail("scan.svg has %d points for %d analysed markers" % (len(points), len(analysed)))

    with tempfile.TemporaryDirectory() as profile:
        b = Browser(chromium, profile)
        try:
            target = b.send("Target.createTarget", {"url": "about:blank"})["targetId"]
            session = b.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
            for domain in ("Page", "Runtime", "Log", "Network"):
                b.send(domain + ".enable", session=session)
            b.send("Emulation.setDeviceMetricsOverride",
                   {"width": 1200, "height": 900, "deviceScaleFactor": 1, "mobile": False}, session=session)
            url = "file://" + os.path.abspath(os.path.join(out, "report.html"))
            b.send("Page.navigate", {"url": url}, session=session)
            b.wait_for("Page.loadEventFired")

            def js(expr):
                r = b.send("Runtime.evaluate", {"expression": expr, "returnByValue": True}, session=session)
                if "exceptionDetails" in r:
                    fail("the page's script failed on %s: %s" % (expr, r["exceptionDetails"]))
                return r["result"].get("value")

            # One row per marker, in table order.
            markers = js("Array.from(document.querySelectorAll('#all-markers tbody tr'))"
                         ".map(r => r.cells[1].textContent)")
            if markers != [r["marker"] for r in table]:
                fail("the report's table lists %s, not the markers of scan.tsv" % markers)
            # The plot inline: one point per analysed marker, and the report
            # rounds theta and LOD to three decimals.
            if js("document.querySelectorAll('div.plot[data-chr=\"\"] circle.marker').length") != len(analysed):
                fail("the report's plot has not one point per analysed marker")
            cols = js("Array.from(document.querySelectorAll('#all-markers thead th')).map(h => h.textContent)")
            lod_col, marker_col, theta_col = cols.index("LOD"), cols.index("marker"), cols.index("theta")
            first = js("Array.from(document.querySelectorAll('#all-markers tbody tr')[0].cells).map(c => c.textContent)")
            if first[lod_col] != "%.3f" % float(table[0]["lod"]) or first[theta_col] != "%.3f" % float(table[0]["theta"]):
                fail("the first row shows LOD %s, theta %s" % (first[lod_col], first[theta_col]))

            def column(i):
                return js("Array.from(document.querySelectorAll('#all-markers tbody tr'))"
                          ".map(r => r.cells[%d].getAttribute('data-v'))" % i)

            def click(i):
                js("document.querySelectorAll('#all-markers thead th')[%d].click()" % i)

            # Sorting by LOD: ascending, then descending, empty cells last both ways.
            lods = sorted(float(r["lod"]) for r in analysed)
            click(lod_col)
            got = column(lod_col)
            if [float(v) for v in got[:len(lods)]] != lods or any(v != "" for v in got[len(lods):]):
                fail("sorted by LOD ascending: %s" % got)
            click(lod_col)
            got = column(lod_col)
            if [float(v) for v in got[:len(lods)]] != lods[::-1] or any(v != "" for v in got[len(lods):]):
                fail("sorted by LOD descending: %s" % got)
            if js("document.querySelectorAll('#all-markers thead th')[%d].getAttribute('aria-sort')" % lod_col) != "descending":
                fail("the LOD column is not marked as sorted")
            click(marker_col)
            if column(marker_col) != sorted(r["marker"] for r in table):
                fail("sorted by marker: %s" % column(marker_col))

            # The filter: the markers of chromosome 2 only.
            js("var f = document.getElementById('filter'); f.value = 'D2S'; "
               "f.dispatchEvent(new Event('input'))")
            shown = js("Array.from(document.querySelectorAll('#all-markers tbody tr'))"
                       ".filter(r => r.style.display !== 'none').map(r => r.cells[1].textContent)")
            if sorted(shown) != sorted(r["marker"] for r in table if r["marker"].startswith("D2S")):
                fail("filtered by D2S: %s" % shown)
            if js("document.getElementById('shown').textContent") != "%d of %d markers shown" % (len(shown), len(table)):
                fail("the count of shown markers is wrong")
            js("var f = document.getElementById('filter'); f.value = ''; f.dispatchEvent(new Event('input'))")

            # Chromosome 1 chosen: its plot alone, with its points.
            js("var s = document.getElementById('chromosome'); s.value = '1'; "
               "s.dispatchEvent(new Event('change'))")
            visible = js("Array.from(document.querySelectorAll('div.plot'))"
                         ".filter(d => getComputedStyle(d).display !== 'none').map(d => d.getAttribute('data-chr'))")
            if visible != ["1"]:
                fail("with chromosome 1 chosen the plots shown are %s" % visible)
            on1 = sum(1 for r in analysed if r["chr"] == "1")
            if js("document.querySelectorAll('div.plot[data-chr=\"1\"] circle.marker').length") != on1:
                fail("chromosome 1's plot has not one point per analysed marker of it")
            click(lod_col)
            click(lod_col)  # highest first, for the picture
            shot = b.send("Page.captureScreenshot", {"format": "png"}, session=session)
            with open(os.path.join(artefacts, "report-chr1.png"), "wb") as f:
                f.write(base64.b64decode(shot["data"]))
            js("var s = document.getElementById('chromosome'); s.value = ''; s.dispatchEvent(new Event('change'))")
            shot = b.send("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True}, session=session)
            with open(os.path.join(artefacts, "report.png"), "wb") as f:
                f.write(base64.b64decode(shot["data"]))

            # Let late messages arrive, then look at them all.
            js("0")
            errors = []
            for e in b.events:
                m, p = e.get("method"), e.get("params", {})
                if m == "Runtime.exceptionThrown":
                    errors.append("exception: %s" % p["exceptionDetails"].get("text"))
                elif m == "Runtime.consoleAPICalled" and p.get("type") in ("error", "assert", "warning"):
                    errors.append("console %s: %s" % (p["type"], p.get("args")))
                elif m == "Log.entryAdded" and p["entry"].get("level") in ("error", "warning"):
                    errors.append("log %s: %s" % (p["entry"]["level"], p["entry"].get("text")))
                elif m == "Network.requestWillBeSent":
                    req = p["request"]["url"]
                    if req != url and not req.startswith("data:"):
                        errors.append("a request beyond the file: " + req)
            if errors:
                fail("the report in the browser:\n  " + "\n  ".join(errors))
        finally:
            b.close()
    print("ok: report.html loads with no console error, %d rows that sort and filter, %d points; "
          "screenshots in %s" % (len(table), len(analysed), artefacts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
