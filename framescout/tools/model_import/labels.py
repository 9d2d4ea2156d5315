"""labels.json of a model folder: the class names of the detector and of the classifier, in
index order, as the package's load() reads them ({"detector": [...], "classifier": [...]})."""

import ast
import json
import os

LABELS_FILE = "labels.json"
KEYS = ("detector", "classifier")


def read_list(path):
    """Names from a text file, one a line; blank lines and surrounding spaces are dropped.
    Returns (names, problems)."""
    try:
        with open(path, encoding="utf-8") as f:
            names = [line.strip() for line in f]
    except OSError as error:
        return None, ["cannot read %s: %s" % (path, error.strerror)]
    except UnicodeDecodeError:
        return None, ["%s is not UTF-8 text" % path]
    names = [n for n in names if n]
    if not names:
        return None, ["%s holds no names (one a line)" % path]
    return names, []


def from_export(model):
    """The class names an export carries in its metadata (YOLOv5 and later write
    names = "{0: 'person', 1: 'bicycle', ...}"), or None."""
    for prop in model.metadata_props:
        if prop.key != "names":
            continue
        try:
            value = ast.literal_eval(prop.value)
        except (ValueError, SyntaxError):
            try:
                value = json.loads(prop.value)
            except ValueError:
                return None
        if isinstance(value, dict):
            try:
                indices = sorted(int(k) for k in value)
            except (TypeError, ValueError):
                return None
            if indices != list(range(len(indices))):
                return None
            return [str(value[k] if k in value else value[str(k)]) for k in indices]
        if isinstance(value, (list, tuple)):
            return [str(v) for v in value]
    return None


def count_problem(names, count, kind, source):
    if names is not None and count is not None and len(names) != count:
        return "%s gives %d names; the %s has %d classes" % (source, len(names), kind, count)
    return None


def read_file(folder):
    """Returns (labels dict or None when there is no file, problems)."""
    path = os.path.join(folder, LABELS_FILE)
    if not os.path.exists(path):
        return None, []
    try:
        with open(path, encoding="utf-8") as f:
            labels = json.load(f)
    except (OSError, ValueError) as error:
        return None, ["%s cannot be read: %s" % (path, error)]
    if not isinstance(labels, dict):
        return None, ["%s: expected an object with \"detector\" and \"classifier\" lists" % path]
    problems = []
    for key in KEYS:
        value = labels.get(key)
        if value is not None and not (isinstance(value, list) and
                                      all(isinstance(v, str) for v in value)):
            problems.append("%s: \"%s\" must be a list of names" % (path, key))
    return labels, problems


def write(folder, updates):
    """Merges {key: names or None} into the folder's labels.json (None drops the key: a model
    imported without names replaces one that had them). Returns the path or None."""
    labels, _ = read_file(folder)
    labels = dict(labels or {})
    for key, names in updates.items():
        if names is None:
            labels.pop(key, None)
        else:
            labels[key] = names
    path = os.path.join(folder, LABELS_FILE)
    if not labels:
        if os.path.exists(path):
            os.remove(path)
        return None
    ordered = {key: labels[key] for key in KEYS if key in labels}
    temporary = path + ".part"
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump(ordered, f, indent=2, ensure_ascii=False)
        f.write("\n")
    os.chmod(temporary, 0o644)
    os.replace(temporary, path)
    return path
