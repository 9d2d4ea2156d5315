"""Loads a model folder through the module itself and runs one detect, in a child node process.

The module loads its models in the background and answers "" until both are ready; a folder it
cannot load only shows as the log line "[Node] model init exception!" on standard error, so the
parent watches that stream and stops the child as soon as the line appears.
"""

import base64
import json
import os
import struct
import subprocess
import threading
import zlib

LOAD_LIMIT_S = 120
FAILURE_X = "10000.000000"
LOAD_FAILED = "[Node] model init exception!"

CHILD = r"""
const framescout = require(process.env.FS_CHECK_INDEX);
framescout.init(process.env.FS_CHECK_DIR, 0);
const image = require('node:fs').readFileSync(0, 'utf8');
const end = Date.now() + Number(process.env.FS_CHECK_LIMIT_MS);
(async () => {
  for (;;) {
    const answer = await framescout.detect(image);
    if (answer !== '') { process.stdout.write(answer); return; }
    if (Date.now() > end) { process.stdout.write('@@never-ready'); return; }
    await new Promise((r) => setTimeout(r, 50));
  }
})();
"""


def _png(width, height, pixel):
    """An RGB PNG; pixel(x, y) gives (r, g, b)."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


def probe_image():
    """640 x 640 with a colour ramp, so that neither model sees a constant input."""
    return base64.b64encode(_png(640, 640, lambda x, y: (x * 255 // 639, y * 255 // 639,
                                                          (x + y) * 255 // 1278))).decode()


def _rows_problems(rows):
    for row in rows:
        fields = row.split(",")
        if len(fields) != 7:
            return ["the detector answered a row of %d fields: %r" % (len(fields), row)]
        try:
            [float(f) for f in fields]
        except ValueError:
            return ["the detector answered a row that is not numbers: %r" % row]
    return []


def judge(answer, classes):
    """Problems of one result JSON; `classes` is the classifier's output count when known."""
    try:
        result = json.loads(answer)
    except ValueError:
        return ["the module answered something that is not JSON: %r" % answer[:200]]
    rows, values = result.get("data", []), result.get("cls", [])
    problems = _rows_problems(rows)
    if classes is not None and len(values) != classes:
        if len(values) == 9 and not any(values):
            problems.append("the classifier failed at run time (the module answered its nine-"
                            "zero failure list)")
        else:
            problems.append("the classifier answered %d values, its output declares %d" %
                            (len(values), classes))
    return problems


def _watch(stream, lines, child):
    for line in stream:
        lines.append(line.rstrip("\n"))
        if LOAD_FAILED in line:
            child.kill()


def run(folder, index_js, node, classes):
    """Returns (problems, summary lines)."""
    env = dict(os.environ, FS_CHECK_INDEX=os.path.abspath(index_js),
               FS_CHECK_DIR=os.path.abspath(folder), FS_CHECK_LIMIT_MS=str(LOAD_LIMIT_S * 1000))
    try:
        child = subprocess.Popen([node, "-e", CHILD], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=env, text=True)
    except OSError as error:
        return ["cannot start node (%s): %s" % (node, error.strerror)], []
    log = []
    watcher = threading.Thread(target=_watch, args=(child.stderr, log, child))
    watcher.start()
    try:
        child.stdin.write(probe_image())
        child.stdin.close()
    except BrokenPipeError:  # the child ended early; its status and log say why
        pass
    answer = child.stdout.read()
    child.wait()
    watcher.join()
    module_log = [line[line.index("[Node] "):] for line in log if "[Node] " in line]
    if any(LOAD_FAILED in line for line in log):
        return ["the module could not load the folder (its log says %r)" % LOAD_FAILED], module_log
    if child.returncode != 0 or not answer:
        return ["node ended with status %s: %s" % (child.returncode, " / ".join(log[-5:]))], log
    if answer == "@@never-ready":
        return ["the models did not become ready within %d s" % LOAD_LIMIT_S], module_log
    problems = judge(answer, classes)
    result = json.loads(answer) if not problems else {}
    rows = [r for r in result.get("data", []) if not r.startswith(FAILURE_X)]
    summary = module_log + ["one detect: %d rows, %d classifier values, %s ms" % (
        len(rows), len(result.get("cls", [])), result.get("time", "?"))] if result else module_log
    return problems, summary
