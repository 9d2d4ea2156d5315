"""Loads a model folder through the module itself and runs one detect, in a child node process.

The child uses the package's promise API: load() resolves once both models are loaded or
rejects with the loader's reason (the model file and, for an operator neither runtime runs,
that operator), which is reported as it stands.
"""

import base64
import json
import os
import re
import struct
import subprocess
import zlib

LOAD_LIMIT_S = 120
FAILURE_X = "10000.000000"

CHILD = r"""
const framescout = require(process.env.FS_CHECK_INDEX);
const image = Buffer.from(require('node:fs').readFileSync(0, 'utf8'), 'base64');
const limit = setTimeout(() => { out({ error: { code: 'TIMEOUT' } }); process.exit(0); },
  Number(process.env.FS_CHECK_LIMIT_MS));
function out(value) { process.stdout.write(JSON.stringify(value)); }
(async () => {
  try {
    const detector = await framescout.load(process.env.FS_CHECK_DIR);
    const started = Date.now();
    const answer = await detector.detect(image, { letterbox: false });
    const raw = JSON.parse(await framescout.detect(image.toString('base64')));
    out({ answer, raw, ms: Date.now() - started });
  } catch (error) {
    out({ error: { code: error.code, message: error.message } });
  }
  clearTimeout(limit);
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


# How loaders name an operator they do not run: ours ("operator Hardmax"), OpenCV's importer
# ("Node [Hardmax@ai.onnx]", 'of type "Hardmax"').
OPERATOR_PATTERNS = (re.compile(r"\boperator '?\"?([A-Za-z][\w.]*)"),
                     re.compile(r"Node \[([A-Za-z][\w.]*)@"),
                     re.compile(r'of type "([A-Za-z][\w.]*)"'))
MODEL_FOLDER = re.compile(r"(Image(?:Detection|Classify)\.mlmodelc)")


def load_failure(message):
    """The failure line for a folder the module refused: the operator first when the loader's
    text names one, then the loader's text as it stands."""
    text = " ".join(line.strip() for line in (message or "").splitlines() if line.strip())
    for pattern in OPERATOR_PATTERNS:
        found = pattern.search(text)
        if found:
            folder = MODEL_FOLDER.search(text)
            where = folder.group(1) if folder else "a model"
            return "%s uses the operator %s, which neither runtime runs (%s)" % (
                where, found.group(1), text)
    return "the module could not load the folder: %s" % text


def run(folder, index_js, node, classes):
    """Returns (problems, summary lines)."""
    env = dict(os.environ, FS_CHECK_INDEX=os.path.abspath(index_js),
               FS_CHECK_DIR=os.path.abspath(folder), FS_CHECK_LIMIT_MS=str(LOAD_LIMIT_S * 1000))
    try:
        child = subprocess.run([node, "-e", CHILD], input=probe_image(), capture_output=True,
                               env=env, text=True)
    except OSError as error:
        return ["cannot start node (%s): %s" % (node, error.strerror)], []
    log = [line for line in child.stderr.splitlines() if line.strip()]
    module_log = [line[line.index("[Node] "):] for line in log if "[Node] " in line]
    try:
        reply = json.loads(child.stdout)
    except ValueError:
        return ["node ended with status %s: %s" % (child.returncode, " / ".join(log[-5:]))], log
    error = reply.get("error")
    if error and error.get("code") == "TIMEOUT":
        return ["the models did not become ready within %d s" % LOAD_LIMIT_S], module_log
    if error:
        return [load_failure(error.get("message"))], module_log
    problems = judge(json.dumps(reply["raw"]), classes)
    answer = reply["answer"]
    summary = module_log + ["one detect: %d rows, %d classifier values, %d ms" % (
        len(answer["detections"]), len(answer["classes"]), reply["ms"])]
    return problems, summary
