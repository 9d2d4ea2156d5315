"""torchvision's classifiers with random weights, wrapped into the module's classifier contract.

The wrapper takes the module's input (raw RGB 0..255, [1, 3, H, W], named "image"), applies the
ImageNet scaling every torchvision export expects, and answers the network's logits as
"var_379". Test widths keep each architecture's operators and block structure and only shrink
channels, depth or the input side; the benchmark builds the published configuration at 224.
"""

import torch
import torchvision.models as tvm
from torchvision.models.convnext import CNBlockConfig, ConvNeXt
from torchvision.models.densenet import DenseNet
from torchvision.models.efficientnet import EfficientNet, _efficientnet_conf
from torchvision.models.vision_transformer import VisionTransformer

MEAN = (0.485, 0.456, 0.406)
STD = (0.229, 0.224, 0.225)
CLASSES_NARROW = 10


def _narrow(name):
    """(network, input side) for the tests: same operators, fewer channels and pixels."""
    c = CLASSES_NARROW
    if name == "resnet18":
        return tvm.resnet18(num_classes=c), 64
    if name == "resnet50":
        return tvm.resnet50(num_classes=c, width_per_group=16), 64
    if name == "mobilenet_v2":
        return tvm.mobilenet_v2(num_classes=c, width_mult=0.35), 64
    if name == "mobilenet_v3_small":
        return tvm.mobilenet_v3_small(num_classes=c, width_mult=0.5), 64
    if name == "mobilenet_v3_large":
        return tvm.mobilenet_v3_large(num_classes=c, width_mult=0.35), 64
    if name == "efficientnet_b0":
        settings, last = _efficientnet_conf("efficientnet_b0", width_mult=0.35, depth_mult=0.5)
        return EfficientNet(settings, 0.2, last_channel=last, num_classes=c), 64
    if name == "regnet_y_400mf":
        return tvm.regnet_y_400mf(num_classes=c), 64
    if name == "shufflenet_v2_x0_5":
        return tvm.shufflenet_v2_x0_5(num_classes=c), 64
    if name == "squeezenet1_1":
        return tvm.squeezenet1_1(num_classes=c), 64
    if name == "mnasnet0_5":
        return tvm.mnasnet0_5(num_classes=c), 64
    if name == "googlenet":
        return tvm.googlenet(num_classes=c, aux_logits=False, init_weights=True), 64
    if name == "densenet121":
        # densenet121's block configuration with a narrower growth rate.
        return DenseNet(growth_rate=8, block_config=(6, 12, 24, 16), num_init_features=16,
                        num_classes=c), 64
    if name == "convnext_tiny":
        blocks = [CNBlockConfig(24, 48, 1), CNBlockConfig(48, 96, 1), CNBlockConfig(96, 192, 3),
                  CNBlockConfig(192, None, 1)]
        return ConvNeXt(blocks, stochastic_depth_prob=0.1, num_classes=c), 64
    if name == "vit_b_16":
        return VisionTransformer(image_size=64, patch_size=16, num_layers=2, num_heads=4,
                                 hidden_dim=64, mlp_dim=128, num_classes=c), 64
    raise KeyError(name)


def _full(name):
    kwargs = {"init_weights": True, "aux_logits": False} if name == "googlenet" else {}
    return getattr(tvm, name)(**kwargs), 224


NAMES = ["resnet18", "resnet50", "mobilenet_v2", "mobilenet_v3_small", "mobilenet_v3_large",
         "efficientnet_b0", "regnet_y_400mf", "shufflenet_v2_x0_5", "squeezenet1_1",
         "mnasnet0_5", "googlenet", "densenet121", "convnext_tiny", "vit_b_16"]


def randomize_norms(net, generator):
    """Batch norms with running statistics and affine values of their own: with torchvision's
    initial ones (mean 0, variance 1, weight 1, bias 0) a folding fault would not show."""
    for m in net.modules():
        if isinstance(m, torch.nn.BatchNorm2d):
            n = m.num_features
            m.running_mean.copy_(torch.randn(n, generator=generator) * 0.1)
            m.running_var.copy_(torch.rand(n, generator=generator) + 0.5)
            m.weight.data.copy_(torch.rand(n, generator=generator) + 0.5)
            m.bias.data.copy_(torch.randn(n, generator=generator) * 0.1)


def randomize_zero_layers(net, generator):
    """Layers torchvision starts at zero (ViT's head): an output of zeros compares equal to
    anything."""
    for m in net.modules():
        if isinstance(m, torch.nn.Linear) and not m.weight.detach().abs().max() > 0:
            m.weight.data.copy_(torch.randn(m.weight.shape, generator=generator) * 0.05)
            if m.bias is not None:
                m.bias.data.copy_(torch.randn(m.bias.shape, generator=generator) * 0.05)


class ScaledInput(torch.nn.Module):
    """The module's raw 0..255 input brought to what the network was trained on."""

    def __init__(self, net):
        super().__init__()
        self.net = net
        self.register_buffer("mean", torch.tensor(MEAN).view(1, 3, 1, 1) * 255.0)
        self.register_buffer("std", torch.tensor(STD).view(1, 3, 1, 1) * 255.0)

    def forward(self, image):
        return self.net((image - self.mean) / self.std)


def build(name, full):
    seed = sum(map(ord, name))
    torch.manual_seed(seed)
    net, side = _full(name) if full else _narrow(name)
    generator = torch.Generator().manual_seed(seed)
    with torch.no_grad():
        randomize_norms(net, generator)
        randomize_zero_layers(net, generator)
    return ScaledInput(net).eval(), side
