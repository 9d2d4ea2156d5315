"""Detectors written after the published YOLOv5 (n, s) and YOLOv8 (n) architectures and an
SSD-style head, with random weights, in the module's detector contract: input "image" raw RGB
0..255 [1, 3, 640, 640], output "var_904" [1, N, 5 + C] rows (centre x, centre y, width,
height, objectness, class scores), in input pixels.

The heads are the export-time ones: YOLOv5's grid and anchor-grid constants with Pow, YOLOv8's
distribution-to-box softmax and anchor points. YOLOv8 answers [1, 4 + C, N] with no
objectness; the zoo adapts it inside the model: transposed to rows, and the objectness column
holds the row's highest class score, so the decoding's objectness threshold and its ranking by
objectness act on the score the export gives.
Test widths shrink channels only; the side stays 640, which the module's detector needs.
"""

import math

import torch
from torch import nn

CLASSES_NARROW = 4
CLASSES_FULL = 80
SIDE = 640


def _width(c, w):
    return max(8, int(math.ceil(c * w / 8) * 8))


def _depth(n, d):
    return max(round(n * d), 1)


class Conv(nn.Module):
    def __init__(self, c1, c2, k=1, s=1):
        super().__init__()
        # YOLOv5's 6x6 stem pads by 2, every other convolution by half its kernel.
        self.conv = nn.Conv2d(c1, c2, k, s, 2 if k == 6 else k // 2, bias=False)
        self.bn = nn.BatchNorm2d(c2)
        self.act = nn.SiLU()

    def forward(self, x):
        return self.act(self.bn(self.conv(x)))


class Bottleneck(nn.Module):
    def __init__(self, c1, c2, shortcut=True, k=(1, 3), e=0.5):
        super().__init__()
        h = int(c2 * e)
        self.cv1 = Conv(c1, h, k[0])
        self.cv2 = Conv(h, c2, k[1])
        self.add = shortcut and c1 == c2

    def forward(self, x):
        y = self.cv2(self.cv1(x))
        return x + y if self.add else y


class C3(nn.Module):
    def __init__(self, c1, c2, n=1, shortcut=True):
        super().__init__()
        h = c2 // 2
        self.cv1 = Conv(c1, h)
        self.cv2 = Conv(c1, h)
        self.cv3 = Conv(2 * h, c2)
        self.m = nn.Sequential(*(Bottleneck(h, h, shortcut, (1, 3), 1.0) for _ in range(n)))

    def forward(self, x):
        return self.cv3(torch.cat((self.m(self.cv1(x)), self.cv2(x)), 1))


class C2f(nn.Module):
    def __init__(self, c1, c2, n=1, shortcut=False):
        super().__init__()
        self.c = c2 // 2
        self.cv1 = Conv(c1, 2 * self.c)
        self.cv2 = Conv((2 + n) * self.c, c2)
        self.m = nn.ModuleList(Bottleneck(self.c, self.c, shortcut, (3, 3), 1.0)
                               for _ in range(n))

    def forward(self, x):
        y = list(self.cv1(x).split((self.c, self.c), 1))
        y.extend(m(y[-1]) for m in self.m)
        return self.cv2(torch.cat(y, 1))


class SPPF(nn.Module):
    def __init__(self, c1, c2, k=5):
        super().__init__()
        h = c1 // 2
        self.cv1 = Conv(c1, h)
        self.cv2 = Conv(h * 4, c2)
        self.m = nn.MaxPool2d(k, 1, k // 2)

    def forward(self, x):
        x = self.cv1(x)
        y1 = self.m(x)
        y2 = self.m(y1)
        return self.cv2(torch.cat((x, y1, y2, self.m(y2)), 1))


class Yolov5Detect(nn.Module):
    """The export path of YOLOv5's Detect: sigmoid, then xy = (2 s + grid) * stride and
    wh = (2 s)^2 * anchor_grid against constant grids, rows concatenated."""
    ANCHORS = [[10, 13, 16, 30, 33, 23], [30, 61, 62, 45, 59, 119],
               [116, 90, 156, 198, 373, 326]]
    STRIDES = [8, 16, 32]

    def __init__(self, nc, channels):
        super().__init__()
        self.no = nc + 5
        self.na = 3
        self.m = nn.ModuleList(nn.Conv2d(c, self.no * self.na, 1) for c in channels)

    def forward(self, xs):
        z = []
        for i, x in enumerate(xs):
            x = self.m[i](x)
            bs, _, ny, nx = x.shape
            x = x.view(bs, self.na, self.no, ny, nx).permute(0, 1, 3, 4, 2).contiguous()
            grid, anchor_grid = self._grids(i, nx, ny)
            xy, wh, conf = x.sigmoid().split((2, 2, self.no - 4), 4)
            xy = (xy * 2 + grid) * self.STRIDES[i]
            wh = (wh * 2) ** 2 * anchor_grid
            z.append(torch.cat((xy, wh, conf), 4).view(bs, self.na * nx * ny, self.no))
        return torch.cat(z, 1)

    def _grids(self, i, nx, ny):
        yv, xv = torch.meshgrid(torch.arange(ny, dtype=torch.float32),
                                torch.arange(nx, dtype=torch.float32), indexing="ij")
        grid = torch.stack((xv, yv), 2).expand(1, self.na, ny, nx, 2) - 0.5
        anchors = torch.tensor(self.ANCHORS[i], dtype=torch.float32).view(1, self.na, 1, 1, 2)
        return grid, anchors.expand(1, self.na, ny, nx, 2).clone()


class Yolov5(nn.Module):
    """YOLOv5 v6 (P3-P5): CSP-Darknet backbone with C3 blocks, SPPF, PANet neck."""

    def __init__(self, nc, w, d):
        super().__init__()
        c = [_width(x, w) for x in (64, 128, 256, 512, 1024)]
        self.b0 = Conv(3, c[0], 6, 2)
        self.b1 = Conv(c[0], c[1], 3, 2)
        self.b2 = C3(c[1], c[1], _depth(3, d))
        self.b3 = Conv(c[1], c[2], 3, 2)
        self.b4 = C3(c[2], c[2], _depth(6, d))
        self.b5 = Conv(c[2], c[3], 3, 2)
        self.b6 = C3(c[3], c[3], _depth(9, d))
        self.b7 = Conv(c[3], c[4], 3, 2)
        self.b8 = C3(c[4], c[4], _depth(3, d))
        self.b9 = SPPF(c[4], c[4])
        self.h10 = Conv(c[4], c[3])
        self.h13 = C3(2 * c[3], c[3], _depth(3, d), False)
        self.h14 = Conv(c[3], c[2])
        self.h17 = C3(2 * c[2], c[2], _depth(3, d), False)
        self.h18 = Conv(c[2], c[2], 3, 2)
        self.h20 = C3(2 * c[2], c[3], _depth(3, d), False)
        self.h21 = Conv(c[3], c[3], 3, 2)
        self.h23 = C3(2 * c[3], c[4], _depth(3, d), False)
        self.up = nn.Upsample(scale_factor=2, mode="nearest")
        self.detect = Yolov5Detect(nc, (c[2], c[3], c[4]))

    def forward(self, x):
        x = self.b2(self.b1(self.b0(x)))
        p3 = self.b4(self.b3(x))
        p4 = self.b6(self.b5(p3))
        p5 = self.b9(self.b8(self.b7(p4)))
        h10 = self.h10(p5)
        h14 = self.h14(self.h13(torch.cat((self.up(h10), p4), 1)))
        out3 = self.h17(torch.cat((self.up(h14), p3), 1))
        out4 = self.h20(torch.cat((self.h18(out3), h14), 1))
        out5 = self.h23(torch.cat((self.h21(out4), h10), 1))
        return self.detect([out3, out4, out5])


class DFL(nn.Module):
    """Distribution focal loss integral: softmax over 16 bins, expectation by a fixed 1x1
    convolution with weights 0..15."""

    def __init__(self, c1=16):
        super().__init__()
        self.conv = nn.Conv2d(c1, 1, 1, bias=False).requires_grad_(False)
        self.conv.weight.data[:] = torch.arange(c1, dtype=torch.float32).view(1, c1, 1, 1)
        self.c1 = c1

    def forward(self, x):
        b, _, a = x.shape
        return self.conv(x.view(b, 4, self.c1, a).transpose(2, 1).softmax(1)).view(b, 4, a)


class Yolov8Detect(nn.Module):
    """YOLOv8's anchor-free head at export: box distributions through DFL, anchor points and
    strides as constants, dist2bbox to centre-size boxes, sigmoid class scores; [1, 4 + C, N]."""
    STRIDES = [8, 16, 32]

    def __init__(self, nc, channels):
        super().__init__()
        self.nc = nc
        self.reg_max = 16
        self.no = nc + 4 * self.reg_max
        c2 = max(16, channels[0] // 4, 4 * self.reg_max)
        c3 = max(channels[0], min(nc, 100))
        self.cv2 = nn.ModuleList(nn.Sequential(Conv(x, c2, 3), Conv(c2, c2, 3),
                                               nn.Conv2d(c2, 4 * self.reg_max, 1))
                                 for x in channels)
        self.cv3 = nn.ModuleList(nn.Sequential(Conv(x, c3, 3), Conv(c3, c3, 3),
                                               nn.Conv2d(c3, nc, 1)) for x in channels)
        self.dfl = DFL(self.reg_max)

    def forward(self, xs):
        shape = xs[0].shape
        xs = [torch.cat((self.cv2[i](x), self.cv3[i](x)), 1) for i, x in enumerate(xs)]
        anchors, strides = self._anchors(xs)
        x_cat = torch.cat([x.view(shape[0], self.no, -1) for x in xs], 2)
        box, cls = x_cat.split((self.reg_max * 4, self.nc), 1)
        lt, rb = self.dfl(box).chunk(2, 1)
        x1y1 = anchors - lt
        x2y2 = anchors + rb
        dbox = torch.cat(((x1y1 + x2y2) / 2, x2y2 - x1y1), 1) * strides
        return torch.cat((dbox, cls.sigmoid()), 1)

    def _anchors(self, xs):
        points, strides = [], []
        for x, stride in zip(xs, self.STRIDES):
            _, _, h, w = x.shape
            sy, sx = torch.meshgrid(torch.arange(h, dtype=torch.float32) + 0.5,
                                    torch.arange(w, dtype=torch.float32) + 0.5, indexing="ij")
            points.append(torch.stack((sx, sy), -1).view(-1, 2))
            strides.append(torch.full((h * w, 1), float(stride)))
        return torch.cat(points).transpose(0, 1).unsqueeze(0), torch.cat(strides).transpose(0, 1)


class Yolov8(nn.Module):
    def __init__(self, nc, w, d):
        super().__init__()
        c = [_width(x, w) for x in (64, 128, 256, 512, 1024)]
        self.b0 = Conv(3, c[0], 3, 2)
        self.b1 = Conv(c[0], c[1], 3, 2)
        self.b2 = C2f(c[1], c[1], _depth(3, d), True)
        self.b3 = Conv(c[1], c[2], 3, 2)
        self.b4 = C2f(c[2], c[2], _depth(6, d), True)
        self.b5 = Conv(c[2], c[3], 3, 2)
        self.b6 = C2f(c[3], c[3], _depth(6, d), True)
        self.b7 = Conv(c[3], c[4], 3, 2)
        self.b8 = C2f(c[4], c[4], _depth(3, d), True)
        self.b9 = SPPF(c[4], c[4])
        self.h12 = C2f(c[4] + c[3], c[3], _depth(3, d))
        self.h15 = C2f(c[3] + c[2], c[2], _depth(3, d))
        self.h16 = Conv(c[2], c[2], 3, 2)
        self.h18 = C2f(c[2] + c[3], c[3], _depth(3, d))
        self.h19 = Conv(c[3], c[3], 3, 2)
        self.h21 = C2f(c[3] + c[4], c[4], _depth(3, d))
        self.up = nn.Upsample(scale_factor=2, mode="nearest")
        self.detect = Yolov8Detect(nc, (c[2], c[3], c[4]))

    def forward(self, x):
        x = self.b2(self.b1(self.b0(x)))
        p3 = self.b4(self.b3(x))
        p4 = self.b6(self.b5(p3))
        p5 = self.b9(self.b8(self.b7(p4)))
        h12 = self.h12(torch.cat((self.up(p5), p4), 1))
        out3 = self.h15(torch.cat((self.up(h12), p3), 1))
        out4 = self.h18(torch.cat((self.h16(out3), h12), 1))
        out5 = self.h21(torch.cat((self.h19(out4), p5), 1))
        return self.detect([out3, out4, out5])


class SsdLite(nn.Module):
    """An SSD-style detector: a small strided backbone, per-scale box and class convolutions,
    prior boxes as constants, boxes decoded with the variances 0.1 / 0.2 and a class softmax
    whose background column becomes objectness = 1 - background."""

    def __init__(self, nc, w):
        super().__init__()
        widths = [_width(x, w) for x in (32, 64, 128, 256, 256)]
        layers, c = [], 3
        for i, out in enumerate(widths):
            layers.append(nn.Sequential(Conv(c, out, 3, 2), Conv(out, out, 3)))
            c = out
        self.stages = nn.ModuleList(layers)
        self.nc = nc
        self.na = 4
        self.taps = [2, 3, 4]  # strides 8, 16, 32
        self.loc = nn.ModuleList(nn.Conv2d(widths[t], self.na * 4, 3, 1, 1) for t in self.taps)
        self.conf = nn.ModuleList(nn.Conv2d(widths[t], self.na * (nc + 1), 3, 1, 1)
                                  for t in self.taps)
        # Class logits of a trained head's spread: with the default initialisation the softmax
        # is nearly flat and no class reaches the decoding's score threshold.
        for conv in self.conf:
            nn.init.normal_(conv.weight, 0.0, 0.5)

    def priors(self):
        boxes = []
        for t in self.taps:
            stride = 2 ** (t + 1)
            n = SIDE // stride
            for y in range(n):
                for x in range(n):
                    for size in (2, 3, 4, 6):
                        boxes.append([(x + 0.5) * stride, (y + 0.5) * stride,
                                      size * stride, size * stride * (0.75 if size % 3 else 1.3)])
        return torch.tensor(boxes, dtype=torch.float32).unsqueeze(0)

    def forward(self, x):
        feats = []
        for i, stage in enumerate(self.stages):
            x = stage(x)
            if i in self.taps:
                feats.append(x)
        loc = torch.cat([l(f).permute(0, 2, 3, 1).reshape(1, -1, 4)
                         for l, f in zip(self.loc, feats)], 1)
        conf = torch.cat([c(f).permute(0, 2, 3, 1).reshape(1, -1, self.nc + 1)
                          for c, f in zip(self.conf, feats)], 1)
        priors = self.priors()
        centre = priors[..., :2] + loc[..., :2] * 0.1 * priors[..., 2:]
        size = priors[..., 2:] * torch.exp(loc[..., 2:] * 0.2)
        scores = conf.softmax(-1)
        objectness = 1.0 - scores[..., :1]
        return torch.cat((centre, size, objectness, scores[..., 1:]), -1)


class RawInput(nn.Module):
    """The module's raw 0..255 input scaled to 0..1 as these detectors are trained; YOLOv8's
    [1, 4 + C, N] brought to the module's rows (objectness: the highest class score)."""

    def __init__(self, net, channels_first_output=False):
        super().__init__()
        self.net = net
        self.channels_first_output = channels_first_output

    def forward(self, image):
        y = self.net(image / 255.0)
        if self.channels_first_output:
            y = y.transpose(1, 2)
            best = y[..., 4:].max(-1, keepdim=True)[0]
            y = torch.cat((y[..., :4], best, y[..., 4:]), -1)
        return y


def build(name, full):
    from zoo_classifiers import randomize_norms
    seed = sum(map(ord, name))
    torch.manual_seed(seed)
    nc = CLASSES_FULL if full else CLASSES_NARROW
    narrow = 1.0 if full else 0.5
    if name == "yolov5n":
        net, v8 = Yolov5(nc, 0.25 * narrow, 0.33), False
    elif name == "yolov5s":
        net, v8 = Yolov5(nc, 0.5 * narrow, 0.33), False
    elif name == "yolov8n":
        net, v8 = Yolov8(nc, 0.25 * narrow, 0.33), True
    elif name == "ssd":
        net, v8 = SsdLite(nc, 1.0 * narrow), False
    else:
        raise KeyError(name)
    with torch.no_grad():
        randomize_norms(net, torch.Generator().manual_seed(seed))
    return RawInput(net, v8).eval(), SIDE


NAMES = ["yolov5n", "yolov5s", "yolov8n", "ssd"]
