#!/usr/bin/python3
"""Reference results for the speaker-separation engine's layer checks.

Builds small copies of both networks with random weights (fixed seed) in
PyTorch, runs them and the clustering steps (NumPy/SciPy) on fixed inputs,
and writes inputs and answers into tests/voz/engine/diarization/fixtures/ and the
weights, as the published files lay them out, into its hablantes/ (a models
folder under the catalogue's nine file names). Run with Debian's
python3-torch, python3-torchaudio, python3-scipy, python3-numpy and
python3-onnx (the first three are not installed by scripts/packages.txt;
the tests only read what this writes, which is committed):

    OMP_NUM_THREADS=2 /usr/bin/python3 tests/voz/engine/diarization/make_diarization_fixtures.py [folder]

The same module, imported by bench/voz_diarization.py, builds the networks
in their published sizes.

The published layout (the files of Hugging Face avencera/speakrs-models as
the public speakrs library reads them): segmentation-3.0.safetensors holds
the initializers of the model's ONNX export (LSTM weights stacked per layer
with ONNX's gate order, linear weights as MatMul operands [in, out], under
generated names), wespeaker-multimask-tail.safetensors the ResNet with each
batch normalisation folded into its convolution (<conv>.weight,
<conv>.weight_bias); both sorted by name with a compact header, which gives
the catalogue's sizes exactly at full size.
"""
import json
import math
import os
import struct
import sys

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F
import torchaudio.compliance.kaldi as kaldi
from scipy.cluster.hierarchy import fcluster, linkage
from scipy.linalg import eigh
from scipy.special import logsumexp, softmax

torch.set_num_threads(1)


# ---------------------------------------------------------------- files

def write_safetensors(path, tensors):
    header, blobs, offset = {}, [], 0
    for name, value in sorted(tensors.items()):
        array = np.ascontiguousarray(value.detach().cpu().numpy() if torch.is_tensor(value) else value)
        dtype = {np.float32: "F32", np.float64: "F64"}[array.dtype.type]
        data = array.tobytes()
        header[name] = {"dtype": dtype, "shape": list(array.shape), "data_offsets": [offset, offset + len(data)]}
        blobs.append(data)
        offset += len(data)
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * ((8 - len(text) % 8) % 8)
    with open(path, "wb") as out:
        out.write(struct.pack("<Q", len(text)))
        out.write(text)
        for blob in blobs:
            out.write(blob)


# ---------------------------------------------------------------- segmentation

class SincFilters(nn.Module):
    def __init__(self, pairs, kernel=251, sample_rate=16000):
        super().__init__()
        self.kernel, self.sample_rate = kernel, sample_rate
        self.low_hz_ = nn.Parameter(torch.rand(pairs, 1) * 4000 + 30)
        self.band_hz_ = nn.Parameter(torch.rand(pairs, 1) * 2000 + 50)
        n_lin = torch.linspace(0, kernel / 2 - 1, steps=int(kernel / 2))
        self.register_buffer("window_", 0.54 - 0.46 * torch.cos(2 * math.pi * n_lin / kernel))
        n = (kernel - 1) / 2.0
        self.register_buffer("n_", 2 * math.pi * torch.arange(-n, 0).view(1, -1) / sample_rate)

    def filters(self):
        low = 50 + torch.abs(self.low_hz_)
        high = torch.clamp(low + 50 + torch.abs(self.band_hz_), 50, self.sample_rate / 2)
        band = (high - low)[:, 0]
        ft_low, ft_high = torch.matmul(low, self.n_), torch.matmul(high, self.n_)
        cos_left = ((torch.sin(ft_high) - torch.sin(ft_low)) / (self.n_ / 2)) * self.window_
        cos = torch.cat([cos_left, 2 * band.view(-1, 1), torch.flip(cos_left, dims=[1])], dim=1)
        sin_left = ((torch.cos(ft_low) - torch.cos(ft_high)) / (self.n_ / 2)) * self.window_
        sin = torch.cat([sin_left, torch.zeros_like(band.view(-1, 1)), -torch.flip(sin_left, dims=[1])], dim=1)
        both = torch.cat([cos / (2 * band[:, None]), sin / (2 * band[:, None])], dim=0)
        return both.view(-1, 1, self.kernel)


class Segmentation(nn.Module):
    def __init__(self, pairs=40, conv=60, hidden=128, layers=4, linear=128, classes=7):
        super().__init__()
        self.wav_norm1d = nn.InstanceNorm1d(1, affine=True)
        self.sinc = SincFilters(pairs)
        self.conv1d = nn.ModuleList([nn.Conv1d(2 * pairs, conv, 5), nn.Conv1d(conv, conv, 5)])
        self.norm1d = nn.ModuleList([nn.InstanceNorm1d(c, affine=True) for c in (2 * pairs, conv, conv)])
        self.lstm = nn.LSTM(conv, hidden, num_layers=layers, bidirectional=True, batch_first=True)
        self.linear = nn.ModuleList([nn.Linear(2 * hidden, linear), nn.Linear(linear, linear)])
        self.classifier = nn.Linear(linear, classes)
        with torch.no_grad():
            for norm in [self.wav_norm1d, *self.norm1d]:
                norm.weight.uniform_(0.5, 1.5)
                norm.bias.uniform_(-0.2, 0.2)

    def front_end(self, wave):
        x = self.wav_norm1d(wave)
        x = torch.abs(F.conv1d(x, self.sinc.filters(), stride=10))
        x = F.leaky_relu(self.norm1d[0](F.max_pool1d(x, 3, 3)))
        for i in range(2):
            x = F.leaky_relu(self.norm1d[i + 1](F.max_pool1d(self.conv1d[i](x), 3, 3)))
        return x

    def forward(self, wave):
        x, _ = self.lstm(self.front_end(wave).transpose(1, 2))
        for layer in self.linear:
            x = F.leaky_relu(layer(x))
        return F.log_softmax(self.classifier(x), dim=-1)

    def state(self):
        """The weights as the published ONNX export names and lays them out."""
        sinc = self.sinc
        out = {"sincnet.wav_norm1d.weight": self.wav_norm1d.weight, "sincnet.wav_norm1d.bias": self.wav_norm1d.bias,
               "sincnet.conv1d.0.filterbank.low_hz_": sinc.low_hz_,
               "sincnet.conv1d.0.filterbank.band_hz_": sinc.band_hz_,
               "sincnet.conv1d.0.filterbank.n_": sinc.n_,
               "sincnet.conv1d.0.filterbank.window_": sinc.window_,
               # n_ / 2, folded into a constant by the export; the loader
               # takes the one onnx::Div_ initializer whatever its number.
               f"onnx::Div_{DIV_NUMBER}": sinc.n_ / 2}
        for i, norm in enumerate(self.norm1d):
            out[f"sincnet.norm1d.{i}.weight"], out[f"sincnet.norm1d.{i}.bias"] = norm.weight, norm.bias
        for i, conv in enumerate(self.conv1d):
            out[f"sincnet.conv1d.{i + 1}.weight"], out[f"sincnet.conv1d.{i + 1}.bias"] = conv.weight, conv.bias
        lstm = self.lstm.state_dict()
        for k in range(self.lstm.num_layers):
            def both(kind):
                return [lstm[f"{kind}_l{k}{suffix}"] for suffix in ("", "_reverse")]
            first = LSTM_FIRST + LSTM_STRIDE * k  # numbered B, W, R
            out[f"onnx::LSTM_{first}"] = torch.stack(
                [torch.cat([onnx_gates(b_ih), onnx_gates(b_hh)]) for b_ih, b_hh in zip(both("bias_ih"), both("bias_hh"))])
            out[f"onnx::LSTM_{first + 1}"] = torch.stack([onnx_gates(w) for w in both("weight_ih")])
            out[f"onnx::LSTM_{first + 2}"] = torch.stack([onnx_gates(w) for w in both("weight_hh")])
        for i, layer in enumerate([*self.linear, self.classifier]):
            out[f"onnx::MatMul_{MATMUL_FIRST + i}"] = layer.weight.T
        for i, layer in enumerate(self.linear):
            out[f"linear.{i}.bias"] = layer.bias
        out["classifier.bias"] = self.classifier.bias
        return out


# The generated numbers of the published export's initializers, as public
# readers of segmentation-3.0 name them: B, W, R of layer k at 783 + 43 k,
# 784 + 43 k, 785 + 43 k; the three MatMul weights at 915, 916, 917. The
# number of the onnx::Div_ constant is not settled by them.
LSTM_FIRST, LSTM_STRIDE, MATMUL_FIRST, DIV_NUMBER = 783, 43, 915, 702


def onnx_gates(weight):
    """PyTorch's gate blocks (i, f, g, o) in ONNX's order (i, o, f, c)."""
    i, f, g, o = weight.chunk(4, dim=0)
    return torch.cat([i, o, f, g], dim=0)


# ---------------------------------------------------------------- embedding

def random_bn(channels):
    bn = nn.BatchNorm2d(channels)
    with torch.no_grad():
        bn.weight.uniform_(0.5, 1.5)
        bn.bias.uniform_(-0.2, 0.2)
        bn.running_mean.uniform_(-0.2, 0.2)
        bn.running_var.uniform_(0.5, 1.5)
    return bn.eval()


class Block(nn.Module):
    def __init__(self, inp, planes, stride):
        super().__init__()
        self.conv1 = nn.Conv2d(inp, planes, 3, stride, 1, bias=False)
        self.bn1 = random_bn(planes)
        self.conv2 = nn.Conv2d(planes, planes, 3, 1, 1, bias=False)
        self.bn2 = random_bn(planes)
        self.shortcut = nn.Sequential()
        if stride != 1 or inp != planes:
            self.shortcut = nn.Sequential(nn.Conv2d(inp, planes, 1, stride, bias=False), random_bn(planes))

    def forward(self, x):
        out = F.relu(self.bn1(self.conv1(x)))
        return F.relu(self.bn2(self.conv2(out)) + self.shortcut(x))


class ResNet34(nn.Module):
    def __init__(self, channels=32, embed=256, bins=80):
        super().__init__()
        self.conv1 = nn.Conv2d(1, channels, 3, 1, 1, bias=False)
        self.bn1 = random_bn(channels)
        inp, stages = channels, []
        for i, (count, stride) in enumerate([(3, 1), (4, 2), (6, 2), (3, 2)]):
            blocks = []
            for b in range(count):
                blocks.append(Block(inp, channels * 2 ** i, stride if b == 0 else 1))
                inp = channels * 2 ** i
            stages.append(nn.Sequential(*blocks))
        self.layer1, self.layer2, self.layer3, self.layer4 = stages
        self.seg_1 = nn.Linear(2 * inp * (bins // 8), embed)
        self.eval()

    def trunk(self, features):  # features: batch × frames × bins
        x = features.permute(0, 2, 1).unsqueeze(1)
        x = F.relu(self.bn1(self.conv1(x)))
        return self.layer4(self.layer3(self.layer2(self.layer1(x))))

    def embed(self, trunk, weights):  # weights: speakers × frames
        seq = trunk.reshape(trunk.shape[0], -1, trunk.shape[-1])[0]
        w = F.interpolate(weights.unsqueeze(0), size=seq.shape[-1], mode="nearest")[0]
        out = []
        for row in w:
            v1 = row.sum() + 1e-8
            mean = (seq * row).sum(dim=1) / v1
            v2 = (row ** 2).sum()
            var = ((seq - mean[:, None]) ** 2 * row).sum(dim=1) / (v1 - v2 / v1 + 1e-8)
            out.append(self.seg_1(torch.cat([mean, torch.sqrt(var)])))
        return torch.stack(out)

    def state(self):
        """The weights as published: each batch normalisation folded into its
        convolution, <conv>.weight and <conv>.weight_bias, and the last layer."""
        out = {}
        convs = [("conv1", self.conv1, self.bn1)]
        for s, stage in enumerate([self.layer1, self.layer2, self.layer3, self.layer4]):
            for b, block in enumerate(stage):
                convs += [(f"layer{s + 1}.{b}.conv1", block.conv1, block.bn1),
                          (f"layer{s + 1}.{b}.conv2", block.conv2, block.bn2)]
                if len(block.shortcut):
                    convs.append((f"layer{s + 1}.{b}.shortcut.0", block.shortcut[0], block.shortcut[1]))
        for name, conv, bn in convs:
            scale = bn.weight / torch.sqrt(bn.running_var + bn.eps)
            out[f"resnet.{name}.weight"] = conv.weight * scale.view(-1, 1, 1, 1)
            out[f"resnet.{name}.weight_bias"] = bn.bias - bn.running_mean * scale
        out["resnet.seg_1.weight"], out["resnet.seg_1.bias"] = self.seg_1.weight, self.seg_1.bias
        return out


def features(wave):
    fb = kaldi.fbank(wave.unsqueeze(0) * (1 << 15), num_mel_bins=80, frame_length=25, frame_shift=10, dither=0.0,
                     sample_frequency=16000, window_type="hamming", use_energy=False)
    return fb, fb - fb.mean(dim=0, keepdim=True)


# ---------------------------------------------------------------- clustering

def l2_norm(x):
    return x / np.linalg.norm(x, axis=1, keepdims=True)


def plda_setup(lda, mean1, mean2, mu, psi, tr):
    w = np.linalg.inv(tr.T.dot(tr))
    b = np.linalg.inv((tr.T / psi).dot(tr))
    acvar, wccn = eigh(b, w)
    psi, tr = acvar[::-1], wccn.T[::-1]

    def transform(x):
        x = np.sqrt(lda.shape[1]) * l2_norm((np.sqrt(lda.shape[0]) * l2_norm(x - mean1)).dot(lda) - mean2)
        return (x - mu).dot(tr.T)[:, :lda.shape[1]]
    return transform, psi[:lda.shape[1]]


def vbx(x, phi, fa, fb, gamma, max_iters, epsilon=1e-4):
    d = x.shape[1]
    pi = np.ones(gamma.shape[1]) / gamma.shape[1]
    g = -0.5 * (np.sum(x ** 2, axis=1, keepdims=True) + d * np.log(2 * np.pi))
    rho = x * np.sqrt(phi)
    last = None
    for ii in range(max_iters):
        inv_l = 1.0 / (1 + fa / fb * gamma.sum(axis=0, keepdims=True).T * phi)
        alpha = fa / fb * inv_l * gamma.T.dot(rho)
        log_p = fa * (rho.dot(alpha.T) - 0.5 * (inv_l + alpha ** 2).dot(phi) + g)
        lpi = np.log(pi + 1e-8)
        log_px = logsumexp(log_p + lpi, axis=-1)
        gamma = np.exp(log_p + lpi - log_px[:, None])
        pi = gamma.sum(axis=0)
        pi = pi / pi.sum()
        elbo = log_px.sum() + fb * 0.5 * np.sum(np.log(inv_l) - inv_l - alpha ** 2 + 1)
        if ii > 0 and elbo - last < epsilon:
            break
        last = elbo
    return gamma, pi


def cluster(embeddings, active, plda, threshold, fa=0.07, fb=0.8, max_iters=20, smoothing=7.0):
    transform, phi = plda
    train = embeddings[active]
    result = np.full(len(embeddings), -2)
    if len(train) < 2:
        result[active] = 0
        return result, None, None, None
    ahc = fcluster(linkage(l2_norm(train), method="centroid", metric="euclidean"), threshold, criterion="distance") - 1
    _, ahc = np.unique(ahc, return_inverse=True)
    q = np.zeros((len(ahc), ahc.max() + 1))
    q[range(len(ahc)), ahc] = 1.0
    gamma, pi = vbx(transform(train), phi, fa, fb, softmax(q * smoothing, axis=1), max_iters)
    w = gamma[:, pi > 1e-7]
    centroids = w.T.dot(train) / w.sum(0, keepdims=True).T
    sim = l2_norm(embeddings).dot(l2_norm(centroids).T)
    result[active] = np.argmax(sim, axis=1)[active]
    return result, ahc, gamma, pi


# ---------------------------------------------------------------- timeline

STEP, DURATION = 270 / 16000, 991 / 16000


def closest(t):
    return int(np.rint((t - 0.5 * DURATION) / STEP))


def reconstruct(binary, clusters, window_s, step_s):
    chunks, frames, speakers = binary.shape
    total = closest(window_s + (chunks - 1) * step_s + 0.5 * DURATION) + 1
    count_sum, covered = np.zeros(total), np.zeros(total)
    k = max(clusters.max() + 1, 0)
    clustered = np.full((chunks, frames, k), np.nan)
    for c in range(chunks):
        first = closest(c * step_s + 0.5 * DURATION)
        count_sum[first:first + frames] += binary[c].sum(axis=1)
        covered[first:first + frames] += 1
        for cl in np.unique(clusters[c]):
            if cl == -2:
                continue
            clustered[c, :, cl] = np.max(binary[c][:, clusters[c] == cl], axis=1)
    count = np.where(covered > 0, np.rint(count_sum / np.maximum(covered, 1e-12)), 0).astype(int)
    act = np.zeros((total, k))
    for c in range(chunks):
        first = closest(c * step_s + 0.5 * DURATION)
        act[first:first + frames] += np.nan_to_num(clustered[c], nan=0.0)
    if k < count.max():
        act = np.pad(act, ((0, 0), (0, count.max() - k)))
    out = np.zeros_like(act)
    for t in range(total):
        for i in np.argsort(-act[t], kind="stable")[:count[t]]:
            out[t, i] = 1
    return count, out


def turns(activity, duration):
    result = []
    stamps = [i * STEP + 0.5 * DURATION for i in range(len(activity))]
    for k in range(activity.shape[1]):
        on, start = activity[0, k] > 0.5, stamps[0]
        for t, y in zip(stamps[1:], activity[1:, k]):
            if on and y < 0.5:
                result.append((start, t, k))
                start, on = t, False
            elif not on and y > 0.5:
                start, on = t, True
        if on:
            result.append((start, stamps[-1], k))
    result = [(max(s, 0.0), min(e, duration), k) for s, e, k in result]
    return sorted([r for r in result if r[0] < r[1]], key=lambda r: (r[0], r[2]))


# ---------------------------------------------------------------- fixtures

def random_plda(rng, dim, reduced):
    return dict(lda=rng.standard_normal((dim, reduced)).astype(np.float32),
                mean1=rng.standard_normal(dim) * 0.1, mean2=(rng.standard_normal(reduced) * 0.1).astype(np.float32),
                mu=rng.standard_normal(reduced) * 0.1, psi=rng.uniform(0.5, 3.0, reduced),
                tr=rng.standard_normal((reduced, reduced)) + 3 * np.eye(reduced))


def check_against_onnx_export(seg):
    """The generated initializers written by Segmentation.state() are, in
    numeric order, those of PyTorch's own ONNX export of the same network
    (the published file holds an ONNX export's initializers): same tensors,
    same order."""
    import io
    import warnings

    import onnx
    import onnx.numpy_helper
    buffer = io.BytesIO()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the exporter's notes on the LSTM's batch size
        torch.onnx.export(seg, torch.zeros(1, 1, 8000), buffer, opset_version=13, do_constant_folding=True)
    exported = {i.name: onnx.numpy_helper.to_array(i) for i in onnx.load_from_string(buffer.getvalue()).graph.initializer}
    mine = {name: value.detach().numpy() for name, value in seg.state().items()}

    def generated(table, prefix):
        return [table[name] for name in sorted((n for n in table if n.startswith(prefix)),
                                               key=lambda n: int(n[len(prefix):]))]
    for prefix in ("onnx::Div_", "onnx::LSTM_", "onnx::MatMul_"):
        theirs, ours = generated(exported, prefix), generated(mine, prefix)
        assert len(theirs) == len(ours) and all(a.shape == b.shape and np.array_equal(a, b)
                                                for a, b in zip(theirs, ours)), prefix


def write_models(folder, seg, emb, plda_arrays):
    """A models folder as the catalogue lays it out, the published files' names and layouts."""
    os.makedirs(folder, exist_ok=True)
    write_safetensors(f"{folder}/segmentation-3.0.safetensors", seg.state())
    write_safetensors(f"{folder}/wespeaker-multimask-tail.safetensors", emb.state())
    for name, value in plda_arrays.items():
        np.save(f"{folder}/plda_{name}.npy", value)
    with open(f"{folder}/wespeaker-voxceleb-resnet34.min_num_samples.txt", "w") as f:
        f.write("400\n")


def main(folder):
    os.makedirs(folder, exist_ok=True)
    torch.manual_seed(83)
    rng = np.random.default_rng(83)

    seg = Segmentation(pairs=8, conv=8, hidden=8, layers=2, linear=8).eval()
    check_against_onnx_export(seg)
    wave = torch.from_numpy(rng.uniform(-0.5, 0.5, 8000).astype(np.float32))
    with torch.no_grad():
        front = seg.front_end(wave.view(1, 1, -1))[0]
        log_probs = seg(wave.view(1, 1, -1))[0]
    write_safetensors(f"{folder}/segmentation_ref.safetensors",
                      {"input": wave, "front_end": front, "log_probs": log_probs})

    net = ResNet34(channels=2, embed=16)
    tone = np.sin(2 * np.pi * 440 * np.arange(8000) / 16000) * 0.3 + rng.normal(0, 0.05, 8000)
    wave = torch.from_numpy(tone.astype(np.float32))
    raw, normed = features(wave)
    weights = torch.from_numpy((rng.uniform(size=(3, 29)) > 0.4).astype(np.float32))
    with torch.no_grad():
        trunk = net.trunk(normed.unsqueeze(0))
        emb = net.embed(trunk, weights)
    write_safetensors(f"{folder}/embedding_ref.safetensors",
                      {"input": wave, "fbank": raw, "features": normed,
                       "trunk": trunk[0].reshape(trunk.shape[1], -1), "weights": weights, "embeddings": emb})

    plda_arrays = random_plda(rng, 16, 8)
    write_models(f"{folder}/hablantes", seg, net, plda_arrays)
    plda = plda_setup(**plda_arrays)
    centres = rng.standard_normal((3, 16)) * 3
    emb = np.concatenate([centres[i] + rng.standard_normal((12, 16)) for i in range(3)])
    emb = emb[rng.permutation(len(emb))]
    active = rng.uniform(size=len(emb)) > 0.1
    clusters, ahc, gamma, pi = cluster(emb, active, plda, threshold=0.6)
    np.save(f"{folder}/clustering_embeddings.npy", emb)
    np.save(f"{folder}/clustering_active.npy", active.astype(np.float64))
    np.save(f"{folder}/clustering_plda_features.npy", plda[0](emb[active]))
    np.save(f"{folder}/clustering_phi.npy", plda[1])
    np.save(f"{folder}/clustering_ahc.npy", ahc.astype(np.float64))
    np.save(f"{folder}/clustering_gamma.npy", gamma)
    np.save(f"{folder}/clustering_pi.npy", pi)
    np.save(f"{folder}/clustering_result.npy", clusters.astype(np.float64))

    points = l2_norm(rng.standard_normal((60, 3)))
    tree = linkage(points, method="centroid", metric="euclidean")
    thresholds = np.array([0.2, 0.45, 0.6, 0.9])
    np.save(f"{folder}/linkage_points.npy", points)
    np.save(f"{folder}/linkage_thresholds.npy", thresholds)
    np.save(f"{folder}/linkage_labels.npy",
            np.array([fcluster(tree, t, criterion="distance") for t in thresholds], dtype=np.float64))

    binary = (rng.uniform(size=(8, 115, 3)) > 0.6).astype(np.float64)
    binary[:, 40:60, :] = 0
    hard = rng.integers(0, 3, size=(8, 3))
    hard[rng.uniform(size=(8, 3)) < 0.2] = -2
    count, activity = reconstruct(binary, hard, 2.0, 0.5)
    found = turns(activity, 5.2)
    np.save(f"{folder}/timeline_binary.npy", binary)
    np.save(f"{folder}/timeline_clusters.npy", hard.astype(np.float64))
    np.save(f"{folder}/timeline_count.npy", count.astype(np.float64))
    np.save(f"{folder}/timeline_activity.npy", activity)
    np.save(f"{folder}/timeline_turns.npy", np.array(found, dtype=np.float64).reshape(-1, 3))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "fixtures"))
