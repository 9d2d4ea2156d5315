#!/usr/bin/python3
"""Turns ONNX exports into the model folder that framescout loads, or checks such a folder.

Run with Debian's interpreter (python3-onnx, python3-numpy):

  import_model.py --detector yolov5s.onnx --out DIR
      A YOLOv5 export (input "images" [1,3,640,640] RGB 0..1, output [1,N,5+C]) becomes
      DIR/ImageDetection.mlmodelc/model.onnx. A YOLOv8 export (output [1,4+C,N], no objectness)
      gets its output turned into rows [1,N,5+C] whose objectness is the candidate's best class
      score, so the score a row reports is YOLOv8's own.
  import_model.py --classifier net.onnx --scale 1/255 --mean 0.485,0.456,0.406
                  --std 0.229,0.224,0.225 [--softmax] --out DIR
      An image classifier export (input [1,3,224,224] RGB expecting (x * scale - mean) / std,
      output [1,C] logits or probabilities) becomes DIR/ImageClassify.mlmodelc/model.onnx;
      --softmax appends a softmax for logits.
  import_model.py --check DIR
      Says whether DIR holds the two folders the module loads, and what is wrong with them.

Class names go to DIR/labels.json: from --labels FILE (detector) and --classifier-labels FILE
(one name a line), else from the names an export carries in its metadata.

Inputs may also be channels-last, [1,640,640,3] or [1,224,224,3] (TensorFlow, Keras and TF.js
converters); the model written takes [1,3,H,W] either way. Keras and TF.js models mostly expect
--scale 1/127.5 --mean 1 (values in -1..1) and the detector the same with --detector-scale and
--detector-mean.

The scaling is folded into the graph, the input and output get the names the module reads,
shapes and types are checked and the opset is brought to 10..12 (exports of opsets 11 to 17 are
read). When DIR then holds both
models, the folder is loaded through the module and one detect is run as a self check
(--no-self-check skips it; --module names the package's index.js, --node the node binary).
Exit status: 0 when all is well, 1 when a model is refused or a check fails, 2 on usage errors.
"""

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

DEBIAN_PYTHON = "/usr/bin/python3"

try:
    import onnx  # noqa: F401,E402
    import numpy  # noqa: F401,E402
except ImportError as missing:
    sys.stderr.write(
        "import_model.py needs the ONNX and NumPy modules of Debian's python3-onnx and "
        "python3-numpy packages (%s with %s).\nInstall them with: sudo apt-get install "
        "python3-onnx python3-numpy\nand run the tool with Debian's interpreter: %s %s ...\n" % (
            missing, sys.executable, DEBIAN_PYTHON, os.path.abspath(__file__)))
    sys.exit(3)

from model_import import checks, contract, labels, self_check  # noqa: E402
from model_import.convert import Request, Scaling, prepare  # noqa: E402
from model_import.layouts import DETECTOR_LAYOUTS  # noqa: E402

PACKAGE_INDEX = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                             "index.js")


def number(text):
    """A float, also written as a fraction such as 1/255."""
    if "/" in text:
        top, bottom = text.split("/", 1)
        return float(top) / float(bottom)
    return float(text)


def triple(text):
    values = [number(v) for v in text.split(",")]
    if len(values) == 1:
        values *= 3
    if len(values) != 3:
        raise argparse.ArgumentTypeError("give one value or three (R,G,B): %r" % text)
    return values


def positive_triple(text):
    values = triple(text)
    if any(v <= 0 for v in values):
        raise argparse.ArgumentTypeError("std must be positive: %r" % text)
    return values


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--detector", help="YOLOv5 detector ONNX export")
    parser.add_argument("--detector-scale", type=number, default=1 / 255,
                        help="factor the detector export applies to 0..255 values (1/255)")
    parser.add_argument("--detector-mean", type=triple, default=[0.0] * 3,
                        help="... minus this (R,G,B) ...")
    parser.add_argument("--detector-std", type=positive_triple, default=[1.0] * 3,
                        help="... divided by this (R,G,B)")
    parser.add_argument("--detector-output", help="output to keep when the export has several")
    parser.add_argument("--detector-layout", choices=("auto",) + DETECTOR_LAYOUTS,
                        default="auto", help="output [1,N,5+C] (yolov5) or [1,4+C,N] (yolov8); "
                        "auto takes the shorter axis for the values")
    parser.add_argument("--classifier", help="image classifier ONNX export")
    parser.add_argument("--scale", type=number, help="classifier input: x * scale ...")
    parser.add_argument("--mean", type=triple, default=[0.0] * 3, help="... - mean (R,G,B) ...")
    parser.add_argument("--std", type=positive_triple, default=[1.0] * 3,
                        help="... / std (R,G,B)")
    parser.add_argument("--softmax", action="store_true", help="append softmax to the classifier")
    parser.add_argument("--labels", metavar="FILE",
                        help="detector class names, one a line (else the export's own names)")
    parser.add_argument("--classifier-labels", metavar="FILE",
                        help="classifier class names, one a line (else the export's own names)")
    parser.add_argument("--out", help="model folder to write into")
    parser.add_argument("--check", metavar="DIR", help="check an existing model folder")
    parser.add_argument("--no-self-check", action="store_true")
    parser.add_argument("--module", default=os.environ.get("FRAMESCOUT_INDEX", PACKAGE_INDEX),
                        help="index.js of the framescout package for the self check")
    parser.add_argument("--node", default=os.environ.get("FRAMESCOUT_NODE", "node"))
    args = parser.parse_args(argv)
    if args.check and (args.detector or args.classifier or args.out or args.labels or
                       args.classifier_labels):
        parser.error("--check takes only the folder")
    if not args.check:
        if not args.out or not (args.detector or args.classifier):
            parser.error("give --out DIR and --detector and/or --classifier (or --check DIR)")
        if args.classifier and args.scale is None:
            parser.error("--classifier needs --scale (with --mean and --std when it normalises)")
        if args.labels and not args.detector:
            parser.error("--labels names the classes of the --detector it comes with")
        if args.classifier_labels and not args.classifier:
            parser.error("--classifier-labels names the classes of the --classifier it comes with")
    return args


def write_model(model, folder, role):
    target = os.path.join(folder, role.folder)
    os.makedirs(target, mode=0o755, exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=target, suffix=".part")
    with os.fdopen(handle, "wb") as f:
        f.write(model.SerializeToString())
    # mkstemp makes the file private; the module may run as another user (a service).
    os.chmod(temporary, 0o644)
    os.replace(temporary, os.path.join(target, contract.MODEL_FILE))
    return os.path.join(target, contract.MODEL_FILE)


def class_count(model, role):
    shape = checks.output_shape(model)
    if not shape or None in shape:
        return None
    return shape[-1] - contract.BOX_VALUES if role is contract.DETECTOR else shape[-1]


def import_one(path, request, out, names_file, names_by_role):
    """Imports one export; its class names go into names_by_role[role.kind] (None: none)."""
    model, problems = checks.load(path)
    names, source = None, None
    if names_file:
        names, label_problems = labels.read_list(names_file)
        problems = problems + label_problems
        source = names_file
    elif model is not None:
        names, source = labels.from_export(model), "the export's names"
    if not problems:
        problems = prepare(model, request)
    if not problems:
        mismatch = labels.count_problem(names, class_count(model, request.role),
                                        request.role.kind, source)
        if mismatch and names_file:
            problems = [mismatch]
        elif mismatch:
            print("note: %s; they are not used" % mismatch)
            names = None
    if problems:
        print("refused %s (%s):" % (path, request.role.kind))
        for p in problems:
            print("  - " + p)
        return False
    written = write_model(model, out, request.role)
    shape = checks.output_shape(model)
    print("%s: %s -> %s (input image [1, 3, %d, %d], output %s %s)" % (
        request.role.kind, path, written, request.role.side, request.role.side,
        request.role.output, shape))
    names_by_role[request.role.kind] = names
    if names:
        print("%s labels (%s): %s" % (request.role.kind, source, ", ".join(names)))
    return True


def check_folder(folder):
    """Returns (problems, classifier output count or None)."""
    problems, classes = [], None
    if not os.path.isdir(folder):
        return ["%s is not a folder" % folder], None
    for role in contract.ROLES:
        path = os.path.join(folder, role.folder, contract.MODEL_FILE)
        if not os.path.exists(path):
            problems.append("%s is missing (the module loads %s and %s together)" % (
                path, contract.DETECTOR.folder, contract.CLASSIFIER.folder))
            continue
        model, found = checks.load(path)
        found = found or checks.check_model(model, role)
        problems += ["%s: %s" % (path, p) for p in found]
        if model is not None and role is contract.CLASSIFIER and not found:
            classes = checks.output_shape(model)[1]
        if model is not None and not found:
            names, label_problems = labels.read_file(folder)
            problems += [p for p in label_problems if p not in problems]
            if names and not label_problems:
                mismatch = labels.count_problem(names.get(role.kind), class_count(model, role),
                                                role.kind, labels.LABELS_FILE)
                if mismatch:
                    problems.append(mismatch)
    return problems, classes


def run_self_check(folder, args, classes):
    """Returns (failure lines, summary lines)."""
    problems, summary = self_check.run(folder, args.module, args.node, classes)
    return ["self check failed: " + p for p in problems], summary


def verify(folder, args, ready_line):
    """The folder's checks and the self check; failures are printed before anything else."""
    problems, classes = check_folder(folder)
    if problems:
        for p in problems:
            print("problem: " + p)
        return 1
    failures, summary = ([], []) if args.no_self_check else run_self_check(folder, args, classes)
    for line in failures:
        print(line)
    if failures:
        for line in summary:
            print("  " + line)
        return 1
    print(ready_line)
    for line in summary:
        print("  " + line)
    if not args.no_self_check:
        print("self check passed: %s loads and answers detect" % folder)
    return 0


def main(argv):
    args = parse_args(argv)
    if args.check:
        return verify(args.check, args, "%s holds both models as the module reads them" %
                      args.check)

    ok = True
    names = {}
    if args.detector:
        layout = None if args.detector_layout == "auto" else args.detector_layout
        scaling = Scaling(args.detector_scale, args.detector_mean, args.detector_std)
        ok &= import_one(args.detector, Request(contract.DETECTOR, scaling,
                                                output=args.detector_output, layout=layout),
                         args.out, args.labels, names)
    if args.classifier:
        ok &= import_one(args.classifier, Request(
            contract.CLASSIFIER, Scaling(args.scale, args.mean, args.std),
            softmax=args.softmax), args.out, args.classifier_labels, names)
    if not ok:
        return 1
    written = labels.write(args.out, names)
    if written:
        print("labels: %s" % written)
    missing = [r.folder for r in contract.ROLES
               if not os.path.exists(os.path.join(args.out, r.folder, contract.MODEL_FILE))]
    if missing:
        print("self check waits: %s has no %s yet (the module loads both models together)" % (
            args.out, " or ".join(missing)))
        return 0
    return verify(args.out, args, "%s holds both models as the module reads them" % args.out)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
