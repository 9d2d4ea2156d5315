#!/usr/bin/python3
"""Writes the model zoo: models made by real exporters (torch.onnx.export of torchvision's
classifiers and of YOLOv5/YOLOv8/SSD-style detectors, onnx.helper graphs shaped like
TensorFlow/Keras/TF.js conversions), random weights from fixed seeds, nothing downloaded.

    /usr/bin/python3 make_zoo.py OUT_DIR [--full] [--only NAME[,NAME...]] [--if-stale]

Without --full the models are narrow (fewer channels, smaller inputs where the architecture
allows) for the tests; with --full they have their published size, for the benchmark, and are
exported at opset 13 only. Each model lands in OUT_DIR/<name>-op<opset>/ as the module's
ImageClassify.mlmodelc or ImageDetection.mlmodelc (input "image" [1, 3, H, W] raw RGB 0..255;
outputs "var_379" / "var_904"). OUT_DIR/zoo.json lists them: name, family, role, opset, side,
folder (relative to OUT_DIR), and the seconds the export took. --if-stale keeps the models of
an earlier run of the same size whose file is newer than this script and their family's.
"""

import argparse
import json
import os
import sys
import time
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import onnx  # noqa: E402
import torch  # noqa: E402

import zoo_classifiers  # noqa: E402
import zoo_converted  # noqa: E402
import zoo_detectors  # noqa: E402

TEST_OPSETS = (11, 13, 17)
BENCH_OPSET = 13
CONVERTED_OPSETS = (11, 13)
FOLDERS = {"classifier": ("ImageClassify.mlmodelc", "var_379"),
           "detector": ("ImageDetection.mlmodelc", "var_904")}


def torch_export(module, side, role, opset, path):
    output = FOLDERS[role][1]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        torch.onnx.export(module, torch.zeros(1, 3, side, side), path, opset_version=opset,
                          input_names=["image"], output_names=[output],
                          do_constant_folding=True)


def model_folder(out, name, opset, role):
    folder = os.path.join("%s-op%d" % (name, opset), FOLDERS[role][0])
    os.makedirs(os.path.join(out, folder), exist_ok=True)
    return folder


def entries(full, only):
    """(name, family, role, opsets, maker) for every model, maker(opset, path) -> side."""
    opsets = (BENCH_OPSET,) if full else TEST_OPSETS
    for name in zoo_classifiers.NAMES:
        def make(opset, path, name=name):
            module, side = zoo_classifiers.build(name, full)
            torch_export(module, side, "classifier", opset, path)
            return side
        yield name, "torchvision", "classifier", opsets, make
    for name in zoo_detectors.NAMES:
        def make(opset, path, name=name):
            module, side = zoo_detectors.build(name, full)
            torch_export(module, side, "detector", opset, path)
            return side
        yield name, "detector", "detector", opsets, make
    converted_opsets = (BENCH_OPSET,) if full else CONVERTED_OPSETS
    for name, (role, builder) in zoo_converted.BUILDERS.items():
        def make(opset, path, builder=builder):
            model, side = builder(opset, full)
            onnx.checker.check_model(model)
            onnx.save(model, path)
            return side
        yield name, "converted", role, converted_opsets, make


SOURCES = {"torchvision": ["zoo_classifiers.py"],
           "detector": ["zoo_detectors.py", "zoo_classifiers.py"],
           "converted": ["zoo_converted.py"]}


def previous_models(out, full):
    """The models of an earlier run with the same size, by folder."""
    manifest = os.path.join(out, "zoo.json")
    if not os.path.exists(manifest):
        return {}
    with open(manifest) as f:
        made = json.load(f)
    if made.get("full") != full:
        return {}
    return {m["folder"]: m for m in made["models"]}


def still_fresh(out, folder, family):
    """The model file is newer than this script and the one that builds its family."""
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(out, folder, "model.onnx")
    if not os.path.exists(path):
        return False
    sources = [os.path.abspath(__file__)] + [os.path.join(here, f) for f in SOURCES[family]]
    return os.path.getmtime(path) > max(os.path.getmtime(f) for f in sources)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out")
    parser.add_argument("--full", action="store_true", help="published sizes, for the benchmark")
    parser.add_argument("--only", help="comma-separated model names")
    parser.add_argument("--if-stale", action="store_true",
                        help="do nothing when the zoo is newer than the scripts")
    args = parser.parse_args(argv)
    only = set(args.only.split(",")) if args.only else None
    previous = previous_models(args.out, args.full) if args.if_stale else {}
    torch.set_num_threads(1)
    os.makedirs(args.out, exist_ok=True)
    manifest = []
    start = time.time()
    for name, family, role, opsets, make in entries(args.full, only):
        if only and name not in only:
            continue
        for opset in opsets:
            folder = model_folder(args.out, name, opset, role)
            if folder in previous and still_fresh(args.out, folder, family):
                manifest.append(previous[folder])
                continue
            began = time.time()
            side = make(opset, os.path.join(args.out, folder, "model.onnx"))
            manifest.append({"name": name, "family": family, "role": role, "opset": opset,
                             "side": side, "folder": folder,
                             "seconds": round(time.time() - began, 2)})
            print("zoo: %s opset %d (%.1f s)" % (name, opset, manifest[-1]["seconds"]),
                  flush=True)
    with open(os.path.join(args.out, "zoo.json"), "w") as f:
        json.dump({"full": args.full, "seconds": round(time.time() - start, 1),
                   "models": manifest}, f, indent=1)
    print("zoo: %d models in %.1f s" % (len(manifest), time.time() - start))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
