#!/usr/bin/env python3
"""Opens the dot plot page of a run in headless Chromium and checks what a reader sees: the marks drawn where
the run's table puts them and nothing elsewhere, zoom by the wheel about the pointer, one alignment's details
on hover and on click, the region box, the view downloaded as SVG, nothing fetched from the network; then
takes a screenshot.

usage: dotplot_page.py TARVIK SCREENSHOT.png FIRST.fa [SECOND.fa]
"""
import math
import os
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

COLOURS = [(0x00, 0x72, 0xB2), (0xD5, 0x5E, 0x00)]  # forward, reverse
checks = 0


def check(condition, message):
    global checks
    if not condition:
        raise AssertionError(message)
    checks += 1


def records(path):
    """(first word of each header, length) in file order."""
    out = []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(">"):
                out.append([line[1:].split()[0], 0])
            elif out:
                out[-1][1] += len(line.strip())
    return out


def run_tarvik(tarvik, args):
    r = subprocess.run([tarvik] + args, capture_output=True, text=True, check=True)
    return r.stdout


def alignments(tarvik, files, page):
    """The run's alignments: the twelve-field table (identity, e-value, bit score as printed) joined line by
    line with PAF (0-based forward positions, strand, the alignment's score)."""
    table = [l.split("\t") for l in run_tarvik(tarvik, ["-d", "2", "--dotplot", page] + files).splitlines()
             if l and not l.startswith("#")]
    paf = [l.split("\t") for l in run_tarvik(tarvik, ["--format", "paf"] + files).splitlines()]
    check(len(table) == len(paf) and table, "the table and PAF list the same alignments")
    out = []
    for t, p in zip(table, paf):
        tags = dict(x.split(":", 1) for x in p[12:])
        out.append({"q": p[0], "qb": int(p[2]), "qe": int(p[3]), "reverse": p[4] == "-", "t": p[5],
                    "tb": int(p[7]), "te": int(p[8]), "score": int(tags["ZS"].split(":")[1]),
                    "identity": t[2], "evalue": float(t[10]), "bits": float(t[11])})
    return out


def main():
    tarvik, screenshot, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    one_file = len(files) == 1
    work = tempfile.mkdtemp(prefix="tarvik-page-")
    page = os.path.join(work, "plot.html")
    found = alignments(tarvik, files, page)
    first = records(files[0])
    second = first if one_file else records(files[1])
    start1, start2 = {}, {}
    total = 0
    for name, n in first:
        start1[name] = total
        total += n
    total = 0
    for name, n in second:
        start2[name] = total
        total += n
    for a in found:  # the segment in the files laid end to end; (x0, y0) pairs the second file's begin
        a["x0"] = start1[a["q"]] + (a["qe"] if a["reverse"] else a["qb"])
        a["x1"] = start1[a["q"]] + (a["qb"] if a["reverse"] else a["qe"])
        a["y0"], a["y1"] = start2[a["t"]] + a["tb"], start2[a["t"]] + a["te"]
    drawn = [a for a in found if a["evalue"] <= 1e-3]
    strong = sorted([a for a in drawn if a["bits"] >= 200], key=lambda a: -(a["qe"] - a["qb"]))
    check(strong, "the fixture has strong alignments")

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + os.path.join(work, "profile"), "--window-size=1100,1300",
                 "--force-device-scale-factor=1"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    downloads = os.path.join(work, "downloads")
    os.mkdir(downloads)
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.get("file://" + page)
        for _ in range(100):
            if driver.execute_script("return window.dotplot !== undefined"):
                break
            time.sleep(0.05)
        check(driver.execute_script("return window.dotplot !== undefined"), "the page's script ran")
        check(driver.execute_script("return performance.getEntriesByType('resource').length") == 0,
              "the page fetches nothing")
        check(driver.execute_script("return document.querySelectorAll('[src],[href]').length") == 0,
              "the page links to nothing")
        canvas = driver.find_element(By.ID, "plot")
        frame = driver.execute_script("return dotplot.frame")
        size = canvas.size

        def view():
            return driver.execute_script("return dotplot.view()")

        def screen(v, x, y):
            return (frame["left"] + (x - v["x0"]) / (v["x1"] - v["x0"]) * frame["width"],
                    frame["top"] + frame["height"] - (y - v["y0"]) / (v["y1"] - v["y0"]) * frame["height"])

        def pixels(x, y):
            """The 3 x 3 pixels of the canvas around (x, y), CSS px."""
            return driver.execute_script(
                "const c = document.getElementById('plot').getContext('2d');"
                "return Array.from(c.getImageData(arguments[0] - 1, arguments[1] - 1, 3, 3).data);",
                int(x), int(y))

        def distance_to(x, y, colour):
            p = pixels(x, y)
            return min(math.dist(p[k:k + 3], colour) for k in range(0, len(p), 4))

        def midpoint(a, t=0.5):
            return a["x0"] + t * (a["x1"] - a["x0"]), a["y0"] + t * (a["y1"] - a["y0"])

        def offset(x, y):  # W3C actions place the pointer relative to the element's centre
            return int(round(x - size["width"] / 2)), int(round(y - size["height"] / 2))

        # Marks where the table puts them, in their strand's colour; the background elsewhere.
        v = view()
        # Every mark as drawn (found and, in a one-file run, mirrored), by strand.
        by_strand = {False: [], True: []}
        for a in drawn:
            by_strand[a["reverse"]].append((screen(v, a["x0"], a["y0"]), screen(v, a["x1"], a["y1"])))
            if one_file:
                by_strand[a["reverse"]].append((screen(v, a["y0"], a["x0"]), screen(v, a["y1"], a["x1"])))
        mirrored = 0
        for a in strong:
            for t in (0.25, 0.5, 0.75):
                x, y = screen(v, *midpoint(a, t))
                # Places where a mark of the other strand passes within 5 px are left out.
                if not any(to_segment(x, y, p, q) < 5 for p, q in by_strand[not a["reverse"]]):
                    check(distance_to(x, y, COLOURS[a["reverse"]]) < 60, "a mark at %.0f, %.0f" % (x, y))
                # A one-file run draws the copy across the main diagonal, lighter (opacity 0.45), unless the
                # run found that place itself; again without the places of the other strand's marks.
                x, y = screen(v, *reversed(midpoint(a, t)))
                if not one_file or abs(x - screen(v, midpoint(a, t)[0], 0)[0]) < 10 or \
                        any(to_segment(x, y, p, q) < 5 for p, q in by_strand[not a["reverse"]]):
                    continue
                # Its colour, as it lies over the white background or over a copy of itself: the strand's
                # colour at an opacity of at least 0.45.
                p = pixels(x, y)
                strand_colour = COLOURS[a["reverse"]]
                check(any(all(c <= 0.45 * s + 0.55 * 255 + 12 and c >= s - 12 for c, s in zip(p[k:k + 3], strand_colour))
                          for k in range(0, len(p), 4)),
                      "a mirrored mark at %.0f, %.0f: %s" % (x, y, p))
                mirrored += 1
        check(not one_file or mirrored > 0, "the fixture shows mirrored marks")
        segments = [(screen(v, a["x0"], a["y0"]), screen(v, a["x1"], a["y1"])) for a in drawn]
        if one_file:
            segments += [(screen(v, a["y0"], a["x0"]), screen(v, a["y1"], a["x1"])) for a in drawn]
            segments += [(screen(v, 0, 0), screen(v, total, total))]
        clear = 0
        for i in range(1, 12):
            for j in range(1, 12):
                x = frame["left"] + frame["width"] * i / 12
                y = frame["top"] + frame["height"] * j / 12
                if any(to_segment(x, y, p, q) < 8 for p, q in segments):
                    continue
                if any(abs(x - screen(v, s, 0)[0]) < 3 for s in start1.values()) or \
                        any(abs(y - screen(v, 0, s)[1]) < 3 for s in start2.values()):
                    continue
                clear += 1
                check(min(pixels(x, y)[:3]) > 245, "background at %.0f, %.0f" % (x, y))
        check(clear > 30, "places far from every mark")

        # The wheel zooms about the pointer: the letter under it stays there.
        a = strong[0]
        mx, my = screen(v, *midpoint(a))
        ox, oy = offset(mx, my)
        mx, my = ox + size["width"] / 2, oy + size["height"] / 2
        before = (v["x0"] + (mx - frame["left"]) / frame["width"] * (v["x1"] - v["x0"]),
                  v["y0"] + (frame["top"] + frame["height"] - my) / frame["height"] * (v["y1"] - v["y0"]))
        ActionChains(driver).scroll_from_origin(ScrollOrigin.from_element(canvas, ox, oy), 0, -300).perform()
        time.sleep(0.2)
        w = view()
        check(w["x1"] - w["x0"] < 0.8 * (v["x1"] - v["x0"]), "the wheel zoomed in: %s" % w)
        after = (w["x0"] + (mx - frame["left"]) / frame["width"] * (w["x1"] - w["x0"]),
                 w["y0"] + (frame["top"] + frame["height"] - my) / frame["height"] * (w["y1"] - w["y0"]))
        check(abs(after[0] - before[0]) < (w["x1"] - w["x0"]) / frame["width"] * 1.5 and
              abs(after[1] - before[1]) < (w["y1"] - w["y0"]) / frame["height"] * 1.5,
              "the letter under the pointer stays: %s %s" % (before, after))
        x, y = screen(w, *midpoint(a))
        check(distance_to(x, y, COLOURS[a["reverse"]]) < 60, "the alignment is drawn in the zoomed view")

        # Hover: the alignment's records, positions as a region is typed, strand, identity, scores.
        ox, oy = offset(*screen(w, *midpoint(a)))
        ActionChains(driver).move_to_element_with_offset(canvas, ox, oy).perform()
        time.sleep(0.1)

        def details():
            return {e.get_attribute("data-field"): e.text
                    for e in driver.find_elements(By.CSS_SELECTOR, "#details [data-field]")}

        d = details()
        name1 = os.path.basename(files[0])
        name2 = os.path.basename(files[-1])
        check(d.get("first") == "%s  %s:%d-%d" % (name1, a["q"], a["qb"] + 1, a["qe"]), "first: %s" % d)
        check(d.get("second") == "%s  %s:%d-%d" % (name2, a["t"], a["tb"] + 1, a["te"]), "second: %s" % d)
        check(d.get("strand", "").startswith("-" if a["reverse"] else "+"), "strand: %s" % d)
        check(d.get("identity") == a["identity"] + " %", "identity: %s" % d)
        check(d.get("score") == str(a["score"]), "score: %s" % d)
        check(abs(float(d.get("bits")) - a["bits"]) <= 0.005 * a["bits"] + 0.05, "bits: %s" % d)
        check(abs(float(d.get("evalue")) - a["evalue"]) <= 0.05 * a["evalue"], "e-value: %s" % d)
        # A click keeps it while the pointer moves away.
        ActionChains(driver).move_to_element_with_offset(canvas, ox, oy).click().perform()
        ActionChains(driver).move_to_element_with_offset(canvas, int(-size["width"] / 2 + 5),
                                                         int(-size["height"] / 2 + 5)).perform()
        check(details().get("first") == d["first"], "the clicked alignment stays")

        # The region box: one region sets the first file's axis (both in a one-file run), two set both.
        box = driver.find_element(By.ID, "region")

        def go(text):
            box.clear()
            box.send_keys(text + Keys.ENTER)
            time.sleep(0.1)
            return view(), driver.find_element(By.ID, "message").text

        r, message = go("%s:%d-%d" % (a["q"], a["qb"] + 1, a["qe"]))
        check(message == "" and r["x0"] == start1[a["q"]] + a["qb"] and r["x1"] == start1[a["q"]] + a["qe"],
              "the region sets the first axis: %s %s" % (r, message))
        if one_file:
            check(r["y0"] == r["x0"] and r["y1"] == r["x1"], "and the second in a one-file run: %s" % r)
        r, message = go("%s:%d-%d %s:%d-%d" % (a["q"], a["qb"] + 1, a["qe"], a["t"], a["tb"] + 1, a["te"]))
        check(r["y0"] == start2[a["t"]] + a["tb"] and r["y1"] == start2[a["t"]] + a["te"],
              "a second region sets the second axis: %s %s" % (r, message))
        shown = view()
        _, message = go("no-such-record:1-10")
        check(message != "" and view() == shown, "an unknown record is refused: %s" % message)

        # The view downloaded as SVG holds the alignment's mark where the canvas draws it.
        driver.find_element(By.ID, "download").click()
        path = os.path.join(downloads, "dotplot-view.svg")
        for _ in range(100):
            if os.path.exists(path):
                break
            time.sleep(0.1)
        check(os.path.exists(path), "the view is downloaded")
        root = ET.parse(path).getroot()
        check(root.tag.endswith("svg"), "the download is SVG")
        x0, y0 = screen(shown, a["x0"], a["y0"])
        x1, y1 = screen(shown, a["x1"], a["y1"])
        colour = "#%02X%02X%02X" % COLOURS[a["reverse"]]
        marks = [p.get("d") for p in root.iter("{http://www.w3.org/2000/svg}path") if p.get("stroke") == colour]

        def at(d):
            m, l = d[1:].split("L")
            return [float(v) for v in m.split()] + [float(v) for v in l.split()]

        check(any(max(abs(u - w) for u, w in zip(at(d), (x0, y0, x1, y1))) < 1 for d in marks),
              "the alignment's mark is in the SVG")
        texts = [t.text for t in root.iter("{http://www.w3.org/2000/svg}text")]
        check(a["q"] in texts or any(a["q"][:21] in (t or "") for t in texts), "record labels in the SVG")

        # The screenshot of the whole plot, with the alignment clicked and its details.
        box.clear()
        driver.find_element(By.ID, "reset").click()
        check(driver.find_element(By.ID, "message").text == "", "the whole plot again")
        ox, oy = offset(*screen(view(), *midpoint(a)))
        ActionChains(driver).move_to_element_with_offset(canvas, ox, oy).click().perform()
        check(driver.find_element(By.TAG_NAME, "html").screenshot(screenshot), "the screenshot is written")
    finally:
        driver.quit()
    print("dotplot page: %d checks passed" % checks)


def to_segment(x, y, p, q):
    dx, dy = q[0] - p[0], q[1] - p[1]
    n = dx * dx + dy * dy
    t = max(0.0, min(1.0, ((x - p[0]) * dx + (y - p[1]) * dy) / n)) if n else 0.0
    return math.hypot(x - p[0] - t * dx, y - p[1] - t * dy)


if __name__ == "__main__":
    main()
