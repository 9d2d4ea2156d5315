"""What the module reads from a model folder: folder and file names, tensor names and shapes."""

from dataclasses import dataclass

MODEL_FILE = "model.onnx"
INPUT_NAME = "image"
# OpenCV 4.6's ONNX importer reads opsets 10 to 12; newer exports are converted down to 12.
OPSET_MIN = 10
OPSET_MAX = 12


@dataclass(frozen=True)
class Role:
    kind: str
    folder: str
    side: int
    output: str


DETECTOR = Role("detector", "ImageDetection.mlmodelc", 640, "var_904")
CLASSIFIER = Role("classifier", "ImageClassify.mlmodelc", 224, "var_379")
ROLES = (DETECTOR, CLASSIFIER)

# YOLOv5's candidate values: centre x, centre y, width, height, objectness, then the classes.
BOX_VALUES = 5
