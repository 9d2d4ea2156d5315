"""Turns detector and classifier ONNX exports into the model folder framescout loads."""
